#include "fine/EncodeForms.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "fine/Quantize.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace fine {
namespace {

// The stand-ins' value on each axis: farther from any query within reach
// of the cube than any colour is, and no difference overflows 16 bits.
constexpr int16_t kFar = 16384;
static_assert(kFar - (kColourMax + kWideReach) > kColourMax + kWideReach);
static_assert(kFar + kWideReach <= 32767);
// Three such squares still fit a 32-bit lane.
static_assert(int64_t{3} * (kFar + kWideReach) * (kFar + kWideReach) < INT32_MAX);

// One above the highest index a byte can hold, so that wherever ties go to the lower index a real
// colour beats it. It does not fit uint8_t, which is why the keys are kept in wider lanes.
constexpr int kNoIndex = 256;

// The farthest two colours of the cube, black and white, lie below 2^25
// apart (squared): the one-block cell search keeps a lane number beside it.
static_assert(int64_t{kColourMax} * kColourMax + int64_t{255 * kWeightR} * (255 * kWeightR) +
                  int64_t{255 * kWeightB} * (255 * kWeightB) <
              (int64_t{1} << 25));

}  // namespace

// The whole palette is the subset that lists every index in order. The list has room for 256
// colours, which bounds count.
void SearchLayout::Build(const Colour* palette, int count) {
  std::array<uint8_t, 256> all{};
  for (int i = 0; i < count; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  BuildSubset(palette, count, all.data(), count);
}

// Sorts the m colours listed in `which` by green, so that a search can start at the query's green
// and stop once the green gap alone is too large. The layout keeps the palette pointer for looking
// up guesses, so the palette must outlive it. `which` holds palette indices, at most 256 of them.
void SearchLayout::BuildSubset(const Colour* palette, int count, const uint8_t* which, int m) {
  colour = palette;
  // A guess is a palette index, not a place in the subset, so it is checked against the full
  // count. A guess from outside the subset takes part in the search and may win it.
  guesses = count;
  n = m;
  std::array<uint8_t, 256> order{};
  std::copy(which, which + n, order.begin());
  // Equal greens are ordered by index, which makes the layout the same however std::sort treats
  // equal elements.
  std::sort(order.begin(), order.begin() + n, [&](uint8_t x, uint8_t y) {
    const int32_t lx = palette[x].g, ly = palette[y].g;
    return lx != ly ? lx < ly : x < y;
  });
  for (int i = 0; i < n; ++i) {
    const uint8_t k = order[static_cast<size_t>(i)];
    index[static_cast<size_t>(i)] = k;
    sorted[static_cast<size_t>(i)] = palette[k];
    sortedG[static_cast<size_t>(i)] = palette[k].g;
  }
  // Each green value up to a colour's starts at that colour: filled a run
  // at a time.
  int32_t from = 0;
  // startAt[v] becomes the first sorted place whose green is at least v. With greens 10, 10, 40,
  // entries 0 to 10 get place 0, the second 10 adds nothing, 11 to 40 get place 2, and all above
  // get 3, the count.
  for (int i = 0; i < n && from <= kColourMax + 1; ++i) {
    // The lower bound from - 1 turns a repeated green into an empty run (to < from), which the
    // test below skips.
    const int32_t to = std::clamp(sortedG[static_cast<size_t>(i)], from - 1, kColourMax + 1);
    if (to >= from) {
      std::fill(startAt.begin() + from, startAt.begin() + to + 1,
                static_cast<uint8_t>(std::min(i, 255)));
      from = to + 1;
    }
  }
  // Greens above every colour's start at n. A full palette's 256 does not fit the byte and becomes
  // 255, so the walk up begins one colour early; that colour's squared gap is tested like any
  // other, so the result stays the same.
  if (from <= kColourMax + 1)
    std::fill(startAt.begin() + from, startAt.end(), static_cast<uint8_t>(std::min(n, 255)));
  const int padded = (n + kBlock - 1) / kBlock * kBlock;
  for (int i = 0; i < padded; ++i) {
    const size_t at2 = static_cast<size_t>(i) * 2;
    const bool real = i < n;
    const Colour& c = sorted[static_cast<size_t>(i)];
    greenRed[at2] = real ? static_cast<int16_t>(c.g) : kFar;
    greenRed[at2 + 1] = real ? static_cast<int16_t>(c.r) : kFar;
    blueZero[at2] = real ? static_cast<int16_t>(c.b) : kFar;
    // The pair's second half stays 0, as it does in the packed query, so the multiply-add over the
    // pair gives the blue square alone.
    blueZero[at2 + 1] = 0;
    key[static_cast<size_t>(i)] = real ? index[static_cast<size_t>(i)] : kNoIndex;
  }
}

// Walks out from the query's green in both directions, keeping the nearest colour and, at equal
// distance, the lowest palette index. A guess in range only sets the first bound: a good one ends
// both walks sooner. Any other value, such as a negative one, means no guess.
int FindPlain(const SearchLayout& s, const Colour& q, int32_t* dist2, int guess) {
  const int start = s.StartOf(q);
  int best = kNoIndex;
  int32_t bestD = INT32_MAX;
  if (guess >= 0 && guess < s.guesses) {
    best = guess;
    bestD = Dist2(q, s.colour[guess]);
  }
  auto consider = [&](int i) {
    const int32_t d = Dist2(q, s.sorted[static_cast<size_t>(i)]);
    const int k = s.index[static_cast<size_t>(i)];
    // The walk meets colours in green order, not index order, so a tie has to compare the indices.
    if (d < bestD || (d == bestD && k < best)) {
      bestD = d;
      best = k;
    }
  };
  // Upward: green only grows, so once its gap alone exceeds the best distance no
  // later colour can win (an equal gap may still tie with a lower index).
  for (int i = start; i < s.n; ++i) {
    const int32_t dG = s.sortedG[static_cast<size_t>(i)] - q.g;
    // The square is taken in 64 bits because this form also serves queries far outside the cube,
    // whose gap could overflow 32.
    if (int64_t{dG} * dG > bestD) break;
    consider(i);
  }
  // The same walk downward. It starts with the bound the upward walk left, so it often stops
  // early.
  for (int i = start - 1; i >= 0; --i) {
    const int32_t dG = q.g - s.sortedG[static_cast<size_t>(i)];
    if (int64_t{dG} * dG > bestD) break;
    consider(i);
  }
  if (dist2) *dist2 = bestD;
  return best;
}

void NeighbourLayout::Build(const Colour* palette, int count) {
  n = std::clamp(count - 1, 0, kCount);
  // The n nearest, kept in order as the others go by: (distance, index)
  // pairs are all distinct, so these are the first n of the full order.
  std::array<std::pair<int32_t, int>, kCount> byDistance{};
  for (int k = 0; k < count; ++k) {
    int kept = 0;
    for (int j = 0; j < count; ++j) {
      if (j == k) continue;
      const std::pair<int32_t, int> next{Dist2(palette[k], palette[j]), j};
      // Once the list is full, only a pair that comes before its last one may enter. With n = 0
      // this is never reached, as the sole j is k itself.
      if (kept == n && !(next < byDistance[static_cast<size_t>(n - 1)])) continue;
      // Opens a new slot while there is room, else reuses the last one, dropping the farthest.
      // With n = 2 and (5,1), (9,2) kept, (7,3) overwrites (9,2) and stays behind (5,1).
      int i = kept < n ? kept++ : n - 1;
      for (; i > 0 && next < byDistance[static_cast<size_t>(i - 1)]; --i)
        byDistance[static_cast<size_t>(i)] = byDistance[static_cast<size_t>(i - 1)];
      byDistance[static_cast<size_t>(i)] = next;
    }
    const size_t at = static_cast<size_t>(k);
    for (int i = 0; i < kCount; ++i) {
      const size_t i2 = static_cast<size_t>(i) * 2;
      const bool real = i < n;
      // Unused places name colour 0 only to hold some valid byte. The plain form stops at n before
      // them, and the wide forms go by the key, which is kNoIndex there.
      const int j = real ? byDistance[static_cast<size_t>(i)].second : 0;
      of[at][static_cast<size_t>(i)] = static_cast<uint8_t>(j);
      greenRed[at][i2] = real ? static_cast<int16_t>(palette[j].g) : kFar;
      greenRed[at][i2 + 1] = real ? static_cast<int16_t>(palette[j].r) : kFar;
      blueZero[at][i2] = real ? static_cast<int16_t>(palette[j].b) : kFar;
      blueZero[at][i2 + 1] = 0;
      key[at][static_cast<size_t>(i)] = real ? j : kNoIndex;
    }
  }
}

namespace {

// The three pushes of the far side, in order.
constexpr int32_t kPushes[] = {1, 3, 7};

__attribute__((always_inline)) inline Colour Pushed(const Colour& c, const Colour& e,
                                                    int32_t push) {
  // Clamping to the cube keeps the query within the reach the packed layouts are built for, so the
  // wide far-side forms need no range check of their own.
  return Colour{std::clamp(c.g + push * e.g, 0, 255 * kWeightG),
                std::clamp(c.r + push * e.r, 0, 255 * kWeightR),
                std::clamp(c.b + push * e.b, 0, 255 * kWeightB)};
}

}  // namespace

// Pushes c on past itself, away from colour k1, until some neighbour of k1 is nearer to the pushed
// point than k1 is, and returns that neighbour. With k1's green at 90 and c's at 100 the error is
// 10, so the greens tried are 110, 130 and 170. It returns k1 when no push leaves k1's side, as
// when c equals k1's colour and no lower index repeats it.
int FarSidePlain(const NeighbourLayout& nb, const Colour* palette, const Colour& c, int k1) {
  const Colour& a = palette[k1];
  const Colour e{c.g - a.g, c.r - a.r, c.b - a.b};
  const std::array<uint8_t, NeighbourLayout::kCount>& near = nb.of[static_cast<size_t>(k1)];
  for (int32_t push : kPushes) {
    const Colour q = Pushed(c, e, push);
    int best = k1;
    int32_t bestD = Dist2(q, a);
    for (int i = 0; i < nb.n; ++i) {
      const int k = near[static_cast<size_t>(i)];
      const int32_t d = Dist2(q, palette[k]);
      // The neighbours are ordered by distance to k1, not by index, so the tie rule must be
      // spelled out to match the wide forms.
      if (d < bestD || (d == bestD && k < best)) {
        bestD = d;
        best = k;
      }
    }
    // The shortest push that reaches another colour wins. Going on to the longer ones could pick a
    // colour much farther off.
    if (best != k1) return best;
  }
  return k1;
}

void CellPalette::Build(const Colour* palette, int count) {
  std::array<uint8_t, 256> all{};
  for (int i = 0; i < count; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  BuildOf(palette, all.data(), count);
}

// Stores the listed colours one array per axis, in the order of `which`. Candidates found in this
// layout are places in that list; they equal palette indices only when the list is the whole
// palette in order, as Build makes it.
void CellPalette::BuildOf(const Colour* palette, const uint8_t* which, int m) {
  n = m;
  const int padded = (n + kBlock - 1) / kBlock * kBlock;
  for (int i = 0; i < padded; ++i) {
    const size_t at = static_cast<size_t>(i);
    const bool real = i < n;
    const Colour& c = palette[real ? which[i] : 0];
    g[at] = real ? c.g : kFar;
    r[at] = real ? c.r : kFar;
    b[at] = real ? c.b : kFar;
  }
}

namespace {

// A colour's squared distance to the farthest point of a box, and to its
// nearest point (0 inside).
__attribute__((always_inline)) inline int32_t FarthestInBox(int32_t v, int32_t lo, int32_t hi) {
  // One of the two differences is negative when v lies outside the box, and the maximum drops it.
  // For v = 5 and a box from 10 to 20 they are -5 and 15, giving 225.
  const int32_t d = std::max(v - lo, hi - v);
  return d * d;
}
__attribute__((always_inline)) inline int32_t NearestInBox(int32_t v, int32_t lo, int32_t hi) {
  // For v = 5 and a box from 10 to 20 this is the maximum of 5, -15 and 0, so 25; inside the box
  // both differences are at most 0.
  const int32_t d = std::max({lo - v, v - hi, 0});
  return d * d;
}

}  // namespace

void PackCandidates(const Colour* palette, const uint8_t* which, int m, CandidateBlock* out) {
  constexpr int kB = CellPalette::kBlock;
  for (int i = 0; i < (m + kB - 1) / kB * kB; ++i) {
    CandidateBlock& block = out[i / kB];
    const size_t lane = static_cast<size_t>(i % kB);
    const bool real = i < m;
    const Colour& c = palette[real ? which[i] : 0];
    block.greenRed[lane * 2] = real ? static_cast<int16_t>(c.g) : kFar;
    block.greenRed[lane * 2 + 1] = real ? static_cast<int16_t>(c.r) : kFar;
    block.blueZero[lane * 2] = real ? static_cast<int16_t>(c.b) : kFar;
    block.blueZero[lane * 2 + 1] = 0;
    block.key[lane] = real ? which[i] : kNoIndex;
  }
}

// Keeps the colours that can be nearest to some point of the box from lo to hi. `reach` is the
// smallest farthest distance: that one colour is within reach of every point in the box, so a
// colour whose nearest point is farther never wins. On one axis, with a box from 10 to 20 and
// colours 8, 15 and 40, the farthest squares are 144, 25 and 900, so reach is 25; the nearest
// squares 4, 0 and 400 keep 8 and 15.
int CellCandidatesScalar(const CellPalette& p, const Colour& lo, const Colour& hi, uint8_t* out) {
  int32_t reach = INT32_MAX;
  for (size_t i = 0; i < static_cast<size_t>(p.n); ++i)
    reach = std::min(reach, FarthestInBox(p.g[i], lo.g, hi.g) + FarthestInBox(p.r[i], lo.r, hi.r) +
                                FarthestInBox(p.b[i], lo.b, hi.b));
  int m = 0;
  // Equality is kept, since a colour exactly at the reach may still tie and win by its lower
  // index. The scan writes places in ascending order, which the tie rule further on relies on, and
  // `out` may receive up to p.n of them.
  for (size_t i = 0; i < static_cast<size_t>(p.n); ++i)
    if (NearestInBox(p.g[i], lo.g, hi.g) + NearestInBox(p.r[i], lo.r, hi.r) +
            NearestInBox(p.b[i], lo.b, hi.b) <=
        reach)
      out[m++] = static_cast<uint8_t>(i);
  return m;
}

// Searches only the packed candidates, so the answer is the whole palette's nearest only for a
// query inside the box they were chosen for.
int CellNearestScalar(const CandidateBlock* blocks, int count, const Colour& q, int32_t* dist2) {
  int best = kNoIndex;
  int32_t bestD = INT32_MAX;
  for (int i = 0; i < count; ++i) {
    const CandidateBlock& block = blocks[i / CellPalette::kBlock];
    const size_t lane = static_cast<size_t>(i % CellPalette::kBlock);
    const int32_t dg = block.greenRed[lane * 2] - q.g, dr = block.greenRed[lane * 2 + 1] - q.r,
                  db = block.blueZero[lane * 2] - q.b;
    const int32_t d = dg * dg + dr * dr + db * db;
    // Listed lowest index first: a later one wins only when nearer.
    if (d < bestD) {
      bestD = d;
      best = block.key[lane];
    }
  }
  if (dist2) *dist2 = bestD;
  return best;
}

namespace {

int32_t Axis(const Colour& c, int axis) { return axis == 0 ? c.g : axis == 1 ? c.r : c.b; }

}  // namespace

// Orders by the axis, then by red, green, blue and weight. Bins that differ in any of these have
// one fixed order, so the result does not hang on std::sort being unstable.
void SortBinsPlain(Bin* begin, Bin* end, int axis) {
  std::sort(begin, end, [axis](const Bin& x, const Bin& y) {
    const int32_t ax = Axis(x.colour, axis), ay = Axis(y.colour, axis);
    if (ax != ay) return ax < ay;
    return std::tie(x.r, x.g, x.b, x.weight) < std::tie(y.r, y.g, y.b, y.weight);
  });
}

namespace {

// Sorts keys by their bits from `low` up (to bit 52): a stable radix sort of
// three 12-bit digits for many keys, std::sort for few. Keys equal in those
// bits may keep any order.
void SortKeys(std::vector<uint64_t>& keys, int low) {
  constexpr size_t kFew = 1024;
  constexpr int kDigit = 12;
  constexpr size_t kBuckets = size_t{1} << kDigit;
  // Clearing and summing 4096 counters in each pass costs more than it saves on a short list. Here
  // the place bits are sorted too, which the contract allows.
  if (keys.size() < kFew) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<uint64_t> other(keys.size());
  std::vector<uint32_t> count(kBuckets);
  // The lowest digit goes first. Each pass keeps the order of keys with equal digits, so the work
  // of earlier passes survives; with low = 16 the shifts are 16, 28 and 40.
  for (int shift = low; shift < low + 3 * kDigit; shift += kDigit) {
    std::fill(count.begin(), count.end(), 0);
    for (const uint64_t k : keys) ++count[(k >> shift) & (kBuckets - 1)];
    // One digit for all: the pass would move nothing.
    if (count[(keys[0] >> shift) & (kBuckets - 1)] == keys.size()) continue;
    // Turns the counts into each bucket's first place: counts 3, 0, 2 become 0, 3, 3. The loop
    // below then writes each key at its bucket's place and moves that on.
    uint32_t at = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = at;
      at += here;
    }
    for (const uint64_t k : keys) other[count[(k >> shift) & (kBuckets - 1)]++] = k;
    // Swapping after each pass that moved keys leaves the result in `keys`, whatever number of
    // passes was skipped.
    keys.swap(other);
  }
}

}  // namespace

void SortBinsScalar(Bin* begin, Bin* end, int axis) {
  // Key: the axis's value (12 bits), red, green, blue, then the bin's place
  // (16 bits) to gather them by.
  constexpr int kPlaceBits = 16;
  const size_t n = static_cast<size_t>(end - begin);
  // A place beyond 16 bits would run into the blue bits of the key.
  if (n > (size_t{1} << kPlaceBits)) return SortBinsPlain(begin, end, axis);
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const Bin& b = begin[i];
    const int32_t a = Axis(b.colour, axis);
    // The axis value has 12 bits, bits 40 to 51, and a negative or larger one would sort wrongly.
    // The bins are untouched up to here, so the plain form can still take over.
    if (a < 0 || a > 4095) return SortBinsPlain(begin, end, axis);
    keys[i] = uint64_t(a) << 40 | uint64_t{b.r} << 32 | uint64_t{b.g} << 24 |
              uint64_t{b.b} << kPlaceBits | i;
  }
  SortKeys(keys, kPlaceBits);
  // Two bins of one colour: only their weights order them.
  for (size_t i = 1; i < n; ++i)
    if (keys[i] >> kPlaceBits == keys[i - 1] >> kPlaceBits) return SortBinsPlain(begin, end, axis);
  const std::unique_ptr<Bin[]> sorted(new Bin[n]);
  // Gathers into a second array, since writing in place would overwrite bins that are still to be
  // read.
  for (size_t i = 0; i < n; ++i) sorted[i] = begin[keys[i] & ((uint64_t{1} << kPlaceBits) - 1)];
  std::copy(sorted.get(), sorted.get() + n, begin);
}

