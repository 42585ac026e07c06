// Capture by time through 10 s of 640x480 movie, one capture every 100 ms:
//   Steps      - the pipeline as shipped (decodes forward between captures,
//                dropping unread the frames no capture shows and none refers to)
//   Scheduled  - the same, told the captures' times first (an export's
//                schedule): also the frames after each capture that none shows
//   StepsEveryFrame - the same, decoding every frame on the way
//   FreshSeek  - the same captures, each with a seek of its own
//   FreshSeekEveryFrame - the same, decoding every frame on the way
//   Sequential - a plain decode of every frame of the stretch to 32-bit
//   SequentialBitExact - the same with the bit-exact decoding and conversion
//                the pipeline uses
// on H.264 in MP4 (a keyframe every 250 frames) and MPEG-4 Visual in AVI,
// and 10 s of 1280x720 H.264 (the classic export's decoding: run it on two
// cores with `taskset -c 0,1`, beside `ffmpeg -f null` on the same movie).
// And the keyframe list read from the index of 20 s of 640x480 H.264 in MP4
// and in Matroska (a second, header-only look at the file), each first call
// on a freshly opened movie:
//   KeyframeList - the first KeyframeTimesMs call
//   Open         - the open before it, for scale
// And the open's check of the composition offsets (MP4), on the same MP4:
//   CompositionCheck/read - reading the track's timing tables again
//   CompositionCheck/spans - checking the frames' times against each other,
//                also for the 180000 frames of two hours at 25 fps
// And through the library's exports, the way a program calls it:
//   ExportSteps  - the Steps captures by GetFrameByMSTime
//   ExportLookup - GetWidth alone: finding a video by name, the part of
//                  every call the exports add to the pipeline's work
// And the 4:2:0 conversion of one 1920x1080 picture into a frame:
//   Convert/plain - unturned, as every movie without a display matrix
//   Convert/turned90, turned180, mirrored - placed by the display matrix
// And those four over the first 12 s of every clip of the
// natural test footage (bench/make-footage; $FOOTAGE, default
// bench/.footage/, skipped when there is none).
// The movies are made on the first run, beside the benchmark binary. The CPU
// column is the whole process (decoder threads included): the work done,
// steadier than the wall time on a busy machine.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/MovieFixtures.h"
#include "video/CompositionTimes.h"
#include "video/FrameConvert.h"
#include "video/Framewell.h"
#include "video/MediaPipeline.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 250;  // 10 s at 25 fps

struct BenchMovie {
  const char* file;
  const char* codec;
  int gop;
  int frames = kFrames;
  int width = kWidth, height = kHeight;
};

