// Size prediction without frames: which frames are sampled, how their bytes
// scale to the range, and the search for the highest quality that fits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "engine/SizePrediction.h"

using namespace flickerloom::detail;

namespace {

TEST(SizePrediction, SamplesSpreadFromTheFirstFrameToTheLast) {
  const int64_t small_frame = 320 * 240 * 4, hd_frame = 1280 * 720 * 4;
  const struct {
    int64_t total, frame_bytes;
    size_t stretches;
  } cases[] = {
      {13, small_frame, 2},      {59, small_frame, 2}, {100, small_frame, 4},
      {3000, small_frame, 16},   {3000, hd_frame, 8},  {3000, 40000000, 2},
      {100000, small_frame, 16},
  };
  for (const auto& c : cases) {
    const std::vector<Stretch> plan = PlanSamples(c.total, c.frame_bytes);
    ASSERT_EQ(plan.size(), c.stretches) << c.total;
    EXPECT_EQ(plan.front().first, 0) << "the range's first frame is measured";
    EXPECT_EQ(plan.back().first + plan.back().length, c.total) << "and its last";
    int64_t sampled = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].length, kStretchFrames);
      if (i > 0) {
        EXPECT_GE(plan[i].first, plan[i - 1].first + plan[i - 1].length) << c.total;
      }
      sampled += plan[i].length;
    }
    if (c.total >= 2 * kFramesPerStretch) {
      EXPECT_LE(sampled * 5, c.total) << "a fifth of the frames at most";
    }
    EXPECT_LE(sampled * c.frame_bytes, std::max(kSampleMemory, 6 * c.frame_bytes));
  }
}

TEST(SizePrediction, FramesOnTheirOwnAreSampledOneAStretch) {
  const std::vector<Stretch> plan = PlanSamples(300, 1000, 1);
  ASSERT_EQ(plan.size(), 10u);
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].length, 1);
    if (i > 0) {
      EXPECT_GT(plan[i].first, plan[i - 1].first);
    }
  }
  EXPECT_EQ(plan.front().first, 0);
  EXPECT_EQ(plan.back().first, 299);
}

TEST(SizePrediction, ShortRangesAreSampledWhole) {
  EXPECT_TRUE(PlanSamples(0, 1000).empty());
  for (int64_t total : {int64_t(1), int64_t(2), int64_t(7), kWholeRangeFrames}) {
    const std::vector<Stretch> plan = PlanSamples(total, 1000);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].first, 0);
    EXPECT_EQ(plan[0].length, total);
  }
}

TEST(SizePrediction, SamplesScaleToTheRange) {
  // The whole range: the sum.
  EXPECT_EQ(ScaleSamples({{100, 200, 300}}, 3, 50, false), 650);
  // Frames on their own: the first as measured, the others at the mean of
  // every other sampled frame: 1000 + (10 + 20 + 30 + 40 + 50) / 5 · 99.
  EXPECT_EQ(ScaleSamples({{1000, 10, 20}, {30, 40, 50}}, 100, 7, true), 7 + 1000 + 30 * 99);
  // Frames coded against the one before: the first of each stretch stands
  // for nothing but itself: 1000 + (10 + 20 + 40 + 50) / 4 · 99.
  EXPECT_EQ(ScaleSamples({{1000, 10, 20}, {900, 40, 50}}, 100, 7, false), 7 + 1000 + 30 * 99);
  // The mean is rounded to the nearest byte over the whole range.
  EXPECT_EQ(ScaleSamples({{5, 1, 2}}, 4, 0, false), 5 + 5);  // 1.5 · 3 = 4.5
  // Nothing sampled: only the fixed bytes.
  EXPECT_EQ(ScaleSamples({}, 0, 40, true), 40);
}

