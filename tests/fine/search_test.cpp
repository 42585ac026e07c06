// The nearest-colour search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "fine/Colour.h"
#include "fine/EncodeForms.h"
#include "fine/Palette.h"
#include "simd/SimdLevel.h"
#include "tests/color/SyntheticFrame.h"

namespace {

using fine::Colour;

fine::Palette RandomPalette(int count, uint32_t seed, int duplicates) {
  synthetic::Rng rng(seed);
  fine::Palette p;
  for (int i = 0; i < count; ++i) {
    if (i >= count - duplicates && i > 0) {
      const uint32_t c = p.rgb[rng.Below(static_cast<uint32_t>(i))];
      p.Add(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
    } else {
      p.Add(static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next()),
            static_cast<uint8_t>(rng.Next()));
    }
  }
  return p;
}

// A palette of the eight corners of the colour cube, each `copies` times
// over, then greys: the farthest colours, repeated (ties).
fine::Palette CornerPalette(int count, int copies) {
  fine::Palette p;
  for (int i = 0; i < count; ++i) {
    const int corner = (i / copies) % 8;
    if (i < 8 * copies) {
      p.Add(corner & 1 ? 255 : 0, corner & 2 ? 255 : 0, corner & 4 ? 255 : 0);
    } else {
      const uint8_t v = static_cast<uint8_t>(i);
      p.Add(v, v, v);
    }
  }
  return p;
}

// A full table of 256 colours, past what the encoder designs, which the
// search still takes.
fine::Palette FullTable(uint32_t seed) {
  fine::Palette p = RandomPalette(fine::kMaxColors, seed, 40);
  p.rgb[255] = p.rgb[3];
  p.colour[255] = p.colour[3];
  p.count = 256;
  return p;
}

// Many colours close together, a few steps apart in a corner of the cube:
// a cell there has more candidates than a block holds.
fine::Palette CrowdedPalette(int count, uint32_t seed) {
  synthetic::Rng rng(seed);
  fine::Palette p;
  for (int i = 0; i < count; ++i)
    p.Add(static_cast<uint8_t>(96 + rng.Below(24)), static_cast<uint8_t>(100 + rng.Below(20)),
          static_cast<uint8_t>(90 + rng.Below(28)));
  return p;
}

// Colours on a lattice 17 levels apart: a colour halfway between two, or
// at the middle of a square or a cube of them, is as near to each.
fine::Palette LatticePalette() {
  fine::Palette p;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6 && p.count < fine::kMaxColors; ++b)
        p.Add(static_cast<uint8_t>(40 + 17 * r), static_cast<uint8_t>(40 + 17 * g),
              static_cast<uint8_t>(40 + 17 * b));
  return p;
}

struct SearchCase {
  const char* name;
  fine::Palette palette;
};

std::vector<SearchCase> SearchCases() {
  return {{"one colour", RandomPalette(1, 18, 0)},
          {"two", RandomPalette(2, 19, 0)},
          {"two the same", RandomPalette(2, 20, 1)},
          {"small", RandomPalette(16, 33, 0)},
          {"nine, not a whole block", RandomPalette(9, 34, 0)},
          {"repeats", RandomPalette(64, 81, 30)},
          {"full", RandomPalette(255, 272, 0)},
          {"full repeats", RandomPalette(255, 372, 100)},
          {"256", FullTable(7)},
          {"corners", CornerPalette(8, 1)},
          {"corners thrice", CornerPalette(24, 3)},
          {"corners and greys", CornerPalette(255, 2)},
          {"crowded", CrowdedPalette(255, 61)},
          {"crowded few", CrowdedPalette(20, 62)},
          {"lattice", LatticePalette()}};
}

// A query: exactly a colour of the palette, a cube corner, or a random
// colour, pushed off the cube at times (as dithered errors are) and now and
// then far off it (past the wide forms' reach).
Colour Query(synthetic::Rng& rng, const fine::Palette& p, int i) {
  Colour q;
  switch (i % 4) {
    case 0:
      return p.colour[rng.Below(static_cast<uint32_t>(p.count))];
    case 1: {
      const uint32_t c = rng.Below(8);
      return fine::ToColour(c & 1 ? 255 : 0, c & 2 ? 255 : 0, c & 4 ? 255 : 0);
    }
    default:
      q = fine::ToColour(static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next()),
                         static_cast<uint8_t>(rng.Next()));
      const int32_t spread = i % 97 == 2 ? 40000 : 1200;
      q.g += static_cast<int32_t>(rng.Below(static_cast<uint32_t>(spread))) - spread / 2;
      q.r += static_cast<int32_t>(rng.Below(static_cast<uint32_t>(spread))) - spread / 2;
      q.b += static_cast<int32_t>(rng.Below(static_cast<uint32_t>(spread))) - spread / 2;
      return q;
  }
}

