#include "fine/SequenceForms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FINE_X86 1
#endif

namespace fine {
namespace {

// Whether a block's pixels, as a whole, drifted visibly from what they were
// drawn from: on some primary, the mean of their signed changes above
// `quarters` quarter levels, and above the chance spread of the mean of
// noise, three standard errors. The test on the mean sees a slow, even
// drift (a gradient moving, light changing) that no single pixel's change
// reveals, and passes over grain, whose changes cancel. With n pixels, S
// the sum of a primary's signed changes and Q the sum of their squares,
// the mean's square is S²/n² and the changes' variance about it
// (Q - S²/n)/n; so the test, times 16n³, reads
// 16·S²·(n + 9) > n³·quarters² + 16·9·n·Q.
struct BlockSums {
  int64_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};  // blue, green, red
};
bool Drifted(const BlockSums& s, int64_t n, int32_t quarters) {
  constexpr int64_t kZ2 = 9;
  for (int c = 0; c < 3; ++c)
    if (16 * s.sum[c] * s.sum[c] * (n + kZ2) >
        n * n * n * quarters * quarters + 16 * kZ2 * n * s.squares[c])
      return true;
  return false;
}

inline size_t At(int32_t y, int32_t w) { return static_cast<size_t>(y) * static_cast<size_t>(w); }

// Bounds grown by row y's marks first..last, rows coming in order.
inline void Extend(Bounds& r, int32_t first, int32_t last, int32_t y) {
  r.x0 = std::min(r.x0, first);
  r.x1 = std::max(r.x1, last);
  r.y0 = std::min(r.y0, y);
  r.y1 = y;
}

// ---- Plain: one pixel after the other, the block sums beside them.

}  // namespace

Bounds MarkPlain(const MarkInput& in, uint8_t* marks) {
  const int32_t w = in.width, h = in.height;
  Bounds r{w, -1, h, -1};
  const size_t blocksAcross = static_cast<size_t>((w + kBlock - 1) / kBlock);
  std::vector<BlockSums> blocks(blocksAcross);
  for (int32_t by = 0; by < h; by += kBlock) {
    const int32_t ey = std::min(h, by + kBlock);
    std::fill(blocks.begin(), blocks.end(), BlockSums{});
    for (int32_t y = by; y < ey; ++y) {
      const size_t row = At(y, w);
      const uint8_t* p = in.frame + row * 4;
      const uint8_t* s = in.shown + row * 4;
      const uint8_t* before = in.previous + row * 4;
      uint8_t* c = marks + row;
      for (size_t i = 0; i < blocksAcross; ++i) {
        const int32_t bx = static_cast<int32_t>(i) * kBlock, ex = std::min(w, bx + kBlock);
        int32_t sr = 0, sg = 0, sb = 0, qr = 0, qg = 0, qb = 0;
        for (int32_t x = bx; x < ex; ++x) {
          const int32_t db = p[x * 4] - s[x * 4], dg = p[x * 4 + 1] - s[x * 4 + 1],
                        dr = p[x * 4 + 2] - s[x * 4 + 2];
          // Weighted roughly as the eye weighs the three primaries.
          const int32_t ch = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
          // A pixel as it was in the frame before is left alone however
          // its block drifted: redrawing it would make it flicker where the
          // movie stands still. (One above `keep` always moved: it would
          // have been drawn from the frame before otherwise.)
          const bool moved = p[x * 4] != before[x * 4] || p[x * 4 + 1] != before[x * 4 + 1] ||
                             p[x * 4 + 2] != before[x * 4 + 2];
          c[x] = ch > in.keep ? kDraw : ch > 0 && moved ? kDiffers : kSame;
          sr += dr;
          sg += dg;
          sb += db;
          qr += dr * dr;
          qg += dg * dg;
          qb += db * db;
        }
        BlockSums& b = blocks[i];
        b.sum[0] += sb;
        b.sum[1] += sg;
        b.sum[2] += sr;
        b.squares[0] += qb;
        b.squares[1] += qg;
        b.squares[2] += qr;
      }
    }
    for (size_t i = 0; i < blocksAcross; ++i) {
      const int32_t bx = static_cast<int32_t>(i) * kBlock, ex = std::min(w, bx + kBlock);
      if (!Drifted(blocks[i], int64_t{ex - bx} * (ey - by), DriftOf(in, bx, by))) continue;
      for (int32_t y = by; y < ey; ++y) {
        uint8_t* c = marks + At(y, w);
        for (int32_t x = bx; x < ex; ++x)
          if (c[x] == kDiffers) c[x] = kDraw;
      }
    }
    for (int32_t y = by; y < ey; ++y) {
      const uint8_t* c = marks + At(y, w);
      int32_t first = -1, last = -1;
      for (int32_t x = 0; x < w; ++x)
        if (c[x] == kDraw) {
          if (first < 0) first = x;
          last = x;
        }
      if (first >= 0) Extend(r, first, last, y);
    }
  }
  std::memcpy(in.previous, in.frame, At(h, w) * 4);
  if (r.x1 < 0) r = Bounds{};
  return r;
}

