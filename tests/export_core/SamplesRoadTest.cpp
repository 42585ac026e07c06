// The estimate's samples along a road (when they are too large to hold at
// once): the same predictions as the samples held at once, each run read in
// time order from the source's own reader, and a cancel that ends them.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChoicesPlan.h"
#include "engine/ChoicesPrediction.h"
#include "engine/ChoicesSamples.h"
#include "tests/export_core/CoreTestSupport.h"

using namespace flickerloom;
using namespace flickerloom::detail;

namespace {

using exporttest::DrawRich;
using exporttest::Progress;

// Frames that change by a few levels over a still background, so that the
// fine encoder's sequencer merges some of them.
void DrawSlow(uint8_t* frame, int w, int h, int32_t ms) { DrawRich(frame, w, h, (ms / 800) * 800); }

// A still picture that brightens slowly, with a square moving over it: what
// a frame draws depends on what the frames before it drew.
void DrawMoving(uint8_t* frame, int w, int h, int32_t ms) {
  DrawRich(frame, w, h, 0);
  const int lift = ms / 700;
  for (int i = 0; i < w * h * 4; ++i)
    if (i % 4 != 3) frame[i] = uint8_t(std::min(255, frame[i] + lift));
  const int x0 = (ms / 100 * 3) % (w - 8);
  for (int y = 10; y < 18; ++y)
    for (int x = x0; x < x0 + 8; ++x) exporttest::Put(frame, w, h, x, y, 250, 250, 20);
}

// A caption band of white stripes over the bottom rows.
bool PaintStripes(int32_t w, int32_t h, const ExportChoices& c, CaptionImage* out, std::string*) {
  out->width = w;
  out->rows = std::min(h, CaptionPixelSize(c, h));
  out->top = h - out->rows;
  out->bgra.assign(size_t(w) * size_t(out->rows) * 4, 0);
  for (size_t i = 0; i < out->bgra.size(); i += 8)
    out->bgra[i] = out->bgra[i + 1] = out->bgra[i + 2] = out->bgra[i + 3] = 255;
  return true;
}

using Draw = void (*)(uint8_t*, int, int, int32_t);

// A movie that records the times it was asked for, and asks for a cancel
// after `cancel_after` frames.
struct Movie {
  int w = 40, h = 30;
  Draw draw = DrawRich;
  std::mutex m;
  std::vector<int32_t> asked;
  int64_t cancel_after = -1;
  std::atomic<bool>* kill = nullptr;

