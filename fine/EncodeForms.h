#pragma once
// The forms of the fine encoder's stage 2 (the scheme is in
// simd/SimdLevel.h): the nearest-colour searches, the palette design's
// histogram and sort, the activity map. Every form of an entry gives the
// same result as the plain one.

#include <array>
#include <cstdint>
#include <vector>

#include "fine/Colour.h"
#include "fine/Rect.h"
#include "simd/SimdLevel.h"

namespace fine {

// A palette as the search reads it: its colours sorted by green (ties by
// index), and the same colours packed for multiply-add, eight to a block.
struct SearchLayout {
  static constexpr int kBlock = 8;
  int n = 0;                       // colours
  int guesses = 0;                 // the indices a guess may name: the palette's count
  const Colour* colour = nullptr;  // the palette's own, by index
  std::array<int32_t, 256> sortedG{};
  std::array<Colour, 256> sorted{};
  std::array<uint8_t, 256> index{};  // of each sorted colour in the palette
  // For each green value, the first sorted colour whose green is not below
  // it: where the walk starts.
  std::array<uint8_t, kColourMax + 2> startAt{};
  // Per sorted colour the 16-bit pairs (green, red) and (blue, 0), and its
  // palette index; past n, to the end of the last block, stand-ins farther
  // on every axis than any colour from any query the wide forms take.
  alignas(64) std::array<int16_t, 512> greenRed{};
  alignas(64) std::array<int16_t, 512> blueZero{};
  alignas(64) std::array<int32_t, 256> key{};

  void Build(const Colour* palette, int count);
  // Only the colours of the palette at `which` (m of them, each below
  // count): the search then finds the nearest of those and the guess, which
  // may be any colour of the palette.
  void BuildSubset(const Colour* palette, int count, const uint8_t* which, int m);
  // The first sorted colour whose green is not below the query's.
  int StartOf(const Colour& q) const {
    return q.g <= 0 ? 0 : q.g > kColourMax ? n : startAt[static_cast<size_t>(q.g)];
  }
};

// The nearest colour to q, its squared distance to `dist2` (may be null).
// `guess` (an index or -1) is only where the measuring starts. n > 0.
using FindForm = int (*)(const SearchLayout& s, const Colour& q, int32_t* dist2, int guess);
// Walks the sorted colours up and down from the query's green, one at a
// time, until green alone is farther than the best found.
int FindPlain(const SearchLayout& s, const Colour& q, int32_t* dist2, int guess);
#if defined(__x86_64__) || defined(__i386__)
// The same walk a block of eight colours at a time, with 16-bit
// multiply-add: two registers of four (Sse2) or one of eight (Avx2). Queries
// farther than kWideReach off the colour cube take the plain walk.
int FindSse2(const SearchLayout& s, const Colour& q, int32_t* dist2, int guess);
int FindAvx2(const SearchLayout& s, const Colour& q, int32_t* dist2, int guess);
#endif
inline constexpr int32_t kWideReach = 4096;

// Each palette colour's nearest others, nearest first, ties to the lower
// index: where a dithered pixel's second colour is looked for. Packed as
// SearchLayout packs colours, stand-ins past the palette's count.
struct NeighbourLayout {
  static constexpr int kCount = 16;
  int n = 0;  // neighbours of each colour: count - 1, at most kCount
  std::array<std::array<uint8_t, kCount>, 256> of{};
  alignas(64) std::array<std::array<int16_t, 2 * kCount>, 256> greenRed{};
  alignas(64) std::array<std::array<int16_t, 2 * kCount>, 256> blueZero{};
  alignas(64) std::array<std::array<int32_t, kCount>, 256> key{};

  void Build(const Colour* palette, int count);
};

// The colour on the far side of `c` from its nearest colour `k1`: the
// nearest (ties to the lower index) to c pushed on by its error, by one,
// three and seven times it, among k1 and its neighbours; k1 when every push
// stays in k1's cell. The pushed colour is kept inside the colour cube.
using FarSideForm = int (*)(const NeighbourLayout& nb, const Colour* palette, const Colour& c,
                            int k1);
int FarSidePlain(const NeighbourLayout& nb, const Colour* palette, const Colour& c, int k1);
#if defined(__x86_64__) || defined(__i386__)
// All sixteen neighbours measured at once: four registers of four (Sse2)
// or two of eight (Avx2). `c` within the cube.
int FarSideSse2(const NeighbourLayout& nb, const Colour* palette, const Colour& c, int k1);
int FarSideAvx2(const NeighbourLayout& nb, const Colour* palette, const Colour& c, int k1);
#endif

// The cell search's palette (CellSearch, fine/Palette.h): each colour's
// three components in arrays of their own, to a whole block of eight,
// stand-ins past the count farther on every axis than any colour.
struct CellPalette {
  static constexpr int kBlock = 8;
  int n = 0;
  alignas(32) std::array<int32_t, 256> g{};
  alignas(32) std::array<int32_t, 256> r{};
  alignas(32) std::array<int32_t, 256> b{};