int64_t DrawPlain(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                  uint8_t* shown, uint8_t* mask) {
  const size_t rw = static_cast<size_t>(rect.w);
  int64_t drawn = 0;
  for (int32_t y = rect.y; y < rect.y + rect.h; ++y) {
    const size_t row = At(y, width);
    const uint8_t* c = marks + row + rect.x;
    uint8_t* m = mask + static_cast<size_t>(y - rect.y) * rw;
    for (size_t x = 0; x < rw; ++x) {
      m[x] = c[x] == kDraw;
      if (!m[x]) continue;
      ++drawn;
      std::memcpy(shown + (row + rect.x + x) * 4, frame + (row + rect.x + x) * 4, 4);
    }
  }
  return drawn;
}

namespace {

// ---- The faster forms share their frame walk: bands of kBlock rows, each
// row from left to right (three streams through memory, which the
// processor fetches ahead), a row kernel marking the row's whole blocks and
// adding their changes to one accumulator per block; the columns right of
// the last whole block one pixel at a time. At the end of a band the marks
// of a block that drifted are raised, and the bounds found per row.

// A block's running sums, laid out as its kernel likes them.
struct alignas(32) Lanes {
  int32_t v[24];
};

using RowKernel = void (*)(const MarkInput& in, int32_t y, int32_t blocks, Lanes* lanes,
                           uint8_t* marks);
using GatherKernel = BlockSums (*)(const Lanes& lanes);
struct Kernel {
  RowKernel row;
  GatherKernel gather;
};

// Pixels bx..ex−1 of row y, one at a time without a branch: their marks,
// the frame's pixels into previous once compared, their changes added to `sums` (v[0..2]) and their
// squares (v[3..5]).
inline void PixelsScalar(const MarkInput& in, int32_t y, int32_t bx, int32_t ex, int32_t* v,
                         uint8_t* marks) {
  const size_t at = At(y, in.width) + static_cast<size_t>(bx);
  const uint8_t* p = in.frame + at * 4;
  const uint8_t* s = in.shown + at * 4;
  uint8_t* before = in.previous + at * 4;
  const int32_t keep = in.keep;
  // Locals, and the marks out at once: a store of a byte could be any of
  // them to the compiler, which would reload them all.
  int32_t sb = v[0], sg = v[1], sr = v[2], qb = v[3], qg = v[4], qr = v[5];
  uint8_t row[kBlock];
  const int32_t n = ex - bx;
  for (int32_t x = 0; x < n; ++x) {
    const uint8_t* px = p + x * 4;
    const uint8_t* sx = s + x * 4;
    const uint8_t* bfx = before + x * 4;
    const int32_t db = px[0] - sx[0], dg = px[1] - sx[1], dr = px[2] - sx[2];
    const int32_t ch = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    const int32_t moved = (px[0] ^ bfx[0]) | (px[1] ^ bfx[1]) | (px[2] ^ bfx[2]);
    const int32_t draw = ch > keep;
    row[x] = static_cast<uint8_t>(2 * draw | ((ch != 0) & (moved != 0) & (draw ^ 1)));
    sb += db;
    sg += dg;
    sr += dr;
    qb += db * db;
    qg += dg * dg;
    qr += dr * dr;
  }
  std::memcpy(marks + at, row, static_cast<size_t>(n));
  std::memcpy(before, p, static_cast<size_t>(n) * 4);
  v[0] = sb;
  v[1] = sg;
  v[2] = sr;
  v[3] = qb;
  v[4] = qg;
  v[5] = qr;
}

void RowScalar(const MarkInput& in, int32_t y, int32_t blocks, Lanes* lanes, uint8_t* marks) {
  for (int32_t i = 0; i < blocks; ++i)
    PixelsScalar(in, y, i * kBlock, i * kBlock + kBlock, lanes[i].v, marks);
}

BlockSums GatherScalar(const Lanes& lanes) {
  BlockSums b;
  for (int c = 0; c < 3; ++c) {
    b.sum[c] = lanes.v[c];
    b.squares[c] = lanes.v[3 + c];
  }
  return b;
}

// The first and last kDraw mark of a row, by the C library's scan.
inline bool RowBounds(const uint8_t* c, int32_t w, int32_t& first, int32_t& last) {
  const void* f = std::memchr(c, kDraw, static_cast<size_t>(w));
  if (f == nullptr) return false;
  first = static_cast<int32_t>(static_cast<const uint8_t*>(f) - c);
  last = w - 1;
  while (c[last] != kDraw) --last;
  return true;
}

// Raises the kDiffers marks of a drifted block (bx..ex−1, by..ey−1) to
// kDraw: 0 stays 0, 1 and 2 become 2.
// A whole block's row as one word: no byte carries into the next.
void Raise(uint8_t* marks, int32_t w, int32_t bx, int32_t ex, int32_t by, int32_t ey) {
  static_assert(kBlock == 8);
  for (int32_t y = by; y < ey; ++y) {
    uint8_t* c = marks + At(y, w);
    if (ex - bx == kBlock) {
      uint64_t v;
      std::memcpy(&v, c + bx, 8);
      v = (v + 0x0101010101010101u) & 0x0202020202020202u;
      std::memcpy(c + bx, &v, 8);
      continue;
    }
    for (int32_t x = bx; x < ex; ++x) c[x] = static_cast<uint8_t>((c[x] + 1) & kDraw);
  }
}

Bounds MarkWith(const MarkInput& in, uint8_t* marks, const Kernel& kernel) {
  const int32_t w = in.width, h = in.height;
  const int32_t blocks = w / kBlock, tailStart = blocks * kBlock;
  std::vector<Lanes> lanes(static_cast<size_t>(blocks));
  Bounds r{w, -1, h, -1};
  for (int32_t by = 0; by < h; by += kBlock) {
    const int32_t ey = std::min(h, by + kBlock);
    std::fill(lanes.begin(), lanes.end(), Lanes{});
    Lanes tail{};
    for (int32_t y = by; y < ey; ++y) {
      kernel.row(in, y, blocks, lanes.data(), marks);
      if (tailStart < w) PixelsScalar(in, y, tailStart, w, tail.v, marks);
    }
    const int64_t n = int64_t{kBlock} * (ey - by);
    for (int32_t i = 0; i < blocks; ++i)
      if (Drifted(kernel.gather(lanes[static_cast<size_t>(i)]), n, DriftOf(in, i * kBlock, by)))
        Raise(marks, w, i * kBlock, i * kBlock + kBlock, by, ey);
    if (tailStart < w &&
        Drifted(GatherScalar(tail), int64_t{w - tailStart} * (ey - by), DriftOf(in, tailStart, by)))
      Raise(marks, w, tailStart, w, by, ey);
    for (int32_t y = by; y < ey; ++y) {
      int32_t first = 0, last = 0;
      if (RowBounds(marks + At(y, w), w, first, last)) Extend(r, first, last, y);
    }
  }
  if (r.x1 < 0) r = Bounds{};
  return r;
}

#ifdef FINE_X86

// Four pixels of one row: their marks stored at c, the frame's pixels into
// `before` once compared with it, their signed changes
// added to `sums` (16-bit lanes blue, green, red, 0 of two pixels) and their
// squares to `squaresBR` (32-bit lanes blue², red²) and `squaresG` (green², 0).
inline __attribute__((always_inline, target("sse2"))) void Four(const uint8_t* p, const uint8_t* s,
                                                                uint8_t* before, uint8_t* c,
                                                                __m128i keep, __m128i& sums,
                                                                __m128i& squaresBR,
                                                                __m128i& squaresG) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i xByte = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i sv = _mm_andnot_si128(xByte, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(before), pv);
  // -1 where blue, green and red equal the frame before's.
  const __m128i still =
      _mm_cmpeq_epi32(_mm_or_si128(_mm_cmpeq_epi8(pv, bv), xByte), _mm_set1_epi32(-1));
  const __m128i p0 = _mm_andnot_si128(xByte, pv);
  const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(p0, zero), _mm_unpacklo_epi8(sv, zero));
  const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(p0, zero), _mm_unpackhi_epi8(sv, zero));
  const __m128i weights = _mm_setr_epi16(3, 4, 2, 0, 3, 4, 2, 0);
  // 32-bit lanes 3·blue² + 4·green², 2·red² of each pixel.
  const __m128i mlo = _mm_madd_epi16(dlo, _mm_mullo_epi16(dlo, weights));
  const __m128i mhi = _mm_madd_epi16(dhi, _mm_mullo_epi16(dhi, weights));
  const __m128i ch = _mm_add_epi32(
      _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(mlo), _mm_castsi128_ps(mhi), 0x88)),
      _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(mlo), _mm_castsi128_ps(mhi), 0xDD)));
  const __m128i draw = _mm_cmpgt_epi32(ch, keep);
  const __m128i changed = _mm_cmpgt_epi32(ch, zero);
  const __m128i differs = _mm_andnot_si128(_mm_or_si128(draw, still), changed);
  const __m128i mark = _mm_or_si128(_mm_and_si128(draw, _mm_set1_epi32(kDraw)),
                                    _mm_and_si128(differs, _mm_set1_epi32(kDiffers)));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(mark, mark), zero);
  const int32_t four = _mm_cvtsi128_si32(bytes);
  std::memcpy(c, &four, 4);
  sums = _mm_add_epi16(sums, _mm_add_epi16(dlo, dhi));
  const __m128i br = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
  squaresBR = _mm_add_epi32(squaresBR, _mm_add_epi32(_mm_madd_epi16(dlo, _mm_and_si128(dlo, br)),
                                                     _mm_madd_epi16(dhi, _mm_and_si128(dhi, br))));
  squaresG = _mm_add_epi32(squaresG, _mm_add_epi32(_mm_madd_epi16(dlo, _mm_andnot_si128(br, dlo)),
                                                   _mm_madd_epi16(dhi, _mm_andnot_si128(br, dhi))));
}

