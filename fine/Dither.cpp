#include "fine/Dither.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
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

// The squared distance from its nearest colour, two levels of grey, up
// to which a pixel takes that colour alone.
constexpr int32_t kMixFrom2 = 4 * kGreyLevel2;

// A colour's two palette colours and the second one's share of the mix
// (0..kNoiseLevels; 0: the nearest alone).
struct Mix {
  uint8_t near = 0, far = 0;
  int16_t share = 0;
};
static_assert(kNoiseLevels <= INT16_MAX);

// The plain form's search: the walk from a guess.
struct WalkNearest {
  WalkNearest(const Palette& palette, simd::Level level) : search(palette, level) {}
  int Find(const uint8_t*, const Colour& c, int guess, int32_t* dist2) const {
    return search.Find(c, dist2, guess);
  }
  const NearestSearch search;
};

// The faster forms': by cells, from the pixel's bytes.
struct CellNearest {
  CellNearest(const Palette& palette, simd::Level level) : search(palette, level) {}
  int Find(const uint8_t* bgrx, const Colour&, int, int32_t* dist2) {
    return search.Find(bgrx[2], bgrx[1], bgrx[0], dist2);
  }
  CellSearch search;
};

// Mixes of colours, remembered, since smooth areas repeat their colours. A
// pure function of the colour, so whether it is remembered changes
// nothing.
template <class Search>
class Mixer {
 public:
  Mixer(const Palette& palette, simd::Level level)
      : palette_(palette), search_(palette, level), farSide_(EncodeFormsTable::At(level).farSide) {
    slots_.fill(Slot{});
  }
  // The nearest colour only, of the pixel `bgrx` (`guess` as for
  // NearestSearch::Find).
  int Nearest(uint32_t rgb, const uint8_t* bgrx, const Colour& c, int guess, int32_t* dist2) {
    Slot& s = slots_[Hash(rgb)];
    if (s.rgb != rgb) {
      s.rgb = rgb;
      s.mixed = false;
      s.mix.near = static_cast<uint8_t>(search_.Find(bgrx, c, guess, &s.dist2));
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
  // 16 bytes.
  struct Slot {
    uint32_t rgb = 0xFFFFFFFFu;
    int32_t dist2 = 0;
    Mix mix;
    bool mixed = false;
  };
  static size_t Hash(uint32_t rgb) { return (rgb * 2654435761u) >> (32 - kSlotBits); }

  Mix MixFor(const Colour& c, int k1, int32_t d1) {
    Mix m;
    m.near = m.far = static_cast<uint8_t>(k1);
    // Within two levels of its nearest colour a pixel is left unmixed: a
    // band's mean is then off by at most two levels, which no 8 × 8 block
    // shows, while the mix's grain there cost PSNR, SSIM and bytes on
    // camera footage for bands nobody sees (the hand-held clip's BD-rate
    // against gifski went from −11 to −18 % at equal PSNR, from −21 to
    // −34 % at equal SSIM; the smooth synthetic scene kept its figures).
    if (d1 <= kMixFrom2) return m;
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
    m.share = static_cast<int16_t>(share);
    return m;
  }

  // Room for a film frame's colours: on 1280x720 footage 2^15 slots
  // leave two fifths fewer pixels to search than 2^12 did.
  static constexpr int kSlotBits = 15;
  const Palette& palette_;
  std::unique_ptr<const NeighbourLayout> neighbours_;
  Search search_;
  const FarSideForm farSide_;
  std::array<Slot, size_t{1} << kSlotBits> slots_;
};

}  // namespace

namespace {

// Walks the rectangle's pixels: a masked one gets kTransparentIndex, a
// drawn one pixel(p, i, threshold), its bytes, its place in `out` and its
// place's blue-noise threshold.
template <class Pixel>
__attribute__((always_inline)) inline void EachDrawn(const uint8_t* frame, int32_t frameWidth,
                                                     const Rect& rect, const uint8_t* mask,
                                                     uint8_t* out, Pixel pixel) {
  const uint16_t* tile = NoiseTile();
  const size_t w = static_cast<size_t>(rect.w);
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
      pixel(src + x * 4, at + x, thresholds[(static_cast<size_t>(rect.x) + x) & (kNoiseSide - 1)]);
    }
  }
}

