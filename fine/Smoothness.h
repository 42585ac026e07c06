// How smooth the picture is around each pixel, 0..255.
//
// 255 on flat areas and even gradients: there a palette's steps show as
// bands, and a dither's fine pattern is what hides them. 0 in grain,
// texture and at edges: there the picture's own noise already hides the
// steps, and a dither would only add noise (and bytes). The measure is the
// second difference across and along the rows (an even gradient has none),
// summed over the three primaries and averaged over 3 × 3 pixels; it reads
// the frame around `rect` too, so a pixel's smoothness does not depend on
// the rectangle a frame draws.
#pragma once

#include <cstdint>
#include <vector>

#include "fine/Rect.h"

namespace fine {

// Activity (the averaged second differences) up to which a pixel counts as
// wholly smooth, and from which it counts as not smooth at all.
inline constexpr int32_t kSmoothBelow = 6;
inline constexpr int32_t kRoughFrom = 24;

// rect.w × rect.h values, rows in the frame's order.
std::vector<uint8_t> SmoothMap(const uint8_t* frame, int32_t width, int32_t height,
                               const Rect& rect);

}  // namespace fine
