/*
 * Checks the image resizers against pixel values worked out by hand, against exact copies and
 * against each other. Bilinear() allocates the output and makes the call under test, so most
 * bilinear tests only compare byte buffers or single 32-bit pixels. The level test fills a
 * reference with ResizeBilinearGeneric and holds the result of each usable SIMD level against it.
 * For ResizeQuick, Labelled() builds sources whose bytes tell their coordinates, and the last test
 * ties both resizers together at a plain halving.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/ImageForms.h"
#include "image/ZarpImgFunc.h"
#include "tests/image/ImageFixture.h"

namespace {

using imgtest::Image;
using imgtest::RandomImage;

// The output takes its pixel size from `src`, so `fmt` must agree with it: a 32-bit format for 4
// bytes, FMT_BGR24 for 3. A failed call is reported but the image is still returned.
Image Bilinear(const Image& src, int outw, int outh, ZARP_IMG_FORMAT fmt, uint8_t fill = 0) {
  Image out(outw, outh, src.bytesPerPixel, fill);
  EXPECT_TRUE(ZarpImgFunc::ResizeBilinear(src.data(), src.w, src.h, fmt, out.data(), outw, outh));
  return out;
}

TEST(ResizeBilinear, SameSizeCopiesExactly) {
  const Image src = RandomImage(7, 5, 4, 1);
  EXPECT_EQ(Bilinear(src, 7, 5, FMT_RGBA32).bits, src.bits);
  const Image src24 = RandomImage(7, 5, 3, 2);
  EXPECT_EQ(Bilinear(src24, 7, 5, FMT_BGR24).bits, src24.bits);
}

TEST(ResizeBilinear, HalvingEvenSizesTakesEverySecondPixelFromTheTopLeft) {
  const Image src = RandomImage(4, 4, 4, 3);
  const Image out = Bilinear(src, 2, 2, FMT_RGBA32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(out.px32(x, y), src.px32(2 * x, 2 * y)) << x << "," << y;
}

TEST(ResizeBilinear, BlendsInDoublePrecisionAndTruncates) {
  // 5 x 1 to 2 x 1: column 1 lies half way between source columns 2 and 3.
  Image row(5, 1, 4);
  row.set32(0, 0, 0x04030201);
  row.set32(2, 0, 100);
  row.set32(3, 0, 201);
  // The step is 5 / 2 = 2.5 source columns, so output column 0 falls exactly on column 0 and is
  // copied unblended.
  const Image out = Bilinear(row, 2, 1, FMT_RGBA32);
  EXPECT_EQ(out.px32(0, 0), 0x04030201u);
  EXPECT_EQ(out.px32(1, 0), 150u) << "0.5 * 100 + 0.5 * 201 = 150.5 truncated";

  // 3 x 3 to 2 x 2: output (1, 1) sits at source (1.5, 1.5) with four weights of 0.25;
  // output (1, 0) at (1.5, 0) between two pixels of the top row.
  Image sq(3, 3, 4);
  sq.set32(1, 0, 7);
  sq.set32(2, 0, 8);
  sq.set32(1, 1, 10);
  sq.set32(2, 1, 20);
  sq.set32(1, 2, 30);
  sq.set32(2, 2, 41);
  const Image o2 = Bilinear(sq, 2, 2, FMT_BGRA32);
  EXPECT_EQ(o2.px32(1, 0), 7u) << "7.5 truncated";
  EXPECT_EQ(o2.px32(1, 1), 25u) << "(10 + 20 + 30 + 41) / 4 = 25.25 truncated";
  EXPECT_EQ(o2.px32(0, 1), sq.px32(0, 2) / 2) << "(0 + 0) at (0, 1.5): half of row 2";
}

TEST(ResizeBilinear, TheFourBytesOfAPixelAreTreatedAlike) {
  // 9 to 5 and 7 to 4 give steps of 1.8 and 1.75, so most pixels are real blends and a byte
  // treated differently would show.
  const Image src = RandomImage(9, 7, 4, 4);
  EXPECT_EQ(Bilinear(src, 5, 4, FMT_RGBA32).bits, Bilinear(src, 5, 4, FMT_BGRA32).bits);
  Image a(5, 4, 4), b(5, 4, 4);
  zarpimg::ResizeBilinearGeneric(src.data(), 9, 7, FMT_RGBA32, a.data(), 5, 4);
  zarpimg::ResizeBilinearGeneric(src.data(), 9, 7, FMT_BGRA32, b.data(), 5, 4);
  EXPECT_EQ(a.bits, b.bits);
}

TEST(ResizeBilinear, EnlargingFadesTheLastColumnTowardZero) {
  // Beyond the last source column the neighbour reads as 0.
  Image src(2, 1, 4);
  src.set32(0, 0, 0xC8C8C8C8);
  src.set32(1, 0, 0xC8C8C8C8);
  // The step is 2 / 4 = 0.5: output column 2 sits exactly on source column 1 and keeps its full
  // value, while column 3 sits at 1.5, giving 0.5 * 200 + 0.5 * 0 = 100 = 0x64 per byte.
  const Image out = Bilinear(src, 4, 1, FMT_RGBA32);
  EXPECT_EQ(out.px32(0, 0), 0xC8C8C8C8u);
  EXPECT_EQ(out.px32(2, 0), 0xC8C8C8C8u);
  EXPECT_EQ(out.px32(3, 0), 0x64646464u) << "half of 200 and half of the 0 beyond";
}

TEST(ResizeBilinear, NoOutputSizeWritesNothing) {
  const Image src = RandomImage(4, 4, 4, 5);
  for (auto fmt : {FMT_RGBA32, FMT_BGR24}) {
    // The 0xAB filling makes a stray write visible. A zero or negative output size still counts as
    // success.
    Image out(4, 4, 4, 0xAB);
    EXPECT_TRUE(ZarpImgFunc::ResizeBilinear(src.data(), 4, 4, fmt, out.data(), 0, 4));
    EXPECT_TRUE(ZarpImgFunc::ResizeBilinear(src.data(), 4, 4, fmt, out.data(), 4, -1));
    EXPECT_TRUE(ZarpImgFunc::ResizeQuick(src.data(), 4, 4, 32, out.data(), 0, 0));
    EXPECT_EQ(out.bits, std::vector<uint8_t>(out.bits.size(), 0xAB));
  }
}

// Every level gives exactly the bytes of the per-pixel path, the plain one.
TEST(ResizeBilinear, EveryLevelMatchesThePerPixelPath) {
  struct Case {
    int inw, inh, outw, outh;
  };
  // Mixes even and odd sizes, enlarging, single rows and columns, an unchanged size and, last, a
  // source of zero width.
  const Case cases[] = {
      {640, 480, 320, 240}, {321, 241, 160, 120}, {7, 5, 3, 2},  {3, 3, 7, 9},
      {1, 1, 1, 1},         {10, 1, 3, 1},        {1, 10, 1, 4}, {5, 5, 5, 5},
      {16, 9, 15, 8},       {100, 75, 33, 61},    {2, 2, 5, 1},  {0, 4, 2, 2},
  };
  uint32_t seed = 10;
  for (const auto& c : cases) {
    const Image src = RandomImage(c.inw, c.inh, 4, seed++);
    // The reference and the tested image start from different fillings, so a byte that either path
    // leaves unwritten makes the comparison fail.
    Image plain(c.outw, c.outh, 4, 0x5A);
    zarpimg::ResizeBilinearGeneric(src.data(), c.inw, c.inh, FMT_RGBA32, plain.data(), c.outw,
                                   c.outh);
    for (simd::Level level : simd::UsableLevels()) {
      Image fast(c.outw, c.outh, 4, 0xA5);
      for (auto fmt : {FMT_RGBA32, FMT_BGRA32})
        ZarpImgFunc::ResizeBilinear(src.data(), c.inw, c.inh, fmt, fast.data(), c.outw, c.outh,
                                    level);
      EXPECT_EQ(plain.bits, fast.bits)
          << c.inw << "x" << c.inh << " -> " << c.outw << "x" << c.outh << " " << simd::Name(level);
    }
  }
  // No source at all: every level writes zeros.
  for (simd::Level level : simd::UsableLevels()) {
    Image fast(3, 2, 4, 0xA5);
    ZarpImgFunc::ResizeBilinear(nullptr, 4, 4, FMT_RGBA32, fast.data(), 3, 2, level);
    EXPECT_EQ(fast.bits, std::vector<uint8_t>(fast.bits.size(), 0)) << simd::Name(level);
  }
}

// Each source pixel carries its own coordinates, so a copy shows where it came from.
Image Labelled(int w, int h, int bytesPerPixel) {
  Image img(w, h, bytesPerPixel);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      if (bytesPerPixel == 1) {
        // Column in the low four bits, row in the high four: (5, 2) becomes 0x25. Labels stay
        // unique only while both sides are at most 16.
        p[0] = uint8_t(x | y << 4);
        continue;
      }
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      // Bytes 2 and 3 hold the constants 0xE2 and 0xE3, so a copy that slips within a pixel shows
      // too.
      for (int k = 2; k < bytesPerPixel; ++k) p[k] = uint8_t(0xE0 + k);
    }
  return img;
}

TEST(ResizeQuick, TakesTheNearestPixelByIntegerDivision) {
  struct Case {
    int inw, inh, bytes, outw, outh;
  };
  const Case cases[] = {{4, 4, 4, 2, 2}, {5, 3, 3, 2, 2}, {3, 2, 2, 7, 5}, {6, 6, 1, 4, 3}};
  for (const auto& c : cases) {
    const Image src = Labelled(c.inw, c.inh, c.bytes);
    Image out(c.outw, c.outh, c.bytes, 0xAB);
    EXPECT_TRUE(ZarpImgFunc::ResizeQuick(src.data(), c.inw, c.inh, c.bytes * 8, out.data(), c.outw,
                                         c.outh));
    for (int k = 0; k < c.outh; ++k)
      for (int i = 0; i < c.outw; ++i) {
        // Multiplying before dividing keeps the fraction until the end: for 5 to 2 columns, i = 1
        // gives 5 / 2 = 2. As i stays below outw, the result stays below inw.
        const uint8_t* want = src.at(i * c.inw / c.outw, k * c.inh / c.outh);
        EXPECT_TRUE(std::equal(want, want + c.bytes, out.at(i, k)))
            << c.inw << "x" << c.inh << " -> " << c.outw << "x" << c.outh << " at " << i << ","
            << k;
      }
  }
}

TEST(ResizeQuick, HalvingTakesTheSamePixelsAsBilinear) {
  // At exactly half size the bilinear positions are the whole numbers 0 and 2, so nothing is
  // blended and both methods must agree byte for byte.
  const Image src = RandomImage(4, 4, 4, 6);
  Image quick(2, 2, 4);
  ZarpImgFunc::ResizeQuick(src.data(), 4, 4, 32, quick.data(), 2, 2);
  EXPECT_EQ(quick.bits, Bilinear(src, 2, 2, FMT_RGBA32).bits);
}

}  // namespace
