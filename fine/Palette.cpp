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
      cells_(size_t{1} << (3 * kBits), 0) {
  layout_.Build(palette.colour.data(), palette.count);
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
  std::array<uint8_t, 256> which{};
  const int m = candidates_(layout_, lo, hi, which.data());
  const size_t first = blocks_.size();
  blocks_.resize(first + static_cast<size_t>((m + CellPalette::kBlock - 1) / CellPalette::kBlock));
  PackCandidates(palette_.colour.data(), which.data(), m, blocks_.data() + first);
  const uint32_t cell =
      1u << 31 | static_cast<uint32_t>(first) << kCountBits | static_cast<uint32_t>(m);
  cells_[at] = cell;
  return cell;
}

}  // namespace fine
