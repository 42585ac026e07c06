// Opaque copies of images and rectangles between buffers, and row operations.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/ImgSize.h"
#include "image/ZarpImgFunc.h"

namespace {

// Copies source rows [r0, r1) of a bottom-up source to destination rows r + destY,
// columns clipped to the destination on both sides.
void CopyRows(uint8_t* dst, int64_t destw, int64_t desth, int64_t destX, int64_t destY,
              const uint8_t* src, int64_t srcw, int64_t srch, int64_t B, int64_t r0, int64_t r1) {
  // A negative destX skips that many source columns: with destX = -2, srcw = 5 and destw = 4,
  // columns 2 to 4 go to destination columns 0 to 2. Rows are not clipped here, so the caller's r0
  // and r1 must already keep r + destY inside the destination.
  const int64_t c0 = std::max<int64_t>(0, -destX);
  const int64_t c1 = std::min<int64_t>(srcw, destw - destX);
  // Without this test a negative column count would turn into a huge size_t.
  if (c1 <= c0 || B == 0) return;
  for (int64_t r = r0; r < r1; ++r)
    std::memcpy(dst + ((desth - 1 - (r + destY)) * destw + destX + c0) * B,
                src + ((srch - 1 - r) * srcw + c0) * B, size_t((c1 - c0) * B));
}

// Both images exist and their byte counts fit, so no offset below overflows.
bool ValidCopy(const void* a, const void* b, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
               int32_t bpp) {
  int64_t n;
  return a != nullptr && b != nullptr && zarpimg::ImageBytes(w1, h1, bpp, &n) &&
         zarpimg::ImageBytes(w2, h2, bpp, &n);
}

}  // namespace

bool ZarpImgFunc::Blt(void* destbits, int32_t destw, int32_t desth, int32_t destX, int32_t destY,
                      const void* srcbits, int32_t srcw, int32_t srch, int32_t bppOfBoth) const {
  // The two buffers must not overlap, since CopyRows uses memcpy.
  if (!ValidCopy(destbits, srcbits, destw, desth, srcw, srch, bppOfBoth)) return false;
  // Rows above the destination are skipped.
  const int64_t r0 = destY < 0 ? -int64_t(destY) : 0;
  // With desth = 10 and destY = 8 only source rows 0 and 1 fit. A bound at or below r0 copies
  // nothing, and the call still returns true.
  const int64_t r1 = std::min<int64_t>(srch, int64_t(desth) - destY);
  CopyRows(static_cast<uint8_t*>(destbits), destw, desth, destX, destY,
           static_cast<const uint8_t*>(srcbits), srcw, srch, bppOfBoth / 8, r0, r1);
  return true;
}

bool ZarpImgFunc::DrawImg(void* destbits, int32_t destw, int32_t desth, int32_t destX,
                          int32_t destY, const void* srcbits, int32_t srcw, int32_t srch,
                          int32_t bppOfBoth) const {
  if (!ValidCopy(destbits, srcbits, destw, desth, srcw, srch, bppOfBoth)) return false;
  // Starts at source row 0 and stops at the first row outside the destination, so a
  // negative destY draws nothing.
  const int64_t r1 = destY < 0 ? 0 : std::min<int64_t>(srch, int64_t(desth) - destY);
  CopyRows(static_cast<uint8_t*>(destbits), destw, desth, destX, destY,
           static_cast<const uint8_t*>(srcbits), srcw, srch, bppOfBoth / 8, 0, r1);
  return true;
}

void ZarpImgFunc::CopyRect(const void* srcimg, int32_t srcw, int32_t srch, ZARP_ROWORDER srcorder,
                           int32_t* srcrect, void* destimg, int32_t destw, int32_t desth,
                           int32_t destx, int32_t desty, ZARP_ROWORDER destorder,
                           int32_t bppofboth) const {
  if (srcrect == nullptr || !ValidCopy(srcimg, destimg, srcw, srch, destw, desth, bppofboth))
    return;
  int32_t* r = srcrect;
  zarpimg::OrderRect(r);
  if (r[0] == r[2] || r[1] == r[3] || r[0] >= srcw || r[1] >= srch) return;
  // The destination does not shift with this clamp: a rectangle starting at x = -5 is cut to start
  // at 0, and that column lands at destx.
  r[0] = std::max(r[0], 0);
  r[1] = std::max(r[1], 0);
  r[2] = std::min(r[2], srcw);
  r[3] = std::min(r[3], srch);
  // A rectangle wholly left of or above the source is empty once clamped.
  if (r[2] <= r[0] || r[3] <= r[1]) return;

  const int64_t B = bppofboth / 8;
  // Destination columns, clipped; the source columns follow them.
  const int64_t d0 = std::max<int64_t>(destx, 0);
  const int64_t d1 = std::min<int64_t>(int64_t(destx) + (r[2] - r[0]), destw);
  if (d1 <= d0 || B == 0) return;
  // Columns cut off at the destination's left edge are skipped in the source too: destx = -2 with
  // r[0] = 1 gives d0 = 0 and s0 = 3.
  const int64_t s0 = r[0] + (d0 - destx);
  const auto* src = static_cast<const uint8_t*>(srcimg);
  auto* dst = static_cast<uint8_t*>(destimg);
  for (int64_t i = 0; i < int64_t(r[3]) - r[1]; ++i) {
    // Each side converts its row to a memory row separately, so differing orders also reverse the
    // rows in memory. With srch = 10 and r[1] = 2, a bottom-up source starts at memory row 7 and
    // steps down.
    const int64_t srow = srcorder == ROWORDER_BOTTOMUP ? srch - r[1] - i - 1 : r[1] + i;
    const int64_t drow =
        destorder == ROWORDER_BOTTOMUP ? desth - int64_t(desty) - i - 1 : desty + i;
    // This skips instead of ending the loop, because with a negative desty the first rows fall
    // outside and later ones come into range.
    if (drow < 0 || drow >= desth) continue;
    // memmove permits the two spans of one row to overlap, as when a rectangle moves sideways
    // within one image.
    std::memmove(dst + (drow * destw + d0) * B, src + (srow * srcw + s0) * B,
                 size_t((d1 - d0) * B));
  }
}