// Sorts the bins and returns how many go left: the shortest prefix that holds at least half the
// weight, but with one bin or more left over when there are two or more. Weights 5, 1, 1, 3 cut
// after 1, as 2 × 5 reaches 10; weights 1, 1, 8 never reach half before the last bin, so the cut
// is 2.
size_t SplitBinsPlain(Bin* begin, Bin* end, int axis) {
  SortBinsPlain(begin, end, axis);
  uint64_t total = 0;
  for (const Bin* b = begin; b != end; ++b) total += b->weight;
  const size_t n = static_cast<size_t>(end - begin);
  uint64_t acc = 0;
  size_t cut = 1;
  for (size_t i = 0; i + 1 < n; ++i) {
    acc += begin[i].weight;
    cut = i + 1;
    if (2 * acc >= total) break;
  }
  return cut;
}

namespace {

// A bin as the selection orders it: by SortBinsScalar's key, its colour
// bits and then its place, with its weight beside it.
struct Ranked {
  uint64_t key;
  uint64_t weight;
};

constexpr int kRankPlaceBits = 16;

}  // namespace

// Puts the same bins on each side of the same cut as the plain form, without sorting them all. The
// order within a side is whatever the selection left, so a caller may count on the sides but not
// on sorted bins.
size_t SplitBinsScalar(Bin* begin, Bin* end, int axis) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n < 2 || n > (size_t{1} << kRankPlaceBits)) return SplitBinsPlain(begin, end, axis);
  uint64_t total = 0;
  for (const Bin* b = begin; b != end; ++b) total += b->weight;
  // No weight: the plain form's first bin alone.
  if (total == 0) return SplitBinsPlain(begin, end, axis);
  std::vector<Ranked> ranked(n);
  for (size_t i = 0; i < n; ++i) {
    const Bin& b = begin[i];
    const int32_t a = Axis(b.colour, axis);
    if (a < 0 || a > 4095) return SplitBinsPlain(begin, end, axis);
    ranked[i] = Ranked{uint64_t(a) << 40 | uint64_t{b.r} << 32 | uint64_t{b.g} << 24 |
                           uint64_t{b.b} << kRankPlaceBits | i,
                       b.weight};
  }
  // The first place t whose prefix through it holds half the weight:
  // quickselect by weight, everything left of lo ranked below the rest.
  Ranked* r = ranked.data();
  size_t lo = 0, hi = n, t = n - 1;
  uint64_t before = 0;  // the weight left of lo
  // Throughout, the weight left of lo is less than half, and with the range's own weight it is at
  // least half. The place sought therefore lies in the range, which never becomes empty.
  while (true) {
    if (hi - lo <= 16) {
      std::sort(r + lo, r + hi, [](const Ranked& x, const Ranked& y) { return x.key < y.key; });
      t = hi - 1;
      for (size_t i = lo; i < hi; ++i) {
        before += r[i].weight;
        if (2 * before >= total) {
          t = i;
          break;
        }
      }
      break;
    }
    // The median of three as pivot, moved to the end of the range.
    const size_t mid = lo + (hi - lo) / 2;
    // The first two swaps bring the smallest of the three to lo, and the third puts the smaller of
    // the other two, the median, last. Sorted input thus splits near its middle instead of one key
    // at a time.
    if (r[mid].key < r[lo].key) std::swap(r[mid], r[lo]);
    if (r[hi - 1].key < r[lo].key) std::swap(r[hi - 1], r[lo]);
    if (r[mid].key < r[hi - 1].key) std::swap(r[mid], r[hi - 1]);
    const Ranked pivot = r[hi - 1];
    size_t store = lo;
    uint64_t below = 0;
    // Swaps on every step and moves `store` only for a smaller key, so no branch hangs on the
    // comparison. When the key is not smaller, both swapped elements belong to the upper part, so
    // the swap does no harm.
    for (size_t i = lo; i + 1 < hi; ++i) {
      const Ranked x = r[i];
      const bool less = x.key < pivot.key;
      r[i] = r[store];
      r[store] = x;
      store += less;
      below += less ? x.weight : 0;
    }
    // The pivot now stands at its final rank, with smaller keys left of it and larger ones right.
    std::swap(r[store], r[hi - 1]);
    // With total 10 and 2 before lo: 3 below gives 2 × 5, enough, so the search goes left; 2 below
    // with a pivot of 1 reaches half exactly at the pivot; 1 below with that pivot gives only 8,
    // so the search goes right with 4 before it.
    if (2 * (before + below) >= total) {
      hi = store;  // within the smaller ones (not empty: their weight counts)
    } else if (2 * (before + below + pivot.weight) >= total) {
      t = store;
      break;
    } else {
      before += below + pivot.weight;
      lo = store + 1;
    }
  }
  // The last bin stays on the right even when half the weight is reached only there, as in the
  // plain form.
  const size_t cut = std::min(t + 1, n - 1);
  // Bins of one colour on both sides are ordered by weight in the plain
  // form, here by place: the plain form decides then.
  constexpr uint64_t kColourBits = ~((uint64_t{1} << kRankPlaceBits) - 1);
  uint64_t loMax = 0, hiMin = ~uint64_t{0};
  // The sides are not sorted inside, so the colours next to the cut have to be found as the left's
  // largest and the right's smallest.
  for (size_t i = 0; i < cut; ++i) loMax = std::max(loMax, r[i].key & kColourBits);
  for (size_t i = cut; i < n; ++i) hiMin = std::min(hiMin, r[i].key & kColourBits);
  if (loMax == hiMin) return SplitBinsPlain(begin, end, axis);
  const std::vector<Bin> was(begin, end);
  for (size_t i = 0; i < n; ++i) begin[i] = was[r[i].key & ((uint64_t{1} << kRankPlaceBits) - 1)];
  return cut;
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

