// The fast nearest-entry search against the plain scan: same index, same
// errors, at every level this processor has; and whole images dithered at
// every level.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "tests/color/SyntheticFrame.h"
#include "tests/color/TestPalettes.h"

namespace ZarpImgDither {
namespace {

using simd::Level;
using testpalettes::CoarsePalette;
using testpalettes::Palette;
using testpalettes::QuantizerPalette;
using testpalettes::RandomPalette;

// ASSERT returns only from this helper, so a mismatch ends this palette and the calling test goes
// on to its next one. All four error bytes are compared: alpha takes no part in the distance, yet
// its error must equal the plain scan's, which is 0 for an exact colour match.
void ExpectSameAsPlain(const Palette& pal, const std::vector<uint32_t>& colours, const char* what) {
  for (Level level : simd::UsableLevels()) {
    const PaletteMatcher m(pal.data(), level);
    for (uint32_t c : colours) {
      int16_t want[4], got[4] = {7, 7, 7, 7};
      const uint8_t wi = ClosestPaletteMatch(c, pal.data(), 256, want);
      const uint8_t gi = m.Match(c, got);
      ASSERT_EQ(gi, wi) << what << " " << simd::Name(level) << " colour " << std::hex << c;
      for (int b = 0; b < 4; ++b)
        ASSERT_EQ(got[b], want[b]) << what << " " << simd::Name(level) << " byte " << b;
    }
  }
}

TEST(PaletteMatcher, RandomPalettesAndColours) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    ExpectSameAsPlain(RandomPalette(seed), synthetic::RandomPixels(4000, seed * 77), "random");
  }
}

TEST(PaletteMatcher, TiesGoToTheLowestIndex) {
  std::vector<uint32_t> colours = synthetic::RandomPixels(3000, 99);
  // Colours halfway between the coarse levels tie between several entries.
  for (uint32_t a : {0u, 63u, 64u, 127u, 190u, 191u, 255u})
    for (uint32_t b : {0u, 63u, 64u, 191u})
      for (uint32_t c : {63u, 64u, 190u}) colours.push_back(a | (b << 8) | (c << 16) | 0x80000000u);
  for (uint32_t seed = 1; seed <= 4; ++seed)
    ExpectSameAsPlain(CoarsePalette(seed), colours, "coarse");

  // The tied pair sits at every position, low and high in a vector lane.
  Palette p;
  p.fill(0x00FFFFFF);
  // Steps of 37 put lo at 0, 5, 2, 7, 4, 1 and 6 modulo 8, while the offsets 8 and 16 keep hi at
  // the same place in a later group of eight. Both entries are 100 from the colour and the white
  // ones 3 * 155^2 = 72075, so lo must win.
  for (int lo = 0; lo < 256; lo += 37) {
    for (int hi : {lo + 1, lo + 8, lo + 16, 255}) {
      if (hi > 255 || hi == lo) continue;
      Palette q = p;
      q[lo] = 0x00646464 + 10;
      q[hi] = 0x00646464 - 10;
      ExpectSameAsPlain(q, {0x00646464, 0xFF646464}, "pair");
    }
  }
}

TEST(PaletteMatcher, ExactMatchesAndAlpha) {
  const Palette pal = RandomPalette(42);
  std::vector<uint32_t> colours;
  // Every entry's colour with other alphas, and the zero entry's black.
  for (uint32_t e : pal) {
    colours.push_back(e);
    colours.push_back(e ^ 0xFF000000u);
    colours.push_back(e & 0x00FFFFFFu);
  }
  colours.push_back(0);
  ExpectSameAsPlain(pal, colours, "exact");

  // Duplicates: the first exact entry wins.
  Palette dup = pal;
  dup[200] = dup[13];
  // Entry 14 differs from 13 in alpha alone, so to the search all three are one colour, and each
  // query must return the same lowest index whatever its alpha.
  dup[14] = dup[13] ^ 0x7F000000u;
  ExpectSameAsPlain(dup, {dup[13], dup[14], dup[200] | 0xFF000000u}, "duplicate");
}