// The block's sums from 128-bit lanes as Four leaves them: `sums` holds at
// most 32 changes of a primary per 16-bit lane (|sum| ≤ 8160).
__attribute__((target("sse2"))) BlockSums GatherLanes(__m128i sums, __m128i squaresBR,
                                                      __m128i squaresG) {
  const __m128i wide = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(sums, sums), 16),
                                     _mm_srai_epi32(_mm_unpackhi_epi16(sums, sums), 16));
  alignas(16) int32_t s[4], br[4], g[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(s), wide);
  _mm_store_si128(reinterpret_cast<__m128i*>(br), squaresBR);
  _mm_store_si128(reinterpret_cast<__m128i*>(g), squaresG);
  BlockSums b;
  b.sum[0] = s[0];
  b.sum[1] = s[1];
  b.sum[2] = s[2];
  b.squares[0] = int64_t{br[0]} + br[2];
  b.squares[1] = int64_t{g[0]} + g[2];
  b.squares[2] = int64_t{br[1]} + br[3];
  return b;
}

// Lanes: sums, squaresBR, squaresG, 128 bits each.
__attribute__((target("sse2"))) void RowSse2(const MarkInput& in, int32_t y, int32_t blocks,
                                             Lanes* lanes, uint8_t* marks) {
  const __m128i keep = _mm_set1_epi32(in.keep);
  const size_t at = At(y, in.width);
  const uint8_t* p = in.frame + at * 4;
  const uint8_t* s = in.shown + at * 4;
  uint8_t* before = in.previous + at * 4;
  uint8_t* c = marks + at;
  for (int32_t i = 0; i < blocks; ++i) {
    __m128i* v = reinterpret_cast<__m128i*>(lanes[i].v);
    __m128i sums = _mm_load_si128(v), squaresBR = _mm_load_si128(v + 1),
            squaresG = _mm_load_si128(v + 2);
    const size_t x = static_cast<size_t>(i) * kBlock;
    Four(p + x * 4, s + x * 4, before + x * 4, c + x, keep, sums, squaresBR, squaresG);
    Four(p + x * 4 + 16, s + x * 4 + 16, before + x * 4 + 16, c + x + 4, keep, sums, squaresBR,
         squaresG);
    _mm_store_si128(v, sums);
    _mm_store_si128(v + 1, squaresBR);
    _mm_store_si128(v + 2, squaresG);
  }
}

