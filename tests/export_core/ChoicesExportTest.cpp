// The export with choices on synthetic sources: classic bytes without new
// choices, the frame times, delays, sizes and loop block asked for, the same
// bytes for every thread count, the size estimate, and the size limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ExportChoices.h"
#include "image/AreaResize.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/GifProbe.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace flickerloom;

namespace {

using exporttest::Draw;
using exporttest::DrawLabelled;
using exporttest::DrawRich;
using exporttest::LabelColour;
using exporttest::Movie;
using exporttest::Progress;
using exporttest::Put;
using exporttest::Range;

// The repeats of the NETSCAPE2.0 block, −1 when there is none.
int LoopRepeats(const std::vector<uint8_t>& gif) {
  static const char kApp[] = "NETSCAPE2.0";
  for (size_t i = 0; i + 15 < gif.size(); ++i)
    if (std::memcmp(gif.data() + i, kApp, 11) == 0 && gif[i + 11] == 3 && gif[i + 12] == 1)
      return gif[i + 13] | gif[i + 14] << 8;
  return -1;
}

struct Attempt {
  Progress progress;
  testsupport::TempDir dir{"choices-export"};
  std::string file = dir.File("out.gif");

  ExportResult Export(Movie& movie, const ExportChoices& c, int threads) {
    return RunChoicesExport(movie.Source(), c, file, progress.vars(), threads);
  }
};

// ---------------------------------------------------------------------------

TEST(ChoicesExport, ChoicesOfTheClassicExportGiveItsBytes) {
  // The streamed export of old is the reference.
  auto classic = [](bool half) {
    Movie movie{48, 30, DrawRich};
    Attempt run;
    AnimExportJob job;
    const ChoicesSource source = movie.Source();
    job.source = source.frames;
    job.start_ms = 300;
    job.end_ms = 1800;
    job.width = 48;
    job.height = 30;
    job.out_width = half ? 24 : 48;
    job.out_height = half ? 15 : 30;
    job.file_name = run.file;
    job.progress = run.progress.vars();
    job.threads = 1;
    EXPECT_EQ(RunAnimExportStreamed(job).status, ExportStatus::Done);
    return testsupport::ReadFile(run.file);
  };
  const testsupport::Bytes full = classic(false), half = classic(true);
  ASSERT_FALSE(full.empty());

  const struct {
    const char* name;
    std::function<void(ExportChoices&)> set;
    bool half;
  } cases[] = {
      {"no choices", [](ExportChoices&) {}, false},
      {"half", [](ExportChoices& c) { c.half = true; }, true},
      {"the source's width", [](ExportChoices& c) { c.width = 48; }, false},
      {"the source's size",
       [](ExportChoices& c) {
         c.width = 48;
         c.height = 30;
       },
       false},
  };
  for (const auto& c : cases)
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      Movie movie{48, 30, DrawRich};
      Attempt run;
      ExportChoices choices = Range(300, 1800);
      c.set(choices);
      const ExportResult r = run.Export(movie, choices, threads);
      ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
      EXPECT_EQ(testsupport::ReadFile(run.file), c.half ? half : full);
      EXPECT_TRUE(run.progress.finished.load());
    }
}

