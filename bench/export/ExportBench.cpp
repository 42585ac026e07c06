// The animated export on a 10-second range (1 s to 11 s, 100 frames) of a
// 640x480 movie made at start-up, through libframewell.so: the two-step
// export and the streamed one, single-threaded and on every processor, with
// and without halving. Counters: the time of each step (for the streamed
// export, the time until the last frame was fetched), the time spent inside
// the source (decoding: beside the other stages it shows what they take from
// it), the peak memory of the run, and frames per second. Then each stage alone on fixed frames.
//
//   build/bin/bench_export [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/ExportChoices.h"
#include "engine/ExportCore.h"
#include "engine/ExportPipeline.h"
#include "engine/FramewellBinding.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/TempDir.h"

using namespace flickerloom;

namespace {

constexpr int kW = 640, kH = 480;
constexpr int32_t kStart = 1000, kEnd = 11000;

// The clip and the library, made and opened once.
struct Clip {
  testsupport::TempDir dir{"bench-export"};
  std::string movie;
  FramewellBinding video{FramewellBinding::DefaultLibraryPath()};
  bool ok = false;

  Clip() {
    fixtures::MovieSpec spec;
    spec.path = movie = dir.File("clip.avi");
    spec.width = kW;
    spec.height = kH;
    spec.frames = 22 * 25;  // 22 s at 25 frames a second: 1 to 21 s for --speed 2
    spec.gop = 25;
    spec.pattern = fixtures::Pattern::Scene;
    std::string error;
    if (!fixtures::MakeMovie(spec, &error)) {
      std::fprintf(stderr, "cannot make the clip: %s\n", error.c_str());
      return;
    }
    std::u16string name(movie.begin(), movie.end());
    ok = video.CreateVideoU(u"A", name.c_str(), 0) == 0 && video.GetWidth(u"A") == kW;
    if (!ok) std::fprintf(stderr, "cannot open the clip: %s\n", video.ErrorText().c_str());
  }
  ~Clip() { video.ShutDown(); }
  FrameSource Source() {
    return
        [this](int32_t ms, uint8_t* frame) { return video.GetFrameByMSTime(u"A", ms, frame) == 0; };
  }
};

Clip& TheClip() {
  static Clip clip;
  return clip;
}

// Peak resident memory since the last reset, in MiB (Linux).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Processor time of the whole process (every thread), in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Args: streamed (0/1), threads (0 = one per processor), halved (0/1).
void BM_Export(benchmark::State& state) {
  Clip& clip = TheClip();
  if (!clip.ok) return state.SkipWithError("no clip");
  const bool streamed = state.range(0) != 0;
  const int threads = int(state.range(1));
  const bool half = state.range(2) != 0;
  const std::string out = clip.dir.File("out.gif");
  double first = 0, second = 0, peak = 0, cpu = 0, source = 0;
  for (auto _ : state) {
    std::atomic<float> percent{0};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false}, kill{false};
    AnimExportJob job;
    // The source is called from one thread at a time.
    job.source = [&source, inner = clip.Source()](int32_t ms, uint8_t* frame) {
      const Clock::time_point a = Clock::now();
      const bool ok = inner(ms, frame);
      source += Seconds(Clock::now() - a);
      return ok;
    };
    job.start_ms = kStart;
    job.end_ms = kEnd;
    job.width = kW;
    job.height = kH;
    job.out_width = half ? kW / 2 : kW;
    job.out_height = half ? kH / 2 : kH;
    job.file_name = out;
    job.progress = {&percent, &step, &finished, &kill};
    job.threads = threads;
    Clock::time_point between;
    job.source_done = [&] { between = Clock::now(); };
    ResetPeak();
    const double c0 = CpuSeconds();
    const Clock::time_point t0 = Clock::now();
    const ExportResult r = streamed ? RunAnimExportStreamed(job) : RunAnimExport(job);
    const Clock::time_point t1 = Clock::now();
    cpu += CpuSeconds() - c0;
    if (r.status != ExportStatus::Done) return state.SkipWithError(r.error_text.c_str());
    first += Seconds(between - t0);
    second += Seconds(t1 - between);
    peak = std::max(peak, PeakMiB());
  }
  const double n = double(state.iterations());
  state.counters[streamed ? "fetched_s" : "step1_s"] = first / n;
  state.counters[streamed ? "rest_s" : "step2_s"] = second / n;
  state.counters["source_s"] = source / n;
  state.counters["peak_MiB"] = peak;
  state.counters["cpu_s"] = cpu / n;
  state.counters["fps"] = benchmark::Counter(100.0 * n, benchmark::Counter::kIsRate);
  state.SetLabel(std::string(streamed ? "streamed" : "two-step") + (half ? ", halved" : ""));
}

void ExportArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"streamed", "threads", "half"});
  for (int streamed : {0, 1})
    for (int threads : {1, 0})
      for (int half : {0, 1}) b->Args({streamed, threads, half});
  // Thread counts between, for the streamed export.
  for (int threads : {2, 4, 8}) b->Args({1, threads, 0});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}
BENCHMARK(BM_Export)->Apply(ExportArgs);

// --- the edits of time and of the picture ---

// The export with choices (the fine encoder at 90) and each edit beside it,
// on the same movie: plain over 1 s to 11 s (100 frames); a crop of most
// of the picture (the stage's cost, not a smaller GIF's gain) and one of a
// quarter; speed 2 over 1 s to 21 s, so the same 100 frames come from
// twice as much movie; reverse over 1 s to 11 s; bounce over the same
// (198 frames). frame_ms is the time per frame of the GIF, the figure to
// compare.
enum Edit { kPlain, kCropMost, kCropQuarter, kSpeed2, kReverse, kBounce };

void BM_Edits(benchmark::State& state) {
  Clip& clip = TheClip();
  if (!clip.ok) return state.SkipWithError("no clip");
  const Edit edit = Edit(state.range(0));
  const int threads = int(state.range(1));
  ExportChoices c;
  c.start_ms = kStart;
  c.end_ms = kEnd;
  c.quality = 90;
  const char* label = "plain";
  switch (edit) {
    case kPlain:
      break;
    case kCropMost:
      c.crop = {600, 440, 20, 20};
      label = "crop 600:440";
      break;
    case kCropQuarter:
      c.crop = {320, 240, 160, 120};
      label = "crop 320:240";
      break;
    case kSpeed2:
      c.speed = 2000;
      c.end_ms = kStart + 2 * (kEnd - kStart);
      label = "speed 2";
      break;
    case kReverse:
      c.direction = Direction::Reverse;
      label = "reverse";
      break;
    case kBounce:
      c.direction = Direction::Bounce;
      label = "bounce";
      break;
  }
  ChoicesSource source;
  source.frames = clip.Source();
  source.width = kW;
  source.height = kH;
  source.keyframes_ms = clip.video.KeyFrameTimes(u"A");
  const std::string out = clip.dir.File("edits.gif");
  int64_t frames = 0;
  double peak = 0, seconds = 0;
  for (auto _ : state) {
    std::atomic<float> percent{0};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false}, kill{false};
    ResetPeak();
    const Clock::time_point t0 = Clock::now();
    const ExportResult r =
        RunChoicesExport(source, c, out, {&percent, &step, &finished, &kill}, threads);
    seconds += Seconds(Clock::now() - t0);
    if (r.status != ExportStatus::Done) return state.SkipWithError(r.error_text.c_str());
    frames += ScheduleFor(c).count;
    peak = std::max(peak, PeakMiB());
  }
  state.counters["frame_ms"] = frames > 0 ? 1000.0 * seconds / double(frames) : 0;
  state.counters["peak_MiB"] = peak;
  state.SetLabel(label);
}
BENCHMARK(BM_Edits)
    ->ArgNames({"edit", "threads"})
    ->ArgsProduct({{kPlain, kCropMost, kCropQuarter, kSpeed2, kReverse, kBounce}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// --- the stages on fixed frames ---

// The 100 frames of the range, fetched once.
const std::vector<std::vector<uint8_t>>& Frames() {
  static std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    Clip& clip = TheClip();
    for (int32_t t = kStart; t < kEnd && clip.ok; t += 100) {
      f.emplace_back(size_t(kW) * kH * 4);
      clip.video.GetFrameByMSTime(u"A", t, f.back().data());
    }
    return f;
  }();
  return frames;
}

void BM_StageFetch(benchmark::State& state) {
  Clip& clip = TheClip();
  if (!clip.ok) return state.SkipWithError("no clip");
  std::vector<uint8_t> frame(size_t(kW) * kH * 4);
  for (auto _ : state)
    for (int32_t t = kStart; t < kEnd; t += 100) clip.video.GetFrameByMSTime(u"A", t, frame.data());
  state.counters["frame_ms"] =
      benchmark::Counter(100.0 * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StageFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

AnimExportJob StageJob(bool half) {
  AnimExportJob job;
  job.width = kW;
  job.height = kH;
  job.out_width = half ? kW / 2 : kW;
  job.out_height = half ? kH / 2 : kH;
  return job;
}

void BM_StageHalve(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.empty()) return state.SkipWithError("no clip");
  const AnimExportJob job = StageJob(true);
  size_t k = 0;
  for (auto _ : state) {
    detail::FrameBuffer f(new uint8_t[frames[k].size()]);
    std::memcpy(f.get(), frames[k].data(), frames[k].size());
    benchmark::DoNotOptimize(detail::PrepareFrame(job, std::move(f)));
    k = (k + 1) % frames.size();
  }
}
BENCHMARK(BM_StageHalve)->Unit(benchmark::kMillisecond);

// Quantize and dither one frame (what each thread does first).
void BM_StageConvert(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.empty()) return state.SkipWithError("no clip");
  size_t k = 0;
  for (auto _ : state) {
    detail::FrameBuffer f(new uint8_t[frames[k].size()]);
    std::memcpy(f.get(), frames[k].data(), frames[k].size());
    detail::ConvertedFrame out;
    detail::ConvertFrame(std::move(f), kW, kH, out);
    benchmark::DoNotOptimize(out.indices.get());
    k = (k + 1) % frames.size();
  }
}
BENCHMARK(BM_StageConvert)->Unit(benchmark::kMillisecond);

// Encode converted frames (what each thread does after converting).
void BM_StageEncode(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.empty()) return state.SkipWithError("no clip");
  std::vector<detail::ConvertedFrame> converted(10);
  for (size_t k = 0; k < converted.size(); ++k) {
    detail::FrameBuffer f(new uint8_t[frames[k].size()]);
    std::memcpy(f.get(), frames[k].data(), frames[k].size());
    detail::ConvertFrame(std::move(f), kW, kH, converted[k]);
  }
  size_t k = 0;
  for (auto _ : state) {
    detail::ConvertedFrame f;
    std::memcpy(f.palette, converted[k].palette, sizeof f.palette);
    f.indices.reset(new uint8_t[size_t(kW) * kH]);
    std::memcpy(f.indices.get(), converted[k].indices.get(), size_t(kW) * kH);
    ZarpGIFFile::EncodedImage out;
    GifError error = GifError::None;
    detail::EncodeFrame(f, kW, kH, kFrameDelay, out, &error);
    benchmark::DoNotOptimize(out.Bytes.data());
    k = (k + 1) % converted.size();
  }
}
BENCHMARK(BM_StageEncode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Frames are large: let each come from and go back to the system, so that
  // the peak memory of a run shows what the run holds, not what malloc kept.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
