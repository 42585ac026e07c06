// Grey-scale and convolution filters, transparency tests and small geometry.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/ImgSize.h"
#include "image/ZarpImgFunc.h"

// Pixels are greyed, convolved with 3 x 3 kernels and tested for transparency, mostly through
// GetPixel and SetPixel, as 32-bit values with alpha in the top byte. For a paletted image,
// ToGrayscale turns the indices into grey levels first and only then rewrites the palette as a
// ramp, since the levels come from the old colours. ConvolutionMatrix reads the untouched image
// and writes to a copy, so no pixel sees a filtered neighbour. The transparency tests stop at the
// first pixel whose alpha is not zero.
void ZarpImgFunc::ToGrayscale(void* bits, int32_t w, int32_t h, ZARP_IMG_FORMAT Format,
                              uint32_t* palette) const {
  if (bits == nullptr) return;
  if (Format == FMT_PAL8) {
    int64_t n;
    if (palette == nullptr || !zarpimg::PixelCount(w, h, &n)) return;
    auto* idx = static_cast<uint8_t*>(bits);
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t e = palette[idx[i]];
      idx[i] = uint8_t(((e & 0xFF) + ((e >> 8) & 0xFF) + ((e >> 16) & 0xFF)) / 3);
    }
    // Entry i becomes grey i, which makes each new index its own level. The old alpha values are
    // lost, as every entry turns opaque.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBA(uint8_t(i), uint8_t(i), uint8_t(i), 255);
    return;
  }
  for (int32_t X = 0; X < w; ++X)
    for (int32_t Y = 0; Y < h; ++Y) {
      const auto c = uint32_t(GetPixel(bits, w, h, Format, palette, X, Y, ROWORDER_BOTTOMUP, -1));
      // This is the plain mean, truncated: 10, 20 and 31 give 61 / 3 = 20. Alpha is carried over
      // in the next step.
      const auto g = uint8_t(((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF)) / 3);
      SetPixel(bits, w, h, Format, palette, X, Y, RGBA(g, g, g, uint8_t(c >> 24)));
    }
}

