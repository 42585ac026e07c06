#include "fine/Quantize.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <tuple>
#include <utility>

#include "fine/EncodeForms.h"
#include "fine/Smoothness.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace fine {
namespace {

// Cells of 5 bits red, 6 green, 5 blue: fine enough that a cell never
// spans two palette colours of a 255-colour palette in practice, small
// enough (64 Ki cells) to stay in cache.
constexpr int kCells = 1 << 16;
int CellOf(const uint8_t* p) { return ((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3); }

template <class Sum>
struct SumsOf {
  Sum w = 0, r = 0, g = 0, b = 0;
};
using Sums = SumsOf<uint64_t>;

// A pixel's weight for its activity.
uint64_t WeightOf(int32_t activity) {
  return 1 + (static_cast<uint64_t>(Smoothness(activity)) * (kSmoothWeight - 1) + 127) / 255;
}

const std::array<uint8_t, 256>& Weights() {
  static const std::array<uint8_t, 256> weights = [] {
    std::array<uint8_t, 256> w{};
    for (int a = 0; a < 256; ++a) w[static_cast<size_t>(a)] = static_cast<uint8_t>(WeightOf(a));
    return w;
  }();
  return weights;
}

// The bin of a cell of weight w (> 0) whose weighted sums are r, g, b.
Bin MeanBin(uint64_t w, uint64_t r, uint64_t g, uint64_t b) {
  Bin bin;
  bin.r = static_cast<uint8_t>((r + w / 2) / w);
  bin.g = static_cast<uint8_t>((g + w / 2) / w);
  bin.b = static_cast<uint8_t>((b + w / 2) / w);
  bin.colour = ToColour(bin.r, bin.g, bin.b);
  bin.weight = w;
  return bin;
}

// Calls fn(p, i) for each drawn pixel under `rect` (where `mask`, rect.w ×
// rect.h, is set; every one without a mask): its bytes and its place in
// the rectangle. Stops at the first false fn returns, and returns false then.
template <class Fn>
__attribute__((always_inline)) inline bool EachDrawn(const uint8_t* frame, int32_t frameWidth,
                                                     const Rect& rect, const uint8_t* mask, Fn fn) {
  const size_t stride = static_cast<size_t>(frameWidth) * 4;
  for (int32_t y = 0; y < rect.h; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(rect.y + y) * stride + size_t(rect.x) * 4;
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rect.w);
    for (int32_t x = 0; x < rect.w; ++x) {
      if (mask && !mask[at + x]) continue;
      if (!fn(row + static_cast<size_t>(x) * 4, at + x)) return false;
    }
  }
  return true;
}

// The bins of a frame whose drawn pixels hold only the colours `exact`:
// one per colour, weighing its pixels (their activity aside).
std::vector<Bin> ExactBins(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                           const uint8_t* mask, std::vector<uint32_t> exact) {
  std::sort(exact.begin(), exact.end());
  std::vector<uint64_t> weights(exact.size(), 0);
  EachDrawn(frame, frameWidth, rect, mask, [&](const uint8_t* p, size_t) {
    const uint32_t colour = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    ++weights[static_cast<size_t>(std::lower_bound(exact.begin(), exact.end(), colour) -
                                  exact.begin())];
    return true;
  });
  std::vector<Bin> bins;
  for (size_t k = 0; k < exact.size(); ++k) {
    Bin bin;
    bin.r = static_cast<uint8_t>(exact[k] >> 16);
    bin.g = static_cast<uint8_t>(exact[k] >> 8);
    bin.b = static_cast<uint8_t>(exact[k]);
    bin.colour = ToColour(bin.r, bin.g, bin.b);
    bin.weight = weights[k];
    bins.push_back(bin);
  }
  return bins;
}

// The histogram with cells of sums of type Sum (wide enough for the
// rectangle), weights by `kTable` from the table of Weights() or worked out
// per pixel.
template <class Sum, bool kTable>
std::vector<Bin> Histogram(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                           const uint8_t* mask, const uint8_t* activity) {
  std::vector<SumsOf<Sum>> cells(kCells);
  const std::array<uint8_t, 256>& table = Weights();
  // Exact colours while there are few: a frame of flat graphics keeps them.
  std::vector<uint32_t> exact;
  bool fewColours = true;
  uint32_t lastColour = 0xFFFFFFFFu;
  EachDrawn(frame, frameWidth, rect, mask, [&](const uint8_t* p, size_t i) {
    const Sum weight =
        activity ? static_cast<Sum>(kTable ? table[activity[i]] : WeightOf(activity[i])) : Sum{1};
    SumsOf<Sum>& c = cells[static_cast<size_t>(CellOf(p))];
    c.w += weight;
    c.r += weight * p[2];
    c.g += weight * p[1];
    c.b += weight * p[0];
    if (fewColours) {
      const uint32_t colour = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      if (colour != lastColour) {
        lastColour = colour;
        if (std::find(exact.begin(), exact.end(), colour) == exact.end()) {
          if (exact.size() == kMaxColors)
            fewColours = false;
          else
            exact.push_back(colour);
        }
      }
    }
    return true;
  });
  if (fewColours) return ExactBins(frame, frameWidth, rect, mask, std::move(exact));
  std::vector<Bin> bins;
  for (const SumsOf<Sum>& c : cells)
    if (c.w != 0) bins.push_back(MeanBin(c.w, c.r, c.g, c.b));
  return bins;
}

}  // namespace

