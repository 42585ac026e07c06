// A palette of the fine encoder and the exact nearest-colour search over it.
//
// A palette holds at most kMaxColors colours at indices 0..count-1; index
// kTransparentIndex is never a colour, so every frame can mark the pixels
// it leaves alone with it, whichever table is in force.
#pragma once

#include <array>
#include <cstdint>

#include "fine/Oklab.h"

namespace fine {

inline constexpr int kMaxColors = 255;
inline constexpr uint8_t kTransparentIndex = 255;

struct Palette {
  int count = 0;
  std::array<uint32_t, 256> rgb{};  // the writer's layout: red in bits 0-7, green 8-15, blue 16-23
  std::array<Lab, 256> lab{};

  // Appends a colour (count < kMaxColors).
  void Add(uint8_t r, uint8_t g, uint8_t b);
  bool operator==(const Palette& o) const { return count == o.count && rgb == o.rgb; }
};

// The index of the colour nearest to a query: the smallest squared Oklab
// distance, ties to the lowest index. Find walks the colours in order of L
// outward from the query and stops once L alone is farther than the best
// found; FindLinear looks at every colour. Both give the same index.
class NearestSearch {
 public:
  explicit NearestSearch(const Palette& palette);
  int Find(const Lab& q) const { return Find(q, nullptr); }
  // Also gives the squared distance of the colour found.
  int Find(const Lab& q, int32_t* dist2) const;
  int FindLinear(const Lab& q) const;

 private:
  const Palette& palette_;
  int n_ = 0;
  std::array<int32_t, 256> sortedL_{};
  std::array<Lab, 256> sorted_{};
  std::array<uint8_t, 256> index_{};
};

}  // namespace fine
