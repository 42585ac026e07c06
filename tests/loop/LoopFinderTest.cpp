// The loop finder on synthetic frame sources: the ranking against a plain
// search over every pair, the ranges it may return, the fixed start of
// --seamless, the frames it reads, its thumbnails, its errors and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/LoopFinder.h"

using namespace flickerloom;

namespace {

struct Progress {
  std::atomic<float> percent{0.0f};
  std::atomic<int> step{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> want_kill{false};
  ProgressVars vars() { return {&percent, &step, &finished, &want_kill}; }
};

// Pixel (x, y), y from the top, of a raw frame (bottom row first).
uint8_t* At(uint8_t* frame, int w, int h, int x, int y) {
  return frame + (size_t(h - 1 - y) * w + x) * 4;
}

uint32_t Hash(uint32_t a, uint32_t b) {
  uint32_t s = 2166136261u;
  for (uint32_t v : {a, b}) s = (s ^ v) * 16777619u;
  return s ^ (s >> 15);
}

// A movie of `frame_ms` frames whose picture is a function of `shown(n)` for
// frame n: blocks of 8×8 pixels in colours hashed from it, so that two
// frames look alike exactly when they show the same picture. Picture
// base + kVariant·v is base with its first 4·v blocks changed: close to
// base, not the same. The first `fixed_columns` columns of blocks show
// shown(n) and the others n, which never repeats, when it is above 0.
// Records the times it was asked for.
constexpr int64_t kVariant = 100000;

struct SyntheticMovie {
  int w = 80, h = 60;
  int32_t frame_ms = 40;
  std::function<int64_t(int64_t)> shown = [](int64_t n) { return n; };
  int fixed_columns = 0;
  std::vector<int32_t> asked;

