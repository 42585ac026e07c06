// A palette of the fine encoder and the exact nearest-colour search over it.
//
// A palette holds at most kMaxColors colours at indices 0..count-1; index
// kTransparentIndex is never a colour, so every frame can mark the pixels
// it leaves alone with it, whichever table is in force.
#pragma once

#include <array>
#include <cstdint>

#include "fine/Colour.h"
#include "fine/EncodeForms.h"
#include "simd/SimdLevel.h"

namespace fine {

inline constexpr int kMaxColors = 255;
inline constexpr uint8_t kTransparentIndex = 255;

struct Palette {
  int count = 0;
  std::array<uint32_t, 256> rgb{};  // the writer's layout: red in bits 0-7, green 8-15, blue 16-23
  std::array<Colour, 256> colour{};

  // Appends a colour (count < kMaxColors).
  void Add(uint8_t r, uint8_t g, uint8_t b);
  bool operator==(const Palette& o) const { return count == o.count && rgb == o.rgb; }
};

// The index of the colour nearest to a query: the smallest squared weighted
// distance, ties to the lowest index. Find walks the colours in order of green
// outward from the query and stops once green alone is farther than the best
// found, in the form of `level` (fine/EncodeForms.h); FindLinear looks at every
// colour. All give the same index.
class NearestSearch {
 public:
  explicit NearestSearch(const Palette& palette, simd::Level level = simd::Active());
  int Find(const Colour& q) const { return Find(q, nullptr); }
  // Also gives the squared distance of the colour found. `guess` (an index
  // of the palette, or -1) is where the walk starts measuring: a good guess,
  // such as the answer for the pixel before, prunes most of the walk.
  int Find(const Colour& q, int32_t* dist2, int guess = -1) const {
    if (layout_.n == 0) {
      if (dist2) *dist2 = 0;
      return -1;
    }
    return find_(layout_, q, dist2, guess);
  }
  int FindLinear(const Colour& q) const;

 private:
  const Palette& palette_;
  FindForm find_;
  SearchLayout layout_;
};

}  // namespace fine
