// Pixel formats, single-pixel reads and writes, and the row padding copies.

#include <cstring>
#include <new>

#include "image/ImgSize.h"
#include "image/PixelCodec.h"
#include "image/ZarpImgFunc.h"

using zarpimg::MulSize;
using zarpimg::RowBytes;
using zarpimg::RowPadding;

// Reads and writes single pixels in raw image buffers and makes copies with or without row
// padding. A format value is turned into a bit count, which gives the byte offset; the read leaves
// the component layout to DecodePixel, while the write packs the bytes itself. Y counts from the
// top, so it is mirrored before bottom-up memory is addressed. The padding copies share one row
// loop that allocates the result with operator new; the caller owns that buffer and releases it
// through FreeBuffer.
void ZarpImgFunc::FreeBuffer(void* p) { ::operator delete(p); }

int32_t ZarpImgFunc::GetbppFromFormat(ZARP_IMG_FORMAT Format) {
  switch (Format) {
    case FMT_PAL8:
      return 8;
    case FMT_RGB565:
    case FMT_BGR565:
    case FMT_A1_16:
    case FMT_BGRA5551:
      return 16;
    case FMT_RGB24:
    case FMT_BGR24:
      return 24;
    case FMT_RGBA32:
    case FMT_BGRA32:
      return 32;
  }
  // With 0 bits the offset falls on the row start, so GetPixel and SetPixel rely on their later
  // format switch to reject the value.
  return 0;
}

bool ZarpImgFunc::HasAlpha(ZARP_IMG_FORMAT format) const {
  // The cast lets the switch accept 1, which has no enumerator and for which GetbppFromFormat
  // answers 0.
  switch (static_cast<int32_t>(format)) {
    case 1:
    case FMT_PAL8:
    case FMT_A1_16:
    case FMT_BGRA5551:
    case FMT_RGBA32:
    case FMT_BGRA32:
      return true;
  }
  return false;
}

int32_t ZarpImgFunc::GetPixel(const void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                              const uint32_t* palette, int32_t X, int32_t Y, ZARP_ROWORDER RowOrder,
                              int32_t RowSize) {
  if (X < 0 || X >= w || Y < 0 || Y >= h || imgbits == nullptr) return 0;
  const int64_t bpp = GetbppFromFormat(format);
  // Mirroring maps 0..h-1 onto itself, so the range check above still holds: with h = 3, row 0
  // becomes memory row 2.
  if (RowOrder == ROWORDER_BOTTOMUP) Y = h - 1 - Y;
  int64_t rowSize = 0;
  if (RowSize == -1) {
    RowBytes(w, bpp, &rowSize);
  } else if (RowSize >= 0) {
    rowSize = RowSize;
  } else {
    return 0;  // a negative stride would address memory before the buffer
  }
  int64_t total;
  if (!MulSize(rowSize, h, &total)) return 0;
  const int64_t offset = bpp * X / 8 + rowSize * Y;
  // The whole pixel must lie inside the rows, not only its first byte: a stride
  // shorter than a pixel would otherwise read past the end.
  if (offset + (bpp + 7) / 8 > total) return 0;

  // FMT_BGR565 is written by SetPixel but reads as 0 here, as documented.
  zarpimg::Rgba c;
  // The palette test has to come before DecodePixel, which indexes the palette without checking
  // it.
  if (format == FMT_BGR565 || (format == FMT_PAL8 && palette == nullptr) ||
      !zarpimg::DecodePixel(static_cast<const uint8_t*>(imgbits) + offset, format, palette, &c))
    return 0;
  // An alpha above 127 sets the top bit and makes the result negative; cast it back to uint32_t
  // before shifting components out.
  return static_cast<int32_t>(zarpimg::ToValue(c));
}

void ZarpImgFunc::SetPixel(void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                           const uint32_t* palette, int32_t X, int32_t Y, uint32_t clr) {
  if (imgbits == nullptr || X < 0 || X >= w || Y < 0 || Y >= h) return;
  const int64_t bpp = GetbppFromFormat(format);
  Y = h - 1 - Y;
  int64_t rowSize = 0, total = 0;
  RowBytes(w, bpp, &rowSize);
  if (!MulSize(rowSize, h, &total)) return;
  const int64_t offset = rowSize * Y + bpp * X / 8;
  if (offset + (bpp + 7) / 8 > total) return;

  uint8_t* p = static_cast<uint8_t*>(imgbits) + offset;
  const uint32_t R = clr & 0xFF, G = (clr >> 8) & 0xFF, B = (clr >> 16) & 0xFF, A = clr >> 24;
  switch (format) {
    case FMT_PAL8:
      if (palette == nullptr) return;
      // The highest matching index is the one that stands.
      for (int i = 255; i >= 0; --i) {
        // XOR leaves zero bits where the colours agree and the mask drops alpha, so 0xFF102030
        // matches 0x00102030.
        if (((palette[i] ^ clr) & 0x00FFFFFF) == 0) {
          p[0] = uint8_t(i);
          return;
        }
      }
      return;
    case FMT_BGR565:
      // R = 200, G = 100, B = 50 become the fields 25, 25 and 6; alpha is dropped.
      zarpimg::PutWord16(p, (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3));
      return;
    case FMT_BGRA5551:
      // The integer scaling takes 255 to 1020 / 33 = 30, so a field cannot spill out of its 5
      // bits.
      zarpimg::PutWord16(
          p, (R * 4 / 33) << 10 | (G * 4 / 33) << 5 | (B * 4 / 33) | (A > 127 ? 0x8000 : 0));
      return;
    case FMT_BGR24:
      p[0] = uint8_t(B);
      p[1] = uint8_t(G);
      p[2] = uint8_t(R);
      return;
    case FMT_RGBA32:
      p[0] = uint8_t(R);
      p[1] = uint8_t(G);
      p[2] = uint8_t(B);
      p[3] = uint8_t(A);
      return;
    case FMT_BGRA32:
      p[0] = uint8_t(B);
      p[1] = uint8_t(G);
      p[2] = uint8_t(R);
      p[3] = uint8_t(A);
      return;
    default:
      return;
  }
}