TEST(SizePrediction, RunsWithTheirHistorySpreadOverTheRange) {
  const int64_t small_frame = 320 * 240 * 4, hd_frame = 1280 * 720 * 4;
  const struct {
    int64_t total, frame_bytes;
    size_t runs;
  } cases[] = {
      {13, small_frame, 3},    {120, small_frame, 6}, {300, small_frame, 7},
      {3000, small_frame, 16}, {3000, hd_frame, 3},   {100000, small_frame, 16},
      {500, 40000000, 2},
  };
  for (const auto& c : cases) {
    const HistoryPlan plan = PlanHistorySamples(c.total, c.frame_bytes);
    ASSERT_EQ(plan.runs.size(), c.runs) << c.total << " frames of " << c.frame_bytes;
    ASSERT_FALSE(plan.frames.empty());
    EXPECT_EQ(plan.frames.front(), 0) << "the range's first frame is always read";
    EXPECT_TRUE(std::is_sorted(plan.frames.begin(), plan.frames.end()));
    EXPECT_EQ(std::adjacent_find(plan.frames.begin(), plan.frames.end()), plan.frames.end())
        << "each frame read once";
    auto read = [&](int64_t k) {
      return std::binary_search(plan.frames.begin(), plan.frames.end(), k);
    };
    for (size_t i = 0; i < plan.runs.size(); ++i) {
      const HistoryRun& run = plan.runs[i];
      EXPECT_EQ(run.length, kRunFrames);
      EXPECT_GE(run.first, 1);
      EXPECT_LE(run.first + run.length, c.total);
      if (i > 0) {
        EXPECT_GE(run.first, plan.runs[i - 1].first + plan.runs[i - 1].length) << c.total;
      }
      // The history is the frames right before the run, never frame 0.
      const int64_t want = std::min(kHistoryFrames, run.first - 1);
      ASSERT_EQ(int64_t(run.warm.size()), want) << c.total;
      for (int64_t k = 0; k < want; ++k) EXPECT_EQ(run.warm[size_t(k)], run.first - want + k);
      for (int64_t k : run.warm) EXPECT_TRUE(read(k));
      for (int64_t k = run.first; k < run.first + run.length; ++k) EXPECT_TRUE(read(k));
    }
    // One run in each equal share of frames 1 .. total − 1 (when shares
    // hold a run), not at the same place in each.
    if (c.total > 2 * kRunFrames * int64_t(c.runs)) {
      const int64_t n = int64_t(plan.runs.size());
      std::set<int64_t> offsets;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t from = 1 + i * (c.total - 1) / n, to = 1 + (i + 1) * (c.total - 1) / n;
        const HistoryRun& run = plan.runs[size_t(i)];
        EXPECT_GE(run.first, from) << c.total << " run " << i;
        EXPECT_LE(run.first + run.length, to) << c.total << " run " << i;
        offsets.insert(run.first - from);
      }
      EXPECT_GT(offsets.size(), size_t(n) / 2)
          << c.total << ": runs at the same place in each share";
    }
    if (c.total >= kMinRuns * kFramesPerRun) {
      EXPECT_LE(int64_t(plan.runs.size()) * kRunFrames * 10, c.total) << "a tenth encoded at most";
    }
    EXPECT_LE(int64_t(plan.frames.size()) * c.frame_bytes,
              std::max(kSampleMemory, (2 * (kRunFrames + kHistoryFrames) + 1) * c.frame_bytes));
  }
}

TEST(SizePrediction, ShortRangesRunWholeFromTheSecondFrame) {
  EXPECT_TRUE(PlanHistorySamples(0, 1000).frames.empty());
  const HistoryPlan one = PlanHistorySamples(1, 1000);
  EXPECT_EQ(one.frames, std::vector<int64_t>{0});
  EXPECT_TRUE(one.runs.empty());
  for (int64_t total : {int64_t(2), int64_t(7), kWholeRangeFrames}) {
    const HistoryPlan plan = PlanHistorySamples(total, 1000);
    ASSERT_EQ(plan.runs.size(), 1u);
    EXPECT_TRUE(plan.runs[0].warm.empty());
    EXPECT_EQ(plan.runs[0].first, 1);
    EXPECT_EQ(plan.runs[0].length, total - 1);
    EXPECT_EQ(int64_t(plan.frames.size()), total);
  }
}

