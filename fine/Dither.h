// Remapping a frame's drawn pixels to palette indices.
//
// Error diffusion (Floyd–Steinberg weights, serpentine rows) in the weighted colour space,
// restricted to the pixels the frame draws: a pixel left transparent
// neither takes nor passes on error, so the dither of a changed area never
// depends on what surrounds it, and still areas are never touched at all
// (they are transparent, so they keep the indices they were drawn with).
// That is what keeps the picture from crawling; the diffusion itself can
// then be as fine as the quality asks. A pixel whose colour is exactly in
// the palette takes that colour and drops the error that reached it, so
// flat graphics get no noise. The error carried on is scaled by the
// strength and clamped, which keeps a large error from streaking.
#pragma once

#include <cstdint>

#include "fine/Palette.h"

namespace fine {

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;  // y counts rows of the raw frame (bottom row first)
  bool operator==(const Rect&) const = default;
  bool Empty() const { return w <= 0 || h <= 0; }
};

// Writes rect.w × rect.h indices to `out` (rows in the frame's order). Where
// `mask` (rect.w × rect.h, may be null for "all") is 0 the index is
// kTransparentIndex. `strength` runs from 0 (nearest colour only) to 256
// (the full error carried on).
void Remap(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
           const Palette& palette, int strength, uint8_t* out);

}  // namespace fine
