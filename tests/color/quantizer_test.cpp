#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "color/CQuantizer.h"
#include "tests/color/SyntheticFrame.h"

namespace {

using Palette = std::array<uint32_t, 256>;

// Pixel word as ProcessRawImg32 reads it: red input in byte 0, blue in byte 2.
constexpr uint32_t Px(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
// Palette entry for those inputs: blue average in byte 0, red in byte 2.
constexpr uint32_t Entry(uint32_t r, uint32_t g, uint32_t b) {
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

std::vector<uint32_t> PaletteOf(const std::vector<uint32_t>& pixels, uint32_t maxColors,
                                uint32_t bits = 8) {
  CQuantizer q(maxColors, bits);
  q.ProcessRawImg32(pixels.data(), static_cast<int32_t>(pixels.size()), 1);
  Palette pal{};
  uint32_t count = 0;
  CQuantizer::GetPaletteColors(q.root, pal.data(), &count);
  EXPECT_EQ(count, q.GetColorCount());
  return {pal.begin(), pal.begin() + count};
}

// n distinct colours spread over all three components.
std::vector<uint32_t> DistinctColours(int n) {
  std::vector<uint32_t> px;
  for (int i = 0; i < n; ++i) px.push_back(Px((i * 37) & 0xFF, (i * 11 + i / 7) & 0xFF, i & 0xFF));
  EXPECT_EQ(std::set<uint32_t>(px.begin(), px.end()).size(), static_cast<size_t>(n));
  return px;
}

TEST(QuantizerPalette, SingleColourGivesThatColourWithBytesExchanged) {
  const std::vector<uint32_t> px(50, 0x00332211u);
  EXPECT_EQ(PaletteOf(px, 256), (std::vector<uint32_t>{0xFF112233u}));
}

struct OrderCase {
  const char* name;
  std::vector<uint32_t> pixels;
  std::vector<uint32_t> palette;
};

// Entries come out depth first in child-index order: red gives the high bit of
// the index, blue the low bit; averages truncate.
TEST(QuantizerPalette, OrderAndAverages) {
  const std::vector<OrderCase> cases = {
      {"blue bit before red bit", {0x000000FF, 0x00FF0000}, {0xFF0000FF, 0xFFFF0000}},
      {"index 1, 2, 4 for blue, green, red",
       {Px(0xFF, 0, 0), Px(0, 0xFF, 0), Px(0, 0, 0xFF)},
       {Entry(0, 0, 0xFF), Entry(0, 0xFF, 0), Entry(0xFF, 0, 0)}},
      {"deeper levels decide below a shared top bit",
       {Px(0x40, 0, 0), Px(0x20, 0, 0), Px(0, 0, 0x40)},
       {Entry(0x20, 0, 0), Entry(0, 0, 0x40), Entry(0x40, 0, 0)}},
      {"same leaf averages truncating", {Px(3, 5, 7), Px(3, 5, 7), Px(3, 5, 7)}, {Entry(3, 5, 7)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PaletteOf(c.pixels, 256), c.palette) << c.name;
  }
}

TEST(QuantizerPalette, AlphaByteHasNoEffect) {
  auto frame = synthetic::NaturalFrame(64, 48, 7);
  auto noAlpha = frame;
  for (auto& p : noAlpha) p &= 0x00FFFFFFu;
  const auto a = PaletteOf(frame, 256), b = PaletteOf(noAlpha, 256);
  EXPECT_EQ(a, b);
  for (uint32_t e : a) EXPECT_EQ(e >> 24, 0xFFu);
}

struct LimitCase {
  uint32_t limit;
  int distinct;
  uint32_t expectCount;  // 0: must be below `distinct` and at most `limit`
};

TEST(QuantizerLimit, DistinctColoursSurviveUpToTheLimit) {
  const std::vector<LimitCase> cases = {
      {256, 256, 256}, {256, 257, 0}, {255, 255, 255}, {255, 256, 0}, {16, 16, 16}, {16, 17, 0},
  };
  for (const auto& c : cases) {
    const auto px = DistinctColours(c.distinct);
    const auto pal = PaletteOf(px, c.limit);
    if (c.expectCount != 0) {
      EXPECT_EQ(pal.size(), c.expectCount) << c.limit << "/" << c.distinct;
      // Unreduced: every colour stands exactly (bytes 0 and 2 exchanged).
      std::set<uint32_t> want;
      for (uint32_t p : px) want.insert(Entry(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF));
      EXPECT_EQ(std::set<uint32_t>(pal.begin(), pal.end()), want);
    } else {
      EXPECT_LT(pal.size(), static_cast<size_t>(c.distinct)) << c.limit << "/" << c.distinct;
      EXPECT_LE(pal.size(), c.limit);
    }
  }
}

TEST(QuantizerLimit, NeverMoreLeavesThanTheLimitBetweenPixels) {
  const auto frame = synthetic::NaturalFrame(160, 120, 3);
  for (uint32_t limit : {1u, 2u, 7u, 255u, 256u}) {
    CQuantizer q(limit, 8);
    for (size_t i = 0; i < frame.size(); i += 97) {
      q.ProcessRawImg32(&frame[i], 1, 1);
      ASSERT_LE(q.GetColorCount(), limit);
    }
  }
}

// The node folded is the most recently created internal node of the deepest
// level: with limit 3, P1/P2 share one level-7 node and P3/P4 a newer one, so
// P4's leaf folds P3/P4 (blue (2+3)/2 = 2) and keeps P1 and P2 apart.
TEST(QuantizerReduction, FoldsNewestNodeOfDeepestLevel) {
  const std::vector<uint32_t> px = {Px(0, 0, 0), Px(0, 0, 1), Px(0, 0, 2), Px(0, 0, 3)};
  EXPECT_EQ(PaletteOf(px, 3),
            (std::vector<uint32_t>{Entry(0, 0, 0), Entry(0, 0, 1), Entry(0, 0, 2)}));
}

TEST(QuantizerReduction, LimitOneFoldsSharedLevelSevenNode) {
  EXPECT_EQ(PaletteOf({0x00000000, 0x00010000}, 1), (std::vector<uint32_t>{0xFF000000u}));
}

// Once level 7 has no internal node left, the level-6 list is used. P1 and P2
// differ in blue bit 1 (level 6), P3 in red bit 7 (level 0). P3's leaf makes
// three: every level-7 node has one child, so folding them changes nothing;
// then the newest level-6 node (P3's, one child) folds, then the one holding
// P1 and P2 (blue (0 + 2) / 2 = 1).
TEST(QuantizerReduction, StepsDownToShallowerLevel) {
  const std::vector<uint32_t> px = {Px(0, 0, 0), Px(0, 0, 2), Px(0x80, 0, 0)};
  EXPECT_EQ(PaletteOf(px, 2), (std::vector<uint32_t>{Entry(0, 0, 1), Entry(0x80, 0, 0)}));
}

TEST(QuantizerReduction, OrderOfFeedingMatters) {
  // Same pixels, two orders: creation order decides which node folds.
  const std::vector<uint32_t> a = {Px(0, 0, 0), Px(0, 0, 1), Px(0, 0, 2), Px(0, 0, 3)};
  const std::vector<uint32_t> b = {Px(0, 0, 2), Px(0, 0, 3), Px(0, 0, 0), Px(0, 0, 1)};
  EXPECT_NE(PaletteOf(a, 3), PaletteOf(b, 3));
  EXPECT_EQ(PaletteOf(b, 3),
            (std::vector<uint32_t>{Entry(0, 0, 0), Entry(0, 0, 2), Entry(0, 0, 3)}));
}

TEST(QuantizerTree, FewerColourBitsMergeLowBits) {
  // With 4 colour bits, leaves sit at level 4: 0x10 and 0x1F share one leaf.
  EXPECT_EQ(PaletteOf({Px(0x10, 0, 0), Px(0x1F, 0, 0)}, 256, 4),
            (std::vector<uint32_t>{Entry(0x17, 0, 0)}));
}

// Settings the tree cannot serve are brought into range instead of reading
// past its tables or looping: a limit of 0 keeps one colour, depths outside
// 1..8 are clamped.
TEST(QuantizerTree, OutOfRangeSettings) {
  EXPECT_EQ(PaletteOf({Px(0, 0, 0), Px(0xFF, 0xFF, 0xFF)}, 0),
            (std::vector<uint32_t>{Entry(0x7F, 0x7F, 0x7F)}));
  EXPECT_EQ(CQuantizer(256, 0).colorBits, 1u);
  EXPECT_EQ(CQuantizer(256, 9).colorBits, 8u);
  const auto frame = synthetic::NaturalFrame(32, 32, 5);
  EXPECT_EQ(PaletteOf(frame, 256, 9), PaletteOf(frame, 256, 8));
  EXPECT_EQ(PaletteOf(frame, 256, 0), PaletteOf(frame, 256, 1));
}

TEST(QuantizerTree, EmptyFeedAndRepeatedRead) {
  const uint32_t px[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
  struct Size {
    int32_t w, h;
  };
  for (Size s : {Size{0, 4}, Size{4, 0}, Size{-2, -2}, Size{-4, 1}}) {
    CQuantizer q(256, 8);
    q.ProcessRawImg32(px, s.w, s.h);
    EXPECT_EQ(q.GetColorCount(), 0u) << s.w << "x" << s.h;
    EXPECT_EQ(q.root, nullptr);
    Palette pal{};
    pal.fill(0xDEADBEEF);
    uint32_t count = 0;
    CQuantizer::GetPaletteColors(q.root, pal.data(), &count);
    q.GetColorTable(pal.data());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(pal[0], 0xDEADBEEFu);
  }

  CQuantizer q(64, 8);
  const auto frame = synthetic::NaturalFrame(80, 60, 9);
  q.ProcessRawImg32(frame.data(), 80, 60);
  Palette first{}, second{};
  q.GetColorTable(first.data());
  q.GetColorTable(second.data());
  EXPECT_EQ(first, second);
  EXPECT_GT(q.GetColorCount(), 1u);
  EXPECT_LE(q.GetColorCount(), 64u);
}

TEST(QuantizerTree, SeveralImagesGoIntoOneTree) {
  const auto a = synthetic::NaturalFrame(40, 30, 1), b = synthetic::NaturalFrame(40, 30, 2);
  CQuantizer q(100, 8);
  q.ProcessRawImg32(a.data(), 40, 30);
  q.ProcessRawImg32(b.data(), 40, 30);
  std::vector<uint32_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  Palette pal{};
  q.GetColorTable(pal.data());
  EXPECT_EQ(std::vector<uint32_t>(pal.begin(), pal.begin() + q.GetColorCount()),
            PaletteOf(both, 100));
}

struct ShiftCase {
  uint32_t mask;
  int right, left;
};

TEST(QuantizerMasks, ShiftCounts) {
  const std::vector<ShiftCase> cases = {
      {0x7C00, 10, 3}, {0x03E0, 5, 3},    {0x001F, 0, 3},       {0xF800, 11, 3},
      {0x07E0, 5, 2},  {0xFF0000, 16, 0}, {0x80000000u, 31, 7}, {0, -1, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CQuantizer::GetRightShiftCount(c.mask), c.right) << std::hex << c.mask;
    EXPECT_EQ(CQuantizer::GetLeftShiftCount(c.mask), c.left) << std::hex << c.mask;
  }
}

}  // namespace
