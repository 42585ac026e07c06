#pragma once

// A small bottom-up image buffer for the image tests: pixels are addressed from the
// top-left corner of the picture, stored with the bottom row first.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace imgtest {

struct Image {
  int w = 0, h = 0, bytesPerPixel = 4;
  std::vector<uint8_t> bits;

  Image(int w_, int h_, int bpp_, uint8_t fill = 0)
      : w(w_), h(h_), bytesPerPixel(bpp_), bits(size_t(w_) * h_ * bpp_, fill) {}

  uint8_t* at(int x, int y) { return bits.data() + (size_t(h - 1 - y) * w + x) * bytesPerPixel; }
  const uint8_t* at(int x, int y) const {
    return bits.data() + (size_t(h - 1 - y) * w + x) * bytesPerPixel;
  }
  uint32_t px32(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, at(x, y), 4);
    return v;
  }
  void set32(int x, int y, uint32_t v) { std::memcpy(at(x, y), &v, 4); }
  uint8_t* data() { return bits.data(); }
  const uint8_t* data() const { return bits.data(); }
};

inline Image RandomImage(int w, int h, int bytesPerPixel, uint32_t seed) {
  Image img(w, h, bytesPerPixel);
  std::mt19937 rng(seed);
  for (auto& b : img.bits) b = uint8_t(rng());
  return img;
}

}  // namespace imgtest
