// LZW compression of one 640x480 export frame: a natural frame (gradients,
// shapes, noise) quantized to 256 colours and dithered, as the export does,
// plus a flat frame for the other extreme. Both table resets are measured.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "gif/GifForms.h"
#include "gif/ZarpGIFFile.h"
#include "tests/color/SyntheticFrame.h"

namespace {

constexpr int kW = 640, kH = 480;

const std::vector<uint8_t>& DitheredFrame() {
  static const std::vector<uint8_t> indices = [] {
    std::vector<uint32_t> frame = synthetic::NaturalFrame(kW, kH, 2024);
    CQuantizer q(256, 8);
    q.ProcessRawImg32(frame.data(), kW, kH);
    uint32_t palette[256] = {};
    uint32_t count = 0;
    CQuantizer::GetPaletteColors(q.root, palette, &count);
    ZarpImgDither::BGRsToRGBs(frame.data(), kW * kH);
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH);
    ZarpImgDither::DoDither32(frame.data(), kW, kH, palette, out.data());
    return out;
  }();
  return indices;
}

const std::vector<uint8_t>& FlatFrame() {
  static const std::vector<uint8_t> indices(static_cast<size_t>(kW) * kH, 17);
  return indices;
}

// A form of the coder from its level's table, or the plain form's
// touched-reset step, which is no level of its own.
zarpgif::CompressForm FormAt(int level) {
  return level < 0 ? zarpgif::CompressPlainTouchedReset
                   : zarpgif::FormsTable::At(static_cast<simd::Level>(level)).compress;
}
constexpr int kTouchedReset = -1;
constexpr int kPlain = static_cast<int>(simd::Level::Plain);
constexpr int kScalar = static_cast<int>(simd::Level::Scalar);

void Run(benchmark::State& state, const std::vector<uint8_t>& img, int level) {
  const zarpgif::CompressForm compress = FormAt(level);
  int64_t bytes = 0;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int32_t size = 0;
    if (!compress(img.data(), int64_t{kW} * kH, out, size)) {
      state.SkipWithError("Compress failed");
      return;
    }
    std::unique_ptr<uint8_t[]> owned(out);
    benchmark::DoNotOptimize(out);
    bytes = size;
  }
  state.counters["out_bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());  // frames
}

void BM_Compress_Dithered(benchmark::State& s, int level) { Run(s, DitheredFrame(), level); }
void BM_Compress_Flat(benchmark::State& s, int level) { Run(s, FlatFrame(), level); }

BENCHMARK_CAPTURE(BM_Compress_Dithered, Plain, kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Dithered, TouchedReset, kTouchedReset)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Dithered, Scalar, kScalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Flat, Plain, kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Flat, TouchedReset, kTouchedReset)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress_Flat, Scalar, kScalar)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The writer's whole cost per frame: flip, compress, local table, sub-blocks.
void BM_WriteImage_Dithered(benchmark::State& state) {
  ZarpGIFFile gif;
  if (!gif.OpenForWriting("/dev/null", kW, kH, nullptr, false, true, true)) {
    state.SkipWithError(gif.ErrorText);
    return;
  }
  uint32_t palette[256] = {};
  ZarpGIFFile::GraphicControlExtension gce;
  gce.DelayTime = 10;
  for (auto _ : state) {
    if (!gif.WriteImage(DitheredFrame().data(), kW, kH, palette, 0, 0, false, &gce)) {
      state.SkipWithError(gif.ErrorText);
      break;
    }
  }
  gif.CloseFile();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteImage_Dithered)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Eight frames compressed at once, as the export's workers do: here the
// table kept per thread pays (no 2 MB allocation and page faults per frame
// contending across threads).
BENCHMARK_CAPTURE(BM_Compress_Dithered, Scalar_8threads, kScalar)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
