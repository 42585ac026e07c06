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

// Built on the first call and shared by the benchmarks here, so code that changes pixels works on
// a copy.
const std::vector<uint32_t>& Frame() {
  static const std::vector<uint32_t> frame = synthetic::NaturalFrame(kW, kH, 2024);
  return frame;
}

// Takes the frame in its raw byte order, but the palette has red in byte 0: pixels must pass
// through BGRsToRGBs before they are matched against it. Entries the quantizer does not fill stay
// zero.
std::array<uint32_t, 256> PaletteOf(const std::vector<uint32_t>& frame) {
  CQuantizer q(256, 8);
  q.ProcessRawImg32(frame.data(), kW, kH);
  std::array<uint32_t, 256> pal{};
  uint32_t count = 0;
  CQuantizer::GetPaletteColors(q.root, pal.data(), &count);
  return pal;
}

// Times the whole life of a quantizer: construction, feeding, reading the palette and destruction
// all fall inside the loop, as each frame needs a new colour tree.
void FeedWith(benchmark::State& state, simd::Level level) {
  const auto& frame = Frame();
  for (auto _ : state) {
    CQuantizer q(256, 8);
    q.ProcessRawImg32(frame.data(), kW, kH, level);
    std::array<uint32_t, 256> pal{};
    uint32_t count = 0;
    CQuantizer::GetPaletteColors(q.root, pal.data(), &count);
    benchmark::DoNotOptimize(pal.data());
  }
  // Items are pixels, 640 × 480 = 307,200 an iteration, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_CQuantizerFeed(benchmark::State& state) { FeedWith(state, simd::Active()); }
void BM_CQuantizerFeedPlain(benchmark::State& state) { FeedWith(state, simd::Level::Plain); }
BENCHMARK(BM_CQuantizerFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CQuantizerFeedPlain)->Unit(benchmark::kMillisecond);

// The palette and the byte exchange are prepared before the loop, so only the dithering is timed.
void DitherWith(benchmark::State& state, simd::Level level) {
  const auto pal = PaletteOf(Frame());
  std::vector<uint32_t> swapped = Frame();
  ZarpImgDither::BGRsToRGBs(swapped.data(), kW * kH);
  std::vector<uint32_t> work(swapped.size());
  std::vector<uint8_t> indices(swapped.size());
  for (auto _ : state) {
    state.PauseTiming();
    // Without this copy, every iteration after the first would dither pixels already changed by
    // the one before; the pause keeps its cost out of the result.
    work = swapped;  // the dithering works in place
    state.ResumeTiming();
    ZarpImgDither::DoDither32(work.data(), kW, kH, pal.data(), indices.data(), level);
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_DoDither32(benchmark::State& state) { DitherWith(state, simd::Active()); }
void BM_DoDither32Plain(benchmark::State& state) { DitherWith(state, simd::Level::Plain); }
BENCHMARK(BM_DoDither32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoDither32Plain)->Unit(benchmark::kMillisecond);

// The nearest-entry search alone, per level (0 plain to 4 avx512).
void BM_PaletteMatch(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  // Levels are ordered, so anything above the active one is skipped before a matcher for it is
  // built.
  if (level > simd::Active()) {
    state.SkipWithError("level not run on this processor or above the cap");
    return;
  }
  const auto pal = PaletteOf(Frame());
  std::vector<uint32_t> swapped = Frame();
  ZarpImgDither::BGRsToRGBs(swapped.data(), kW * kH);
  // Built once outside the loop, which leaves its setup unmeasured.
  const ZarpImgDither::PaletteMatcher matcher(pal.data(), level);
  int16_t errors[4];
  for (auto _ : state) {
    unsigned sum = 0;
    // Summing the results keeps the calls from being optimised away; the errors are not passed on
    // to neighbouring pixels.
    for (uint32_t px : swapped) sum += matcher.Match(px, errors);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PaletteMatch)
    ->ArgName("level")
    ->DenseRange(0, simd::kLevelCount - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
