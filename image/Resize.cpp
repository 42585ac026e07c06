// Bilinear and nearest-neighbour scaling.
//
// The bilinear resize is part of the animated export, whose bytes must not depend
// on the machine: everything is double precision, evaluated in one fixed order
// (the build forbids fused multiply-adds), and the 32-bit kernel repeats the
// generic computation term for term.

#include <cmath>
#include <cstring>
#include <vector>

#include "image/ImageForms.h"
#include "image/ImgSize.h"
#include "image/ZarpImgFunc.h"

namespace zarpimg {

void ResizeBilinearGeneric(const void* inbits, int32_t inw, int32_t inh, ZARP_IMG_FORMAT fmt,
                           void* out, int32_t outw, int32_t outh) {
  // SetPixel would refuse every pixel of an image too big to address; skip the loop.
  int64_t outBytes;
  if (outw < 1 || outh < 1 ||
      !ImageBytes(outw, outh, ZarpImgFunc::GetbppFromFormat(fmt), &outBytes))
    return;
  auto get = [&](double x, double y) {
    return static_cast<uint32_t>(ZarpImgFunc::GetPixel(inbits, inw, inh, fmt, nullptr, int32_t(x),
                                                       int32_t(y), ROWORDER_BOTTOMUP, -1));
  };
  for (double j = 0; j < outh; j++) {
    const double sy = (inh * j) / outh;
    const double y0 = std::floor(sy);
    const double y1 = y0 + 1;
    const double wy1 = y1 - sy, wy0 = sy - y0;
    for (double i = 0; i < outw; i++) {
      const double sx = (inw * i) / outw;
      const double x0 = std::floor(sx);
      const double x1 = x0 + 1;
      const uint32_t p00 = get(x0, y0), p10 = get(x1, y0), p01 = get(x0, y1), p11 = get(x1, y1);
      const double w00 = (x1 - sx) * wy1;
      const double w01 = wy0 * (x1 - sx);
      const double w10 = (sx - x0) * wy1;
      const double w11 = (sx - x0) * wy0;
      uint32_t clr = 0;
      for (int k = 0; k < 32; k += 8) {
        const double c = double((p01 >> k) & 0xFF) * w01 + double((p00 >> k) & 0xFF) * w00 +
                         double((p10 >> k) & 0xFF) * w10 + double((p11 >> k) & 0xFF) * w11;
        clr |= (static_cast<uint32_t>(c) & 0xFF) << k;
      }
      ZarpImgFunc::SetPixel(out, outw, outh, fmt, nullptr, int32_t(i), int32_t(j), clr);
    }
  }
}

namespace {

// Per output column: where its two source columns start (null-pixel when outside
// the source) and their weights, worked out once instead of per row.
struct Column {
  int64_t off0, off1;  // byte offsets of x0 and x1 in a row, or -1 outside
  double wx1, wx0;     // x1 - sx and sx - x0
};

const uint8_t kZeroPixel[4] = {0, 0, 0, 0};

}  // namespace

void ResizeBilinear32Scalar(const void* inbits, int32_t inw, int32_t inh, void* out, int32_t outw,
                            int32_t outh) {
  int64_t inBytes, outBytes;
  if (out == nullptr || outw < 1 || outh < 1 || !ImageBytes(outw, outh, 32, &outBytes)) return;
  const auto* in = static_cast<const uint8_t*>(inbits);
  auto* dst = static_cast<uint8_t*>(out);
  // Without a source every neighbour reads as 0, as GetPixel answers.
  const bool haveSource = in != nullptr && inw > 0 && inh > 0 && ImageBytes(inw, inh, 32, &inBytes);

  std::vector<Column> cols(static_cast<size_t>(outw));
  for (int32_t ii = 0; ii < outw; ++ii) {
    const double i = ii;
    const double sx = (inw * i) / outw;
    const double x0 = std::floor(sx);
    const double x1 = x0 + 1;
    Column& c = cols[size_t(ii)];
    c.off0 = (x0 >= 0 && x0 < inw) ? int64_t(x0) * 4 : -1;
    c.off1 = (x1 >= 0 && x1 < inw) ? int64_t(x1) * 4 : -1;
    c.wx1 = x1 - sx;
    c.wx0 = sx - x0;
  }

  const int64_t inStride = int64_t(inw) * 4, outStride = int64_t(outw) * 4;
  for (int32_t jj = 0; jj < outh; ++jj) {
    const double j = jj;
    const double sy = (inh * j) / outh;
    const double y0 = std::floor(sy);
    const double y1 = y0 + 1;
    const double wy1 = y1 - sy, wy0 = sy - y0;
    // Rows count from the top of the picture; memory holds the bottom row first.
    const uint8_t* row0 =
        (haveSource && y0 >= 0 && y0 < inh) ? in + (inh - 1 - int64_t(y0)) * inStride : nullptr;
    const uint8_t* row1 =
        (haveSource && y1 >= 0 && y1 < inh) ? in + (inh - 1 - int64_t(y1)) * inStride : nullptr;
    uint8_t* o = dst + (outh - 1 - int64_t(jj)) * outStride;

    for (int32_t ii = 0; ii < outw; ++ii, o += 4) {
      const Column& c = cols[size_t(ii)];
      const uint8_t* p00 = (row0 && c.off0 >= 0) ? row0 + c.off0 : kZeroPixel;
      if (wy0 == 0.0 && c.wx0 == 0.0) {
        // The weights are exactly 1, 0, 0, 0: the sum is p00 itself.
        std::memcpy(o, p00, 4);
        continue;
      }
      const uint8_t* p10 = (row0 && c.off1 >= 0) ? row0 + c.off1 : kZeroPixel;
      const uint8_t* p01 = (row1 && c.off0 >= 0) ? row1 + c.off0 : kZeroPixel;
      const uint8_t* p11 = (row1 && c.off1 >= 0) ? row1 + c.off1 : kZeroPixel;
      const double w00 = c.wx1 * wy1;
      const double w01 = wy0 * c.wx1;
      const double w10 = c.wx0 * wy1;
      const double w11 = c.wx0 * wy0;
      for (int k = 0; k < 4; ++k) {
        const double v = double(p01[k]) * w01 + double(p00[k]) * w00 + double(p10[k]) * w10 +
                         double(p11[k]) * w11;
        o[k] = uint8_t(static_cast<uint32_t>(v) & 0xFF);
      }
    }
  }
}

void ResizeBilinear32Plain(const void* inbits, int32_t inw, int32_t inh, void* out, int32_t outw,
                           int32_t outh) {
  ResizeBilinearGeneric(inbits, inw, inh, FMT_RGBA32, out, outw, outh);
}

Forms ChooseForms(simd::Level level) {
  return {level >= simd::Level::Scalar ? ResizeBilinear32Scalar : ResizeBilinear32Plain};
}

}  // namespace zarpimg

