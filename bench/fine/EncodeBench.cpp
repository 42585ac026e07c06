// The fine encoder's stage 2 on one frame, stage by stage, at each level of
// the fast paths (0 plain .. 4 avx512; a level above the processor's or the
// cap is skipped) and two sizes (0: 640x480, 1: 1280x720). The frame is the
// second of a pan over a natural-looking scene with a little noise: every
// pixel is drawn and gets a palette of its own, as on a camera pan.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "fine/FineEncoder.h"
#include "fine/LossyLzw.h"
#include "fine/Quantize.h"
#include "fine/Smoothness.h"
#include "tests/color/SyntheticFrame.h"

namespace {

// Holds the inputs the benchmarks below share: SetupFor fills one per frame size by running the
// encoder's early steps in order, and each benchmark then times a single step, or the whole
// Encode, on that const data. Every level of a size therefore works on identical input, and the
// cost of preparing it stays outside the timed loops.
struct Setup {
  fine::Settings settings;
  fine::Tuning tuning;
  std::vector<uint8_t> frame;  // the second one
  fine::Plan plan;
  std::vector<uint8_t> activity;
  std::vector<fine::Bin> bins;
  fine::Palette palette;  // designed for the frame
};

// Cuts a w x h window starting at column left out of a scene sceneW pixels wide, and splits each
// 32-bit pixel into four bytes, lowest first. With w 640, sceneW 646 and left 6, the pixel at x 0,
// y 1 comes from scene[652] and goes to out[2560..2563]. The caller must keep left + w within
// sceneW, or rows run into the next one.
std::vector<uint8_t> Crop(const std::vector<uint32_t>& scene, int32_t sceneW, int32_t w, int32_t h,
                          int32_t left) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k)
        out[(static_cast<size_t>(y) * w + x) * 4 + k] =
            static_cast<uint8_t>(scene[static_cast<size_t>(y) * sceneW + x + left] >> (8 * k));
  return out;
}

// Builds the setup on the first call for a size and hands out the same one afterwards. The
// returned reference stays good when the other size is added later, since std::map doesn't move
// its elements. Any size but 0 gives 1280x720.
const Setup& SetupFor(int size) {
  static std::map<int, Setup> setups;
  auto it = setups.find(size);
  if (it != setups.end()) return it->second;
  Setup& s = setups[size];
  s.settings.width = size == 0 ? 640 : 1280;
  s.settings.height = size == 0 ? 480 : 720;
  s.settings.quality = fine::kRecommendedQuality;
  s.tuning = fine::TuningFor(s.settings);
  // The scene is step columns wider than the frame, so the second crop still fits: at 640, its
  // last column is 639 + 6 = 645 of 646.
  const int32_t w = s.settings.width, h = s.settings.height, step = 6;
  const std::vector<uint32_t> scene = synthetic::NaturalFrame(w + step, h, 99, 3);
  fine::Sequencer sequencer(s.settings);
  // This plan is dropped; the call is there so that the sequencer has a previous frame when it
  // plans the second one.
  sequencer.Next(Crop(scene, w + step, w, h, 0).data(), 10);
  s.frame = Crop(scene, w + step, w, h, step);
  s.plan = sequencer.Next(s.frame.data(), 10);
  s.activity = fine::ActivityMap(s.frame.data(), w, h, s.plan.rect);
  // An empty mask is passed on as a null pointer, here and in the benchmarks that take one.
  s.bins =
      fine::FrameHistogram(s.frame.data(), w, s.plan.rect,
                           s.plan.mask.empty() ? nullptr : s.plan.mask.data(), s.activity.data());
  s.palette = fine::DesignPalette(s.bins, s.tuning.colors, s.tuning.iterations);
  return s;
}

// Has to come before SetupFor and the timed loop: on false the caller returns at once, so a
// skipped level prepares nothing.
bool LevelRuns(benchmark::State& state, simd::Level level) {
  if (level <= simd::Active()) return true;
  state.SkipWithError("level not run on this processor or above the cap");
  return false;
}

// Call after the loop, when the iteration count is final. Items are pixels of the whole frame,
// 307200 an iteration at 640x480, even for steps that work only on plan.rect.
void Label(benchmark::State& state, const Setup& s) {
  state.SetItemsProcessed(state.iterations() * s.settings.width * s.settings.height);
}

void BM_Encode(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  if (!LevelRuns(state, level)) return;
  const Setup& s = SetupFor(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    fine::Image img = fine::Encode(s.settings, s.frame.data(), s.plan, level);
    benchmark::DoNotOptimize(img.encoded.Bytes.data());
  }
  Label(state, s);
}

