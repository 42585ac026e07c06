// Edits of time and of the picture on the export road, on synthetic sources:
// the frames that --speed, --reverse and --bounce show and in which order
// the movie is read for them, the crop and the square-pixel picture against
// the same frames cut and resampled by hand, unusable edits refused before
// anything is read or written, and the size estimate of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ChoicesPlan.h"
#include "engine/ChoicesPrediction.h"
#include "engine/ExportChoices.h"
#include "engine/ScheduleReader.h"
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

// Blocks of 4 × 4 pixels in a colour of their own, from 48 colours, so that
// a palette keeps each exactly and a region shows where it was cut: a crop
// one pixel off or upside down shows other colours. The time moves the
// blocks along.
void DrawBlocks(uint8_t* frame, int w, int h, int32_t ms) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int b = (x / 4 + 3 * (y / 4) + ms / 100) % 48;
      Put(frame, w, h, x, y, uint8_t(40 + (b % 4) * 60), uint8_t(20 + (b / 4 % 4) * 70),
          uint8_t(10 + (b / 16) * 110));
    }
}

// The picture (x, y) .. (x + cw, y + ch) of what `draw` paints on a w × h
// frame, counted from the top, as a frame of its own.
Draw Cut(Draw draw, int w, int h, int x, int y) {
  return [=](uint8_t* out, int cw, int ch, int32_t ms) {
    std::vector<uint8_t> full(size_t(w) * h * 4);
    draw(full.data(), w, h, ms);
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < cw; ++c) {
        const uint8_t* p = &full[(size_t(h - 1 - (y + r)) * w + (x + c)) * 4];
        Put(out, cw, ch, c, r, p[2], p[1], p[0]);
      }
  };
}

// What `draw` paints, resampled by the area filter to the frame asked for.
Draw Resampled(Draw draw, int w, int h) {
  return [=](uint8_t* out, int ow, int oh, int32_t ms) {
    std::vector<uint8_t> full(size_t(w) * h * 4);
    draw(full.data(), w, h, ms);
    ASSERT_TRUE(zarpimg::AreaResize(full.data(), w, h, out, ow, oh));
  };
}

struct Attempt {
  Progress progress;
  testsupport::TempDir dir{"edits-export"};
  std::string file = dir.File("out.gif");

  ExportResult Export(Movie& movie, const ExportChoices& c, int threads) {
    return RunChoicesExport(movie.Source(), c, file, progress.vars(), threads);
  }
};

// How often a reader of these times goes back in the movie.
int BackSteps(const std::vector<int32_t>& times) {
  int back = 0;
  for (size_t i = 1; i < times.size(); ++i) back += times[i] < times[i - 1] ? 1 : 0;
  return back;
}

// ---- The schedule ------------------------------------------------------------------

struct TimeCase {
  const char* name;
  int32_t start, end;
  int delay, speed;
  Direction direction;
  std::vector<int32_t> times;  // of the output frames
};

