/*
 * Tests clipped copying, cutting out, line filling and flipping of bitmaps. For the copies,
 * Labelled builds a source whose pixels all differ, the operation places part of it in another
 * image, and ExpectPlaced compares the result with a shift and a source window. Pixels that should
 * arrive and pixels that should stay zero are thus covered by one check. Rectangles are left, top,
 * right, bottom, with the right and bottom edges excluded.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/ZarpImgFunc.h"
#include "tests/image/ImageFixture.h"

namespace {

using imgtest::Image;
using Rect = std::array<int32_t, 4>;

// Pixel (x, y) holds 0xFF, y + 1, x + 1 in bytes 3, 1, 0: never 0, so a copy shows
// exactly which source pixel landed where.
Image Labelled(int w, int h) {
  Image img(w, h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.set32(x, y, 0xFF000000u | uint32_t(y + 1) << 8 | uint32_t(x + 1));
  return img;
}

// Checks every destination pixel: a copy of source (x - dx, y - dy) where that lies in
// the source window [sx0, sx1) x [sy0, sy1), zero elsewhere.
void ExpectPlaced(const Image& dst, const Image& src, int dx, int dy, int sx0, int sy0, int sx1,
                  int sy1, const char* name) {
  for (int y = 0; y < dst.h; ++y)
    for (int x = 0; x < dst.w; ++x) {
      // px32 does no bounds check, so the window passed in has to lie inside src. The destination
      // must start zeroed, or untouched pixels would fail.
      const int sx = x - dx, sy = y - dy;
      const bool in = sx >= sx0 && sx < sx1 && sy >= sy0 && sy < sy1;
      EXPECT_EQ(dst.px32(x, y), in ? src.px32(sx, sy) : 0u) << name << " at " << x << "," << y;
    }
}

TEST(Blt, CopiesClippedOnEverySideAndDrawImgNeedsTheTopRow) {
  struct Case {
    const char* name;
    int X, Y;
    // At destY -3 DrawImg leaves the destination untouched and still returns true, where Blt shows
    // source rows 3 and 4 in rows 0 and 1.
    bool drawImgDraws;
  };
  const Case cases[] = {
      {"inside", 1, 1, true},
      {"destY -3: from source row 3", 0, -3, false},
      {"cut at the right", 3, 0, true},
      {"left of the destination", -2, 1, true},
      {"beyond the right edge", 5, 0, true},
      {"far left", -9, 0, true},
      {"below the destination", 0, 6, true},
  };
  ZarpImgFunc f;
  const Image src = Labelled(4, 5);
  for (const auto& c : cases) {
    Image dst(5, 4, 4, 0);
    ASSERT_TRUE(f.Blt(dst.data(), 5, 4, c.X, c.Y, src.data(), 4, 5, 32)) << c.name;
    ExpectPlaced(dst, src, c.X, c.Y, 0, 0, 4, 5, c.name);

    Image drawn(5, 4, 4, 0);
    ASSERT_TRUE(f.DrawImg(drawn.data(), 5, 4, c.X, c.Y, src.data(), 4, 5, 32)) << c.name;
    if (c.drawImgDraws)
      ExpectPlaced(drawn, src, c.X, c.Y, 0, 0, 4, 5, c.name);
    else
      EXPECT_EQ(drawn.bits, std::vector<uint8_t>(drawn.bits.size(), 0)) << c.name;
  }
  Image dst(5, 4, 4, 0);
  EXPECT_FALSE(f.Blt(nullptr, 5, 4, 0, 0, src.data(), 4, 5, 32));
  EXPECT_FALSE(f.DrawImg(dst.data(), 5, 4, 0, 0, nullptr, 4, 5, 32));
}

TEST(CopyRect, OrdersAndClampsTheRectangleAndClipsTheDestination) {
  struct Case {
    const char* name;
    Rect rect, after;  // as given, as left in the caller's array
    int destx, desty;
    int sx0, sy0, sx1, sy1;  // source window expected to be copied
  };
  // The left and top are raised to 0 and the right and bottom lowered to the source size, but not
  // the reverse: {-5, -5, -2, -2} becomes {0, 0, -2, -2}, an empty rectangle that copies nothing.
  const Case cases[] = {
      {"reversed corners", {5, 5, 2, 2}, {2, 2, 5, 5}, 2, 2, 2, 2, 5, 5},
      {"clamped to the source", {-1, -2, 9, 3}, {0, 0, 6, 3}, 0, 0, 0, 0, 6, 3},
      {"moved", {0, 0, 2, 2}, {0, 0, 2, 2}, 3, 1, 0, 0, 2, 2},
      {"destination cut at the right and bottom", {0, 0, 6, 6}, {0, 0, 6, 6}, 4, 3, 0, 0, 6, 6},
      {"destination cut at the left and top", {0, 0, 6, 6}, {0, 0, 6, 6}, -2, -3, 0, 0, 6, 6},
      {"wholly left of the source", {-5, -5, -2, -2}, {0, 0, -2, -2}, 0, 0, 0, 0, 0, 0},
      {"destination far away", {0, 0, 3, 3}, {0, 0, 3, 3}, 50, -50, 0, 0, 0, 0},
  };
  ZarpImgFunc f;
  const Image src = Labelled(6, 6);
  for (const auto& c : cases) {
    Image dst(6, 6, 4, 0);
    Rect r = c.rect;
    f.CopyRect(src.data(), 6, 6, ROWORDER_BOTTOMUP, r.data(), dst.data(), 6, 6, c.destx, c.desty,
               ROWORDER_BOTTOMUP, 32);
    EXPECT_EQ(r, c.after) << c.name;
    // The shift follows the clamped corner, not the one passed in: {-1, -2, 9, 3} drawn at (0, 0)
    // puts source pixel (0, 0) at (0, 0), not at (1, 2).
    const int dx = c.destx - c.after[0], dy = c.desty - c.after[1];
    ExpectPlaced(dst, src, dx, dy, c.sx0, c.sy0, c.sx1, c.sy1, c.name);
  }
}

TEST(CopyRect, HonoursEitherRowOrder) {
  ZarpImgFunc f;
  const Image src = Labelled(3, 3);  // bottom-up
  // The same picture stored top-down.
  Image srcTopDown(3, 3, 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) std::memcpy(srcTopDown.data() + (y * 3 + x) * 4, src.at(x, y), 4);
  Image dstBottomUp(3, 3, 4, 0), dstTopDown(3, 3, 4, 0);
  Rect r = {1, 0, 3, 2};
  f.CopyRect(srcTopDown.data(), 3, 3, ROWORDER_TOPDOWN, r.data(), dstBottomUp.data(), 3, 3, 0, 1,
             ROWORDER_BOTTOMUP, 32);
  ExpectPlaced(dstBottomUp, src, -1, 1, 1, 0, 3, 2, "top-down to bottom-up");
  // CopyRect writes to the array it is given, so the rectangle is set afresh for the second call.
  r = {1, 0, 3, 2};
  f.CopyRect(src.data(), 3, 3, ROWORDER_BOTTOMUP, r.data(), dstTopDown.data(), 3, 3, 0, 1,
             ROWORDER_TOPDOWN, 32);
  // Image::at places the picture's bottom row first in memory, so in this top-down buffer y = 2 is
  // the first row.
  EXPECT_EQ(dstTopDown.px32(0, 2) /* memory row 0 */, 0u);
  EXPECT_TRUE(std::equal(src.at(1, 0), src.at(1, 0) + 8, dstTopDown.data() + 3 * 4))
      << "rectangle row 0 lands in memory row 1";
}

