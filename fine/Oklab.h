// Oklab in fixed point: the perceptual space the fine encoder measures
// colour differences in. Everything after the table set-up is integer, and
// the tables are built from +, -, *, / only (no libm), so every machine
// gets the same values.
//
// Scale: L runs from 0 (black) to kOne (white); a and b stay within about
// ±0.4·kOne. A squared distance of three channels fits easily in 32 bits.
#pragma once

#include <cstdint>

namespace fine {

struct Lab {
  int32_t L = 0, a = 0, b = 0;
  bool operator==(const Lab&) const = default;
};

inline constexpr int32_t kLabOne = 4096;

// Squared distance of two colours.
inline int32_t Dist2(const Lab& p, const Lab& q) {
  const int32_t dL = p.L - q.L, da = p.a - q.a, db = p.b - q.b;
  return dL * dL + da * da + db * db;
}

// The colour of 8-bit sRGB components.
Lab ToLab(uint8_t r, uint8_t g, uint8_t b);

// The colour of a raw-frame pixel (bytes blue, green, red, x).
inline Lab PixelLab(const uint8_t* bgrx) { return ToLab(bgrx[2], bgrx[1], bgrx[0]); }

}  // namespace fine
