#include "color/ZarpImgDither.h"

#include <cstddef>

#include "color/ColorForms.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZARP_X86 1
#endif

namespace ZarpImgDither {

namespace {

inline int Byte(uint32_t v, int k) { return static_cast<int>((v >> (8 * k)) & 0xFF); }

inline void SetErrors(int16_t* errors, uint32_t entry, uint32_t clr) {
  for (int k = 0; k < 4; ++k) errors[k] = static_cast<int16_t>(Byte(entry, k) - Byte(clr, k));
}

inline void ClearErrors(int16_t* errors) {
  for (int k = 0; k < 4; ++k) errors[k] = 0;
}

// Row r of the image, as a pointer; sizes are multiplied in 64 bits.
inline size_t RowStart(int32_t r, int32_t w) {
  return static_cast<size_t>(r) * static_cast<size_t>(w);
}

// Matches row r left to right and spreads each error over the neighbours that
// exist; the shares of missing neighbours are dropped.
template <typename Match>
void DitherRowLeftToRight(uint32_t* bits32, int32_t w, int32_t r, uint8_t* bits8,
                          const Match& match) {
  uint32_t* row = bits32 + RowStart(r, w);
  uint32_t* below = r > 0 ? bits32 + RowStart(r - 1, w) : nullptr;
  uint8_t* out = bits8 + RowStart(r, w);
  int16_t errors[4];
  for (int32_t x = 0; x < w; ++x) {
    out[x] = match(row[x], errors);
    const bool hasRight = x < w - 1;
    if (hasRight) ErrorizePixel(&row[x + 1], errors, 7);
    if (below != nullptr) {
      if (x > 0) ErrorizePixel(&below[x - 1], errors, 3);
      ErrorizePixel(&below[x], errors, 5);
      if (hasRight) ErrorizePixel(&below[x + 1], errors, 1);
    }
  }
}

#ifdef ZARP_X86
// Each candidate becomes one unsigned key, distance << 8 | index: the smallest
// key is the smallest distance and, among equal distances, the lowest index,
// which is what the linear scan returns (an exact match is distance 0, so the
// first exact match is also the smallest key). Distances are at most 195075
// (< 2^18), so keys fit in 26 bits.
//
// The key comes straight out of two multiply-adds: components are stored
// times 16, so the squares come out times 256, and the entry's index rides in
// the second pair, multiplied by 1: (16 e0 - 16 c0)^2 + (16 e1 - 16 c1)^2 and
// (16 e2 - 16 c2)^2 + index * 1 add up to the key. |16 (e - c)| <= 4080 keeps
// every lane in 16 bits and every sum below 2^26.

inline uint32_t Pair(uint32_t lo, uint32_t hi) { return (lo & 0xFFFF) | (hi << 16); }
inline uint32_t Color01(uint32_t clr) { return Pair(16 * (clr & 0xFF), 16 * ((clr >> 8) & 0xFF)); }
inline uint32_t Color2(uint32_t clr) { return 16 * ((clr >> 16) & 0xFF); }

__attribute__((target("avx512bw"))) uint32_t BestKeyAvx512(const int16_t* p01, const int16_t* p2,
                                                           uint32_t clr) {
  const __m512i c01 = _mm512_set1_epi32(static_cast<int>(Color01(clr)));
  const __m512i c2 = _mm512_set1_epi32(static_cast<int>(Color2(clr)));
  // The zero-masking forms with every lane selected: the plain ones leave
  // GCC 12 warning about its own headers.
  constexpr __mmask16 kAll = 0xFFFF;
  // 0xAAAAAAAA: the odd 16-bit lanes, where the index sits, multiply by 1.
  const __m512i one = _mm512_set1_epi32(0x00010000);
  __m512i bestA = _mm512_set1_epi32(-1), bestB = _mm512_set1_epi32(-1);
  for (int i = 0; i < 256; i += 32) {
    const __m512i a0 = _mm512_sub_epi16(_mm512_load_si512(p01 + 2 * i), c01);
    const __m512i b0 = _mm512_sub_epi16(_mm512_load_si512(p2 + 2 * i), c2);
    const __m512i a1 = _mm512_sub_epi16(_mm512_load_si512(p01 + 2 * i + 32), c01);
    const __m512i b1 = _mm512_sub_epi16(_mm512_load_si512(p2 + 2 * i + 32), c2);
    const __m512i k0 =
        _mm512_add_epi32(_mm512_madd_epi16(a0, a0),
                         _mm512_madd_epi16(b0, _mm512_mask_blend_epi16(0xAAAAAAAA, b0, one)));
    const __m512i k1 =
        _mm512_add_epi32(_mm512_madd_epi16(a1, a1),
                         _mm512_madd_epi16(b1, _mm512_mask_blend_epi16(0xAAAAAAAA, b1, one)));
    bestA = _mm512_maskz_min_epu32(kAll, bestA, k0);
    bestB = _mm512_maskz_min_epu32(kAll, bestB, k1);
  }
  const __m512i best = _mm512_maskz_min_epu32(kAll, bestA, bestB);
  alignas(64) uint32_t lanes[16];
  _mm512_store_si512(lanes, best);
  const __m256i half =
      _mm256_min_epu32(_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes)),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes + 8)));
  __m128i m = _mm_min_epu32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
}

