/*
 * Checks the colour and pixel filters of ZarpImgFunc against fixed expected values: conversions to
 * and from two hue models, greyscale, 3 x 3 convolution, transparency queries and rectangle
 * helpers. The greyscale and convolution filters work in place on the buffer they get, so tests
 * compare with an earlier copy or refill the buffer between calls. Each test makes its own
 * ZarpImgFunc, so a progress callback set in one cannot reach another. Paletted formats also pass
 * a 256-entry palette, and the other formats pass null.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "image/ZarpImgFunc.h"
#include "tests/image/ImageFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ColourModels, RgbToHslAndHsv) {
  struct Case {
    int r, g, b;
    double hslH, hslS, hslL, hsvH, hsvS, hsvV;
  };
  // The lightness model counts hue in sextants (blue is 4) and the value model in degrees (blue is
  // 240); greys have no hue and give -999 in both. For 200,100,100 the lightness 300/510 is above
  // one half, so the spread 100/255 is divided by 2 - 300/255, giving 100/210. For 10,200,10 it is
  // below, so the divisor is the sum 210/255, giving 190/210.
  const Case cases[] = {
      {255, 0, 0, 0, 1, 0.5, 0, 1, 1},
      {0, 0, 255, 4, 1, 0.5, 240, 1, 1},
      {128, 128, 128, -999, 0, 256 / 510.0, -999, 0, 128 / 255.0},
      {0, 0, 0, -999, 0, 0, -999, 0, 0},
      // A negative raw hue: sextant -0.5 for the lightness model, wrapped to 330 degrees.
      {255, 0, 128, -128 / 255.0, 1, 0.5, 360 - 60 * 128 / 255.0, 1, 1},
      {200, 100, 100, 0, (200 - 100) / 255.0 / (2 - 300 / 255.0), 300 / 510.0, 0, 0.5, 200 / 255.0},
      {10, 200, 10, 2, 190 / 255.0 / (210 / 255.0), 210 / 510.0, 120, 0.95, 200 / 255.0},
  };
  ZarpImgFunc f;
  for (const auto& c : cases) {
    double h, s, l;
    f.RGBtoHSL(c.r, c.g, c.b, h, s, l);
    EXPECT_DOUBLE_EQ(h, c.hslH) << c.r << "," << c.g << "," << c.b;
    EXPECT_DOUBLE_EQ(s, c.hslS) << c.r << "," << c.g << "," << c.b;
    EXPECT_DOUBLE_EQ(l, c.hslL) << c.r << "," << c.g << "," << c.b;
    EXPECT_DOUBLE_EQ(f.GetLum(c.r, c.g, c.b), c.hslL);
    EXPECT_DOUBLE_EQ(f.GetSat(c.r, c.g, c.b), c.hslS);
    ZarpImgFunc::RGBtoHSV(c.r, c.g, c.b, h, s, l);
    // Hue in degrees gets an absolute tolerance, since 360 - 60 * 128 / 255 may round differently
    // with another order of operations.
    EXPECT_NEAR(h, c.hsvH, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_DOUBLE_EQ(s, c.hsvS) << c.r << "," << c.g << "," << c.b;
    EXPECT_DOUBLE_EQ(l, c.hsvV) << c.r << "," << c.g << "," << c.b;
  }
  EXPECT_EQ(f.GetMax(3, 9, 5), 9);
  EXPECT_EQ(f.GetMin(3, 9, 5), 3);
}

TEST(ColourModels, BackToColourValuesWithTheirByteOrders) {
  ZarpImgFunc f;
  struct Case {
    const char* name;
    uint32_t got, want;
  };
  // The two directions pack differently: the same red is 0xFFFF0000 from GetRGB but 0xFF0000FF
  // from HSVtoRGB, so results cannot be swapped between them. Fractions are cut, not rounded: 0.5
  // * 255 = 127.5 becomes 0x7F.
  const Case cases[] = {
      {"GetRGB red: red in byte 2", f.GetRGB(0, 1, 0.5), 0xFFFF0000},
      {"GetRGB blue: blue in byte 0", f.GetRGB(4, 1, 0.5), 0xFF0000FF},
      {"GetRGB green", f.GetRGB(2, 1, 0.5), 0xFF00FF00},
      {"GetRGB grey", f.GetRGB(0, 0, 0.5), 0xFF7F7F7F},
      {"GetRGB undefined hue is grey", f.GetRGB(-999, 0.7, 0.5), 0xFF7F7F7F},
      {"GetRGB dark saturated red", f.GetRGB(0, 1, 0.25), 0xFF7F0000},
      {"HSVtoRGB red: red in byte 0", f.HSVtoRGB(0, 1, 1), 0xFF0000FF},
      {"HSVtoRGB blue: blue in byte 2", f.HSVtoRGB(240, 1, 1), 0xFFFF0000},
      {"HSVtoRGB grey", f.HSVtoRGB(0, 0, 0.5), 0xFF7F7F7F},
      {"HSVtoRGB yellow", f.HSVtoRGB(60, 1, 1), 0xFF00FFFF},
      {"HSVtoRGB magenta half way", f.HSVtoRGB(300, 1, 0.5), 0xFF7F007F},
      {"HSVtoRGB sextant 5", f.HSVtoRGB(330, 1, 1), 0xFF7F00FF},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ColourModels, HueOutsideOneTurnNamesADefinedColour) {
  ZarpImgFunc f;
  // Hue wraps by whole turns, so 480 acts as 120 and -120 as 240. The tiny negative is the hard
  // case: adding 360 to it gives exactly 360.0 in a double, which is outside the turn again and
  // must still come out as 0. NaN counts as hue 0.
  const std::array<std::array<double, 2>, 6> same{{
      {360, 0},
      {480, 120},
      {-120, 240},
      {720 + 330, 330},
      {-1e-300, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  }};
  for (const auto& [outside, inside] : same)
    EXPECT_EQ(f.HSVtoRGB(outside, 1, 1), f.HSVtoRGB(inside, 1, 1)) << outside;
  // With an infinite value just the alpha byte is pinned; the colour bytes are left open.
  EXPECT_EQ(f.HSVtoRGB(30, 1, std::numeric_limits<double>::infinity()) >> 24, 0xFFu);
}

TEST(ToGrayscale, AveragesTheColourAndKeepsAlpha) {
  ZarpImgFunc f;
  // The grey is the plain mean, with no weights per channel: (10 + 20 + 30) / 3 = 20 and 255 / 3 =
  // 85.
  Bytes px = {10, 20, 30, 200, 0, 0, 255, 7};
  f.ToGrayscale(px.data(), 2, 1, FMT_BGRA32, nullptr);
  EXPECT_EQ(px, (Bytes{20, 20, 20, 200, 85, 85, 85, 7}));

  // For a paletted image both the indices and the palette are rewritten. Index 4 names 30,60,90
  // with mean 60, so it becomes index 60, and the palette turns into a ramp where entry i is grey
  // i. The ramp's alpha is 255 even where the old entry had 0.
  std::vector<uint32_t> pal(256, 0);
  pal[4] = ZarpImgFunc::RGBA(30, 60, 90, 0);
  pal[5] = ZarpImgFunc::RGBA(255, 255, 255, 255);
  Bytes idx = {4, 5, 0};
  f.ToGrayscale(idx.data(), 3, 1, FMT_PAL8, pal.data());
  EXPECT_EQ(idx, (Bytes{60, 255, 0}));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(pal[i], ZarpImgFunc::RGBA(i, i, i, 255));
}

// A 3 x 3 BGRA32 image of one colour with alpha 77.
Bytes Uniform3x3(uint8_t v) {
  Bytes img;
  for (int i = 0; i < 9; ++i) img.insert(img.end(), {v, v, v, 77});
  return img;
}

TEST(ConvolutionMatrix, IdentityKeepsAndBoxBlurDarkensTheBorder) {
  ZarpImgFunc f;
  const imgtest::Image src = imgtest::RandomImage(5, 4, 4, 11);
  std::vector<uint8_t> img = src.bits;
  const int32_t identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(f.ConvolutionMatrix(img.data(), 5, 4, FMT_BGRA32, nullptr, 3, identity, 1));
  EXPECT_EQ(img, src.bits);

  // The divisor stays 9 at the border although fewer pixels are summed, which is what darkens it:
  // 4 * 90 / 9 = 40 in a corner. The centre reaches 90 only if sums read the unfiltered
  // neighbours, not ones already overwritten.
  const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  Bytes u = Uniform3x3(90);
  ASSERT_TRUE(f.ConvolutionMatrix(u.data(), 3, 3, FMT_BGRA32, nullptr, 3, box, 9));
  // corners see 4 pixels, edges 6, the centre 9: 40, 60, 90
  const uint8_t want[9] = {40, 60, 40, 60, 90, 60, 40, 60, 40};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(u[i * 4], want[i]) << "pixel " << i;
    EXPECT_EQ(u[i * 4 + 3], 77) << "alpha kept";
  }
}

TEST(ConvolutionMatrix, WeightsRunFromTheTopLeftNeighbourAndLimitTo0To255) {
  ZarpImgFunc f;
  // Column 0 bright, rows counted from the top. Weight only the top-left neighbour.
  imgtest::Image img(2, 2, 4, 0);
  img.set32(0, 0, 0xFF0000C8);  // top-left, red 200
  // Element 0 weighs the neighbour one left and one up. Pixel (0, 0) loses its own red in the same
  // pass, yet (1, 1) must still see the old 200.
  const int32_t topLeft[9] = {3, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(f.ConvolutionMatrix(img.data(), 2, 2, FMT_RGBA32, nullptr, 3, topLeft, 2));
  EXPECT_EQ(img.px32(1, 1), 0x000000FFu) << "600 / 2 limited to 255, alpha of (1, 1) kept";
  EXPECT_EQ(img.px32(0, 0), 0xFF000000u) << "nothing above-left of the corner";

  // A negative sum is limited to 0 in the colour bytes, while alpha 0x80 is not filtered.
  const int32_t negative[9] = {0, 0, 0, 0, -1, 0, 0, 0, 0};
  imgtest::Image neg(1, 1, 4);
  neg.set32(0, 0, 0x80102030);
  ASSERT_TRUE(f.ConvolutionMatrix(neg.data(), 1, 1, FMT_RGBA32, nullptr, 3, negative, 1));
  EXPECT_EQ(neg.px32(0, 0), 0x80000000u);
}

TEST(ConvolutionMatrix, ReportsRowsBegunAndRefusesBadArguments) {
  ZarpImgFunc f;
  std::vector<float> seen;
  // The callback gets a percentage that already includes the current row, so three rows start at
  // 33.3 and end at 100, with no call for 0.
  f.progressCallback = [&](float p) { seen.push_back(p); };
  const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  Bytes u = Uniform3x3(90);
  ASSERT_TRUE(f.ConvolutionMatrix(u.data(), 3, 3, FMT_BGRA32, nullptr, 3, box, 9));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FLOAT_EQ(seen[0], 100.0f / 3);
  EXPECT_FLOAT_EQ(seen[2], 100.0f);

  // Taken after the successful blur, so the refused calls below are compared with the blurred
  // pixels.
  const Bytes before = u;
  EXPECT_FALSE(f.ConvolutionMatrix(u.data(), 3, 3, FMT_BGRA32, nullptr, 5, box, 9));
  EXPECT_FALSE(f.ConvolutionMatrix(u.data(), 3, 3, FMT_BGRA32, nullptr, 3, box, 0))
      << "a zero divisor";
  EXPECT_FALSE(f.ConvolutionMatrix(u.data(), 3, 3, FMT_BGRA32, nullptr, 3, nullptr, 1));
  EXPECT_EQ(u, before);
}

TEST(ConvolutionMatrix, PixelsItCannotStoreKeepTheirValue) {
  ZarpImgFunc f;
  const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Palette of black and white: the blurred greys of the border are not in it.
  std::vector<uint32_t> pal(256, 0xFF000000);
  pal[1] = 0xFFFFFFFF;
  Bytes idx(9, 1);
  // A corner would be 4 * 255 / 9 = 113, which the palette lacks, so the pixel keeps index 1. The
  // call still returns true: a pixel that cannot be stored is not a failure.
  ASSERT_TRUE(f.ConvolutionMatrix(idx.data(), 3, 3, FMT_PAL8, pal.data(), 3, box, 9));
  EXPECT_EQ(idx, Bytes(9, 1));
  // A format that SetPixel does not encode is left as it was.
  Bytes rgb(27, 90);
  ASSERT_TRUE(f.ConvolutionMatrix(rgb.data(), 3, 3, FMT_RGB24, nullptr, 3, box, 9));
  EXPECT_EQ(rgb, Bytes(27, 90));
}

TEST(Transparency, RowsColumnsAndImages) {
  ZarpImgFunc f;
  // 2 x 2 BGRA32: the top row clear, the bottom-left pixel opaque.
  imgtest::Image img(2, 2, 4, 0);
  // Alpha 1 is already enough to make the row, the column and the image count as not transparent.
  img.set32(0, 1, 0x01000000);
  EXPECT_TRUE(f.IsRowTransparent(img.data(), 2, 2, FMT_BGRA32, nullptr, 0));
  EXPECT_FALSE(f.IsRowTransparent(img.data(), 2, 2, FMT_BGRA32, nullptr, 1));
  EXPECT_TRUE(f.IsColumnTransparent(img.data(), 2, 2, FMT_BGRA32, nullptr, 1));
  EXPECT_FALSE(f.IsColumnTransparent(img.data(), 2, 2, FMT_BGRA32, nullptr, 0));
  EXPECT_FALSE(f.IsImageTransparent(img.data(), 2, 2, FMT_BGRA32, nullptr, 0));
  // White with alpha 0 is still transparent, because the colour bytes do not count.
  img.set32(0, 1, 0x00FFFFFF);
  EXPECT_TRUE(f.IsImageTransparent(img.data(), 2, 2, FMT_BGRA32, nullptr, 0));
  EXPECT_TRUE(f.IsRowTransparent(img.data(), 2, 2, FMT_BGRA32, nullptr, 5)) << "outside";

  const Bytes black24(12, 0);
  EXPECT_FALSE(f.IsRowTransparent(black24.data(), 2, 2, FMT_BGR24, nullptr, 0))
      << "a format without alpha is opaque";
  // An outside row is transparent even in a format whose inside rows are always opaque, so the
  // range check comes before the format.
  EXPECT_TRUE(f.IsRowTransparent(black24.data(), 2, 2, FMT_BGR24, nullptr, 2)) << "outside";
  EXPECT_FALSE(f.IsImageTransparent(black24.data(), 2, 2, FMT_BGR24, nullptr, 0));
}

TEST(Geometry, IsInRectSmallestEdgeDistanceConstrain) {
  ZarpImgFunc f;
  struct Case {
    std::array<int32_t, 2> pt;
    std::array<int32_t, 4> rect, after;
    bool in;
  };
  // Corners may come in either order, and the call sorts them in place to left, top, right,
  // bottom. Left and top belong to the rectangle, right and bottom do not: x = 5 is outside 0..5.
  const Case cases[] = {
      {{3, 3}, {5, 5, 0, 0}, {0, 0, 5, 5}, true},    {{5, 3}, {5, 5, 0, 0}, {0, 0, 5, 5}, false},
      {{0, 0}, {0, 5, 5, 0}, {0, 0, 5, 5}, true},    {{2, 5}, {0, 0, 5, 5}, {0, 0, 5, 5}, false},
      {{-1, 2}, {-3, 4, 0, 1}, {-3, 1, 0, 4}, true},
  };
  for (const auto& c : cases) {
    // A copy, because IsInRect writes the sorted corners back.
    auto r = c.rect;
    EXPECT_EQ(f.IsInRect(c.pt.data(), r.data()), c.in) << c.pt[0] << "," << c.pt[1];
    EXPECT_EQ(r, c.after);
  }
  EXPECT_EQ(ZarpImgFunc::SmallestEdgeDistance(2, 7, 10, 10), 2);
  // Far edges are measured to the last pixel, not to the size: 10 - 1 - 8 = 1.
  EXPECT_EQ(ZarpImgFunc::SmallestEdgeDistance(6, 8, 10, 10), 1);
  EXPECT_EQ(ZarpImgFunc::SmallestEdgeDistance(5, 5, 10, 6), 0);
  EXPECT_EQ(f.Constrain(-4, 0, 255), 0);
  EXPECT_EQ(f.Constrain(300, 0, 255), 255);
  EXPECT_EQ(f.Constrain(77, 0, 255), 77);
}

}  // namespace
