#include "fine/Palette.h"

#include <algorithm>

namespace fine {

void Palette::Add(uint8_t r, uint8_t g, uint8_t b) {
  rgb[static_cast<size_t>(count)] = uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16);
  colour[static_cast<size_t>(count)] = ToColour(r, g, b);
  ++count;
}

NearestSearch::NearestSearch(const Palette& palette) : palette_(palette), n_(palette.count) {
  std::array<uint8_t, 256> order{};
  for (int i = 0; i < n_; ++i) order[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  std::sort(order.begin(), order.begin() + n_, [&](uint8_t x, uint8_t y) {
    const int32_t lx = palette.colour[x].g, ly = palette.colour[y].g;
    return lx != ly ? lx < ly : x < y;
  });
  for (int i = 0; i < n_; ++i) {
    const uint8_t k = order[static_cast<size_t>(i)];
    index_[static_cast<size_t>(i)] = k;
    sorted_[static_cast<size_t>(i)] = palette.colour[k];
    sortedG_[static_cast<size_t>(i)] = palette.colour[k].g;
  }
  int at = 0;
  for (int32_t g = 0; g <= kColourMax + 1; ++g) {
    while (at < n_ && sortedG_[static_cast<size_t>(at)] < g) ++at;
    startAt_[static_cast<size_t>(g)] = static_cast<uint8_t>(std::min(at, 255));
  }
}

int NearestSearch::FindLinear(const Colour& q) const {
  int best = -1;
  int32_t bestD = INT32_MAX;
  for (int i = 0; i < n_; ++i) {
    const int32_t d = Dist2(q, palette_.colour[static_cast<size_t>(i)]);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

int NearestSearch::Find(const Colour& q, int32_t* dist2, int guess) const {
  if (n_ == 0) {
    if (dist2) *dist2 = 0;
    return -1;
  }
  // Queries off the cube (a pushed colour) start at its edge.
  const int start = q.g <= 0 ? 0 : q.g > kColourMax ? n_ : startAt_[static_cast<size_t>(q.g)];
  int best = 256;
  int32_t bestD = INT32_MAX;
  if (guess >= 0 && guess < n_) {
    best = guess;
    bestD = Dist2(q, palette_.colour[static_cast<size_t>(guess)]);
  }
  auto consider = [&](int i) {
    const int32_t d = Dist2(q, sorted_[static_cast<size_t>(i)]);
    const int k = index_[static_cast<size_t>(i)];
    if (d < bestD || (d == bestD && k < best)) {
      bestD = d;
      best = k;
    }
  };
  // Upward: green only grows, so once its gap alone exceeds the best distance no
  // later colour can win (an equal gap may still tie with a lower index).
  for (int i = start; i < n_; ++i) {
    const int32_t dG = sortedG_[static_cast<size_t>(i)] - q.g;
    if (int64_t{dG} * dG > bestD) break;
    consider(i);
  }
  for (int i = start - 1; i >= 0; --i) {
    const int32_t dG = q.g - sortedG_[static_cast<size_t>(i)];
    if (int64_t{dG} * dG > bestD) break;
    consider(i);
  }
  if (dist2) *dist2 = bestD;
  return best;
}

}  // namespace fine
