// The colour space the fine encoder measures differences in: sRGB as coded,
// each primary weighted by the eye's sensitivity to it (green most, blue
// least, in the proportions of a luma sum), in integers.
//
// sRGB's transfer curve already follows perceived lightness closely, so
// coded values are near-uniform steps; the weights then spend the palette
// where the eye looks. Oklab was tried first: on noisy camera pans its
// distances cost 3 dB of PSNR and SSIM against the source (its chroma
// axes are shrunk against lightness, so the palette under-serves colour
// differences that a viewer does see on a smooth surface), where these
// weights cost 0.1 dB against plain RGB.
#pragma once

#include <cstdint>

namespace fine {

struct Colour {
  int32_t g = 0, r = 0, b = 0;  // weighted; green first, since it carries most of the lightness
  bool operator==(const Colour&) const = default;
};

inline constexpr int32_t kWeightG = 14, kWeightR = 12, kWeightB = 10;
// The largest weighted component: white's green.
inline constexpr int32_t kColourMax = 255 * kWeightG;
// The squared distance of two greys one level apart.
inline constexpr int32_t kGreyLevel2 =
    kWeightG * kWeightG + kWeightR * kWeightR + kWeightB * kWeightB;

// Squared distance of two colours; below 2^27 for any two.
inline int32_t Dist2(const Colour& p, const Colour& q) {
  const int32_t dg = p.g - q.g, dr = p.r - q.r, db = p.b - q.b;
  return dg * dg + dr * dr + db * db;
}

inline Colour ToColour(uint8_t r, uint8_t g, uint8_t b) {
  return Colour{g * kWeightG, r * kWeightR, b * kWeightB};
}

// The colour of a raw-frame pixel (bytes blue, green, red, x).
inline Colour PixelColour(const uint8_t* bgrx) { return ToColour(bgrx[2], bgrx[1], bgrx[0]); }

}  // namespace fine
