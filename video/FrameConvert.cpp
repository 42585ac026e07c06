#include "video/FrameConvert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "video/VideoForms.h"

namespace framewell {
namespace {

// Coefficients in units of 1/65536: luma scale, then Cr to red, Cb and Cr to
// green, Cb to blue. Limited range stretches 16..235 (luma) and 16..240
// (chroma) to the full 0..255.
struct Coefficients {
  int32_t y, crR, cbG, crG, cbB, yOffset;
};

// Indexed by matrix, then by range, with a bool as each index, so the order of the entries
// matters.
constexpr Coefficients kCoefficients[2][2] = {
    // BT.601: limited, full
    {{76309, 104597, 25675, 53279, 132201, 16}, {65536, 91881, 22553, 46802, 116130, 0}},
    // BT.709: limited, full
    {{76309, 117489, 13975, 34925, 138438, 16}, {65536, 103206, 12276, 30679, 121609, 0}},
};

// Half a unit, added once to the luma term so that the shift in Channel rounds to nearest in all
// three channels. Limited-range luma 235 gives 219 * 76309 + 32768 = 16744439, which shifts down
// to 255.
constexpr int32_t kHalf = 1 << 15;

// Rows converted at a time for a placed conversion: a turned frame takes
// each column of a band as one run of consecutive pixels (64 bytes), not as
// pixels a frame row apart.
constexpr int kBandRows = 16;

// The clamp is needed because valid input can leave 0..255: limited-range luma 255 with neutral
// chroma comes to 278 before it.
inline __attribute__((always_inline)) uint32_t Channel(int32_t v) {
  return uint32_t(std::clamp(v >> 16, 0, 255));
}

// One pixel as the 32-bit word whose bytes in memory (little-endian) are
// blue, green, red, 255.
inline __attribute__((always_inline)) uint32_t Pixel(int32_t luma, int32_t b, int32_t g,
                                                     int32_t r) {
  return Channel(luma + b) | Channel(luma - g) << 8 | Channel(luma + r) << 16 | 0xFF000000u;
}

// One picture row. Written as plain integer loops that the compiler may
// vectorise for the processor at hand: integer arithmetic gives the same
// bytes whatever instructions carry it out.
inline __attribute__((always_inline)) void Row(const uint8_t* ys, const uint8_t* us,
                                               const uint8_t* vs, int width, const Coefficients& k,
                                               uint32_t* d) {
  // Each chroma sample serves two pixels. With width 5, two pairs cover pixels 0 to 3 and the odd
  // last pixel takes chroma sample 2, so a chroma row must hold (width + 1) / 2 samples.
  const int pairs = width / 2;
  for (int i = 0; i < pairs; ++i) {
    const int32_t cb = int32_t(us[i]) - 128, cr = int32_t(vs[i]) - 128;
    const int32_t b = k.cbB * cb, g = k.cbG * cb + k.crG * cr, r = k.crR * cr;
    const int32_t l0 = (int32_t(ys[2 * i]) - k.yOffset) * k.y + kHalf;
    const int32_t l1 = (int32_t(ys[2 * i + 1]) - k.yOffset) * k.y + kHalf;
    d[2 * i] = Pixel(l0, b, g, r);
    d[2 * i + 1] = Pixel(l1, b, g, r);
  }
  if (width & 1) {
    const int32_t cb = int32_t(us[pairs]) - 128, cr = int32_t(vs[pairs]) - 128;
    const int32_t l = (int32_t(ys[width - 1]) - k.yOffset) * k.y + kHalf;
    d[width - 1] = Pixel(l, k.cbB * cb, k.cbG * cb + k.crG * cr, k.crR * cr);
  }
}

inline __attribute__((always_inline)) void Rows(const YuvPlanes& in, int width, int height,
                                                const Coefficients& k, int rowBegin, int rowEnd,
                                                uint8_t* out, uint32_t* scratch) {
  // Whole words straight into the frame when it allows them; else through
  // one row of scratch.
  const bool direct = std::endian::native == std::endian::little &&
                      reinterpret_cast<uintptr_t>(out) % alignof(uint32_t) == 0;
  for (int row = rowBegin; row < rowEnd; ++row) {
    // The product is widened to 64 bits before it can overflow. Each row starts a multiple of 4
    // bytes from `out`, so checking the alignment of `out` alone covers every row.
    uint8_t* d = out + int64_t(height - 1 - row) * width * 4;  // bottom row first
    uint32_t* words = direct ? reinterpret_cast<uint32_t*>(d) : scratch;
    Row(in.y + int64_t(row) * in.yStride, in.u + int64_t(row / 2) * in.uStride,
        in.v + int64_t(row / 2) * in.vStride, width, k, words);
    // Shifts take the bytes out by value, so blue still comes first on a big-endian machine, and
    // byte writes need no alignment.
    if (!direct) {
      for (int x = 0; x < width; ++x) {
        const uint32_t p = words[x];
        d[4 * x] = uint8_t(p);
        d[4 * x + 1] = uint8_t(p >> 8);
        d[4 * x + 2] = uint8_t(p >> 16);
        d[4 * x + 3] = uint8_t(p >> 24);
      }
    }
  }
}

using RowsFn = void (*)(const YuvPlanes&, int, int, const Coefficients&, int, int, uint8_t*,
                        uint32_t*);

inline __attribute__((always_inline)) void PlacedRows(const YuvPlanes& in, int width, int height,
                                                      const Coefficients& k, const Placement& place,
                                                      uint8_t* out, uint32_t* band) {
  for (int begin = 0; begin < height; begin += kBandRows) {
    const int end = std::min(height, begin + kBandRows);
    for (int row = begin; row < end; ++row) {
      uint32_t* words = band + int64_t(row - begin) * width;
      Row(in.y + int64_t(row) * in.yStride, in.u + int64_t(row / 2) * in.uStride,
          in.v + int64_t(row / 2) * in.vStride, width, k, words);
      if constexpr (std::endian::native == std::endian::big)
        for (int x = 0; x < width; ++x) words[x] = __builtin_bswap32(words[x]);
    }
    PlacePixels(reinterpret_cast<const uint8_t*>(band), int64_t(width) * 4, width, begin, end,
                place, out);
  }
}

using PlacedRowsFn = void (*)(const YuvPlanes&, int, int, const Coefficients&, const Placement&,
                              uint8_t*, uint32_t*);

template <PlacedRowsFn kRows>
void ConvertPlaced(const YuvPlanes& in, int width, int height, bool fullRange, YuvMatrix matrix,
                   const Placement& place, uint8_t* out) {
  if (width <= 0 || height <= 0) return;
  const Coefficients& k = kCoefficients[matrix == YuvMatrix::Bt709][fullRange];
  std::unique_ptr<uint32_t[]> band(new uint32_t[size_t(width) * std::min(height, kBandRows)]);
  kRows(in, width, height, k, place, out, band.get());
}

void PlacedRowsPlain(const YuvPlanes& in, int width, int height, const Coefficients& k,
                     const Placement& place, uint8_t* out, uint32_t* band) {
  PlacedRows(in, width, height, k, place, out, band);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void PlacedRowsAvx2(const YuvPlanes& in, int width, int height,
                                                    const Coefficients& k, const Placement& place,
                                                    uint8_t* out, uint32_t* band) {
  PlacedRows(in, width, height, k, place, out, band);
}
#endif

template <RowsFn kRows>
void Convert(const YuvPlanes& in, int width, int height, bool fullRange, YuvMatrix matrix,
             int rowBegin, int rowEnd, uint8_t* out) {
  // Must come before the allocation, where a negative width would turn into a huge size_t.
  if (width <= 0 || height <= 0) return;
  const Coefficients& k = kCoefficients[matrix == YuvMatrix::Bt709][fullRange];
  // A range reaching outside the picture is cut to it, and an empty or reversed one writes
  // nothing.
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, height);
  std::unique_ptr<uint32_t[]> scratch(new uint32_t[size_t(width)]);
  kRows(in, width, height, k, rowBegin, rowEnd, out, scratch.get());
}

void RowsPlain(const YuvPlanes& in, int width, int height, const Coefficients& k, int rowBegin,
               int rowEnd, uint8_t* out, uint32_t* scratch) {
  Rows(in, width, height, k, rowBegin, rowEnd, out, scratch);
}

#if defined(__x86_64__) || defined(__i386__)
// Forced inlining compiles the loops of Rows again inside this function with AVX2 allowed, so it
// may be called only on a processor that has AVX2.
__attribute__((target("avx2"))) void RowsAvx2(const YuvPlanes& in, int width, int height,
                                              const Coefficients& k, int rowBegin, int rowEnd,
                                              uint8_t* out, uint32_t* scratch) {
  Rows(in, width, height, k, rowBegin, rowEnd, out, scratch);
}
#endif

}  // namespace

void ConvertYuv420RowsPlain(const YuvPlanes& in, int width, int height, bool fullRange,
                            YuvMatrix matrix, int rowBegin, int rowEnd, uint8_t* out) {
  Convert<RowsPlain>(in, width, height, fullRange, matrix, rowBegin, rowEnd, out);
}

#if defined(__x86_64__) || defined(__i386__)
void ConvertYuv420RowsAvx2(const YuvPlanes& in, int width, int height, bool fullRange,
                           YuvMatrix matrix, int rowBegin, int rowEnd, uint8_t* out) {
  Convert<RowsAvx2>(in, width, height, fullRange, matrix, rowBegin, rowEnd, out);
}
#endif

void ConvertYuv420PlacedPlain(const YuvPlanes& in, int width, int height, bool fullRange,
                              YuvMatrix matrix, const Placement& place, uint8_t* out) {
  ConvertPlaced<PlacedRowsPlain>(in, width, height, fullRange, matrix, place, out);
}

#if defined(__x86_64__) || defined(__i386__)
void ConvertYuv420PlacedAvx2(const YuvPlanes& in, int width, int height, bool fullRange,
                             YuvMatrix matrix, const Placement& place, uint8_t* out) {
  ConvertPlaced<PlacedRowsAvx2>(in, width, height, fullRange, matrix, place, out);
}
#endif

Forms ChooseForms(simd::Level level) {
  Forms f{ConvertYuv420RowsPlain, ConvertYuv420PlacedPlain};
#if defined(__x86_64__) || defined(__i386__)
  if (level >= simd::Level::Avx2) {
    f.convertYuv420 = ConvertYuv420RowsAvx2;
    f.convertYuv420Placed = ConvertYuv420PlacedAvx2;
  }
#endif
  (void)level;
  return f;
}

void ConvertYuv420Rows(const YuvPlanes& in, int width, int height, bool fullRange, YuvMatrix matrix,
                       int rowBegin, int rowEnd, uint8_t* out, simd::Level level) {
  FormsTable::At(level).convertYuv420(in, width, height, fullRange, matrix, rowBegin, rowEnd, out);
}

void ConvertYuv420Placed(const YuvPlanes& in, int width, int height, bool fullRange,
                         YuvMatrix matrix, const Placement& place, uint8_t* out,
                         simd::Level level) {
  FormsTable::At(level).convertYuv420Placed(in, width, height, fullRange, matrix, place, out);
}

Placement UprightPlacement(int width, int height, int quarterTurns, bool flipRows) {
  // Where picture pixel (x, y) lands, followed through the flip and each
  // clockwise quarter turn (a w x h picture's (x, y) goes to (h - 1 - y, x)
  // of an h x w one), then counted in the bottom-up frame. The map is
  // affine, so its values at three pixels give it whole.
  const int turns = quarterTurns & 3;
  auto at = [&](int64_t x, int64_t y) {
    if (flipRows) y = height - 1 - y;
    int64_t w = width, h = height;
    for (int t = 0; t < turns; ++t) {
      const int64_t turnedX = h - 1 - y;
      y = x;
      x = turnedX;
      std::swap(w, h);
    }
    return (h - 1 - y) * w + x;
  };
  const int64_t first = at(0, 0);
  return {first, at(1, 0) - first, at(0, 1) - first};
}

void PlacePixels(const uint8_t* in, int64_t stride, int width, int rowBegin, int rowEnd,
                 const Placement& place, uint8_t* out) {
  const int64_t rowBytes = int64_t(width) * 4;
  if (place.xStep == 1 || place.xStep == -1) {
    // Rows stay rows: whole (mirrored top to bottom) or reversed (turned
    // half-way round, mirrored left to right).
    for (int y = rowBegin; y < rowEnd; ++y) {
      const uint8_t* s = in + int64_t(y - rowBegin) * stride;
      uint8_t* d = out + (place.first + y * place.yStep) * 4;  // where pixel (0, y) goes
      if (place.xStep == 1)
        std::memcpy(d, s, size_t(rowBytes));
      else
        for (int64_t x = 0; x < rowBytes; x += 4) std::memcpy(d - x, s + x, 4);
    }
    return;
  }
  // Rows become columns: the pixels of one column of a band of rows lie
  // side by side in the frame, one run per column.
  const int64_t step = place.yStep * 4;
  for (int begin = rowBegin; begin < rowEnd; begin += kBandRows) {
    const int rows = std::min(rowEnd - begin, kBandRows);
    const uint8_t* band = in + int64_t(begin - rowBegin) * stride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* s = band + int64_t(x) * 4;
      uint8_t* d = out + (place.first + x * place.xStep + begin * place.yStep) * 4;
      for (int r = 0; r < rows; ++r) std::memcpy(d + r * step, s + r * stride, 4);
    }
  }
}

}  // namespace framewell