bool ZarpImgFunc::ConvolutionMatrix(void* bits, int32_t width, int32_t height, ZARP_IMG_FORMAT fmt,
                                    const uint32_t* palette, int32_t MatrixWidth,
                                    const int32_t* Matrix, int32_t Divisor) {
  if (MatrixWidth != 3 || Matrix == nullptr || Divisor == 0 || bits == nullptr) return false;
  int64_t bytes;
  if (!zarpimg::ImageBytes(width, height, GetbppFromFormat(fmt), &bytes)) return false;
  // The work image starts as the image itself, so a pixel that SetPixel cannot store
  // (a format it does not encode, a colour missing from the palette) keeps its value.
  std::vector<uint8_t> work;
  try {
    work.assign(static_cast<const uint8_t*>(bits), static_cast<const uint8_t*>(bits) + bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto get = [&](int32_t x, int32_t y) {
    return uint32_t(GetPixel(bits, width, height, fmt, palette, x, y, ROWORDER_BOTTOMUP, -1));
  };
  // The division truncates toward zero before the limits apply. A kernel of 5 in the centre and -1
  // on four sides, with Divisor 1, turns 200 among 100s into 600, stored as 255.
  auto level = [&](int64_t sum) { return uint8_t(std::clamp<int64_t>(sum / Divisor, 0, 255)); };
  for (int32_t Y = 0; Y < height; ++Y) {
    // Progress is reported before the row is filtered, so 100 arrives while the last row and the
    // copy back are still to come.
    if (progressCallback) progressCallback(float((int64_t(Y) + 1) * 100.0 / height));
    for (int32_t X = 0; X < width; ++X) {
      // Alpha comes from the centre pixel alone; the kernel acts only on the three colour bytes.
      const uint32_t a = get(X, Y) >> 24;
      int64_t sum[3] = {0, 0, 0};
      for (int k = 0; k < 9; ++k) {
        // k walks the kernel row by row: k = 5 is column offset 1, row offset 0. At the borders
        // the coordinates leave the image, and whatever GetPixel returns there enters the sum with
        // its full weight.
        const uint32_t p = get(X + k % 3 - 1, Y + k / 3 - 1);
        // Nine products of 255 and a large coefficient exceed 32 bits, hence the 64-bit sums.
        for (int c = 0; c < 3; ++c) sum[c] += int64_t((p >> (8 * c)) & 0xFF) * Matrix[k];
      }
      SetPixel(work.data(), width, height, fmt, palette, X, Y,
               RGBA(level(sum[0]), level(sum[1]), level(sum[2]), uint8_t(a)));
    }
  }
  // An empty image leaves the vector without storage, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (bytes != 0) std::memcpy(bits, work.data(), size_t(bytes));
  return true;
}

// Unlike std::clamp, this is defined even when min exceeds max: values below min give min, all
// others max.
int32_t ZarpImgFunc::Constrain(int32_t value, int32_t min, int32_t max) const {
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

namespace {

bool Transparent(const void* bits, int32_t w, int32_t h, ZARP_IMG_FORMAT fmt, const uint32_t* pal,
                 int32_t x, int32_t y) {
  return (uint32_t(ZarpImgFunc::GetPixel(bits, w, h, fmt, pal, x, y, ROWORDER_BOTTOMUP, -1)) >>
          24) == 0;
}

}  // namespace

bool ZarpImgFunc::IsRowTransparent(const void* imgbits, int32_t w, int32_t h,
                                   ZARP_IMG_FORMAT format, const uint32_t* pal,
                                   int32_t rownumber) const {
  // A row without pixels counts as transparent, and the column and image tests treat empty sizes
  // alike.
  for (int32_t X = 0; X < w; ++X)
    if (!Transparent(imgbits, w, h, format, pal, X, rownumber)) return false;
  return true;
}

bool ZarpImgFunc::IsColumnTransparent(const void* imgbits, int32_t w, int32_t h,
                                      ZARP_IMG_FORMAT format, const uint32_t* pal,
                                      int32_t colnumber) const {
  for (int32_t Y = 0; Y < h; ++Y)
    if (!Transparent(imgbits, w, h, format, pal, colnumber, Y)) return false;
  return true;
}

// Goes column by column over the whole image; the column argument has no effect.
bool ZarpImgFunc::IsImageTransparent(const void* imgbits, int32_t w, int32_t h,
                                     ZARP_IMG_FORMAT format, const uint32_t* pal,
                                     int32_t /*colnumber*/) const {
  for (int32_t X = 0; X < w; ++X)
    if (!IsColumnTransparent(imgbits, w, h, format, pal, X)) return false;
  return true;
}

bool ZarpImgFunc::IsInRect(const int32_t PointXY[2], int32_t RectXYXY[4]) const {
  if (PointXY == nullptr || RectXYXY == nullptr) return false;
  // The caller's rectangle itself is reordered, so 10, 10, 0, 0 comes back as 0, 0, 10, 10. The
  // left and top edges belong to it and the right and bottom ones do not: 0, 0 is inside, 10, 5 is
  // not.
  zarpimg::OrderRect(RectXYXY);
  return RectXYXY[0] <= PointXY[0] && PointXY[0] < RectXYXY[2] && RectXYXY[1] <= PointXY[1] &&
         PointXY[1] < RectXYXY[3];
}

int32_t ZarpImgFunc::SmallestEdgeDistance(int32_t x, int32_t y, int32_t w, int32_t h) {
  // For x = 2, y = 5 in a 10 x 10 image the candidates are 2, 5, 7 and 4, giving 2. A point
  // outside gives a negative number. The 64-bit terms keep w - 1 - x from overflowing when x is
  // very negative.
  const int64_t d = std::min({int64_t(x), int64_t(y), int64_t(w) - 1 - x, int64_t(h) - 1 - y});
  return int32_t(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

int32_t ZarpImgFunc::ComparePixels(uint32_t, uint32_t) const { return 0; }