  // The movie's frame at `ms` (before 0 its first, as Framewell gives it).
  void DrawAt(int32_t ms, uint8_t* frame) const {
    const int64_t n = std::max(0, ms) / frame_ms;
    Draw(shown(n), frame, n + 3 * kVariant);
  }
  void Draw(int64_t picture, uint8_t* frame, int64_t other = 0) const {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t block = uint32_t((y / 8) * 64 + x / 8);
        const int64_t id = fixed_columns > 0 && x / 8 >= fixed_columns ? other : picture;
        const int64_t base = id % kVariant, variant = id / kVariant;
        const uint32_t c = Hash(uint32_t(base + (block < 4 * variant ? 7777 : 0)), block);
        uint8_t* p = At(frame, w, h, x, y);
        p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = 0x5A;
      }
  }
  FrameSource Source() {
    return [this](int32_t ms, uint8_t* frame) {
      asked.push_back(ms);
      DrawAt(ms, frame);
      return true;
    };
  }
};

// ---- a plain search: every pair, then the rule as stated -----------------------

// Grid index k's movie time: start + ⌊k·step·speed / 1000⌋.
int64_t TimeOf(const LoopSearch& s, int64_t k) {
  const int64_t t = k * s.step_ms * s.speed;
  return s.start_ms + (t >= 0 ? t / 1000 : -((-t + 999) / 1000));
}

// The grid's indices from 0 while their time is at most `until`.
int64_t LastIndexUntil(const LoopSearch& s, int64_t until) {
  int64_t k = 0;
  while (TimeOf(s, k + 1) <= until) ++k;
  return k;
}

// The times a search reads: each index's, or the one before it backwards.
std::vector<int32_t> TimesRead(const LoopSearch& s) {
  int64_t last = LastIndexUntil(s, s.end_ms);
  if (s.fixed_start) last = std::min(last, LastIndexUntil(s, int64_t(s.start_ms) + s.max_ms));
  std::vector<int32_t> times;
  for (int64_t k = 0; k <= last; ++k) times.push_back(int32_t(TimeOf(s, k - (s.reverse ? 1 : 0))));
  return times;
}

struct Scored {
  int64_t i, j;  // grid indices
  uint64_t sad;
};

std::vector<LoopCandidate> PlainSearch(const SyntheticMovie& movie, const LoopSearch& s) {
  const CropRect& r = s.region;
  int32_t tw = 0, th = 0;
  LoopThumbSize(r.width ? r.width : movie.w, r.width ? r.height : movie.h, &tw, &th);
  const std::vector<int32_t> read = TimesRead(s);
  auto thumb = [&](int64_t k) {
    std::vector<uint8_t> frame(size_t(movie.w) * movie.h * 4);
    movie.DrawAt(read[size_t(k)], frame.data());
    return LoopThumbnail(frame.data(), movie.w, movie.h, r, tw, th);
  };
  std::vector<Scored> all;
  for (int64_t i = 0; i < int64_t(read.size()); ++i) {
    if (s.fixed_start && i > 0) break;
    for (int64_t j = i + 1; j < int64_t(read.size()); ++j) {
      const int64_t length = TimeOf(s, j) - TimeOf(s, i);
      if (length < s.min_ms || length > s.max_ms) continue;
      const std::vector<uint8_t> ti = thumb(i), tj = thumb(j);
      uint64_t sad = 0;
      for (size_t k = 0; k < ti.size(); ++k) sad += uint64_t(std::abs(ti[k] - tj[k]));
      all.push_back({i, j, sad});
    }
  }
  auto better = [](const Scored& p, const Scored& q) {
    return std::tuple(p.sad, p.i, p.j - p.i) < std::tuple(q.sad, q.i, q.j - q.i);
  };
  std::vector<Scored> kept;
  for (const Scored& p : all) {
    bool beaten = false;
    for (const Scored& q : all)
      beaten = beaten || (std::abs(q.i - p.i) <= kLoopNearSteps &&
                          std::abs(q.j - p.j) <= kLoopNearSteps && better(q, p));
    if (!beaten) kept.push_back(p);
  }
  std::sort(kept.begin(), kept.end(), better);
  if (kept.size() > size_t(s.count)) kept.resize(size_t(s.count));
  std::vector<LoopCandidate> out;
  for (const Scored& p : kept)
    out.push_back({int32_t(TimeOf(s, p.i)), int32_t(TimeOf(s, p.j)),
                   double(p.sad) / double(size_t(tw) * th * 3)});
  return out;
}

std::string Show(const std::vector<LoopCandidate>& loops) {
  std::string s;
  for (const LoopCandidate& c : loops)
    s += std::to_string(c.start_ms) + "-" + std::to_string(c.end_ms) + " (" +
         std::to_string(c.score) + ")  ";
  return s;
}

// ---- the ranking ---------------------------------------------------------------

enum class Pictures {
  Different,    // every frame its own picture
  Repeating,    // every `period` frames again, a little altered (every third time the same)
  Ramp,         // drifting away from the first picture a little each frame for `period` frames
  LeftRepeats,  // the left half repeating, the right half never
};

struct RankCase {
  const char* name;
  int32_t frame_ms;  // the movie's frame duration
  Pictures pictures;
  int64_t period;  // frames
  int32_t start_ms, end_ms, min_ms, max_ms, step_ms;
  bool fixed_start;
  int count;
  int32_t speed = kNormalSpeed;
  bool reverse = false;
  CropRect region = {};
};

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

class LoopRanking : public testing::TestWithParam<RankCase> {};

TEST_P(LoopRanking, IsThePlainSearchsAndKeepsToTheRange) {
  const RankCase& c = GetParam();
  SyntheticMovie movie;
  movie.frame_ms = c.frame_ms;
  // Exact ties and near ones for the ranking to sort out; the ramp's valleys
  // around each whole period hold near copies of their best.
  if (c.pictures == Pictures::Repeating)
    movie.shown = [p = c.period](int64_t n) { return n % p + kVariant * ((n / p) % 3); };
  if (c.pictures == Pictures::Ramp)
    movie.shown = [p = c.period](int64_t n) { return kVariant * (n % p); };
  if (c.pictures == Pictures::LeftRepeats) {
    movie.shown = [p = c.period](int64_t n) { return n % p; };
    movie.fixed_columns = 5;  // the left 40 of 80 pixels
  }
  LoopSearch s{c.start_ms,    c.end_ms, c.min_ms, c.max_ms,  c.step_ms,
               c.fixed_start, c.count,  c.speed,  c.reverse, c.region};
  Progress progress;
  const LoopResult r = FindLoops(movie.Source(), movie.w, movie.h, s, progress.vars());
  ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
  EXPECT_EQ(r.loops, PlainSearch(movie, s)) << Show(r.loops);

  // The grid's indices by time: every start and end is one of them.
  std::map<int32_t, int64_t> index;
  for (int64_t k = 0; k <= LastIndexUntil(s, c.end_ms); ++k) index[int32_t(TimeOf(s, k))] = k;
  ASSERT_FALSE(r.loops.empty());
  EXPECT_LE(r.loops.size(), size_t(c.count));
  for (size_t k = 0; k < r.loops.size(); ++k) {
    const LoopCandidate& l = r.loops[k];
    SCOPED_TRACE(Show({l}));
    EXPECT_GE(l.start_ms, c.start_ms);
    EXPECT_LE(l.end_ms, c.end_ms);
    EXPECT_GE(l.end_ms - l.start_ms, c.min_ms);
    EXPECT_LE(l.end_ms - l.start_ms, c.max_ms);
    ASSERT_TRUE(index.count(l.start_ms) && index.count(l.end_ms)) << "off the grid";
    if (c.fixed_start) {
      EXPECT_EQ(l.start_ms, c.start_ms);
    }
    if (k > 0) {
      EXPECT_LE(r.loops[k - 1].score, l.score);
    }
    for (size_t m = 0; m < k; ++m)
      EXPECT_FALSE(std::abs(index[r.loops[m].start_ms] - index[l.start_ms]) <= kLoopNearSteps &&
                   std::abs(index[r.loops[m].end_ms] - index[l.end_ms]) <= kLoopNearSteps)
          << "a near copy of " << Show({r.loops[m]});
  }

  // Each grid time once, in order (a step earlier backwards), none past the
  // furthest end judged.
  const std::vector<int32_t> grid = TimesRead(s);
  EXPECT_EQ(movie.asked, grid);
  EXPECT_EQ(r.frames_read, int64_t(grid.size()));
  EXPECT_EQ(LoopFramesToRead(s), int64_t(grid.size()));
  EXPECT_EQ(progress.percent.load(), 1.0f);
  EXPECT_EQ(progress.step.load(), kLoopSearchStep);
  EXPECT_TRUE(progress.finished.load());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopRanking,
    testing::Values(
        // A repeating movie: the exact repeats rank first.
        RankCase{"RepeatsOnTheGrid", 40, Pictures::Repeating, 30, 0, 8000, 1000, 6000, 100, false,
                 5},
        RankCase{"RepeatsOffTheGrid", 40, Pictures::Repeating, 27, 300, 7000, 1000, 3000, 100,
                 false, 5},
        RankCase{"RepeatsAtAFinerStep", 40, Pictures::Repeating, 35, 0, 5000, 500, 3000, 50, false,
                 5},
        RankCase{"Ramps", 40, Pictures::Ramp, 20, 0, 6000, 1000, 4000, 40, false, 5},
        RankCase{"SlowRamps", 20, Pictures::Ramp, 19, 100, 5000, 300, 2000, 20, false, 8},
        RankCase{"RampsOffTheGrid", 40, Pictures::Ramp, 17, 0, 7000, 500, 6000, 100, false, 12},
        RankCase{"NothingRepeats", 40, Pictures::Different, 0, 1000, 6000, 1000, 2500, 100, false,
                 5},
        RankCase{"MoreAskedThanApart", 40, Pictures::Different, 0, 0, 1500, 1000, 1500, 100, false,
                 40},
        // Lengths that are not whole steps: the whole ones inside.
        RankCase{"LengthsBetweenSteps", 40, Pictures::Repeating, 12, 0, 4000, 950, 2050, 100, false,
                 5},
        // The range holds exactly one length.
        RankCase{"RangeOfOneLoop", 40, Pictures::Different, 0, 200, 1200, 1000, 6000, 100, false,
                 5},
        // A fixed start: the best end for it, and only its frames read.
        RankCase{"FixedStart", 40, Pictures::Repeating, 30, 500, 9000, 1000, 3000, 100, true, 1},
        RankCase{"FixedStartNearTheEnd", 40, Pictures::Repeating, 30, 500, 2000, 1000, 6000, 100,
                 true, 3},
        RankCase{"FixedStartSeveralEnds", 40, Pictures::Ramp, 20, 0, 9000, 500, 5000, 40, true, 5},
        // As the export plays the range: faster or slower (the grid's steps
        // in movie time, whole or not), backwards, a part of the picture.
        RankCase{"TwiceTheSpeed", 40, Pictures::Repeating, 30, 0, 8000, 1000, 5000, 100, false, 5,
                 2000},
        RankCase{"ASpeedThatSplitsMilliseconds", 40, Pictures::Ramp, 20, 0, 3000, 300, 1500, 30,
                 false, 5, 250},
        RankCase{"SlowMotionFixedStart", 40, Pictures::Repeating, 30, 500, 9000, 1000, 3000, 100,
                 true, 1, 500},
        RankCase{"Backwards", 40, Pictures::Ramp, 17, 0, 6000, 500, 4000, 100, false, 5,
                 kNormalSpeed, true},
        RankCase{"BackwardsFromTheFirstFrame", 40, Pictures::Repeating, 27, 0, 9000, 1000, 6000,
                 100, true, 3, kNormalSpeed, true},
        RankCase{"ALeftRegion", 40, Pictures::LeftRepeats, 30, 0, 6000, 1000, 4000, 100, false, 5,
                 kNormalSpeed, false, CropRect{40, 60, 0, 0}},
        RankCase{"ARegionAtASpeedBackwards", 40, Pictures::LeftRepeats, 25, 200, 9000, 500, 5000,
                 100, true, 4, 1500, true, CropRect{32, 40, 8, 10}}),
    [](const testing::TestParamInfo<RankCase>& i) { return std::string(i.param.name); });

TEST(LoopRanking, ARepeatingMovieRanksItsPeriodFirst) {
  // 27 frames of 40 ms: 1080 ms, off the 100 ms grid; ranges within one step
  // of a multiple of it are the only ones whose two frames agree.
  SyntheticMovie movie;
  movie.shown = [](int64_t n) { return n % 27; };
  LoopSearch s;
  s.start_ms = 100;
  s.end_ms = 9000;
  Progress progress;
  const LoopResult r = FindLoops(movie.Source(), movie.w, movie.h, s, progress.vars());
  ASSERT_EQ(r.status, ExportStatus::Done);
  ASSERT_EQ(r.loops.size(), size_t(kDefaultLoopCount));
  EXPECT_EQ(r.loops[0].score, 0.0) << Show(r.loops);
  for (const LoopCandidate& l : r.loops) {
    if (l.score > 0) continue;
    const int32_t length = l.end_ms - l.start_ms;
    const int32_t periods = (length + 540) / 1080;
    EXPECT_LE(std::abs(length - periods * 1080), 100) << Show({l});
  }
}

// ---- thumbnails ----------------------------------------------------------------

struct ThumbSizeCase {
  int32_t w, h, tw, th;
};

class LoopThumbSizes : public testing::TestWithParam<ThumbSizeCase> {};

TEST_P(LoopThumbSizes, FitTheBoxWithTheAspectKept) {
  const ThumbSizeCase& c = GetParam();
  int32_t tw = 0, th = 0;
  LoopThumbSize(c.w, c.h, &tw, &th);
  EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
  EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
}

INSTANTIATE_TEST_SUITE_P(Table, LoopThumbSizes,
                         testing::Values(ThumbSizeCase{640, 480, 64, 48},
                                         ThumbSizeCase{1920, 1080, 64, 36},
                                         ThumbSizeCase{480, 640, 36, 48},
                                         ThumbSizeCase{65, 48, 64, 47},
                                         ThumbSizeCase{32, 24, 32, 24},  // never enlarged
                                         ThumbSizeCase{1000, 10, 64, 1}, ThumbSizeCase{1, 1, 1, 1}),
                         [](const testing::TestParamInfo<ThumbSizeCase>& i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

TEST(LoopThumbnail, AveragesEveryPixelOnceTopRowFirst) {
  // 131×97 into 64×47: cells of two and three columns, two and three rows.
  // The top 48 rows are one colour and the rest another; a cell straddling
  // the line gets the mean weighted by its rows.
  const int w = 131, h = 97;
  int32_t tw = 0, th = 0;
  LoopThumbSize(w, h, &tw, &th);
  ASSERT_EQ(tw, 64);
  ASSERT_EQ(th, 47);
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = At(frame.data(), w, h, x, y);
      const bool top = y < 48;
      p[0] = top ? 10 : 200;  // blue
      p[1] = 100;             // green
      p[2] = top ? 250 : 0;   // red
      p[3] = 0xFF;            // carries no colour
    }
  const std::vector<uint8_t> t = LoopThumbnail(frame.data(), w, h, CropRect{}, tw, th);
  ASSERT_EQ(t.size(), size_t(tw) * th * 3);
  for (int cy = 0; cy < th; ++cy) {
    // Rows y with y·47/97 = cy.
    int top = 0, rows = 0;
    for (int y = 0; y < h; ++y)
      if (y * th / h == cy) ++rows, top += y < 48;
    for (int cx = 0; cx < tw; ++cx) {
      const uint8_t* c = &t[(size_t(cy) * tw + cx) * 3];
      SCOPED_TRACE("cell " + std::to_string(cx) + "," + std::to_string(cy));
      EXPECT_EQ(c[0], (250 * top + rows / 2) / rows);                      // red
      EXPECT_EQ(c[1], 100);                                                // green
      EXPECT_EQ(c[2], (10 * top + 200 * (rows - top) + rows / 2) / rows);  // blue
    }
  }
}

// ---- the comparison's forms --------------------------------------------------

TEST(LoopDifference, EveryLevelSumsAsThePlainForm) {
  // Lengths around the 16 and 32 bytes the wide forms take at once, from
  // starts off their alignment; noise, and the largest difference there is.
  std::vector<uint8_t> a(9300), b(9300), black(9300, 0), white(9300, 255);
  for (size_t k = 0; k < a.size(); ++k) {
    a[k] = uint8_t(Hash(uint32_t(k), 1));
    b[k] = uint8_t(Hash(uint32_t(k), 2));
  }
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 63, 65, 9215, 9216}) {
    for (size_t offset : {0, 1, 7}) {
      uint64_t noise = 0;
      for (size_t k = 0; k < n; ++k)
        noise += uint64_t(std::abs(int(a[offset + k]) - int(b[offset + 3 + k])));
      for (simd::Level level : simd::UsableLevels()) {
        SCOPED_TRACE(std::string(simd::Name(level)) + ", " + std::to_string(n) + " bytes from " +
                     std::to_string(offset));
        EXPECT_EQ(LoopDifference(&a[offset], &b[offset + 3], n, level), noise);
        EXPECT_EQ(LoopDifference(&white[offset], &black[offset], n, level), 255 * n);
        EXPECT_EQ(LoopDifference(&black[offset], &white[offset], n, level), 255 * n);
        EXPECT_EQ(LoopDifference(&a[offset], &a[offset], n, level), 0u);
      }
    }
  }
}