std::vector<Bin> FrameHistogramPlain(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                     const uint8_t* mask, const uint8_t* activity) {
  return Histogram<uint64_t, false>(frame, frameWidth, rect, mask, activity);
}

namespace {

// The drawn pixels' colours to `exact` (in the order they come) while they
// number at most kMaxColors; false at the first one past that.
bool FewColours(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
                std::vector<uint32_t>& exact) {
  uint32_t last = 0xFFFFFFFFu;
  return EachDrawn(frame, frameWidth, rect, mask, [&](const uint8_t* p, size_t) {
    const uint32_t colour = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    if (colour == last) return true;
    last = colour;
    if (std::find(exact.begin(), exact.end(), colour) != exact.end()) return true;
    if (exact.size() == kMaxColors) return false;
    exact.push_back(colour);
    return true;
  });
}

// A pixel (bytes blue, green, red, x in `v`) of weight `weight` added to the
// cells' 32-bit sums, two to a word: (weight, red) and (green, blue).
__attribute__((always_inline)) inline void AddPaired(uint64_t* cells, uint32_t v, uint64_t weight) {
  const uint64_t b = v & 0xFF, g = v >> 8 & 0xFF, r = v >> 16 & 0xFF;
  const size_t cell = static_cast<size_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
  cells[2 * cell] += weight | weight * r << 32;
  cells[2 * cell + 1] += weight * g | weight * b << 32;
}

// Adds the drawn pixels to paired cells (AddPaired).
using PairedRows = void (*)(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                            const uint8_t* mask, const uint8_t* activity, uint64_t* cells);

void PairedRowsScalar(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                      const uint8_t* mask, const uint8_t* activity, uint64_t* cells) {
  const std::array<uint8_t, 256>& table = Weights();
  EachDrawn(frame, frameWidth, rect, mask, [&](const uint8_t* p, size_t i) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    AddPaired(cells, v, activity ? table[activity[i]] : 1);
    return true;
  });
}

#if defined(__x86_64__) || defined(__i386__)
// Every activity from 15 on weighs what 15 does: a table of 16 looks up
// eight weights at once.
static_assert(kRoughFrom <= 15);