__attribute__((target("avx2"))) uint32_t BestKeyAvx2(const int16_t* p01, const int16_t* p2,
                                                     uint32_t clr) {
  const __m256i c01 = _mm256_set1_epi32(static_cast<int>(Color01(clr)));
  const __m256i c2 = _mm256_set1_epi32(static_cast<int>(Color2(clr)));
  const __m256i one = _mm256_set1_epi32(0x00010000);
  __m256i bestA = _mm256_set1_epi32(-1), bestB = _mm256_set1_epi32(-1);
  for (int i = 0; i < 256; i += 16) {
    const __m256i a0 =
        _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(p01 + 2 * i)), c01);
    const __m256i b0 =
        _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(p2 + 2 * i)), c2);
    const __m256i a1 = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(p01 + 2 * i + 16)), c01);
    const __m256i b1 =
        _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(p2 + 2 * i + 16)), c2);
    const __m256i k0 = _mm256_add_epi32(_mm256_madd_epi16(a0, a0),
                                        _mm256_madd_epi16(b0, _mm256_blend_epi16(b0, one, 0xAA)));
    const __m256i k1 = _mm256_add_epi32(_mm256_madd_epi16(a1, a1),
                                        _mm256_madd_epi16(b1, _mm256_blend_epi16(b1, one, 0xAA)));
    bestA = _mm256_min_epu32(bestA, k0);
    bestB = _mm256_min_epu32(bestB, k1);
  }
  const __m256i best = _mm256_min_epu32(bestA, bestB);
  __m128i m = _mm_min_epu32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
}

// SSE2 has no 32-bit minimum and no 16-bit blend; keys stay below 2^31, so a
// signed compare and a select do the same, and a mask and an or the blend.
inline __m128i MinKeySse2(__m128i a, __m128i b) {
  const __m128i aGreater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(aGreater, b), _mm_andnot_si128(aGreater, a));
}

uint32_t BestKeySse2(const int16_t* p01, const int16_t* p2, uint32_t clr) {
  const __m128i c01 = _mm_set1_epi32(static_cast<int>(Color01(clr)));
  const __m128i c2 = _mm_set1_epi32(static_cast<int>(Color2(clr)));
  const __m128i low = _mm_set1_epi32(0x0000FFFF);
  const __m128i one = _mm_set1_epi32(0x00010000);
  __m128i best = _mm_set1_epi32(0x7FFFFFFF);
  for (int i = 0; i < 256; i += 4) {
    const __m128i a =
        _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p01 + 2 * i)), c01);
    const __m128i b =
        _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p2 + 2 * i)), c2);
    const __m128i m = _mm_or_si128(_mm_and_si128(b, low), one);
    best = MinKeySse2(best, _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, m)));
  }
  best = MinKeySse2(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = MinKeySse2(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(best));
}

#endif

}  // namespace

uint8_t ClosestPaletteMatch(uint32_t clr, const uint32_t* Palette, uint32_t MaxSearchCount,
                            int16_t* Perrors) {
  const int c0 = Byte(clr, 0), c1 = Byte(clr, 1), c2 = Byte(clr, 2);
  uint32_t bestDistance = 0xFFFFFF;
  uint32_t bestIndex = 0;
  for (uint32_t i = 0; i < MaxSearchCount; ++i) {
    const uint32_t e = Palette[i];
    const int d0 = Byte(e, 0) - c0, d1 = Byte(e, 1) - c1, d2 = Byte(e, 2) - c2;
    const uint32_t d = static_cast<uint32_t>(d0 * d0 + d1 * d1 + d2 * d2);
    if (d == 0) {
      ClearErrors(Perrors);
      return static_cast<uint8_t>(i);
    }
    if (d < bestDistance) {
      bestDistance = d;
      bestIndex = i;
    }
  }
  SetErrors(Perrors, Palette[bestIndex], clr);
  return static_cast<uint8_t>(bestIndex);
}

void ErrorizePixel(uint32_t* pxl, const int16_t* errors, int32_t factor) {
  uint32_t v = *pxl;
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    int c = Byte(v, k) - (errors[k] * factor) / 16;
    if (c < 0) c = 0;
    if (c > 255) c = 255;
    out |= static_cast<uint32_t>(c) << (8 * k);
  }
  *pxl = out;
}

