// The rules of the export choices that need no frames: which choices are the
// classic export, which are refused, the frame-rate snap, the GIF's size
// from width, height and aspect, the frame times of a range, the loop count.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/ExportChoices.h"

using namespace flickerloom;

namespace {

// One row of the choices table: set changes a default ExportChoices, and the result is checked
// against classic and problem. The two answers are separate, since a row such as Quality is not
// classic yet usable.
struct ChoiceCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  std::function<void(ExportChoices&)> set;
  bool classic;
  const char* problem;  // part of ChoicesProblem's line, "" when usable
};

// Limits are probed just outside the range, so a shifted bound shows up: quality 101 and -1, delay
// 1 and 101, width and loop 65536. Each refused row expects the offending value or the clash in
// the message.
const ChoiceCase kChoiceCases[] = {
    {"Defaults", [](ExportChoices&) {}, true, ""},
    {"HalfIsClassic", [](ExportChoices& c) { c.half = true; }, true, ""},
    {"RangeIsClassic",
     [](ExportChoices& c) {
       c.start_ms = 1000;
       c.end_ms = 9000;
     },
     true, ""},
    {"Quality", [](ExportChoices& c) { c.quality = kRecommendedQuality; }, false, ""},
    {"Delay", [](ExportChoices& c) { c.delay = 4; }, false, ""},
    {"Width", [](ExportChoices& c) { c.width = 100; }, false, ""},
    {"Height", [](ExportChoices& c) { c.height = 100; }, false, ""},
    {"Loop", [](ExportChoices& c) { c.loop = 3; }, false, ""},
    {"SizeLimit", [](ExportChoices& c) { c.max_bytes = 8000000; }, false, ""},
    {"QualityAbove100", [](ExportChoices& c) { c.quality = 101; }, false, "quality 101"},
    {"NegativeQuality", [](ExportChoices& c) { c.quality = -1; }, false, "quality -1"},
    {"DelayOfOne", [](ExportChoices& c) { c.delay = 1; }, false, "frame delay 1"},
    {"DelayAbove100", [](ExportChoices& c) { c.delay = 101; }, false, "frame delay 101"},
    {"WidthAboveGif", [](ExportChoices& c) { c.width = 65536; }, false, "width 65536"},
    {"NegativeHeight", [](ExportChoices& c) { c.height = -2; }, false, "height -2"},
    {"HalfWithWidth",
     [](ExportChoices& c) {
       // Half alone is usable, as HalfIsClassic shows, and 10 is an ordinary width, so the refusal
       // must come from the pair.
       c.half = true;
       c.width = 10;
     },
     false, "halving cannot be combined"},
    {"HalfWithHeight",
     [](ExportChoices& c) {
       c.half = true;
       c.height = 10;
     },
     false, "halving cannot be combined"},
    {"LoopAbove16Bits", [](ExportChoices& c) { c.loop = 65536; }, false, "loop count 65536"},
    {"NegativeLoop", [](ExportChoices& c) { c.loop = -1; }, false, "loop count -1"},
    {"NegativeLimit", [](ExportChoices& c) { c.max_bytes = -5; }, false, "size limit -5"},
};

class Choices : public ::testing::TestWithParam<ChoiceCase> {};
INSTANTIATE_TEST_SUITE_P(Rules, Choices, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Choices, ClassicOrNotAndUsableOrNot) {
  ExportChoices c;
  GetParam().set(c);
  // Asked for refused rows too, so IsClassic has to give an answer for values that are out of
  // range.
  EXPECT_EQ(IsClassic(c), GetParam().classic);
  const std::string problem = ChoicesProblem(c);
  // An empty expected text demands an exactly empty message. Otherwise a part of the message is
  // enough, which leaves the wording around it free to change.
  if (*GetParam().problem == 0) {
    EXPECT_EQ(problem, "");
  } else {
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line";
  }
}

// ---------------------------------------------------------------------------

struct SnapCase {
  // A delay counts hundredths of a second, so a delay d plays at 100 / d frames a second.
  double fps;
  int delay;
  // False also for a rate written with few decimals: 33.3 is 0.033 below 100 / 3 and passes as
  // exact, while 33.4 is 0.067 above it and counts as rounded.
  bool rounded;
};