void ZarpImgFunc::HLine(void* imgbits, int32_t w, int32_t h, int32_t bpp, int32_t y,
                        const void* pixelptr) const {
  const int64_t B = bpp >> 3;
  int64_t bytes;
  if (imgbits == nullptr || pixelptr == nullptr || B < 1 || w < 1 || y < 0 || y >= h ||
      !zarpimg::ImageBytes(w, h, bpp, &bytes))
    return;
  // The bottom row is first in memory, so y = 0 with h = 4, w = 5 and B = 4 starts at byte 60.
  uint8_t* row = static_cast<uint8_t*>(imgbits) + (int64_t(h) - 1 - y) * w * B;
  for (int64_t x = 0; x < w; ++x) std::memcpy(row + x * B, pixelptr, size_t(B));
}

bool ZarpImgFunc::MakeImageRect(const void* imgbits, int32_t w, int32_t h, int32_t bpp,
                                const uint32_t* /*palette*/, int32_t* rect,
                                uint8_t** output) const {
  if (output == nullptr) return false;
  *output = nullptr;
  int64_t srcBytes;
  // A negative w or h is taken as an empty source.
  if (imgbits == nullptr || rect == nullptr || bpp < 0 ||
      !zarpimg::ImageBytes(std::max(w, 0), std::max(h, 0), bpp, &srcBytes))
    return false;
  zarpimg::OrderRect(rect);
  const int64_t x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
  // A rectangle ending left of or above the source is refused, but one starting past the right or
  // bottom edge yields a zero-filled image.
  if (x1 < 0 || y1 < 0 || x0 == x1 || y0 == y1) return false;

  const int64_t newW = x1 - x0, newH = y1 - y0;
  int64_t newRow, total, srcRow = 0;
  if (!zarpimg::RowBytes(newW, bpp, &newRow) || !zarpimg::MulSize(newRow, newH, &total))
    return false;
  if (w > 0) zarpimg::RowBytes(w, bpp, &srcRow);
  auto* out = static_cast<uint8_t*>(::operator new(size_t(total), std::nothrow));
  if (out == nullptr && total != 0) return false;
  if (total != 0) std::memset(out, 0, size_t(total));

  // Bytes of each row that come from the source; the rest stays zero.
  const int64_t dstStart = x0 < 0 ? -x0 * bpp / 8 : 0;
  const int64_t srcStart = x0 >= 0 ? x0 * bpp / 8 : 0;
  int64_t count;
  if (x0 >= w)
    count = 0;  // wholly right of the source
  else if (x1 > w && x0 < 0)
    count = srcRow;
  else if (x1 > w)
    count = (w - x0) * bpp / 8;
  else if (x0 < 0)
    count = x1 * bpp / 8;
  else
    count = newRow;
  // With w = 10, x0 = -2, x1 = 5 and 32 bits, newRow is 28, dstStart 8 and count 20, which fills
  // the output row exactly. When widths in bits do not divide by 8, the separately truncated
  // values may not add up; the minimum keeps the copy inside both rows.
  count = std::min({count, newRow - dstStart, srcRow - srcStart});

  const auto* src = static_cast<const uint8_t*>(imgbits);
  // A count below zero would become a huge size_t. With y0 = -2 the loop starts at output row 2,
  // the first that meets source row 0.
  if (count > 0)
    for (int64_t row = y0 < 0 ? -y0 : 0; row < newH && y0 + row < h; ++row)
      std::memcpy(out + (newH - 1 - row) * newRow + dstStart,
                  src + (h - 1 - (y0 + row)) * srcRow + srcStart, size_t(count));
  *output = out;
  return true;
}

bool ZarpImgFunc::FlipImage(void* bitsptr, int32_t width, int32_t height, int32_t bpp) const {
  if (bitsptr == nullptr || width < 1 || height < 1 || bpp < 8) return false;
  int64_t row, total;
  if (!zarpimg::RowBytes(width, bpp, &row) || !zarpimg::MulSize(row, height, &total)) return false;
  std::vector<uint8_t> tmp;
  try {
    // The spare row is obtained before any row moves, so a failed allocation leaves the image
    // unchanged.
    tmp.resize(size_t(row));
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto* bits = static_cast<uint8_t*>(bitsptr);
  // Rows are exchanged in pairs from the outside in: with height 5 these are 0 and 4, then 1 and
  // 3, while row 2 stays.
  for (int64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::memcpy(tmp.data(), bits + top * row, size_t(row));
    std::memcpy(bits + top * row, bits + bottom * row, size_t(row));
    std::memcpy(bits + bottom * row, tmp.data(), size_t(row));
  }
  return true;
}

void ZarpImgFunc::DrawRotatedImage(void*, int32_t, int32_t, const void*, int32_t, int32_t, int32_t,
                                   int32_t, double, ZARP_IMG_FORMAT) const {}
