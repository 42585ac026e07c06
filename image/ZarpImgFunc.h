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

#include "simd/SimdLevel.h"

// Pixel formats. The names list the components from the lowest-addressed byte
// upward; for 16-bit pixels (little-endian words) from the least significant bits.
// Values 0, 1, 3, 4, 9, 12, 13 and 14 are part of the range but name no layout.
enum ZARP_IMG_FORMAT : int32_t {
  FMT_PAL8 = 2,      // one byte, an index into a palette of 256 colour values
  FMT_RGB565 = 5,    // red 0-4, green 5-10, blue 11-15
  FMT_BGR565 = 6,    // blue 0-4, green 5-10, red 11-15
  FMT_A1_16 = 7,     // alpha flag in bit 15, colour fields not defined here
  FMT_BGRA5551 = 8,  // blue 0-4, green 5-9, red 10-14, alpha flag 15
  FMT_RGB24 = 10,    // bytes red, green, blue
  FMT_BGR24 = 11,    // bytes blue, green, red
  FMT_RGBA32 = 15,   // bytes red, green, blue, alpha
  FMT_BGRA32 = 16,   // bytes blue, green, red, alpha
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
  bool AddPadding(const void* UnpaddedBits, int32_t RowSize, int32_t Height, uint8_t** PaddedOutput,
                  int32_t* SizeOutput) const;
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
  // Every level gives the same bytes (image/ImageForms.h).
  static bool ResizeBilinear(const void* inbits, int32_t inw, int32_t inh, ZARP_IMG_FORMAT fmt,
                             void* AllocatedOutput, int32_t outw, int32_t outh,
                             simd::Level level = simd::Active());
  // Nearest-neighbour scaling of bpp / 8 bytes per pixel. Returns true.
  static bool ResizeQuick(const void* inbits, int32_t inw, int32_t inh, int32_t bpp,
                          void* AllocatedOutput, int32_t outw, int32_t outh);
  // ---- Format conversion and palette search -------------------------------------

  // Converts inw x inh pixels (taken in memory order, rows ignored) into result.
  // Same format on both sides: a copy (overlap allowed), and for FMT_PAL8 also the
  // palette. Otherwise only these pairs, anything else returns false and writes
  // nothing:
  //   FMT_PAL8     -> FMT_BGRA5551 (flag always set), FMT_BGR24, FMT_BGRA32
  //   FMT_BGRA5551 -> FMT_PAL8, FMT_BGR24, FMT_BGRA32
  //   FMT_RGB565   -> FMT_BGRA32        FMT_BGR565 -> FMT_BGRA32, FMT_PAL8
  //   FMT_BGR24    -> FMT_PAL8, FMT_BGRA5551 (flag always set), FMT_BGRA32
  //   FMT_RGB24    -> FMT_RGBA32        FMT_RGBA32 -> FMT_RGB24
  //   FMT_BGRA32   -> FMT_PAL8, FMT_BGRA5551 (flag when alpha > 127), FMT_BGR24
  // To FMT_PAL8: an image of at most 256 colours gets an exact palette in order of
  // first appearance in outPalette; a larger one is mapped onto inPalette (copied to
  // outPalette), which must then be given. Also false for a null inptr or result, a
  // FMT_PAL8 source without inPalette, a palette to write but no outPalette, and
  // negative or oversized sizes.
  bool ChangeImageFormat(const void* inptr, int32_t inw, int32_t inh, ZARP_IMG_FORMAT informat,
                         const uint32_t* inPalette, ZARP_IMG_FORMAT desiredformat, void* result,
                         uint32_t* outPalette) const;
  // True when the image holds more than 256 distinct colour values (read through
  // GetPixel without a palette, so a FMT_PAL8 or FMT_BGR565 image reads as one colour).
  bool HasMoreThan256Colors(const void* imgbits, int32_t w, int32_t h,
                            ZARP_IMG_FORMAT format) const;
  // Nearest of the first MaxSearchCount entries (at most 256; entry 0 always) by the
  // sum of absolute component differences, alpha included unless IgnoreAlpha. Ties
  // keep the lowest index. The errors are Color's component minus the entry's.
  // False only for a null palette.
  bool FindClosestMatchInPalette(uint32_t Color, const uint32_t* palette, bool IgnoreAlpha,
                                 int32_t& OutIndex, int32_t& Rerr, int32_t& Gerr, int32_t& Berr,
                                 int32_t& Aerr, int32_t MaxSearchCount, int32_t* TotalError) const;
  // First of the first MaxSearchCount entries (at most 256) equal to Color in all 32 bits.
  bool IsColorInPalette(uint32_t Color, const uint32_t* Palette, int32_t MaxSearchCount,
                        int32_t& OutputIndex) const;