// Nearness is measured between rates: 9.5 lies 0.5 from 10 (delay 10) but 0.41 from 9.09 (delay
// 11), so 11 wins. Rates beyond the ends are clamped and reported as rounded: 1000 gives delay 2,
// 0.01 gives delay 100.
TEST(ChoicesRules, FrameRateSnapsToTheNearestRateAGifPlays) {
  const SnapCase cases[] = {
      {10, 10, false},       {50, 2, false},   {25, 4, false},    {20, 5, false},
      {12.5, 8, false},      {1, 100, false},  {33.3, 3, false},  {33.33, 3, false},
      {16.7, 6, false},      {14.3, 7, false}, {11.1, 9, false},  {1.01, 99, false},
      {30, 3, true},         {24, 4, true},    {15, 7, true},     {60, 2, true},
      {1000, 2, true},       {0.5, 100, true}, {0.01, 100, true}, {33.4, 3, true},
      {9.5, 11, true},       {22.5, 4, true},  // halfway between 25 and 20: the faster
      {100.0 / 7, 7, false},
  };
  for (const SnapCase& c : cases) {
    const FrameRateSnap snap = SnapFrameRate(c.fps);
    EXPECT_EQ(snap.delay, c.delay) << "fps " << c.fps;
    EXPECT_EQ(snap.rounded, c.rounded) << "fps " << c.fps;
  }
}

// Rates such as 100 / 7 have no exact double, so this round trip fails if the snap compares for
// equality or truncates the delay.
TEST(ChoicesRules, EveryDelaysOwnRateSnapsBackToItWithoutRounding) {
  for (int d = kMinDelay; d <= kMaxDelay; ++d) {
    const FrameRateSnap snap = SnapFrameRate(FrameRateOfDelay(d));
    EXPECT_EQ(snap.delay, d);
    EXPECT_FALSE(snap.rounded) << d;
  }
}

// ---------------------------------------------------------------------------

struct SizeCase {
  const char* name;
  int32_t src_w, src_h;
  // What is asked for; 0 means the side is not given and follows from the other one, or from the
  // source when both are 0.
  int32_t width, height;
  bool half;
  int32_t out_w, out_h;  // 0 × 0: refused
};

