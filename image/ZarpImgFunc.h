#pragma once

// Image operations over raw pixel buffers in several pixel formats.
//
// Conventions shared by every operation:
// - A colour value is a 32-bit word with red in bits 0-7, green 8-15, blue 16-23 and
//   alpha 24-31 (see RGBA).
// - Buffers hold h rows of w pixels, packed (a row is w * bpp / 8 bytes) unless a
//   stride is given, and are addressed bottom-up: the first row in memory is the
//   bottom of the picture. Coordinates count from the top-left corner.
// - A palette is an array of 256 colour values.
// - Buffers handed back through an output pointer (padding copies, BlendImages,
//   MakeImageRect) are allocated with the plain form of operator new; release them
//   with ZarpImgFunc::FreeBuffer (the plain operator delete).
// - Nothing throws. Every write stays inside the buffer whose size the arguments
//   describe; a size whose byte count does not fit in 64 bits (or, where a size is
//   returned, in 32 bits) is refused.

#include <cstdint>
#include <functional>

// Pixel formats. The names list the components from the lowest-addressed byte
// upward; for 16-bit pixels (little-endian words) from the least significant bits.
// Values 0, 1, 3, 4, 9, 12, 13 and 14 are part of the range but name no layout.
enum ZARP_IMG_FORMAT : int32_t {
  FMT_PAL8 = 2,       // one byte, an index into a palette of 256 colour values
  FMT_RGB565 = 5,     // red 0-4, green 5-10, blue 11-15
  FMT_BGR565 = 6,     // blue 0-4, green 5-10, red 11-15
  FMT_A1_16 = 7,      // alpha flag in bit 15, colour fields not defined here
  FMT_BGRA5551 = 8,   // blue 0-4, green 5-9, red 10-14, alpha flag 15
  FMT_RGB24 = 10,     // bytes red, green, blue
  FMT_BGR24 = 11,     // bytes blue, green, red
  FMT_RGBA32 = 15,    // bytes red, green, blue, alpha
  FMT_BGRA32 = 16,    // bytes blue, green, red, alpha
};

// Row order for GetPixel. Any nonzero value means top-down.
enum ZARP_ROWORDER : int32_t {
  ROWORDER_BOTTOMUP = 0,  // row Y is memory row h - 1 - Y
  ROWORDER_TOPDOWN = 1,   // row Y is memory row Y
};

// Blend factors of BlendPixels / BlendImages; each yields four factors 0..255,
// one per byte position of a colour value.
enum ZARP_BLEND_FACTOR : int32_t {
  BLEND_ZERO = 0,
  BLEND_ONE = 1,
  BLEND_SRCCOLOR = 2,
  BLEND_INVSRCCOLOR = 3,
  BLEND_DESTCOLOR = 4,
  BLEND_INVDESTCOLOR = 5,
  BLEND_SRCALPHA = 6,
  BLEND_INVSRCALPHA = 7,
  BLEND_DESTALPHA = 8,
  BLEND_INVDESTALPHA = 9,
};

class ZarpImgFunc {
 public:
  // Called by ConvolutionMatrix with the percentage of rows begun; empty by default.
  std::function<void(float)> progressCallback;

  // Releases a buffer that an operation of this class handed back.
  static void FreeBuffer(void* p);

  // ---- Pixel formats and pixel access -------------------------------------------

  // Bits per pixel of a format; 0 for a value without a layout.
  static int32_t GetbppFromFormat(ZARP_IMG_FORMAT Format);
  // True for the values 1, 2, 7, 8, 15 and 16.
  bool HasAlpha(ZARP_IMG_FORMAT format) const;

  // Colour value of pixel (X, Y). RowSize is the stride in bytes, or -1 for packed
  // rows. Answers 0 outside the image, past the buffer's end (RowSize * h bytes),
  // for FMT_PAL8 without a palette, for a null buffer, and for formats it does not
  // decode (FMT_BGR565, FMT_A1_16 and the values without a layout).
  static int32_t GetPixel(const void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                          const uint32_t* palette, int32_t X, int32_t Y, ZARP_ROWORDER RowOrder,
                          int32_t RowSize);
  // Stores clr at pixel (X, Y) of a packed bottom-up image. FMT_PAL8 writes the
  // highest palette index whose colour (alpha not compared) equals clr, or leaves
  // the pixel alone. Does nothing outside the image, for a null buffer, and for
  // formats it does not encode (FMT_RGB565, FMT_A1_16, FMT_RGB24, no layout).
  static void SetPixel(void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                       const uint32_t* palette, int32_t X, int32_t Y, uint32_t clr);
  // Address of pixel (X, Y) of a packed bottom-up image; nothing is checked.
  uint8_t* GetPixelPtr(void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format, int32_t X,
                       int32_t Y) const;

  static uint32_t RGBA(uint8_t R, uint8_t G, uint8_t B, uint8_t A);
  // Exchanges bytes 0 and 2 of the value in place.
  static void BGRAtoRGBA(uint32_t& BGRA);

  // Rows padded with zero bytes to a multiple of 4 bytes. The two sizes answer -1
  // for negative arguments or a size that does not fit in 32 bits.
  int32_t ComputePaddingSize(int32_t w, int32_t h, int32_t bpp) const;
  int32_t ComputeSizeWithPadding(int32_t w, int32_t h, int32_t bpp) const;
  // New padded copy of Height rows of RowSize bytes. False (with a null output and
  // size 0) for a null source with rows to copy, negative sizes, an oversized image
  // or a failed allocation.
  bool AddPadding(const void* UnpaddedBits, int32_t RowSize, int32_t Height,
                  uint8_t** PaddedOutput, int32_t* SizeOutput) const;
  // New packed copy of a padded image. False (null output, size 0) for a null
  // source, Width or Height below 1, BitsPerPixel below 1, an oversized image or a
  // failed allocation.
  bool RemovePadding(const void* PaddedBits, int32_t Width, int32_t Height, int32_t BitsPerPixel,
                     uint8_t** UnpaddedOutput, int32_t* SizeOutput) const;

  // ---- Resize -----------------------------------------------------------------

  // Bilinear scaling in double precision on a grid aligned at the top-left corners;
  // neighbours beyond the source read as 0 (so enlarging fades the last column and
  // row toward 0). fmt must be one that GetPixel decodes and SetPixel encodes. The
  // four bytes of a 32-bit pixel are treated alike, so FMT_RGBA32 serves any 32-bit
  // byte order. Nothing is written when outw or outh is below 1. Returns true.
  static bool ResizeBilinear(const void* inbits, int32_t inw, int32_t inh, ZARP_IMG_FORMAT fmt,
                             void* AllocatedOutput, int32_t outw, int32_t outh);
  // Nearest-neighbour scaling of bpp / 8 bytes per pixel. Returns true.
  static bool ResizeQuick(const void* inbits, int32_t inw, int32_t inh, int32_t bpp,
                          void* AllocatedOutput, int32_t outw, int32_t outh);
};
