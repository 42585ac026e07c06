// Whole-image format conversion and the palette searches it relies on.

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "image/ImgSize.h"
#include "image/PixelCodec.h"
#include "image/ZarpImgFunc.h"

namespace {

using zarpimg::Rgba;

// An image is converted by decoding each source pixel into four components and encoding them in
// the target format, for a fixed set of format pairs; equal formats are simply copied. A palette
// target takes one of two routes. If at most 256 colours are counted, the palette is built from
// the image in order of first appearance; otherwise each pixel is mapped to the nearest entry of
// the palette the caller supplied. Sizes are checked before any pixel is read, and the palette
// searches look at no more than 256 entries.
bool IsSupportedPair(ZARP_IMG_FORMAT from, ZARP_IMG_FORMAT to) {
  switch (from) {
    case FMT_PAL8:
      return to == FMT_BGRA5551 || to == FMT_BGR24 || to == FMT_BGRA32;
    case FMT_BGRA5551:
      return to == FMT_PAL8 || to == FMT_BGR24 || to == FMT_BGRA32;
    case FMT_RGB565:
      return to == FMT_BGRA32;
    case FMT_BGR565:
      return to == FMT_BGRA32 || to == FMT_PAL8;
    case FMT_BGR24:
      return to == FMT_PAL8 || to == FMT_BGRA5551 || to == FMT_BGRA32;
    case FMT_RGB24:
      return to == FMT_RGBA32;
    case FMT_BGRA32:
      return to == FMT_PAL8 || to == FMT_BGRA5551 || to == FMT_BGR24;
    case FMT_RGBA32:
      return to == FMT_RGB24;
    default:
      return false;
  }
}

// Components of one source pixel of a supported source format.
Rgba Decode(const uint8_t* p, ZARP_IMG_FORMAT fmt, const uint32_t* palette) {
  Rgba c{0, 0, 0, 0};
  zarpimg::DecodePixel(p, fmt, palette, &c);
  return c;
}

// One pixel of a supported destination format other than FMT_PAL8.
void Encode(uint8_t* p, ZARP_IMG_FORMAT fmt, const Rgba& c, bool forceAlphaFlag) {
  switch (fmt) {
    case FMT_BGRA5551: {
      // Each colour keeps its top five bits and alpha shrinks to one flag, set from 128 upwards.
      // Red 255, green 128, blue 0 with alpha 255 gives 0x7C00 + 0x0200 + 0x8000 = 0xFE00.
      const uint32_t w = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3) |
                         ((forceAlphaFlag || c.a > 127) ? 0x8000 : 0);
      zarpimg::PutWord16(p, w);
      return;
    }
    case FMT_BGR24:
      p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
      return;
    case FMT_BGRA32:
      p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = uint8_t(c.a);
      return;
    case FMT_RGB24:
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
      return;
    case FMT_RGBA32:
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a);
      return;
    default:
      return;
  }
}

}  // namespace

bool ZarpImgFunc::ChangeImageFormat(const void* inptr, int32_t inw, int32_t inh,
                                    ZARP_IMG_FORMAT informat, const uint32_t* inPalette,
                                    ZARP_IMG_FORMAT desiredformat, void* result,
                                    uint32_t* outPalette) const {
  if (inptr == nullptr || result == nullptr || (informat == FMT_PAL8 && inPalette == nullptr))
    return false;
  // No pixel is wider than 4 bytes: every offset below fits once this does.
  int64_t pixels, maxBytes;
  if (!zarpimg::PixelCount(inw, inh, &pixels) || !zarpimg::MulSize(pixels, 4, &maxBytes))
    return false;
  const int64_t inBytes = GetbppFromFormat(informat) / 8;

  // This branch comes before the pair table, which lists no format as its own target. It copies
  // with memmove, so the two buffers may overlap or be the same.
  if (informat == desiredformat) {
    int64_t bytes;
    if (!zarpimg::ImageBytes(inw, inh, GetbppFromFormat(informat), &bytes)) return false;
    const bool withPalette = GetbppFromFormat(informat) == 8;
    // An 8-bit copy is refused without a place for its palette, since the indices alone do not
    // define the colours.
    if (withPalette && outPalette == nullptr) return false;
    std::memmove(result, inptr, size_t(bytes));
    if (withPalette && outPalette != inPalette) std::memmove(outPalette, inPalette, 256 * 4);
    return true;
  }
  if (!IsSupportedPair(informat, desiredformat)) return false;

  const auto* src = static_cast<const uint8_t*>(inptr);
  auto* dst = static_cast<uint8_t*>(result);
  if (desiredformat != FMT_PAL8) {
    const int64_t outBytes = GetbppFromFormat(desiredformat) / 8;
    // Pixels from these two sources get the flag of FMT_BGRA5551 whatever alpha they decode to.
    // The other target formats ignore it.
    const bool forceFlag = informat == FMT_PAL8 || informat == FMT_BGR24;
    for (int64_t i = 0; i < pixels; ++i)
      Encode(dst + i * outBytes, desiredformat, Decode(src + i * inBytes, informat, inPalette),
             forceFlag);
    return true;
  }

  // To a palette.
  if (outPalette == nullptr) return false;
  // Packs a pixel in the byte layout of palette entries, so that the searches below can compare
  // the two directly.
  auto valueAt = [&](int64_t i) {
    const Rgba c = Decode(src + i * inBytes, informat, inPalette);
    return RGBA(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a));
  };
  int32_t idx, re, ge, be, ae;
  // The count decides who owns the palette: above 256 colours the caller's input palette is used
  // unchanged, otherwise outPalette is overwritten with the image's own colours.
  if (HasMoreThan256Colors(inptr, inw, inh, informat)) {
    if (inPalette == nullptr) return false;  // nothing to map onto
    if (outPalette != inPalette) std::memmove(outPalette, inPalette, 256 * 4);
    for (int64_t i = 0; i < pixels; ++i) {
      // Alpha is ignored in this match, so a pixel may land on an entry with a different alpha.
      // Only idx is used; the error outputs are discarded.
      FindClosestMatchInPalette(valueAt(i), outPalette, true, idx, re, ge, be, ae, 256, nullptr);
      dst[i] = uint8_t(idx);
    }
    return true;
  }
  // Entries that no colour claims stay zero.
  std::memset(outPalette, 0, 256 * 4);
  int32_t count = 0;
  for (int64_t i = 0; i < pixels; ++i) {
    const uint32_t c = valueAt(i);
    // count is both the number of entries filled and the search limit, so a pixel of value 0
    // cannot match the cleared entries behind it and gets an entry of its own. Pixels A, B, A are
    // stored as 0, 1, 0.
    if (IsColorInPalette(c, outPalette, count, idx)) {
      dst[i] = uint8_t(idx);
    } else if (count < 256) {
      // The entry is written before count moves on, so the stored index is the one just filled.
      outPalette[count] = c;
      dst[i] = uint8_t(count++);
    } else {
      // Only a source the colour count cannot read (FMT_BGR565) gets here with a
      // full palette: map the extra colours onto the 256 found so far.
      FindClosestMatchInPalette(c, outPalette, true, idx, re, ge, be, ae, 256, nullptr);
      dst[i] = uint8_t(idx);
    }
  }
  return true;
}