// The pruned walk gives the linear scan's index and distance at every level,
// ties included, for palettes of every size, with repeated colours, and for
// queries on and off the cube; any starting guess, good or bad, changes
// nothing.
TEST(NearestSearch, EveryLevelEqualsTheLinearScan) {
  for (const SearchCase& c : SearchCases()) {
    const fine::Palette& p = c.palette;
    for (simd::Level level : simd::UsableLevels()) {
      const fine::NearestSearch search(p, level);
      synthetic::Rng rng(5);
      for (int i = 0; i < 20000; ++i) {
        const Colour q = Query(rng, p, i);
        int32_t d = -1;
        const int fast = search.Find(q, &d);
        const int plain = search.FindLinear(q);
        ASSERT_EQ(fast, plain) << c.name << " at " << simd::Name(level) << " query " << i;
        ASSERT_EQ(d, fine::Dist2(q, p.colour[static_cast<size_t>(plain)])) << c.name;
        const int guess = static_cast<int>(rng.Below(static_cast<uint32_t>(p.count)));
        int32_t guessed = -1;
        ASSERT_EQ(search.Find(q, &guessed, guess), plain)
            << c.name << " at " << simd::Name(level) << " guess " << guess;
        ASSERT_EQ(guessed, d) << c.name;
      }
    }
  }
}

// The lowest index wins a tie wherever the tied colours sit in the walk:
// copies of one colour at either end of the palette, the query on them or
// halfway between two.
TEST(NearestSearch, TiesGoToTheLowestIndexAtEveryLevel) {
  fine::Palette p = RandomPalette(200, 9, 0);
  p.Add(10, 200, 30);
  p.colour[5] = p.colour[200];
  p.rgb[5] = p.rgb[200];
  p.Add(12, 200, 30);
  p.colour[150] = p.colour[201];
  p.rgb[150] = p.rgb[201];
  const Colour halfway = fine::ToColour(11, 200, 30);
  for (simd::Level level : simd::UsableLevels()) {
    const fine::NearestSearch search(p, level);
    for (int guess : {-1, 0, 5, 150, 200, 201}) {
      EXPECT_EQ(search.Find(p.colour[200], nullptr, guess), 5) << simd::Name(level);
      EXPECT_EQ(search.Find(p.colour[201], nullptr, guess), 150) << simd::Name(level);
      EXPECT_EQ(search.Find(halfway, nullptr, guess), 5) << simd::Name(level) << " " << guess;
    }
  }
}