TEST(SizePrediction, RunsScaleToTheRange) {
  // Runs of two counted frames from frames 10 and 50 of 100 (the warm
  // frames do not count).
  HistoryPlan two;
  two.runs = {{{8, 9}, 10, 2}, {{48, 49}, 50, 2}};
  const struct {
    const char* name;
    SampleBytes counted;
    std::vector<int64_t> keys;
    int64_t want;
  } cases[] = {
      // 1000 + (10 + 20 + 40 + 50) / 4 · 99, merged frames (0) among them.
      {"the mean for the others", {{10, 20}, {40, 50}}, {}, 7 + 1000 + 30 * 99},
      {"merged frames count as 0", {{0, 60}, {0, 60}}, {}, 7 + 1000 + 30 * 99},
      // Keyframes 11, 30 and 70 among frames 1..99: 96 others at the mean of
      // 10, 40, 50 and 3 keyframes at 200, the one counted.
      {"a counted keyframe stands for the keyframes",
       {{10, 200}, {40, 50}},
       {11, 30, 70},
       7 + 1000 + 96 * 100 / 3 + 3 * 200},
      // None counted: all at the mean of the others.
      {"keyframes none of which was counted", {{10, 20}, {40, 50}}, {5, 30}, 7 + 1000 + 30 * 99},
      // Keyframe 0 is the first frame, measured; 100 and later are beyond.
      // 98 · 100 / 3 + 200, rounded.
      {"keyframes outside frames 1 .. total - 1",
       {{10, 200}, {40, 50}},
       {0, 11, 100, 140},
       7 + 1000 + 3467},
      {"only keyframes counted", {{90, 90}, {30, 30}}, {10, 11, 50, 51}, 7 + 1000 + 60 * 99},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScaleHistory(two, 1000, c.counted, 100, 7, c.keys), c.want) << c.name;

  // Every frame counted: the sum, keyframes or not.
  HistoryPlan whole;
  whole.runs = {{{}, 1, 2}};
  EXPECT_EQ(ScaleHistory(whole, 100, {{200, 300}}, 3, 50), 650);
  EXPECT_EQ(ScaleHistory(whole, 100, {{200, 300}}, 3, 50, {2}), 650);
  // Rounded to the nearest byte over the whole range: 1.5 · 3 = 4.5.
  HistoryPlan one_run;
  one_run.runs = {{{}, 1, 2}};
  EXPECT_EQ(ScaleHistory(one_run, 5, {{1, 2}}, 4, 0), 5 + 5);
  // One frame, or none.
  EXPECT_EQ(ScaleHistory(HistoryPlan{}, 80, {}, 1, 40), 120);
  EXPECT_EQ(ScaleHistory(HistoryPlan{}, 0, {}, 0, 40), 40);
  // A range of 2·10^8 frames of 2^33 bytes, half the counted ones keyframes:
  // the products on the way pass 2^63, the prediction does not.
  HistoryPlan four;
  four.runs = {{{}, 10, 2}, {{}, 20, 2}, {{}, 30, 2}, {{}, 40, 2}};
  const int64_t big = int64_t(1) << 33;
  EXPECT_EQ(ScaleHistory(four, 1, SampleBytes(4, {big, big}), 200000000, 0, {11, 21, 31, 41}),
            1 + big * (200000000 - 1));
}

// Packets of a 10 s movie at 25 fps (keyframes left out, as the index
// gives them) and the frames of a range at 10 a second.
struct Packets {
  std::vector<int64_t> ms, bytes;
};
Packets PacketsOf(const std::function<int64_t(int64_t ms)>& size) {
  Packets p;
  for (int64_t ms = 40; ms < 10000; ms += 40) {
    p.ms.push_back(ms);
    p.bytes.push_back(size(ms));
  }
  return p;
}
std::vector<int64_t> FramesEvery100(int64_t count, bool backwards = false) {
  std::vector<int64_t> ms;
  for (int64_t k = 0; k < count; ++k) ms.push_back(backwards ? 9900 - 100 * k : 100 * k);
  return ms;
}
std::vector<int64_t> Span(int64_t from, int64_t to) {  // from .. to - 1
  std::vector<int64_t> v;
  for (int64_t k = from; k < to; ++k) v.push_back(k);
  return v;
}

