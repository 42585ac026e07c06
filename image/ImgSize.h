#pragma once

// Overflow-checked size arithmetic for the image operations (every byte count is
// worked out here before anything is read, written or allocated), and the one
// rectangle rule they share.

#include <cstdint>
#include <limits>
#include <utility>

namespace zarpimg {

// a * b into *out; false when it does not fit in 64 bits.
inline bool MulSize(int64_t a, int64_t b, int64_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// Bytes of a packed row: w * bpp / 8 (the division truncates, as rows are counted).
// False for negative arguments.
inline bool RowBytes(int64_t w, int64_t bpp, int64_t* out) {
  if (w < 0 || bpp < 0) return false;
  int64_t bits;
  if (!MulSize(w, bpp, &bits)) return false;
  *out = bits / 8;
  return true;
}

// Bytes of h packed rows of w pixels; false for negative arguments or overflow.
inline bool ImageBytes(int64_t w, int64_t h, int64_t bpp, int64_t* out) {
  int64_t row;
  if (h < 0 || !RowBytes(w, bpp, &row)) return false;
  return MulSize(row, h, out);
}

// Zero bytes that pad a row of n bytes to a multiple of 4.
inline int64_t RowPadding(int64_t n) { return (4 - n % 4) % 4; }

inline bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Pixels of a w x h image; false for negative sizes or overflow.
inline bool PixelCount(int64_t w, int64_t h, int64_t* out) {
  return w >= 0 && h >= 0 && MulSize(w, h, out);
}

// Puts a rectangle x0, y0, x1, y1 in order in place (x0 <= x1, y0 <= y1).
inline void OrderRect(int32_t* r) {
  if (r[0] > r[2]) std::swap(r[0], r[2]);
  if (r[1] > r[3]) std::swap(r[1], r[3]);
}

}  // namespace zarpimg
