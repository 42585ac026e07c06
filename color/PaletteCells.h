#pragma once
// Exact nearest-entry search over a palette of 256 entries that looks, for a
// colour, only at the entries that can be nearest anywhere in its cell: the
// colour cube is cut into cells of 16 x 16 x 16 values, and a cell's list holds
// every entry whose distance to the cell's nearest point is at most the
// smallest distance any entry has to the cell's farthest point. The nearest
// entry of any colour in the cell, and every entry tied with it, is on that
// list; lists keep the palette order, so the key (squared distance << 8 |
// index) is the one the scan of all 256 entries gives, ties to the lowest
// index included. A cell's list is made the first time a colour falls in it.
//
// Components are bytes 0 to 2 of a word, as in ZarpImgDither; byte 3 is not
// looked at.

#include <cstdint>
#include <vector>

namespace zarpcolor {

class PaletteCells {
 public:
  // Entries on a list come in groups of this many (the widest vector the
  // key forms read at once); the last group is filled up with copies of the
  // list's first entry, which cannot change the smallest key.
  static constexpr uint32_t kGroup = 8;

  explicit PaletteCells(const uint32_t* palette);

  // A cell's entries laid out for multiply-add, as PaletteMatcher lays out
  // all of them: `pairs01` holds (16 x byte 0, 16 x byte 1) per entry as two
  // 16-bit halves of a word, `pairs2` (16 x byte 2, index); `count` is a
  // multiple of kGroup.
  struct List {
    const uint32_t* pairs01;
    const uint32_t* pairs2;
    uint32_t count;
  };

  List Of(uint32_t clr) {
    const uint32_t cell = CellOf(clr);
    uint32_t slot = cells_[cell];
    if (slot == 0) slot = Build(cell);
    const uint32_t start = (slot >> kCountBits) * kGroup;
    return {pairs01_.data() + start, pairs2_.data() + start, slot & kCountMask};
  }

  // The cell of a colour: the top 4 bits of each component.
  static uint32_t CellOf(uint32_t clr) {
    return ((clr >> 4) & 0xF) | ((clr >> 8) & 0xF0) | ((clr >> 12) & 0xF00);
  }

  uint32_t Entry(uint8_t index) const { return palette_[index]; }

 private:
  static constexpr uint32_t kCells = 1u << 12;
  static constexpr int kSide = 16;  // values of a component in one cell
  // A cell's slot: its list's start (in groups) above, its length below; 0
  // while the list is not made. A list never is empty.
  static constexpr uint32_t kCountBits = 9;
  static constexpr uint32_t kCountMask = (1u << kCountBits) - 1;

  uint32_t Build(uint32_t cell);

  uint32_t palette_[256];
  uint32_t cells_[kCells] = {};
  // Per component k and cell position c (0..15): for every entry, the
  // squared distance of its component k to the nearest and to the farthest
  // value of the cell's range. A cell's distances are three sums of these.
  int32_t nearest_[3][kSide][256];
  int32_t farthest_[3][kSide][256];
  std::vector<uint32_t> pairs01_, pairs2_;
};

// The smallest key on a list, for each form: plain C++ on any processor, and
// integer SIMD on x86. All give the key of the scan of the whole palette.
uint32_t ListKeyScalar(const PaletteCells::List& list, uint32_t clr);
#if defined(__x86_64__) || defined(__i386__)
uint32_t ListKeySse2(const PaletteCells::List& list, uint32_t clr);
uint32_t ListKeyAvx2(const PaletteCells::List& list, uint32_t clr);
#endif

// The dither forms that use the cells are DitherScalar, DitherSse2 and
// DitherAvx2 (color/ColorForms.h).

}  // namespace zarpcolor