TEST(PaletteMatcher, ExtremeDistances) {
  // Black against white is 3 * 255^2 = 195075, too large for 16 bits. Entry 255 is the only black,
  // so black and 0x7F7F7F are won by the very last entry, while 0x808080 is one step nearer white
  // and goes to index 0.
  Palette p{};
  p[0] = 0x00FFFFFF;
  p[255] = 0x00000000;
  for (int i = 1; i < 255; ++i) p[i] = 0x00FFFFFF;
  ExpectSameAsPlain(p, {0x00000000, 0x00FFFFFF, 0x00FF0000, 0x000000FF, 0xFF808080, 0x007F7F7F},
                    "extreme");
}

TEST(PaletteMatcher, NaturalFramesWithTheirOwnPalettes) {
  for (uint32_t seed : {1u, 2u}) {
    auto frame = synthetic::NaturalFrame(120, 90, seed);
    for (uint32_t colours : {256u, 255u, 17u}) {
      const Palette pal = QuantizerPalette(frame, 120, 90, colours);
      // Only a copy is exchanged, because the next palette of the loop is again built from the raw
      // frame.
      auto swapped = frame;
      BGRsToRGBs(swapped.data(), static_cast<int32_t>(swapped.size()));
      ExpectSameAsPlain(pal, swapped, "natural");
    }
  }
}

// The whole dithered image at every level: indices and the modified source.
TEST(PaletteMatcher, DitheredImagesAreIdentical) {
  // The cases include 33x1, which has no second row to pass errors to, and 1x40, which has no
  // neighbour to the right.
  struct Case {
    int w, h;
    uint32_t seed;
    uint32_t colours;
  };
  for (Case c :
       {Case{640, 480, 3, 256}, Case{97, 61, 4, 255}, Case{33, 1, 5, 16}, Case{1, 40, 6, 3}}) {
    auto frame = synthetic::NaturalFrame(c.w, c.h, c.seed);
    const Palette pal = QuantizerPalette(frame, c.w, c.h, c.colours);
    // The exchange must follow the palette, which is built from the raw byte order.
    BGRsToRGBs(frame.data(), static_cast<int32_t>(frame.size()));
    auto plainImg = frame;
    std::vector<uint8_t> plainIdx(frame.size());
    DoDither32(plainImg.data(), c.w, c.h, pal.data(), plainIdx.data(), Level::Plain);
    for (Level level : simd::UsableLevels()) {
      // Dithering changes its source, so each level starts from a fresh copy; otherwise the second
      // level would work on pixels already changed by the first.
      auto fastImg = frame;
      std::vector<uint8_t> fastIdx(frame.size());
      DoDither32(fastImg.data(), c.w, c.h, pal.data(), fastIdx.data(), level);
      EXPECT_EQ(fastIdx, plainIdx) << c.w << "x" << c.h << " " << simd::Name(level);
      EXPECT_EQ(fastImg, plainImg) << c.w << "x" << c.h << " " << simd::Name(level);
    }
  }
  // Random pixels on a random palette: large errors, much clamping.
  auto noise = synthetic::RandomPixels(200 * 150, 8);
  const Palette pal = RandomPalette(9);
  auto a = noise;
  std::vector<uint8_t> ia(noise.size());
  DoDither32(a.data(), 200, 150, pal.data(), ia.data(), Level::Plain);
  for (Level level : simd::UsableLevels()) {
    auto b = noise;
    std::vector<uint8_t> ib(noise.size());
    DoDither32(b.data(), 200, 150, pal.data(), ib.data(), level);
    EXPECT_EQ(ia, ib) << simd::Name(level);
    EXPECT_EQ(a, b) << simd::Name(level);
  }
}

}  // namespace
}  // namespace ZarpImgDither
