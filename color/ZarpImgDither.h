#pragma once
// Mapping of 32-bit images onto a palette of 256 entries, one 8-bit index per
// pixel: Floyd-Steinberg error diffusion (DoDither32) or plain nearest-entry
// mapping (NoDither32To8), and small byte-order and alpha helpers.
//
// Pixels and palette entries are 32-bit words whose byte k (bits 8k..8k+7) is
// component k. Matching compares bytes 0 to 2 with equal weights; byte 3 is
// carried along as a fourth component of the diffused error.

#include <cstdint>

#include "simd/SimdLevel.h"

namespace ZarpImgDither {

// Index of the entry among the first MaxSearchCount closest to clr (squared
// distance over bytes 0 to 2, ties to the lowest index, an exact match ends
// the search with all four errors 0). Perrors receives four signed errors,
// entry minus pixel, for byte positions 0 to 3.
uint8_t ClosestPaletteMatch(uint32_t clr, const uint32_t* Palette, uint32_t MaxSearchCount,
                            int16_t* Perrors);

// Moves each byte k of *pxl by -(errors[k] * factor) / 16 (truncated toward
// zero), clamped to 0..255.
void ErrorizePixel(uint32_t* pxl, const int16_t* errors, int32_t factor);

// Matches row RowNum of a w-wide image against the 256 entries of pal and
// diffuses the errors into the pixels not yet matched (7/16 right, 3/16,
// 5/16, 1/16 into row RowNum - 1). h is not used. Right to left only handles
// row 0 (7/16 to the left) and leaves every other row alone.
void DitherRow32(uint32_t* bits32, int32_t w, int32_t h, int32_t RowNum, const uint32_t* pal,
                 uint8_t* bits8, bool RightToLeft);

// Dithers a whole image in place, from the last row in memory to the first,
// each row left to right. Nothing happens when w <= 0 or h <= 0. Every level
// gives the same indices and the same image (color/ColorForms.h); the plain
// one matches each pixel through ClosestPaletteMatch.
void DoDither32(uint32_t* oldbits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* newbits,
                simd::Level level = simd::Active());
inline void DoDither32(uint8_t* oldbits, int32_t w, int32_t h, const uint32_t* palette,
                       uint8_t* newbits, simd::Level level = simd::Active()) {
  DoDither32(reinterpret_cast<uint32_t*>(oldbits), w, h, palette, newbits, level);
}

// Nearest entry for every pixel, no diffusion; the source is not modified.
bool NoDither32To8(const uint32_t* img32, int32_t w, int32_t h, const uint32_t* Palette,
                   uint8_t* out_Allocated8BitImage);

// Exchanges bytes 0 and 2 of count pixels in place.
void BGRsToRGBs(uint32_t* clrs, int32_t count);
inline void BGRsToRGBs(uint8_t* clrs, int32_t count) {
  BGRsToRGBs(reinterpret_cast<uint32_t*>(clrs), count);
}

// R in byte 0, G in byte 1, B in byte 2, A in byte 3; arguments 0..255.
int32_t RGBA(int32_t R, int32_t G, int32_t B, int32_t A);

// Sets byte 3 of count pixels to 255.
void SetFullAlpha(uint32_t* pixels, int32_t count);
inline void SetFullAlpha(uint8_t* pixels, int32_t count) {
  SetFullAlpha(reinterpret_cast<uint32_t*>(pixels), count);
}

// Exact nearest-entry search over a fixed palette of 256 entries: the same
// index and errors as ClosestPaletteMatch(clr, palette, 256, errors), found
// with integer SIMD from level sse2 up.
class PaletteMatcher {
 public:
  explicit PaletteMatcher(const uint32_t* palette, simd::Level level = simd::Active());

  uint8_t Match(uint32_t clr, int16_t* errors) const;

  // The match as one word: squared distance << 8 | index. Distance 0 is an
  // exact match.
  uint32_t Key(uint32_t clr) const { return key_(pairs01_, pairs2_, palette_, clr); }
  uint32_t Entry(uint8_t index) const { return palette_[index]; }

  // The entry tables the key forms read.
  const int16_t* Pairs01() const { return pairs01_; }
  const int16_t* Pairs2() const { return pairs2_; }
  const uint32_t* Palette() const { return palette_; }

 private:
  // Entry components times 16 as 16-bit pairs, laid out for multiply-add:
  // (byte 0, byte 1) of every entry, then (byte 2, index).
  alignas(64) int16_t pairs01_[512];
  alignas(64) int16_t pairs2_[512];
  uint32_t palette_[256];
  uint32_t (*key_)(const int16_t*, const int16_t*, const uint32_t*, uint32_t);
};

}  // namespace ZarpImgDither
