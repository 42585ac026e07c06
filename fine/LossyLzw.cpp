#include "fine/LossyLzw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fine/Smoothness.h"
#include "gif/LZWCompressionTable.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace fine {
namespace {

// Stand-ins tried per index, nearest first. More finds little: the table
// seldom knows more than a few continuations of one string.
constexpr int kStandIns = 12;

constexpr int32_t kClearCode = 256, kEndCode = 257;

// The grain from which the tolerance grows, how much it takes for another
// tolerance more, and the most it grows to. Measured on film grain, a
// camera pan, a hand-held camera and a webcam screencast: from about one
// level of noise the stand-ins cost less quality for their bytes than the
// dither or the palette would; text edges gain nothing.
constexpr int32_t kGrainFrom = 12, kGrainStep = 24, kGrainGainMost = 4;

// |2p - a - b| summed over the three primaries.
inline int32_t Bend(const uint8_t* p, const uint8_t* a, const uint8_t* b) {
  return std::abs(2 * p[0] - a[0] - b[0]) + std::abs(2 * p[1] - a[1] - b[1]) +
         std::abs(2 * p[2] - a[2] - b[2]);
}

// The compressor's codes, packed as it packs them: least significant bit
// first, the last byte filled with zeros. Written into room for the most a
// walk over `pixels` can make: a code of at most 12 bits per pixel, a clear
// code after every 3838 codes, the first clear code and the end; so no
// store asks whether the vector has room.
class CodeStream {
 public:
  CodeStream(std::vector<uint8_t>* out, size_t pixels) : out_(out) {
    if (!out_) return;
    out_->resize(pixels * 2 + 16);
    at_ = out_->data();
  }
  // Four whole bytes at a time, least significant first.
  void Put(int32_t code, int32_t width) {
    if (!out_) return;
    acc_ |= static_cast<uint64_t>(static_cast<uint32_t>(code) & ((1u << width) - 1)) << pending_;
    pending_ += width;
    if (pending_ >= 32) {
      for (int i = 0; i < 4; ++i) at_[i] = static_cast<uint8_t>(acc_ >> (8 * i));
      at_ += 4;
      acc_ >>= 32;
      pending_ -= 32;
    }
  }
  void Finish() {
    if (!out_) return;
    for (; pending_ > 0; pending_ -= 8, acc_ >>= 8) *at_++ = static_cast<uint8_t>(acc_);
    pending_ = 0;
    out_->resize(static_cast<size_t>(at_ - out_->data()));
  }

 private:
  std::vector<uint8_t>* out_;
  uint8_t* at_ = nullptr;
  uint64_t acc_ = 0;
  int32_t pending_ = 0;
};

// The stand-ins of each colour, nearest first, ties to the lower index.
struct StandIns {
  std::vector<std::array<uint8_t, kStandIns>> of = std::vector<std::array<uint8_t, kStandIns>>(256);
  std::array<int, 256> count{};
};

// Those within `reach2` (a squared distance) of the colour.
StandIns MakeStandIns(const Palette& palette, int64_t reach2) {
  StandIns standIns;
  for (int k = 0; k < palette.count; ++k) {
    std::vector<std::pair<int32_t, int>> near;
    for (int j = 0; j < palette.count; ++j) {
      if (j == k) continue;
      const int32_t d =
          Dist2(palette.colour[static_cast<size_t>(k)], palette.colour[static_cast<size_t>(j)]);
      if (d <= reach2) near.emplace_back(d, j);
    }
    std::sort(near.begin(), near.end());
    const int n = std::min<int>(kStandIns, static_cast<int>(near.size()));
    for (int i = 0; i < n; ++i)
      standIns.of[static_cast<size_t>(k)][static_cast<size_t>(i)] =
          static_cast<uint8_t>(near[static_cast<size_t>(i)].second);
    standIns.count[static_cast<size_t>(k)] = n;
  }
  return standIns;
}

// A pixel's source colour and how far from it a stand-in may lie.
struct Want {
  Colour colour;
  int32_t limit = 0;
};

// The plain exchange: each stand-in in turn, measured, then looked up.
class PlainExchange {
 public:
  PlainExchange(const Palette& palette, const StandIns& standIns)
      : palette_(palette), standIns_(standIns) {}
  // The first stand-in of k within the limit that continues the string
  // `prefix`, its code to `code`; -1 for none. `want` gives the Want.
  template <class WantOf>
  int Find(const LZWCompressionTable& table, int32_t prefix, int32_t k, WantOf want,
           int32_t& code) const {
    const Want w = want();
    const size_t at = static_cast<size_t>(k);
    for (int i = 0; i < standIns_.count[at]; ++i) {
      const int32_t s = standIns_.of[at][static_cast<size_t>(i)];
      if (Dist2(w.colour, palette_.colour[static_cast<size_t>(s)]) > w.limit) continue;
      if (table.IsItemInTable(prefix, s, code)) return s;
    }
    return -1;
  }
  void Added(int32_t, int32_t) {}
  void Reset() {}

