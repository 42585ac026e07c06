// Capture by time through 10 s of 640x480 movie, one capture every 100 ms:
//   Steps      - the pipeline as shipped (decodes forward between captures)
//   FreshSeek  - the same captures, each with a seek of its own
//   Sequential - a plain decode of every frame of the stretch to 32-bit
//   SequentialBitExact - the same with the bit-exact decoding and conversion
//                the pipeline uses
// on H.264 in MP4 (a keyframe every 250 frames) and MPEG-4 Part 2 in AVI.
// And the keyframe list read from the index of 20 s of 640x480 H.264 in MP4
// and in Matroska (a second, header-only look at the file), each first call
// on a freshly opened movie:
//   KeyframeList - the first KeyframeTimesMs call
//   Open         - the open before it, for scale
// And through the library's exports, the way a program calls it:
//   ExportSteps  - the Steps captures by GetFrameByMSTime
//   ExportLookup - GetWidth alone: finding a video by name, the part of
//                  every call the exports add to the pipeline's work
// The movies are made on the first run, beside the benchmark binary. The CPU
// column is the whole process (decoder threads included): the work done,
// steadier than the wall time on a busy machine.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "tests/fixtures/MovieFixtures.h"
#include "video/Framewell.h"
#include "video/MediaPipeline.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 250;  // 10 s at 25 fps

struct BenchMovie {
  const char* file;
  const char* codec;
  int gop;
  int frames = kFrames;
};

const BenchMovie kMovies[] = {
    {"bench_h264_gop250.mp4", "h264", 250},
    {"bench_mpeg4_gop250.avi", "mpeg4", 250},
};

const BenchMovie kIndexedMovies[] = {
    {"bench_h264_20s.mp4", "h264", 250, 500},
    {"bench_h264_20s.mkv", "h264", 250, 500},
};
constexpr int kCaptures = 100;
constexpr int64_t kStepHns = 100 * 10000;  // 100 ms

std::string MoviePath(const BenchMovie& m) {
  std::string path = std::string(BENCH_MOVIE_DIR) + "/" + m.file;
  struct stat sb;
  if (stat(path.c_str(), &sb) == 0 && sb.st_size > 0) return path;
  fixtures::MovieSpec spec;
  spec.path = path;
  spec.codec = m.codec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.frames = m.frames;
  spec.gop = m.gop;
  spec.pattern = fixtures::Pattern::Scene;
  std::string error;
  if (!fixtures::MakeMovie(spec, &error)) {
    std::fprintf(stderr, "%s: %s\n", m.file, error.c_str());
    return {};
  }
  return path;
}

void Captures(benchmark::State& state, const BenchMovie& m, bool alwaysSeek) {
  std::string path = MoviePath(m);
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4);
  int64_t seeks = 0, decoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    framewell::MediaPipeline p;
    if (p.Open(path) != 0) {
      state.SkipWithError("cannot open");
      return;
    }
    p.SetAlwaysSeek(alwaysSeek);
    state.ResumeTiming();
    for (int i = 0; i < kCaptures; ++i) p.CaptureAtTime(i * kStepHns, frame.data());
    benchmark::DoNotOptimize(frame.data());
    seeks = p.SeekCount();
    decoded = p.DecodedFrameCount();
  }
  state.counters["seeks"] = double(seeks);
  state.counters["decoded"] = double(decoded);
}

void Sequential(benchmark::State& state, const BenchMovie& m, bool bitExact) {
  std::string path = MoviePath(m);
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  int frames = 0;
  for (auto _ : state) {
    frames = fixtures::DecodeEveryFrame(
        path, [](const uint8_t* bgra, int, int) { benchmark::DoNotOptimize(bgra); }, nullptr,
        bitExact);
  }
  state.counters["decoded"] = frames;
}

void KeyframeList(benchmark::State& state, const BenchMovie& m, bool timeTheList) {
  std::string path = MoviePath(m);
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  size_t keyframes = 0;
  std::unique_ptr<framewell::MediaPipeline> p;
  for (auto _ : state) {
    // Only the open or only the list is timed; the close never is.
    state.PauseTiming();
    p = std::make_unique<framewell::MediaPipeline>();
    if (!timeTheList) state.ResumeTiming();
    if (p->Open(path) != 0) {
      state.SkipWithError("cannot open");
      return;
    }
    if (timeTheList)
      state.ResumeTiming();
    else
      state.PauseTiming();
    keyframes = p->KeyframeTimesMs().size();
    if (!timeTheList) state.ResumeTiming();
  }
  state.counters["keyframes"] = double(keyframes);
}

void ExportSteps(benchmark::State& state, const BenchMovie& m) {
  std::string path = MoviePath(m);
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  const std::u16string file(path.begin(), path.end());  // the bench folder's name is ASCII
  std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    state.PauseTiming();
    if (CreateVideoU(u"bench", file.c_str(), 0) != 0) {
      state.SkipWithError("cannot open");
      return;
    }
    state.ResumeTiming();
    for (int i = 0; i < kCaptures; ++i) GetFrameByMSTime(u"bench", i * 100, frame.data());
    benchmark::DoNotOptimize(frame.data());
    state.PauseTiming();
    FreeVideo(u"bench");
    state.ResumeTiming();
  }
}

// A few other names open before the one looked up, as in a program that
// keeps several readers.
void ExportLookup(benchmark::State& state) {
  std::string path = MoviePath(kMovies[0]);
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  const std::u16string file(path.begin(), path.end());
  const char16_t* names[] = {u"a", u"b", u"c", u"bench"};
  for (const char16_t* name : names)
    if (CreateVideoU(name, file.c_str(), 0) != 0) {
      state.SkipWithError("cannot open");
      ShutDown();
      return;
    }
  int32_t width = 0;
  for (auto _ : state) {
    width = GetWidth(u"bench");
    benchmark::DoNotOptimize(width);
  }
  ShutDown();
  state.counters["width"] = width;
}

void Register() {
  for (const BenchMovie& m : kIndexedMovies) {
    std::string name = m.file;
    // A fixed count: each timed list costs an untimed open a thousand times
    // longer.
    benchmark::RegisterBenchmark(("KeyframeList/" + name).c_str(), KeyframeList, m, true)
        ->MeasureProcessCPUTime()
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Open/" + name).c_str(), KeyframeList, m, false)
        ->MeasureProcessCPUTime()
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const BenchMovie& m : kMovies) {
    std::string name = m.file;
    benchmark::RegisterBenchmark(("Steps/" + name).c_str(), Captures, m, false)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FreshSeek/" + name).c_str(), Captures, m, true)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Sequential/" + name).c_str(), Sequential, m, false)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("SequentialBitExact/" + name).c_str(), Sequential, m, true)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ExportSteps/" + name).c_str(), ExportSteps, m)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ExportLookup", ExportLookup)->Unit(benchmark::kNanosecond);
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