// Eight pixels' cells and pairs at once (a masked pixel weighs 0, which
// adds nothing), then added one after the other.
__attribute__((target("avx2"))) void PairedRowsAvx2(const uint8_t* frame, int32_t frameWidth,
                                                    const Rect& rect, const uint8_t* mask,
                                                    const uint8_t* activity, uint64_t* cells) {
  const std::array<uint8_t, 256>& table = Weights();
  const __m128i weights16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const size_t stride = static_cast<size_t>(frameWidth) * 4;
  alignas(32) std::array<uint32_t, 8> at8{};
  alignas(32) std::array<uint64_t, 8> first{}, second{};
  // The pixels of the pairs as unpacking leaves them, within each half.
  constexpr std::array<size_t, 8> kOrder = {0, 1, 4, 5, 2, 3, 6, 7};
  for (int32_t y = 0; y < rect.h; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(rect.y + y) * stride + size_t(rect.x) * 4;
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rect.w);
    int32_t x = 0;
    for (; x + 8 <= rect.w; x += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t(x) * 4));
      const __m256i b = _mm256_and_si256(v, byte),
                    g = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte),
                    r = _mm256_and_si256(_mm256_srli_epi32(v, 16), byte);
      const __m256i cell =
          _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(r, 3), 11),
                                          _mm256_slli_epi32(_mm256_srli_epi32(g, 2), 5)),
                          _mm256_srli_epi32(b, 3));
      __m256i w = _mm256_set1_epi32(1);
      if (activity) {
        const __m128i a = _mm_min_epu8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(activity + at + size_t(x))),
            _mm_set1_epi8(15));
        w = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(weights16, a));
      }
      if (mask) {
        const __m256i m = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + at + size_t(x))));
        w = _mm256_andnot_si256(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()), w);
      }
      const __m256i wr = _mm256_mullo_epi32(w, r), wg = _mm256_mullo_epi32(w, g),
                    wb = _mm256_mullo_epi32(w, b);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at8.data()), cell);
      _mm256_store_si256(reinterpret_cast<__m256i*>(first.data()), _mm256_unpacklo_epi32(w, wr));
      _mm256_store_si256(reinterpret_cast<__m256i*>(first.data() + 4),
                         _mm256_unpackhi_epi32(w, wr));
      _mm256_store_si256(reinterpret_cast<__m256i*>(second.data()), _mm256_unpacklo_epi32(wg, wb));
      _mm256_store_si256(reinterpret_cast<__m256i*>(second.data() + 4),
                         _mm256_unpackhi_epi32(wg, wb));
      for (size_t j = 0; j < 8; ++j) {
        const size_t c = at8[kOrder[j]];
        cells[2 * c] += first[j];
        cells[2 * c + 1] += second[j];
      }
    }
    for (; x < rect.w; ++x) {
      if (mask && !mask[at + size_t(x)]) continue;
      uint32_t v;
      std::memcpy(&v, row + size_t(x) * 4, 4);
      AddPaired(cells, v, activity ? table[activity[at + size_t(x)]] : 1);
    }
  }
}
#endif

// The exact colours first, by a scan that stops at the first colour too
// many (at once, in a camera's frame); else the paired cells, where the
// rectangle's sums cannot carry from one 32-bit half into the other: two
// additions a pixel.
std::vector<Bin> PairedHistogram(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                 const uint8_t* mask, const uint8_t* activity, PairedRows rows) {
  std::vector<uint32_t> exact;
  if (FewColours(frame, frameWidth, rect, mask, exact))
    return ExactBins(frame, frameWidth, rect, mask, std::move(exact));
  std::vector<uint64_t> cells(2 * static_cast<size_t>(kCells));
  rows(frame, frameWidth, rect, mask, activity, cells.data());
  std::vector<Bin> bins;
  for (size_t c = 0; c < static_cast<size_t>(kCells); ++c) {
    const uint64_t w = cells[2 * c] & 0xFFFFFFFFu;
    if (w == 0) continue;
    bins.push_back(
        MeanBin(w, cells[2 * c] >> 32, cells[2 * c + 1] & 0xFFFFFFFFu, cells[2 * c + 1] >> 32));
  }
  return bins;
}

