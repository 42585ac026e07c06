#include "fine/Smoothness.h"

#include <algorithm>
#include <cstdlib>

#include "fine/Colour.h"
#include "fine/EncodeForms.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace fine {
namespace {

// |2p - a - b| summed over the three primaries.
inline int32_t Bend(const uint8_t* p, const uint8_t* a, const uint8_t* b) {
  return std::abs(2 * p[0] - a[0] - b[0]) + std::abs(2 * p[1] - a[1] - b[1]) +
         std::abs(2 * p[2] - a[2] - b[2]);
}

constexpr int32_t kNone = -1;

// One form of the map's three inner loops (Plain and Avx2 below).
//   Bends: the measures of `n` pixels of a row with both neighbours across
//     and along (`stride` bytes to the next row).
//   Across: each measure with those beside it, known ones only, and how
//     many are known, over a row of `aw` measures.
//   Down: at each of `n` places, the mean of the sums of `rows` rows (1 to
//     3) over their counts, clamped to 255; 0 where nothing is known.
template <class Loops>
std::vector<uint8_t> Activity(const uint8_t* frame, int32_t width, int32_t height,
                              const Rect& rect) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max(rect.w, 0)) *
                           static_cast<size_t>(std::max(rect.h, 0)));
  if (rect.Empty()) return out;
  // Activity of the rectangle and a border of one pixel, inside the frame.
  const int32_t ax0 = std::max(rect.x - 1, 0), ax1 = std::min(rect.x + rect.w + 1, width);
  const int32_t ay0 = std::max(rect.y - 1, 0), ay1 = std::min(rect.y + rect.h + 1, height);
  const size_t aw = static_cast<size_t>(ax1 - ax0);
  const size_t stride = static_cast<size_t>(width) * 4;
  // Three rows of the sums across, in turn: an output row is made as soon as
  // the last row it needs is, while its rows are still in cache.
  std::vector<int32_t> a(aw), sums(3 * aw), counts(3 * aw);
  auto ring = [&](std::vector<int32_t>& v, int32_t y) {
    return v.data() + static_cast<size_t>((y - ay0) % 3) * aw;
  };
  const size_t col = static_cast<size_t>(rect.x - ax0);
  int32_t next = 0;  // the next output row
  for (int32_t y = ay0; y < ay1; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(y) * stride;
    // At the frame's edge a direction without both neighbours counts as
    // the other one twice; a corner pixel has no measure of its own (kNone).
    const bool vertical = y > 0 && y + 1 < height;
    const int32_t inner0 = std::max(ax0, 1), inner1 = std::min(ax1, width - 1);
    if (vertical) {
      if (inner1 > inner0)
        Loops::Bends(row + static_cast<size_t>(inner0) * 4, stride, a.data() + (inner0 - ax0),
                     inner1 - inner0);
    } else {
      for (int32_t x = inner0; x < inner1; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
        a[static_cast<size_t>(x - ax0)] = 2 * Bend(p, p - 4, p + 4);
      }
    }
    for (const int32_t x : {0, width - 1}) {  // the first and the last column
      if (x < ax0 || x >= ax1 || (x >= inner0 && x < inner1)) continue;
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      a[static_cast<size_t>(x - ax0)] = vertical ? 2 * Bend(p, p - stride, p + stride) : kNone;
    }
    // Sums over three pixels across, then three rows down, of the measures
    // and of how many there are.
    Loops::Across(a.data(), ring(sums, y), ring(counts, y), aw);
    for (; next < rect.h; ++next) {
      const int32_t fy = rect.y + next;
      const int32_t y0 = std::max(fy - 1, ay0), y1 = std::min(fy + 1, ay1 - 1);
      if (y1 > y) break;
      const int32_t* sumRows[3];
      const int32_t* countRows[3];
      for (int32_t yy = y0; yy <= y1; ++yy) {
        sumRows[yy - y0] = ring(sums, yy) + col;
        countRows[yy - y0] = ring(counts, yy) + col;
      }
      Loops::Down(sumRows, countRows, y1 - y0 + 1,
                  out.data() + static_cast<size_t>(next) * static_cast<size_t>(rect.w), rect.w);
    }
  }
  return out;
}

// The measure known at a[xx] or not, to sum from the row's start.
inline void AcrossAt(const int32_t* a, size_t aw, size_t x, int32_t* across, int32_t* count) {
  int32_t sum = 0, n = 0;
  for (size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, aw - 1); ++xx) {
    const bool known = a[xx] != kNone;
    sum += known ? a[xx] : 0;
    n += known;
  }
  across[x] = sum;
  count[x] = n;
}

