/*
 * Checks how ZarpImgFunc combines two pixel buffers, using results worked out by hand.
 * AlphaBlend32, AlphaBlend, AlphaBlt and MergeLayers32 write into the destination they are given,
 * so each comparison starts from a fresh one. BlendImages instead hands back a new buffer through
 * its last argument, which the test returns with FreeBuffer. The methods share the weighting by
 * source alpha but treat the destination's alpha differently, and that is what the tables set
 * apart.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/ZarpImgFunc.h"
#include "tests/image/ImageFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using imgtest::Image;

// Two results are kept because the calls agree on the colour bytes in these cases and part only in
// alpha.
struct AlphaCase {
  const char* name;
  Bytes src, dest;     // one 32-bit pixel each
  Bytes blend32, blt;  // AlphaBlend32 and AlphaBlt results
};

TEST(AlphaCompositing, Blend32WeighsDestinationAlphaWhileBltAddsIt) {
  const AlphaCase cases[] = {
      {"alpha 255 replaces", {1, 2, 3, 255}, {9, 9, 9, 9}, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {"alpha 0 leaves", {1, 2, 3, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}},
      // (127 * 100 + 128 * 200) / 255 = 150; alpha (128 * 128) / 255 = 64.
      {"alpha 128 over alpha 0",
       {200, 200, 200, 128},
       {100, 100, 100, 0},
       {150, 150, 150, 64},
       {150, 150, 150, 128}},
      // Blend32: (55 * 100 + 200 * 200) / 255 = 178; Blt: 200 + 100 limited to 255.
      {"alpha 200 over alpha 100",
       {0, 255, 10, 200},
       {255, 0, 10, 100},
       {55, 200, 10, 178},
       {55, 200, 10, 255}},
  };
  // In the last case the colour bytes show the weights directly: 0 over 255 leaves 255 * 55 / 255
  // = 55, 255 over 0 gives 200, and 10 over 10 stays 10.
  ZarpImgFunc f;
  for (const auto& c : cases) {
    Bytes d = c.dest;
    EXPECT_TRUE(f.AlphaBlend32(c.src.data(), d.data(), 1, 1)) << c.name;
    EXPECT_EQ(d, c.blend32) << c.name;
    // The call before has overwritten d, so it is reset; blending twice would give other values.
    d = c.dest;
    EXPECT_TRUE(f.AlphaBlend(c.src.data(), d.data(), FMT_BGRA32, 1, 1)) << c.name;
    EXPECT_EQ(d, c.blend32) << c.name << " through AlphaBlend";
    d = c.dest;
    EXPECT_TRUE(f.AlphaBlt(c.src.data(), 1, 1, d.data(), 1, 1, FMT_RGBA32, 0, 0)) << c.name;
    EXPECT_EQ(d, c.blt) << c.name;
  }
}

TEST(AlphaCompositing, SixteenBitFormatsCopyFlaggedPixels) {
  ZarpImgFunc f;
  // Little-endian pixels 0x9234 and 0x1234, which differ in the top bit alone. That bit decides
  // between copying the whole pixel and leaving the destination as it is; nothing is mixed.
  const Bytes src = {0x34, 0x92, 0x34, 0x12};  // flagged, not flagged
  for (auto fmt : {FMT_A1_16, FMT_BGRA5551}) {
    Bytes d = {0, 0, 0, 0};
    EXPECT_TRUE(f.AlphaBlend(src.data(), d.data(), fmt, 2, 1));
    EXPECT_EQ(d, (Bytes{0x34, 0x92, 0, 0}));
    d = {0, 0, 0, 0};
    EXPECT_TRUE(f.AlphaBlt(src.data(), 2, 1, d.data(), 2, 1, fmt, 0, 0));
    EXPECT_EQ(d, (Bytes{0x34, 0x92, 0, 0}));
  }
  Bytes d(4, 0);
  // A 24-bit destination has no alpha path here, and both calls report that with false.
  EXPECT_FALSE(f.AlphaBlend(src.data(), d.data(), FMT_BGR24, 1, 1));
  EXPECT_FALSE(f.AlphaBlt(src.data(), 1, 1, d.data(), 1, 1, FMT_BGR24, 0, 0));
}

// Opaque source whose pixel (x, y) holds x + 1, y + 1 in bytes 0 and 1.
Image Labelled(int w, int h) {
  // Distinct labels make a shift by one row or column visible, and full alpha makes the blit a
  // plain copy.
  Image img(w, h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.set32(x, y, 0xFF000000u | uint32_t(y + 1) << 8 | uint32_t(x + 1));
  return img;
}

TEST(AlphaBlt, ClipsToTheDestinationOnEverySide) {
  struct Case {
    const char* name;
    int X, Y;
  };
  // The offset may be negative or past the far side. At (-3, -1) just source pixel (3, 1) lands,
  // on (0, 0); at -10 nothing overlaps, and the call still returns true.
  const Case cases[] = {{"inside", 1, 1},    {"left cut", -2, 0},  {"right cut", 3, 0},
                        {"top cut", 0, -1},  {"bottom cut", 0, 2}, {"far left", -10, 0},
                        {"far right", 5, 0}, {"far below", 0, 3},  {"corner", -3, -1}};
  ZarpImgFunc f;
  const Image src = Labelled(4, 2);
  for (const auto& c : cases) {
    Image dst(5, 3, 4, 0);
    ASSERT_TRUE(f.AlphaBlt(src.data(), 4, 2, dst.data(), 5, 3, FMT_BGRA32, c.X, c.Y)) << c.name;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // Goes back from destination to source: a position outside the 4 x 2 source must keep the
        // cleared 0.
        const int sx = x - c.X, sy = y - c.Y;
        const uint32_t want = (sx >= 0 && sx < 4 && sy >= 0 && sy < 2) ? src.px32(sx, sy) : 0;
        EXPECT_EQ(dst.px32(x, y), want) << c.name << " at " << x << "," << y;
      }
  }
}

TEST(MergeLayers32, ComposesByBothAlphas) {
  ZarpImgFunc f;
  // over an opaque layer: t = 200, (200 * 127 + 100 * 128) / 255 = 149, alpha 127 + 128
  // over a clear layer:   t = 100, (100 * 127 + 100 * 128) / 255 = 100, alpha 0 + 128
  const Bytes src = {100, 100, 100, 128, 100, 100, 100, 128, 1, 2, 3, 0};
  // The clear middle pixel has a hidden colour of 200 that must not show in the result. The last
  // source pixel has alpha 0 and leaves all four destination bytes alone.
  Bytes dest = {200, 200, 200, 255, 200, 200, 200, 0, 7, 7, 7, 7};
  EXPECT_TRUE(f.MergeLayers32(src.data(), dest.data(), 3, 1));
  EXPECT_EQ(dest, (Bytes{149, 149, 149, 255, 100, 100, 100, 128, 7, 7, 7, 7}));
  EXPECT_FALSE(f.MergeLayers32(nullptr, dest.data(), 3, 1));
}

TEST(BlendFactors, EveryFactorAndUnknownValues) {
  // Each byte differs, so a factor taken from the wrong channel shows. Byte 0 is the lowest, alpha
  // is byte 3, and the inverse factors are 255 minus the byte: 0xFF - 0x10 = 0xEF.
  const uint32_t src = 0x40302010, dest = 0x80706050;
  struct Case {
    ZARP_BLEND_FACTOR f;
    std::array<uint8_t, 4> want;
  };
  const Case cases[] = {
      {BLEND_ZERO, {0, 0, 0, 0}},
      {BLEND_ONE, {255, 255, 255, 255}},
      {BLEND_SRCCOLOR, {0x10, 0x20, 0x30, 0x40}},
      {BLEND_INVSRCCOLOR, {0xEF, 0xDF, 0xCF, 0xBF}},
      {BLEND_DESTCOLOR, {0x50, 0x60, 0x70, 0x80}},
      {BLEND_INVDESTCOLOR, {0xAF, 0x9F, 0x8F, 0x7F}},
      {BLEND_SRCALPHA, {0x40, 0x40, 0x40, 0x40}},
      {BLEND_INVSRCALPHA, {0xBF, 0xBF, 0xBF, 0xBF}},
      {BLEND_DESTALPHA, {0x80, 0x80, 0x80, 0x80}},
      {BLEND_INVDESTALPHA, {0x7F, 0x7F, 0x7F, 0x7F}},
      {static_cast<ZARP_BLEND_FACTOR>(42), {9, 8, 7, 6}},  // left as it was
  };
  ZarpImgFunc f;
  for (const auto& c : cases) {
    std::array<uint8_t, 4> out = {9, 8, 7, 6};
    f.GetBlendFactor(src, dest, c.f, out.data());
    EXPECT_EQ(out, c.want) << "factor " << int(c.f);
  }
  // The source term drops out and the destination is multiplied by 255 / 255, so it comes back
  // unchanged.
  EXPECT_EQ(f.BlendPixels(src, dest, static_cast<ZARP_BLEND_FACTOR>(42), BLEND_ONE), dest)
      << "an unknown factor counts as zero";
}

TEST(BlendImages, ClassicAlphaAndAddingIntoABgra32Result) {
  ZarpImgFunc f;
  // Two RGBA32 pixels each; the result is FMT_BGRA32 (blue first in memory).
  const Bytes src = {200, 0, 0, 255, 200, 100, 50, 51};
  const Bytes dest = {0, 0, 200, 255, 100, 200, 250, 255};
  uint8_t* res = nullptr;
  ASSERT_TRUE(f.BlendImages(src.data(), FMT_RGBA32, dest.data(), FMT_RGBA32, 2, 1, BLEND_SRCALPHA,
                            BLEND_INVSRCALPHA, &res));
  // pixel 1: (dest * 204 + src * 51) / 255 per byte
  EXPECT_EQ(Bytes(res, res + 8), (Bytes{0, 0, 200, 255, 210, 180, 120, 214}));
  // The buffer belongs to the caller and must be freed before res is reused, or the next call
  // overwrites the only pointer to it.
  ZarpImgFunc::FreeBuffer(res);

  ASSERT_TRUE(f.BlendImages(src.data(), FMT_RGBA32, dest.data(), FMT_RGBA32, 2, 1, BLEND_ONE,
                            BLEND_ONE, &res));
  // Sums above 255 are limited, not wrapped: 200 + 100 gives 255.
  EXPECT_EQ(Bytes(res, res + 8), (Bytes{200, 0, 200, 255, 255, 255, 255, 255}));
  ZarpImgFunc::FreeBuffer(res);

  // Any non-null pointer will do here; it proves that a refused call clears the result.
  res = reinterpret_cast<uint8_t*>(&f);
  EXPECT_FALSE(f.BlendImages(nullptr, FMT_RGBA32, dest.data(), FMT_RGBA32, 2, 1, BLEND_ONE,
                             BLEND_ONE, &res));
  EXPECT_EQ(res, nullptr);
}

}  // namespace