// Paired cells where 32-bit sums hold a cell's: they reach at most pixels ×
// the largest weight × 255.
std::vector<Bin> PairedWherePossible(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                     const uint8_t* mask, const uint8_t* activity,
                                     PairedRows rows) {
  const uint64_t pixels =
      static_cast<uint64_t>(std::max(rect.w, 0)) * static_cast<uint64_t>(std::max(rect.h, 0));
  if (pixels * kSmoothWeight * 255 <= UINT32_MAX)
    return PairedHistogram(frame, frameWidth, rect, mask, activity, rows);
  return Histogram<uint64_t, true>(frame, frameWidth, rect, mask, activity);
}

}  // namespace

std::vector<Bin> FrameHistogramScalar(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                      const uint8_t* mask, const uint8_t* activity) {
  return PairedWherePossible(frame, frameWidth, rect, mask, activity, PairedRowsScalar);
}

#if defined(__x86_64__) || defined(__i386__)
std::vector<Bin> FrameHistogramAvx2(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                    const uint8_t* mask, const uint8_t* activity) {
  return PairedWherePossible(frame, frameWidth, rect, mask, activity, PairedRowsAvx2);
}
#endif

std::vector<Bin> FrameHistogram(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                const uint8_t* mask, const uint8_t* activity, simd::Level level) {
  return EncodeFormsTable::At(level).frameHistogram(frame, frameWidth, rect, mask, activity);
}