// Colours are compared as full 32-bit values, so two pixels that differ only in alpha count as two
// colours. The scan ends at the 257th distinct value; an image with exactly 256 gives false.
bool ZarpImgFunc::HasMoreThan256Colors(const void* imgbits, int32_t w, int32_t h,
                                       ZARP_IMG_FORMAT format) const {
  // Which 256 values were seen does not matter, only whether a 257th appears.
  std::unordered_set<uint32_t> seen;
  seen.reserve(512);
  for (int32_t X = 0; X < w; ++X)
    for (int32_t Y = 0; Y < h; ++Y) {
      seen.insert(uint32_t(GetPixel(imgbits, w, h, format, nullptr, X, Y, ROWORDER_BOTTOMUP, -1)));
      if (seen.size() > 256) return true;
    }
  return false;
}

bool ZarpImgFunc::FindClosestMatchInPalette(uint32_t Color, const uint32_t* palette,
                                            bool IgnoreAlpha, int32_t& OutIndex, int32_t& Rerr,
                                            int32_t& Gerr, int32_t& Berr, int32_t& Aerr,
                                            int32_t MaxSearchCount, int32_t* TotalError) const {
  if (palette == nullptr) return false;
  const Rgba c = zarpimg::FromValue(Color);
  // Errors are signed, colour minus entry, and always describe the entry that OutIndex names. Aerr
  // is filled in even when alpha is ignored.
  auto errors = [&](uint32_t entry) {
    const Rgba e = zarpimg::FromValue(entry);
    Rerr = int32_t(c.r) - int32_t(e.r);
    Gerr = int32_t(c.g) - int32_t(e.g);
    Berr = int32_t(c.b) - int32_t(e.b);
    Aerr = int32_t(c.a) - int32_t(e.a);
  };
  auto distance = [&](uint32_t entry) {
    const Rgba e = zarpimg::FromValue(entry);
    // The distance is the sum of absolute differences: 100, 50, 20 against 90, 60, 20 is 10 + 10 +
    // 0 = 20, with Rerr = 10 and Gerr = -10.
    int32_t d = std::abs(int32_t(c.r) - int32_t(e.r)) + std::abs(int32_t(c.g) - int32_t(e.g)) +
                std::abs(int32_t(c.b) - int32_t(e.b));
    if (!IgnoreAlpha) d += std::abs(int32_t(c.a) - int32_t(e.a));
    return d;
  };
  OutIndex = 0;
  // Entry 0 is read before the search count is looked at, so the palette needs at least one entry,
  // and a count of zero or less still answers with entry 0.
  errors(palette[0]);
  int32_t best = distance(palette[0]);
  const int32_t n = MaxSearchCount > 256 ? 256 : MaxSearchCount;
  // An exact match ends the search, as nothing can be nearer.
  for (int32_t i = 1; i < n && best != 0; ++i) {
    const int32_t d = distance(palette[i]);
    // The strict comparison lets the lowest index win among equally near entries.
    if (d < best) {
      OutIndex = i;
      errors(palette[i]);
      best = d;
    }
  }
  // With IgnoreAlpha the total leaves out the alpha error, so it can be 0 while Aerr is not.
  if (TotalError) *TotalError = best;
  return true;
}

bool ZarpImgFunc::IsColorInPalette(uint32_t Color, const uint32_t* Palette, int32_t MaxSearchCount,
                                   int32_t& OutputIndex) const {
  if (Palette == nullptr) return false;
  const int32_t n = MaxSearchCount > 256 ? 256 : MaxSearchCount;
  // The match is exact, alpha included, and the lowest index wins among duplicates. When nothing
  // matches, or the count is zero or negative, OutputIndex keeps its old value, so callers must
  // test the result first.
  for (int32_t i = 0; i < n; ++i)
    if (Palette[i] == Color) {
      OutputIndex = i;
      return true;
    }
  return false;
}