bool ZarpImgFunc::ResizeBilinear(const void* inbits, int32_t inw, int32_t inh, ZARP_IMG_FORMAT fmt,
                                 void* AllocatedOutput, int32_t outw, int32_t outh,
                                 simd::Level level) {
  if (fmt == FMT_RGBA32 || fmt == FMT_BGRA32)
    zarpimg::FormsTable::At(level).resizeBilinear32(inbits, inw, inh, AllocatedOutput, outw, outh);
  else
    zarpimg::ResizeBilinearGeneric(inbits, inw, inh, fmt, AllocatedOutput, outw, outh);
  return true;
}

bool ZarpImgFunc::ResizeQuick(const void* inbits, int32_t inw, int32_t inh, int32_t bpp,
                              void* AllocatedOutput, int32_t outw, int32_t outh) {
  const int64_t B = bpp / 8;
  int64_t inBytes, outBytes;
  if (inbits == nullptr || AllocatedOutput == nullptr || B < 1 || inw < 1 || inh < 1 || outw < 1 ||
      outh < 1 || !zarpimg::ImageBytes(inw, inh, bpp, &inBytes) ||
      !zarpimg::ImageBytes(outw, outh, bpp, &outBytes))
    return true;
  const auto* in = static_cast<const uint8_t*>(inbits);
  auto* out = static_cast<uint8_t*>(AllocatedOutput);
  const int64_t inStride = inw * B, outStride = outw * B;
  int64_t srcRowAcc = 0;  // k * inh, kept by addition
  for (int64_t k = 0; k < outh; ++k, srcRowAcc += inh) {
    const int64_t srcRow = srcRowAcc / outh;
    const uint8_t* s = in + (inh - 1 - srcRow) * inStride;
    uint8_t* d = out + (outh - 1 - k) * outStride;
    int64_t srcColAcc = 0;  // i * inw
    for (int64_t i = 0; i < outw; ++i, srcColAcc += inw, d += B)
      std::memcpy(d, s + (srcColAcc / outw) * B, size_t(B));
  }
  return true;
}