TEST(ChoicesExport, FrameTimesDelaysAndTheLoopBlock) {
  const struct {
    int delay, loop;
    int32_t start, end;
    std::vector<int32_t> times;
    int repeats;  // of the loop block, −1 for none
  } cases[] = {
      {4, 0, 0, 200, {0, 40, 80, 120, 160}, 0},  {2, 1, 1000, 1070, {1000, 1020, 1040, 1060}, -1},
      {7, 3, 50, 260, {50, 120, 190}, 2},        {25, 2, 0, 600, {0, 250, 500}, 1},
      {10, 65535, 0, 300, {0, 100, 200}, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("delay " + std::to_string(c.delay) + ", loop " + std::to_string(c.loop));
    Movie movie{20, 8, DrawLabelled};
    Attempt run;
    ExportChoices choices = Range(c.start, c.end);
    choices.delay = c.delay;
    choices.loop = c.loop;
    const ExportResult r = run.Export(movie, choices, 1);
    ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
    EXPECT_EQ(movie.asked, c.times);
    const gifprobe::Gif g = gifprobe::Read(run.file);
    ASSERT_TRUE(g.ok) << g.error;
    ASSERT_EQ(g.images.size(), c.times.size());
    for (size_t k = 0; k < c.times.size(); ++k) {
      EXPECT_EQ(g.images[k].delay, c.delay) << k;
      EXPECT_EQ(g.images[k].At(2, 2), LabelColour(c.times[k])) << k;
    }
    EXPECT_EQ(LoopRepeats(g.bytes), c.repeats);
    EXPECT_EQ(g.loop_blocks, c.repeats < 0 ? 0 : 1);
  }
}

TEST(ChoicesExport, ResizedFramesAreTheAreaFiltersPicture) {
  const struct {
    int32_t width, height;
    int out_w, out_h;
  } cases[] = {{10, 0, 10, 4}, {0, 3, 8, 3}, {33, 13, 33, 13}, {7, 0, 7, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_w) + "x" + std::to_string(c.out_h));
    Movie movie{20, 8, DrawLabelled};
    Attempt run;
    ExportChoices choices = Range(0, 200);
    choices.width = c.width;
    choices.height = c.height;
    ASSERT_EQ(run.Export(movie, choices, 2).status, ExportStatus::Done);
    const gifprobe::Gif g = gifprobe::Read(run.file);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.width, c.out_w);
    EXPECT_EQ(g.height, c.out_h);
    ASSERT_EQ(g.images.size(), 2u);
    // Two colours and their blends: few enough for the palette to keep
    // every one exactly, so the GIF shows the filter's own bytes.
    std::vector<uint8_t> frame(20 * 8 * 4), want(size_t(c.out_w) * c.out_h * 4);
    DrawLabelled(frame.data(), 20, 8, 100);
    ASSERT_TRUE(zarpimg::AreaResize(frame.data(), 20, 8, want.data(), c.out_w, c.out_h));
    for (int y = 0; y < c.out_h; ++y)
      for (int x = 0; x < c.out_w; ++x) {
        const uint8_t* p = want.data() + (size_t(c.out_h - 1 - y) * c.out_w + x) * 4;
        ASSERT_EQ(g.images[1].At(x, y), uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
            << x << "," << y;
      }
  }
}

