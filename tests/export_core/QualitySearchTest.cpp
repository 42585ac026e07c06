// The quality search that aims at the limit against the plain halving one:
// the same answer on sizes that do not shrink as the quality rises, within
// kExtraPredictions predictions of halving's worst case, and fewer on the
// sizes real movies predict.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/SizePrediction.h"

using namespace flickerloom::detail;

namespace {

// Predicted sizes at qualities 1..100 by `flickerloom-cli estimate
// --quality Q` (10 fps, the movie's own size): steps every few qualities,
// a cliff, a flat top, and a top that shrinks a little.
// camera pan, 640×480, 12 s at 10 fps.
constexpr int64_t kCameraSizes[100] = {
    4477528,  4504928,  4532574,  4559958,  4600905,  4715899,  4762085,  4778757,  4800282,
    4816743,  4949104,  4996348,  5024533,  5049191,  5075055,  5187501,  5215181,  5229847,
    5244397,  5278887,  5416281,  5446213,  5479186,  5529292,  5546132,  5671937,  5704948,
    5741048,  5786129,  5824927,  5960468,  5999075,  6061195,  6080214,  6111882,  6272895,
    6321869,  6386125,  6431587,  6473633,  6652579,  6694398,  6742208,  6789917,  6821546,
    7004821,  7064962,  7106114,  7143936,  7198443,  7356054,  7422373,  7480187,  7531064,
    7598560,  7789483,  7865664,  7936624,  8012420,  8077283,  8324774,  8404709,  8506984,
    8587473,  8692584,  8990030,  9095220,  9209505,  9335162,  9444097,  9796115,  9914369,
    10024551, 10193695, 10335644, 10739539, 10901078, 11029583, 11221579, 11391384, 11892973,
    12125223, 12432562, 12689994, 13025073, 13580547, 13917758, 14318854, 14676657, 15169995,
    15783350, 16356918, 16895447, 17481748, 18101263, 18733253, 19251966, 19566868, 19725815,
    19346562};

// film, 640×480, 12 s.
constexpr int64_t kFilmSizes[100] = {
    5622922,  5691058,  5733185,  5763406,  5814289,  5934816,  5987727,  6047327,  6101589,
    6128790,  6257408,  6308780,  6404819,  6443146,  6499157,  6631697,  6689524,  6750046,
    6793424,  6845412,  6998591,  7058258,  7104915,  7177790,  7268342,  7414497,  7478548,
    7546740,  7608091,  7686666,  7849186,  7915283,  8002194,  8064368,  8141648,  8334671,
    8396222,  8483789,  8553293,  8617544,  8820560,  8910729,  9009096,  9089797,  9173910,
    9379461,  9487844,  9565592,  9664754,  9754249,  9972951,  10095963, 10186729, 10310036,
    10443444, 10650784, 10771657, 10869458, 11008502, 11092936, 11351358, 11487760, 11615360,
    11742684, 11915124, 12157371, 12320675, 12447974, 12641156, 12796209, 13032037, 13241302,
    13392828, 13598458, 13735448, 14028805, 14179730, 14373894, 14689167, 14872482, 15157520,
    15376440, 15624960, 15861685, 16168466, 16479951, 16757815, 17040411, 17314433, 17673077,
    17949999, 18268500, 18595852, 18846465, 19144021, 19333137, 19478591, 19535174, 19424524,
    18966604};

// still photo with a moving object, 12 s.
constexpr int64_t kStillSizes[100] = {
    947131,  950447,  959820,  965395,  974225,  987381,  997008,  1003686, 1012457, 1026743,
    1036015, 1042877, 1051671, 1063054, 1067458, 1073382, 1082005, 1087335, 1094860, 1102899,
    1113882, 1116924, 1119881, 1126364, 1134589, 1144418, 1147935, 1153808, 1161685, 1167497,
    1191059, 1196544, 1206530, 1213858, 1222650, 1236996, 1253391, 1262329, 1267204, 1272899,
    1280623, 1305882, 1334118, 1380291, 1391699, 1404142, 1414143, 1420406, 1427827, 1444338,
    1511452, 1522855, 1536897, 1575258, 1587547, 1599994, 1612299, 1621996, 1637806, 1644662,
    1663652, 1674188, 1686992, 1694927, 1709352, 1723246, 1736465, 1748750, 1762718, 1776629,
    1794491, 1804981, 1818424, 1836178, 1847985, 1877579, 1888476, 1906606, 1922234, 1937327,
    1987864, 2004529, 2024716, 2041882, 2060517, 2097802, 2118470, 2135839, 2148814, 2170116,
    2196002, 2213231, 2231236, 2246614, 2263533, 2281490, 2299388, 2334798, 2360694, 2457620};

// cut scene, keyframe every 12 frames, 20 s.
constexpr int64_t kSceneSizes[100] = {
    4921666,  4966156,  5025876,  5080332,  5132076,  5210171,  5271693,  5331181,  5386031,
    5424690,  5487407,  5537457,  5598685,  5637974,  5690471,  5722280,  5781370,  5834778,
    5862547,  5912980,  5991438,  6044734,  6076534,  6124344,  6167908,  6196656,  6228277,
    6281569,  6339996,  6383268,  6763089,  7161378,  7543978,  8023413,  8400176,  8750100,
    9134334,  9539328,  9877781,  10219611, 10552526, 10931907, 11260893, 11577029, 11928493,
    12267627, 12564677, 12814448, 13159163, 13459400, 13779391, 14048219, 14357727, 14627916,
    14872093, 15165018, 15456266, 15710997, 15949926, 16220133, 16518564, 16749994, 16981954,
    17231020, 17458743, 17678887, 17911486, 18145389, 18340023, 18556079, 18761202, 18985268,
    19143204, 19296995, 19479079, 19635744, 19782370, 19913555, 20074008, 20199196, 20358197,
    20464996, 20602441, 20712529, 20816262, 20925766, 21026955, 21121007, 21206090, 21300993,
    21319781, 21332747, 21336487, 21340682, 21344243, 21344986, 21354749, 21366350, 21349017,
    21361656};

// A size for each quality from 1 to 100, with a name that the failure messages print.
struct Curve {
  std::string name;
  std::function<int64_t(int)> size;
};

// Entry 0 belongs to quality 1, hence the q - 1. The lambda holds a reference to the table and not
// a copy, so the table must outlive the curve; the constexpr tables above last as long as the
// program.
Curve Measured(const std::string& name, const int64_t (&sizes)[100]) {
  return {name, [&sizes](int q) { return sizes[q - 1]; }};
}

// The same, never shrinking: each size at least the one below it.
Curve Rising(const std::string& name, const int64_t (&sizes)[100]) {
  // The largest of the first q entries, which are qualities 1..q. Film falls from 19535174 at 98
  // to 19424524 at 99 and 18966604 at 100, so here all three give 19535174.
  return {name + " rising", [&sizes](int q) { return *std::max_element(sizes, sizes + q); }};
}

// None of these sizes falls as the quality rises, which is what makes the highest fitting quality
// a single answer that both searches must reach. The shapes include long runs of equal sizes,
// zeros (up to quality 19) and jumps: the cliff goes from 1040 at 40 to 2^40 at 41. A curve added
// here must not shrink either.
std::vector<Curve> Curves() {
  return {
      {"straight", [](int q) { return int64_t(q) * 1000; }},
      {"geometric", [](int q) { return int64_t(100000 * std::pow(1.03, q)); }},
      {"convex", [](int q) { return int64_t(q) * q * q; }},
      {"concave", [](int q) { return int64_t(1e6 * std::sqrt(double(q))); }},
      {"steps of five", [](int q) { return int64_t(5000) * ((q + 4) / 5); }},
      {"flat", [](int) { return int64_t(7777); }},
      {"cliff", [](int q) { return q <= 40 ? 1000 + q : int64_t(1) << 40; }},
      {"flat, then a steep rise",
       [](int q) { return q < 90 ? int64_t(500) : int64_t(500) << (q - 89); }},
      {"nothing at first", [](int q) { return q < 20 ? int64_t(0) : int64_t(q) * 100; }},
      Rising("camera", kCameraSizes),
      Rising("film", kFilmSizes),
      Rising("still", kStillSizes),
      Rising("scene", kSceneSizes),
  };
}

// Limits that fall on, next to and between a curve's sizes in lo..hi,
// below them all and above them all.
std::vector<int64_t> LimitsFor(const Curve& c, int lo, int hi) {
  // The set sorts the limits and drops repeats: the flat curve gives just 0, 1, 7776, 7777, 7778
  // and the maximum, however wide the range.
  std::set<int64_t> limits = {0, 1, std::numeric_limits<int64_t>::max()};
  // A size of 5000 gives the limits 4999, 5000 and 5001, so an error of one in the comparison
  // shows up; a size equal to the limit counts as fitting. The clamp keeps a size of 0 from giving
  // a negative limit.
  for (int q = lo; q <= hi; ++q)
    for (int64_t d : {-1, 0, 1}) limits.insert(std::max<int64_t>(c.size(q) + d, 0));
  return {limits.begin(), limits.end()};
}

// A search's result together with the qualities it asked for, in the order of asking and with any
// repeats kept.
struct Counted {
  QualitySearch found;
  std::vector<int> asked;
};

// Runs either search with a predictor that reads the curve, notes each quality asked for and
// checks that it lies in lo..hi. This predictor always returns a size, so a search run through
// here has no cause to give up.
template <typename Search>
Counted Counting(Search search, const Curve& c, int lo, int hi, int64_t limit) {
  Counted r;
  r.found = search(lo, hi, limit, [&](int q) -> std::optional<int64_t> {
    // EXPECT and not ASSERT, because ASSERT's plain return would not compile in a lambda that
    // returns a value.
    EXPECT_GE(q, lo);
    EXPECT_LE(q, hi);
    r.asked.push_back(q);
    return c.size(q);
  });
  return r;
}

// The smallest k with 2^k at least the number of possible outcomes: one for each quality in the
// range and one for nothing fitting. Each prediction answers yes or no and so at best halves them.
// 1..100 has 101 outcomes and needs 7, 37..64 has 29 and needs 5, and 5..5 has 2 and needs 1.
int HalvingWorst(int lo, int hi) {
  int k = 0;
  while ((1 << k) < hi - lo + 2) ++k;
  return k;
}

TEST(QualitySearch, SameAnswerAsHalvingOnSizesThatDoNotShrink) {
  // Besides the full range, these try a lower top, a stretch in the middle, two neighbours and a
  // single quality, where the first and last quality are the same.
  const struct { int lo, hi; } ranges[] = {{1, 100}, {1, 90}, {37, 64}, {99, 100}, {5, 5}};
  for (const Curve& c : Curves()) {
    for (const auto& range : ranges) {
      for (int64_t limit : LimitsFor(c, range.lo, range.hi)) {
        const Counted aimed = Counting(HighestFittingQuality, c, range.lo, range.hi, limit);
        const Counted halved = Counting(BisectFittingQuality, c, range.lo, range.hi, limit);
        const std::string where = c.name + " " + std::to_string(range.lo) + ".." +
                                  std::to_string(range.hi) + " limit " + std::to_string(limit);
        ASSERT_FALSE(aimed.found.gave_up) << where;
        EXPECT_EQ(aimed.found.fits, halved.found.fits) << where;
        // Compared even when nothing fits, so both searches must also name the same quality in
        // that case.
        EXPECT_EQ(aimed.found.quality, halved.found.quality) << where;
        // The reported size must belong to the quality returned and not to whichever one was asked
        // last; this too holds when nothing fits.
        EXPECT_EQ(aimed.found.predicted, c.size(aimed.found.quality)) << where;
        EXPECT_LE(int(aimed.asked.size()), HalvingWorst(range.lo, range.hi) + kExtraPredictions)
            << where;
        // Sorting a copy brings repeats next to each other, where adjacent_find sees them, and
        // leaves the order of asking intact.
        std::vector<int> sorted = aimed.asked;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << where << ": a quality asked twice";
      }
    }
  }
}

// A limit every quality meets takes one prediction, one far below what the
// lowest quality comes to on measured sizes two (the top, then the lowest).
TEST(QualitySearch, ClearCasesTakeOneOrTwoPredictions) {
  for (const Curve& c : Curves()) {
    // The limit equals the size at 100 exactly, so this also checks that the top quality is tried
    // first and that an equal size fits.
    const Counted r = Counting(HighestFittingQuality, c, 1, 100, c.size(100));
    EXPECT_TRUE(r.found.fits) << c.name;
    EXPECT_EQ(r.found.quality, 100) << c.name;
    EXPECT_EQ(r.asked, std::vector<int>{100}) << c.name;
  }
  for (const Curve& c : {Measured("camera", kCameraSizes), Measured("film", kFilmSizes),
                         Measured("still", kStillSizes), Measured("scene", kSceneSizes)}) {
    // A third of the lowest size is far out of reach: for camera, 4477528 / 3 is 1492509. After
    // the top fails the search must go straight to quality 1, without stepping down through the
    // middle.
    const Counted r = Counting(HighestFittingQuality, c, 1, 100, c.size(1) / 3);
    EXPECT_FALSE(r.found.fits) << c.name;
    EXPECT_EQ(r.found.quality, 1) << c.name;
    EXPECT_EQ(r.found.predicted, c.size(1)) << c.name;
    EXPECT_EQ(r.asked, (std::vector<int>{100, 1})) << c.name;
  }
}

// Limits spread evenly in log size from below the lowest size to above the
// highest, as a user's might be.
std::vector<int64_t> SpreadLimits(const Curve& c) {
  // Starting 5% under the lowest size and ending 5% over the highest brings in a few limits that
  // nothing meets and a few that everything meets.
  const double low = double(c.size(1)) * 0.95, high = double(c.size(100)) * 1.05;
  std::vector<int64_t> limits;
  // Dividing by 199.0 takes the exponent from exactly 0 to exactly 1, so the first limit is low
  // and the last is high; an integer 199 would give 0 for all but the last.
  for (int i = 0; i < 200; ++i) limits.push_back(int64_t(low * std::pow(high / low, i / 199.0)));
  return limits;
}

TEST(QualitySearch, FewerPredictionsOnMeasuredSizes) {
  // The rising form is used so that both searches settle on the same quality and their counts
  // stand for the same work.
  for (const Curve& c : {Rising("camera", kCameraSizes), Rising("film", kFilmSizes),
                         Rising("still", kStillSizes), Rising("scene", kSceneSizes)}) {
    double aimed = 0, halved = 0;
    for (int64_t limit : SpreadLimits(c)) {
      aimed += double(Counting(HighestFittingQuality, c, 1, 100, limit).asked.size());
      halved += double(Counting(BisectFittingQuality, c, 1, 100, limit).asked.size());
    }
    // The totals over all 200 limits are compared, so a single limit may still cost more than
    // halving. If halving asked 1300 times, aiming would have to stay under 1170.
    EXPECT_LT(aimed, halved * 0.9) << c.name;
  }
}

// Where the measured sizes shrink as the quality rises (at the top of the
// film and the camera pan) the searches may settle on different qualities,
// but each on one that fits with the next one tried not fitting.
TEST(QualitySearch, AnswerFitsWhereSizesShrink) {
  for (const Curve& c : {Measured("camera", kCameraSizes), Measured("film", kFilmSizes),
                         Measured("still", kStillSizes), Measured("scene", kSceneSizes)}) {
    for (int64_t limit : LimitsFor(c, 1, 100)) {
      const Counted r = Counting(HighestFittingQuality, c, 1, 100, limit);
      const std::string where = c.name + " limit " + std::to_string(limit);
      // Nothing fitting is accepted only if quality 1 itself is over the limit; there is then no
      // chosen quality to check further.
      if (!r.found.fits) {
        EXPECT_GT(c.size(1), limit) << where;
        continue;
      }
      EXPECT_LE(r.found.predicted, limit) << where;
      // The next quality up must really have been asked and found too large, not just assumed to
      // be. Film with a limit of 19500000 shows why two answers can pass: 97 fits at 19478591, 98
      // does not at 19535174, and 99 and 100 fit again. So 97 passes if 98 was asked, and 100
      // passes because nothing lies above it.
      const int above = r.found.quality + 1;
      if (above <= 100) {
        EXPECT_NE(std::find(r.asked.begin(), r.asked.end(), above), r.asked.end()) << where;
        EXPECT_GT(c.size(above), limit) << where;
      }
    }
  }
}

TEST(QualitySearch, GivingUpEndsEitherSearch) {
  // One function type lets both searches sit in an array and run through the same checks.
  const std::function<QualitySearch(int, int, int64_t,
                                    const std::function<std::optional<int64_t>(int)>&)>
      searches[] = {HighestFittingQuality, BisectFittingQuality};
  for (const auto& search : searches) {
    // Moves the failing prediction from the first call to the fourth, so giving up is tried at the
    // start and in the middle of a search. Both searches must need at least four predictions for
    // this limit, or the count below would not match.
    for (int last = 1; last <= 4; ++last) {
      int calls = 0;
      const QualitySearch r = search(1, 100, 40000, [&](int q) -> std::optional<int64_t> {
        if (++calls == last) return std::nullopt;
        return int64_t(q) * 1000;
      });
      EXPECT_TRUE(r.gave_up) << last;
      // Holds even if a quality asked earlier did fit: a search that gave up reports no answer.
      EXPECT_FALSE(r.fits) << last;
      // Equality shows two things: the search got as far as the failing prediction, and it asked
      // for nothing after it.
      EXPECT_EQ(calls, last);
    }
  }
}

}  // namespace
