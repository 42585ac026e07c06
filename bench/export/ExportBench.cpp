// The animated export on a 10-second range (1 s to 11 s, 100 frames) of a
// 640x480 movie made at start-up, through libframewell.so: the two-step
// export and the streamed one, single-threaded and on every processor, with
// and without halving. Counters: the time of each step (for the streamed
// export, the time until the last frame was fetched), the time spent inside
// the source (decoding: beside the other stages it shows what they take from
// it), the peak memory of the run, and frames per second. Then BM_Edits:
// the export with choices and each new choice beside it (crop, speed,
// reverse, bounce, caption, --seamless) in rounds, at 640x480 and
// 1280x720, qualities 90 and 40, on one thread and on every processor. Then
// each stage alone on fixed frames.
//
//   build/bin/bench_export [--benchmark_filter=...]
//   build/bin/bench_export --benchmark_filter=BM_Edits   (the choices' ratios)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
#include "engine/FramewellReader.h"
#include "engine/LoopFinder.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/TempDir.h"

#ifdef FLICKERLOOM_BENCH_CAPTION
#include <optional>

#include "caption/CaptionPainter.h"
#endif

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

// --- the choices beside the plain export with choices ---

// Movies for the choices: 22 s at 25 frames a second (1 to 21 s for speed
// 2), repeating every 10 s, so that --seamless from 1 s finds the loop that
// ends at 11 s and exports the same 10 s as the plain export.
struct ChoicesClip {
  testsupport::TempDir dir{"bench-choices"};
  FramewellBinding video{FramewellBinding::DefaultLibraryPath()};
  int32_t width, height;
  // The library's name for the movie: one per clip, as the library is shared.
  std::u16string name;
  std::string path;
  bool ok = false;

  ChoicesClip(int32_t w, int32_t h, std::u16string video_name)
      : width(w), height(h), name(std::move(video_name)) {
    fixtures::MovieSpec spec;
    spec.path = path = dir.File("clip.avi");
    spec.width = w;
    spec.height = h;
    spec.frames = 22 * 25;
    spec.gop = 25;
    spec.period = 250;
    spec.pattern = fixtures::Pattern::Scene;
    std::string error;
    if (!fixtures::MakeMovie(spec, &error)) {
      std::fprintf(stderr, "cannot make the %dx%d clip: %s\n", w, h, error.c_str());
      return;
    }
    const std::u16string path(spec.path.begin(), spec.path.end());
    ok =
        video.CreateVideoU(name.c_str(), path.c_str(), 0) == 0 && video.GetWidth(name.c_str()) == w;
    if (!ok) std::fprintf(stderr, "cannot open the clip: %s\n", video.ErrorText().c_str());
  }
  ~ChoicesClip() { video.ShutDown(); }
  ChoicesSource Source() {
    ChoicesSource source;
    source.frames = [this](int32_t ms, uint8_t* frame) {
      return video.GetFrameByMSTime(name.c_str(), ms, frame) == 0;
    };
    source.width = width;
    source.height = height;
    source.keyframes_ms = video.KeyFrameTimes(name.c_str());
#ifdef FLICKERLOOM_BENCH_CAPTION
    source.paint_caption = caption::PaintCaption;
#endif
    return source;
  }
};

ChoicesClip& TheChoicesClip(int32_t height) {
  static ChoicesClip small(640, 480, u"C480");
  if (height == 480) return small;
  static ChoicesClip large(1280, 720, u"C720");
  return large;
}

// The edits and the other new choices, each against the plain export with
// choices over 1 s to 11 s (100 frames): a crop of all but 20 pixels at
// each side (the stage's cost, not a smaller GIF's gain) and one of the
// middle quarter; speed 2 over 1 s to 21 s (the same 100 frames from twice
// as much movie); reverse; bounce (198 frames); a caption at its default
// size; --seamless from 1 s with loops of 1 to 10 s (the search, then the
// export of the range it found).
enum Choice { kPlain, kCropMost, kCropQuarter, kSpeed2, kReverse, kBounce, kCaption, kSeamless };
constexpr Choice kChoices[] = {kPlain,   kCropMost, kCropQuarter, kSpeed2,
                               kReverse, kBounce,   kCaption,     kSeamless};
constexpr const char* kChoiceNames[] = {"plain",   "crop_most", "crop_quarter", "speed2",
                                        "reverse", "bounce",    "caption",      "seamless"};

