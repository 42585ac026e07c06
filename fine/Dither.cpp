#include "fine/Dither.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "fine/BlueNoise.h"
#include "fine/Smoothness.h"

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
constexpr int64_t kSpeckMix = int64_t{32 * 32} * kGreyLevel2;

// A colour's two palette colours and the second one's share of the mix
// (0..kNoiseLevels; 0: the nearest alone).
struct Mix {
  uint8_t near = 0, far = 0;
  int32_t share = 0;
};

// Mixes of colours, remembered, since smooth areas repeat their colours. A
// pure function of the colour, so whether it is remembered changes
// nothing.
class Mixer {
 public:
  Mixer(const Palette& palette, simd::Level level)
      : palette_(palette), search_(palette, level), farSide_(EncodeFormsTable::At(level).farSide) {
    slots_.fill(Slot{});
  }
  // The nearest colour only (`guess` as for NearestSearch::Find).
  int Nearest(uint32_t rgb, const Colour& c, int guess, int32_t* dist2) {
    Slot& s = slots_[Hash(rgb)];
    if (s.rgb != rgb) {
      s.rgb = rgb;
      s.mixed = false;
      s.mix.near = static_cast<uint8_t>(search_.Find(c, &s.dist2, guess));
    }
    *dist2 = s.dist2;
    return s.mix.near;
  }
  // The mix (after Nearest for the same colour).
  const Mix& Mixed(uint32_t rgb, const Colour& c) {
    Slot& s = slots_[Hash(rgb)];
    if (!s.mixed) {
      s.mixed = true;
      s.mix = MixFor(c, s.mix.near, s.dist2);
    }
    return s.mix;
  }

 private:
  struct Slot {
    uint32_t rgb = 0xFFFFFFFFu;
    bool mixed = false;
    int32_t dist2 = 0;
    Mix mix;
  };
  static size_t Hash(uint32_t rgb) { return (rgb * 2654435761u) >> (32 - kSlotBits); }

  Mix MixFor(const Colour& c, int k1, int32_t d1) {
    Mix m;
    m.near = m.far = static_cast<uint8_t>(k1);
    // Within a level of its nearest colour a pixel gains nothing a viewer
    // sees from a mix.
    if (d1 <= kGreyLevel2) return m;
    if (!neighbours_) {
      auto built = std::make_unique<NeighbourLayout>();
      built->Build(palette_.colour.data(), palette_.count);
      neighbours_ = std::move(built);
    }
    // The colour on the far side of the pixel from its nearest colour.
    const int k2 = farSide_(*neighbours_, palette_.colour.data(), c, k1);
    if (k2 == k1) return m;
    // The second colour's share of the mix whose mean is nearest the pixel.
    const Colour& a = palette_.colour[static_cast<size_t>(k1)];
    const Colour& b = palette_.colour[static_cast<size_t>(k2)];
    const int64_t dg = b.g - a.g, dr = b.r - a.r, db = b.b - a.b;
    const int64_t along = dg * (c.g - a.g) + dr * (c.r - a.r) + db * (c.b - a.b);
    if (along <= 0) return m;
    const int64_t length2 = dg * dg + dr * dr + db * db;
    const int64_t share = std::min<int64_t>(along * kNoiseLevels / length2, kNoiseLevels);
    // A small share of a colour far away makes specks, not grain: the
    // pixel stays with the nearest.
    if (length2 > kSpeckMix && share < kNoiseLevels / 8) return m;
    m.far = static_cast<uint8_t>(k2);
    m.share = static_cast<int32_t>(share);
    return m;
  }

  static constexpr int kSlotBits = 12;
  const Palette& palette_;
  std::unique_ptr<const NeighbourLayout> neighbours_;
  const NearestSearch search_;
  const FarSideForm farSide_;
  std::array<Slot, size_t{1} << kSlotBits> slots_;
};

}  // namespace

void Remap(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
           const Palette& palette, int strength, uint8_t* out, const uint8_t* activity,
           simd::Level level) {
  if (rect.Empty()) return;
  const ExactColours exact(palette);
  const auto mixer = std::make_unique<Mixer>(palette, level);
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
      int32_t dist2 = 0;
      guess = mixer->Nearest(colour, c, guess, &dist2);
      out[at + x] = static_cast<uint8_t>(guess);
      // The strength here, 0..256.
      const int32_t strong = strength * DitherShare(dist2, activity ? activity[at + x] : 0) / 256;
      if (strong == 0) continue;
      const Mix& m = mixer->Mixed(colour, c);
      const size_t tx = (static_cast<size_t>(rect.x) + x) & (kNoiseSide - 1);
      if (thresholds[tx] * int32_t{256} < m.share * strong) out[at + x] = m.far;
    }
  }
}

}  // namespace fine
