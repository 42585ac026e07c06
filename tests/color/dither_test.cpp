/*
 * Checks the nearest-entry search, the error diffusion and the small byte helpers, mostly against
 * values worked out by hand. The tests build up in layers: first the search and the errors it
 * reports, then the step that spreads one error onto one pixel, then whole images, where the
 * errors of each search change the pixels searched later. Several image tests use gray pixels on
 * black and white, which keeps the colour channels equal and the sums easy to follow.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "tests/color/SyntheticFrame.h"

namespace ZarpImgDither {
namespace {

using Palette = std::array<uint32_t, 256>;

constexpr uint32_t Gray(uint32_t v, uint32_t a = 0) { return v | (v << 8) | (v << 16) | (a << 24); }

// Black and white, the other 254 entries cleared to zero (black, alpha 0).
Palette BlackWhite() {
  // The 254 cleared entries are as near to any colour as entry 0, so black comes out as index 0
  // only because ties go to the lowest index.
  Palette p{};
  p[1] = Gray(255);
  return p;
}

// Entries 3 and 7 share the pixel's colour, and index 3 must win although its alpha is 0x40
// against the pixel's 0xC0. The alpha error is 0 here too, not the difference reported for inexact
// matches.
TEST(ClosestPaletteMatch, ExactMatchStopsWithZeroErrorsWhateverTheAlpha) {
  Palette p{};
  p[0] = 0x11000000;
  p[3] = 0x40102030;
  p[7] = 0x00102030;  // same colour again, later
  int16_t e[4] = {9, 9, 9, 9};
  EXPECT_EQ(ClosestPaletteMatch(0xC0102030, p.data(), 256, e), 3);
  EXPECT_EQ((std::array<int16_t, 4>{e[0], e[1], e[2], e[3]}), (std::array<int16_t, 4>{0, 0, 0, 0}));
}

struct MatchCase {
  const char* name;
  std::vector<std::pair<int, uint32_t>> entries;  // index, value; the rest zero
  uint32_t clr;
  uint32_t maxSearch;
  uint8_t index;
  std::array<int16_t, 4> errors;
};

// In the tie case the low bytes 0x6E and 0x5A both lie 10 from 0x64, so both distances are 100. In
// the last case entries 0 and 1 are 9 off in one channel (81) and entry 2 is 8 off in another
// (64), so entry 2 wins only while the channels count equally.
TEST(ClosestPaletteMatch, NearestEntryAndErrors) {
  const std::vector<MatchCase> cases = {
      {"tie goes to the lower index",
       {{0, 0xFFFFFFFF}, {5, 0x00646464 + 10}, {9, 0x00646464 - 10}},
       0x00646464,
       256,
       5,
       {10, 0, 0, 0}},
      {"errors are entry minus pixel, alpha included",
       {{0, 0xFFFFFFFF}, {2, 0x80FF0010}},
       0x01F00020,
       256,
       2,
       {-16, 0, 15, 127}},
      {"cleared entries take part in the search",
       {{0, 0x00FFFFFF}, {1, 0x00808080}},
       0x00050505,
       256,
       2,
       {-5, -5, -5, 0}},
      {"search count limits the entries looked at",
       {{0, 0x00000000}, {1, 0x00C8C8C8}, {2, 0x00FAFAFA}},
       0x00FAFAFA,
       2,
       1,
       {-50, -50, -50, 0}},
      {"no entries searched: index 0, errors against it",
       {{0, 0x10203040}},
       0x00000000,
       0,
       0,
       {0x40, 0x30, 0x20, 0x10}},
      {"all channels weigh alike",
       {{0, 0x00C8C8D1}, {1, 0x00C8D1C8}, {2, 0x00D0C8C8}},
       0x00C8C8C8,
       256,
       2,
       {0, 0, 8, 0}},
  };
  for (const auto& c : cases) {
    Palette p;
    p.fill(0);
    for (auto [i, v] : c.entries) p[i] = v;
    // Starting at 99, which no case expects, an error left unwritten fails the comparison.
    int16_t e[4] = {99, 99, 99, 99};
    EXPECT_EQ(ClosestPaletteMatch(c.clr, p.data(), c.maxSearch, e), c.index) << c.name;
    EXPECT_EQ((std::array<int16_t, 4>{e[0], e[1], e[2], e[3]}), c.errors) << c.name;
  }
}

struct ErrorizeCase {
  uint8_t value;
  int16_t error;
  int factor;
  uint8_t result;
};

// v - (error * factor) / 16, truncating toward zero, clamped to a byte.
TEST(ErrorizePixel, TruncatesTowardZeroAndClamps) {
  // The error is entry minus pixel, so subtracting it hands on what the match lost: -3 * 7 = -21,
  // over 16 gives -1, and 100 becomes 101. Rounding down would give -2 and 102. The cases 250 + 20
  // and 5 - 20 run past the ends and stop at 255 and 0.
  const std::vector<ErrorizeCase> cases = {
      {100, -1, 7, 100},  {100, -3, 7, 101},  {100, 3, 7, 99},     {100, -16, 1, 101},
      {100, -15, 1, 100}, {100, 15, 1, 100},  {250, -20, 16, 255}, {5, 20, 16, 0},
      {0, -255, 7, 111},  {255, 255, 7, 144},
  };
  for (const auto& c : cases) {
    // The same case in each byte position, the others left at distinct values.
    for (int k = 0; k < 4; ++k) {
      uint32_t px = 0x40302010u;
      px = (px & ~(0xFFu << (8 * k))) | (static_cast<uint32_t>(c.value) << (8 * k));
      int16_t e[4] = {0, 0, 0, 0};
      e[k] = c.error;
      ErrorizePixel(&px, e, c.factor);
      EXPECT_EQ((px >> (8 * k)) & 0xFF, c.result)
          << int(c.value) << " " << c.error << "*" << c.factor;
      EXPECT_EQ(px & ~(0xFFu << (8 * k)), 0x40302010u & ~(0xFFu << (8 * k)));
    }
  }
}

// A 3x2 gray image on black/white, worked by hand. The last row in memory is
// scanned first; each row left to right; 7/16 right, 3/16, 5/16, 1/16 below.
// After dithering, each pixel holds the value it was matched with.
TEST(DoDither32, DiffusesWithAllFourWeightsFromTheLastRow) {
  for (simd::Level m : simd::UsableLevels()) {
    SCOPED_TRACE(simd::Name(m));
    std::vector<uint32_t> img(6, Gray(100));
    std::vector<uint8_t> idx(6, 0xEE);
    const Palette p = BlackWhite();
    // Memory row 1 goes first: 100 turns black, error -100, adding 43 right, 31 below and 6 below
    // right. Then 143 turns white, error 112, taking 49 right, 21 below left, 35 below and 7 below
    // right. The last, 51, adds 9 below left and 15 below. Row 0 therefore starts from 110, 80 and
    // 108, and its own shares to the right turn the last two into 128 and 53.
    DoDither32(img.data(), 3, 2, p.data(), idx.data(), m);
    EXPECT_EQ(idx, (std::vector<uint8_t>{0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(img, (std::vector<uint32_t>{Gray(110), Gray(128), Gray(53), Gray(100), Gray(143),
                                          Gray(51)}));
  }
}

struct ShapeCase {
  const char* name;
  int w, h;
  std::vector<uint32_t> after;  // source after dithering, all started at gray 100
};

// Missing neighbours' shares are dropped: a row passes only 7/16 right, a
// column only 5/16 down (toward the lower memory row), a single pixel nothing.
TEST(DoDither32, MissingNeighboursDropTheirShare) {
  const std::vector<ShapeCase> cases = {
      // 100 -> black, e=-100: +43 right; 143 -> white, e=112: -49.
      {"one row", 3, 1, {Gray(100), Gray(143), Gray(51)}},
      // Bottom up in memory: row 2 first, +31 below; 131 -> white, e=124: -38.
      {"one column", 1, 3, {Gray(62), Gray(131), Gray(100)}},
      {"one pixel", 1, 1, {Gray(100)}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> img(c.w * c.h, Gray(100));
    std::vector<uint8_t> idx(img.size());
    const Palette p = BlackWhite();
    DoDither32(img.data(), c.w, c.h, p.data(), idx.data());
    EXPECT_EQ(img, c.after) << c.name;
    for (size_t i = 0; i < img.size(); ++i)
      EXPECT_EQ(idx[i], (img[i] & 0xFF) < 128 ? 0 : 1) << c.name;
  }
}

TEST(DoDither32, AlphaNeverChangesTheIndices) {
  const auto frame = synthetic::NaturalFrame(48, 40, 21);
  auto opaque = frame;
  SetFullAlpha(opaque.data(), static_cast<int32_t>(opaque.size()));
  auto random = frame;
  synthetic::Rng rng(5);
  for (auto& px : random) px = (px & 0x00FFFFFF) | (rng.Next() << 24);
  Palette p{};
  // The palette's alpha bytes are random too, so the two images carry different alpha errors along
  // while their colour errors must stay equal.
  for (int i = 0; i < 256; ++i) p[i] = synthetic::Rng(i + 1).Next();
  std::vector<uint8_t> a(frame.size()), b(frame.size());
  DoDither32(opaque.data(), 48, 40, p.data(), a.data(), simd::Level::Plain);
  DoDither32(random.data(), 48, 40, p.data(), b.data(), simd::Level::Plain);
  EXPECT_EQ(a, b);
}

TEST(DoDither32, EmptySizesTouchNothing) {
  struct Size {
    int w, h;
  };
  const Palette p = BlackWhite();
  for (Size s : {Size{0, 3}, Size{-1, 3}, Size{3, 0}, Size{3, -2}}) {
    std::vector<uint32_t> img(9, Gray(100));
    std::vector<uint8_t> idx(9, 0xEE);
    for (simd::Level m : simd::UsableLevels())
      DoDither32(img.data(), s.w, s.h, p.data(), idx.data(), m);
    EXPECT_EQ(img, std::vector<uint32_t>(9, Gray(100)));
    EXPECT_EQ(idx, std::vector<uint8_t>(9, 0xEE));
  }
}

// The program's road: quantize the raw frame, exchange bytes 0 and 2, dither.
TEST(DoDither32, SingleColourFrameAfterQuantizerGivesAllZeros) {
  std::vector<uint32_t> frame(32 * 24, 0x7F1A2B3C);
  CQuantizer q(256, 8);
  q.ProcessRawImg32(frame.data(), 32, 24);
  Palette p{};
  uint32_t count = 0;
  // The palette is read from the raw frame, so the exchange has to follow the quantizer. With a
  // single leaf the average is the colour itself, each match is exact and no error spreads.
  CQuantizer::GetPaletteColors(q.root, p.data(), &count);
  ASSERT_EQ(count, 1u);
  BGRsToRGBs(frame.data(), static_cast<int32_t>(frame.size()));
  std::vector<uint8_t> idx(frame.size(), 0xEE);
  DoDither32(frame.data(), 32, 24, p.data(), idx.data());
  EXPECT_EQ(idx, std::vector<uint8_t>(frame.size(), 0));
}

// With the flag set, the call for row 1 does nothing, while on row 0 the 7/16 share goes to the
// left neighbour. Row 1 stays at 100 in the second call as well.
TEST(DitherRow32, RightToLeftOnlyOnRowZero) {
  const Palette p = BlackWhite();
  std::vector<uint32_t> img(6, Gray(100));
  std::vector<uint8_t> idx(6, 0xEE);
  DitherRow32(img.data(), 3, 2, 1, p.data(), idx.data(), true);
  EXPECT_EQ(idx, std::vector<uint8_t>(6, 0xEE));
  EXPECT_EQ(img, std::vector<uint32_t>(6, Gray(100)));
  DitherRow32(img.data(), 3, 2, 0, p.data(), idx.data(), true);
  // From the right: 100 -> black, +43 left; 143 -> white, -49 left.
  EXPECT_EQ(idx, (std::vector<uint8_t>{0, 1, 0, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(img, (std::vector<uint32_t>{Gray(51), Gray(143), Gray(100), Gray(100), Gray(100),
                                        Gray(100)}));
}

TEST(NoDither32To8, NearestEntryWithoutTouchingTheSource) {
  const Palette p = BlackWhite();
  // 127 and 128 sit on the two sides of the midpoint. 0x00FF0000 is one full channel from black
  // but two from white, so it gives 0.
  const std::vector<uint32_t> img = {Gray(100), Gray(127), Gray(128), Gray(200, 255), 0x00FF0000};
  const auto copy = img;
  std::vector<uint8_t> idx(img.size());
  EXPECT_TRUE(NoDither32To8(img.data(), 5, 1, p.data(), idx.data()));
  EXPECT_EQ(idx, (std::vector<uint8_t>{0, 0, 1, 1, 0}));
  EXPECT_EQ(img, copy);
}

TEST(ByteHelpers, ExchangeAlphaAndPacking) {
  std::vector<uint32_t> v = {0x11223344, 0xAABBCCDD, 0x00FF00FF};
  BGRsToRGBs(v.data(), 3);
  EXPECT_EQ(v, (std::vector<uint32_t>{0x11443322, 0xAADDCCBB, 0x00FF00FF}));
  BGRsToRGBs(v.data(), 0);
  // Counts of zero and below leave the data alone, so the next call, exchanging the first two
  // again, restores the start.
  BGRsToRGBs(v.data(), -5);
  BGRsToRGBs(v.data(), 2);
  EXPECT_EQ(v, (std::vector<uint32_t>{0x11223344, 0xAABBCCDD, 0x00FF00FF}));

  std::vector<uint32_t> a = {0x00123456, 0x7F000000, 0xFFFFFFFF};
  SetFullAlpha(a.data(), 2);
  EXPECT_EQ(a, (std::vector<uint32_t>{0xFF123456, 0xFF000000, 0xFFFFFFFF}));

  EXPECT_EQ(RGBA(0x11, 0x22, 0x33, 0x44), 0x44332211);
  EXPECT_EQ(static_cast<uint32_t>(RGBA(0x11, 0x22, 0x33, 0xFF)), 0xFF332211u);
}

}  // namespace
}  // namespace ZarpImgDither
