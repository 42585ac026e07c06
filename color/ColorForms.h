#pragma once
// The forms of the colour library's fast paths (the scheme is in
// simd/SimdLevel.h): the quantizer's feed, the nearest-entry key and the
// dither of a whole image. Every form of an entry gives the same result.

#include <cstdint>

#include "simd/SimdLevel.h"

class CQuantizer;

namespace zarpcolor {

// Feeds n pixels of 4 bytes (red input byte 0, green 1, blue 2) into q.
// Plain walks every pixel from the root; Scalar starts the walk from a table
// of the nodes three levels down and feeds a run of one colour at once.
using FeedForm = void (*)(CQuantizer& q, const uint8_t* pixels, uint64_t n);
void FeedPlain(CQuantizer& q, const uint8_t* pixels, uint64_t n);
void FeedScalar(CQuantizer& q, const uint8_t* pixels, uint64_t n);

// The nearest of 256 palette entries to clr as one word, squared distance
// << 8 | index (ties to the lowest index). `pairs01` and `pairs2` are the
// entries laid out for multiply-add (ZarpImgDither::PaletteMatcher); Plain
// scans `palette` instead.
using KeyForm = uint32_t (*)(const int16_t* pairs01, const int16_t* pairs2, const uint32_t* palette,
                             uint32_t clr);
uint32_t KeyPlain(const int16_t* pairs01, const int16_t* pairs2, const uint32_t* palette,
                  uint32_t clr);
#if defined(__x86_64__) || defined(__i386__)
uint32_t KeySse2(const int16_t* pairs01, const int16_t* pairs2, const uint32_t* palette,
                 uint32_t clr);
uint32_t KeyAvx2(const int16_t* pairs01, const int16_t* pairs2, const uint32_t* palette,
                 uint32_t clr);
uint32_t KeyAvx512(const int16_t* pairs01, const int16_t* pairs2, const uint32_t* palette,
                   uint32_t clr);
#endif

// Floyd-Steinberg over a whole w x h image (w, h > 0), last row in memory
// first (ZarpImgDither::DoDither32). Plain matches through
// ClosestPaletteMatch; the others look only at the entries of each colour's
// cell (color/PaletteCells.h), Scalar in plain C++, Sse2 and Avx2 with their
// level's key and SSE2 diffusion. The cells' lists are a few entries long,
// too short for wider registers: the Avx512 level takes DitherAvx2.
using DitherForm = void (*)(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette,
                            uint8_t* out);
void DitherPlain(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* out);
void DitherScalar(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* out);
#if defined(__x86_64__) || defined(__i386__)
void DitherSse2(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* out);
void DitherAvx2(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* out);
#endif

struct Forms {
  FeedForm feed;
  KeyForm key;
  DitherForm dither;
};

Forms ChooseForms(simd::Level level);
using FormsTable = simd::Table<Forms, ChooseForms>;

}  // namespace zarpcolor