void BM_DesignPalette(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  if (!LevelRuns(state, level)) return;
  const Setup& s = SetupFor(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    // Passing &error makes the call compute its error output as well, which the call in SetupFor
    // leaves out.
    uint64_t error = 0;
    fine::Palette p =
        fine::DesignPalette(s.bins, s.tuning.colors, s.tuning.iterations, &error, level);
    benchmark::DoNotOptimize(p.rgb.data());
  }
  Label(state, s);
}

void BM_PaletteError(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  if (!LevelRuns(state, level)) return;
  const Setup& s = SetupFor(static_cast<int>(state.range(1)));
  // Measures the plan's global palette, not s.palette, so the plan must carry one.
  for (auto _ : state) benchmark::DoNotOptimize(fine::PaletteError(s.bins, *s.plan.global, level));
  Label(state, s);
}

void BM_Remap(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  if (!LevelRuns(state, level)) return;
  const Setup& s = SetupFor(static_cast<int>(state.range(1)));
  // One index per entry of the activity map, allocated once so that the loop times the remapping
  // alone.
  std::vector<uint8_t> indices(s.activity.size());
  for (auto _ : state) {
    fine::Remap(s.frame.data(), s.settings.width, s.plan.rect,
                s.plan.mask.empty() ? nullptr : s.plan.mask.data(), s.palette, s.tuning.dither,
                indices.data(), s.activity.data(), level);
    benchmark::DoNotOptimize(indices.data());
  }
  Label(state, s);
}

void BM_ActivityMap(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  if (!LevelRuns(state, level)) return;
  const Setup& s = SetupFor(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    // The result is a new vector each time, so its allocation and release are part of the measured
    // time; the same goes for the bins in BM_FrameHistogram.
    std::vector<uint8_t> a =
        fine::ActivityMap(s.frame.data(), s.settings.width, s.settings.height, s.plan.rect, level);
    benchmark::DoNotOptimize(a.data());
  }
  Label(state, s);
}

void BM_FrameHistogram(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  if (!LevelRuns(state, level)) return;
  const Setup& s = SetupFor(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::vector<fine::Bin> bins = fine::FrameHistogram(
        s.frame.data(), s.settings.width, s.plan.rect,
        s.plan.mask.empty() ? nullptr : s.plan.mask.data(), s.activity.data(), level);
    benchmark::DoNotOptimize(bins.data());
  }
  Label(state, s);
}

// As the encoder calls it: above the plain level with the codes written.
void BM_LossyRewrite(benchmark::State& state) {
  const auto level = static_cast<simd::Level>(state.range(0));
  if (!LevelRuns(state, level)) return;
  const Setup& s = SetupFor(static_cast<int>(state.range(1)));
  std::vector<uint8_t> remapped(s.activity.size()), indices, codes;
  // Remapped without naming a level, so each level rewrites the same starting indices.
  fine::Remap(s.frame.data(), s.settings.width, s.plan.rect,
              s.plan.mask.empty() ? nullptr : s.plan.mask.data(), s.palette, s.tuning.dither,
              remapped.data(), s.activity.data());
  for (auto _ : state) {
    // Without a fresh copy, every iteration after the first would get indices that were already
    // rewritten; the pause keeps the copy out of the result.
    state.PauseTiming();
    indices = remapped;  // rewritten in place
    state.ResumeTiming();
    benchmark::DoNotOptimize(fine::LossyRewrite(
        indices.data(), s.plan.rect.w, s.plan.rect.h, s.palette, s.tuning.lossy, s.frame.data(),
        s.settings.width, s.plan.rect.x, s.plan.rect.y, s.activity.data(),
        level > simd::Level::Plain ? &codes : nullptr, level));
  }
  Label(state, s);
}

// The order in Args is what the benchmarks rely on: range(0) is the level, range(1) the size. With
// size in the outer loop, the levels of one size are listed next to each other.
void Levels(benchmark::internal::Benchmark* b) {
  b->ArgNames({"level", "size"});
  for (int size : {0, 1})
    for (int level = 0; level < simd::kLevelCount; ++level) b->Args({level, size});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Encode)->Apply(Levels);
BENCHMARK(BM_DesignPalette)->Apply(Levels);
BENCHMARK(BM_PaletteError)->Apply(Levels);
BENCHMARK(BM_Remap)->Apply(Levels);
BENCHMARK(BM_ActivityMap)->Apply(Levels);
BENCHMARK(BM_FrameHistogram)->Apply(Levels);
BENCHMARK(BM_LossyRewrite)->Apply(Levels);

}  // namespace