__attribute__((target("sse2"))) BlockSums GatherSse2(const Lanes& lanes) {
  const __m128i* v = reinterpret_cast<const __m128i*>(lanes.v);
  return GatherLanes(_mm_load_si128(v), _mm_load_si128(v + 1), _mm_load_si128(v + 2));
}

// Eight pixels at once, the lanes as in Four per 128-bit half. Lanes: sums,
// squaresBR, squaresG, 256 bits each.
__attribute__((target("avx2"))) void RowAvx2(const MarkInput& in, int32_t y, int32_t blocks,
                                             Lanes* lanes, uint8_t* marks) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i xByte = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i keep = _mm256_set1_epi32(in.keep);
  const __m256i weights = _mm256_setr_epi16(3, 4, 2, 0, 3, 4, 2, 0, 3, 4, 2, 0, 3, 4, 2, 0);
  const __m256i br = _mm256_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0);
  const size_t at = At(y, in.width);
  const uint8_t* p = in.frame + at * 4;
  const uint8_t* s = in.shown + at * 4;
  uint8_t* before = in.previous + at * 4;
  uint8_t* c = marks + at;
  for (int32_t i = 0; i < blocks; ++i) {
    const size_t x = static_cast<size_t>(i) * kBlock;
    const __m256i pv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x * 4));
    const __m256i sv =
        _mm256_andnot_si256(xByte, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x * 4)));
    const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + x * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(before + x * 4), pv);
    const __m256i still = _mm256_cmpeq_epi32(_mm256_or_si256(_mm256_cmpeq_epi8(pv, bv), xByte),
                                             _mm256_set1_epi32(-1));
    const __m256i p0 = _mm256_andnot_si256(xByte, pv);
    // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256i dlo =
        _mm256_sub_epi16(_mm256_unpacklo_epi8(p0, zero), _mm256_unpacklo_epi8(sv, zero));
    const __m256i dhi =
        _mm256_sub_epi16(_mm256_unpackhi_epi8(p0, zero), _mm256_unpackhi_epi8(sv, zero));
    const __m256i mlo = _mm256_madd_epi16(dlo, _mm256_mullo_epi16(dlo, weights));
    const __m256i mhi = _mm256_madd_epi16(dhi, _mm256_mullo_epi16(dhi, weights));
    // Pixels 0..7 in order.
    const __m256i ch =
        _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(mlo),
                                                               _mm256_castsi256_ps(mhi), 0x88)),
                         _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(mlo),
                                                               _mm256_castsi256_ps(mhi), 0xDD)));
    const __m256i draw = _mm256_cmpgt_epi32(ch, keep);
    const __m256i changed = _mm256_cmpgt_epi32(ch, zero);
    const __m256i differs = _mm256_andnot_si256(_mm256_or_si256(draw, still), changed);
    const __m256i mark = _mm256_or_si256(_mm256_and_si256(draw, _mm256_set1_epi32(kDraw)),
                                         _mm256_and_si256(differs, _mm256_set1_epi32(kDiffers)));
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(mark, mark), zero);
    const int32_t lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
    const int32_t hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
    std::memcpy(c + x, &lo, 4);
    std::memcpy(c + x + 4, &hi, 4);
    __m256i* v = reinterpret_cast<__m256i*>(lanes[i].v);
    _mm256_store_si256(v, _mm256_add_epi16(_mm256_load_si256(v), _mm256_add_epi16(dlo, dhi)));
    _mm256_store_si256(
        v + 1,
        _mm256_add_epi32(_mm256_load_si256(v + 1),
                         _mm256_add_epi32(_mm256_madd_epi16(dlo, _mm256_and_si256(dlo, br)),
                                          _mm256_madd_epi16(dhi, _mm256_and_si256(dhi, br)))));
    _mm256_store_si256(
        v + 2,
        _mm256_add_epi32(_mm256_load_si256(v + 2),
                         _mm256_add_epi32(_mm256_madd_epi16(dlo, _mm256_andnot_si256(br, dlo)),
                                          _mm256_madd_epi16(dhi, _mm256_andnot_si256(br, dhi)))));
  }
}

