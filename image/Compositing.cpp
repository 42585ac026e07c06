// Alpha compositing and blending with selectable factors.

#include <algorithm>
#include <new>

#include "image/ImgSize.h"
#include "image/ZarpImgFunc.h"

namespace {

// Images are laid over one another in integer arithmetic, with weighted sums divided by 255 and
// truncated. Two-byte pixels carry one flag bit and are either copied whole or skipped, while
// four-byte pixels are mixed by the source alpha. The results go into the destination buffer,
// except in BlendImages, which allocates a new image and weights both inputs by selectable
// factors. PairBytes runs before any pixel is touched, so null buffers and impossible sizes return
// false with no pixel written.
inline uint32_t Limit255(uint32_t v) { return v > 255 ? 255 : v; }

// The flag is bit 15 of a word stored low byte first, hence the test on the second byte.
inline bool Flagged16(const uint8_t* p) { return (p[1] & 0x80) != 0; }

// Byte count of two same-sized images of B bytes per pixel; false for a null buffer,
// negative sizes or overflow.
bool PairBytes(const void* a, const void* b, int32_t w, int32_t h, int64_t B, int64_t* bytes) {
  int64_t n;
  return a != nullptr && b != nullptr && zarpimg::PixelCount(w, h, &n) &&
         zarpimg::MulSize(n, B, bytes);
}

}  // namespace

bool ZarpImgFunc::AlphaBlend(const void* srcbits, void* destbits, ZARP_IMG_FORMAT Format,
                             int32_t width, int32_t height) const {
  switch (Format) {
    case FMT_A1_16:
    case FMT_BGRA5551:
      return AlphaBlend16(srcbits, destbits, width, height);
    case FMT_RGBA32:
    case FMT_BGRA32:
      return AlphaBlend32(srcbits, destbits, width, height);
    default:
      return false;
  }
}

bool ZarpImgFunc::AlphaBlend16(const void* srcbits, void* destbits, int32_t w, int32_t h) const {
  int64_t bytes;
  if (!PairBytes(srcbits, destbits, w, h, 2, &bytes)) return false;
  const auto* s = static_cast<const uint8_t*>(srcbits);
  auto* d = static_cast<uint8_t*>(destbits);
  for (int64_t i = 0; i < bytes; i += 2)
    if (Flagged16(s + i)) d[i] = s[i], d[i + 1] = s[i + 1];
  return true;
}

bool ZarpImgFunc::AlphaBlend32(const void* srcbits, void* destbits, int32_t w, int32_t h) const {
  int64_t bytes;
  if (!PairBytes(srcbits, destbits, w, h, 4, &bytes)) return false;
  const auto* s = static_cast<const uint8_t*>(srcbits);
  auto* d = static_cast<uint8_t*>(destbits);
  for (int64_t i = 0; i < bytes; i += 4) {
    // With a = 128, a source byte of 200 over 100 gives (127 * 100 + 128 * 200) / 255 = 150. Under
    // the same rule an opaque destination alpha of 255 becomes 191.
    const uint32_t a = s[i + 3];
    if (a == 0) continue;
    // The alpha byte takes the same rule, its source byte being a itself.
    for (int k = 0; k < 4; ++k)
      d[i + k] = uint8_t(Limit255(((255 - a) * d[i + k] + a * s[i + k]) / 255));
  }
  return true;
}

