// A palette of the fine encoder and the exact nearest-colour search over it.
//
// A palette holds at most kMaxColors colours at indices 0..count-1; index
// kTransparentIndex is never a colour, so every frame can mark the pixels
// it leaves alone with it, whichever table is in force.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fine/Colour.h"
#include "fine/EncodeForms.h"
#include "simd/SimdLevel.h"

namespace fine {

inline constexpr int kMaxColors = 255;
inline constexpr uint8_t kTransparentIndex = 255;

struct Palette {
  int count = 0;
  std::array<uint32_t, 256> rgb{};  // the writer's layout: red in bits 0-7, green 8-15, blue 16-23
  std::array<Colour, 256> colour{};

  // Appends a colour (count < kMaxColors).
  void Add(uint8_t r, uint8_t g, uint8_t b);
  bool operator==(const Palette& o) const { return count == o.count && rgb == o.rgb; }
};

// The index of the colour nearest to a query: the smallest squared weighted
// distance, ties to the lowest index. Find walks the colours in order of green
// outward from the query and stops once green alone is farther than the best
// found, in the form of `level` (fine/EncodeForms.h); FindLinear looks at every
// colour. All give the same index.
class NearestSearch {
 public:
  explicit NearestSearch(const Palette& palette, simd::Level level = simd::Active());
  int Find(const Colour& q) const { return Find(q, nullptr); }
  // Also gives the squared distance of the colour found. `guess` (an index
  // of the palette, or -1) is where the walk starts measuring: a good guess,
  // such as the answer for the pixel before, prunes most of the walk.
  int Find(const Colour& q, int32_t* dist2, int guess = -1) const {
    if (layout_.n == 0) {
      if (dist2) *dist2 = 0;
      return -1;
    }
    return find_(layout_, q, dist2, guess);
  }
  int FindLinear(const Colour& q) const;

 private:
  const Palette& palette_;
  FindForm find_;
  SearchLayout layout_;
};

// NearestSearch's index and distance for the colours of pixels (bytes of
// 0..255), by cells of the colour cube, eight levels of each primary to a
// side: the first pixel that falls in a cell lists the colours that can be
// nearest to any pixel of it (CellCandidatesForm, fine/EncodeForms.h),
// mostly a handful, from the list of the cell twice its side around it;
// a search then measures only those. For one palette's
// many pixels, as in a remap (from AVX2 on; its forms below are the
// scalar ones, the reference for the wide ones beside the linear scan).
class CellSearch {
 public:
  explicit CellSearch(const Palette& palette, simd::Level level = simd::Active());
  int Find(uint8_t r, uint8_t g, uint8_t b, int32_t* dist2) {
    if (palette_.count == 0) {
      *dist2 = 0;
      return -1;
    }
    const size_t at = (size_t{r} >> kShift) << (2 * kBits) | (size_t{g} >> kShift) << kBits |
                      (size_t{b} >> kShift);
    uint32_t cell = cells_[at];
    if (cell == 0) cell = Make(at);
    return nearest_(blocks_.data() + (cell >> kCountBits & kBlockMask), cell & kCountMask,
                    ToColour(r, g, b), dist2);
  }

 private:
  static constexpr int kShift = 3, kBits = 8 - kShift;
  // A cell: 0 until made; then a flag (bit 31), its first block and its
  // count of candidates.
  static constexpr int kCountBits = 9;
  static constexpr uint32_t kCountMask = (1u << kCountBits) - 1, kBlockMask = (1u << 20) - 1,
                            kPoolMask = (1u << 22) - 1;
  uint32_t Make(size_t at);

  const Palette& palette_;
  CellCandidatesForm candidates_;
  CellNearestForm nearest_;
  CellPalette layout_;
  std::vector<uint32_t> cells_;
  std::vector<CandidateBlock> blocks_;
  // The cells of twice the side: 0 until made; then a flag (bit 31), where
  // their candidates start in parentLists_ and how many.
  std::vector<uint32_t> parents_;
  std::vector<uint8_t> parentLists_;
  CellPalette parentLayout_;  // the candidates of the parent of the cell being made
};

}  // namespace fine
