#include "fine/Dither.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "fine/BlueNoise.h"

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

// The squared distance of two colours, 32 levels of grey, beyond which a
// share below an eighth is not mixed.
constexpr int64_t kSpeckMix =
    int64_t{32 * 32} * (kWeightG * kWeightG + kWeightR * kWeightR + kWeightB * kWeightB);

// The colour on the far side of `c` from its nearest colour `a` (index
// k1): the nearest to c pushed on by its error, by one, three and seven
// times it (a small error needs the longer push to reach past a's cell).
// k1 when every push stays in a's cell. The pushed colour is kept inside
// the colour cube, where the palette is.
int FarSide(const NearestSearch& search, const Colour& c, const Colour& a, int k1) {
  const Colour e{c.g - a.g, c.r - a.r, c.b - a.b};
  for (int32_t push : {1, 3, 7}) {
    const Colour q{std::clamp(c.g + push * e.g, 0, 255 * kWeightG),
                   std::clamp(c.r + push * e.r, 0, 255 * kWeightR),
                   std::clamp(c.b + push * e.b, 0, 255 * kWeightB)};
    const int k = search.Find(q, nullptr, k1);
    if (k != k1) return k;
  }
  return k1;
}

}  // namespace

void Remap(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
           const Palette& palette, int strength, uint8_t* out, const uint8_t* smooth) {
  if (rect.Empty()) return;
  const NearestSearch search(palette);
  const ExactColours exact(palette);
  const uint16_t* tile = NoiseTile();
  const size_t w = static_cast<size_t>(rect.w);
  strength = std::clamp(strength, 0, 256);
  int guess = -1;
  for (int32_t y = 0; y < rect.h; ++y) {
    const uint8_t* src = frame + (static_cast<size_t>(rect.y + y) * frameWidth + rect.x) * 4;
    const size_t at = static_cast<size_t>(y) * w;
    const uint16_t* thresholds =
        tile + static_cast<size_t>((rect.y + y) & (kNoiseSide - 1)) * kNoiseSide;
    for (size_t x = 0; x < w; ++x) {
      if (mask && !mask[at + x]) {
        out[at + x] = kTransparentIndex;
        continue;
      }
      const uint8_t* p = src + x * 4;
      const uint32_t colour = uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16;
      const int hit = exact.Find(colour);
      if (hit >= 0) {
        out[at + x] = static_cast<uint8_t>(hit);
        continue;
      }
      const Colour c = PixelColour(p);
      int32_t d1 = 0;
      const int k1 = search.Find(c, &d1, guess);
      guess = k1;
      out[at + x] = static_cast<uint8_t>(k1);
      const int32_t share = smooth ? strength * smooth[at + x] / 255 : strength;
      if (share == 0 || d1 == 0) continue;
      const int k2 = FarSide(search, c, palette.colour[static_cast<size_t>(k1)], k1);
      if (k2 == k1) continue;
      // The second colour's share of the mix whose mean is nearest the
      // pixel, 0..4096, scaled by the strength.
      const Colour& a = palette.colour[static_cast<size_t>(k1)];
      const Colour& b = palette.colour[static_cast<size_t>(k2)];
      const int64_t dg = b.g - a.g, dr = b.r - a.r, db = b.b - a.b;
      const int64_t along = dg * (c.g - a.g) + dr * (c.r - a.r) + db * (c.b - a.b);
      if (along <= 0) continue;
      const int64_t length2 = dg * dg + dr * dr + db * db;
      const int64_t mix = std::min<int64_t>(along * kNoiseLevels / length2, kNoiseLevels);
      // A small share of a colour far away makes specks, not grain: the
      // pixel stays with the nearest.
      if (length2 > kSpeckMix && mix < kNoiseLevels / 8) continue;
      const size_t tx = (static_cast<size_t>(rect.x) + x) & (kNoiseSide - 1);
      if (thresholds[tx] * int64_t{256} < mix * share) out[at + x] = static_cast<uint8_t>(k2);
    }
  }
}

}  // namespace fine