TEST(ChoicesExport, TheSameBytesForEveryThreadCount) {
  // The classic encoder and the fine one.
  for (int quality : {0, 90, 30}) {
    ExportChoices choices = Range(0, 1500);
    choices.delay = 3;
    choices.width = 37;
    choices.loop = 4;
    choices.quality = quality;
    std::vector<testsupport::Bytes> files;
    for (int threads : {1, 2, 8}) {
      Movie movie{64, 40, DrawRich};
      Attempt run;
      ASSERT_EQ(run.Export(movie, choices, threads).status, ExportStatus::Done);
      files.push_back(testsupport::ReadFile(run.file));
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_EQ(files[1], files[0]) << "quality " << quality;
    EXPECT_EQ(files[2], files[0]) << "quality " << quality;
  }
}

TEST(ChoicesExport, UnusableChoicesFailBeforeAnything) {
  const struct {
    std::function<void(ExportChoices&)> set;
  } cases[] = {
      {[](ExportChoices& c) { c.delay = 1; }},
      {[](ExportChoices& c) { c.width = 65535; }},  // 65535 x 26214 from 20 x 8
      {[](ExportChoices& c) {
        c.half = true;
        c.width = 5;
      }},
  };
  for (const auto& c : cases) {
    Movie movie{20, 8, DrawLabelled};
    Attempt run;
    ExportChoices choices = Range(0, 500);
    c.set(choices);
    const ExportResult r = run.Export(movie, choices, 2);
    EXPECT_EQ(r.status, ExportStatus::Failed);
    EXPECT_FALSE(r.error_text.empty());
    EXPECT_TRUE(movie.asked.empty());
    EXPECT_FALSE(fs::exists(run.file));
    EXPECT_TRUE(run.progress.finished.load());
  }
}

// ---------------------------------------------------------------------------

TEST(ChoicesEstimate, ShortRangesAreExact) {
  // Up to 12 frames: 12 at delay 10, 10 at delay 4.
  for (auto [delay, end] : {std::pair{10, 1400}, {4, 600}}) {
    ExportChoices choices = Range(200, end);
    choices.delay = delay;
    choices.width = 30;
    choices.loop = 2;
    Movie sampled{48, 30, DrawRich}, exported{48, 30, DrawRich};
    Progress p;
    const SizeEstimate e = EstimateChoicesSize(sampled.Source(), choices, p.vars(), 4);
    ASSERT_EQ(e.status, ExportStatus::Done) << e.error_text;
    EXPECT_TRUE(p.finished.load());
    Attempt run;
    ASSERT_EQ(run.Export(exported, choices, 4).status, ExportStatus::Done);
    EXPECT_EQ(e.bytes, int64_t(fs::file_size(run.file))) << "delay " << delay;
    EXPECT_EQ(e.frames_sampled, e.frames_total);
  }
}

// An empty range samples nothing: the estimate is the empty GIF's size, and a
// size limit is met by it (a helper count once wrapped below zero here and
// started threads until none could be had).
TEST(ChoicesEstimate, AnEmptyRangeIsTheEmptyGifsSize) {
  for (int quality : {kClassicQuality, 90}) {
    ExportChoices choices = Range(1000, 1000);
    choices.quality = quality;
    choices.width = 30;
    Movie sampled{48, 30, DrawRich}, exported{48, 30, DrawRich};
    Progress p;
    const SizeEstimate e = EstimateChoicesSize(sampled.Source(), choices, p.vars(), 4);
    ASSERT_EQ(e.status, ExportStatus::Done) << e.error_text;
    Attempt run;
    ASSERT_EQ(run.Export(exported, choices, 4).status, ExportStatus::Done);
    EXPECT_EQ(e.bytes, int64_t(fs::file_size(run.file))) << "quality " << quality;

    choices.max_bytes = 100000;
    Attempt limited;
    const ExportResult r = limited.Export(exported, choices, 4);
    ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
    EXPECT_LE(int64_t(fs::file_size(limited.file)), choices.max_bytes);
  }
}

// Gradients that drift a little every frame, a fraction of a level on most
// pixels: the fine encoder redraws a pixel only once its drift has passed
// the quality's tolerance, so after a few seconds of export nearly every
// frame redraws a band of pixels that a fresh encoder would leave alone.
void DrawDrift(uint8_t* frame, int w, int h, int32_t ms) {
  const double t = ms / 1000.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      Put(frame, w, h, x, y, uint8_t(127.5 + 127 * std::sin(6.283 * (u + 0.1 * t))),
          uint8_t(127.5 + 127 * std::sin(6.283 * (0.8 * v - 0.07 * t) + 1)),
          uint8_t(127.5 + 127 * std::sin(3.1415 * (u + v) + 0.6 * t)));
    }
}

TEST(ChoicesEstimate, LongRangesFromAFewSamplesWithin15Percent) {
  // Classic frames are coded on their own; fine ones against the history
  // before them, which a few samples must stand for at every quality.
  const struct {
    Draw draw;
    const char* name;
    int quality;
  } cases[] = {
      {DrawRich, "noise", kClassicQuality},
      {DrawRich, "noise", 1},
      {DrawRich, "noise", 90},
      {DrawRich, "noise", 100},
      {DrawDrift, "drift", 1},
      {DrawDrift, "drift", 40},
      {DrawDrift, "drift", 90},
      {DrawDrift, "drift", 100},
  };
  for (const auto& c : cases) {
    ExportChoices choices = Range(0, 30000);  // 300 frames
    choices.quality = c.quality;
    Movie sampled{64, 40, c.draw}, exported{64, 40, c.draw};
    Progress p;
    const SizeEstimate e = EstimateChoicesSize(sampled.Source(), choices, p.vars(), 4);
    ASSERT_EQ(e.status, ExportStatus::Done) << e.error_text;
    Attempt run;
    ASSERT_EQ(run.Export(exported, choices, 4).status, ExportStatus::Done);
    const double real = double(fs::file_size(run.file));
    EXPECT_NEAR(double(e.bytes), real, 0.15 * real) << c.name << " at quality " << c.quality;
    EXPECT_EQ(e.frames_total, 300);
    EXPECT_EQ(int64_t(sampled.asked.size()), e.frames_sampled);
    EXPECT_LE(e.frames_sampled * 3, e.frames_total) << "short runs, not the range";
  }
}

