/*
 * Fits a straight line through two frames, byte by byte, and computes the frame at a given step
 * along it. The slope functions turn the two frames into one fixed-point slope per byte; the frame
 * functions then add dt of those slopes to the first frame, so the slopes must come first. The
 * AVX2 forms work in whole blocks and hand the remaining bytes to the plain ones, so both must
 * round alike.
 */
#include "fine/Trend.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FINE_X86 1
#endif

namespace fine {

void TrendSlopesPlain(const uint8_t* a, const uint8_t* b, size_t n, int32_t span, int32_t* slope) {
  for (size_t i = 0; i < n; ++i) {
    // Half the span is added away from zero before the truncating division: a change of 1 over a
    // span of 7 gives (256 + 3) / 7 = 37, and a change of -1 gives -37.
    const int32_t diff = (int32_t(b[i]) - int32_t(a[i])) * 256;
    slope[i] = (diff + (diff >= 0 ? span / 2 : -(span / 2))) / span;
  }
}

void TrendFramePlain(const uint8_t* a, const int32_t* slope, size_t n, int32_t dt, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    // Adding 128 rounds to the nearest level: a = 10, slope 37 and dt 7 give (2560 + 259 + 128) >>
    // 8 = 11.
    const int32_t v = ((int32_t(a[i]) << 8) + slope[i] * dt + 128) >> 8;
    out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

#ifdef FINE_X86

__attribute__((target("avx2"))) void TrendSlopesAvx2(const uint8_t* a, const uint8_t* b, size_t n,
                                                     int32_t span, int32_t* slope) {
  const __m256i half = _mm256_set1_epi32(span / 2);
  const __m256d divisor = _mm256_set1_pd(static_cast<double>(span));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i av =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)));
    const __m256i bv =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)));
    const __m256i diff = _mm256_slli_epi32(_mm256_sub_epi32(bv, av), 8);
    // diff ± span/2 by diff's sign; at 0, either way divides to 0.
    const __m256i away = _mm256_sign_epi32(half, diff);
    const __m256i x = _mm256_add_epi32(diff, away);
    // The conversion must truncate, as integer division does; one that rounds would count the half
    // span twice.
    const __m128i lo =
        _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)), divisor));
    const __m128i hi = _mm256_cvttpd_epi32(
        _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), divisor));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(slope + i), _mm256_set_m128i(hi, lo));
  }
  TrendSlopesPlain(a + i, b + i, n - i, span, slope + i);
}

__attribute__((target("avx2"))) void TrendFrameAvx2(const uint8_t* a, const int32_t* slope,
                                                    size_t n, int32_t dt, uint8_t* out) {
  const __m256i step = _mm256_set1_epi32(dt);
  const __m256i round = _mm256_set1_epi32(128);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i v[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i av =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i + 8 * k)));
      const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slope + i + 8 * k));
      v[k] = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(av, 8), _mm256_mullo_epi32(sv, step)),
                           round),
          8);
    }
    // Saturating packs clamp to 0..255: through 16 bits, then to bytes.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(v[0], v[1]), 0xD8);
    // Packing works within 128-bit lanes, so the permute above had to put the middle two quarters
    // back in pixel order.
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + i),
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  TrendFramePlain(a + i, slope + i, n - i, dt, out + i);
}

#endif

TrendForms ChooseTrendForms(simd::Level level) {
  TrendForms f{TrendSlopesPlain, TrendFramePlain};
#ifdef FINE_X86
  if (level >= simd::Level::Avx2) f = {TrendSlopesAvx2, TrendFrameAvx2};
#endif
  return f;
}

}  // namespace fine
