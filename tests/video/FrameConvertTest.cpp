// The 4:2:0 to raw-frame conversion: colours, row order, chroma placement,
// bands, and every level against the plain one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "video/FrameConvert.h"

namespace {

using framewell::ConvertYuv420Placed;
using framewell::ConvertYuv420Rows;
using framewell::Placement;
using framewell::PlacePixels;
using framewell::UprightPlacement;
using framewell::YuvMatrix;
using framewell::YuvPlanes;

// Planes are packed without padding, so each stride equals the plane's width, and chroma sizes
// round up: a 3x3 picture has 2x2 samples in u and in v. The constructor relies on the member
// order, because y and u are sized from w and h, and v from u. Planes() hands out pointers into
// the vectors, so the Picture must outlive their use.
struct Picture {
  int w, h;
  std::vector<uint8_t> y, u, v;
  Picture(int w_, int h_)
      : w(w_), h(h_), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
  YuvPlanes Planes() const { return {y.data(), u.data(), v.data(), w, (w + 1) / 2, (w + 1) / 2}; }
};

// Converts all rows in one call into a tightly packed frame of 4 bytes a pixel; the tests compare
// against this whole-picture result.
std::vector<uint8_t> Convert(const Picture& p, bool full, YuvMatrix m,
                             simd::Level level = simd::Active()) {
  std::vector<uint8_t> out(size_t(p.w) * p.h * 4);
  ConvertYuv420Rows(p.Planes(), p.w, p.h, full, m, 0, p.h, out.data(), level);
  return out;
}

TEST(FrameConvert, KnownColours) {
  // Expected values from the colour model in floating point.
  struct Case {
    YuvMatrix m;
    bool full;
    int y, u, v;
  };
  const Case cases[] = {
      {YuvMatrix::Bt601, false, 16, 128, 128},  {YuvMatrix::Bt601, false, 235, 128, 128},
      {YuvMatrix::Bt601, false, 81, 90, 240},   {YuvMatrix::Bt601, false, 145, 54, 34},
      {YuvMatrix::Bt601, false, 41, 240, 110},  {YuvMatrix::Bt601, true, 0, 128, 128},
      {YuvMatrix::Bt601, true, 255, 128, 128},  {YuvMatrix::Bt601, true, 76, 85, 255},
      {YuvMatrix::Bt709, false, 63, 102, 240},  {YuvMatrix::Bt709, false, 173, 42, 26},
      {YuvMatrix::Bt709, true, 54, 99, 255},    {YuvMatrix::Bt601, false, 0, 0, 0},
      {YuvMatrix::Bt709, false, 255, 255, 255},
  };
  for (const Case& c : cases) {
    // One pixel has exactly one sample in each plane, so no neighbour can influence the result.
    Picture p(1, 1);
    p.y[0] = uint8_t(c.y);
    p.u[0] = uint8_t(c.u);
    p.v[0] = uint8_t(c.v);
    std::vector<uint8_t> px = Convert(p, c.full, c.m);
    double kr = c.m == YuvMatrix::Bt601 ? 0.299 : 0.2126,
           kb = c.m == YuvMatrix::Bt601 ? 0.114 : 0.0722;
    double kg = 1 - kr - kb;
    // Limited range stretches luma 16-235 and chroma 16-240 to full scale: y 235 gives 219 * 255 /
    // 219 = 255.
    double yy = c.full ? c.y : (c.y - 16) * 255.0 / 219;
    double cb = c.full ? c.u - 128 : (c.u - 128) * 255.0 / 224;
    double cr = c.full ? c.v - 128 : (c.v - 128) * 255.0 / 224;
    // For Bt601 limited 81, 90, 240: yy is about 75.7 and cr 127.5, so r is about 254.4, while b
    // comes to about -1 and is clipped to 0.
    double r = yy + 2 * (1 - kr) * cr, b = yy + 2 * (1 - kb) * cb;
    double g = yy - 2 * (1 - kb) * kb / kg * cb - 2 * (1 - kr) * kr / kg * cr;
    auto clip = [](double x) { return std::min(255.0, std::max(0.0, x)); };
    // Bytes lie in the order blue, green, red, 255. The tolerance of 1 leaves room for integer
    // rounding.
    EXPECT_NEAR(px[0], clip(b), 1.0) << c.y << "," << c.u << "," << c.v;
    EXPECT_NEAR(px[1], clip(g), 1.0) << c.y << "," << c.u << "," << c.v;
    EXPECT_NEAR(px[2], clip(r), 1.0) << c.y << "," << c.u << "," << c.v;
    EXPECT_EQ(px[3], 255);
  }
}

TEST(FrameConvert, RowsBottomUpAndChromaOverTwoByTwo) {
  // 3x3: chroma samples cover 2x2 pixels, the last column and row alone.
  Picture p(3, 3);
  // Luma runs from 16 to 176 with no value repeated, and the four chroma pairs differ too, so a
  // swapped row, column or sample shows up.
  for (int i = 0; i < 9; ++i) p.y[size_t(i)] = uint8_t(16 + 20 * i);
  const uint8_t cbs[4] = {128, 200, 60, 128}, crs[4] = {128, 60, 200, 240};
  std::memcpy(p.u.data(), cbs, 4);
  std::memcpy(p.v.data(), crs, 4);
  std::vector<uint8_t> px = Convert(p, false, YuvMatrix::Bt601);
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < 3; ++x) {
      Picture one(1, 1);
      one.y[0] = p.y[size_t(row * 3 + x)];
      // Row 2, column 1 gives 1 * 2 + 0 = 2, the lower left sample; only the corner pixel uses
      // sample 3.
      int c = (row / 2) * 2 + x / 2;
      one.u[0] = cbs[c];
      one.v[0] = crs[c];
      std::vector<uint8_t> expect = Convert(one, false, YuvMatrix::Bt601);
      const uint8_t* got = px.data() + (size_t(2 - row) * 3 + x) * 4;  // top row is the last one
      EXPECT_EQ(std::memcmp(got, expect.data(), 4), 0) << "row " << row << " column " << x;
    }
  }
}

