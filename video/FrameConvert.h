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

// Where a picture's pixels land in a raw frame: pixel (x, y) of the picture
// (row y from the top) goes to the 32-bit pixel first + x * xStep + y * yStep
// of the frame. Turning and mirroring are such maps.
struct Placement {
  int64_t first = 0, xStep = 1, yStep = 0;
};

// The placement that shows a width x height picture upright in a raw frame
// (bottom row first): its rows put upside down first when `flipRows`, then
// turned clockwise by `quarterTurns` quarter turns (0..3). The frame is
// height x width when the turns are odd. With neither, every row lands where
// ConvertYuv420Rows puts it.
Placement UprightPlacement(int width, int height, int quarterTurns, bool flipRows);

// The whole picture as ConvertYuv420Rows converts it, each pixel placed by
// `place` instead; the same pixel values.
void ConvertYuv420Placed(const YuvPlanes& in, int width, int height, bool fullRange,
                         YuvMatrix matrix, const Placement& place, uint8_t* out,
                         simd::Level level = simd::Active());

// Rows [rowBegin, rowEnd) of a picture of 4-byte pixels into `out` by
// `place`; `in` points at row rowBegin, rows `stride` bytes apart.
void PlacePixels(const uint8_t* in, int64_t stride, int width, int rowBegin, int rowEnd,
                 const Placement& place, uint8_t* out);

}  // namespace framewell