// ---- errors and cancel ---------------------------------------------------------

LoopSearch Search(int32_t start, int32_t end, int32_t min, int32_t max, int32_t step,
                  int count = kDefaultLoopCount, int32_t speed = kNormalSpeed) {
  LoopSearch s;
  s.start_ms = start;
  s.end_ms = end;
  s.min_ms = min;
  s.max_ms = max;
  s.step_ms = step;
  s.count = count;
  s.speed = speed;
  return s;
}

struct ProblemCase {
  const char* name;
  LoopSearch search;
  LoopProblem problem;
  const char* textHas;
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class LoopProblems : public testing::TestWithParam<ProblemCase> {};

TEST_P(LoopProblems, AreFoundBeforeAnyFrameIsRead) {
  const ProblemCase& c = GetParam();
  EXPECT_EQ(LoopProblemOf(c.search), c.problem);
  SyntheticMovie movie;
  Progress progress;
  const LoopResult r = FindLoops(movie.Source(), movie.w, movie.h, c.search, progress.vars());
  EXPECT_TRUE(progress.finished.load());
  if (c.problem == LoopProblem::None) {
    EXPECT_EQ(r.status, ExportStatus::Done);
    EXPECT_FALSE(r.loops.empty());
    return;
  }
  EXPECT_EQ(r.status, ExportStatus::Failed);
  EXPECT_NE(r.error_text.find(c.textHas), std::string::npos) << r.error_text;
  EXPECT_EQ(r.error_text, LoopProblemText(c.problem, c.search));
  EXPECT_TRUE(movie.asked.empty());
  EXPECT_EQ(LoopFramesToRead(c.search), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopProblems,
    testing::Values(
        ProblemCase{"NoStep", Search(0, 5000, 1000, 6000, 0), LoopProblem::BadStep,
                    "frame step (0 ms)"},
        ProblemCase{"NoCount", Search(0, 5000, 1000, 6000, 100, 0), LoopProblem::BadCount,
                    "no loops"},
        ProblemCase{"MinBelowAStep", Search(0, 5000, 80, 6000, 100), LoopProblem::MinBelowStep,
                    "shortest loop (80 ms) is below one frame step (100 ms)"},
        ProblemCase{"MinAboveMax", Search(0, 9000, 3000, 2000, 100), LoopProblem::MinAboveMax,
                    "shortest loop (3000 ms) is longer than the longest (2000 ms)"},
        ProblemCase{"NoWholeLength", Search(0, 5000, 1050, 1090, 100), LoopProblem::NoWholeLength,
                    "no length from 1050 ms to 1090 ms"},
        ProblemCase{"EndBeforeStart", Search(3000, 2000, 1000, 6000, 100),
                    LoopProblem::EndBeforeStart,
                    "ends (0:00:02.000) before it starts (0:00:03.000)"},
        ProblemCase{"RangeShorterThanMin", Search(2500, 3400, 1000, 6000, 100),
                    LoopProblem::RangeTooShort,
                    "0:00:02.500 to 0:00:03.400 is shorter than the shortest loop (1000 ms)"},
        // The shortest loop rounds up to whole steps: 950 ms is 1000 here.
        ProblemCase{"RangeShorterThanMinInSteps", Search(0, 990, 950, 6000, 100),
                    LoopProblem::RangeTooShort, "shortest loop (1000 ms)"},
        ProblemCase{"SpeedBelowATenth", Search(0, 5000, 1000, 6000, 100, 5, 50),
                    LoopProblem::BadSpeed, "speed 50 is outside 100 to 10000"},
        // At twice the speed a step of the GIF is 200 ms of the movie; at a
        // quarter, 30 ms is 7.5.
        ProblemCase{"MinBelowAStepAtTwiceTheSpeed", Search(0, 5000, 150, 6000, 100, 5, 2000),
                    LoopProblem::MinBelowStep, "below one frame step (200 ms)"},
        ProblemCase{"MinBelowASplitStep", Search(0, 5000, 7, 6000, 30, 5, 250),
                    LoopProblem::MinBelowStep, "below one frame step (7.5 ms)"},
        ProblemCase{"RangeJustLongEnough", Search(0, 1000, 1000, 6000, 100), LoopProblem::None, ""},
        ProblemCase{"MinOfOneStep", Search(0, 300, 100, 100, 100), LoopProblem::None, ""}),
    [](const testing::TestParamInfo<ProblemCase>& i) { return std::string(i.param.name); });

TEST(LoopFinder, StopsAtACancelAndReturnsNoLoops) {
  SyntheticMovie movie;
  Progress progress;
  const FrameSource counting = [&](int32_t ms, uint8_t* frame) {
    movie.Source()(ms, frame);
    if (movie.asked.size() == 7) progress.want_kill = true;
    return true;
  };
  LoopSearch s;
  s.end_ms = 8000;
  const LoopResult r = FindLoops(counting, movie.w, movie.h, s, progress.vars());
  EXPECT_EQ(r.status, ExportStatus::Cancelled);
  EXPECT_TRUE(r.loops.empty());
  EXPECT_EQ(r.frames_read, 7);
  EXPECT_EQ(movie.asked.size(), 7u);
  EXPECT_TRUE(progress.finished.load());
}

TEST(LoopFinder, AFrameNotDeliveredIsBlack) {
  // Frames at and after 2 s are not delivered: the buffer must come zeroed
  // each time, or a picture left from before would be compared.
  SyntheticMovie movie;
  Progress progress;
  std::vector<int32_t> not_zeroed;
  const FrameSource source = [&](int32_t ms, uint8_t* frame) {
    if (std::any_of(frame, frame + movie.w * movie.h * 4, [](uint8_t b) { return b != 0; }))
      not_zeroed.push_back(ms);
    if (ms >= 2000) return false;
    movie.Draw(ms / 40, frame);
    return true;
  };
  LoopSearch s;
  s.end_ms = 4000;
  s.max_ms = 2000;
  const LoopResult r = FindLoops(source, movie.w, movie.h, s, progress.vars());
  ASSERT_EQ(r.status, ExportStatus::Done);
  EXPECT_TRUE(not_zeroed.empty()) << "first at " << not_zeroed.front();
  ASSERT_FALSE(r.loops.empty());
  EXPECT_EQ(r.loops[0].score, 0.0);
  EXPECT_GE(r.loops[0].start_ms, 2000);
}

// ---- --seamless on several readers --------------------------------------------

// A movie whose readers each record the times they were asked for, in order;
// the first is `frames`, the others come from open_reader, which may fail.
struct ReaderLogs {
  const SyntheticMovie* movie = nullptr;
  bool can_open = true;
  std::mutex m;
  std::vector<std::shared_ptr<std::vector<int32_t>>> asked;  // [0]: the first reader

  FrameSource Reader() {
    auto log = std::make_shared<std::vector<int32_t>>();
    {
      std::lock_guard<std::mutex> lock(m);
      asked.push_back(log);
    }
    return [m = movie, log](int32_t ms, uint8_t* frame) {
      log->push_back(ms);
      m->DrawAt(ms, frame);
      return true;
    };
  }
  ChoicesSource Source(std::vector<int64_t> keys) {
    ChoicesSource source;
    source.frames = Reader();
    source.width = movie->w;
    source.height = movie->h;
    source.keyframes_ms = std::move(keys);
    source.open_reader = [this]() -> FrameSource { return can_open ? Reader() : FrameSource(); };
    return source;
  }
};

struct ReadersCase {
  const char* name;
  int threads;
  int32_t key_ms;  // a keyframe every key_ms (0: none known)
  bool can_open;
  bool reverse;
};

void PrintTo(const ReadersCase& c, std::ostream* os) { *os << c.name; }

class SeamlessReaders : public testing::TestWithParam<ReadersCase> {};

TEST_P(SeamlessReaders, RankAsOneReaderAndReadEachJudgedFrameOnce) {
  const ReadersCase& c = GetParam();
  SyntheticMovie movie;
  // Exact ties and near ones, as in the ranking's table.
  movie.shown = [](int64_t n) { return n % 25 + kVariant * ((n / 25) % 3); };
  LoopSearch s;
  s.start_ms = 200;
  s.end_ms = 9000;
  s.min_ms = 1000;
  s.max_ms = 5000;
  s.step_ms = 40;
  s.fixed_start = true;
  s.count = 3;
  s.reverse = c.reverse;
  s.region = {8, 8, 48, 40};
  std::vector<int64_t> keys;
  for (int64_t t = 0; c.key_ms > 0 && t <= 10000; t += c.key_ms) keys.push_back(t);

  ReaderLogs logs;
  logs.movie = &movie;
  logs.can_open = c.can_open;
  Progress progress;
  const LoopResult r = FindLoops(logs.Source(keys), s, progress.vars(), c.threads);
  ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
  Progress one;
  const LoopResult plain = FindLoops(movie.Source(), movie.w, movie.h, s, one.vars());
  EXPECT_EQ(r.loops, plain.loops) << Show(r.loops) << " against " << Show(plain.loops);
  EXPECT_EQ(r.loops, PlainSearch(movie, s)) << Show(r.loops);
  EXPECT_TRUE(progress.finished.load());
  EXPECT_FLOAT_EQ(progress.percent.load(), 1.0f);
  if (c.threads == 1) return;  // the one-reader search, every frame of the grid

  // The start's frame and every candidate end's, each once; none before
  // start + min_ms but the start's.
  const std::vector<int32_t> times = TimesRead(s);
  std::multiset<int32_t> want{times[0]};
  for (size_t k = 1; k < times.size(); ++k)
    if (TimeOf(s, int64_t(k)) - s.start_ms >= s.min_ms) want.insert(times[k]);
  std::multiset<int32_t> got;
  for (const auto& log : logs.asked) got.insert(log->begin(), log->end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(r.frames_read, int64_t(want.size()));
  if (!c.can_open) {
    for (size_t k = 1; k < logs.asked.size(); ++k) EXPECT_TRUE(logs.asked[k]->empty());
  }
  int busy = 0;
  for (size_t k = 0; k < logs.asked.size(); ++k) {
    const std::vector<int32_t>& log = *logs.asked[k];
    if (!log.empty()) ++busy;
    // Forward, and (keyframes known) decoding nothing another reader reads:
    // a frame is decoded from the keyframe at or before it, or from the
    // reader's last frame when that is later.
    for (size_t i = 0; i < log.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(log[i - 1], log[i]) << "reader " << k;
      }
      if (keys.empty()) continue;
      int64_t from = *(std::upper_bound(keys.begin(), keys.end(), int64_t(log[i])) - 1);
      if (i > 0) from = std::max<int64_t>(from, int64_t(log[i - 1]) + 1);
      for (size_t o = 0; o < logs.asked.size(); ++o)
        for (int32_t t : *logs.asked[o])
          if (o != k) {
            EXPECT_FALSE(t >= from && t < log[i]) << "reader " << k << " decodes " << t;
          }
    }
  }
  const int readers = c.can_open ? std::clamp(c.threads / 4, 1, 4) : 1;
  EXPECT_EQ(busy, readers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeamlessReaders,
    testing::Values(ReadersCase{"OneThread", 1, 0, true, false},
                    ReadersCase{"TwoThreadsOneReader", 2, 0, true, false},
                    ReadersCase{"EightThreads", 8, 0, true, false},
                    ReadersCase{"EightThreadsKeyframes", 8, 1000, true, false},
                    ReadersCase{"SixteenThreadsKeyframes", 16, 600, true, false},
                    ReadersCase{"SixteenThreadsKeyframesReverse", 16, 600, true, true},
                    ReadersCase{"EightThreadsNoSecondReader", 8, 0, false, false},
                    ReadersCase{"SixteenThreadsKeyframesNoOtherReader", 16, 600, false, false}),
    [](const testing::TestParamInfo<ReadersCase>& i) { return std::string(i.param.name); });

TEST(SeamlessReaders, StopAtACancelAndReturnNoLoops) {
  SyntheticMovie movie;
  Progress progress;
  std::atomic<int> asked{0};
  ChoicesSource source;
  const FrameSource counting = [&](int32_t ms, uint8_t* frame) {
    movie.DrawAt(ms, frame);
    if (++asked == 7) progress.want_kill = true;
    return true;
  };
  source.frames = counting;
  source.open_reader = [&] { return counting; };
  source.width = movie.w;
  source.height = movie.h;
  LoopSearch s;
  s.end_ms = 30000;
  s.max_ms = 20000;
  s.fixed_start = true;
  s.count = 1;
  const LoopResult r = FindLoops(source, s, progress.vars(), 16);
  EXPECT_EQ(r.status, ExportStatus::Cancelled);
  EXPECT_TRUE(r.loops.empty());
  // Each of the four readers stops at its next frame.
  EXPECT_LE(asked.load(), 7 + 3);
  EXPECT_EQ(r.frames_read, asked.load());
  EXPECT_TRUE(progress.finished.load());
}

}  // namespace