  // ---- Compositing -----------------------------------------------------------

  // Source over destination, same size and format: FMT_A1_16 and FMT_BGRA5551 copy
  // the pixels whose flag is set, FMT_RGBA32 and FMT_BGRA32 go to AlphaBlend32.
  bool AlphaBlend(const void* srcbits, void* destbits, ZARP_IMG_FORMAT Format, int32_t width,
                  int32_t height) const;
  bool AlphaBlend16(const void* srcbits, void* destbits, int32_t w, int32_t h) const;
  // dest = ((255 - a) * dest + a * src) / 255 on all four bytes, a the source alpha;
  // pixels with a = 0 are left.
  bool AlphaBlend32(const void* srcbits, void* destbits, int32_t w, int32_t h) const;
  // Source placed at (X, Y) of a destination, clipped to it. 32-bit formats blend the
  // colour by the source alpha and add the alpha (limited to 255); 16-bit formats with
  // a flag copy flagged pixels. False for other formats.
  bool AlphaBlt(const void* srcbits, int32_t srcwidth, int32_t srcheight, void* destbits,
                int32_t destwidth, int32_t destheight, ZARP_IMG_FORMAT Format, int32_t X,
                int32_t Y) const;
  bool MergeLayers32(const void* srcbits, void* destbits, int32_t width, int32_t height) const;
  // New FMT_BGRA32 image of BlendPixels over every pixel pair; *result is a buffer
  // to release with FreeBuffer, or null on false.
  bool BlendImages(const void* srcbits, ZARP_IMG_FORMAT SrcFormat, const void* destbits,
                   ZARP_IMG_FORMAT DestFormat, int32_t width, int32_t height,
                   ZARP_BLEND_FACTOR SrcFactor, ZARP_BLEND_FACTOR DestFactor,
                   uint8_t** result) const;
  // out = (Pixel2 * destination factor + Pixel1 * source factor) / 255 per byte,
  // limited to 255. Pixel1 is the source, Pixel2 the destination.
  uint32_t BlendPixels(uint32_t Pixel1, uint32_t Pixel2, ZARP_BLEND_FACTOR SrcFactor,
                       ZARP_BLEND_FACTOR DestFactor) const;
  // The four factors of Factor; an unknown value leaves out_Blend as it was.
  void GetBlendFactor(uint32_t SrcPixel, uint32_t DestPixel, ZARP_BLEND_FACTOR Factor,
                      uint8_t out_Blend[4]) const;

  // ---- Rectangle copies -------------------------------------------------------

  // Opaque copy of a source into a destination at (destX, destY), clipped to the
  // destination on every side. DrawImg draws nothing when destY is negative.
  // False for a null buffer, negative sizes or a negative bppOfBoth.
  bool Blt(void* destbits, int32_t destw, int32_t desth, int32_t destX, int32_t destY,
           const void* srcbits, int32_t srcw, int32_t srch, int32_t bppOfBoth) const;
  bool DrawImg(void* destbits, int32_t destw, int32_t desth, int32_t destX, int32_t destY,
               const void* srcbits, int32_t srcw, int32_t srch, int32_t bppOfBoth) const;
  // Copies the rectangle srcrect (x0, y0, x1, y1; x1 and y1 exclusive) to (destx,
  // desty), either image in either row order. srcrect is put in order and clamped to
  // the source in place; the copy is clipped to the destination.
  void CopyRect(const void* srcimg, int32_t srcw, int32_t srch, ZARP_ROWORDER srcorder,
                int32_t* srcrect, void* destimg, int32_t destw, int32_t desth, int32_t destx,
                int32_t desty, ZARP_ROWORDER destorder, int32_t bppofboth) const;
  // Fills row y with w copies of the pixel at pixelptr; nothing outside the image.
  void HLine(void* imgbits, int32_t w, int32_t h, int32_t bpp, int32_t y,
             const void* pixelptr) const;
  // New image of the rectangle (put in order in place); parts outside the source are
  // zero. *output is a buffer to release with FreeBuffer, or null on false.
  bool MakeImageRect(const void* imgbits, int32_t w, int32_t h, int32_t bpp,
                     const uint32_t* palette, int32_t* rect, uint8_t** output) const;
  // Reverses the order of the rows in place.
  bool FlipImage(void* bitsptr, int32_t width, int32_t height, int32_t bpp) const;
  // Not implemented: does nothing.
  void DrawRotatedImage(void* canvas, int32_t canvasw, int32_t canvash, const void* srcbits,
                        int32_t srcw, int32_t srch, int32_t xoffset, int32_t yoffset, double angle,
                        ZARP_IMG_FORMAT fmt) const;

