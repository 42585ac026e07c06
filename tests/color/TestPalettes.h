#pragma once
// Palettes of 256 entries for the nearest-entry tests: random ones, coarse
// ones full of ties, and the quantizer's own for a frame.

#include <array>
#include <cstdint>
#include <vector>

#include "color/CQuantizer.h"
#include "tests/color/SyntheticFrame.h"

namespace testpalettes {

using Palette = std::array<uint32_t, 256>;

inline Palette RandomPalette(uint32_t seed) {
  Palette p;
  synthetic::Rng rng(seed);
  for (auto& e : p) e = rng.Next();
  return p;
}

// Ties everywhere: few distinct values, repeated.
inline Palette CoarsePalette(uint32_t seed) {
  Palette p;
  synthetic::Rng rng(seed);
  for (auto& e : p) {
    const uint32_t c0 = rng.Below(3) * 127, c1 = rng.Below(3) * 127, c2 = rng.Below(3) * 127;
    e = c0 | (c1 << 8) | (c2 << 16) | (rng.Next() << 24);
  }
  return p;
}

inline Palette QuantizerPalette(const std::vector<uint32_t>& frame, int w, int h,
                                uint32_t colours) {
  CQuantizer q(colours, 8);
  q.ProcessRawImg32(frame.data(), w, h);
  Palette p{};  // entries past the count stay zero, as the callers leave them
  q.GetColorTable(p.data());
  return p;
}

}  // namespace testpalettes
