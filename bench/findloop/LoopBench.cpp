// The loop finder beside the classic export it must not be slower than: the
// same 10 s range (1 s to 11 s) of a 640x480 movie made at start-up, read
// through libframewell.so, as MPEG-4 Visual in AVI (a keyframe a second) and
// as H.264 (a keyframe every 12 frames). The finder searches the range with
// the defaults (loops of 1 to 6 s, 101 frames read); the export is the
// classic streamed one on one thread and on every processor. At the end, the
// finder's time as a share of each export's. Then the finder's two stages on
// fixed frames: a thumbnail, and one row of comparisons (51 at the defaults).
//
//   build/bin/bench_findloop [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ExportCore.h"
#include "engine/FramewellBinding.h"
#include "engine/LoopFinder.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/TempDir.h"

using namespace flickerloom;

namespace {

constexpr int kW = 640, kH = 480;
constexpr int32_t kStart = 1000, kEnd = 11000;

// The movies and the library, made and opened once; movie k is video name
// "A" + k.
struct Clips {
  testsupport::TempDir dir{"bench-findloop"};
  FramewellBinding video{FramewellBinding::DefaultLibraryPath()};
  std::vector<std::u16string> names;

  Clips() {
    const char* codecs[] = {"mpeg4", "h264"};
    for (const char* codec : codecs) {
      fixtures::MovieSpec spec;
      const bool h264 = std::string(codec) == "h264";
      spec.path = dir.File(h264 ? "clip.mp4" : "clip.avi");
      spec.codec = codec;
      spec.width = kW;
      spec.height = kH;
      spec.frames = 12 * 25;  // 12 s at 25 frames a second
      spec.gop = h264 ? 12 : 25;
      spec.pattern = fixtures::Pattern::Scene;
      std::string error;
      std::u16string name = u"A";
      name += char16_t(u'0' + names.size());
      if (!fixtures::MakeMovie(spec, &error)) {
        std::fprintf(stderr, "cannot make the %s clip: %s\n", codec, error.c_str());
      } else {
        const std::u16string path(spec.path.begin(), spec.path.end());
        if (video.CreateVideoU(name.c_str(), path.c_str(), 0) != 0 ||
            video.GetWidth(name.c_str()) != kW)
          std::fprintf(stderr, "cannot open the %s clip: %s\n", codec, video.ErrorText().c_str());
      }
      names.push_back(name);
    }
  }
  ~Clips() { video.ShutDown(); }
  bool Ok(size_t k) { return k < names.size() && video.GetWidth(names[k].c_str()) == kW; }
  FrameSource Source(size_t k) {
    return [this, name = names[k]](int32_t ms, uint8_t* frame) {
      return video.GetFrameByMSTime(name.c_str(), ms, frame) == 0;
    };
  }
};

Clips& TheClips() {
  static Clips clips;
  return clips;
}

const char* CodecName(int64_t k) { return k == 0 ? "mpeg4" : "h264"; }

struct Progress {
  std::atomic<float> percent{0};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false}, kill{false};
  ProgressVars vars() { return {&percent, &step, &finished, &kill}; }
};

// Arg: the movie (0 MPEG-4 Visual, 1 H.264).
void BM_FindLoop(benchmark::State& state) {
  Clips& clips = TheClips();
  const size_t k = size_t(state.range(0));
  if (!clips.Ok(k)) return state.SkipWithError("no clip");
  LoopSearch search;
  search.start_ms = kStart;
  search.end_ms = kEnd;
  for (auto _ : state) {
    Progress progress;
    const LoopResult r = FindLoops(clips.Source(k), kW, kH, search, progress.vars());
    if (r.status != ExportStatus::Done) return state.SkipWithError(r.error_text.c_str());
    benchmark::DoNotOptimize(r.loops.data());
  }
  state.SetLabel(CodecName(state.range(0)));
}
BENCHMARK(BM_FindLoop)
    ->ArgName("movie")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Args: the movie, threads (0 = one per processor).