// In a 4 x 3 image of 32 bits, pixel (1, 0) lies at 16 * 2 + 4 = 36 bytes.
uint8_t* ZarpImgFunc::GetPixelPtr(void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                                  int32_t X, int32_t Y) const {
  const int64_t bpp = GetbppFromFormat(format);
  const int64_t rowSize = bpp * w / 8;
  return static_cast<uint8_t*>(imgbits) + rowSize * (int64_t(h) - 1 - Y) + bpp * X / 8;
}

uint32_t ZarpImgFunc::RGBA(uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  // Each byte is widened first, because a promoted int shifted by 24 would reach its sign bit for
  // A above 127.
  return uint32_t(A) << 24 | uint32_t(B) << 16 | uint32_t(G) << 8 | uint32_t(R);
}

void ZarpImgFunc::BGRAtoRGBA(uint32_t& BGRA) {
  const uint32_t v = BGRA;
  // Bytes 1 and 3 pass through the last mask: 0x11223344 becomes 0x11443322, and a second call
  // restores it.
  BGRA = ((v >> 16) & 0xFF) | ((v & 0xFF) << 16) | (v & 0xFF00FF00);
}

int32_t ZarpImgFunc::ComputePaddingSize(int32_t w, int32_t h, int32_t bpp) const {
  int64_t row, pad;
  if (h < 0 || !RowBytes(w, bpp, &row) || !MulSize(RowPadding(row), h, &pad)) return -1;
  return zarpimg::FitsInt32(pad) ? int32_t(pad) : -1;
}

int32_t ZarpImgFunc::ComputeSizeWithPadding(int32_t w, int32_t h, int32_t bpp) const {
  // w * h * bpp / 8 plus the padding of every row.
  int64_t row, bits, pad;
  if (w < 0 || h < 0 || bpp < 0 || !RowBytes(w, bpp, &row) || !MulSize(w, h, &bits) ||
      !MulSize(bits, bpp, &bits) || !MulSize(RowPadding(row), h, &pad))
    return -1;
  // The bits of the whole image are divided once: w = 3, h = 2, bpp = 24 gives 144 / 8 = 18, plus
  // 3 padding bytes for each row, 24 in all.
  const int64_t total = bits / 8 + pad;
  return zarpimg::FitsInt32(total) ? int32_t(total) : -1;
}

namespace {

// Copies Height rows of rowBytes from a source with stride srcStride into a new
// buffer with stride dstStride (zero-filled). False, with *out null and *size 0,
// when the result would not fit in 32 bits or cannot be allocated.
bool CopyRows(const uint8_t* src, int64_t srcStride, int64_t dstStride, int64_t rowBytes,
              int64_t height, uint8_t** out, int32_t* size) {
  *out = nullptr;
  if (size) *size = 0;
  int64_t total;
  if (!MulSize(dstStride, height, &total) || !zarpimg::FitsInt32(total)) return false;
  auto* buf = static_cast<uint8_t*>(::operator new(size_t(total), std::nothrow));
  // A null pointer is a failure only when bytes were wanted; an empty image succeeds with size 0.
  if (buf == nullptr && total != 0) return false;
  if (total != 0) std::memset(buf, 0, size_t(total));
  for (int64_t i = 0; i < height; ++i)
    std::memcpy(buf + i * dstStride, src + i * srcStride, size_t(rowBytes));
  *out = buf;
  if (size) *size = int32_t(total);
  return true;
}

}  // namespace

bool ZarpImgFunc::AddPadding(const void* UnpaddedBits, int32_t RowSize, int32_t Height,
                             uint8_t** PaddedOutput, int32_t* SizeOutput) const {
  if (PaddedOutput == nullptr) return false;
  if (RowSize < 0 || Height < 0 || (UnpaddedBits == nullptr && RowSize > 0 && Height > 0)) {
    *PaddedOutput = nullptr;
    if (SizeOutput) *SizeOutput = 0;
    return false;
  }
  // The sum is 64-bit because a RowSize near the int32_t limit would overflow once padded. Rows of
  // 5 bytes get a stride of 8.
  const int64_t stride = int64_t(RowSize) + RowPadding(RowSize);
  return CopyRows(static_cast<const uint8_t*>(UnpaddedBits), RowSize, stride, RowSize, Height,
                  PaddedOutput, SizeOutput);
}

bool ZarpImgFunc::RemovePadding(const void* PaddedBits, int32_t Width, int32_t Height,
                                int32_t BitsPerPixel, uint8_t** UnpaddedOutput,
                                int32_t* SizeOutput) const {
  if (UnpaddedOutput == nullptr) return false;
  int64_t row;
  if (PaddedBits == nullptr || Width < 1 || Height < 1 || BitsPerPixel < 1 ||
      !RowBytes(Width, BitsPerPixel, &row)) {
    *UnpaddedOutput = nullptr;
    if (SizeOutput) *SizeOutput = 0;
    return false;
  }
  // The source advances by the padded stride but only row bytes are taken: 9-byte rows are read
  // every 12 bytes and written every 9.
  return CopyRows(static_cast<const uint8_t*>(PaddedBits), row + RowPadding(row), row, row, Height,
                  UnpaddedOutput, SizeOutput);
}
