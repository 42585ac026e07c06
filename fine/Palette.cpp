#include "fine/Palette.h"

#include <algorithm>

namespace fine {

void Palette::Add(uint8_t r, uint8_t g, uint8_t b) {
  rgb[static_cast<size_t>(count)] = uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16);
  colour[static_cast<size_t>(count)] = ToColour(r, g, b);
  ++count;
}

NearestSearch::NearestSearch(const Palette& palette, simd::Level level)
    : palette_(palette), find_(EncodeFormsTable::At(level).find) {
  layout_.Build(palette.colour.data(), palette.count);
}

int NearestSearch::FindLinear(const Colour& q) const {
  int best = -1;
  int32_t bestD = INT32_MAX;
  for (int i = 0; i < layout_.n; ++i) {
    const int32_t d = Dist2(q, palette_.colour[static_cast<size_t>(i)]);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

CellSearch::CellSearch(const Palette& palette, simd::Level level)
    : palette_(palette),
      candidates_(EncodeFormsTable::At(level).cellCandidates),
      nearest_(EncodeFormsTable::At(level).cellNearest),
      cells_(size_t{1} << (3 * kBits), 0),
      parents_(size_t{1} << (3 * (kBits - 1)), 0) {
  layout_.Build(palette.colour.data(), palette.count);
  // About what a camera's frame makes, so that they seldom grow.
  blocks_.reserve(4096);
  parentLists_.reserve(size_t{1} << 14);
}

uint32_t CellSearch::Make(size_t at) {
  constexpr int32_t kSide = 1 << kShift;
  const int32_t r = static_cast<int32_t>(at >> (2 * kBits)) << kShift,
                g = static_cast<int32_t>(at >> kBits & ((1u << kBits) - 1)) << kShift,
                b = static_cast<int32_t>(at & ((1u << kBits) - 1)) << kShift;
  const Colour lo =
      ToColour(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
  const Colour hi =
      ToColour(static_cast<uint8_t>(r + kSide - 1), static_cast<uint8_t>(g + kSide - 1),
               static_cast<uint8_t>(b + kSide - 1));
  // A cell's candidates lie among those of any box around it (a smaller
  // box is no nearer to a colour and no farther from its farthest point),
  // and the reach measured over those alone is no smaller than over all:
  // the list from the parent's holds every colour the full list does, and
  // may hold more, which the search measures to no effect.
  const size_t id = static_cast<size_t>((r >> (kShift + 1)) << (2 * (kBits - 1)) |
                                        (g >> (kShift + 1)) << (kBits - 1) | (b >> (kShift + 1)));
  uint32_t parent = parents_[id];
  if (parent == 0) {
    constexpr int32_t kParentMask = ~((2 << kShift) - 1);
    const int32_t pr = r & kParentMask, pg = g & kParentMask, pb = b & kParentMask;
    const Colour parentLo =
        ToColour(static_cast<uint8_t>(pr), static_cast<uint8_t>(pg), static_cast<uint8_t>(pb));
    const Colour parentHi =
        ToColour(static_cast<uint8_t>(pr + 2 * kSide - 1), static_cast<uint8_t>(pg + 2 * kSide - 1),
                 static_cast<uint8_t>(pb + 2 * kSide - 1));
    std::array<uint8_t, 256> list;  // written before read
    const int n = candidates_(layout_, parentLo, parentHi, list.data());
    const size_t start = parentLists_.size();
    parentLists_.insert(parentLists_.end(), list.begin(), list.begin() + n);
    parent = 1u << 31 | static_cast<uint32_t>(start) << kCountBits | static_cast<uint32_t>(n);
    parents_[id] = parent;
  }
  const uint8_t* among = parentLists_.data() + (parent >> kCountBits & kPoolMask);
  parentLayout_.BuildOf(palette_.colour.data(), among, static_cast<int>(parent & kCountMask));
  std::array<uint8_t, 256> which;  // written before read
  const int m = candidates_(parentLayout_, lo, hi, which.data());
  for (int i = 0; i < m; ++i) which[static_cast<size_t>(i)] = among[which[static_cast<size_t>(i)]];
  const size_t first = blocks_.size();
  blocks_.resize(first + static_cast<size_t>((m + CellPalette::kBlock - 1) / CellPalette::kBlock));
  PackCandidates(palette_.colour.data(), which.data(), m, blocks_.data() + first);
  const uint32_t cell =
      1u << 31 | static_cast<uint32_t>(first) << kCountBits | static_cast<uint32_t>(m);
  cells_[at] = cell;
  return cell;
}

}  // namespace fine
