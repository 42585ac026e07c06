// Colour reduction of one 640x480 frame with a natural spread of colours, the
// way the animated export does it per frame: a fresh quantizer fed the raw
// frame, then bytes 0 and 2 exchanged and the frame dithered onto its palette.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "tests/color/SyntheticFrame.h"

namespace {

constexpr int kW = 640, kH = 480;

const std::vector<uint32_t>& Frame() {
  static const std::vector<uint32_t> frame = synthetic::NaturalFrame(kW, kH, 2024);
  return frame;
}

std::array<uint32_t, 256> PaletteOf(const std::vector<uint32_t>& frame) {
  CQuantizer q(256, 8);
  q.ProcessRawImg32(frame.data(), kW, kH);
  std::array<uint32_t, 256> pal{};
  uint32_t count = 0;
  CQuantizer::GetPaletteColors(q.root, pal.data(), &count);
  return pal;
}

void FeedWith(benchmark::State& state, CQuantizer::FeedMethod method) {
  const auto& frame = Frame();
  for (auto _ : state) {
    CQuantizer q(256, 8);
    q.ProcessRawImg32(frame.data(), kW, kH, method);
    std::array<uint32_t, 256> pal{};
    uint32_t count = 0;
    CQuantizer::GetPaletteColors(q.root, pal.data(), &count);
    benchmark::DoNotOptimize(pal.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_CQuantizerFeed(benchmark::State& state) { FeedWith(state, CQuantizer::FeedMethod::Fast); }
void BM_CQuantizerFeedPlain(benchmark::State& state) {
  FeedWith(state, CQuantizer::FeedMethod::Plain);
}
BENCHMARK(BM_CQuantizerFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CQuantizerFeedPlain)->Unit(benchmark::kMillisecond);

void DitherWith(benchmark::State& state, ZarpImgDither::MatchMethod method) {
  const auto pal = PaletteOf(Frame());
  std::vector<uint32_t> swapped = Frame();
  ZarpImgDither::BGRsToRGBs(swapped.data(), kW * kH);
  std::vector<uint32_t> work(swapped.size());
  std::vector<uint8_t> indices(swapped.size());
  for (auto _ : state) {
    state.PauseTiming();
    work = swapped;  // the dithering works in place
    state.ResumeTiming();
    ZarpImgDither::DoDither32(work.data(), kW, kH, pal.data(), indices.data(), method);
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_DoDither32(benchmark::State& state) { DitherWith(state, ZarpImgDither::MatchMethod::Fast); }
void BM_DoDither32Plain(benchmark::State& state) {
  DitherWith(state, ZarpImgDither::MatchMethod::Plain);
}
BENCHMARK(BM_DoDither32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoDither32Plain)->Unit(benchmark::kMillisecond);

// The nearest-entry search alone, per kernel.
void BM_PaletteMatch(benchmark::State& state) {
  const auto kernel = static_cast<ZarpImgDither::PaletteMatcher::Kernel>(state.range(0));
  if (!ZarpImgDither::PaletteMatcher::Supported(kernel)) {
    state.SkipWithError("kernel not supported on this processor");
    return;
  }
  const auto pal = PaletteOf(Frame());
  std::vector<uint32_t> swapped = Frame();
  ZarpImgDither::BGRsToRGBs(swapped.data(), kW * kH);
  const ZarpImgDither::PaletteMatcher matcher(pal.data(), kernel);
  int16_t errors[4];
  for (auto _ : state) {
    unsigned sum = 0;
    for (uint32_t px : swapped) sum += matcher.Match(px, errors);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PaletteMatch)
    ->Arg(static_cast<int>(ZarpImgDither::PaletteMatcher::Kernel::Plain))
    ->Arg(static_cast<int>(ZarpImgDither::PaletteMatcher::Kernel::SSE2))
    ->Arg(static_cast<int>(ZarpImgDither::PaletteMatcher::Kernel::AVX2))
    ->Arg(static_cast<int>(ZarpImgDither::PaletteMatcher::Kernel::AVX512))
    ->Unit(benchmark::kMillisecond);

}  // namespace
