#pragma once

// Y'CbCr 4:2:0 (8-bit planes) to raw frames: bytes blue, green, red, 255 per
// pixel, rows bottom-up, exactly width x height x 4 bytes. Fixed-point
// integer arithmetic only, so the pixels are the same on every processor and
// at every level (video/VideoForms.h); chroma is replicated over its 2x2
// pixels.

#include <cstdint>

#include "simd/SimdLevel.h"

namespace framewell {

enum class YuvMatrix { Bt601, Bt709 };

struct YuvPlanes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int yStride, uStride, vStride;  // bytes; may be negative
};

// Picture rows [rowBegin, rowEnd) of a width x height picture (top row 0)
// into `out`, the whole raw frame. Rows are independent, so disjoint bands
// may run on different threads.
void ConvertYuv420Rows(const YuvPlanes& in, int width, int height, bool fullRange, YuvMatrix matrix,
                       int rowBegin, int rowEnd, uint8_t* out, simd::Level level = simd::Active());

}  // namespace framewell