void DitherRow32(uint32_t* bits32, int32_t w, int32_t /*h*/, int32_t RowNum, const uint32_t* pal,
                 uint8_t* bits8, bool RightToLeft) {
  if (w <= 0 || RowNum < 0) return;
  const auto plain = [pal](uint32_t clr, int16_t* errors) {
    return ClosestPaletteMatch(clr, pal, 256, errors);
  };
  if (!RightToLeft) {
    DitherRowLeftToRight(bits32, w, RowNum, bits8, plain);
    return;
  }
  // Right to left exists for row 0 only; other rows are left untouched.
  if (RowNum != 0) return;
  int16_t errors[4];
  for (int32_t x = w - 1; x >= 0; --x) {
    bits8[x] = plain(bits32[x], errors);
    if (x > 0) ErrorizePixel(&bits32[x - 1], errors, 7);
  }
}

void DoDither32(uint32_t* oldbits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* newbits,
                simd::Level level) {
  if (w <= 0 || h <= 0) return;
  zarpcolor::FormsTable::At(level).dither(oldbits, w, h, palette, newbits);
}

bool NoDither32To8(const uint32_t* img32, int32_t w, int32_t h, const uint32_t* Palette,
                   uint8_t* out_Allocated8BitImage) {
  if (w <= 0 || h <= 0) return true;
  const size_t n = RowStart(h, w);
  int16_t errors[4];
  for (size_t i = 0; i < n; ++i)
    out_Allocated8BitImage[i] = ClosestPaletteMatch(img32[i], Palette, 256, errors);
  return true;
}

void BGRsToRGBs(uint32_t* clrs, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t v = clrs[i];
    clrs[i] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
  }
}

int32_t RGBA(int32_t R, int32_t G, int32_t B, int32_t A) {
  // Packed in unsigned arithmetic: alpha reaches the sign bit.
  const uint32_t v = ((((static_cast<uint32_t>(A) << 8) | static_cast<uint32_t>(B)) << 8 |
                       static_cast<uint32_t>(G))
                      << 8) |
                     static_cast<uint32_t>(R);
  return static_cast<int32_t>(v);
}

void SetFullAlpha(uint32_t* pixels, int32_t count) {
  for (int32_t i = 0; i < count; ++i) pixels[i] |= 0xFF000000u;
}

// ---- PaletteMatcher ---------------------------------------------------------

PaletteMatcher::PaletteMatcher(const uint32_t* palette, simd::Level level)
    : key_(zarpcolor::FormsTable::At(level).key) {
  for (int i = 0; i < 256; ++i) {
    const uint32_t e = palette[i];
    palette_[i] = e;
    pairs01_[2 * i] = static_cast<int16_t>(16 * Byte(e, 0));
    pairs01_[2 * i + 1] = static_cast<int16_t>(16 * Byte(e, 1));
    pairs2_[2 * i] = static_cast<int16_t>(16 * Byte(e, 2));
    pairs2_[2 * i + 1] = static_cast<int16_t>(i);
  }
}

uint8_t PaletteMatcher::Match(uint32_t clr, int16_t* errors) const {
  const uint32_t key = Key(clr);
  const uint8_t index = static_cast<uint8_t>(key & 0xFF);
  if ((key >> 8) == 0) {
    ClearErrors(errors);
  } else {
    SetErrors(errors, palette_[index], clr);
  }
  return index;
}

}  // namespace ZarpImgDither

// ---- the forms ----------------------------------------------------------------

namespace zarpcolor {

uint32_t KeyPlain(const int16_t*, const int16_t*, const uint32_t* palette, uint32_t clr) {
  int16_t e[4];
  const uint32_t index = ZarpImgDither::ClosestPaletteMatch(clr, palette, 256, e);
  const uint32_t d = static_cast<uint32_t>(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  return (d << 8) | index;
}

void DitherPlain(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* out) {
  for (int32_t r = h - 1; r >= 0; --r)
    ZarpImgDither::DitherRow32(bits, w, h, r, palette, out, false);
}

#ifdef ZARP_X86
uint32_t KeySse2(const int16_t* pairs01, const int16_t* pairs2, const uint32_t*, uint32_t clr) {
  return ZarpImgDither::BestKeySse2(pairs01, pairs2, clr);
}
uint32_t KeyAvx2(const int16_t* pairs01, const int16_t* pairs2, const uint32_t*, uint32_t clr) {
  return ZarpImgDither::BestKeyAvx2(pairs01, pairs2, clr);
}
uint32_t KeyAvx512(const int16_t* pairs01, const int16_t* pairs2, const uint32_t*, uint32_t clr) {
  return ZarpImgDither::BestKeyAvx512(pairs01, pairs2, clr);
}
#endif

}  // namespace zarpcolor
