#include "color/PaletteCells.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

#include "color/ColorForms.h"
#include "color/ZarpImgDither.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZARP_X86 1
#endif

namespace zarpcolor {

namespace {

inline int Byte(uint32_t v, int k) { return static_cast<int>((v >> (8 * k)) & 0xFF); }

// An entry as the key forms read it: components times 16, so that the
// squares come out times 256 and the index, multiplied by 1, fills the low
// byte of the key (see ZarpImgDither's key forms).
inline uint32_t Pairs01Of(uint32_t e) {
  return static_cast<uint32_t>(16 * Byte(e, 0)) | (static_cast<uint32_t>(16 * Byte(e, 1)) << 16);
}
inline uint32_t Pairs2Of(uint32_t e, uint32_t index) {
  return static_cast<uint32_t>(16 * Byte(e, 2)) | (index << 16);
}

}  // namespace

PaletteCells::PaletteCells(const uint32_t* palette) {
  std::copy_n(palette, 256, palette_);
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < kSide; ++c) {
      const int low = c * kSide, high = low + kSide - 1;
      for (int i = 0; i < 256; ++i) {
        const int v = Byte(palette_[i], k);
        const int dn = v < low ? low - v : v > high ? v - high : 0;
        const int df = std::max(v - low, high - v);
        nearest_[k][c][i] = dn * dn;
        farthest_[k][c][i] = df * df;
      }
    }
  // Most frames touch a few thousand cells of a few entries each.
  pairs01_.reserve(1u << 15);
  pairs2_.reserve(1u << 15);
}

uint32_t PaletteCells::Build(uint32_t cell) {
  const uint32_t c0 = cell & 0xF, c1 = (cell >> 4) & 0xF, c2 = cell >> 8;
  const int32_t *n0 = nearest_[0][c0], *n1 = nearest_[1][c1], *n2 = nearest_[2][c2];
  const int32_t *f0 = farthest_[0][c0], *f1 = farthest_[1][c1], *f2 = farthest_[2][c2];
  // Sums stay below 2^18.
  int32_t bound = INT32_MAX;
  for (int i = 0; i < 256; ++i) bound = std::min(bound, f0[i] + f1[i] + f2[i]);
  const size_t start = pairs01_.size();
  for (uint32_t i = 0; i < 256; ++i) {
    if (n0[i] + n1[i] + n2[i] > bound) continue;
    pairs01_.push_back(Pairs01Of(palette_[i]));
    pairs2_.push_back(Pairs2Of(palette_[i], i));
  }
  while ((pairs01_.size() - start) % kGroup != 0) {
    pairs01_.push_back(pairs01_[start]);
    pairs2_.push_back(pairs2_[start]);
  }
  const uint32_t slot = static_cast<uint32_t>(start / kGroup) << kCountBits |
                        static_cast<uint32_t>(pairs01_.size() - start);
  cells_[cell] = slot;
  return slot;
}

uint32_t ListKeyScalar(const PaletteCells::List& list, uint32_t clr) {
  const int c0 = 16 * Byte(clr, 0), c1 = 16 * Byte(clr, 1), c2 = 16 * Byte(clr, 2);
  uint32_t best = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t a = list.pairs01[i], b = list.pairs2[i];
    const int d0 = static_cast<int>(a & 0xFFFF) - c0, d1 = static_cast<int>(a >> 16) - c1;
    const int d2 = static_cast<int>(b & 0xFFFF) - c2;
    const uint32_t key = static_cast<uint32_t>(d0 * d0 + d1 * d1 + d2 * d2) + (b >> 16);
    best = std::min(best, key);
  }
  return best;
}