TEST(ChoicesLimit, AFitWithoutALimitFailsWithItsCode) {
  Movie movie{32, 20, DrawRich};
  Progress p;
  const QualityFit fit = FitQualityToSize(movie.Source(), Range(0, 2000), p.vars(), 2);
  EXPECT_EQ(fit.status, ExportStatus::Failed);
  EXPECT_EQ(fit.error, ExportError::NoSizeLimit);
  EXPECT_EQ(fit.error_text, ExportErrorText(ExportError::NoSizeLimit));
  EXPECT_TRUE(p.finished.load());
}

// Readers of their own for the samples: what each was asked, in order.
struct Readers {
  explicit Readers(Movie& m, bool o = true) : movie(m), open(o) {}
  Movie& movie;
  bool open;                  // false: every reader fails to open
  int64_t cancel_after = -1;  // frames any reader gives before it cancels
  std::atomic<bool>* kill = nullptr;
  std::mutex m;
  std::vector<std::vector<int32_t>> asked;  // per reader
  std::atomic<int64_t> given{0};

  ChoicesSource Source() {
    ChoicesSource s = movie.Source();
    s.open_reader = [this]() -> FrameSource {
      if (!open) return {};
      size_t me;
      {
        std::lock_guard<std::mutex> lock(m);
        me = asked.size();
        asked.emplace_back();
      }
      return [this, me](int32_t ms, uint8_t* frame) {
        {
          std::lock_guard<std::mutex> lock(m);
          asked[me].push_back(ms);
        }
        if (cancel_after >= 0 && given.fetch_add(1) >= cancel_after) kill->store(true);
        movie.draw(frame, movie.w, movie.h, ms);
        return true;
      };
    };
    return s;
  }
};

