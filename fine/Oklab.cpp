#include "fine/Oklab.h"

#include <array>
#include <cstddef>

namespace fine {
namespace {

// Linear light of an sRGB component scaled to 0..kLin, and the cube root of
// a long-medium-short cone response scaled to 0..kCbrtOut.
constexpr int32_t kLin = 65535;
constexpr int32_t kCbrtBits = 16;
constexpr int32_t kCbrtOut = 1 << 15;

// x^(1/n) for x in [0, 1] by Newton's method from above: basic operations
// only, so the result is the same on every IEEE machine.
double Root(double x, int n) {
  if (x <= 0) return 0;
  double y = 1.0;
  for (int i = 0; i < 200; ++i) {
    double p = 1.0;
    for (int k = 0; k < n - 1; ++k) p *= y;  // y^(n-1)
    const double next = ((n - 1) * y + x / p) / n;
    if (next >= y) break;
    y = next;
  }
  return y;
}

// The sRGB transfer function: ((v + 0.055) / 1.055)^2.4 = t^2 · t^(2/5).
double SrgbToLinear(double v) {
  if (v <= 0.04045) return v / 12.92;
  const double t = (v + 0.055) / 1.055;
  return t * t * Root(t * t, 5);
}

struct Tables {
  std::array<int32_t, 256> lin{};
  std::array<int32_t, (1 << kCbrtBits)> cbrt{};
  Tables() {
    for (int i = 0; i < 256; ++i) {
      const double v = SrgbToLinear(i / 255.0) * kLin + 0.5;
      lin[i] = static_cast<int32_t>(v);
    }
    for (int i = 0; i < (1 << kCbrtBits); ++i) {
      const double v = Root(i / double((1 << kCbrtBits) - 1), 3) * kCbrtOut + 0.5;
      cbrt[i] = static_cast<int32_t>(v);
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// The two matrices of Oklab in 14-bit fixed point.
constexpr int64_t kQ = 1 << 14;
constexpr int64_t Fix(double v) { return static_cast<int64_t>(v * kQ + (v < 0 ? -0.5 : 0.5)); }
constexpr int64_t M1[3][3] = {{Fix(0.4122214708), Fix(0.5363325363), Fix(0.0514459929)},
                              {Fix(0.2119034982), Fix(0.6806995451), Fix(0.1073969566)},
                              {Fix(0.0883024619), Fix(0.2817188376), Fix(0.6299787005)}};
constexpr int64_t M2[3][3] = {{Fix(0.2104542553), Fix(0.7936177850), Fix(-0.0040720468)},
                              {Fix(1.9779984951), Fix(-2.4285922050), Fix(0.4505937099)},
                              {Fix(0.0259040371), Fix(0.7827717662), Fix(-0.8086757660)}};

int32_t Cone(const int64_t* row, int32_t r, int32_t g, int32_t b) {
  int64_t v = (row[0] * r + row[1] * g + row[2] * b + kQ / 2) >> 14;
  if (v < 0) v = 0;
  if (v > kLin) v = kLin;
  return T().cbrt[static_cast<std::size_t>(v)];
}

int32_t Mix(const int64_t* row, int32_t l, int32_t m, int32_t s) {
  // Rows sum to 0 or 1 in kQ; kCbrtOut → kLabOne is a shift by 3.
  const int64_t v = row[0] * l + row[1] * m + row[2] * s;
  constexpr int shift = 14 + 3;
  return static_cast<int32_t>((v + (int64_t{1} << (shift - 1))) >> shift);
}

}  // namespace

Lab ToLab(uint8_t r8, uint8_t g8, uint8_t b8) {
  const Tables& t = T();
  const int32_t r = t.lin[r8], g = t.lin[g8], b = t.lin[b8];
  const int32_t l = Cone(M1[0], r, g, b), m = Cone(M1[1], r, g, b), s = Cone(M1[2], r, g, b);
  return Lab{Mix(M2[0], l, m, s), Mix(M2[1], l, m, s), Mix(M2[2], l, m, s)};
}

}  // namespace fine
