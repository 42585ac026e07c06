/*
 * Drives pixel format conversion, and the palette searches behind it, with tiny hand-made images.
 * Source bytes, and a source palette where a case has one, go into ChangeImageFormat, and the
 * destination bytes and palette that come out are compared with worked values. Destinations are
 * often prefilled with a marker such as 0xAA, so a byte left unwritten, or written by a refused
 * call, shows up. Later tests check the colour count, the nearest match and the exact lookup on
 * their own. Colour values hold red in the lowest byte and alpha in the highest.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/ZarpImgFunc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Palette = std::vector<uint32_t>;  // on the heap, so a stray entry past 256 is caught

// One pixel before and after a conversion, as raw bytes in memory order, so 16-bit words appear
// low byte first.
struct PairCase {
  const char* name;
  ZARP_IMG_FORMAT from;
  Bytes pixel;
  ZARP_IMG_FORMAT to;
  Bytes expected;
};

TEST(ChangeImageFormat, EveryPairConvertsAPixel) {
  Palette pal(256, 0);
  pal[1] = 0x00F8F8F8;  // alpha 0
  pal[2] = ZarpImgFunc::RGBA(1, 2, 3, 4);
  // BGRA32 {8, 16, 24, 255} drops three bits per channel to blue 1, green 2, red 3, giving 1 | 2
  // << 5 | 3 << 10 | 0x8000 = 0x8C41, stored as 0x41, 0x8C. Alpha 128 sets the flag and 127 does
  // not. From 565 the fields are shifted up with zero low bits, so 31 gives 248 and 63 gives 252,
  // whereas from 5551 a field of 31 gives 255.
  const PairCase cases[] = {
      {"PAL8 to BGRA5551 sets the flag even for alpha 0",
       FMT_PAL8,
       {1},
       FMT_BGRA5551,
       {0xFF, 0xFF}},
      {"PAL8 to BGR24", FMT_PAL8, {2}, FMT_BGR24, {3, 2, 1}},
      {"PAL8 to BGRA32", FMT_PAL8, {2}, FMT_BGRA32, {3, 2, 1, 4}},
      {"BGRA5551 to BGR24 widens", FMT_BGRA5551, {0x1F, 0x80}, FMT_BGR24, {255, 0, 0}},
      {"BGRA5551 to BGRA32 with flag", FMT_BGRA5551, {0x1F, 0x80}, FMT_BGRA32, {255, 0, 0, 255}},
      {"BGRA5551 to BGRA32 without flag", FMT_BGRA5551, {0x1F, 0x00}, FMT_BGRA32, {255, 0, 0, 0}},
      {"RGB565 to BGRA32: red from the low bits",
       FMT_RGB565,
       {0x1F, 0x00},
       FMT_BGRA32,
       {0, 0, 248, 255}},
      {"BGR565 to BGRA32: blue from the low bits",
       FMT_BGR565,
       {0x1F, 0x00},
       FMT_BGRA32,
       {248, 0, 0, 255}},
      {"BGR565 green field", FMT_BGR565, {0xE0, 0x07}, FMT_BGRA32, {0, 252, 0, 255}},
      {"BGR24 to BGRA32", FMT_BGR24, {1, 2, 3}, FMT_BGRA32, {1, 2, 3, 255}},
      {"BGR24 to BGRA5551 always flagged", FMT_BGR24, {0xFF, 0, 0}, FMT_BGRA5551, {0x1F, 0x80}},
      {"RGB24 to RGBA32", FMT_RGB24, {1, 2, 3}, FMT_RGBA32, {1, 2, 3, 255}},
      {"BGRA32 to BGRA5551 alpha 128", FMT_BGRA32, {0, 0, 0, 128}, FMT_BGRA5551, {0x00, 0x80}},
      {"BGRA32 to BGRA5551 alpha 127", FMT_BGRA32, {0, 0, 0, 127}, FMT_BGRA5551, {0x00, 0x00}},
      {"BGRA32 to BGRA5551 fields", FMT_BGRA32, {8, 16, 24, 255}, FMT_BGRA5551, {0x41, 0x8C}},
      {"BGRA32 to BGR24", FMT_BGRA32, {1, 2, 3, 4}, FMT_BGR24, {1, 2, 3}},
      {"RGBA32 to RGB24", FMT_RGBA32, {1, 2, 3, 4}, FMT_RGB24, {1, 2, 3}},
  };
  ZarpImgFunc f;
  for (const auto& c : cases) {
    Bytes out(c.expected.size(), 0xAA);
    Palette outPal(256, 0);
    ASSERT_TRUE(f.ChangeImageFormat(c.pixel.data(), 1, 1, c.from, pal.data(), c.to, out.data(),
                                    outPal.data()))
        << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// Going to PAL8, a 32-bit source is matched on all four bytes, so pixels that differ only in alpha
// get separate entries. Bytes {1, 2, 3, 4} are blue, green, red, alpha and become RGBA(3, 2, 1,
// 4).
TEST(ChangeImageFormat, ToPaletteKeepsAlphaOfA32BitSource) {
  ZarpImgFunc f;
  const Bytes px = {1, 2, 3, 4, 1, 2, 3, 5};  // differ only in alpha: two colours
  Bytes out(2, 0xAA);
  Palette pal(256, 0xEEEEEEEE);
  ASSERT_TRUE(
      f.ChangeImageFormat(px.data(), 2, 1, FMT_BGRA32, nullptr, FMT_PAL8, out.data(), pal.data()));
  EXPECT_EQ(out, (Bytes{0, 1}));
  EXPECT_EQ(pal[0], ZarpImgFunc::RGBA(3, 2, 1, 4));
  EXPECT_EQ(pal[1], ZarpImgFunc::RGBA(3, 2, 1, 5));
  EXPECT_EQ(pal[2], 0u) << "the rest of the palette is cleared";
}

// n pixels of BGR24; the first min(n, 256) are distinct greys, any further one is
// (10, 20, 30), whose nearest grey is 20.
Bytes GreysThenColour(int n) {
  // For n = 300 this still yields 257 distinct colours, because the last 44 pixels are identical.
  Bytes img;
  for (int i = 0; i < n; ++i) {
    if (i < 256)
      img.insert(img.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    else
      img.insert(img.end(), {30, 20, 10});
  }
  return img;
}

TEST(ChangeImageFormat, AtMost256ColoursGetAnExactPaletteInOrderOfAppearance) {
  ZarpImgFunc f;
  // Reverse the greys so that first appearance, not value, decides the order.
  Bytes img = GreysThenColour(256);
  // Stopping at 128 swaps each pair once; running on to 256 would swap them back. Pixel i ends up
  // as grey 255 - i.
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 3; ++k) std::swap(img[i * 3 + k], img[(255 - i) * 3 + k]);
  Bytes out(256);
  Palette pal(256, 0xEEEEEEEE);
  ASSERT_TRUE(f.ChangeImageFormat(img.data(), 16, 16, FMT_BGR24, nullptr, FMT_PAL8, out.data(),
                                  pal.data()));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(out[i], i);
    const uint8_t g = uint8_t(255 - i);
    EXPECT_EQ(pal[i], ZarpImgFunc::RGBA(g, g, g, 255));
  }

  // Repeats reuse the index of their first appearance.
  const Bytes rep = {1, 1, 1, 2, 2, 2, 1, 1, 1, 3, 3, 3};
  Bytes out4(4);
  ASSERT_TRUE(
      f.ChangeImageFormat(rep.data(), 4, 1, FMT_BGR24, nullptr, FMT_PAL8, out4.data(), pal.data()));
  EXPECT_EQ(out4, (Bytes{0, 1, 0, 2}));
  // pal still held grey 252 here from the first conversion, so 0 shows that a shorter palette
  // clears what follows it.
  EXPECT_EQ(pal[3], 0u);
}

// With 257 distinct colours an exact palette is impossible, so the input palette becomes the
// target although the source is not PAL8: it is copied to the output palette, and pixels get the
// index of the nearest entry.
TEST(ChangeImageFormat, MoreThan256ColoursAreMappedOntoTheGivenPalette) {
  ZarpImgFunc f;
  const Bytes img = GreysThenColour(257);
  Palette ramp(256);
  for (int i = 0; i < 256; ++i)
    ramp[i] = ZarpImgFunc::RGBA(uint8_t(i), uint8_t(i), uint8_t(i), 255);
  Bytes out(257);
  Palette pal(256, 0);
  ASSERT_TRUE(f.ChangeImageFormat(img.data(), 257, 1, FMT_BGR24, ramp.data(), FMT_PAL8, out.data(),
                                  pal.data()));
  EXPECT_EQ(pal, ramp);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], i);
  // Distance is the sum of absolute channel differences: grey 20 gives 10 + 0 + 10 = 20, grey 19
  // gives 9 + 1 + 11 = 21.
  EXPECT_EQ(out[256], 20) << "(10, 20, 30) is nearest to grey 20";
}

TEST(ChangeImageFormat, Bgr565WithMoreThan256ColoursStaysInsideThePalette) {
  // The colour count cannot read FMT_BGR565, so it takes the exact path; the colours
  // beyond the 256th map onto the palette found so far.
  ZarpImgFunc f;
  const int n = 300;
  Bytes img;
  for (int i = 0; i < n; ++i) {
    const uint16_t w = uint16_t(i * 5);  // distinct 16-bit words, distinct colours
    img.push_back(uint8_t(w));
    img.push_back(uint8_t(w >> 8));
  }
  Bytes out(n, 0xAA);
  Palette pal(256, 0);
  ASSERT_TRUE(
      f.ChangeImageFormat(img.data(), n, 1, FMT_BGR565, nullptr, FMT_PAL8, out.data(), pal.data()));
  Bytes asBgra(size_t(n) * 4);
  // Decoding the same words to BGRA32 supplies the reference colours, so the test does not repeat
  // the 565 bit layout. The output palette may be null here because BGRA32 has none to fill.
  ASSERT_TRUE(f.ChangeImageFormat(img.data(), n, 1, FMT_BGR565, nullptr, FMT_BGRA32, asBgra.data(),
                                  nullptr));
  for (int i = 0; i < n; ++i) {
    const uint32_t c = ZarpImgFunc::RGBA(asBgra[i * 4 + 2], asBgra[i * 4 + 1], asBgra[i * 4], 255);
    if (i < 256) {
      EXPECT_EQ(out[i], i);
      EXPECT_EQ(pal[i], c);
    } else {
      int32_t idx, r, g, b, a;
      // Overflow pixels must agree with a nearest-match search over the finished palette; by then
      // all 256 slots are taken, so the search sees the same entries the conversion did.
      f.FindClosestMatchInPalette(c, pal.data(), true, idx, r, g, b, a, 256, nullptr);
      EXPECT_EQ(out[i], idx) << "pixel " << i;
    }
  }
}

TEST(ChangeImageFormat, SameFormatCopiesBytesAndPalette) {
  ZarpImgFunc f;
  const Bytes img = {1, 2, 3, 4, 5, 6};
  Palette in(256), out(256, 0);
  // Entry i has i in all four bytes, 5 being 0x05050505, so alpha varies too and a copy that
  // forced it to 255 would fail.
  for (int i = 0; i < 256; ++i) in[i] = uint32_t(i) * 0x01010101u;
  Bytes res(6, 0);
  ASSERT_TRUE(
      f.ChangeImageFormat(img.data(), 3, 2, FMT_PAL8, in.data(), FMT_PAL8, res.data(), out.data()));
  EXPECT_EQ(res, img);
  EXPECT_EQ(out, in);
  Bytes res16(6, 0);
  ASSERT_TRUE(f.ChangeImageFormat(img.data(), 3, 1, FMT_BGRA5551, nullptr, FMT_BGRA5551,
                                  res16.data(), nullptr));
  EXPECT_EQ(res16, img);
}

TEST(ChangeImageFormat, RefusesAndWritesNothing) {
  ZarpImgFunc f;
  const Bytes img(4 * 257, 0x11);
  Bytes many = GreysThenColour(257);
  Palette pal(256, 0x22222222);
  struct Case {
    const char* name;
    const void* in;
    int32_t w;
    ZARP_IMG_FORMAT from, to;
    const uint32_t* inPal;
    bool giveOutPal;
  };
  const Case cases[] = {
      {"RGB24 to BGRA32 is no supported pair", img.data(), 1, FMT_RGB24, FMT_BGRA32, nullptr, true},
      {"BGRA32 to RGBA32 is no supported pair", img.data(), 1, FMT_BGRA32, FMT_RGBA32, nullptr,
       true},
      {"BGR565 to BGR24 is no supported pair", img.data(), 1, FMT_BGR565, FMT_BGR24, nullptr, true},
      {"no layout", img.data(), 1, static_cast<ZARP_IMG_FORMAT>(12), FMT_BGRA32, nullptr, true},
      {"null source", nullptr, 1, FMT_BGR24, FMT_BGRA32, nullptr, true},
      {"PAL8 without its palette", img.data(), 1, FMT_PAL8, FMT_BGRA32, nullptr, true},
      {"to PAL8 without a palette to fill", img.data(), 1, FMT_BGR24, FMT_PAL8, nullptr, false},
      {"too many colours and no palette to map onto", many.data(), 257, FMT_BGR24, FMT_PAL8,
       nullptr, true},
      {"negative width", img.data(), -1, FMT_BGR24, FMT_BGRA32, nullptr, true},
  };
  for (const auto& c : cases) {
    // Large enough for 257 pixels of 4 bytes, so a call that wrongly went ahead would stay in
    // bounds and be caught by the comparisons below.
    Bytes out(4 * 257, 0xAA);
    Palette outPal(256, 0x33333333);
    EXPECT_FALSE(f.ChangeImageFormat(c.in, c.w, 1, c.from, c.inPal, c.to, out.data(),
                                     c.giveOutPal ? outPal.data() : nullptr))
        << c.name;
    EXPECT_EQ(out, Bytes(out.size(), 0xAA)) << c.name;
    EXPECT_EQ(outPal, Palette(256, 0x33333333)) << c.name;
  }
  EXPECT_FALSE(
      f.ChangeImageFormat(img.data(), 1, 1, FMT_BGR24, nullptr, FMT_BGRA32, nullptr, pal.data()));
}

TEST(HasMoreThan256Colors, CountsDistinctColourValues) {
  ZarpImgFunc f;
  EXPECT_FALSE(f.HasMoreThan256Colors(GreysThenColour(256).data(), 256, 1, FMT_BGR24));
  EXPECT_TRUE(f.HasMoreThan256Colors(GreysThenColour(257).data(), 257, 1, FMT_BGR24));
  Bytes repeats = GreysThenColour(256);
  // Copied out first, because inserting a vector's own range into itself is undefined.
  const Bytes again(repeats.begin(), repeats.begin() + 3 * 40);
  repeats.insert(repeats.end(), again.begin(), again.end());
  EXPECT_FALSE(f.HasMoreThan256Colors(repeats.data(), 296, 1, FMT_BGR24))
      << "repeated colours count once";
  EXPECT_TRUE(f.HasMoreThan256Colors(GreysThenColour(300).data(), 300, 1, FMT_BGR24));
  Bytes idx(300);
  for (int i = 0; i < 300; ++i) idx[i] = uint8_t(i);
  EXPECT_FALSE(f.HasMoreThan256Colors(idx.data(), 300, 1, FMT_PAL8)) << "no palette: all read 0";
}

TEST(FindClosestMatchInPalette, NearestLowestIndexAndSignedErrors) {
  ZarpImgFunc f;
  Palette pal(256, ZarpImgFunc::RGBA(255, 255, 255, 255));
  pal[5] = pal[9] = ZarpImgFunc::RGBA(100, 100, 100, 0);
  pal[7] = ZarpImgFunc::RGBA(110, 90, 100, 255);
  struct Case {
    const char* name;
    uint32_t color;
    bool ignoreAlpha;
    int32_t maxCount;
    int32_t index, r, g, b, a, total;
  };
  // With alpha counted, (108, 92, 100, 255) is 8 + 8 + 255 = 271 from entry 5 but 2 + 2 = 4 from
  // entry 7. With alpha ignored, (104, 96, 100, 255) is 8 from entry 5 and 12 from entry 7; the
  // alpha error of 255 is still reported, just left out of the total. Entry 0 is white, so grey
  // 100 with alpha 0 is 3 * 155 + 255 = 720 away from it.
  const Case cases[] = {
      {"equal entries: the lower wins", ZarpImgFunc::RGBA(100, 100, 100, 0), false, 256, 5, 0, 0, 0,
       0, 0},
      {"errors are colour minus entry", ZarpImgFunc::RGBA(104, 98, 100, 0), false, 256, 5, 4, -2, 0,
       0, 6},
      {"alpha counts unless ignored", ZarpImgFunc::RGBA(108, 92, 100, 255), false, 256, 7, -2, 2, 0,
       0, 4},
      {"alpha ignored", ZarpImgFunc::RGBA(104, 96, 100, 255), true, 256, 5, 4, -4, 0, 255, 8},
      {"search count 1 answers entry 0", ZarpImgFunc::RGBA(100, 100, 100, 0), false, 1, 0, -155,
       -155, -155, -255, 720},
      {"search count 0 answers entry 0", ZarpImgFunc::RGBA(100, 100, 100, 0), false, 0, 0, -155,
       -155, -155, -255, 720},
      {"a count beyond 256 searches 256", ZarpImgFunc::RGBA(100, 100, 100, 0), false, 100000, 5, 0,
       0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t idx = -1, r = 99, g = 99, b = 99, a = 99, total = -1;
    EXPECT_TRUE(f.FindClosestMatchInPalette(c.color, pal.data(), c.ignoreAlpha, idx, r, g, b, a,
                                            c.maxCount, &total))
        << c.name;
    EXPECT_EQ(idx, c.index) << c.name;
    EXPECT_EQ((std::array<int32_t, 5>{r, g, b, a, total}),
              (std::array<int32_t, 5>{c.r, c.g, c.b, c.a, c.total}))
        << c.name;
  }
}

TEST(IsColorInPalette, ExactInAll32Bits) {
  ZarpImgFunc f;
  Palette pal(256, 0);
  pal[3] = 0x80102030;
  pal[4] = 0xFF102030;
  int32_t idx = -1;
  EXPECT_TRUE(f.IsColorInPalette(0xFF102030, pal.data(), 256, idx));
  EXPECT_EQ(idx, 4) << "an entry differing only in alpha is no match";
  idx = -1;
  EXPECT_FALSE(f.IsColorInPalette(0xFF102030, pal.data(), 4, idx)) << "only the first 4 searched";
  EXPECT_EQ(idx, -1) << "untouched on a miss";
  // The colour is absent, so the search runs to its end; the count has to be held to 256 or it
  // would read beyond the vector.
  EXPECT_FALSE(f.IsColorInPalette(0x01010101, pal.data(), 100000, idx));
}

}  // namespace