const BenchMovie kMovies[] = {
    {"bench_h264_gop250.mp4", "h264", 250},
    {"bench_mpeg4_gop250.avi", "mpeg4", 250},
    {"bench_h264_720p.mp4", "h264", 250, kFrames, 1280, 720},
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
  spec.width = m.width;
  spec.height = m.height;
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

enum class Way { Steps, Scheduled, StepsEveryFrame, FreshSeek, FreshSeekEveryFrame };

// `captures` captures 100 ms apart from the start of the movie at `path`.
void CapturesOf(benchmark::State& state, const std::string& path, Way way, int captures) {
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  std::vector<uint8_t> frame;
  int64_t seeks = 0, decoded = 0, passedOver = 0;
  for (auto _ : state) {
    state.PauseTiming();
    framewell::MediaPipeline p;
    p.SetDecodeEveryFrame(way == Way::StepsEveryFrame || way == Way::FreshSeekEveryFrame);
    if (p.Open(path) != 0) {
      state.SkipWithError("cannot open");
      return;
    }
    frame.resize(size_t(p.Width()) * size_t(p.Height()) * 4);
    p.SetAlwaysSeek(way == Way::FreshSeek || way == Way::FreshSeekEveryFrame);
    if (way == Way::Scheduled) {
      std::vector<int64_t> times;
      for (int i = 0; i < captures; ++i) times.push_back(i * kStepHns);
      p.SetSchedule(times);
    }
    state.ResumeTiming();
    for (int i = 0; i < captures; ++i) p.CaptureAtTime(i * kStepHns, frame.data());
    benchmark::DoNotOptimize(frame.data());
    seeks = p.SeekCount();
    decoded = p.DecodedFrameCount();
    passedOver = p.PassedOverFrameCount();
  }
  state.counters["seeks"] = double(seeks);
  state.counters["decoded"] = double(decoded);
  state.counters["passed_over"] = double(passedOver);
}

void Captures(benchmark::State& state, const BenchMovie& m, Way way) {
  CapturesOf(state, MoviePath(m), way, kCaptures);
}

// The clips of the natural footage, by name.
std::vector<std::string> FootageClips() {
  const char* env = std::getenv("FOOTAGE");
  const std::string dir = env && *env ? env : BENCH_FOOTAGE_DIR;
  std::vector<std::string> clips;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0)
        clips.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(clips.begin(), clips.end());
  return clips;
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

void CompositionRead(benchmark::State& state, const BenchMovie& m) {
  std::string path = MoviePath(m);
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  framewell::CompositionTable table;
  int64_t bytes = 0;
  for (auto _ : state) {
    if (!framewell::ReadCompositionTable(path, 1, UINT64_MAX, &table, &bytes)) {
      state.SkipWithError("no composition offsets");
      return;
    }
  }
  state.counters["frames"] = double(table.offset.size());
  state.counters["bytes"] = double(bytes);
}

// The times of `frames` frames of a stream with two B-frames between
// references (I0 P3 B1 B2 P6 B4 B5 ...: each reference shown after the two
// decoded after it), a keyframe about every 250 (open groups, as MPEG-4
// Visual writes them).
void CompositionSpans(benchmark::State& state, int frames) {
  std::vector<int64_t> present(static_cast<size_t>(frames));
  std::vector<uint8_t> key(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const int j = (i - 1) % 3, base = (i - 1) / 3 * 3;
    present[size_t(i)] = 512 * int64_t(i == 0 ? 0 : base + (j == 0 ? 3 : j));
    key[size_t(i)] = i == 0 || (i - 1) % 249 == 0;
  }
  size_t spans = 0;
  for (auto _ : state) spans = framewell::ContradictedSpans(present, key, 512).size();
  if (spans != 0) state.SkipWithError("a sound stream found damaged");
  state.counters["frames"] = double(frames);
}

void ExportSteps(benchmark::State& state, const BenchMovie& m) {
  std::string path = MoviePath(m);
  if (path.empty()) {
    state.SkipWithError("movie cannot be made here");
    return;
  }
  const std::u16string file(path.begin(), path.end());  // the bench folder's name is ASCII
  std::vector<uint8_t> frame(size_t(m.width) * size_t(m.height) * 4);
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

// One 1920x1080 4:2:0 picture of noise, converted into a frame as the
// pipeline does: unturned (`turns` < 0) or placed.
void Convert(benchmark::State& state, int turns, bool flipRows) {
  constexpr int w = 1920, h = 1080;
  std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
  uint32_t seed = 1;
  for (auto* plane : {&y, &u, &v})
    for (uint8_t& b : *plane) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  const framewell::YuvPlanes planes{y.data(), u.data(), v.data(), w, w / 2, w / 2};
  const framewell::Placement place = framewell::UprightPlacement(w, h, turns, flipRows);
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (auto _ : state) {
    if (turns < 0)
      framewell::ConvertYuv420Rows(planes, w, h, false, framewell::YuvMatrix::Bt709, 0, h,
                                   frame.data());
    else
      framewell::ConvertYuv420Placed(planes, w, h, false, framewell::YuvMatrix::Bt709, place,
                                     frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
}

void Register() {
  benchmark::RegisterBenchmark("Convert/plain", Convert, -1, false)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Convert/turned90", Convert, 1, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Convert/turned180", Convert, 2, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Convert/mirrored", Convert, 2, true)->Unit(benchmark::kMicrosecond);
  for (const BenchMovie& m : kIndexedMovies) {
    std::string name = m.file;
    // A fixed count: each timed list costs an untimed open a thousand times
    // longer.
    benchmark::RegisterBenchmark(("KeyframeList/" + name).c_str(), KeyframeList, m, true)
        ->MeasureProcessCPUTime()
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
    if (std::string(m.file).find(".mp4") != std::string::npos)
      benchmark::RegisterBenchmark(("CompositionCheck/read/" + name).c_str(), CompositionRead, m)
          ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Open/" + name).c_str(), KeyframeList, m, false)
        ->MeasureProcessCPUTime()
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const BenchMovie& m : kMovies) {
    std::string name = m.file;
    benchmark::RegisterBenchmark(("Steps/" + name).c_str(), Captures, m, Way::Steps)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Scheduled/" + name).c_str(), Captures, m, Way::Scheduled)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("StepsEveryFrame/" + name).c_str(), Captures, m,
                                 Way::StepsEveryFrame)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FreshSeek/" + name).c_str(), Captures, m, Way::FreshSeek)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FreshSeekEveryFrame/" + name).c_str(), Captures, m,
                                 Way::FreshSeekEveryFrame)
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
  for (int frames : {500, 180000})
    benchmark::RegisterBenchmark(("CompositionCheck/spans/" + std::to_string(frames)).c_str(),
                                 CompositionSpans, frames)
        ->Unit(benchmark::kMicrosecond);
  for (const std::string& clip : FootageClips()) {
    const std::string name = clip.substr(clip.rfind('/') + 1);
    const std::pair<Way, const char*> ways[] = {{Way::Steps, "Steps/"},
                                                {Way::Scheduled, "Scheduled/"},
                                                {Way::StepsEveryFrame, "StepsEveryFrame/"},
                                                {Way::FreshSeek, "FreshSeek/"},
                                                {Way::FreshSeekEveryFrame, "FreshSeekEveryFrame/"}};
    for (const auto& [way, label] : ways)
      benchmark::RegisterBenchmark(
          (label + name).c_str(),
          [clip, way = way](benchmark::State& s) { CapturesOf(s, clip, way, 120); })
          ->MeasureProcessCPUTime()
          ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