TEST(FrameConvert, EveryLevelAndBandsMatchThePlainWhole) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(5);
  struct Size {
    int w, h;
  };
  for (Size s : {Size{1, 1}, Size{2, 2}, Size{3, 5}, Size{17, 9}, Size{64, 2}, Size{321, 241},
                 Size{640, 480}, Size{1921, 3}}) {
    Picture p(s.w, s.h);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (auto& b : *plane) b = uint8_t(rng());
    for (bool full : {false, true}) {
      for (YuvMatrix m : {YuvMatrix::Bt601, YuvMatrix::Bt709}) {
        const std::vector<uint8_t> plain = Convert(p, full, m, simd::Level::Plain);
        for (simd::Level level : simd::UsableLevels()) {
          ASSERT_EQ(Convert(p, full, m, level), plain) << s.w << "x" << s.h << simd::Name(level);
          // In two bands, and into a frame that does not start on a word.
          std::vector<uint8_t> shifted(plain.size() + 1);
          // Heights 1 and 2 give an empty first band; height 5 splits at row 1, in the middle of a
          // chroma row.
          int split = s.h / 3;
          // Both calls get the start of the whole frame, not of their band, and the later rows go
          // first, so neither band may depend on the other or overwrite it.
          ConvertYuv420Rows(p.Planes(), s.w, s.h, full, m, split, s.h, shifted.data() + 1, level);
          ConvertYuv420Rows(p.Planes(), s.w, s.h, full, m, 0, split, shifted.data() + 1, level);
          ASSERT_EQ(std::memcmp(shifted.data() + 1, plain.data(), plain.size()), 0)
              << s.w << "x" << s.h << " " << simd::Name(level);
        }
      }
    }
  }
}

// Where a picture's pixel (x, y) is shown in a w x h picture turned
// clockwise by `turns` quarter turns after its rows were put upside down,
// as (column, row from the top) of the upright picture; with its size.
struct Shown {
  int x, y, w, h;
};
Shown ShownAt(int x, int y, int w, int h, int turns, bool flipRows) {
  if (flipRows) y = h - 1 - y;
  for (int t = 0; t < turns; ++t) {
    const int turnedX = h - 1 - y;
    y = x;
    x = turnedX;
    std::swap(w, h);
  }
  return {x, y, w, h};
}

// Each of the eight ways a picture can be shown upright, at odd sizes and
// past the conversion's band of rows, and into a frame that does not start
// on a word: every pixel converted as the plain conversion converts it, at
// the place the turn gives; the same bytes at every level.
TEST(FrameConvert, PlacedPixelsLandWhereTheTurnShowsThem) {
  std::mt19937 rng(9);
  struct Size {
    int w, h;
  };
  for (Size s : {Size{1, 1}, Size{2, 3}, Size{5, 3}, Size{17, 33}, Size{40, 16}, Size{161, 121}}) {
    Picture p(s.w, s.h);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (auto& b : *plane) b = uint8_t(rng());
    const std::vector<uint8_t> plain = Convert(p, false, YuvMatrix::Bt709, simd::Level::Plain);
    for (int turns = 0; turns < 4; ++turns) {
      for (bool flip : {false, true}) {
        const Placement place = UprightPlacement(s.w, s.h, turns, flip);
        std::vector<uint8_t> placed(plain.size() + 1, 0x5A);
        ConvertYuv420Placed(p.Planes(), s.w, s.h, false, YuvMatrix::Bt709, place, placed.data() + 1,
                            simd::Level::Plain);
        const uint8_t* got = placed.data() + 1;
        for (int y = 0; y < s.h; ++y) {
          for (int x = 0; x < s.w; ++x) {
            const Shown at = ShownAt(x, y, s.w, s.h, turns, flip);
            const size_t want = (size_t(s.h - 1 - y) * s.w + x) * 4;  // plain: bottom row first
            const size_t where = (size_t(at.h - 1 - at.y) * at.w + at.x) * 4;
            ASSERT_EQ(std::memcmp(got + where, plain.data() + want, 4), 0)
                << s.w << "x" << s.h << " turns " << turns << " flip " << flip << " pixel " << x
                << "," << y;
          }
        }
        // The pixels of a picture converted by swscale, placed the same way.
        std::vector<uint8_t> topDown(plain.size());
        for (int y = 0; y < s.h; ++y)
          std::memcpy(topDown.data() + size_t(y) * s.w * 4,
                      plain.data() + size_t(s.h - 1 - y) * s.w * 4, size_t(s.w) * 4);
        std::vector<uint8_t> copied(plain.size());
        PlacePixels(topDown.data(), int64_t(s.w) * 4, s.w, 0, s.h, place, copied.data());
        EXPECT_EQ(std::memcmp(copied.data(), got, plain.size()), 0)
            << s.w << "x" << s.h << " turns " << turns << " flip " << flip;
        for (simd::Level level : simd::UsableLevels()) {
          std::vector<uint8_t> again(plain.size());
          ConvertYuv420Placed(p.Planes(), s.w, s.h, false, YuvMatrix::Bt709, place, again.data(),
                              level);
          ASSERT_EQ(std::memcmp(again.data(), got, plain.size()), 0)
              << s.w << "x" << s.h << " " << simd::Name(level);
        }
      }
    }
  }
}

}  // namespace