TEST(ChoicesEstimate, SamplesFromSeveralReadersGiveTheSameEstimate) {
  const struct {
    const char* name;
    int quality;
    bool open;
    std::vector<int64_t> keys;
  } cases[] = {
      {"classic", kClassicQuality, true, {}},
      {"fine", 40, true, {}},
      {"fine, keyframes every 2 s", 90, true, {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000}},
      {"fine, one keyframe in the middle", 90, true, {0, 7000}},
      {"fine, no reader to be had", 90, false, {}},
  };
  for (const auto& c : cases) {
    ExportChoices choices = Range(0, 16000);  // 160 frames
    choices.quality = c.quality;
    Movie alone{48, 30, DrawRich}, shared{48, 30, DrawRich};
    Progress p1, p2;
    ChoicesSource one = alone.Source();
    one.keyframes_ms = c.keys;
    const SizeEstimate want = EstimateChoicesSize(one, choices, p1.vars(), 16);
    ASSERT_EQ(want.status, ExportStatus::Done) << c.name;

    Readers readers(shared, c.open);
    ChoicesSource many = readers.Source();
    many.keyframes_ms = c.keys;
    const SizeEstimate got = EstimateChoicesSize(many, choices, p2.vars(), 16);
    ASSERT_EQ(got.status, ExportStatus::Done) << c.name;
    EXPECT_EQ(got.bytes, want.bytes) << c.name;

    // Every sample read once, by one reader or another, each reader in
    // time order (decoding forward).
    std::vector<int32_t> all = shared.asked;
    EXPECT_TRUE(std::is_sorted(shared.asked.begin(), shared.asked.end())) << c.name;
    for (const auto& r : readers.asked) {
      EXPECT_TRUE(std::is_sorted(r.begin(), r.end())) << c.name;
      all.insert(all.end(), r.begin(), r.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int32_t> alone_asked = alone.asked;
    std::sort(alone_asked.begin(), alone_asked.end());
    EXPECT_EQ(all, alone_asked) << c.name;
    size_t used = 0;
    for (const auto& r : readers.asked) used += r.empty() ? 0 : 1;
    if (!c.open) {
      EXPECT_EQ(used, 0u) << c.name;
    } else if (c.keys.size() == 2) {
      // Two stretches between keyframes, two readers: the second starts
      // after the keyframe at 7 s, never within what the first decodes.
      ASSERT_EQ(used, 1u) << c.name;
      EXPECT_GE(readers.asked[0].front(), 7000) << c.name;
    } else {
      EXPECT_GE(used, 2u) << c.name << ": readers of their own fetch side by side";
    }
  }
}

TEST(ChoicesEstimate, ACancelWhileSeveralReadersFetchEndsTheEstimate) {
  for (int quality : {kClassicQuality, 90}) {
    ExportChoices choices = Range(0, 30000);
    choices.quality = quality;
    Movie movie{48, 30, DrawRich};
    Progress p;
    Readers readers(movie);
    readers.cancel_after = 3;
    readers.kill = &p.want_kill;
    const SizeEstimate e = EstimateChoicesSize(readers.Source(), choices, p.vars(), 16);
    EXPECT_EQ(e.status, ExportStatus::Cancelled) << quality;
    EXPECT_TRUE(p.finished.load());
  }
}

TEST(ChoicesEstimate, CancelledEstimateSaysSo) {
  Movie movie{32, 20, DrawRich};
  Progress p;
  p.want_kill = true;
  const SizeEstimate e = EstimateChoicesSize(movie.Source(), Range(0, 20000), p.vars(), 2);
  EXPECT_EQ(e.status, ExportStatus::Cancelled);
  EXPECT_EQ(e.bytes, 0);
  EXPECT_TRUE(p.finished.load());
}

// ---------------------------------------------------------------------------

TEST(ChoicesLimit, TheWrittenFileFitsTheLimit) {
  Movie movie{48, 30, DrawRich};
  Attempt run;
  ExportChoices choices = Range(0, 2000);
  choices.width = 40;
  choices.max_bytes = 1000000;
  std::vector<int> tried;
  ExportHooks hooks;
  hooks.quality_chosen = [&](int q, int64_t) { tried.push_back(q); };
  const ExportResult r =
      RunChoicesExport(movie.Source(), choices, run.file, run.progress.vars(), 2, hooks);
  ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
  EXPECT_LE(int64_t(fs::file_size(run.file)), choices.max_bytes);
  ASSERT_FALSE(tried.empty());
  EXPECT_EQ(gifprobe::Read(run.file).images.size(), 20u);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(run.dir.path()), fs::directory_iterator{}), 1);
}

