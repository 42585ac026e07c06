// The integer area / linear resampler: the row-at-a-time filter against the
// plain double sum, and the values the filter's definition gives.

#include <gtest/gtest.h>

#include <vector>

#include "image/AreaResize.h"
#include "tests/image/ImageFixture.h"

namespace {

using imgtest::Image;
using imgtest::RandomImage;

Image Resized(const Image& src, int outw, int outh, bool plain = false) {
  Image out(outw, outh, 4, 0xEE);
  const bool ok =
      plain ? zarpimg::AreaResizeByDefinition(src.data(), src.w, src.h, out.data(), outw, outh)
            : zarpimg::AreaResize(src.data(), src.w, src.h, out.data(), outw, outh);
  EXPECT_TRUE(ok) << src.w << "x" << src.h << " -> " << outw << "x" << outh;
  return out;
}

TEST(AreaResize, TheFilterGivesThePlainSumsBytes) {
  const struct {
    int inw, inh, outw, outh;
  } cases[] = {
      {64, 48, 32, 24},  // halving
      {64, 48, 21, 17},  // shrinking by odd ratios
      {37, 29, 36, 28},  // by less than a pixel
      {19, 13, 57, 40},  // growing
      {23, 31, 9, 50},   // one axis shrinks, the other grows
      {1, 1, 7, 5},      // one pixel everywhere
      {40, 1, 3, 1},     // one row
      {1, 40, 1, 64},    // one column
      {17, 11, 17, 11},  // the same size
      {101, 7, 1, 1},    // everything into one pixel
  };
  for (const auto& c : cases) {
    const Image src = RandomImage(c.inw, c.inh, 4, uint32_t(c.inw * 131 + c.outh));
    EXPECT_EQ(Resized(src, c.outw, c.outh).bits, Resized(src, c.outw, c.outh, true).bits)
        << c.inw << "x" << c.inh << " -> " << c.outw << "x" << c.outh;
  }
}

TEST(AreaResize, SameSizeIsACopyAndOneColourStaysOneColour) {
  const Image src = RandomImage(13, 9, 4, 7);
  EXPECT_EQ(Resized(src, 13, 9).bits, src.bits);

  Image flat(30, 20, 4);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) flat.set32(x, y, 0x80C0FF10);
  for (auto [w, h] : {std::pair{7, 3}, {30, 21}, {61, 40}, {1, 1}}) {
    const Image out = Resized(flat, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(out.px32(x, y), 0x80C0FF10u) << w << "x" << h;
  }
}

TEST(AreaResize, ShrinkingAveragesTheCoveredArea) {
  // 2:1 on both axes: the rounded mean of each 2 × 2 block, every byte alike.
  const Image src = RandomImage(6, 4, 4, 11);
  const Image out = Resized(src, 3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) {
        const int sum = src.at(2 * x, 2 * y)[c] + src.at(2 * x + 1, 2 * y)[c] +
                        src.at(2 * x, 2 * y + 1)[c] + src.at(2 * x + 1, 2 * y + 1)[c];
        EXPECT_EQ(out.at(x, y)[c], (sum + 2) / 4) << x << "," << y << " byte " << c;
      }

  // 3 to 2: the middle pixel is split between the two outputs.
  Image row(3, 1, 4);
  row.set32(0, 0, 0);
  row.set32(1, 0, 90);
  row.set32(2, 0, 200);
  const Image two = Resized(row, 2, 1);
  EXPECT_EQ(two.px32(0, 0), 30u);   // (2·0 + 1·90) / 3
  EXPECT_EQ(two.px32(1, 0), 163u);  // (1·90 + 2·200) / 3 = 163.3
}

TEST(AreaResize, GrowingInterpolatesBetweenCentresAndHoldsTheEdges) {
  Image row(2, 1, 4);
  row.set32(0, 0, 0);
  row.set32(1, 0, 200);
  // Output centres at source positions 1/3, 1, 5/3: the first and last lie
  // within half a pixel of the edge, where the edge pixel holds.
  const Image three = Resized(row, 3, 1);
  EXPECT_EQ(three.px32(0, 0), 0u);
  EXPECT_EQ(three.px32(1, 0), 100u);
  EXPECT_EQ(three.px32(2, 0), 200u);
  // 2 to 4: centres at 0.25, 0.75, 1.25, 1.75 pixels, i.e. −0.25, 0.25,
  // 0.75 and 1.25 past the first centre.
  const Image four = Resized(row, 4, 1);
  EXPECT_EQ(four.px32(0, 0), 0u);
  EXPECT_EQ(four.px32(1, 0), 50u);
  EXPECT_EQ(four.px32(2, 0), 150u);
  EXPECT_EQ(four.px32(3, 0), 200u);
}

TEST(AreaResize, RowsKeepTheirOrder) {
  // A bright first stored row stays the first stored row: the filter does
  // not flip what it is given.
  Image src(8, 8, 4);
  for (int x = 0; x < 8; ++x) src.set32(x, src.h - 1, 0xFFFFFFFF);  // stored first
  Image out(4, 4, 4);
  ASSERT_TRUE(zarpimg::AreaResize(src.data(), 8, 8, out.data(), 4, 4));
  EXPECT_EQ(out.bits[0], 128);  // half of the first output row's rows are bright
  EXPECT_EQ(out.bits[out.bits.size() - 1], 0);
}

TEST(AreaResize, RefusesSizesItCannotMake) {
  const Image src = RandomImage(4, 4, 4, 3);
  Image out(2, 2, 4, 0x5C);
  const struct {
    int inw, inh, outw, outh;
  } bad[] = {{0, 4, 2, 2},  {4, 0, 2, 2},     {4, 4, 0, 2},
             {4, 4, 2, -1}, {4, 4, 65536, 1}, {4, 4, 1, 65536}};
  for (const auto& b : bad) {
    EXPECT_FALSE(zarpimg::AreaResizeFits(b.inw, b.inh, b.outw, b.outh));
    EXPECT_FALSE(zarpimg::AreaResize(src.data(), b.inw, b.inh, out.data(), b.outw, b.outh));
  }
  for (uint8_t b : out.bits) ASSERT_EQ(b, 0x5C) << "nothing written";
  EXPECT_TRUE(zarpimg::AreaResizeFits(65535, 8191, 65535, 1));
}

}  // namespace
