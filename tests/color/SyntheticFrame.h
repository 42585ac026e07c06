#pragma once
// Deterministic test frames with a natural spread of colours: smooth
// gradients, a radial pattern and a few shaded shapes, with pixel noise on
// top, in the raw-frame byte order blue, green, red, x. Integer arithmetic
// only, so every machine builds the same frame.

#include <cstdint>
#include <vector>

namespace synthetic {

// xorshift32: small, fast, the same sequence everywhere.
struct Rng {
  uint32_t state;
  explicit Rng(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Uniform enough for test data in [0, n).
  uint32_t Below(uint32_t n) {
    return static_cast<uint32_t>((static_cast<uint64_t>(Next()) * n) >> 32);
  }
};

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// w x h pixels; `noise` is the half-width of the per-component noise.
inline std::vector<uint32_t> NaturalFrame(int w, int h, uint32_t seed, int noise = 12) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
  Rng rng(seed);
  const int cx = w / 3, cy = h / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int r = x * 255 / (w > 1 ? w - 1 : 1);
      int g = y * 255 / (h > 1 ? h - 1 : 1);
      const int dx = x - cx, dy = y - cy;
      int b = ((dx * dx + dy * dy) / 64) % 256;
      if (b > 127) b = 255 - b;
      b *= 2;
      // A shaded disc and a bright bar, like objects in front of a backdrop.
      const int ex = x - w * 2 / 3, ey = y - h / 3, rad = (w < h ? w : h) / 5;
      if (ex * ex + ey * ey < rad * rad) {
        r = 200 - ey / 2;
        g = 80 + ex / 3;
        b = 40;
      }
      if (y > h * 3 / 4 && y < h * 3 / 4 + h / 12) {
        r = 240;
        g = 230;
        b = 180 + x % 32;
      }
      const int n = 2 * noise + 1;
      r += static_cast<int>(rng.Below(n)) - noise;
      g += static_cast<int>(rng.Below(n)) - noise;
      b += static_cast<int>(rng.Below(n)) - noise;
      const uint32_t x4 = rng.Next() & 0xFF;  // whatever a decoder leaves in byte 3
      px[static_cast<size_t>(y) * w + x] =
          Clamp255(b) | (Clamp255(g) << 8) | (Clamp255(r) << 16) | (x4 << 24);
    }
  }
  return px;
}

inline std::vector<uint32_t> RandomPixels(size_t n, uint32_t seed) {
  std::vector<uint32_t> px(n);
  Rng rng(seed);
  for (auto& p : px) p = rng.Next();
  return px;
}

}  // namespace synthetic