ExportChoices ChoicesFor(Choice choice, int32_t w, int32_t h, int quality) {
  ExportChoices c;
  c.start_ms = kStart;
  c.end_ms = kEnd;
  c.quality = quality;
  switch (choice) {
    case kPlain:
    case kSeamless:
      break;
    case kCropMost:
      c.crop = {w - 40, h - 40, 20, 20};
      break;
    case kCropQuarter:
      c.crop = {w / 2, h / 2, w / 4, h / 4};
      break;
    case kSpeed2:
      c.speed = 2000;
      c.end_ms = kStart + 2 * (kEnd - kStart);
      break;
    case kReverse:
      c.direction = Direction::Reverse;
      break;
    case kBounce:
      c.direction = Direction::Bounce;
      break;
    case kCaption:
      c.caption = "Greetings from Flickerloom";
      break;
  }
  return c;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One export of `choice` (for --seamless the search first, as the command
// line does it); the seconds per frame of the GIF, or < 0 when it failed.
double ChoiceFrameSeconds(ChoicesClip& clip, Choice choice, int quality, int threads,
                          int32_t* seamless_end) {
  ExportChoices c = ChoicesFor(choice, clip.width, clip.height, quality);
  const ChoicesSource source = clip.Source();
  std::atomic<float> percent{0};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false}, kill{false};
  const ProgressVars pv{&percent, &step, &finished, &kill};
  const Clock::time_point t0 = Clock::now();
  if (choice == kSeamless) {
    LoopSearch search;
    search.start_ms = kStart;
    search.end_ms = 22000;
    search.max_ms = kEnd - kStart;
    search.step_ms = ScheduleFor(c).step_ms;
    search.fixed_start = true;
    search.count = 1;
    // Readers of its own for the search, as the command line gives it; the
    // exports keep the one reader they were measured with.
    ChoicesSource readers = source;
    const std::u16string path(clip.path.begin(), clip.path.end());
    readers.open_reader = [&clip, path] {
      return OpenFramewellReader(clip.video, clip.name, path, clip.width, clip.height);
    };
    const LoopResult found = FindLoops(readers, search, pv, threads);
    if (found.status != ExportStatus::Done || found.loops.empty()) return -1;
    c.end_ms = *seamless_end = found.loops.front().end_ms;
    finished = false;
  }
  const ExportResult r = RunChoicesExport(source, c, clip.dir.File("choice.gif"), pv, threads);
  const double seconds = Seconds(Clock::now() - t0);
  if (r.status != ExportStatus::Done) return -1;
  return seconds / double(ScheduleFor(c).count);
}

// Args: the GIF's height (480: 640x480, 720: 1280x720), quality, threads (0:
// one per processor). Each iteration is a round of one export of every
// choice, in an order turned by one each round, so that the machine's
// changing load falls on all of them alike. Counters: plain_ms, the plain
// export's time per GIF frame (median of the rounds), and for each choice
// the median over the rounds of its time per GIF frame over the plain one's
// in the same round; seamless_end_ms is where --seamless ended the range.
void BM_Edits(benchmark::State& state) {
  ChoicesClip& clip = TheChoicesClip(int32_t(state.range(0)));
  if (!clip.ok) return state.SkipWithError("no clip");
  const int quality = int(state.range(1));
  const int threads = int(state.range(2));
  constexpr size_t n = std::size(kChoices);
  std::vector<std::vector<double>> ratios(n);
  std::vector<double> plain;
  int32_t seamless_end = 0;
  size_t round = 0;
  for (auto _ : state) {
    double seconds[n] = {};
    for (size_t i = 0; i < n; ++i) {
      const Choice choice = kChoices[(i + round) % n];
#ifndef FLICKERLOOM_BENCH_CAPTION
      if (choice == kCaption) continue;
#endif
      seconds[choice] = ChoiceFrameSeconds(clip, choice, quality, threads, &seamless_end);
      if (seconds[choice] < 0) return state.SkipWithError(kChoiceNames[choice]);
    }
    ++round;
    plain.push_back(seconds[kPlain]);
    for (size_t k = 1; k < n; ++k)
      if (seconds[k] > 0) ratios[k].push_back(seconds[k] / seconds[kPlain]);
  }
  state.counters["plain_ms"] = 1000.0 * Median(plain);
  for (size_t k = 1; k < n; ++k)
    if (!ratios[k].empty()) state.counters[kChoiceNames[k]] = Median(ratios[k]);
  state.counters["seamless_end_ms"] = seamless_end;
  state.SetLabel(std::to_string(clip.width) + "x" + std::to_string(clip.height) + " q" +
                 std::to_string(quality) + (threads == 1 ? " 1 thread" : " all threads"));
}
BENCHMARK(BM_Edits)
    ->ArgNames({"height", "quality", "threads"})
    ->ArgsProduct({{480, 720}, {90, 40}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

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
#ifdef FLICKERLOOM_BENCH_CAPTION
  // The caption's text rendering, as the command-line tool has it.
  std::optional<caption::TextRendering> text_rendering;
  text_rendering.emplace();
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
