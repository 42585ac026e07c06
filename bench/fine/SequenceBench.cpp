// The fine encoder's serial stage, Sequencer::Next, at every level the
// processor runs, on 640x480 and 1280x720 frames of three kinds: a camera
// pan over a grainy scene (most pixels drawn), a still scene under faint
// grain (few drawn, most compared), and a still picture (nothing drawn).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fine/FineEncoder.h"
#include "tests/color/SyntheticFrame.h"

namespace {

constexpr int kFrames = 16;

enum Scene { kPan, kGrain, kStill };

// kFrames raw frames of a scene.
std::vector<std::vector<uint8_t>> Frames(int w, int h, Scene scene) {
  constexpr int kStep = 2;  // pixels the pan moves a frame
  const int wide = w + kStep * kFrames;
  const std::vector<uint32_t> backdrop = synthetic::NaturalFrame(wide, h, 7, 6);
  std::vector<std::vector<uint8_t>> frames;
  synthetic::Rng rng(11);
  for (int t = 0; t < kFrames; ++t) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t px =
            backdrop[static_cast<size_t>(y) * wide + x + (scene == kPan ? kStep * t : 0)];
        uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
        for (int c = 0; c < 4; ++c) {
          const int v = static_cast<int>(px >> (8 * c) & 0xFF);
          p[c] = c < 3 && scene != kStill ? synthetic::Clamp255(v + int(rng.Below(5)) - 2)
                                          : static_cast<uint8_t>(v);
        }
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

void BM_Sequence(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Scene scene = static_cast<Scene>(state.range(2));
  const simd::Level level = static_cast<simd::Level>(state.range(3));
  if (level > simd::Detected()) {
    state.SkipWithError("the processor does not run this level");
    return;
  }
  const std::vector<std::vector<uint8_t>> frames = Frames(w, h, scene);
  fine::Settings settings;
  settings.width = w;
  settings.height = h;
  settings.quality = 90;
  fine::Sequencer seq(settings, level);
  seq.Next(frames[0].data(), 4);
  int t = 1;
  int64_t drawn = 0, count = 0;
  for (auto _ : state) {
    const fine::Plan plan = seq.Next(frames[t].data(), 4);
    drawn += plan.drawn;
    ++count;
    t = (t + 1) % kFrames;
    benchmark::DoNotOptimize(plan.mask.data());
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
  state.counters["drawn"] = count ? static_cast<double>(drawn) / count / (double(w) * h) : 0;
  state.SetLabel(simd::Name(level));
}

void Args(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}})
    for (int scene : {kPan, kGrain, kStill})
      for (simd::Level level :
           {simd::Level::Plain, simd::Level::Scalar, simd::Level::Sse2, simd::Level::Avx2})
        b->Args({w, h, scene, static_cast<int>(level)});
}
BENCHMARK(BM_Sequence)
    ->Apply(Args)
    ->ArgNames({"w", "h", "scene", "level"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