__attribute__((target("avx2"))) BlockSums GatherAvx2(const Lanes& lanes) {
  const __m256i* v = reinterpret_cast<const __m256i*>(lanes.v);
  const __m256i sums = _mm256_load_si256(v), squaresBR = _mm256_load_si256(v + 1),
                squaresG = _mm256_load_si256(v + 2);
  return GatherLanes(
      _mm_add_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)),
      _mm_add_epi32(_mm256_castsi256_si128(squaresBR), _mm256_extracti128_si256(squaresBR, 1)),
      _mm_add_epi32(_mm256_castsi256_si128(squaresG), _mm256_extracti128_si256(squaresG, 1)));
}

#endif

}  // namespace

Bounds MarkScalar(const MarkInput& in, uint8_t* marks) {
  return MarkWith(in, marks, Kernel{RowScalar, GatherScalar});
}

#ifdef FINE_X86
Bounds MarkSse2(const MarkInput& in, uint8_t* marks) {
  return MarkWith(in, marks, Kernel{RowSse2, GatherSse2});
}
Bounds MarkAvx2(const MarkInput& in, uint8_t* marks) {
  return MarkWith(in, marks, Kernel{RowAvx2, GatherAvx2});
}
#endif

namespace {

// One row of DrawScalar: n marks from c into m, the drawn pixels copied.
int64_t DrawRow(const uint8_t* c, size_t n, const uint8_t* frame, uint8_t* shown, uint8_t* m) {
  uint32_t count = 0;
  for (size_t x = 0; x < n; ++x) {
    const uint8_t bit = c[x] >> 1;
    m[x] = bit;
    count += bit;
    // Every pixel stored, the drawn ones from the frame: no branch.
    uint32_t f, s;
    std::memcpy(&f, frame + x * 4, 4);
    std::memcpy(&s, shown + x * 4, 4);
    const uint32_t take = 0u - bit;
    s = (f & take) | (s & ~take);
    std::memcpy(shown + x * 4, &s, 4);
  }
  return count;
}

// Each row of the rectangle through `row` (n marks from c, frame and shown
// pixels at the row's start, mask bytes at m).
using DrawRowFn = int64_t (*)(const uint8_t* c, size_t n, const uint8_t* frame, uint8_t* shown,
                              uint8_t* m);
int64_t DrawRows(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                 uint8_t* shown, uint8_t* mask, DrawRowFn row) {
  const size_t rw = static_cast<size_t>(rect.w);
  int64_t drawn = 0;
  for (int32_t y = rect.y; y < rect.y + rect.h; ++y) {
    const size_t start = At(y, width) + static_cast<size_t>(rect.x);
    drawn += row(marks + start, rw, frame + start * 4, shown + start * 4,
                 mask + static_cast<size_t>(y - rect.y) * rw);
  }
  return drawn;
}

#ifdef FINE_X86

__attribute__((target("sse2"))) int64_t DrawRowSse2(const uint8_t* c, size_t n, const uint8_t* f,
                                                    uint8_t* s, uint8_t* m) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  int64_t drawn = 0;
  size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    int32_t four;
    std::memcpy(&four, c + x, 4);
    const __m128i bits = _mm_and_si128(_mm_srli_epi16(_mm_cvtsi32_si128(four), 1), one);
    four = _mm_cvtsi128_si32(bits);
    std::memcpy(m + x, &four, 4);
    // -1 in the 32-bit lane of each drawn pixel.
    const __m128i take =
        _mm_sub_epi32(zero, _mm_unpacklo_epi16(_mm_unpacklo_epi8(bits, zero), zero));
    drawn += __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(take))));
    const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x * 4));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + x * 4),
                     _mm_or_si128(_mm_and_si128(take, fv), _mm_andnot_si128(take, sv)));
  }
  return drawn + DrawRow(c + x, n - x, f + x * 4, s + x * 4, m + x);
}