TEST(SizePrediction, BurstsWherePacketsAreBig) {
  const struct {
    const char* name;
    Packets packets;
    bool backwards;
    std::vector<int64_t> busy, edge;
  } cases[] = {
      // A still screen (15-byte packets) with 1.5 s of motion from 4 s on:
      // frame 40's packets reach 4000 ms; frames 56 and 57 hold the last
      // big ones counting kBusyMarginMS back. The frames within 160 ms of
      // either end are edges.
      {"a burst on a still screen",
       PacketsOf([](int64_t ms) { return ms >= 4000 && ms < 5500 ? 3000 : 15; }),
       false,
       Span(42, 56),
       {40, 41, 56, 57}},
      {"the same burst played backwards",
       PacketsOf([](int64_t ms) { return ms >= 4000 && ms < 5500 ? 3000 : 15; }),
       true,
       Span(45, 59),
       {43, 44, 59, 60}},
      // Frame types in a pattern of three, one big one small.
      {"steady footage",
       PacketsOf([](int64_t ms) { return ms % 120 == 0 ? 3000 : 500; }),
       false,
       {},
       {}},
      // Two big packets after a keyframe: an encoder refining a still
      // picture, no burst.
      {"a short spike",
       PacketsOf([](int64_t ms) { return ms == 1040 || ms == 1080 ? 2000 : 15; }),
       false,
       {},
       {}},
      {"no packets", {}, false, {}, {}},
  };
  for (const auto& c : cases) {
    const Bursts b = FindBursts(FramesEvery100(100, c.backwards), c.packets.ms, c.packets.bytes);
    EXPECT_EQ(b.busy, c.busy) << c.name;
    EXPECT_EQ(b.edge, c.edge) << c.name;
  }
}

TEST(SizePrediction, ARunInTheLongestBurstThatNoRunSees) {
  const HistoryPlan plain = PlanHistorySamples(100, 1000);
  // Frames 25 .. 39 fall between the runs spread over 100 frames.
  Bursts burst;
  burst.edge = {25, 39};
  burst.busy = Span(26, 39);
  for (const HistoryRun& run : plain.runs)
    EXPECT_TRUE(run.first + run.length <= 25 || run.first >= 40) << run.first;
  const HistoryPlan plan = PlanHistorySamples(100, 1000, burst);
  ASSERT_EQ(plan.runs.size(), plain.runs.size()) << "no more runs than without the burst";
  EXPECT_EQ(plan.bursts.busy, burst.busy);
  int64_t in_burst = 0;
  for (size_t r = 0; r < plan.runs.size(); ++r) {
    const HistoryRun& run = plan.runs[r];
    if (r > 0) {
      EXPECT_GE(run.first, plan.runs[r - 1].first + plan.runs[r - 1].length);
    }
    ASSERT_EQ(run.warm.size(), size_t(kHistoryFrames));
    EXPECT_EQ(run.warm.back(), run.first - 1);
    if (run.first >= 26 && run.first + run.length <= 39) ++in_burst;
  }
  EXPECT_EQ(in_burst, 1);
  // The middle of the burst (edges and all: frames 25 .. 39).
  EXPECT_TRUE(std::any_of(plan.runs.begin(), plan.runs.end(),
                          [](const HistoryRun& r) { return r.first == 30; }));
  // A burst that a run sees already changes nothing.
  Bursts seen;
  seen.busy = Span(plain.runs[2].first, plain.runs[2].first + 10);
  const HistoryPlan same = PlanHistorySamples(100, 1000, seen);
  ASSERT_EQ(same.runs.size(), plain.runs.size());
  for (size_t r = 0; r < same.runs.size(); ++r) EXPECT_EQ(same.runs[r].first, plain.runs[r].first);
}