// Draws the source at an offset and clips it to the destination. Rows are counted from the last
// one in memory, so Y = 0 lines up the last rows of both buffers and a larger Y moves the source
// towards the start of the destination.
bool ZarpImgFunc::AlphaBlt(const void* srcbits, int32_t srcwidth, int32_t srcheight, void* destbits,
                           int32_t destwidth, int32_t destheight, ZARP_IMG_FORMAT Format, int32_t X,
                           int32_t Y) const {
  const bool wide = Format == FMT_RGBA32 || Format == FMT_BGRA32;
  const bool flagged = Format == FMT_A1_16 || Format == FMT_BGRA5551;
  if (!wide && !flagged) return false;
  const int64_t B = GetbppFromFormat(Format) / 8;
  int64_t bytes;
  // Both images are checked because they differ in size, and the row offsets below rely on each
  // byte count fitting.
  if (!PairBytes(srcbits, destbits, srcwidth, srcheight, B, &bytes) ||
      !PairBytes(srcbits, destbits, destwidth, destheight, B, &bytes))
    return false;
  // Visible part of the source, in source coordinates.
  const int64_t c0 = X < 0 ? -int64_t(X) : 0;
  // A source 10 wide at X = -3 on a destination 5 wide gives c0 = 3 and c1 = 8, so columns 3 to 7
  // land on 0 to 4. Without overlap the range is empty and nothing is drawn. The 64-bit arithmetic
  // keeps extreme offsets from overflowing.
  const int64_t c1 = int64_t(srcwidth) + X > destwidth ? int64_t(destwidth) - X : srcwidth;
  const int64_t r0 = Y < 0 ? -int64_t(Y) : 0;
  const int64_t r1 = int64_t(srcheight) + Y > destheight ? int64_t(destheight) - Y : srcheight;
  const auto* src = static_cast<const uint8_t*>(srcbits);
  auto* dst = static_cast<uint8_t*>(destbits);
  for (int64_t r = r0; r < r1; ++r) {
    const uint8_t* s = src + ((srcheight - 1 - r) * int64_t(srcwidth) + c0) * B;
    uint8_t* d = dst + ((destheight - 1 - (r + Y)) * int64_t(destwidth) + c0 + X) * B;
    for (int64_t c = c0; c < c1; ++c, s += B, d += B) {
      if (flagged) {
        if (Flagged16(s)) d[0] = s[0], d[1] = s[1];
        continue;
      }
      const uint32_t a = s[3];
      if (a == 0) continue;
      // The two weights add up to 255, so the colour bytes need no cap.
      for (int k = 0; k < 3; ++k) d[k] = uint8_t((s[k] * a + d[k] * (255 - a)) / 255);
      // Alpha is added here instead of mixed: 128 over 100 gives 228, and 200 over 100 stops at
      // 255.
      d[3] = uint8_t(Limit255(a + d[3]));
    }
  }
  return true;
}

bool ZarpImgFunc::MergeLayers32(const void* srcbits, void* destbits, int32_t width,
                                int32_t height) const {
  int64_t bytes;
  if (!PairBytes(srcbits, destbits, width, height, 4, &bytes)) return false;
  const auto* s = static_cast<const uint8_t*>(srcbits);
  auto* d = static_cast<uint8_t*>(destbits);
  for (int64_t i = 0; i < bytes; i += 4) {
    const uint32_t a = s[i + 3], da = d[i + 3];
    // This skip affects the result: with a = 0 the formula below would still replace the
    // destination colour by t, which contains source colour wherever da is under 255.
    if (a == 0) continue;
    for (int k = 0; k < 3; ++k) {
      // t is the destination colour filled up with source colour to the extent that the
      // destination is transparent, so the colour stored under a fully transparent pixel has no
      // influence. For s = 200, d = 100 and both alphas 128, t is 149 and the stored byte is 174.
      const uint32_t t = (s[i + k] * (255 - da) + d[i + k] * da) / 255;
      d[i + k] = uint8_t((t * (255 - a) + s[i + k] * a) / 255);
    }
    // The source covers its own share and the old alpha counts only in the remainder: 128 over 128
    // gives 63 + 128 = 191. The sum cannot pass 255.
    d[i + 3] = uint8_t(da * (255 - a) / 255 + a);
  }
  return true;
}