__attribute__((target("avx2"))) int64_t DrawRowAvx2(const uint8_t* c, size_t n, const uint8_t* f,
                                                    uint8_t* s, uint8_t* m) {
  const __m128i one = _mm_set1_epi8(1);
  int64_t drawn = 0;
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m128i bits = _mm_and_si128(
        _mm_srli_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + x)), 1), one);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m + x), bits);
    const __m256i take = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_cvtepu8_epi32(bits));
    drawn +=
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(take))));
    const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + x * 4));
    const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + x * 4), _mm256_blendv_epi8(sv, fv, take));
  }
  return drawn + DrawRow(c + x, n - x, f + x * 4, s + x * 4, m + x);
}

#endif

}  // namespace

int64_t DrawScalar(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                   uint8_t* shown, uint8_t* mask) {
  return DrawRows(marks, width, rect, frame, shown, mask, DrawRow);
}

#ifdef FINE_X86
int64_t DrawSse2(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                 uint8_t* shown, uint8_t* mask) {
  return DrawRows(marks, width, rect, frame, shown, mask, DrawRowSse2);
}
int64_t DrawAvx2(const uint8_t* marks, int32_t width, const Rect& rect, const uint8_t* frame,
                 uint8_t* shown, uint8_t* mask) {
  return DrawRows(marks, width, rect, frame, shown, mask, DrawRowAvx2);
}
#endif

SequenceForms ChooseSequenceForms(simd::Level level) {
  using simd::Level;
  SequenceForms f{MarkPlain, DrawPlain};
  if (level >= Level::Scalar) f = {MarkScalar, DrawScalar};
#ifdef FINE_X86
  if (level >= Level::Sse2) f = {MarkSse2, DrawSse2};
  // The kernels hold a block's eight pixels in one 256-bit register; wider
  // registers would only straddle blocks.
  if (level >= Level::Avx2) f = {MarkAvx2, DrawAvx2};
#endif
  return f;
}

}  // namespace fine