  // ---- Colour models --------------------------------------------------------
  // Hue is -999.0 when undefined (grey). The lightness model counts hue in sextants
  // (-1 up to 5), the value model in degrees (0 up to 360).

  int32_t GetMax(int32_t R, int32_t G, int32_t B) const;
  int32_t GetMin(int32_t R, int32_t G, int32_t B) const;
  double GetLum(int32_t R, int32_t G, int32_t B) const;
  double GetSat(int32_t R, int32_t G, int32_t B) const;
  void RGBtoHSL(int32_t R, int32_t G, int32_t B, double& outH, double& outS, double& outL) const;
  // Blue in byte 0, green in byte 1, red in byte 2, 255 in byte 3: red and blue are
  // exchanged with respect to a colour value and to HSVtoRGB.
  uint32_t GetRGB(double H, double S, double L) const;
  static void RGBtoHSV(int32_t R, int32_t G, int32_t B, double& outH, double& outS, double& outV);
  // A colour value (red in byte 0), alpha 255. A hue outside 0 up to 360 is taken
  // modulo 360.
  uint32_t HSVtoRGB(double H, double S, double V) const;

  // ---- Filters and image tests --------------------------------------------------

  // Grey level (byte 0 + byte 1 + byte 2) / 3 of every pixel, alpha kept. For
  // FMT_PAL8 the indices become grey levels and the palette the grey ramp.
  void ToGrayscale(void* bits, int32_t w, int32_t h, ZARP_IMG_FORMAT Format,
                   uint32_t* palette) const;
  // 3 x 3 filter, weights in row order from the top-left neighbour, sums divided by
  // Divisor (truncating) and limited to 0..255; alpha kept; pixels outside read as 0.
  // Reports the percentage of rows begun through progressCallback. Pixels that
  // SetPixel cannot store keep their value. False when MatrixWidth is not 3, for a
  // zero Divisor, a null image or matrix, or an oversized image.
  bool ConvolutionMatrix(void* bits, int32_t width, int32_t height, ZARP_IMG_FORMAT fmt,
                         const uint32_t* palette, int32_t MatrixWidth, const int32_t* Matrix,
                         int32_t Divisor);
  int32_t Constrain(int32_t value, int32_t min, int32_t max) const;
  // True when every pixel of the row / column / image has alpha 0. Formats without
  // alpha are never transparent; a row or column outside the image is.
  bool IsRowTransparent(const void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                        const uint32_t* pal, int32_t rownumber) const;
  bool IsColumnTransparent(const void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                           const uint32_t* pal, int32_t colnumber) const;
  bool IsImageTransparent(const void* imgbits, int32_t w, int32_t h, ZARP_IMG_FORMAT format,
                          const uint32_t* pal, int32_t colnumber) const;
  // Puts RectXYXY in order in place, then tests x0 <= x < x1 and y0 <= y < y1.
  bool IsInRect(const int32_t PointXY[2], int32_t RectXYXY[4]) const;
  static int32_t SmallestEdgeDistance(int32_t x, int32_t y, int32_t w, int32_t h);
  // Not implemented: answers 0.
  int32_t ComparePixels(uint32_t p1, uint32_t p2) const;
};
