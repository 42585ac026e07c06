// How much the picture itself varies around each pixel, and what that
// means for the palette, the dither and lossy LZW.
//
// The activity of a pixel is the second difference across and along the
// rows (an even gradient has none), summed over the three primaries and
// averaged over 3 × 3 pixels; it reads the frame around `rect` too, so a
// pixel's activity does not depend on the rectangle a frame draws. Noise of
// σ levels on each primary gives about 12σ; a flat area or an even gradient
// 0 to 3; an edge or texture far more.
//
// Where it is low, a palette's steps show as bands, and a dither's fine
// pattern is what hides them; where the picture's own noise is as large as
// the palette's error, the noise dithers already, and a dither would only
// add noise (and bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "fine/Colour.h"
#include "fine/Rect.h"
#include "simd/SimdLevel.h"

namespace fine {

// rect.w × rect.h values (clamped to 255), rows in the frame's order.
// `level` names the form (fine/EncodeForms.h); every level gives the same map.
std::vector<uint8_t> ActivityMap(const uint8_t* frame, int32_t width, int32_t height,
                                 const Rect& rect, simd::Level level = simd::Active());

// Activity up to which a pixel counts as wholly smooth, and from which it
// counts as not smooth at all.
inline constexpr int32_t kSmoothBelow = 3;
inline constexpr int32_t kRoughFrom = 12;

// 255 (smooth) .. 0 (rough), linear between the two limits.
inline int32_t Smoothness(int32_t activity) {
  if (activity <= kSmoothBelow) return 255;
  if (activity >= kRoughFrom) return 0;
  return 255 - (activity - kSmoothBelow) * 255 / (kRoughFrom - kSmoothBelow);
}

// The share of the full dither, 0..256, for a pixel `dist2` (a squared
// distance, fine/Colour.h) from its nearest colour: all of it where that
// error is at least six times the noise the activity stands for, none
// where it is no more than three times, growing with the squared error
// between. Inline: the remap asks it for nearly every pixel it draws.
inline int32_t DitherShare(int32_t dist2, int32_t activity) {
  // Noise of σ levels: activity ≈ 12σ, so σ² ≈ activity² / 144 in squared
  // levels; the error in squared levels is dist2 / kGreyLevel2.
  const int64_t error = int64_t{dist2} * 144;
  const int64_t noise = int64_t{activity} * activity * kGreyLevel2;
  // Measured on camera and film footage against a smooth synthetic scene:
  // below three times the noise a dither costs more PSNR, SSIM and bytes
  // than the bands it removes are worth; from six times it is needed.
  if (error <= 9 * noise) return 0;
  if (error >= 36 * noise) return 256;
  return static_cast<int32_t>((error - 9 * noise) * 256 / (27 * noise));
}

}  // namespace fine