bool WithinReach(const Colour& q) {
  auto in = [](int32_t v) { return v >= -kWideReach && v <= kColourMax + kWideReach; };
  return in(q.g) && in(q.r) && in(q.b);
}

// The walk over blocks shared by the wide forms. `Lanes` measures one block
// into its running bests and returns the block's smallest distance; `Finish`
// gives the index of the lanes' best (distance `bound`, ties to the lowest
// index). Any block whose green is farther than the best distance found so
// far holds no colour that wins or ties, and neither does any block beyond.
template <class Lanes>
__attribute__((always_inline)) inline int WalkBlocks(const SearchLayout& s, const Colour& q,
                                                     int32_t* dist2, int guess, Lanes& lanes) {
  constexpr int kB = SearchLayout::kBlock;
  const int start = s.StartOf(q);
  int32_t bound = INT32_MAX;
  if (guess >= 0 && guess < s.guesses) {
    bound = Dist2(q, s.colour[guess]);
    // Every lane starts from the guess, so a lane changes only for a nearer colour or for an equal
    // one with a lower index.
    lanes.Seed(bound, guess);
  }
  // A query greener than every colour starts at n, which may lie past the last block, so the start
  // is cut to the last colour. With n = 20 and start = 20 this gives block 19 / 8 = 2 of 3. The
  // layout must hold at least one colour, as this block is measured without a test.
  const int first = std::min(start, s.n - 1) / kB, blocks = (s.n + kB - 1) / kB;
  bound = std::min(bound, lanes.Measure(first));
  for (int j = first + 1; j < blocks; ++j) {
    // A block's first colour has its lowest green, so its gap bounds the whole block and all
    // blocks above it.
    const int64_t gap = s.sortedG[static_cast<size_t>(j * kB)] - q.g;
    if (gap * gap > bound) break;
    bound = std::min(bound, lanes.Measure(j));
  }
  for (int j = first - 1; j >= 0; --j) {
    const int64_t gap = q.g - s.sortedG[static_cast<size_t>(j * kB + kB - 1)];
    if (gap * gap > bound) break;
    bound = std::min(bound, lanes.Measure(j));
  }
  if (dist2) *dist2 = bound;
  return lanes.Finish(bound);
}