// A written file larger than its prediction: the search goes on below that
// quality, with the predictions scaled by what the file showed, until a
// file fits.
TEST(ChoicesLimit, AFileLargerThanPredictedIsTriedAgainBelow) {
  Movie movie{48, 30, DrawDrift};
  ExportChoices choices = Range(0, 20000);
  choices.width = 40;
  // Each quality estimated once: the estimate depends on nothing else.
  std::map<int, int64_t> estimates;
  auto estimate = [&](int quality) {
    if (auto it = estimates.find(quality); it != estimates.end()) return it->second;
    ExportChoices c = choices;
    c.quality = quality;
    Progress p;
    const SizeEstimate e = EstimateChoicesSize(movie.Source(), c, p.vars(), 2);
    EXPECT_EQ(e.status, ExportStatus::Done) << e.error_text;
    estimates[quality] = e.bytes;
    return e.bytes;
  };
  // A quality whose file comes out larger than predicted, capping the
  // search there with its prediction as the limit, makes the first
  // attempt too large.
  int64_t limit = 0, first_bytes = 0;
  for (int q = 90; q >= 40 && limit == 0; q -= 5) {
    choices.quality = q;
    Attempt whole;
    ASSERT_EQ(whole.Export(movie, choices, 2).status, ExportStatus::Done);
    first_bytes = int64_t(fs::file_size(whole.file));
    if (first_bytes > estimate(q)) limit = estimate(q);
  }
  ASSERT_GT(limit, 0) << "every file came out within its prediction";
  choices.max_bytes = limit;
  std::vector<std::pair<int, int64_t>> tried;
  ExportHooks hooks;
  hooks.quality_chosen = [&](int q, int64_t predicted) { tried.push_back({q, predicted}); };
  Attempt run;
  const ExportResult r =
      RunChoicesExport(movie.Source(), choices, run.file, run.progress.vars(), 2, hooks);
  ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
  EXPECT_LE(int64_t(fs::file_size(run.file)), limit);
  ASSERT_GE(tried.size(), 2u);
  EXPECT_EQ(tried[0], std::make_pair(choices.quality, limit));
  // The second: the highest below the first whose prediction, scaled by
  // the first file's bytes over its prediction, fits.
  const double scale = double(first_bytes) / double(limit);
  auto scaled = [&](int q) { return int64_t(double(estimate(q)) * scale + 0.5); };
  const auto [second, predicted] = tried[1];
  EXPECT_LT(second, choices.quality);
  EXPECT_EQ(predicted, scaled(second));
  EXPECT_LE(predicted, limit);
  if (second + 1 < choices.quality) {
    EXPECT_GT(scaled(second + 1), limit);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(run.dir.path()), fs::directory_iterator{}), 1);
}

// A limit only the bottom of the scale meets, a little above Q 1's file and
// below Q 10's: the search goes down there and writes a file that fits,
// on a drifting movie and on a rich one.
TEST(ChoicesLimit, ALimitOnlyTheBottomMeetsIsMet) {
  const struct {
    const char* name;
    decltype(&DrawRich) draw;
  } cases[] = {{"drift", DrawDrift}, {"rich", DrawRich}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Movie movie{48, 30, c.draw};
    ExportChoices choices = Range(0, 20000);
    auto bytesAt = [&](int quality) {
      ExportChoices at = choices;
      at.quality = quality;
      Attempt whole;
      EXPECT_EQ(whole.Export(movie, at, 2).status, ExportStatus::Done);
      return int64_t(fs::file_size(whole.file));
    };
    const int64_t q1 = bytesAt(1), q10 = bytesAt(10);
    choices.max_bytes = q1 + (q10 - q1) / 4;
    ASSERT_LT(choices.max_bytes, q10) << "Q 10 already fits";
    std::vector<int> tried;
    ExportHooks hooks;
    hooks.quality_chosen = [&](int q, int64_t) { tried.push_back(q); };
    Attempt run;
    const ExportResult r =
        RunChoicesExport(movie.Source(), choices, run.file, run.progress.vars(), 2, hooks);
    ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
    EXPECT_LE(int64_t(fs::file_size(run.file)), choices.max_bytes);
    ASSERT_FALSE(tried.empty());
    EXPECT_LT(tried.back(), 10);
  }
}

TEST(ChoicesLimit, WhenNothingFitsNoFileIsWrittenAndAnOldOneStays) {
  Movie movie{48, 30, DrawRich};
  Attempt run;
  ASSERT_TRUE(testsupport::WriteFile(run.file, {'o', 'l', 'd'}));
  ExportChoices choices = Range(0, 2000);
  choices.max_bytes = 500;  // not even the header and a frame
  const ExportResult r = run.Export(movie, choices, 2);
  EXPECT_EQ(r.status, ExportStatus::Failed);
  EXPECT_EQ(r.error, ExportError::NothingFits);
  EXPECT_NE(r.error_text.find("500 bytes"), std::string::npos) << r.error_text;
  EXPECT_EQ(testsupport::ReadFile(run.file), (testsupport::Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(run.dir.path()), fs::directory_iterator{}), 1);
  EXPECT_TRUE(run.progress.finished.load());
}

}  // namespace
