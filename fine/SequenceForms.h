#pragma once
// The forms of the sequencer's per-pixel work (the scheme is in
// simd/SimdLevel.h): marking which pixels of a frame to draw, and drawing
// them into what the GIF shows. Every form gives the same marks, bounds,
// mask and shown picture.

#include <cstdint>

#include "fine/Rect.h"
#include "simd/SimdLevel.h"

namespace fine {

// A pixel's mark: as it was drawn, changed a little, to draw. In this
// order: a drifting block turns kDiffers into kDraw, and a mark halved is
// the pixel's mask bit.
inline constexpr uint8_t kSame = 0, kDiffers = 1, kDraw = 2;
// The side of the blocks whose drift is tested.
inline constexpr int32_t kBlock = 8;

// One frame against what the GIF shows. Frames are width × height × 4
// bytes (blue, green, red, x); the x byte is never compared.
struct MarkInput {
  const uint8_t* frame = nullptr;
  const uint8_t* shown = nullptr;  // the colour each pixel was last drawn from
  uint8_t* previous = nullptr;     // the frame before; the frame itself afterwards
  int32_t width = 0, height = 0;   // both > 0
  int32_t keep = 0;                // a pixel's weighted squared change to draw it
  int32_t drift = 0;               // a block's mean change to redraw it, in quarter levels
  // Up to this much less for some blocks (DriftOf), in a 4 × 4 pattern, so
  // that a slow even drift the tolerance holds back for long comes to
  // neighbouring blocks at different frames.
  int32_t spread = 0;
};

// The drift tolerance of the block whose top-left pixel is bx, by: `drift`
// less a sixteenth to the whole of `spread` by the block's place in a 4 × 4
// ordered pattern of blocks (none without a spread).
inline int32_t DriftOf(const MarkInput& in, int32_t bx, int32_t by) {
  if (in.spread == 0) return in.drift;
  static constexpr uint8_t kOrder[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int32_t j = kOrder[(by / kBlock) & 3][(bx / kBlock) & 3];
  return in.drift - in.spread * (j + 1) / 16;
}

// The rows and columns of the pixels marked kDraw; x1 < 0 when there are none.
struct Bounds {
  int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  bool operator==(const Bounds&) const = default;
};

// Marks every pixel (width × height marks, rows as in the frame): kDraw
// when its weighted squared change from `shown` exceeds `keep`, or when it
// changed at all, differs from the frame before, and its 8 × 8 block
// drifted as a whole; kDiffers for the other pixels that changed and
// moved; kSame for the rest. Copies the frame into `previous` as it goes.
using MarkForm = Bounds (*)(const MarkInput& in, uint8_t* marks);
Bounds MarkPlain(const MarkInput& in, uint8_t* marks);
// Branch-free per pixel, each row's blocks summed beside one another, the
// bounds found by the C library's scans.
Bounds MarkScalar(const MarkInput& in, uint8_t* marks);
#if defined(__x86_64__) || defined(__i386__)
// Four and eight pixels at once; the columns right of the last whole block
// go the scalar way.
Bounds MarkSse2(const MarkInput& in, uint8_t* marks);
Bounds MarkAvx2(const MarkInput& in, uint8_t* marks);
#endif

// The mask of `rect` (rect.w × rect.h, 1 where the mark is kDraw), those
// pixels of `frame` copied into `shown` (all four bytes); returns how many.
using DrawForm = int64_t (*)(const uint8_t* marks, int32_t width, const Rect& rect,
                             const uint8_t* frame, uint8_t* shown, uint8_t* mask);
int64_t DrawPlain(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                  uint8_t* shown, uint8_t* mask);
// Every pixel of the rectangle stored, the drawn ones from the frame.
int64_t DrawScalar(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                   uint8_t* shown, uint8_t* mask);
#if defined(__x86_64__) || defined(__i386__)
int64_t DrawSse2(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                 uint8_t* shown, uint8_t* mask);
int64_t DrawAvx2(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                 uint8_t* shown, uint8_t* mask);
#endif

struct SequenceForms {
  MarkForm mark;
  DrawForm draw;
};

SequenceForms ChooseSequenceForms(simd::Level level);
using SequenceFormsTable = simd::Table<SequenceForms, ChooseSequenceForms>;

}  // namespace fine