// Packs the query as the layout's pairs: (green, red) and (blue, 0).
inline uint32_t PairOf(int32_t lo, int32_t hi) {
  // The mask stops a negative low half from spreading its sign bits over the high half: -1 and 2
  // give 0x0002FFFF. The low half comes first in memory, which matches the layouts' order of green
  // before red.
  return (static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu);
}

// Holds a block of eight as two registers of four lanes, each lane with its own best distance and
// index.
struct Sse2Lanes {
  const SearchLayout& s;
  __m128i qGreenRed, qBlue;
  __m128i bestD[2], bestK[2];

  __attribute__((target("sse2"))) Sse2Lanes(const SearchLayout& layout, const Colour& q)
      : s(layout),
        qGreenRed(_mm_set1_epi32(static_cast<int32_t>(PairOf(q.g, q.r)))),
        qBlue(_mm_set1_epi32(static_cast<int32_t>(PairOf(q.b, 0)))) {
    bestD[0] = bestD[1] = _mm_set1_epi32(INT32_MAX);
    bestK[0] = bestK[1] = _mm_set1_epi32(kNoIndex);
  }
  __attribute__((target("sse2"))) void Seed(int32_t d, int k) {
    bestD[0] = bestD[1] = _mm_set1_epi32(d);
    bestK[0] = bestK[1] = _mm_set1_epi32(k);
  }
  // SSE2 has neither a blend nor a signed 32-bit minimum, so both are built from masks and
  // compares.
  __attribute__((target("sse2"))) static __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  }
  __attribute__((target("sse2"))) static __m128i Min(__m128i a, __m128i b) {
    return Select(_mm_cmpgt_epi32(a, b), b, a);
  }
  __attribute__((target("sse2"))) static int32_t Smallest(__m128i v) {
    // Folds the register in two steps: 7, 3, 9, 5 against its swapped halves gives 7, 3, 7, 3, and
    // against its swapped neighbours gives 3 in each lane.
    v = Min(v, _mm_shuffle_epi32(v, 0x4E));
    v = Min(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
  }
  __attribute__((target("sse2"))) int32_t Measure(int j) {
    __m128i smallest = _mm_set1_epi32(INT32_MAX);
    for (int h = 0; h < 2; ++h) {
      const size_t at = static_cast<size_t>(j * SearchLayout::kBlock + h * 4);
      // The loads need the layout's arrays on 16-byte boundaries, and on 32-byte ones in the AVX2
      // form. The multiply-add below squares both halves of a pair and sums them into one 32-bit
      // lane.
      const __m128i gr = _mm_sub_epi16(
          _mm_load_si128(reinterpret_cast<const __m128i*>(s.greenRed.data() + at * 2)), qGreenRed);
      const __m128i b = _mm_sub_epi16(
          _mm_load_si128(reinterpret_cast<const __m128i*>(s.blueZero.data() + at * 2)), qBlue);
      const __m128i d = _mm_add_epi32(_mm_madd_epi16(gr, gr), _mm_madd_epi16(b, b));
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(s.key.data() + at));
      // Takes a nearer colour, or an equal one with a lower index. The index test is needed
      // because blocks are in green order, so a later block may hold a lower index.
      const __m128i take =
          _mm_or_si128(_mm_cmpgt_epi32(bestD[h], d),
                       _mm_and_si128(_mm_cmpeq_epi32(bestD[h], d), _mm_cmpgt_epi32(bestK[h], k)));
      bestD[h] = Select(take, d, bestD[h]);
      bestK[h] = Select(take, k, bestK[h]);
      smallest = Min(smallest, d);
    }
    return Smallest(smallest);
  }
  // A lane whose best is above the bound gives way to kNoIndex, and the lowest index of the rest
  // wins. Lanes at 40 with index 12, 40 with 7 and 55 with 3 give 7 for a bound of 40.
  __attribute__((target("sse2"))) int Finish(int32_t bound) {
    const __m128i none = _mm_set1_epi32(kNoIndex), b = _mm_set1_epi32(bound);
    const __m128i k0 = Select(_mm_cmpeq_epi32(bestD[0], b), bestK[0], none);
    const __m128i k1 = Select(_mm_cmpeq_epi32(bestD[1], b), bestK[1], none);
    return Smallest(Min(k0, k1));
  }
};