std::vector<Bin> ExactHistogram(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                const uint8_t* mask, const uint8_t* activity,
                                const uint8_t* shown) {
  // Each drawn pixel as its colour above its weight, sorted: equal colours
  // end up side by side.
  std::vector<uint64_t> keys;
  keys.reserve(static_cast<size_t>(std::max(rect.w, 0)) * static_cast<size_t>(std::max(rect.h, 0)));
  const std::array<uint8_t, 256>& table = Weights();
  for (int32_t y = 0; y < rect.h; ++y) {
    const size_t row = (static_cast<size_t>(rect.y + y) * static_cast<size_t>(frameWidth) +
                        static_cast<size_t>(rect.x)) *
                       4;
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rect.w);
    for (int32_t x = 0; x < rect.w; ++x) {
      if (mask && !mask[at + x]) continue;
      const uint8_t* p = frame + row + static_cast<size_t>(x) * 4;
      uint64_t weight = activity ? table[activity[at + x]] : 1;
      if (shown && mask && mask[at + x] == 2) {
        const Colour off = PixelColour(shown + row + static_cast<size_t>(x) * 4);
        weight *= 1 + std::min<uint64_t>(
                          static_cast<uint64_t>(Dist2(PixelColour(p), off)) / kGreyLevel2, 1000);
      }
      keys.push_back(uint64_t{p[2]} << 48 | uint64_t{p[1]} << 40 | uint64_t{p[0]} << 32 | weight);
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Bin> bins;
  for (size_t i = 0; i < keys.size();) {
    Bin bin;
    bin.r = static_cast<uint8_t>(keys[i] >> 48);
    bin.g = static_cast<uint8_t>(keys[i] >> 40);
    bin.b = static_cast<uint8_t>(keys[i] >> 32);
    bin.colour = ToColour(bin.r, bin.g, bin.b);
    const uint64_t colour = keys[i] >> 32;
    for (; i < keys.size() && keys[i] >> 32 == colour; ++i) bin.weight += keys[i] & 0xFFFFFFFFu;
    bins.push_back(bin);
  }
  return bins;
}

namespace {

int32_t Axis(const Colour& c, int axis) { return axis == 0 ? c.g : axis == 1 ? c.r : c.b; }

// A box of the first cut: bins [begin, end) and their spread.
struct Box {
  size_t begin = 0, end = 0;
  uint64_t sse[3] = {0, 0, 0};  // weighted squared deviation per axis
  uint64_t Total() const { return sse[0] + sse[1] + sse[2]; }
};

Box MakeBox(const std::vector<Bin>& bins, size_t begin, size_t end) {
  Box box{begin, end, {0, 0, 0}};
  uint64_t w = 0;
  int64_t s[3] = {0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    w += bins[i].weight;
    for (int a = 0; a < 3; ++a)
      s[a] += static_cast<int64_t>(bins[i].weight) * Axis(bins[i].colour, a);
  }
  if (w == 0) return box;
  for (int a = 0; a < 3; ++a) {
    const int64_t mean = s[a] / static_cast<int64_t>(w);
    for (size_t i = begin; i < end; ++i) {
      const int64_t d = Axis(bins[i].colour, a) - mean;
      box.sse[a] += bins[i].weight * static_cast<uint64_t>(d * d);
    }
  }
  return box;
}

// MakeBox's box in one pass over the bins: the weight, and per axis the
// weighted sum and the weighted sum of squares, from which
// Σ w (x − m)² = Σ w x² − 2 m Σ w x + m² Σ w exactly, in integers (the
// sums fit 64 bits: weights count pixels, an axis stays below 2^12).
Box MakeBoxOnePass(const std::vector<Bin>& bins, size_t begin, size_t end) {
  Box box{begin, end, {0, 0, 0}};
  uint64_t w = 0;
  uint64_t s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    const uint64_t wi = bins[i].weight;
    const uint64_t g = static_cast<uint64_t>(bins[i].colour.g);
    const uint64_t r = static_cast<uint64_t>(bins[i].colour.r);
    const uint64_t b = static_cast<uint64_t>(bins[i].colour.b);
    w += wi;
    s[0] += wi * g;
    s[1] += wi * r;
    s[2] += wi * b;
    s2[0] += wi * g * g;
    s2[1] += wi * r * r;
    s2[2] += wi * b * b;
  }
  if (w == 0) return box;
  for (int a = 0; a < 3; ++a) {
    const uint64_t mean = s[a] / w;
    // Unsigned wrap-around on the way, the exact square sum at the end.
    box.sse[a] = s2[a] - 2 * mean * s[a] + mean * mean * w;
  }
  return box;
}

// Splits the box along its widest axis where the weight is halved; false
// when it holds a single bin. `onePass`: the boxes by MakeBoxOnePass.
bool Split(std::vector<Bin>& bins, const Box& box, SplitBinsForm split, bool onePass, Box& lo,
           Box& hi) {
  if (box.end - box.begin < 2) return false;
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (box.sse[a] > box.sse[axis]) axis = a;
  const size_t cut = box.begin + split(bins.data() + box.begin, bins.data() + box.end, axis);
  lo = onePass ? MakeBoxOnePass(bins, box.begin, cut) : MakeBox(bins, box.begin, cut);
  hi = onePass ? MakeBoxOnePass(bins, cut, box.end) : MakeBox(bins, cut, box.end);
  return true;
}

void SetFromSums(Palette& p, const Sums& s) {
  p.Add(static_cast<uint8_t>((s.r + s.w / 2) / s.w), static_cast<uint8_t>((s.g + s.w / 2) / s.w),
        static_cast<uint8_t>((s.b + s.w / 2) / s.w));
}

// Per colour of `palette`, the squared distance to its nearest other
// colour (0 where another is the same): a walk out from each colour in
// order of green that stops once green alone is as far as the nearest.
void NearestOthers(const Palette& palette, std::array<int32_t, 256>& out) {
  const int n = palette.count;
  std::array<uint8_t, 256> byGreen{};
  std::iota(byGreen.begin(), byGreen.begin() + n, uint8_t{0});
  std::sort(byGreen.begin(), byGreen.begin() + n,
            [&](uint8_t a, uint8_t b) { return palette.colour[a].g < palette.colour[b].g; });
  for (int i = 0; i < n; ++i) {
    const Colour& c = palette.colour[byGreen[static_cast<size_t>(i)]];
    int32_t best = INT32_MAX;
    for (int j = i + 1; j < n; ++j) {
      const int32_t dG = palette.colour[byGreen[static_cast<size_t>(j)]].g - c.g;
      if (dG * dG >= best) break;
      best = std::min(best, Dist2(c, palette.colour[byGreen[static_cast<size_t>(j)]]));
    }
    for (int j = i - 1; j >= 0; --j) {
      const int32_t dG = c.g - palette.colour[byGreen[static_cast<size_t>(j)]].g;
      if (dG * dG >= best) break;
      best = std::min(best, Dist2(c, palette.colour[byGreen[static_cast<size_t>(j)]]));
    }
    out[byGreen[static_cast<size_t>(i)]] = best;
  }
}

}  // namespace