// Gives one weight per byte, where 255 stands for one. Colour factors take each byte's own value,
// so byte 3 is weighted by alpha even there; alpha factors repeat byte 3 for all four.
void ZarpImgFunc::GetBlendFactor(uint32_t SrcPixel, uint32_t DestPixel, ZARP_BLEND_FACTOR Factor,
                                 uint8_t out_Blend[4]) const {
  auto byte = [](uint32_t v, int k) { return uint8_t(v >> (8 * k)); };
  for (int k = 0; k < 4; ++k) {
    switch (Factor) {
      case BLEND_ZERO:
        out_Blend[k] = 0;
        break;
      case BLEND_ONE:
        out_Blend[k] = 255;
        break;
      case BLEND_SRCCOLOR:
        out_Blend[k] = byte(SrcPixel, k);
        break;
      case BLEND_INVSRCCOLOR:
        out_Blend[k] = uint8_t(255 - byte(SrcPixel, k));
        break;
      case BLEND_DESTCOLOR:
        out_Blend[k] = byte(DestPixel, k);
        break;
      case BLEND_INVDESTCOLOR:
        out_Blend[k] = uint8_t(255 - byte(DestPixel, k));
        break;
      case BLEND_SRCALPHA:
        out_Blend[k] = byte(SrcPixel, 3);
        break;
      case BLEND_INVSRCALPHA:
        out_Blend[k] = uint8_t(255 - byte(SrcPixel, 3));
        break;
      case BLEND_DESTALPHA:
        out_Blend[k] = byte(DestPixel, 3);
        break;
      case BLEND_INVDESTALPHA:
        out_Blend[k] = uint8_t(255 - byte(DestPixel, 3));
        break;
      default:
        break;  // an unknown factor leaves the value as it was
    }
  }
}

uint32_t ZarpImgFunc::BlendPixels(uint32_t Pixel1, uint32_t Pixel2, ZARP_BLEND_FACTOR SrcFactor,
                                  ZARP_BLEND_FACTOR DestFactor) const {
  // GetBlendFactor leaves its output alone for an unknown factor, so these zeros make such a
  // factor weigh nothing.
  uint8_t fs[4] = {0, 0, 0, 0}, fd[4] = {0, 0, 0, 0};
  GetBlendFactor(Pixel1, Pixel2, SrcFactor, fs);
  GetBlendFactor(Pixel1, Pixel2, DestFactor, fd);
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const uint32_t p1 = (Pixel1 >> (8 * k)) & 0xFF, p2 = (Pixel2 >> (8 * k)) & 0xFF;
    // The factors are independent and may add up to more than one: with BLEND_ONE twice, 200 and
    // 100 make 300, capped to 255. Without the cap the carry would spill into the next byte.
    out |= Limit255((p2 * fd[k] + p1 * fs[k]) / 255) << (8 * k);
  }
  return out;
}

bool ZarpImgFunc::BlendImages(const void* srcbits, ZARP_IMG_FORMAT SrcFormat, const void* destbits,
                              ZARP_IMG_FORMAT DestFormat, int32_t width, int32_t height,
                              ZARP_BLEND_FACTOR SrcFactor, ZARP_BLEND_FACTOR DestFactor,
                              uint8_t** result) const {
  // On success *result holds memory from ::operator new that passes to the caller; on later
  // failures it stays null.
  if (result == nullptr) return false;
  *result = nullptr;
  int64_t bytes;
  // The count uses 4 bytes per pixel whatever the input formats are, because it sizes the output.
  if (!PairBytes(srcbits, destbits, width, height, 4, &bytes)) return false;
  auto* out = static_cast<uint8_t*>(::operator new(size_t(bytes), std::nothrow));
  if (out == nullptr) return false;
  for (int32_t X = 0; X < width; ++X)
    for (int32_t Y = 0; Y < height; ++Y) {
      const uint32_t p1 = uint32_t(
          GetPixel(srcbits, width, height, SrcFormat, nullptr, X, Y, ROWORDER_BOTTOMUP, -1));
      const uint32_t p2 = uint32_t(
          GetPixel(destbits, width, height, DestFormat, nullptr, X, Y, ROWORDER_BOTTOMUP, -1));
      SetPixel(out, width, height, FMT_BGRA32, nullptr, X, Y,
               BlendPixels(p1, p2, SrcFactor, DestFactor));
    }
  *result = out;
  return true;
}