 private:
  const Palette& palette_;
  const StandIns& standIns_;
};

// 256 bits, one per palette index.
using IndexSet = std::array<uint64_t, 4>;
inline bool Has(const IndexSet& set, int32_t i) {
  return set[static_cast<size_t>(i) >> 6] >> (i & 63) & 1;
}

// The faster exchange: beside the compressor's table, the set of bytes that
// continue each code's string. A string that no stand-in of k continues,
// as most are, costs a test of four words, and only the stand-ins that do
// continue it are measured. The same stand-in as the plain exchange: the
// first in the same order that passes both tests.
class SetExchange {
 public:
  SetExchange(const Palette& palette, const StandIns& standIns)
      : palette_(palette), standIns_(standIns), sets_(Sets::ForThisThread()) {
    for (int k = 0; k < palette.count; ++k)
      for (int i = 0; i < standIns.count[static_cast<size_t>(k)]; ++i) {
        const int s = standIns.of[static_cast<size_t>(k)][static_cast<size_t>(i)];
        mine_[static_cast<size_t>(k)][static_cast<size_t>(s) >> 6] |= uint64_t{1} << (s & 63);
      }
  }
  ~SetExchange() { Reset(); }
  template <class WantOf>
  int Find(const LZWCompressionTable& table, int32_t prefix, int32_t k, WantOf want,
           int32_t& code) const {
    const IndexSet& next = sets_.next[static_cast<size_t>(prefix)];
    const IndexSet& mine = mine_[static_cast<size_t>(k)];
    if (((next[0] & mine[0]) | (next[1] & mine[1]) | (next[2] & mine[2]) | (next[3] & mine[3])) ==
        0)
      return -1;
    const Want w = want();
    const size_t at = static_cast<size_t>(k);
    for (int i = 0; i < standIns_.count[at]; ++i) {
      const int32_t s = standIns_.of[at][static_cast<size_t>(i)];
      if (!Has(next, s)) continue;
      if (Dist2(w.colour, palette_.colour[static_cast<size_t>(s)]) > w.limit) continue;
      table.IsItemInTable(prefix, s, code);
      return s;
    }
    return -1;
  }
  void Added(int32_t prefix, int32_t k) {
    sets_.next[static_cast<size_t>(prefix)][static_cast<size_t>(k) >> 6] |= uint64_t{1} << (k & 63);
    sets_.added[static_cast<size_t>(sets_.count++)] =
        static_cast<uint32_t>(prefix) << 8 | static_cast<uint32_t>(k);
  }
  // Empties the sets again, pair by pair.
  void Reset() {
    for (int i = 0; i < sets_.count; ++i) {
      const uint32_t pair = sets_.added[static_cast<size_t>(i)];
      sets_.next[pair >> 8][(pair & 0xFF) >> 6] = 0;
    }
    sets_.count = 0;
  }

 private:
  // The sets of a thread, kept empty between walks (128 KiB).
  struct Sets {
    std::array<IndexSet, 4096> next{};
    // The pairs added since the sets were empty: at most one per code.
    std::array<uint32_t, 4096> added{};
    int count = 0;
    static Sets& ForThisThread() {
      thread_local const std::unique_ptr<Sets> sets = std::make_unique<Sets>();
      return *sets;
    }
  };
  const Palette& palette_;
  const StandIns& standIns_;
  Sets& sets_;
  std::array<IndexSet, 256> mine_{};  // each colour's stand-ins
};

// The compressor's walk, code for code: a clear code first and after code
// 4095, wider codes right after codes 512, 1024 and 2048 are assigned;
// where a pixel does not continue the string, a stand-in that does, found
// by `exchange`.
template <class Exchange>
int64_t Walk(uint8_t* indices, int32_t w, int32_t h, const Palette& palette, int32_t tolerance2,
             const uint8_t* frame, int32_t frameWidth, int32_t frameHeight, int32_t rectX,
             int32_t rectY, const uint8_t* activity, std::vector<uint8_t>* codes,
             LZWCompressionTable& table, Exchange& exchange, GrainForm grainAt) {
  const bool grain = frame && frameHeight > 0;
  int64_t exchanged = 0;
  int32_t prefix = LZWCompressionTable::kNoPrefix;
  CodeStream stream(codes, static_cast<size_t>(w) * static_cast<size_t>(h));
  int32_t width = 9;
  stream.Put(kClearCode, width);
  for (int32_t row = h - 1; row >= 0; --row) {
    uint8_t* px = indices + static_cast<size_t>(row) * static_cast<size_t>(w);
    const uint8_t* src =
        frame ? frame + (static_cast<size_t>(rectY + row) * frameWidth + rectX) * 4 : nullptr;
    const uint8_t* act =
        activity ? activity + static_cast<size_t>(row) * static_cast<size_t>(w) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t k = px[x];
      int32_t code = 0;
      if (table.IsItemInTable(prefix, k, code)) {
        prefix = code;
        continue;
      }
      const int32_t rough = act ? 255 - Smoothness(act[x]) : 255;
      if (k != kTransparentIndex && rough > 0) {
        const int s = exchange.Find(
            table, prefix, k,
            [&] {
              const Colour want = src ? PixelColour(src + static_cast<size_t>(x) * 4)
                                      : palette.colour[static_cast<size_t>(k)];
              int64_t limit =
                  int64_t{
                      std::max(tolerance2, Dist2(want, palette.colour[static_cast<size_t>(k)]))} *
                  rough / 255;
              if (grain) {
                const int32_t g = grainAt(frame, frameWidth, frameHeight, rectX + x, rectY + row);
                limit = std::min(limit * (kGrainStep + std::max(g - kGrainFrom, 0)) / kGrainStep,
                                 limit * kGrainGainMost);
              }
              return Want{want, static_cast<int32_t>(limit)};
            },
            code);
        if (s >= 0) {
          px[x] = static_cast<uint8_t>(s);
          prefix = code;
          ++exchanged;
          continue;
        }
      }
      const int32_t assigned = table.Add(prefix, k) - 1;
      exchange.Added(prefix, k);
      stream.Put(prefix, width);
      if (assigned >= (1 << width)) ++width;
      prefix = k;
      if (assigned == 4095) {
        stream.Put(kClearCode, width);
        width = 9;
        table.Reset(8);
        exchange.Reset();
      }
    }
  }
  stream.Put(prefix, width);
  stream.Put(kEndCode, width);
  stream.Finish();
  return exchanged;
}

}  // namespace