TEST(SizePrediction, BurstsScaleAsSharesOfTheirOwn) {
  // Runs of two counted frames from frames 10 and 50 of 100.
  HistoryPlan two;
  two.runs = {{{8, 9}, 10, 2}, {{48, 49}, 50, 2}};
  Bursts burst;  // busy 48 .. 60, edges 47 and 61
  burst.busy = Span(48, 61);
  burst.edge = {47, 61};
  Bursts unseen;  // busy 70 .. 80, no frame of it counted
  unseen.busy = Span(70, 81);
  unseen.edge = {69};
  const struct {
    const char* name;
    Bursts bursts;
    SampleBytes counted;
    std::vector<int64_t> keys;
    int64_t want;
  } cases[] = {
      // 84 quiet frames at 15, 13 busy at 1000, the 2 edges half at each:
      // 507.5.
      {"a counted burst",
       burst,
       {{10, 20}, {900, 1100}},
       {},
       7 + 1000 + 84 * 15 + 13 * 1000 + 1015},
      // Keyframe 50 in the burst is a busy frame; 30, not counted, at the
      // mean of all counted, 507.5, as the edges: 3 · 507.5 = 1522.5,
      // rounded up.
      {"a keyframe in the burst is the burst's",
       burst,
       {{10, 20}, {900, 1100}},
       {30, 50},
       7 + 1000 + 83 * 15 + 13 * 1000 + 1523},
      // Nothing counted in the burst: all at the mean, as without packets.
      {"a burst no run saw", unseen, {{10, 20}, {40, 50}}, {}, 7 + 1000 + 30 * 99},
  };
  for (const auto& c : cases) {
    HistoryPlan plan = two;
    plan.bursts = c.bursts;
    EXPECT_EQ(ScaleHistory(plan, 1000, c.counted, 100, 7, c.keys), c.want) << c.name;
  }
  // A counted edge (frames 47 and 48 of a run from 47) stands for no more
  // than any edge: 84 quiet frames at 15, 13 busy at 900 (48's), 2 edges at
  // (900 + 15) / 2.
  HistoryPlan at_edge;
  at_edge.runs = {{{8, 9}, 10, 2}, {{45, 46}, 47, 2}};
  at_edge.bursts = burst;
  EXPECT_EQ(ScaleHistory(at_edge, 1000, {{10, 20}, {0, 900}}, 100, 7),
            7 + 1000 + 84 * 15 + 13 * 900 + 915);
}

TEST(SizePrediction, HighestQualityThatFits) {
  // 1000 bytes per quality step: a limit of 50 500 fits quality 50.
  const struct {
    int64_t limit;
    bool fits;
    int quality;
  } cases[] = {
      {50500, true, 50}, {50000, true, 50},   {49999, true, 49},    {1000, true, 1},
      {999, false, 1},   {100000, true, 100}, {1 << 30, true, 100},
  };
  for (const auto& c : cases) {
    std::vector<int> asked;
    const QualitySearch r = HighestFittingQuality(1, 100, c.limit, [&](int q) {
      asked.push_back(q);
      return std::optional<int64_t>(int64_t(q) * 1000);
    });
    EXPECT_FALSE(r.gave_up);
    EXPECT_EQ(r.fits, c.fits) << c.limit;
    EXPECT_EQ(r.quality, c.quality) << c.limit;
    EXPECT_EQ(r.predicted, int64_t(c.quality) * 1000) << c.limit;
    EXPECT_LE(asked.size(), 7u + kExtraPredictions) << "each quality once";
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end()) << "asked twice";
  }
}

TEST(SizePrediction, SearchWithinTheGivenQualitiesAndGivingUp) {
  auto linear = [](int q) { return std::optional<int64_t>(int64_t(q) * 1000); };
  const QualitySearch capped = HighestFittingQuality(1, 90, 1 << 30, linear);
  EXPECT_TRUE(capped.fits);
  EXPECT_EQ(capped.quality, 90);
  const QualitySearch one = HighestFittingQuality(7, 7, 6999, linear);
  EXPECT_FALSE(one.fits);
  EXPECT_EQ(one.quality, 7);

  int calls = 0;
  const QualitySearch stopped = HighestFittingQuality(1, 100, 50000, [&](int q) {
    return ++calls < 3 ? std::optional<int64_t>(q * 1000) : std::nullopt;
  });
  EXPECT_TRUE(stopped.gave_up);
  EXPECT_FALSE(stopped.fits);
  EXPECT_EQ(calls, 3);
}

}  // namespace