TEST(HLine, FillsOneRowAndNothingOutside) {
  ZarpImgFunc f;
  const uint8_t px[3] = {1, 2, 3};
  Image img(4, 3, 3, 0);
  f.HLine(img.data(), 4, 3, 24, 0, px);
  for (int x = 0; x < 4; ++x) EXPECT_TRUE(std::equal(px, px + 3, img.at(x, 0)));
  for (int y : {-1, 3}) {
    Image other(4, 3, 3, 0);
    f.HLine(other.data(), 4, 3, 24, y, px);
    EXPECT_EQ(other.bits, std::vector<uint8_t>(other.bits.size(), 0)) << "row " << y;
  }
}

TEST(MakeImageRect, CutsOutWithZeroOutsideTheSource) {
  struct Case {
    const char* name;
    Rect rect;
  };
  const Case cases[] = {
      {"inside", {1, 1, 3, 2}},
      {"beyond every side", {-2, -1, 6, 5}},
      {"reversed and beyond", {6, 5, -2, -1}},
      {"left and top", {-2, -2, 2, 2}},
      {"right and bottom", {2, 1, 7, 6}},
      {"fewer rows than the source", {0, 0, 2, 2}},
      {"wholly right of the source", {5, 0, 8, 2}},
      {"wholly below the source", {0, 4, 2, 6}},
  };
  ZarpImgFunc f;
  const Image src = Labelled(4, 3);
  for (const auto& c : cases) {
    Rect r = c.rect;
    uint8_t* out = nullptr;
    ASSERT_TRUE(f.MakeImageRect(src.data(), 4, 3, 32, nullptr, r.data(), &out)) << c.name;
    ASSERT_NE(out, nullptr);
    // The callee orders the corners in the caller's array, and the size of the result is read from
    // there afterwards.
    EXPECT_LE(r[0], r[2]);
    Image got(r[2] - r[0], r[3] - r[1], 4);
    std::memcpy(got.data(), out, got.bits.size());
    ZarpImgFunc::FreeBuffer(out);
    // Unlike in CopyRect, the rectangle is not clamped: {-2, -1, 6, 5} gives an 8 x 6 image with
    // source pixel (0, 0) at (2, 1) and zeros around the source.
    ExpectPlaced(got, src, -r[0], -r[1], 0, 0, 4, 3, c.name);
  }
  // Rectangles ending left of or above the source, or with no width or height, are refused,
  // whereas those wholly beyond the right or bottom edge give a zeroed image.
  const Rect refused[] = {{-3, 0, -1, 2}, {0, -3, 2, -1}, {1, 0, 1, 2}, {0, 2, 3, 2}};
  for (const auto& rr : refused) {
    Rect r = rr;
    uint8_t* out = reinterpret_cast<uint8_t*>(&f);
    EXPECT_FALSE(f.MakeImageRect(src.data(), 4, 3, 32, nullptr, r.data(), &out));
    EXPECT_EQ(out, nullptr);
  }
}

TEST(FlipImage, ReversesRowsAndTwiceRestores) {
  ZarpImgFunc f;
  const Image src = imgtest::RandomImage(3, 5, 3, 7);
  Image img = src;
  ASSERT_TRUE(f.FlipImage(img.data(), 3, 5, 24));
  // With five rows the middle one stays put; 9 is the row length in bytes of three 24-bit pixels.
  for (int y = 0; y < 5; ++y)
    EXPECT_TRUE(std::equal(src.at(0, y), src.at(0, y) + 9, img.at(0, 4 - y))) << "row " << y;
  ASSERT_TRUE(f.FlipImage(img.data(), 3, 5, 24));
  EXPECT_EQ(img.bits, src.bits);
  EXPECT_FALSE(f.FlipImage(nullptr, 3, 5, 24));
  EXPECT_FALSE(f.FlipImage(img.data(), 0, 5, 24));
  EXPECT_FALSE(f.FlipImage(img.data(), 3, 0, 24));
  // Four bits per pixel is less than a whole byte, and is refused like the null buffer and the
  // zero sizes.
  EXPECT_FALSE(f.FlipImage(img.data(), 3, 5, 4));
}

}  // namespace