namespace {

// The row loops of the forms. Rows go from the last in memory to the first,
// each left to right, as DoDither32 goes. To give the processor independent
// work, kRows rows are dithered side by side, each two pixels behind the one
// before it: a pixel then still receives its shares in the plain order (the
// three from the row before it, left to right, then the one from its left
// neighbour), and is matched only after the last of them, so every clamp
// happens as it does there.

// The scalar diffusion: ZarpImgDither::ErrorizePixel.
struct ScalarDiffusion {
  struct Errors {
    int16_t e[4];
  };
  static Errors Of(uint32_t entry, uint32_t clr) {
    Errors r;
    for (int k = 0; k < 4; ++k) r.e[k] = static_cast<int16_t>(Byte(entry, k) - Byte(clr, k));
    return r;
  }
  static void Right(uint32_t* px, const Errors& e) { ZarpImgDither::ErrorizePixel(px, e.e, 7); }
  static void BelowLeft(uint32_t* px, const Errors& e) { ZarpImgDither::ErrorizePixel(px, e.e, 3); }
  static void Below(uint32_t* px, const Errors& e) { ZarpImgDither::ErrorizePixel(px, e.e, 5); }
  static void BelowRight(uint32_t* px, const Errors& e) {
    ZarpImgDither::ErrorizePixel(px, e.e, 1);
  }
};

template <class Diffusion, class KeyOf>
[[gnu::always_inline]] inline void Step(uint32_t* row, uint32_t* below, uint8_t* out, int32_t x,
                                        int32_t w, PaletteCells& cells, const KeyOf& keyOf) {
  const uint32_t clr = row[x];
  const uint32_t key = keyOf(cells.Of(clr), clr);
  const uint8_t index = static_cast<uint8_t>(key & 0xFF);
  out[x] = index;
  if ((key >> 8) == 0) return;  // exact: nothing to diffuse
  const typename Diffusion::Errors e = Diffusion::Of(cells.Entry(index), clr);
  const bool hasRight = x < w - 1;
  if (hasRight) Diffusion::Right(&row[x + 1], e);
  if (below != nullptr) {
    if (x > 0) Diffusion::BelowLeft(&below[x - 1], e);
    Diffusion::Below(&below[x], e);
    if (hasRight) Diffusion::BelowRight(&below[x + 1], e);
  }
}

// Rows top, top - 1, ..., top - kRows + 1 (top - kRows + 1 >= 0).
template <int kRows, class Diffusion, class KeyOf>
[[gnu::always_inline]] inline void Rows(uint32_t* bits, int32_t w, int32_t top, uint8_t* out,
                                        PaletteCells& cells, const KeyOf& keyOf) {
  uint32_t* row[kRows];
  uint32_t* below[kRows];
  uint8_t* indices[kRows];
  for (int j = 0; j < kRows; ++j) {
    const int32_t r = top - j;
    row[j] = bits + static_cast<size_t>(r) * static_cast<size_t>(w);
    below[j] = r > 0 ? row[j] - w : nullptr;
    indices[j] = out + static_cast<size_t>(r) * static_cast<size_t>(w);
  }
  const int32_t lag = 2 * (kRows - 1);
  int32_t t = 0;
  // The first rows start alone, then all run together, then the last finish.
  for (; t < std::min(lag, w + lag); ++t)
    for (int j = 0; j < kRows; ++j) {
      const int32_t x = t - 2 * j;
      if (x >= 0 && x < w) Step<Diffusion>(row[j], below[j], indices[j], x, w, cells, keyOf);
    }
  for (; t < w; ++t)
    for (int j = 0; j < kRows; ++j)
      Step<Diffusion>(row[j], below[j], indices[j], t - 2 * j, w, cells, keyOf);
  for (; t < w + lag; ++t)
    for (int j = 0; j < kRows; ++j) {
      const int32_t x = t - 2 * j;
      if (x >= 0 && x < w) Step<Diffusion>(row[j], below[j], indices[j], x, w, cells, keyOf);
    }
}

template <class Diffusion, class KeyOf>
[[gnu::always_inline]] inline void Image(uint32_t* bits, int32_t w, int32_t h,
                                         const uint32_t* palette, uint8_t* out,
                                         const KeyOf& keyOf) {
  // Over 100 kB of tables: not for the stack of a worker thread.
  const auto cells = std::make_unique<PaletteCells>(palette);
  constexpr int kRows = 4;
  int32_t top = h - 1;
  for (; top + 1 >= kRows; top -= kRows) Rows<kRows, Diffusion>(bits, w, top, out, *cells, keyOf);
  for (; top >= 0; --top) Rows<1, Diffusion>(bits, w, top, out, *cells, keyOf);
}

}  // namespace

void DitherScalar(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* out) {
  struct {
    uint32_t operator()(const PaletteCells::List& list, uint32_t clr) const {
      return ListKeyScalar(list, clr);
    }
  } key;
  Image<ScalarDiffusion>(bits, w, h, palette, out, key);
}

#ifdef ZARP_X86
namespace {

inline uint32_t Color01(uint32_t clr) {
  return static_cast<uint32_t>(16 * Byte(clr, 0)) |
         (static_cast<uint32_t>(16 * Byte(clr, 1)) << 16);
}
inline uint32_t Color2(uint32_t clr) { return static_cast<uint32_t>(16 * Byte(clr, 2)); }

// SSE2 has no 32-bit minimum; keys stay below 2^31, so a signed compare and
// a select do the same.
inline __m128i MinKeySse2(__m128i a, __m128i b) {
  const __m128i aGreater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(aGreater, b), _mm_andnot_si128(aGreater, a));
}

