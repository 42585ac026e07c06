#include "fine/Dither.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace fine {
namespace {

// Exact colours of a palette by their 24-bit value: open addressing, the
// lowest index kept for a colour that appears twice.
class ExactColours {
 public:
  explicit ExactColours(const Palette& p) {
    keys_.fill(kEmpty);
    for (int i = 0; i < p.count; ++i) {
      const uint32_t c = p.rgb[static_cast<size_t>(i)] & 0xFFFFFF;
      size_t s = Slot(c);
      while (keys_[s] != kEmpty && keys_[s] != c) s = (s + 1) & (kSlots - 1);
      if (keys_[s] == kEmpty) {
        keys_[s] = c;
        values_[s] = static_cast<uint8_t>(i);
      }
    }
  }
  int Find(uint32_t c) const {
    for (size_t s = Slot(c);; s = (s + 1) & (kSlots - 1)) {
      if (keys_[s] == c) return values_[s];
      if (keys_[s] == kEmpty) return -1;
    }
  }

 private:
  static constexpr size_t kSlots = 1024;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static size_t Slot(uint32_t c) { return (c * 2654435761u) >> 22; }
  std::array<uint32_t, kSlots> keys_{};
  std::array<uint8_t, kSlots> values_{};
};

// The largest error component carried to a neighbour (a tenth of white).
constexpr int32_t kMaxCarry = kColourMax / 10;

int32_t Clamp(int32_t v) { return std::clamp(v, -kMaxCarry, kMaxCarry); }

}  // namespace

void Remap(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
           const Palette& palette, int strength, uint8_t* out) {
  if (rect.Empty()) return;
  const NearestSearch search(palette);
  const ExactColours exact(palette);
  const size_t w = static_cast<size_t>(rect.w);
  // Errors of this row and the next, in 1/16 units, with a guard pixel on
  // either side.
  std::vector<Colour> cur(w + 2), nxt(w + 2);
  for (int32_t y = 0; y < rect.h; ++y) {
    const uint8_t* src = frame + (static_cast<size_t>(rect.y + y) * frameWidth + rect.x) * 4;
    const uint8_t* m = mask ? mask + static_cast<size_t>(y) * w : nullptr;
    uint8_t* o = out + static_cast<size_t>(y) * w;
    std::fill(nxt.begin(), nxt.end(), Colour{});
    const bool reverse = (y & 1) != 0;
    int guess = -1;
    for (size_t step = 0; step < w; ++step) {
      const size_t x = reverse ? w - 1 - step : step;
      if (m && !m[x]) {
        o[x] = kTransparentIndex;
        continue;
      }
      const uint8_t* p = src + x * 4;
      const uint32_t colour = uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16;
      const int hit = exact.Find(colour);
      if (hit >= 0) {
        o[x] = static_cast<uint8_t>(hit);
        continue;
      }
      const Colour c = PixelColour(p);
      Colour t = c;
      if (strength > 0) {
        const Colour& e = cur[x + 1];
        t.g += Clamp(e.g * strength / (16 * 256));
        t.r += Clamp(e.r * strength / (16 * 256));
        t.b += Clamp(e.b * strength / (16 * 256));
      }
      const int k = search.Find(t, nullptr, guess);
      guess = k;
      o[x] = static_cast<uint8_t>(k);
      if (strength == 0) continue;
      const Colour& q = palette.colour[static_cast<size_t>(k)];
      const Colour err{t.g - q.g, t.r - q.r, t.b - q.b};
      // Neighbours ahead in this row and in the next; drawn ones only.
      auto give = [&](std::vector<Colour>& row, std::ptrdiff_t dx, int32_t weight, int32_t yy) {
        const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(x) + dx;
        if (nx < 0 || nx >= static_cast<std::ptrdiff_t>(w)) return;
        if (mask && yy < rect.h && !mask[static_cast<size_t>(yy) * w + static_cast<size_t>(nx)])
          return;
        Colour& e = row[static_cast<size_t>(nx) + 1];
        e.g += err.g * weight;
        e.r += err.r * weight;
        e.b += err.b * weight;
      };
      const std::ptrdiff_t ahead = reverse ? -1 : 1;
      give(cur, ahead, 7, y);
      give(nxt, -ahead, 3, y + 1);
      give(nxt, 0, 5, y + 1);
      give(nxt, ahead, 1, y + 1);
    }
    std::swap(cur, nxt);
  }
}

}  // namespace fine