  void Build(const Colour* palette, int count);
  // The m colours of `palette` at `which` only, in that order.
  void BuildOf(const Colour* palette, const uint8_t* which, int m);
};

// Eight of a cell's candidates, packed as SearchLayout packs its colours,
// stand-ins (index 256) past the cell's count.
struct alignas(32) CandidateBlock {
  std::array<int16_t, 16> greenRed;
  std::array<int16_t, 16> blueZero;
  std::array<int32_t, 8> key;
};

// Packs the colours of `palette` at `which` (m of them) into (m + 7) / 8
// blocks.
void PackCandidates(const Colour* palette, const uint8_t* which, int m, CandidateBlock* out);

// The colours that are nearest, or as near as the nearest, to some colour
// of the box lo..hi (each axis inclusive, inside the cube): those no
// farther from the box than the box's farthest point is from the colour
// whose farthest point is nearest; every other colour is farther from any
// point of the box than that one. Their indices to `out`, lowest first;
// returns how many (at least one for a palette that has any).
using CellCandidatesForm = int (*)(const CellPalette& p, const Colour& lo, const Colour& hi,
                                   uint8_t* out);
int CellCandidatesScalar(const CellPalette& p, const Colour& lo, const Colour& hi, uint8_t* out);
#if defined(__x86_64__) || defined(__i386__)
// Eight colours at a time.
int CellCandidatesAvx2(const CellPalette& p, const Colour& lo, const Colour& hi, uint8_t* out);
#endif

// The nearest to q (inside the cube) of `count` (> 0) packed candidates,
// listed lowest index first: the smallest distance, ties to the lowest
// index; its squared distance to `dist2`.
using CellNearestForm = int (*)(const CandidateBlock* blocks, int count, const Colour& q,
                                int32_t* dist2);
int CellNearestScalar(const CandidateBlock* blocks, int count, const Colour& q, int32_t* dist2);
#if defined(__x86_64__) || defined(__i386__)
// A block of eight at a time, with 16-bit multiply-add.
int CellNearestAvx2(const CandidateBlock* blocks, int count, const Colour& q, int32_t* dist2);
#endif

struct Bin;  // fine/Quantize.h

// Sorts the bins [begin, end) by their colour on `axis` (0 green, 1 red,
// 2 blue), then by red, green, blue and weight: a full order, so that every
// form gives the same sequence. Plain compares bins; Scalar sorts 64-bit
// keys of the first four and their places, and takes the plain sort where
// they do not tell two bins apart.
using SortBinsForm = void (*)(Bin* begin, Bin* end, int axis);
void SortBinsPlain(Bin* begin, Bin* end, int axis);
void SortBinsScalar(Bin* begin, Bin* end, int axis);

// Splits the bins [begin, end) (at least two) where the weight is halved
// along `axis`: reorders them so that the first `cut` are the first `cut`
// of SortBinsPlain's order, and returns cut, the fewest whose weight is at
// least half the total, at most all but one. Plain sorts and counts; Scalar
// selects them by weight without sorting (the order within each part is
// then its own; all that follows sums them).
using SplitBinsForm = size_t (*)(Bin* begin, Bin* end, int axis);
size_t SplitBinsPlain(Bin* begin, Bin* end, int axis);
size_t SplitBinsScalar(Bin* begin, Bin* end, int axis);

// The activity map of a rectangle (fine/Smoothness.h, ActivityMap). Avx2
// measures four pixels and sums eight at a time, inside the frame's edges.
using ActivityMapForm = std::vector<uint8_t> (*)(const uint8_t* frame, int32_t width,
                                                 int32_t height, const Rect& rect);
std::vector<uint8_t> ActivityMapPlain(const uint8_t* frame, int32_t width, int32_t height,
                                      const Rect& rect);
#if defined(__x86_64__) || defined(__i386__)
std::vector<uint8_t> ActivityMapAvx2(const uint8_t* frame, int32_t width, int32_t height,
                                     const Rect& rect);
#endif

// The weighted histogram of a frame's drawn pixels (fine/Quantize.h,
// FrameHistogram, whose arguments these are). Scalar takes the weights
// from a table by activity, first scans for the exact colours (stopping at
// the first one past 255), and then sums in 32 bits two to a word where the
// rectangle's sums cannot overflow them: two additions a pixel, the cells
// in half the memory.
using FrameHistogramForm = std::vector<Bin> (*)(const uint8_t* frame, int32_t frameWidth,
                                                const Rect& rect, const uint8_t* mask,
                                                const uint8_t* activity);
std::vector<Bin> FrameHistogramPlain(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                     const uint8_t* mask, const uint8_t* activity);
std::vector<Bin> FrameHistogramScalar(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                      const uint8_t* mask, const uint8_t* activity);
#if defined(__x86_64__) || defined(__i386__)
// Eight pixels' cells and sums at once, added one after the other.
std::vector<Bin> FrameHistogramAvx2(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                    const uint8_t* mask, const uint8_t* activity);
#endif

struct EncodeForms {
  FindForm find;
  FarSideForm farSide;
  SortBinsForm sortBins;
  SplitBinsForm splitBins;
  ActivityMapForm activityMap;
  FrameHistogramForm frameHistogram;
  // No plain form: the plain remap walks (FindPlain) instead.
  CellCandidatesForm cellCandidates;
  CellNearestForm cellNearest;
};

EncodeForms ChooseEncodeForms(simd::Level level);
using EncodeFormsTable = simd::Table<EncodeForms, ChooseEncodeForms>;

}  // namespace fine