  ChoicesSource Source() {
    ChoicesSource s;
    s.width = w;
    s.height = h;
    s.frames = [this](int32_t ms, uint8_t* frame) {
      {
        std::lock_guard<std::mutex> lock(m);
        asked.push_back(ms);
        if (cancel_after >= 0 && int64_t(asked.size()) > cancel_after) kill->store(true);
      }
      draw(frame, w, h, ms);
      return true;
    };
    s.paint_caption = PaintStripes;
    return s;
  }
};

struct Case {
  const char* name;
  int quality;                 // the samples' quality
  std::vector<int> predicted;  // the qualities predicted from them, in turn
  int32_t end_ms;
  Draw draw;
  int32_t width;  // of the GIF; 0 keeps the movie's
  std::vector<int64_t> keys;
  bool edits = false;  // a crop and a caption
};

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class SamplesAlongARoad : public testing::TestWithParam<Case> {};

TEST_P(SamplesAlongARoad, PredictAsTheHeldSamplesDo) {
  const Case& c = GetParam();
  for (const int threads : {1, 3, 16}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    Movie held_movie, road_movie;
    held_movie.draw = road_movie.draw = c.draw;
    ChoicesSource held_source = held_movie.Source(), road_source = road_movie.Source();
    held_source.keyframes_ms = road_source.keyframes_ms = c.keys;
    ExportChoices choices;
    choices.end_ms = c.end_ms;
    choices.quality = c.quality;
    choices.width = c.width;
    if (c.edits) {
      choices.crop = CropRect{30, 20, 6, 4};
      choices.caption = "Hi";
    }
    Plan held_plan, road_plan;
    std::string why;
    ASSERT_TRUE(MakePlan(held_source, choices, &held_plan, &why)) << why;
    ASSERT_TRUE(MakePlan(road_source, choices, &road_plan, &why)) << why;

    Progress p1, p2;
    Samples held, along;
    held.Start(held_plan, c.quality, p1.vars(), 0.5f, threads, std::numeric_limits<int64_t>::max());
    along.Start(road_plan, c.quality, p2.vars(), 0.5f, threads, 0);
    ASSERT_FALSE(held.streamed);
    ASSERT_TRUE(along.streamed);
    for (const int q : c.predicted) {
      std::string held_why, road_why;
      const std::optional<int64_t> want =
          PredictFromSamples(held_plan, held, q, p1.vars(), threads, &held_why);
      const std::optional<int64_t> got =
          PredictFromSamples(road_plan, along, q, p2.vars(), threads, &road_why);
      ASSERT_TRUE(want.has_value()) << held_why;
      ASSERT_TRUE(got.has_value()) << road_why;
      EXPECT_EQ(*got, *want) << "quality " << q;
    }
    held.Stop();
    // Each prediction read the frames it counts as sampled, in time order
    // between the returns to the range's first frame.
    const std::vector<int32_t>& asked = road_movie.asked;
    EXPECT_EQ(int64_t(asked.size()), along.count * int64_t(c.predicted.size()));
    for (size_t i = 1; i < asked.size(); ++i)
      if (asked[i] != choices.start_ms) {
        EXPECT_GT(asked[i], asked[i - 1]) << "frame " << i;
      }
    EXPECT_FLOAT_EQ(p2.percent.load(), 0.5f);  // the bar moved on the first pass only
  }
}

INSTANTIATE_TEST_SUITE_P(
    ChoicesEstimate, SamplesAlongARoad,
    testing::Values(
        Case{"classic", kClassicQuality, {kClassicQuality}, 16000, DrawRich, 0, {}},
        Case{"classic_resized", kClassicQuality, {kClassicQuality}, 16000, DrawRich, 24, {}},
        Case{"fine", 40, {40}, 16000, DrawRich, 0, {}},
        Case{"fine_keyframes", 90, {90}, 16000, DrawRich, 0, {0, 2000, 4000, 9000, 12000}},
        Case{"fine_merged_frames", 90, {90}, 16000, DrawSlow, 0, {}},
        Case{"fine_history", 90, {90, 60}, 16000, DrawMoving, 0, {}},
        // Images that refine what the GIF shows: the runs one after the other.
        Case{"fine_refined", 100, {100, 95}, 16000, DrawMoving, 0, {}},
        Case{"fine_resized", 90, {90}, 16000, DrawRich, 20, {}},
        Case{"fine_whole_range", 90, {90}, 1000, DrawRich, 0, {}},
        Case{"fine_cropped_captioned", 90, {90}, 16000, DrawMoving, 20, {}, true},
        Case{"classic_cropped_captioned",
             kClassicQuality,
             {kClassicQuality},
             16000,
             DrawRich,
             0,
             {},
             true},
        Case{"fine_search", 1, {100, 40, 1}, 12000, DrawRich, 0, {}}),
    CaseName);

TEST(ChoicesEstimate, ACancelEndsTheSamplesAlongARoad) {
  for (const int threads : {1, 4}) {
    for (const int quality : {kClassicQuality, 90}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, quality " << quality);
      Progress p;
      Movie movie;
      movie.cancel_after = 2;
      movie.kill = &p.want_kill;
      ChoicesSource source = movie.Source();
      ExportChoices choices;
      choices.end_ms = 16000;
      choices.quality = quality;
      Plan plan;
      std::string why;
      ASSERT_TRUE(MakePlan(source, choices, &plan, &why)) << why;
      Samples along;
      along.Start(plan, quality, p.vars(), 0.5f, threads, 0);
      ASSERT_TRUE(along.streamed);
      EXPECT_FALSE(PredictFromSamples(plan, along, quality, p.vars(), threads, &why).has_value());
      EXPECT_EQ(why, "");  // a cancel, not a failure
      EXPECT_LT(int64_t(movie.asked.size()), along.count);
    }
  }
}

}  // namespace

// The plan of `choices` on `source`, and its samples started along a road.
void StartAlongARoad(const ChoicesSource& source, const ExportChoices& choices, int threads,
                     Progress& p, Plan* plan, Samples* along) {
  std::string why;
  ASSERT_TRUE(MakePlan(source, choices, plan, &why)) << why;
  along->Start(*plan, choices.quality, p.vars(), 0.5f, threads, 0);
  ASSERT_TRUE(along->streamed);
}

// Along a road the range's first frame, where every run starts again, is read
// once: the reads go forward through the movie, never back to the start; and
// a run that plays backwards is read forward too, so that only a run's first
// read goes back.
TEST(ChoicesEstimate, SamplesAlongARoadReadTheMovieForwardOnce) {
  struct ReadCase {
    const char* name;
    std::vector<int64_t> keys;
    bool edits;
    Direction direction = Direction::Forward;
  };
  const ReadCase cases[] = {
      {"plain", {}, false},
      {"keyframes", {0, 2000, 4000, 9000, 12000}, false},
      {"cropped_captioned", {}, true},
      {"reverse", {}, false, Direction::Reverse},
      {"bounce", {0, 2000, 4000, 9000, 12000}, false, Direction::Bounce},
  };
  for (const ReadCase& c : cases)
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      Movie movie;
      movie.draw = DrawMoving;
      ChoicesSource source = movie.Source();
      source.keyframes_ms = c.keys;
      ExportChoices choices;
      choices.end_ms = 16000;
      choices.quality = 90;
      choices.direction = c.direction;
      if (c.edits) {
        choices.crop = CropRect{30, 20, 6, 4};
        choices.caption = "Hi";
      }
      Plan plan;
      Progress p;
      Samples along;
      ASSERT_NO_FATAL_FAILURE(StartAlongARoad(source, choices, threads, p, &plan, &along));
      ASSERT_GT(along.history.runs.size(), size_t(1));
      std::string why;
      ASSERT_TRUE(PredictFromSamples(plan, along, 90, p.vars(), threads, &why).has_value()) << why;
      const std::vector<int32_t>& asked = movie.asked;
      ASSERT_EQ(int64_t(asked.size()), int64_t(along.history.frames.size()));
      // Reads that go back in the movie: a forward schedule's never do; the
      // others' only at the start of a run.
      size_t back = 0;
      for (size_t i = 1; i < asked.size(); ++i) back += asked[i] <= asked[i - 1] ? 1 : 0;
      EXPECT_LE(back, c.direction == Direction::Forward ? 0 : along.history.runs.size());
    }
}

