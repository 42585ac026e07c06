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

}  // namespace fine