// Where the keyframes are known, runs begin right after one when that decodes
// less of the movie, and one counts a frame that first shows a keyframe.
TEST(SizePrediction, RunsBeginAfterKeyframesWhereReadingIsCheaper) {
  struct Case {
    const char* name;
    int64_t total;
    int64_t key_every_ms;  // keyframes at 0, this, twice this, ...
    bool backwards;
    bool moved;  // the runs leave their places
  };
  const Case cases[] = {
      {"keyframe_every_2s", 300, 2000, false, true},
      {"keyframe_every_2s_backwards", 300, 2000, true, true},
      {"keyframe_every_s_long", 3000, 1000, false, true},
      // Between keyframes that far apart the runs decode on from the one
      // before them wherever they are: left at their places.
      {"keyframe_every_60s", 300, 60000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieReading r;
    for (int64_t k = 0; k < c.total; ++k)
      r.frame_ms.push_back(c.backwards ? (c.total - 1 - k) * 100 : k * 100);
    for (int64_t ms = 0; ms <= c.total * 100; ms += c.key_every_ms) r.keyframes_ms.push_back(ms);
    for (int64_t k = 1; k < c.total; ++k) {
      const int64_t before = r.frame_ms[size_t(k - 1)], now = r.frame_ms[size_t(k)];
      for (int64_t key : r.keyframes_ms)
        if (c.backwards ? (now < key && key <= before) : (before < key && key <= now))
          r.key_frames.push_back(k);
    }
    const HistoryPlan plain = PlanHistorySamples(c.total, 1000);
    const HistoryPlan plan = PlanHistorySamples(c.total, 1000, {}, r);
    ASSERT_EQ(plan.runs.size(), plain.runs.size());
    if (!c.moved) {
      for (size_t i = 0; i < plan.runs.size(); ++i)
        EXPECT_EQ(plan.runs[i].first, plain.runs[i].first) << "run " << i;
      continue;
    }
    // The movie each run decodes: from the keyframe before its earliest
    // frame to its latest.
    auto decoded = [&](const HistoryPlan& p) {
      int64_t ms = 0;
      for (const HistoryRun& run : p.runs) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int64_t k = run.warm.empty() ? run.first : run.warm.front();
             k < run.first + run.length; ++k) {
          lo = std::min(lo, r.frame_ms[size_t(k)]);
          hi = std::max(hi, r.frame_ms[size_t(k)]);
        }
        ms += hi - lo / c.key_every_ms * c.key_every_ms;
      }
      return ms;
    };
    EXPECT_LT(decoded(plan), decoded(plain) * 3 / 4);
    int64_t after_key = 0, counted_keys = 0;
    for (size_t i = 0; i < plan.runs.size(); ++i) {
      const HistoryRun& run = plan.runs[i];
      ASSERT_EQ(int64_t(run.warm.size()), kHistoryFrames);
      if (i > 0) {
        EXPECT_GE(run.first, plan.runs[i - 1].first + plan.runs[i - 1].length);
      }
      const int64_t earliest = c.backwards ? run.first + run.length - 1 : run.warm.front();
      if (r.frame_ms[size_t(earliest)] % c.key_every_ms == 0) ++after_key;
      for (int64_t k = run.first; k < run.first + run.length; ++k)
        counted_keys += std::binary_search(r.key_frames.begin(), r.key_frames.end(), k) ? 1 : 0;
    }
    EXPECT_GE(after_key, int64_t(plan.runs.size()) - 1);
    EXPECT_GE(counted_keys, 1);
  }
}

// A short range is read at most half, so that its estimate costs less than
// its export, by three runs at least.
TEST(SizePrediction, ShortRangesAreReadAtMostHalf) {
  for (const int64_t total : {int64_t(50), int64_t(66), int64_t(80), int64_t(99)}) {
    const HistoryPlan plan = PlanHistorySamples(total, 1000);
    EXPECT_GE(plan.runs.size(), size_t(3)) << total;
    EXPECT_LE(int64_t(plan.frames.size()), total / 2 + 1) << total;
  }
  // Shorter ones, which three runs read more than half of, keep three.
  EXPECT_EQ(PlanHistorySamples(40, 1000).runs.size(), size_t(3));
  // From 100 frames on, kMinRuns runs read less than half.
  EXPECT_EQ(int64_t(PlanHistorySamples(100, 1000).runs.size()), kMinRuns);
}