int32_t GrainAt(const uint8_t* frame, int32_t width, int32_t height, int32_t x, int32_t y) {
  if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height) return 0;
  const size_t stride = static_cast<size_t>(width) * 4;
  const uint8_t* p = frame + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  return 2 * std::min(Bend(p, p - 4, p + 4), Bend(p, p - stride, p + stride));
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int32_t GrainAtAvx2(const uint8_t* frame, int32_t width,
                                                    int32_t height, int32_t x, int32_t y) {
  if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height) return 0;
  const size_t stride = static_cast<size_t>(width) * 4;
  const uint8_t* p = frame + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  auto word = [](const uint8_t* q) {
    int32_t v;
    std::memcpy(&v, q, 4);
    return v;
  };
  // Across in the low four lanes, along in the high four; the x bytes off.
  const int32_t c = word(p);
  const __m128i centre = _mm_cvtepu8_epi16(_mm_set1_epi32(c));
  const __m128i before = _mm_cvtepu8_epi16(_mm_setr_epi32(word(p - 4), word(p - stride), 0, 0));
  const __m128i after = _mm_cvtepu8_epi16(_mm_setr_epi32(word(p + 4), word(p + stride), 0, 0));
  const __m128i bends = _mm_and_si128(
      _mm_abs_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(centre, centre), before), after)),
      _mm_set1_epi64x(0x0000FFFFFFFFFFFFll));
  const __m128i pairs = _mm_madd_epi16(bends, _mm_set1_epi16(1));
  const __m128i sums = _mm_hadd_epi32(pairs, pairs);  // across, along, across, along
  return 2 * std::min(_mm_cvtsi128_si32(sums), _mm_extract_epi32(sums, 1));
}
#endif

int64_t LossyRewrite(uint8_t* indices, int32_t w, int32_t h, const Palette& palette,
                     int32_t tolerance2, const uint8_t* frame, int32_t frameWidth, int32_t rectX,
                     int32_t rectY, const uint8_t* activity, std::vector<uint8_t>* codes,
                     simd::Level level, int32_t frameHeight) {
  if (codes) codes->clear();
  if (tolerance2 <= 0 || w < 1 || h < 1 || palette.count < 2) return 0;
  const bool grain = frame && frameHeight > 0;
  // A stand-in within the limit of the source lies within twice its radius
  // of the index: four times the squared limit, the most grain grows it to.
  const StandIns standIns =
      MakeStandIns(palette, int64_t{4} * tolerance2 * (grain ? kGrainGainMost : 1));
  LZWCompressionTable* table = LZWCompressionTable::ForThisThread();
  if (!table) return 0;
  if (level == simd::Level::Plain) {
    PlainExchange exchange(palette, standIns);
    return Walk(indices, w, h, palette, tolerance2, frame, frameWidth, frameHeight, rectX, rectY,
                activity, codes, *table, exchange, GrainAt);
  }
  SetExchange exchange(palette, standIns);
  GrainForm grainAt = GrainAt;
#if defined(__x86_64__) || defined(__i386__)
  if (level >= simd::Level::Avx2) grainAt = GrainAtAvx2;
#endif
  return Walk(indices, w, h, palette, tolerance2, frame, frameWidth, frameHeight, rectX, rectY,
              activity, codes, *table, exchange, grainAt);
}

}  // namespace fine
