#pragma once

// Decoding of one stored pixel into its components, shared by the pixel reads and
// the whole-image conversion so that both read every format the same way.

#include <cstdint>

#include "image/ZarpImgFunc.h"

namespace zarpimg {

struct Rgba {
  uint32_t r, g, b, a;
};

inline uint32_t Word16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

inline void PutWord16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// A 5-bit field widened so that 31 reaches 255.
inline uint32_t Widen5(uint32_t v) { return v * 8 + (v >> 2); }

inline Rgba FromValue(uint32_t v) { return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24}; }

inline uint32_t ToValue(const Rgba& c) { return c.a << 24 | c.b << 16 | c.g << 8 | c.r; }

// Components of the pixel at p. The 5-6-5 fields are only shifted up; FMT_PAL8 needs
// a palette. False for FMT_A1_16 and the values without a layout.
inline bool DecodePixel(const uint8_t* p, ZARP_IMG_FORMAT fmt, const uint32_t* palette, Rgba* out) {
  switch (fmt) {
    case FMT_PAL8:
      *out = FromValue(palette[p[0]]);
      return true;
    case FMT_BGRA5551: {
      const uint32_t w = Word16(p);
      *out = {Widen5((w >> 10) & 0x1F), Widen5((w >> 5) & 0x1F), Widen5(w & 0x1F),
              (w & 0x8000) ? 255u : 0u};
      return true;
    }
    case FMT_RGB565: {
      const uint32_t w = Word16(p);
      *out = {(w & 0x1F) << 3, ((w >> 5) & 0x3F) << 2, ((w >> 11) & 0x1F) << 3, 255};
      return true;
    }
    case FMT_BGR565: {
      const uint32_t w = Word16(p);
      *out = {((w >> 11) & 0x1F) << 3, ((w >> 5) & 0x3F) << 2, (w & 0x1F) << 3, 255};
      return true;
    }
    case FMT_BGR24:
      *out = {p[2], p[1], p[0], 255};
      return true;
    case FMT_RGB24:
      *out = {p[0], p[1], p[2], 255};
      return true;
    case FMT_BGRA32:
      *out = {p[2], p[1], p[0], p[3]};
      return true;
    case FMT_RGBA32:
      *out = {p[0], p[1], p[2], p[3]};
      return true;
    default:
      return false;
  }
}

}  // namespace zarpimg