// A layout of some of the palette's colours finds, at every level, the
// nearest of those and the guess (any colour of the palette, in the subset
// or not), ties to the lowest index: what the palette design's later
// rounds ask of the colours that moved. Subsets of one colour, of a few,
// of all, and repeated colours on both sides.
TEST(NearestSearch, SubsetAndGuessEqualTheirLinearScan) {
  const auto layout = std::make_unique<fine::SearchLayout>();
  for (const SearchCase& c : SearchCases()) {
    const fine::Palette& p = c.palette;
    synthetic::Rng rng(41);
    for (int size : {1, 3, p.count / 2, p.count}) {
      if (size < 1 || size > p.count) continue;
      std::vector<uint8_t> all(static_cast<size_t>(p.count));
      for (int k = 0; k < p.count; ++k) all[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
      for (int k = p.count - 1; k > 0; --k)
        std::swap(all[static_cast<size_t>(k)], all[rng.Below(static_cast<uint32_t>(k + 1))]);
      const std::vector<uint8_t> which(all.begin(), all.begin() + size);
      layout->BuildSubset(p.colour.data(), p.count, which.data(), size);
      for (simd::Level level : simd::UsableLevels()) {
        const fine::FindForm find = fine::EncodeFormsTable::At(level).find;
        for (int i = 0; i < 3000; ++i) {
          const Colour q = Query(rng, p, i);
          const int guess = static_cast<int>(rng.Below(static_cast<uint32_t>(p.count)));
          int best = guess;
          int32_t bestD = fine::Dist2(q, p.colour[static_cast<size_t>(guess)]);
          for (uint8_t k : which) {
            const int32_t d = fine::Dist2(q, p.colour[k]);
            if (d < bestD || (d == bestD && k < best)) {
              bestD = d;
              best = k;
            }
          }
          int32_t d = -1;
          ASSERT_EQ(find(*layout, q, &d, guess), best)
              << c.name << ", " << size << " of them, at " << simd::Name(level) << " query " << i;
          ASSERT_EQ(d, bestD) << c.name;
        }
      }
    }
  }
}

// The far side of a pixel from its nearest colour is the plain form's at
// every level: palettes with fewer colours than neighbours, repeated
// colours (ties), corners, pixels on and between colours.
TEST(NeighbourLayout, FarSideOfEveryLevelEqualsThePlainOne) {
  for (const SearchCase& c : SearchCases()) {
    const fine::Palette& p = c.palette;
    fine::NeighbourLayout nb;
    nb.Build(p.colour.data(), p.count);
    const fine::NearestSearch search(p, simd::Level::Plain);
    for (simd::Level level : simd::UsableLevels()) {
      const fine::FarSideForm farSide = fine::EncodeFormsTable::At(level).farSide;
      synthetic::Rng rng(77);
      int moved = 0;
      for (int i = 0; i < 5000; ++i) {
        const Colour q = i % 5 == 0 ? p.colour[rng.Below(static_cast<uint32_t>(p.count))]
                                    : fine::ToColour(static_cast<uint8_t>(rng.Next()),
                                                     static_cast<uint8_t>(rng.Next()),
                                                     static_cast<uint8_t>(rng.Next()));
        // Its nearest colour, as the dither asks, and any colour at all.
        for (int k1 :
             {search.Find(q), static_cast<int>(rng.Below(static_cast<uint32_t>(p.count)))}) {
          const int plain = fine::FarSidePlain(nb, p.colour.data(), q, k1);
          ASSERT_EQ(farSide(nb, p.colour.data(), q, k1), plain)
              << c.name << " at " << simd::Name(level) << " query " << i << " from " << k1;
          moved += plain != k1;
        }
      }
      // The cases reach past the nearest colour, except with one colour.
      if (p.count > 1) {
        EXPECT_GT(moved, 0) << c.name;
      }
    }
  }
}

// Each colour's neighbours are the nearest others in order, ties to the
// lower index: the first of all of them sorted.
TEST(NeighbourLayout, NeighboursAreTheNearestInOrder) {
  for (const SearchCase& c : SearchCases()) {
    const fine::Palette& p = c.palette;
    fine::NeighbourLayout nb;
    nb.Build(p.colour.data(), p.count);
    ASSERT_EQ(nb.n, std::min(p.count - 1, fine::NeighbourLayout::kCount)) << c.name;
    for (int k = 0; k < p.count; ++k) {
      std::vector<std::pair<int32_t, int>> all;
      for (int j = 0; j < p.count; ++j)
        if (j != k) all.emplace_back(fine::Dist2(p.colour[k], p.colour[j]), j);
      std::sort(all.begin(), all.end());
      for (int i = 0; i < nb.n; ++i)
        ASSERT_EQ(nb.of[k][i], all[i].second) << c.name << " colour " << k << " neighbour " << i;
    }
  }
}

// A colour as bytes (0..255) for the cell search, of five kinds: a colour
// of the palette exactly, a cube corner, halfway between two colours of the
// palette (ties), a corner of a cell (its box's ends), or anything.
std::array<uint8_t, 3> PixelQuery(synthetic::Rng& rng, const fine::Palette& p, int i) {
  auto pick = [&] { return p.rgb[rng.Below(static_cast<uint32_t>(p.count))]; };
  auto byte = [](uint32_t c, int k) { return static_cast<uint8_t>(c >> (8 * k)); };
  std::array<uint8_t, 3> q{};
  switch (i % 5) {
    case 0: {
      const uint32_t c = pick();
      return {byte(c, 0), byte(c, 1), byte(c, 2)};
    }
    case 1: {
      const uint32_t c = rng.Below(8);
      return {static_cast<uint8_t>(c & 1 ? 255 : 0), static_cast<uint8_t>(c & 2 ? 255 : 0),
              static_cast<uint8_t>(c & 4 ? 255 : 0)};
    }
    case 2: {
      const uint32_t a = pick(), b = pick();
      for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((byte(a, k) + byte(b, k)) / 2);
      return q;
    }
    case 3:
      for (int k = 0; k < 3; ++k)
        q[k] = static_cast<uint8_t>(rng.Below(32) * 8 + (rng.Below(2) ? 7 : 0));
      return q;
    default:
      for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>(rng.Next());
      return q;
  }
}

// The search by cells gives the linear scan's index (ties to the lowest)
// and distance at every level, for a cell's first pixel and every later
// one, palettes of one colour to 256, repeated and crowded colours, and
// colours as near to several of the palette as to one.
TEST(CellSearch, EveryLevelEqualsTheLinearScan) {
  for (const SearchCase& c : SearchCases()) {
    const fine::Palette& p = c.palette;
    const fine::NearestSearch linear(p, simd::Level::Plain);
    for (simd::Level level : simd::UsableLevels()) {
      fine::CellSearch search(p, level);
      synthetic::Rng rng(23);
      for (int i = 0; i < 20000; ++i) {
        const std::array<uint8_t, 3> q = PixelQuery(rng, p, i);
        const Colour colour = fine::ToColour(q[0], q[1], q[2]);
        const int plain = linear.FindLinear(colour);
        for (int again = 0; again < 2; ++again) {
          int32_t d = -1;
          ASSERT_EQ(search.Find(q[0], q[1], q[2], &d), plain)
              << c.name << " at " << simd::Name(level) << " query " << i << " (" << int{q[0]}
              << ", " << int{q[1]} << ", " << int{q[2]} << ")";
          ASSERT_EQ(d, fine::Dist2(colour, p.colour[static_cast<size_t>(plain)])) << c.name;
        }
      }
    }
  }
}

// Every level's form lists a cell's candidates as the scalar one does, and
// the list holds the nearest colour of each pixel of the cell.
TEST(CellSearch, EveryLevelListsTheScalarCandidates) {
  for (const SearchCase& c : SearchCases()) {
    const fine::Palette& p = c.palette;
    const fine::NearestSearch linear(p, simd::Level::Plain);
    fine::CellPalette layout;
    layout.Build(p.colour.data(), p.count);
    synthetic::Rng rng(29);
    for (int i = 0; i < 300; ++i) {
      const uint8_t r = static_cast<uint8_t>(rng.Below(32) * 8),
                    g = static_cast<uint8_t>(rng.Below(32) * 8),
                    b = static_cast<uint8_t>(rng.Below(32) * 8);
      const Colour lo = fine::ToColour(r, g, b);
      const Colour hi = fine::ToColour(static_cast<uint8_t>(r + 7), static_cast<uint8_t>(g + 7),
                                       static_cast<uint8_t>(b + 7));
      std::array<uint8_t, 256> scalar{};
      const int n = fine::CellCandidatesScalar(layout, lo, hi, scalar.data());
      ASSERT_GT(n, 0) << c.name;
      for (int k = 0; k < 20; ++k) {
        const int want = linear.FindLinear(fine::ToColour(static_cast<uint8_t>(r + rng.Below(8)),
                                                          static_cast<uint8_t>(g + rng.Below(8)),
                                                          static_cast<uint8_t>(b + rng.Below(8))));
        ASSERT_NE(std::find(scalar.begin(), scalar.begin() + n, want), scalar.begin() + n)
            << c.name << " cell " << i;
      }
      for (simd::Level level : simd::UsableLevels()) {
        std::array<uint8_t, 256> fast{};
        ASSERT_EQ(fine::EncodeFormsTable::At(level).cellCandidates(layout, lo, hi, fast.data()), n)
            << c.name << " at " << simd::Name(level);
        ASSERT_TRUE(std::equal(scalar.begin(), scalar.begin() + n, fast.begin()))
            << c.name << " at " << simd::Name(level);
      }
    }
  }
}

}  // namespace
