// Lossy LZW: trades exactness on a few pixels for longer LZW strings.
//
// The GIF compressor codes a pixel string as long as its table knows it;
// noise ends every string early. Here a pixel whose index does not continue
// the current string is exchanged for another whose palette colour lies
// within a tolerance of it, when that one does continue the string. The
// rewrite follows the compressor's own greedy walk (the same table, clear
// codes at the same places), so coding the rewritten indices with the
// plain GIF compressor gives exactly the string matches found here.
#pragma once

#include <cstdint>
#include <vector>

#include "fine/Palette.h"
#include "simd/SimdLevel.h"

namespace fine {

// Rewrites a w × h index image (rows bottom first, as the writer takes it)
// in the order the writer codes it (top row first). A stand-in may be at a
// squared distance (fine/Colour.h) of up to `tolerance2` from the pixel's
// source colour, or no farther than the index it replaces when that one is
// farther already. The source colours are the raw frame's pixels under
// `rect` (the image's place in the frame); without a frame, the colour of
// the index stands for the source. 0 leaves the image as it is.
// kTransparentIndex is never exchanged, in either direction, so what a
// frame leaves alone stays alone. With `activity` (w × h, an ActivityMap)
// the limit shrinks with a pixel's smoothness (fine/Smoothness.h), to
// nothing on a wholly smooth one: a stand-in there would undo the dither
// and bring the bands back.
// With the frame's height `frameHeight` (and the frame), the limit grows on
// grain: by a twenty-fourth for each step of GrainAt (below) above 12, up
// to four times. Grain hides the stand-ins' errors and ends strings at
// every pixel, so an exchange there buys the most; an edge, as busy by the
// activity, ends few strings and shows every error, and keeps the limit.
// With `codes`, the walk also writes the LZW stream the writer's compressor
// makes of the rewritten image (minimum code size 8, rows in file order,
// for ZarpGIFFile::EncodeCompressedImage), so that the image need not be
// compressed again; it is left empty when nothing was rewritten (no
// tolerance, fewer than two colours, no string table).
// Returns the number of pixels exchanged. Above the plain level `level`
// keeps, beside the string table, the set of bytes that continue each
// string, and measures only the stand-ins that do; every level exchanges
// the same pixels for the same stand-ins.
int64_t LossyRewrite(uint8_t* indices, int32_t w, int32_t h, const Palette& palette,
                     int32_t tolerance2, const uint8_t* frame = nullptr, int32_t frameWidth = 0,
                     int32_t rectX = 0, int32_t rectY = 0, const uint8_t* activity = nullptr,
                     std::vector<uint8_t>* codes = nullptr, simd::Level level = simd::Active(),
                     int32_t frameHeight = 0);

// How grainy a raw frame (width × height pixels) is at (x, y): twice the
// smaller of its two second differences, across and along the rows, summed
// over the primaries. Noise of σ levels gives about 10σ, as the activity
// (fine/Smoothness.h) nearly; a straight edge or an even gradient next to
// nothing, since along it nothing bends. 0 on the frame's border.
int32_t GrainAt(const uint8_t* frame, int32_t width, int32_t height, int32_t x, int32_t y);
using GrainForm = int32_t (*)(const uint8_t* frame, int32_t width, int32_t height, int32_t x,
                              int32_t y);
#if defined(__x86_64__) || defined(__i386__)
// The same with 16-bit lanes, across and along at once: for the walk from
// AVX2 on.
int32_t GrainAtAvx2(const uint8_t* frame, int32_t width, int32_t height, int32_t x, int32_t y);
#endif

}  // namespace fine