const TimeCase kTimeCases[] = {
    {"speed 2", 0, 1000, 10, 2000, Direction::Forward, {0, 200, 400, 600, 800}},
    {"speed 0.5 at 50 fps",
     100,
     200,
     2,
     500,
     Direction::Forward,
     {100, 110, 120, 130, 140, 150, 160, 170, 180, 190}},
    // 37.5 ms a frame, floored.
    {"speed 1.25 at 33.3 fps", 0, 100, 3, 1250, Direction::Forward, {0, 37, 75}},
    {"speed 10 at 2 fps", 0, 20000, 50, 10000, Direction::Forward, {0, 5000, 10000, 15000}},
    {"speed 0.1", 0, 25, 10, 100, Direction::Forward, {0, 10, 20}},
    {"reverse", 0, 500, 10, 1000, Direction::Reverse, {400, 300, 200, 100, 0}},
    {"reverse at speed 3 and 25 fps", 40, 400, 4, 3000, Direction::Reverse, {280, 160, 40}},
    {"bounce", 0, 500, 10, 1000, Direction::Bounce, {0, 100, 200, 300, 400, 300, 200, 100}},
    {"bounce at speed 2",
     0,
     700,
     5,
     2000,
     Direction::Bounce,
     {0, 100, 200, 300, 400, 500, 600, 500, 400, 300, 200, 100}},
    {"bounce of two frames", 0, 200, 10, 1000, Direction::Bounce, {0, 100}},
    {"bounce of one frame", 0, 100, 10, 1000, Direction::Bounce, {0}},
    {"reverse of one frame", 300, 350, 10, 1000, Direction::Reverse, {300}},
    {"bounce of an empty range", 500, 500, 10, 2000, Direction::Bounce, {}},
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class EditsSchedule : public testing::TestWithParam<TimeCase> {};

std::string CaseName(const testing::TestParamInfo<TimeCase>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

TEST_P(EditsSchedule, TimesOfTheOutputFrames) {
  const TimeCase& c = GetParam();
  ExportChoices choices = Range(c.start, c.end);
  choices.delay = c.delay;
  choices.speed = c.speed;
  choices.direction = c.direction;
  const FrameSchedule s = ScheduleFor(choices);
  std::vector<int32_t> times;
  for (int64_t k = 0; k < s.count; ++k) times.push_back(s.TimeOf(k));
  EXPECT_EQ(times, c.times);
  EXPECT_EQ(s.delay, c.delay);
}

// The GIF shows exactly those frames, each for its delay, the same bytes
// for every thread count; the movie is read once per distinct frame, going
// back at most once per block of a backward stretch.
TEST_P(EditsSchedule, TheGifShowsThoseFrames) {
  const TimeCase& c = GetParam();
  ExportChoices choices = Range(c.start, c.end);
  choices.delay = c.delay;
  choices.speed = c.speed;
  choices.direction = c.direction;
  testsupport::Bytes first;
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Movie movie{20, 8, DrawLabelled};
    Attempt run;
    const ExportResult r = run.Export(movie, choices, threads);
    ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
    const gifprobe::Gif g = gifprobe::Read(run.file);
    ASSERT_TRUE(g.ok) << g.error;
    ASSERT_EQ(g.images.size(), c.times.size());
    for (size_t k = 0; k < c.times.size(); ++k) {
      EXPECT_EQ(g.images[k].delay, c.delay) << k;
      EXPECT_EQ(g.images[k].At(2, 2), LabelColour(c.times[k])) << k;
    }
    std::vector<int32_t> distinct = c.times, asked = movie.asked;
    std::sort(distinct.begin(), distinct.end());
    std::sort(asked.begin(), asked.end());
    if (c.direction == Direction::Bounce) {
      // The turn's frames are shown again from memory.
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    }
    EXPECT_EQ(asked, distinct);
    // Blocks of 4, 8, 16, … frames: one step back for each.
    EXPECT_LE(BackSteps(movie.asked), int(std::log2(double(c.times.size()) / 4 + 1)) + 1);
    if (threads == 1)
      first = g.bytes;
    else
      EXPECT_TRUE(g.bytes == first) << "the bytes depend on the thread count";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EditsSchedule, testing::ValuesIn(kTimeCases), CaseName);

TEST(EditsSchedule, TheClassicChoicesKeepTheClassicSchedule) {
  ExportChoices choices = Range(17, 123457);
  const FrameSchedule s = ScheduleFor(choices);
  EXPECT_EQ(s.count, AnimFrameCount(17, 123457));
  EXPECT_EQ(s.frames, s.count);
  for (int64_t k : {int64_t(0), int64_t(1), s.count - 1})
    EXPECT_EQ(s.TimeOf(k), 17 + k * kFrameStepMS) << k;
}

// ---- Reading backward in blocks -------------------------------------------------------

// The reader on its own with blocks of a few frames: every frame the one
// its time shows, memory bounded by the block, the movie read forward
// within each block and gone back once a block.
TEST(ScheduleReader, BackwardStretchesInBoundedBlocks) {
  const struct {
    const char* name;
    Direction direction;
    int32_t end;
    int block_frames;
  } cases[] = {
      {"reverse, blocks of 3", Direction::Reverse, 4000, 3},
      {"reverse, blocks of 1", Direction::Reverse, 1000, 1},
      {"reverse, blocks of 16", Direction::Reverse, 10000, 16},
      {"bounce, blocks of 5", Direction::Bounce, 3000, 5},
      {"bounce, blocks of 1", Direction::Bounce, 1000, 1},
  };
  constexpr int kW = 6, kH = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportChoices choices = Range(0, c.end);
    choices.direction = c.direction;
    const FrameSchedule s = ScheduleFor(choices);
    std::vector<int32_t> asked;
    FrameSource source = [&](int32_t ms, uint8_t* frame) {
      asked.push_back(ms);
      DrawLabelled(frame, kW, kH, ms);
      return true;
    };
    detail::ScheduleReader reader(s, source, kW, kH, {}, size_t(c.block_frames) * kW * kH * 4);
    std::atomic<bool> cancel{false};
    size_t most_ahead = 0;  // frames read but not yet handed out
    for (int64_t k = 0; k < s.count; ++k) {
      const detail::FrameBuffer f = reader.Read(k, cancel);
      ASSERT_TRUE(f);
      uint8_t want[kW * kH * 4];
      DrawLabelled(want, kW, kH, s.TimeOf(k));
      ASSERT_EQ(std::memcmp(f.get(), want, sizeof want), 0) << "frame " << k;
      // Frames read ahead: those of the schedule after k that were read.
      std::vector<int32_t> shown;
      for (int64_t i = 0; i <= k; ++i) shown.push_back(s.TimeOf(i));
      std::sort(shown.begin(), shown.end());
      shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
      std::vector<int32_t> read = asked;
      std::sort(read.begin(), read.end());
      read.erase(std::unique(read.begin(), read.end()), read.end());
      most_ahead = std::max(most_ahead, read.size() - std::min(read.size(), shown.size()));
    }
    // The block handed out and the one decoded beside it.
    EXPECT_LE(most_ahead, size_t(2 * c.block_frames)) << "memory beyond two blocks";
    const int64_t back_frames = c.direction == Direction::Bounce ? s.frames - 2 : s.frames;
    EXPECT_LE(BackSteps(asked), int(back_frames / c.block_frames) + 3);
    EXPECT_GE(BackSteps(asked), int(back_frames / (c.block_frames + 1)) - 1)
        << "blocks as large as allowed";
  }
}

// With the keyframes known, a block ends at one: each seek back lands on a
// keyframe less than a frame step before the first frame read, so nothing
// before the block is decoded on the way.
TEST(ScheduleReader, BlocksEndAtKeyframes) {
  for (Direction d : {Direction::Reverse, Direction::Bounce})
    for (int64_t gop_ms : {int64_t(1000), int64_t(1370)}) {
      SCOPED_TRACE("direction " + std::to_string(int(d)) + ", keyframes every " +
                   std::to_string(gop_ms) + " ms");
      ExportChoices choices = Range(0, 20000);
      choices.direction = d;
      const FrameSchedule s = ScheduleFor(choices);
      std::vector<int64_t> keys;
      for (int64_t ms = 50; ms < 20000; ms += gop_ms) keys.push_back(ms);
      std::vector<int32_t> asked;
      FrameSource source = [&](int32_t ms, uint8_t*) {
        asked.push_back(ms);
        return true;
      };
      // Blocks of up to 20 frames, two seconds: each holds a keyframe.
      detail::ScheduleReader reader(s, source, 2, 2, keys, 20 * 2 * 2 * 4);
      std::atomic<bool> cancel{false};
      for (int64_t k = 0; k < s.count; ++k) ASSERT_TRUE(reader.Read(k, cancel));
      int back = 0, checked = 0;
      for (size_t i = 1; i < asked.size(); ++i) {
        if (asked[i] >= asked[i - 1]) continue;
        // The first blocks (4, 8, 16 frames) may be too short to hold a
        // keyframe; then each is one.
        if (++back <= 3) continue;
        // Before the first keyframe the movie is decoded from its start.
        const auto after = std::upper_bound(keys.begin(), keys.end(), asked[i]);
        const int64_t key = after == keys.begin() ? 0 : *(after - 1);
        EXPECT_LT(asked[i] - key, s.step_ms) << "a seek back to " << asked[i];
        ++checked;
      }
      EXPECT_GE(checked, 5);
    }
}

TEST(ScheduleReader, ACancelWithinABlockStopsTheReading) {
  ExportChoices choices = Range(0, 5000);
  choices.direction = Direction::Reverse;
  const FrameSchedule s = ScheduleFor(choices);
  std::atomic<bool> cancel{false};
  int calls = 0;
  FrameSource source = [&](int32_t, uint8_t*) {
    if (++calls == 2) cancel = true;
    return true;
  };
  detail::ScheduleReader reader(s, source, 4, 4, {}, 64 * 4 * 4 * 4);
  EXPECT_FALSE(reader.Read(0, cancel));
  EXPECT_EQ(calls, 2);
}

// A cancel while a backward block is read ends the export like any other:
// no file before the first frame is written.
TEST(EditsExport, ACancelInAReverseExportLeavesNoFile) {
  Attempt run;
  Movie movie{20, 8, [&](uint8_t* f, int w, int h, int32_t ms) {
                DrawLabelled(f, w, h, ms);
                run.progress.want_kill = true;
              }};
  ExportChoices choices = Range(0, 20000);
  choices.direction = Direction::Reverse;
  choices.quality = 90;
  const ExportResult r = run.Export(movie, choices, 4);
  EXPECT_EQ(r.status, ExportStatus::Cancelled);
  EXPECT_FALSE(fs::exists(run.file));
  EXPECT_LE(movie.asked.size(), 2u);
}

// ---- The picture ------------------------------------------------------------------------

// A crop of square pixels without a resize is a copy of the source's pixels:
// the export of the crop is the export of a movie of those pixels alone,
// byte for byte, with either encoder and any thread count. With non-square
// pixels the region is mapped onto the frame and resampled from there once.
TEST(EditsExport, CropsAndSquarePixelsAreTheFramesCutAndResampledByHand) {
  constexpr int kW = 40, kH = 30;
  const struct {
    const char* name;
    int32_t display_w, display_h;  // 0: square
    CropRect crop;
    int32_t width;  // --width, 0 for none
    // The reference: a movie of out_w × out_h whose frames are the cut
    // (region of the frame) resampled to that size.
    int out_w, out_h;
    int cut_x, cut_y, cut_w, cut_h;
  } cases[] = {
      {"crop", 0, 0, {16, 12, 8, 4}, 0, 16, 12, 8, 4, 16, 12},
      {"crop at the corners", 0, 0, {7, 5, 33, 25}, 0, 7, 5, 33, 25, 7, 5},
      {"crop of the whole picture", 0, 0, {40, 30, 0, 0}, 0, 40, 30, 0, 0, 40, 30},
      {"crop resized", 0, 0, {20, 20, 10, 2}, 10, 10, 10, 10, 2, 20, 20},
      {"display twice as wide", 80, 30, {}, 0, 80, 30, 0, 0, 40, 30},
      {"display twice as wide, width 60", 80, 30, {}, 60, 60, 23, 0, 0, 40, 30},
      // x 20..60 of 80 is 10..30 of the frame's 40.
      {"display twice as wide, crop", 80, 30, {40, 30, 20, 0}, 0, 40, 30, 10, 0, 20, 30},
      // y 3..18 of 45 is 2..12 of the frame's 30.
      {"display taller, crop", 40, 45, {20, 15, 4, 3}, 0, 20, 15, 4, 2, 20, 10},
  };
  for (const auto& c : cases)
    for (int quality : {kClassicQuality, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", quality " + std::to_string(quality));
      // Three plays: never the classic export, which keeps the frames' size.
      ExportChoices choices = Range(0, 600);
      choices.quality = quality;
      choices.loop = 3;
      choices.crop = c.crop;
      choices.width = c.width;
      Draw cut = Cut(DrawBlocks, kW, kH, c.cut_x, c.cut_y);
      Draw reference =
          c.cut_w == c.out_w && c.cut_h == c.out_h
              ? cut
              : Resampled([=](uint8_t* f, int, int, int32_t ms) { cut(f, c.cut_w, c.cut_h, ms); },
                          c.cut_w, c.cut_h);
      Movie by_hand{c.out_w, c.out_h, reference};
      Attempt want;
      ExportChoices plain = Range(0, 600);
      plain.quality = quality;
      plain.loop = 3;
      plain.width = c.out_w;
      plain.height = c.out_h;
      ASSERT_EQ(want.Export(by_hand, plain, 1).status, ExportStatus::Done);
      const testsupport::Bytes expected = testsupport::ReadFile(want.file);
      ASSERT_FALSE(expected.empty());
      for (int threads : {1, 4}) {
        Movie movie{kW, kH, DrawBlocks};
        movie.display_w = c.display_w;
        movie.display_h = c.display_h;
        Attempt run;
        const ExportResult r = run.Export(movie, choices, threads);
        ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
        const gifprobe::Gif g = gifprobe::Read(run.file);
        ASSERT_TRUE(g.ok) << g.error;
        EXPECT_EQ(g.width, c.out_w);
        EXPECT_EQ(g.height, c.out_h);
        EXPECT_TRUE(g.bytes == expected) << "threads " << threads;
      }
    }
}

// At quality 100 on a picture of few colours the crop shows the very pixels
// of the region: the first image, which the fine encoder draws whole.
TEST(EditsExport, ACropAtQuality100ShowsTheRegionsPixels) {
  constexpr int kW = 48, kH = 32;
  const CropRect crops[] = {{20, 12, 4, 8}, {48, 1, 0, 31}, {1, 32, 47, 0}, {13, 9, 30, 21}};
  for (const CropRect& crop : crops) {
    SCOPED_TRACE(std::to_string(crop.width) + ":" + std::to_string(crop.height) + ":" +
                 std::to_string(crop.x) + ":" + std::to_string(crop.y));
    Movie movie{kW, kH, DrawBlocks};
    Attempt run;
    ExportChoices choices = Range(300, 500);
    choices.quality = 100;
    choices.crop = crop;
    ASSERT_EQ(run.Export(movie, choices, 2).status, ExportStatus::Done);
    const gifprobe::Gif g = gifprobe::Read(run.file);
    ASSERT_TRUE(g.ok) << g.error;
    ASSERT_FALSE(g.images.empty());
    const gifprobe::Image& im = g.images[0];
    ASSERT_EQ(im.width, crop.width);
    ASSERT_EQ(im.height, crop.height);
    std::vector<uint8_t> frame(size_t(kW) * kH * 4);
    DrawBlocks(frame.data(), kW, kH, 300);
    int off = 0;
    for (int y = 0; y < crop.height; ++y)
      for (int x = 0; x < crop.width; ++x) {
        const uint8_t* p = &frame[(size_t(kH - 1 - (crop.y + y)) * kW + crop.x + x) * 4];
        const uint32_t want = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        off += im.At(x, y) == want ? 0 : 1;
      }
    EXPECT_EQ(off, 0) << "pixels unlike the region's";
  }
}

// Every export with choices is made at the display size; the classic one
// and `half` alone keep the frames' own.
TEST(EditsExport, SquarePixelsAtTheDisplaySize) {
  const struct {
    const char* name;
    std::function<void(ExportChoices&)> set;
    int width, height;
  } cases[] = {
      {"classic", [](ExportChoices&) {}, 36, 24},
      {"half", [](ExportChoices& c) { c.half = true; }, 18, 12},
      {"quality 90", [](ExportChoices& c) { c.quality = 90; }, 48, 24},
      {"quality 90, half",
       [](ExportChoices& c) {
         c.quality = 90;
         c.half = true;
       },
       24, 12},
      {"fps 20", [](ExportChoices& c) { c.delay = 5; }, 48, 24},
      {"width 24", [](ExportChoices& c) { c.width = 24; }, 24, 12},
      {"height 36", [](ExportChoices& c) { c.height = 36; }, 72, 36},
      {"reverse", [](ExportChoices& c) { c.direction = Direction::Reverse; }, 48, 24},
      {"crop",
       [](ExportChoices& c) {
         c.crop = {40, 20, 8, 4};
       },
       40, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Movie movie{36, 24, DrawRich};
    movie.display_w = 48;
    movie.display_h = 24;
    ExportChoices choices = Range(0, 300);
    c.set(choices);
    OutputSize size;
    std::string why;
    ASSERT_TRUE(ExportSizeFor(movie.Source(), choices, &size, &why)) << why;
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    Attempt run;
    ASSERT_EQ(run.Export(movie, choices, 2).status, ExportStatus::Done);
    const gifprobe::Gif g = gifprobe::Read(run.file);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
  }
}

// ---- Unusable edits ---------------------------------------------------------------------

TEST(EditsExport, UnusableEditsFailBeforeAnythingAndKeepAnOldFile) {
  const struct {
    const char* name;
    std::function<void(ExportChoices&)> set;
    const char* says;
  } cases[] = {
      {"crop too wide",
       [](ExportChoices& c) {
         c.crop = {21, 4, 0, 0};
       },
       "crop 21:4:0:0 does not fit in the picture (20x8)"},
      {"crop past the bottom",
       [](ExportChoices& c) {
         c.crop = {4, 4, 0, 5};
       },
       "does not fit in the picture (20x8)"},
      {"crop far out",
       [](ExportChoices& c) {
         c.crop = {4, 4, 2147483647, 0};
       },
       "does not fit"},
      {"crop empty",
       [](ExportChoices& c) {
         c.crop = {0, 4, 1, 1};
       },
       "is not a region"},
      {"crop negative",
       [](ExportChoices& c) {
         c.crop = {4, 4, -1, 0};
       },
       "is not a region"},
      {"speed 0", [](ExportChoices& c) { c.speed = 0; }, "speed 0 is out of range (0.1 to 10"},
      {"speed -1", [](ExportChoices& c) { c.speed = -1000; }, "speed -1 is out of range"},
      {"speed 10.001", [](ExportChoices& c) { c.speed = 10001; }, "speed 10.001 is out of range"},
      {"speed 0.099", [](ExportChoices& c) { c.speed = 99; }, "speed 0.099 is out of range"},
      {"no such direction", [](ExportChoices& c) { c.direction = Direction(7); },
       "unknown direction"},
  };
  for (const auto& c : cases)
    for (int quality : {kClassicQuality, 90}) {
      SCOPED_TRACE(c.name);
      Movie movie{20, 8, DrawLabelled};
      Attempt run;
      ASSERT_TRUE(testsupport::WriteFile(run.file, {'o', 'l', 'd'}));
      ExportChoices choices = Range(0, 500);
      choices.quality = quality;
      c.set(choices);
      const ExportResult r = run.Export(movie, choices, 2);
      EXPECT_EQ(r.status, ExportStatus::Failed);
      EXPECT_NE(r.error_text.find(c.says), std::string::npos) << r.error_text;
      EXPECT_TRUE(movie.asked.empty());
      EXPECT_EQ(testsupport::ReadFile(run.file), (testsupport::Bytes{'o', 'l', 'd'}));
      EXPECT_TRUE(run.progress.finished.load());
      Progress p;
      const SizeEstimate e = EstimateChoicesSize(movie.Source(), choices, p.vars(), 2);
      EXPECT_EQ(e.status, ExportStatus::Failed);
      EXPECT_NE(e.error_text.find(c.says), std::string::npos) << e.error_text;
    }
}

// ---- The estimate -----------------------------------------------------------------------

// Gradients that drift a little every frame (see ChoicesExportTest).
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

// The samples go through the same schedule and stages: the estimate of an
// edited export is as close to its file as any other, and short ranges are
// exact. One reader fetches each of its runs forward in movie time.
TEST(EditsEstimate, WithinFifteenPercentOfTheEditedFile) {
  const struct {
    const char* name;
    Draw draw;
    int quality;
    std::function<void(ExportChoices&)> set;
  } cases[] = {
      {"reverse, classic", DrawRich, kClassicQuality,
       [](ExportChoices& c) { c.direction = Direction::Reverse; }},
      {"reverse, noise 90", DrawRich, 90,
       [](ExportChoices& c) { c.direction = Direction::Reverse; }},
      {"reverse, drift 40", DrawDrift, 40,
       [](ExportChoices& c) { c.direction = Direction::Reverse; }},
      {"reverse, drift 100", DrawDrift, 100,
       [](ExportChoices& c) { c.direction = Direction::Reverse; }},
      {"bounce, drift 90", DrawDrift, 90,
       [](ExportChoices& c) { c.direction = Direction::Bounce; }},
      {"speed 2, drift 90", DrawDrift, 90, [](ExportChoices& c) { c.speed = 2000; }},
      {"speed 0.3, drift 90", DrawDrift, 90, [](ExportChoices& c) { c.speed = 300; }},
      {"crop, drift 90", DrawDrift, 90,
       [](ExportChoices& c) {
         c.crop = {40, 24, 12, 10};
       }},
      {"reverse with keyframes, drift 90", DrawDrift, 90,
       [](ExportChoices& c) { c.direction = Direction::Reverse; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportChoices choices = Range(0, 30000);
    choices.quality = c.quality;
    c.set(choices);
    Movie sampled{64, 40, c.draw}, exported{64, 40, c.draw};
    if (std::string(c.name).find("keyframes") != std::string::npos)
      for (int64_t ms = 0; ms < 30000; ms += 2000) sampled.keyframes.push_back(ms);
    Progress p;
    const SizeEstimate e = EstimateChoicesSize(sampled.Source(), choices, p.vars(), 2);
    ASSERT_EQ(e.status, ExportStatus::Done) << e.error_text;
    Attempt run;
    ASSERT_EQ(run.Export(exported, choices, 4).status, ExportStatus::Done);
    const double real = double(fs::file_size(run.file));
    EXPECT_NEAR(double(e.bytes), real, 0.15 * real);
    EXPECT_LE(e.frames_sampled * 3, e.frames_total) << "short runs, not the range";
    EXPECT_TRUE(std::is_sorted(sampled.asked.begin(), sampled.asked.end()))
        << "the samples read back in the movie";
  }
  // Short ranges are encoded whole: exact.
  for (Direction d : {Direction::Reverse, Direction::Bounce}) {
    ExportChoices choices = Range(200, 800);
    choices.quality = 90;
    choices.direction = d;
    choices.speed = 1500;
    Movie sampled{48, 30, DrawRich}, exported{48, 30, DrawRich};
    Progress p;
    const SizeEstimate e = EstimateChoicesSize(sampled.Source(), choices, p.vars(), 4);
    ASSERT_EQ(e.status, ExportStatus::Done) << e.error_text;
    Attempt run;
    ASSERT_EQ(run.Export(exported, choices, 4).status, ExportStatus::Done);
    EXPECT_EQ(e.bytes, int64_t(fs::file_size(run.file)));
  }
}

// Under a size limit the attempts go through the same edits: the file that
// fits shows the reversed, cropped frames.
TEST(EditsEstimate, ASizeLimitWritesTheEditedFrames) {
  // Frame t shows green 17 · t / 100 on the left, grey on the right: far
  // apart from frame to frame, so that each is drawn anew.
  Movie movie{40, 8, [](uint8_t* f, int w, int h, int32_t ms) {
                for (int y = 0; y < h; ++y)
                  for (int x = 0; x < w; ++x)
                    Put(f, w, h, x, y, x < w / 2 ? 200 : 90,
                        x < w / 2 ? uint8_t(17 * (ms / 100)) : 90, 90);
              }};
  Attempt run;
  ExportChoices choices = Range(0, 1500);
  choices.direction = Direction::Reverse;
  choices.crop = {8, 4, 2, 2};  // within the left half
  choices.max_bytes = 100000;
  int quality = 0;
  ExportHooks hooks;
  hooks.quality_chosen = [&](int q, int64_t) { quality = q; };
  const ExportResult r =
      RunChoicesExport(movie.Source(), choices, run.file, run.progress.vars(), 2, hooks);
  ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
  EXPECT_EQ(quality, kMaxQuality);
  EXPECT_LE(int64_t(fs::file_size(run.file)), choices.max_bytes);
  const gifprobe::Gif g = gifprobe::Read(run.file);
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.width, 8);
  EXPECT_EQ(g.height, 4);
  ASSERT_EQ(g.images.size(), 15u);
  for (size_t k = 0; k < g.images.size(); ++k) {
    const gifprobe::Image& im = g.images[k];
    ASSERT_FALSE(im.Transparent(0, 0)) << k;
    EXPECT_EQ(im.At(0, 0), 200u << 16 | uint32_t(17 * (14 - k)) << 8 | 90u) << k;
  }
}

// The frames that first show a keyframe, by their definition: a keyframe's
// time between the frame's movie time and that of the frame before, the
// later side included.
TEST(EditsEstimate, KeyFramesInEveryDirectionAndAtEverySpeed) {
  const std::vector<int64_t> keys = {0, 450, 1000, 1010, 2300, 2999, 3000, 4700};
  ChoicesSource source;
  source.width = source.height = 8;
  source.keyframes_ms = keys;
  for (Direction d : {Direction::Forward, Direction::Reverse, Direction::Bounce})
    for (int speed : {100, 700, 1000, 1333, 4000, 10000})
      for (int delay : {2, 10, 37}) {
        ExportChoices choices = Range(100, 5000);
        choices.direction = d;
        choices.speed = speed;
        choices.delay = delay;
        detail::Plan plan;
        std::string why;
        ASSERT_TRUE(detail::MakePlan(source, choices, &plan, &why)) << why;
        std::vector<int64_t> want;
        const FrameSchedule& s = plan.schedule;
        for (int64_t k = 1; k < s.count; ++k) {
          const int64_t a = s.TimeOf(k - 1), b = s.TimeOf(k);
          const int64_t lo = std::min(a, b), hi = std::max(a, b);
          for (int64_t ms : keys)
            if (ms > lo && ms <= hi) {
              want.push_back(k);
              break;
            }
        }
        EXPECT_EQ(detail::KeyFrames(plan), want)
            << "direction " << int(d) << ", speed " << speed << ", delay " << delay;
      }
}

}  // namespace