void BM_ClassicExport(benchmark::State& state) {
  Clips& clips = TheClips();
  const size_t k = size_t(state.range(0));
  if (!clips.Ok(k)) return state.SkipWithError("no clip");
  for (auto _ : state) {
    Progress progress;
    AnimExportJob job;
    job.source = clips.Source(k);
    job.start_ms = kStart;
    job.end_ms = kEnd;
    job.width = job.out_width = kW;
    job.height = job.out_height = kH;
    job.file_name = clips.dir.File("out.gif");
    job.progress = progress.vars();
    job.threads = int(state.range(1));
    const ExportResult r = RunAnimExportStreamed(job);
    if (r.status != ExportStatus::Done) return state.SkipWithError(r.error_text.c_str());
  }
  state.SetLabel(CodecName(state.range(0)));
}
BENCHMARK(BM_ClassicExport)
    ->ArgNames({"movie", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// --- the finder's stages on fixed frames ---

const std::vector<uint8_t>& OneFrame() {
  static std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f(size_t(kW) * kH * 4);
    Clips& clips = TheClips();
    if (clips.Ok(0)) clips.Source(0)(kStart, f.data());
    return f;
  }();
  return frame;
}

void BM_Thumbnail(benchmark::State& state) {
  const std::vector<uint8_t>& frame = OneFrame();
  int32_t tw = 0, th = 0;
  LoopThumbSize(kW, kH, &tw, &th);
  for (auto _ : state)
    benchmark::DoNotOptimize(LoopThumbnail(frame.data(), kW, kH, CropRect{}, tw, th));
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMicrosecond);

// One frame's row of comparisons at the defaults, through the search itself:
// a source that hands out one fixed frame, over a range of exactly one
// longest loop, less the search with a single length.
void BM_CompareRows(benchmark::State& state) {
  const std::vector<uint8_t>& frame = OneFrame();
  const FrameSource fixed = [&frame](int32_t, uint8_t* out) {
    std::copy(frame.begin(), frame.end(), out);
    return true;
  };
  LoopSearch all;
  all.end_ms = 60000;  // 601 frames, 51 comparisons each once the longest fits
  LoopSearch one = all;
  one.min_ms = one.max_ms = kDefaultLoopMinMS;  // 1 comparison each
  double with = 0, without = 0;
  for (auto _ : state) {
    Progress p1, p2;
    const auto t0 = std::chrono::steady_clock::now();
    FindLoops(fixed, kW, kH, all, p1.vars());
    const auto t1 = std::chrono::steady_clock::now();
    FindLoops(fixed, kW, kH, one, p2.vars());
    const auto t2 = std::chrono::steady_clock::now();
    with += std::chrono::duration<double>(t1 - t0).count();
    without += std::chrono::duration<double>(t2 - t1).count();
  }
  const double rows = 601.0 * double(state.iterations());
  state.counters["row_us"] = (with - without) / rows * 1e6;
  state.counters["frame_us"] = without / rows * 1e6;
}
BENCHMARK(BM_CompareRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the benchmarks as usual and keeps their times for the ratios.
class Keeper : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Keeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  for (int k = 0; k < 2; ++k) {
    const std::string movie = std::to_string(k);
    const auto find = keeper.ms.find("BM_FindLoop/movie:" + movie + "/iterations:5/real_time");
    if (find == keeper.ms.end()) continue;
    for (const char* threads : {"1", "0"}) {
      const auto exp = keeper.ms.find("BM_ClassicExport/movie:" + movie + "/threads:" + threads +
                                      "/iterations:5/real_time");
      if (exp == keeper.ms.end()) continue;
      std::printf("%s: find-loop takes %.3f of the classic export's time (%s)\n", CodecName(k),
                  find->second / exp->second,
                  std::string(threads) == "1" ? "one thread" : "every processor");
    }
  }
  benchmark::Shutdown();
  return 0;
}
