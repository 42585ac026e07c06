// Speed of the resizes on a movie frame: the export halves every 640 x 480 frame.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "image/ImageForms.h"
#include "image/ZarpImgFunc.h"

namespace {

std::vector<uint8_t> Frame(int w, int h) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  std::mt19937 rng(42);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Halves a frame of range(0) x range(1) pixels with the given resize.
template <typename Resize>
void HalveFrame(benchmark::State& state, Resize resize) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto src = Frame(w, h);
  std::vector<uint8_t> dst(size_t(w / 2) * (h / 2) * 4);
  for (auto _ : state) {
    resize(src.data(), w, h, dst.data(), w / 2, h / 2);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * (w / 2) * (h / 2));
}

void BM_ResizeBilinear(benchmark::State& state) {
  HalveFrame(state, [](const uint8_t* s, int w, int h, uint8_t* d, int ow, int oh) {
    ZarpImgFunc::ResizeBilinear(s, w, h, FMT_RGBA32, d, ow, oh);
  });
}

void BM_ResizeBilinearPerPixelPath(benchmark::State& state) {
  HalveFrame(state, [](const uint8_t* s, int w, int h, uint8_t* d, int ow, int oh) {
    zarpimg::ResizeBilinearGeneric(s, w, h, FMT_RGBA32, d, ow, oh);
  });
}

void BM_ResizeQuick(benchmark::State& state) {
  HalveFrame(state, [](const uint8_t* s, int w, int h, uint8_t* d, int ow, int oh) {
    ZarpImgFunc::ResizeQuick(s, w, h, 32, d, ow, oh);
  });
}

// 640 x 480 halves to a plain copy of every second pixel; 641 x 481 blends.
BENCHMARK(BM_ResizeBilinear)->Args({640, 480})->Args({641, 481})->Args({1920, 1080});
BENCHMARK(BM_ResizeBilinearPerPixelPath)->Args({640, 480})->Args({641, 481});
BENCHMARK(BM_ResizeQuick)->Args({640, 480})->Args({641, 481});

}  // namespace