struct ListKeyOpSse2 {
  [[gnu::always_inline]] uint32_t operator()(const PaletteCells::List& list, uint32_t clr) const {
    const __m128i c01 = _mm_set1_epi32(static_cast<int>(Color01(clr)));
    const __m128i c2 = _mm_set1_epi32(static_cast<int>(Color2(clr)));
    const __m128i low = _mm_set1_epi32(0x0000FFFF);
    const __m128i one = _mm_set1_epi32(0x00010000);
    __m128i best = _mm_set1_epi32(0x7FFFFFFF);
    for (uint32_t i = 0; i < list.count; i += 4) {
      const __m128i a =
          _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list.pairs01 + i)), c01);
      const __m128i b =
          _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list.pairs2 + i)), c2);
      const __m128i m = _mm_or_si128(_mm_and_si128(b, low), one);
      best = MinKeySse2(best, _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, m)));
    }
    best = MinKeySse2(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
    best = MinKeySse2(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(best));
  }
};

struct ListKeyOpAvx2 {
  __attribute__((target("avx2"))) uint32_t operator()(const PaletteCells::List& list,
                                                      uint32_t clr) const {
    const __m256i c01 = _mm256_set1_epi32(static_cast<int>(Color01(clr)));
    const __m256i c2 = _mm256_set1_epi32(static_cast<int>(Color2(clr)));
    const __m256i one = _mm256_set1_epi32(0x00010000);
    __m256i best = _mm256_set1_epi32(-1);
    for (uint32_t i = 0; i < list.count; i += 8) {
      const __m256i a = _mm256_sub_epi16(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list.pairs01 + i)), c01);
      const __m256i b = _mm256_sub_epi16(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list.pairs2 + i)), c2);
      best = _mm256_min_epu32(
          best, _mm256_add_epi32(_mm256_madd_epi16(a, a),
                                 _mm256_madd_epi16(b, _mm256_blend_epi16(b, one, 0xAA))));
    }
    __m128i m = _mm_min_epu32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
  }
};

// The diffusion with the four components of a pixel as 16-bit lanes: a
// saturating pack back to bytes is exactly the clamp to 0..255 of
// ErrorizePixel.
struct Sse2Diffusion {
  // The errors times 7, 5, 3 and 1, divided by 16 truncating toward zero.
  struct Errors {
    __m128i s75, s31;
  };
  static __m128i Widen(uint32_t v) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
  }
  static uint32_t Narrow(__m128i v) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  }
  // Negative products get 15 added before the arithmetic shift.
  static __m128i Shares(__m128i errors2, __m128i weights) {
    const __m128i p = _mm_mullo_epi16(errors2, weights);
    const __m128i bias = _mm_and_si128(_mm_srai_epi16(p, 15), _mm_set1_epi16(15));
    return _mm_srai_epi16(_mm_add_epi16(p, bias), 4);
  }
  static Errors Of(uint32_t entry, uint32_t clr) {
    const __m128i e = _mm_sub_epi16(Widen(entry), Widen(clr));
    const __m128i e2 = _mm_unpacklo_epi64(e, e);
    return {Shares(e2, _mm_setr_epi16(7, 7, 7, 7, 5, 5, 5, 5)),
            Shares(e2, _mm_setr_epi16(3, 3, 3, 3, 1, 1, 1, 1))};
  }
  static void Apply(uint32_t* px, __m128i share) { *px = Narrow(_mm_sub_epi16(Widen(*px), share)); }
  static void Right(uint32_t* px, const Errors& e) { Apply(px, e.s75); }
  static void BelowLeft(uint32_t* px, const Errors& e) { Apply(px, e.s31); }
  static void Below(uint32_t* px, const Errors& e) { Apply(px, _mm_srli_si128(e.s75, 8)); }
  static void BelowRight(uint32_t* px, const Errors& e) { Apply(px, _mm_srli_si128(e.s31, 8)); }
};

}  // namespace

uint32_t ListKeySse2(const PaletteCells::List& list, uint32_t clr) {
  return ListKeyOpSse2{}(list, clr);
}
__attribute__((target("avx2"))) uint32_t ListKeyAvx2(const PaletteCells::List& list, uint32_t clr) {
  return ListKeyOpAvx2{}(list, clr);
}

void DitherSse2(uint32_t* bits, int32_t w, int32_t h, const uint32_t* palette, uint8_t* out) {
  Image<Sse2Diffusion>(bits, w, h, palette, out, ListKeyOpSse2{});
}

__attribute__((target("avx2"))) void DitherAvx2(uint32_t* bits, int32_t w, int32_t h,
                                                const uint32_t* palette, uint8_t* out) {
  Image<Sse2Diffusion>(bits, w, h, palette, out, ListKeyOpAvx2{});
}
#endif

}  // namespace zarpcolor