struct PlainLoops {
  static void Bends(const uint8_t* p, size_t stride, int32_t* a, int32_t n) {
    for (int32_t x = 0; x < n; ++x, p += 4)
      a[x] = Bend(p, p - 4, p + 4) + Bend(p, p - stride, p + stride);
  }
  static void Across(const int32_t* a, int32_t* across, int32_t* count, size_t aw) {
    for (size_t x = 0; x < aw; ++x) AcrossAt(a, aw, x, across, count);
  }
  static void Down(const int32_t* const* sums, const int32_t* const* counts, int rows, uint8_t* o,
                   int32_t n, int32_t from = 0) {
    for (int32_t x = from; x < n; ++x) {
      int32_t sum = 0, known = 0;
      for (int r = 0; r < rows; ++r) {
        sum += sums[r][x];
        known += counts[r][x];
      }
      // A frame of at most 2 × 2 pixels has nothing to measure by.
      o[x] = known == 0 ? 0 : static_cast<uint8_t>(std::min(sum / known, 255));
    }
  }
};

#if defined(__x86_64__) || defined(__i386__)
// Four pixels' bytes widened to 16 bits, their x bytes to nothing.
struct Avx2Loops {
  __attribute__((target("avx2"))) static __m256i Wide(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  __attribute__((target("avx2"))) static void Bends(const uint8_t* p, size_t stride, int32_t* a,
                                                    int32_t n) {
    const __m256i colour = _mm256_set1_epi64x(0x0000FFFFFFFFFFFFll);
    const __m256i ones = _mm256_set1_epi16(1);
    int32_t x = 0;
    for (; x + 4 <= n; x += 4, p += 16) {
      const __m256i c = Wide(p), twice = _mm256_add_epi16(c, c);
      const __m256i across = _mm256_sub_epi16(_mm256_sub_epi16(twice, Wide(p - 4)), Wide(p + 4));
      const __m256i along =
          _mm256_sub_epi16(_mm256_sub_epi16(twice, Wide(p - stride)), Wide(p + stride));
      const __m256i bends = _mm256_and_si256(
          _mm256_add_epi16(_mm256_abs_epi16(across), _mm256_abs_epi16(along)), colour);
      // Per pixel (blue + green, red): then the two added, four pixels in order.
      const __m256i pairs = _mm256_madd_epi16(bends, ones);
      const __m256i sums = _mm256_hadd_epi32(pairs, pairs);
      const __m256i ordered = _mm256_permute4x64_epi64(sums, 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), _mm256_castsi256_si128(ordered));
    }
    PlainLoops::Bends(p, stride, a + x, n - x);
  }
  __attribute__((target("avx2"))) static void Across(const int32_t* a, int32_t* across,
                                                     int32_t* count, size_t aw) {
    AcrossAt(a, aw, 0, across, count);
    if (aw < 2) return;
    const __m256i none = _mm256_set1_epi32(kNone), one = _mm256_set1_epi32(1);
    size_t x = 1;
    for (; x + 8 < aw; x += 8) {
      __m256i sum = _mm256_setzero_si256(), n = _mm256_setzero_si256();
      for (int d = -1; d <= 1; ++d) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x + d));
        const __m256i unknown = _mm256_cmpeq_epi32(v, none);
        sum = _mm256_add_epi32(sum, _mm256_andnot_si256(unknown, v));
        n = _mm256_add_epi32(n, _mm256_andnot_si256(unknown, one));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(across + x), sum);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(count + x), n);
    }
    for (; x < aw; ++x) AcrossAt(a, aw, x, across, count);
  }
  // The mean in single precision: exact for these sums (below 2^15) over
  // at most nine measures, whose quotients lie at least 1/9 from the next
  // whole number when they are not whole.
  __attribute__((target("avx2"))) static void Down(const int32_t* const* sums,
                                                   const int32_t* const* counts, int rows,
                                                   uint8_t* o, int32_t n) {
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
      __m256i sum = zero, known = zero;
      for (int r = 0; r < rows; ++r) {
        sum = _mm256_add_epi32(sum,
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums[r] + x)));
        known = _mm256_add_epi32(
            known, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts[r] + x)));
      }
      const __m256i none = _mm256_cmpeq_epi32(known, zero);
      const __m256 safe = _mm256_cvtepi32_ps(_mm256_sub_epi32(known, none));  // 0 → 1
      __m256i mean = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), safe));
      mean = _mm256_andnot_si256(none, _mm256_min_epi32(mean, top));
      const __m128i half =
          _mm_packs_epi32(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(half, half));
    }
    PlainLoops::Down(sums, counts, rows, o, n, x);
  }
};
#endif

}  // namespace

std::vector<uint8_t> ActivityMapPlain(const uint8_t* frame, int32_t width, int32_t height,
                                      const Rect& rect) {
  return Activity<PlainLoops>(frame, width, height, rect);
}

#if defined(__x86_64__) || defined(__i386__)
std::vector<uint8_t> ActivityMapAvx2(const uint8_t* frame, int32_t width, int32_t height,
                                     const Rect& rect) {
  return Activity<Avx2Loops>(frame, width, height, rect);
}
#endif

std::vector<uint8_t> ActivityMap(const uint8_t* frame, int32_t width, int32_t height,
                                 const Rect& rect, simd::Level level) {
  return EncodeFormsTable::At(level).activityMap(frame, width, height, rect);
}

}  // namespace fine
