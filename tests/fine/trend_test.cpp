// Frames along a straight line through two frames: the values on hand
// cases, and every level against the plain form on all byte pairs, spans
// and steps the size estimate uses and beyond.
#include "fine/Trend.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using simd::Level;

TEST(Trend, SlopesAndFramesOnHandCases) {
  const struct {
    uint8_t a, b;
    int32_t span, dt;
    int32_t slope;  // in 1/256 of a level a frame
    uint8_t out;
  } cases[] = {
      {10, 20, 4, -2, 640, 5},       // two and a half levels a frame, two frames back
      {10, 20, 4, 0, 640, 10},       // at a itself
      {20, 10, 4, 2, -640, 15},      // falling, two frames on
      {10, 11, 3, -1, 85, 10},       // 85.33 rounds down; 9.67 rounds to 10
      {10, 11, 512, -1, 1, 10},      // half of 1/256 rounds away from zero
      {11, 10, 512, -1, -1, 11},     // ... also below zero
      {10, 10, 7, -64, 0, 10},       // no change
      {0, 255, 1, -1, 65280, 0},     // would go below black: clamped
      {255, 0, 1, -1, -65280, 255},  // above white: clamped
      {200, 250, 2, 3, 6400, 255},   // past white going on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "->" + std::to_string(c.b) + " span " +
                 std::to_string(c.span) + " dt " + std::to_string(c.dt));
    int32_t slope = 0;
    fine::TrendSlopesPlain(&c.a, &c.b, 1, c.span, &slope);
    EXPECT_EQ(slope, c.slope);
    uint8_t out = 0;
    fine::TrendFramePlain(&c.a, &slope, 1, c.dt, &out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Trend, EveryLevelGivesThePlainBytes) {
  // Every pair of byte values once, shuffled, with lengths that leave
  // every remainder of the vector width.
  std::vector<uint8_t> a, b;
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y) {
      a.push_back(static_cast<uint8_t>(x));
      b.push_back(static_cast<uint8_t>(y));
    }
  std::mt19937 rng(3);
  for (size_t i = a.size() - 1; i > 0; --i) {
    const size_t j = rng() % (i + 1);
    std::swap(a[i], a[j]);
    std::swap(b[i], b[j]);
  }
  for (int32_t span : {1, 2, 3, 7, 63, 64, 255, 1000, 100000}) {
    std::vector<int32_t> plainSlope(a.size());
    fine::TrendSlopesPlain(a.data(), b.data(), a.size(), span, plainSlope.data());
    for (Level level : simd::UsableLevels()) {
      SCOPED_TRACE(std::string(simd::Name(level)) + " span " + std::to_string(span));
      const fine::TrendForms& forms = fine::TrendFormsTable::At(level);
      for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{15}, size_t{17},
                       size_t{33}, a.size()}) {
        std::vector<int32_t> slope(n + 1, 12345);
        forms.slopes(a.data(), b.data(), n, span, slope.data());
        ASSERT_EQ(std::vector<int32_t>(slope.begin(), slope.begin() + n),
                  std::vector<int32_t>(plainSlope.begin(), plainSlope.begin() + n))
            << n;
        EXPECT_EQ(slope[n], 12345) << "written past the end";
      }
      for (int32_t dt : {-64, -33, -2, -1, 0, 1, 5}) {
        std::vector<uint8_t> want(a.size()), got(a.size() + 1, 0xAB);
        fine::TrendFramePlain(a.data(), plainSlope.data(), a.size(), dt, want.data());
        forms.frame(a.data(), plainSlope.data(), a.size(), dt, got.data());
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end() - 1), want) << "dt " << dt;
        EXPECT_EQ(got.back(), 0xAB) << "written past the end";
        // A length that is no multiple of the vector width.
        std::vector<uint8_t> part(21, 0xAB);
        forms.frame(a.data() + 5, plainSlope.data() + 5, 20, dt, part.data());
        EXPECT_EQ(std::vector<uint8_t>(part.begin(), part.begin() + 20),
                  std::vector<uint8_t>(want.begin() + 5, want.begin() + 25));
        EXPECT_EQ(part[20], 0xAB);
      }
    }
  }
}

}  // namespace