struct Avx2Lanes {
  const SearchLayout& s;
  __m256i qGreenRed, qBlue;
  __m256i bestD, bestK;

  __attribute__((target("avx2"))) Avx2Lanes(const SearchLayout& layout, const Colour& q)
      : s(layout),
        qGreenRed(_mm256_set1_epi32(static_cast<int32_t>(PairOf(q.g, q.r)))),
        qBlue(_mm256_set1_epi32(static_cast<int32_t>(PairOf(q.b, 0)))),
        bestD(_mm256_set1_epi32(INT32_MAX)),
        bestK(_mm256_set1_epi32(kNoIndex)) {}
  __attribute__((target("avx2"))) void Seed(int32_t d, int k) {
    bestD = _mm256_set1_epi32(d);
    bestK = _mm256_set1_epi32(k);
  }
  __attribute__((target("avx2"))) static int32_t Smallest(__m256i v) {
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    return _mm_cvtsi128_si32(m);
  }
  __attribute__((target("avx2"))) int32_t Measure(int j) {
    const size_t at = static_cast<size_t>(j * SearchLayout::kBlock);
    const __m256i gr = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(s.greenRed.data() + at * 2)), qGreenRed);
    const __m256i b = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(s.blueZero.data() + at * 2)), qBlue);
    const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(gr, gr), _mm256_madd_epi16(b, b));
    const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.key.data() + at));
    const __m256i take = _mm256_or_si256(
        _mm256_cmpgt_epi32(bestD, d),
        _mm256_and_si256(_mm256_cmpeq_epi32(bestD, d), _mm256_cmpgt_epi32(bestK, k)));
    bestD = _mm256_blendv_epi8(bestD, d, take);
    bestK = _mm256_blendv_epi8(bestK, k, take);
    return Smallest(d);
  }
  __attribute__((target("avx2"))) int Finish(int32_t bound) {
    const __m256i mask = _mm256_cmpeq_epi32(bestD, _mm256_set1_epi32(bound));
    return Smallest(_mm256_blendv_epi8(_mm256_set1_epi32(kNoIndex), bestK, mask));
  }
};

}  // namespace

