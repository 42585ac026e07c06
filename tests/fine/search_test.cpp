// Colour space and nearest-colour search.
#include <gtest/gtest.h>

#include "fine/Oklab.h"
#include "fine/Palette.h"
#include "tests/color/SyntheticFrame.h"

namespace {

using fine::Lab;

// Published Oklab values of sRGB colours; the fixed point keeps within a
// few thousandths.
TEST(Oklab, MatchesPublishedValues) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
    double L, a, bb;
  };
  const Case cases[] = {
      {"white", 255, 255, 255, 1.0, 0.0, 0.0},
      {"black", 0, 0, 0, 0.0, 0.0, 0.0},
      {"red", 255, 0, 0, 0.62796, 0.22486, 0.12585},
      {"green", 0, 255, 0, 0.86644, -0.23389, 0.17950},
      {"blue", 0, 0, 255, 0.45201, -0.03246, -0.31153},
      {"mid grey", 128, 128, 128, 0.59987, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const Lab v = fine::ToLab(c.r, c.g, c.b);
    EXPECT_NEAR(v.L / double(fine::kLabOne), c.L, 0.003) << c.name;
    EXPECT_NEAR(v.a / double(fine::kLabOne), c.a, 0.003) << c.name;
    EXPECT_NEAR(v.b / double(fine::kLabOne), c.bb, 0.003) << c.name;
  }
}

TEST(Oklab, LightnessGrowsWithEveryGreyStep) {
  for (int v = 1; v < 256; ++v) {
    const uint8_t u = static_cast<uint8_t>(v), p = static_cast<uint8_t>(v - 1);
    EXPECT_GT(fine::ToLab(u, u, u).L, fine::ToLab(p, p, p).L) << v;
  }
}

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

// The pruned walk gives the linear scan's index, ties included, for
// palettes of every size, with repeated colours, and for queries outside
// the colours' range (as dithered errors produce).
TEST(NearestSearch, FindEqualsLinearScan) {
  struct Case {
    const char* name;
    int count;
    int duplicates;
  };
  const Case cases[] = {{"one colour", 1, 0}, {"two", 2, 0},       {"small", 16, 0},
                        {"full", 255, 0},     {"repeats", 64, 30}, {"full repeats", 255, 100}};
  for (const Case& c : cases) {
    const fine::Palette p =
        RandomPalette(c.count, 17u + static_cast<uint32_t>(c.count), c.duplicates);
    const fine::NearestSearch search(p);
    synthetic::Rng rng(5);
    for (int i = 0; i < 20000; ++i) {
      Lab q;
      if (i % 3 == 0) {
        q = p.lab[rng.Below(static_cast<uint32_t>(c.count))];  // exactly a colour
      } else {
        q = fine::ToLab(static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next()),
                        static_cast<uint8_t>(rng.Next()));
        q.L += static_cast<int32_t>(rng.Below(1200)) - 600;
        q.a += static_cast<int32_t>(rng.Below(1200)) - 600;
        q.b += static_cast<int32_t>(rng.Below(1200)) - 600;
      }
      int32_t d = -1;
      const int fast = search.Find(q, &d);
      const int plain = search.FindLinear(q);
      ASSERT_EQ(fast, plain) << c.name << " query " << i;
      ASSERT_EQ(d, fine::Dist2(q, p.lab[static_cast<size_t>(plain)])) << c.name;
    }
  }
}

}  // namespace