// The derived side is the source's side scaled and rounded to nearest, with at least one pixel:
// height 100 of 1920 × 1080 gives 177.78, so 178, and width 10 of 1000 × 1 gives 0.01, so 1.
// Halving truncates instead, 321 to 160, and has no such minimum: half of one pixel is 0 and is
// refused. A derived side is also held to 65535: width 65535 of a 1 × 2 source would need height
// 131070.
TEST(ChoicesRules, OutputSizeFromWidthHeightAndAspect) {
  const SizeCase cases[] = {
      {"source", 640, 480, 0, 0, false, 640, 480},
      {"half", 640, 480, 0, 0, true, 320, 240},
      {"half rounds down", 321, 241, 0, 0, true, 160, 120},
      {"width keeps aspect", 640, 480, 320, 0, false, 320, 240},
      {"height keeps aspect", 640, 480, 0, 240, false, 320, 240},
      {"width, other side rounded", 321, 241, 160, 0, false, 160, 120},
      {"height, other side rounded", 1920, 1080, 0, 100, false, 178, 100},
      {"half a pixel rounds up", 4, 3, 2, 0, false, 2, 2},
      {"below half a pixel rounds down", 5, 3, 2, 0, false, 2, 1},
      {"never below one pixel", 1000, 1, 10, 0, false, 10, 1},
      {"both given: aspect not kept", 640, 480, 100, 50, false, 100, 50},
      {"upscale", 320, 240, 1280, 0, false, 1280, 960},
      {"largest side", 2, 1, 65535, 0, false, 65535, 32768},
      {"derived side above 65535", 1, 2, 65535, 0, false, 0, 0},
      {"half of one pixel", 1, 1, 0, 0, true, 0, 0},
      {"half with width", 640, 480, 100, 0, true, 0, 0},
      {"no source size", 0, 480, 100, 0, false, 0, 0},
  };
  for (const SizeCase& c : cases) {
    ExportChoices choices;
    choices.width = c.width;
    choices.height = c.height;
    choices.half = c.half;
    OutputSize out;
    std::string why;
    const bool ok = OutputSizeFor(c.src_w, c.src_h, choices, &out, &why);
    // The width alone marks a refusal, because no accepted size has a side of 0. A refusal must
    // also give its reason.
    if (c.out_w == 0) {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_FALSE(why.empty()) << c.name;
    } else {
      // Stops the whole test on failure, because the size in out means nothing after a refusal.
      ASSERT_TRUE(ok) << c.name << ": " << why;
      EXPECT_EQ(out.width, c.out_w) << c.name;
      EXPECT_EQ(out.height, c.out_h) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ChoicesRules, FrameTimesAndDelaysOfARange) {
  // The end is exclusive, so the count is the length divided by the step, rounded up: 0..500 at
  // 100 ms gives 5 frames, while 0..501 gives a sixth at 500. An empty or reversed range gives
  // none.
  struct Case {
    int32_t start, end;
    int delay;
    std::vector<int32_t> times;
  };
  const Case cases[] = {
      {0, 500, 10, {0, 100, 200, 300, 400}},
      {0, 501, 10, {0, 100, 200, 300, 400, 500}},
      {250, 400, 5, {250, 300, 350}},
      {0, 100, 3, {0, 30, 60, 90}},
      {0, 60, 2, {0, 20, 40}},
      {1000, 2001, 100, {1000, 2000}},
      {5, 6, 2, {5}},
      {700, 700, 4, {}},
      {900, 100, 4, {}},
  };
  for (const Case& c : cases) {
    ExportChoices choices;
    choices.start_ms = c.start;
    choices.end_ms = c.end;
    choices.delay = c.delay;
    const FrameSchedule s = ScheduleFor(choices);
    EXPECT_EQ(s.delay, c.delay);
    // Holds at the default speed, where one output frame advances the movie by its own display
    // time, 10 ms for each unit of delay.
    EXPECT_EQ(s.step_ms, 10 * c.delay);
    std::vector<int32_t> times;
    for (int64_t k = 0; k < s.count; ++k) times.push_back(s.TimeOf(k));
    EXPECT_EQ(times, c.times) << c.start << ".." << c.end << " at " << c.delay;
  }
}

TEST(ChoicesRules, ClassicDelayGivesTheClassicFrameCount) {
  // Ends 0 and 1 lie before the start of 17, so both counts must also agree on a reversed range.
  for (int32_t end : {0, 1, 99, 100, 101, 5000, 123457}) {
    ExportChoices choices;
    choices.start_ms = 17;
    choices.end_ms = end;
    const FrameSchedule s = ScheduleFor(choices);
    EXPECT_EQ(s.count, AnimFrameCount(17, end)) << end;
    EXPECT_EQ(s.step_ms, kFrameStepMS);
    EXPECT_EQ(s.delay, kFrameDelay);
  }
}

// With 20 ms steps, the range up to 2147483647 has 107374183 frames, the last at 2147483640, just
// 7 below the largest int32_t.
TEST(ChoicesRules, TheLastFrameTimeOfTheLongestRangeFits) {
  ExportChoices choices;
  choices.start_ms = 0;
  choices.end_ms = INT32_MAX;
  choices.delay = 2;
  const FrameSchedule s = ScheduleFor(choices);
  // Widened before the addition, since INT32_MAX + 19 would overflow 32 bits.
  EXPECT_EQ(s.count, (int64_t(INT32_MAX) + 19) / 20);
  EXPECT_EQ(s.TimeOf(s.count - 1), int32_t((s.count - 1) * 20));
}

TEST(ChoicesRules, LoopPlaysBecomeTheRepeatsOfTheLoopBlock) {
  // The first play is not a repeat, so n plays become n - 1 repeats. In the loop block 0 means
  // endless, so a single play cannot use it and gets -1.
  const struct { int plays, repeats; } cases[] = {{0, 0}, {1, -1}, {2, 1}, {3, 2}, {65535, 65534}};
  for (const auto& c : cases) EXPECT_EQ(NetscapeRepeats(c.plays), c.repeats) << c.plays;
}

}  // namespace