__attribute__((target("sse2"))) int FindSse2(const SearchLayout& s, const Colour& q, int32_t* dist2,
                                             int guess) {
  if (!WithinReach(q)) return FindPlain(s, q, dist2, guess);
  Sse2Lanes lanes(s, q);
  return WalkBlocks(s, q, dist2, guess, lanes);
}

__attribute__((target("avx2"))) int FindAvx2(const SearchLayout& s, const Colour& q, int32_t* dist2,
                                             int guess) {
  if (!WithinReach(q)) return FindPlain(s, q, dist2, guess);
  Avx2Lanes lanes(s, q);
  return WalkBlocks(s, q, dist2, guess, lanes);
}

namespace {

// The far side's pushes over the packed neighbours: `Measure` gives the
// smallest distance of the sixteen to q and the lowest index at it.
template <class Neighbours>
__attribute__((always_inline)) inline int FarSideWide(const Colour* palette, const Colour& c,
                                                      int k1, Neighbours& neighbours) {
  const Colour& a = palette[k1];
  const Colour e{c.g - a.g, c.r - a.r, c.b - a.b};
  for (int32_t push : kPushes) {
    const Colour q = Pushed(c, e, push);
    int k = kNoIndex;
    const int32_t d = neighbours.Measure(q, k);
    const int32_t dA = Dist2(q, a);
    if (d < dA || (d == dA && k < k1)) return k;
  }
  return k1;
}

struct Sse2Neighbours {
  const NeighbourLayout& nb;
  size_t at;
  // Takes two passes: the smallest distance has to be known over all sixteen lanes before the
  // lowest index at that distance can be picked.
  __attribute__((target("sse2"))) int32_t Measure(const Colour& q, int& k) {
    const __m128i qGreenRed = _mm_set1_epi32(static_cast<int32_t>(PairOf(q.g, q.r)));
    const __m128i qBlue = _mm_set1_epi32(static_cast<int32_t>(PairOf(q.b, 0)));
    __m128i d[4];
    for (int h = 0; h < 4; ++h) {
      const __m128i gr = _mm_sub_epi16(
          _mm_load_si128(reinterpret_cast<const __m128i*>(nb.greenRed[at].data() + h * 8)),
          qGreenRed);
      const __m128i b = _mm_sub_epi16(
          _mm_load_si128(reinterpret_cast<const __m128i*>(nb.blueZero[at].data() + h * 8)), qBlue);
      d[h] = _mm_add_epi32(_mm_madd_epi16(gr, gr), _mm_madd_epi16(b, b));
    }
    const int32_t smallest =
        Sse2Lanes::Smallest(Sse2Lanes::Min(Sse2Lanes::Min(d[0], d[1]), Sse2Lanes::Min(d[2], d[3])));
    const __m128i m = _mm_set1_epi32(smallest), none = _mm_set1_epi32(kNoIndex);
    __m128i keys = none;
    for (int h = 0; h < 4; ++h) {
      const __m128i key =
          _mm_load_si128(reinterpret_cast<const __m128i*>(nb.key[at].data() + h * 4));
      keys = Sse2Lanes::Min(keys, Sse2Lanes::Select(_mm_cmpeq_epi32(d[h], m), key, none));
    }
    k = Sse2Lanes::Smallest(keys);
    return smallest;
  }
};

struct Avx2Neighbours {
  const NeighbourLayout& nb;
  size_t at;
  __attribute__((target("avx2"))) int32_t Measure(const Colour& q, int& k) {
    const __m256i qGreenRed = _mm256_set1_epi32(static_cast<int32_t>(PairOf(q.g, q.r)));
    const __m256i qBlue = _mm256_set1_epi32(static_cast<int32_t>(PairOf(q.b, 0)));
    __m256i d[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i gr = _mm256_sub_epi16(
          _mm256_load_si256(reinterpret_cast<const __m256i*>(nb.greenRed[at].data() + h * 16)),
          qGreenRed);
      const __m256i b = _mm256_sub_epi16(
          _mm256_load_si256(reinterpret_cast<const __m256i*>(nb.blueZero[at].data() + h * 16)),
          qBlue);
      d[h] = _mm256_add_epi32(_mm256_madd_epi16(gr, gr), _mm256_madd_epi16(b, b));
    }
    const int32_t smallest = Avx2Lanes::Smallest(_mm256_min_epi32(d[0], d[1]));
    const __m256i m = _mm256_set1_epi32(smallest), none = _mm256_set1_epi32(kNoIndex);
    __m256i keys = none;
    for (int h = 0; h < 2; ++h) {
      const __m256i key =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(nb.key[at].data() + h * 8));
      keys = _mm256_min_epi32(keys, _mm256_blendv_epi8(none, key, _mm256_cmpeq_epi32(d[h], m)));
    }
    k = Avx2Lanes::Smallest(keys);
    return smallest;
  }
};

}  // namespace