// Frames that are not held at once are not cut to fewer places for memory:
// a large picture along a road is sampled at as many places as a small one,
// and at the same places as when held, so that the estimate is the same
// whether the thread count lets them be held or not.
TEST(ChoicesEstimate, SamplesAlongARoadKeepEveryPlace) {
  // Frames of w x h that nothing draws, and choices to end_ms at quality q.
  auto blank = [](int32_t w, int32_t h) {
    ChoicesSource source;
    source.width = w;
    source.height = h;
    source.frames = [](int32_t, uint8_t*) { return true; };
    return source;
  };
  auto to = [](int32_t end_ms, int q) {
    ExportChoices choices;
    choices.end_ms = end_ms;
    choices.quality = q;
    return choices;
  };
  for (const int quality : {kClassicQuality, 90}) {
    SCOPED_TRACE(testing::Message() << "quality " << quality);
    const ChoicesSource source = blank(3840, 2160);
    const ExportChoices choices = to(30000, quality);
    Plan plan;
    Progress p;
    Samples along;
    ASSERT_NO_FATAL_FAILURE(StartAlongARoad(source, choices, 2, p, &plan, &along));
    const int64_t frame_bytes = int64_t(FrameBytes(3840, 2160));
    if (quality == kClassicQuality) {
      EXPECT_EQ(along.stretches.size(), PlanSamples(plan.schedule.count, 0, 1).size());
      EXPECT_GT(along.stretches.size(), PlanSamples(plan.schedule.count, frame_bytes, 1).size());
    } else {
      EXPECT_EQ(along.history.runs.size(), PlanHistorySamples(plan.schedule.count, 0).runs.size());
      EXPECT_GT(along.history.runs.size(),
                PlanHistorySamples(plan.schedule.count, frame_bytes).runs.size());
    }
  }
  // Held (on many threads) or not (on few), the same places: 480x400 over
  // 100 s, where 96 MB of held frames would have cut 16 runs to 15.
  const ChoicesSource source = blank(480, 400);
  const ExportChoices choices = to(100000, 90);
  Plan plan;
  Progress p_along, p_held;
  Samples along, held;
  ASSERT_NO_FATAL_FAILURE(StartAlongARoad(source, choices, 2, p_along, &plan, &along));
  ASSERT_LT(PlanHistorySamples(plan.schedule.count, int64_t(FrameBytes(480, 400))).runs.size(),
            along.history.runs.size());
  held.Start(plan, 90, p_held.vars(), 0.5f, 2, std::numeric_limits<int64_t>::max());
  held.Stop();
  ASSERT_FALSE(held.streamed);
  EXPECT_EQ(held.history.frames, along.history.frames);
}

// Along a road the movie is told the times the estimate reads before it reads
// them, so that it may leave undecoded the frames none of them shows, and an
// empty list once the prediction is done with it; every time read is one told.
TEST(ChoicesEstimate, SamplesAlongARoadTellTheMovieTheirTimes) {
  for (const Direction direction : {Direction::Forward, Direction::Reverse}) {
    SCOPED_TRACE(direction == Direction::Forward ? "forward" : "reverse");
    Movie movie;
    ChoicesSource source = movie.Source();
    std::vector<std::vector<int64_t>> told;
    size_t asked_when_told = 0;
    source.tell_schedule = [&](const std::vector<int64_t>& times) {
      if (told.empty()) asked_when_told = movie.asked.size();
      told.push_back(times);
    };
    ExportChoices choices;
    choices.end_ms = 16000;
    choices.quality = 90;
    choices.direction = direction;
    Plan plan;
    Progress p;
    Samples along;
    ASSERT_NO_FATAL_FAILURE(StartAlongARoad(source, choices, 3, p, &plan, &along));
    std::string why;
    ASSERT_TRUE(PredictFromSamples(plan, along, 90, p.vars(), 3, &why).has_value()) << why;
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(asked_when_told, 0u) << "told before the first read";
    EXPECT_TRUE(told[1].empty());
    std::vector<int64_t> listed = told[0], asked(movie.asked.begin(), movie.asked.end());
    ASSERT_EQ(listed.size(), asked.size());
    std::sort(listed.begin(), listed.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(listed, asked);
  }
}