Palette DesignPalette(std::vector<Bin> bins, int colors, int iterations, uint64_t* error,
                      simd::Level level, int32_t worth2) {
  colors = std::clamp(colors, 1, kMaxColors);
  Palette palette;
  // The bins each first colour was made from, when the boxes made them.
  std::vector<std::pair<size_t, size_t>> boxesOf;
  if (bins.empty()) {
    palette.Add(0, 0, 0);
    if (error) *error = 0;
    return palette;
  }
  if (static_cast<int>(bins.size()) <= colors) {
    for (size_t i = 0; i < bins.size(); ++i) {
      palette.Add(bins[i].r, bins[i].g, bins[i].b);
      boxesOf.emplace_back(i, i + 1);
    }
    iterations = 0;
  } else {
    const SplitBinsForm split = EncodeFormsTable::At(level).splitBins;
    // Above the plain level a box's spread is measured in one pass.
    const bool onePass = level > simd::Level::Plain;
    std::vector<Box> boxes{onePass ? MakeBoxOnePass(bins, 0, bins.size())
                                   : MakeBox(bins, 0, bins.size())};
    uint64_t least = 0;  // the squared error a box must hold to be split
    if (worth2 > 0) {
      uint64_t weight = 0;
      for (const Bin& b : bins) weight += b.weight;
      least = weight * static_cast<uint64_t>(worth2);
    }
    while (static_cast<int>(boxes.size()) < colors) {
      size_t pick = boxes.size();
      for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].end - boxes[i].begin > 1 &&
            (pick == boxes.size() || boxes[i].Total() > boxes[pick].Total()))
          pick = i;
      if (pick == boxes.size() || boxes[pick].Total() <= least) break;
      Box lo, hi;
      if (!Split(bins, boxes[pick], split, onePass, lo, hi)) break;
      boxes[pick] = lo;
      boxes.push_back(hi);
    }
    for (const Box& box : boxes) {
      boxesOf.emplace_back(box.begin, box.end);
      Sums s;
      for (size_t i = box.begin; i < box.end; ++i) {
        s.w += bins[i].weight;
        s.r += bins[i].weight * bins[i].r;
        s.g += bins[i].weight * bins[i].g;
        s.b += bins[i].weight * bins[i].b;
      }
      SetFromSums(palette, s);
    }
  }

  // Voronoi iteration: each bin goes to its nearest colour (weighted distance), each
  // colour moves to the weighted mean of its bins (in sRGB, the space the
  // picture is shown in). A colour that serves nothing stays where it is.
  //
  // Above the plain level a round after the first measures a bin whose
  // colour stayed put against the colours that moved only: the ones that
  // stayed are as far as they were, and it was nearest (or as near with the
  // lower index) among them. Late rounds move few colours, so most bins
  // look at few.
  //
  // Above the plain level too, a bin that lies nearer its last owner than
  // half the way to the owner's nearest other colour keeps it unmeasured
  // against the rest: every other colour is then farther by the triangle
  // inequality, strictly, so no tie is lost. The first round takes the
  // box a bin was cut into as its owner.
  const FindForm find = EncodeFormsTable::At(level).find;
  const bool movedOnly = level > simd::Level::Plain;
  std::vector<uint8_t> owner(bins.size());
  bool owned = false;
  if (movedOnly && palette.count == static_cast<int>(boxesOf.size())) {
    for (size_t b = 0; b < boxesOf.size(); ++b)
      std::fill(owner.begin() + static_cast<std::ptrdiff_t>(boxesOf[b].first),
                owner.begin() + static_cast<std::ptrdiff_t>(boxesOf[b].second),
                static_cast<uint8_t>(b));
    owned = true;
  }
  std::array<bool, 256> moved{};
  std::array<uint8_t, 256> which{};
  std::array<int32_t, 256> clear{};
  const auto movedLayout = std::make_unique<SearchLayout>();
  for (int it = 0; it <= iterations; ++it) {
    NearestSearch search(palette, level);
    if (movedOnly) NearestOthers(palette, clear);
    int movers = 0;
    if (movedOnly && it > 0) {
      for (int k = 0; k < palette.count; ++k)
        if (moved[static_cast<size_t>(k)])
          which[static_cast<size_t>(movers++)] = static_cast<uint8_t>(k);
      if (movers > 0)
        movedLayout->BuildSubset(palette.colour.data(), palette.count, which.data(), movers);
    }
    std::vector<Sums> sums(static_cast<size_t>(palette.count));
    for (size_t i = 0; i < bins.size(); ++i) {
      int k;
      if (movedOnly && (it > 0 || owned) &&
          4 * Dist2(bins[i].colour, palette.colour[owner[i]]) < clear[owner[i]]) {
        k = owner[i];
      } else if (it == 0) {
        k = search.Find(bins[i].colour, nullptr, owned ? owner[i] : -1);
      } else if (!movedOnly || moved[owner[i]]) {
        // Last round's owner is nearly always this round's too.
        k = search.Find(bins[i].colour, nullptr, owner[i]);
      } else {
        k = movers > 0 ? find(*movedLayout, bins[i].colour, nullptr, owner[i]) : owner[i];
      }
      owner[i] = static_cast<uint8_t>(k);
      Sums& s = sums[static_cast<size_t>(k)];
      s.w += bins[i].weight;
      s.r += bins[i].weight * bins[i].r;
      s.g += bins[i].weight * bins[i].g;
      s.b += bins[i].weight * bins[i].b;
    }
    if (it == iterations) break;
    Palette next;
    for (int k = 0; k < palette.count; ++k) {
      const Sums& s = sums[static_cast<size_t>(k)];
      if (s.w == 0) {
        const uint32_t c = palette.rgb[static_cast<size_t>(k)];
        next.Add(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                 static_cast<uint8_t>(c >> 16));
      } else {
        SetFromSums(next, s);
      }
      moved[static_cast<size_t>(k)] =
          next.rgb[static_cast<size_t>(k)] != palette.rgb[static_cast<size_t>(k)];
    }
    if (next == palette) break;
    palette = next;
  }

  if (error) {
    *error = 0;
    for (size_t i = 0; i < bins.size(); ++i)
      *error +=
          bins[i].weight * static_cast<uint64_t>(Dist2(bins[i].colour, palette.colour[owner[i]]));
  }
  return palette;
}

uint64_t PaletteError(const std::vector<Bin>& bins, const Palette& palette, simd::Level level) {
  NearestSearch search(palette, level);
  uint64_t e = 0;
  int guess = -1;
  for (const Bin& b : bins) {
    int32_t d = 0;
    guess = search.Find(b.colour, &d, guess);
    e += b.weight * static_cast<uint64_t>(d);
  }
  return e;
}

}  // namespace fine
