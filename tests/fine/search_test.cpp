// The nearest-colour search.
#include <gtest/gtest.h>

#include "fine/Colour.h"
#include "fine/Palette.h"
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
      Colour q;
      if (i % 3 == 0) {
        q = p.colour[rng.Below(static_cast<uint32_t>(c.count))];  // exactly a colour
      } else {
        q = fine::ToColour(static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next()),
                           static_cast<uint8_t>(rng.Next()));
        q.g += static_cast<int32_t>(rng.Below(1200)) - 600;
        q.r += static_cast<int32_t>(rng.Below(1200)) - 600;
        q.b += static_cast<int32_t>(rng.Below(1200)) - 600;
      }
      int32_t d = -1;
      const int fast = search.Find(q, &d);
      const int plain = search.FindLinear(q);
      ASSERT_EQ(fast, plain) << c.name << " query " << i;
      ASSERT_EQ(d, fine::Dist2(q, p.colour[static_cast<size_t>(plain)])) << c.name;
      // Any starting guess, good or bad, gives the same answer.
      const int guess = static_cast<int>(rng.Below(static_cast<uint32_t>(c.count)));
      ASSERT_EQ(search.Find(q, nullptr, guess), plain) << c.name << " guess " << guess;
    }
  }
}

}  // namespace