__attribute__((target("sse2"))) int FarSideSse2(const NeighbourLayout& nb, const Colour* palette,
                                                const Colour& c, int k1) {
  Sse2Neighbours neighbours{nb, static_cast<size_t>(k1)};
  return FarSideWide(palette, c, k1, neighbours);
}

__attribute__((target("avx2"))) int FarSideAvx2(const NeighbourLayout& nb, const Colour* palette,
                                                const Colour& c, int k1) {
  Avx2Neighbours neighbours{nb, static_cast<size_t>(k1)};
  return FarSideWide(palette, c, k1, neighbours);
}

namespace {

__attribute__((target("avx2"))) inline __m256i LoadEight(const std::array<int32_t, 256>& a, int j) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(a.data() + j * CellPalette::kBlock));
}
__attribute__((target("avx2"))) inline __m256i FarthestInBox(__m256i v, __m256i lo, __m256i hi) {
  const __m256i d = _mm256_max_epi32(_mm256_sub_epi32(v, lo), _mm256_sub_epi32(hi, v));
  return _mm256_mullo_epi32(d, d);
}
__attribute__((target("avx2"))) inline __m256i NearestInBox(__m256i v, __m256i lo, __m256i hi) {
  const __m256i d = _mm256_max_epi32(
      _mm256_max_epi32(_mm256_sub_epi32(lo, v), _mm256_sub_epi32(v, hi)), _mm256_setzero_si256());
  return _mm256_mullo_epi32(d, d);
}

}  // namespace