// The far colour of the mix `m` where its share at the strength `strong`
// passes the threshold, else `near`.
inline uint8_t Dithered(const Mix& m, int32_t strong, uint16_t threshold, uint8_t near) {
  return threshold * int32_t{256} < m.share * strong ? m.far : near;
}

// The reference, and the form below AVX2: an exact colour of the palette by
// its table, every other by the walk from the pixel before's.
void RemapPlain(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
                const Palette& palette, int strength, uint8_t* out, const uint8_t* activity,
                simd::Level level) {
  const ExactColours exact(palette);
  const auto mixer = std::make_unique<Mixer<WalkNearest>>(palette, level);
  int guess = -1;
  EachDrawn(
      frame, frameWidth, rect, mask, out, [&](const uint8_t* p, size_t i, uint16_t threshold) {
        const uint32_t colour = uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16;
        const int hit = exact.Find(colour);
        if (hit >= 0) {
          out[i] = static_cast<uint8_t>(hit);
          return;
        }
        const Colour c = PixelColour(p);
        int32_t dist2 = 0;
        guess = mixer->Nearest(colour, p, c, guess, &dist2);
        out[i] = static_cast<uint8_t>(guess);
        // The strength here, 0..256.
        const int32_t strong = strength * DitherShare(dist2, activity ? activity[i] : 0) / 256;
        if (strong == 0) return;
        out[i] = Dithered(mixer->Mixed(colour, c), strong, threshold, out[i]);
      });
}

// The same indices (the form from AVX2 on) with no table of exact colours:
// an exact colour is its own nearest (distance 0, the lowest of its
// copies), and DitherShare gives nothing at distance 0. The nearest colour
// by cells; a pixel the colour of the one before takes its answer.
void RemapCells(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
                const Palette& palette, int strength, uint8_t* out, const uint8_t* activity,
                simd::Level level) {
  const auto mixer = std::make_unique<Mixer<CellNearest>>(palette, level);
  uint32_t last = 0xFFFFFFFFu;
  int lastIndex = 0;
  int32_t lastDist2 = 0;
  EachDrawn(
      frame, frameWidth, rect, mask, out, [&](const uint8_t* p, size_t i, uint16_t threshold) {
        // The mixes' key: the pixel's own three bytes, in one load.
        uint32_t colour;
        std::memcpy(&colour, p, 4);
        colour &= 0xFFFFFF;
        if (colour != last) {
          last = colour;
          lastIndex = mixer->Nearest(colour, p, Colour{}, -1, &lastDist2);
        }
        out[i] = static_cast<uint8_t>(lastIndex);
        if (lastDist2 == 0) return;
        const int32_t strong = strength * DitherShare(lastDist2, activity ? activity[i] : 0) / 256;
        if (strong == 0) return;
        out[i] = Dithered(mixer->Mixed(colour, PixelColour(p)), strong, threshold, out[i]);
      });
}

}  // namespace

void Remap(const uint8_t* frame, int32_t frameWidth, const Rect& rect, const uint8_t* mask,
           const Palette& palette, int strength, uint8_t* out, const uint8_t* activity,
           simd::Level level) {
  if (rect.Empty()) return;
  strength = std::clamp(strength, 0, 256);
  // The cells pay from AVX2 on, whose form lists a cell's candidates eight
  // colours at a time; below, listing them costs what measuring saves.
  (level >= simd::Level::Avx2 ? RemapCells : RemapPlain)(frame, frameWidth, rect, mask, palette,
                                                         strength, out, activity, level);
}

}  // namespace fine