__attribute__((target("avx2"))) int CellCandidatesAvx2(const CellPalette& p, const Colour& lo,
                                                       const Colour& hi, uint8_t* out) {
  constexpr int kB = CellPalette::kBlock;
  const int blocks = (p.n + kB - 1) / kB;
  const __m256i loG = _mm256_set1_epi32(lo.g), loR = _mm256_set1_epi32(lo.r),
                loB = _mm256_set1_epi32(lo.b);
  const __m256i hiG = _mm256_set1_epi32(hi.g), hiR = _mm256_set1_epi32(hi.r),
                hiB = _mm256_set1_epi32(hi.b);
  // The stand-ins' farthest points lie beyond every colour's.
  __m256i reach = _mm256_set1_epi32(INT32_MAX);
  for (int j = 0; j < blocks; ++j) {
    const __m256i f = _mm256_add_epi32(_mm256_add_epi32(FarthestInBox(LoadEight(p.g, j), loG, hiG),
                                                        FarthestInBox(LoadEight(p.r, j), loR, hiR)),
                                       FarthestInBox(LoadEight(p.b, j), loB, hiB));
    reach = _mm256_min_epi32(reach, f);
  }
  const __m256i all = _mm256_set1_epi32(Avx2Lanes::Smallest(reach));
  int m = 0;
  for (int j = 0; j < blocks; ++j) {
    const __m256i d = _mm256_add_epi32(_mm256_add_epi32(NearestInBox(LoadEight(p.g, j), loG, hiG),
                                                        NearestInBox(LoadEight(p.r, j), loR, hiR)),
                                       NearestInBox(LoadEight(p.b, j), loB, hiB));
    // The stand-ins' nearest points lie beyond the reach.
    auto in = static_cast<uint32_t>(
        ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(d, all))) & 0xFF);
    // Takes the set bits from the lowest up, so places come out in ascending order as in the
    // scalar form. In block 1, bits 2 and 5 give places 10 and 13.
    for (; in != 0; in &= in - 1) out[m++] = static_cast<uint8_t>(j * kB + __builtin_ctz(in));
  }
  return m;
}

// Gives the scalar form's answer for a query in the cell. The first block is read whatever count
// is, so a cell needs at least one candidate.
__attribute__((target("avx2"))) int CellNearestAvx2(const CandidateBlock* blocks, int count,
                                                    const Colour& q, int32_t* dist2) {
  const __m256i qGreenRed = _mm256_set1_epi32(static_cast<int32_t>(PairOf(q.g, q.r)));
  const __m256i qBlue = _mm256_set1_epi32(static_cast<int32_t>(PairOf(q.b, 0)));
  if (count <= CellPalette::kBlock) {
    // One block, as most cells have: each distance with its lane below it,
    // so that the smallest is the nearest, ties to the lower lane, which
    // holds the lower index. A colour's distance is below 2^25; the
    // stand-ins' are cut to 2^27 so that no sum overflows.
    const CandidateBlock& block = blocks[0];
    const __m256i gr = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(block.greenRed.data())), qGreenRed);
    const __m256i b = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(block.blueZero.data())), qBlue);
    const __m256i d =
        _mm256_min_epi32(_mm256_add_epi32(_mm256_madd_epi16(gr, gr), _mm256_madd_epi16(b, b)),
                         _mm256_set1_epi32(1 << 27));
    // The shift by 3 makes room for the lane number. A distance of 50 in lanes 2 and 5 gives 402
    // and 405; the minimum 402 splits back into distance 50 and lane 2.
    const int32_t smallest = Avx2Lanes::Smallest(
        _mm256_or_si256(_mm256_slli_epi32(d, 3), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    if (dist2) *dist2 = smallest >> 3;
    return block.key[static_cast<size_t>(smallest & 7)];
  }
  __m256i bestD = _mm256_set1_epi32(INT32_MAX), bestK = _mm256_set1_epi32(kNoIndex);
  const int n = (count + CellPalette::kBlock - 1) / CellPalette::kBlock;
  for (int j = 0; j < n; ++j) {
    const CandidateBlock& block = blocks[j];
    const __m256i gr = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(block.greenRed.data())), qGreenRed);
    const __m256i b = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(block.blueZero.data())), qBlue);
    const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(gr, gr), _mm256_madd_epi16(b, b));
    // A lane's indices grow from block to block: a later one wins only
    // when nearer.
    const __m256i take = _mm256_cmpgt_epi32(bestD, d);
    bestD = _mm256_blendv_epi8(bestD, d, take);
    bestK = _mm256_blendv_epi8(
        bestK, _mm256_load_si256(reinterpret_cast<const __m256i*>(block.key.data())), take);
  }
  const int32_t smallest = Avx2Lanes::Smallest(bestD);
  if (dist2) *dist2 = smallest;
  // Different lanes can tie at the smallest distance, so the lowest index among them is picked
  // last.
  const __m256i at = _mm256_cmpeq_epi32(bestD, _mm256_set1_epi32(smallest));
  return Avx2Lanes::Smallest(_mm256_blendv_epi8(_mm256_set1_epi32(kNoIndex), bestK, at));
}
#endif

// Starts from the forms that run anywhere and replaces them as the level rises, so the checks must
// stay in ascending order for the widest form to win. A form with no version at a level keeps the
// one below: SSE2 still uses the scalar histogram, and sorting and splitting stay scalar
// throughout. The level must be one the processor supports, as the chosen functions use its
// instructions without asking.
EncodeForms ChooseEncodeForms(simd::Level level) {
  // The initialisers go by position, so their order must follow the order of the fields in
  // EncodeForms.
  EncodeForms f{FindPlain,        FarSidePlain,        SortBinsPlain,        SplitBinsPlain,
                ActivityMapPlain, FrameHistogramPlain, CellCandidatesScalar, CellNearestScalar};
  if (level >= simd::Level::Scalar) {
    f.sortBins = SortBinsScalar;
    f.splitBins = SplitBinsScalar;
    f.frameHistogram = FrameHistogramScalar;
  }
#if defined(__x86_64__) || defined(__i386__)
  // Blocks of eight colours and sixteen neighbours fill no wider register:
  // Avx512 takes Avx2's.
  if (level >= simd::Level::Sse2) {
    f.find = FindSse2;
    f.farSide = FarSideSse2;
  }
  if (level >= simd::Level::Avx2) {
    f.find = FindAvx2;
    f.farSide = FarSideAvx2;
    f.activityMap = ActivityMapAvx2;
    f.frameHistogram = FrameHistogramAvx2;
    f.cellCandidates = CellCandidatesAvx2;
    f.cellNearest = CellNearestAvx2;
  }
#else
  (void)level;
#endif
  return f;
}

}  // namespace fine
