#pragma once
// The forms of the video library's fast paths (the scheme is in
// simd/SimdLevel.h). Every form of an entry gives the same bytes.

#include <cstdint>

#include "simd/SimdLevel.h"
#include "video/FrameConvert.h"

namespace framewell {

// The 4:2:0 conversion of ConvertYuv420Rows. Both forms are the same integer
// loops; Plain is compiled for the processor family's base instruction set,
// Avx2 lets the vectoriser use AVX2.
using ConvertForm = void (*)(const YuvPlanes& in, int width, int height, bool fullRange,
                             YuvMatrix matrix, int rowBegin, int rowEnd, uint8_t* out);
void ConvertYuv420RowsPlain(const YuvPlanes& in, int width, int height, bool fullRange,
                            YuvMatrix matrix, int rowBegin, int rowEnd, uint8_t* out);
#if defined(__x86_64__) || defined(__i386__)
void ConvertYuv420RowsAvx2(const YuvPlanes& in, int width, int height, bool fullRange,
                           YuvMatrix matrix, int rowBegin, int rowEnd, uint8_t* out);
#endif

// The same with every pixel placed by a Placement (ConvertYuv420Placed).
using ConvertPlacedForm = void (*)(const YuvPlanes& in, int width, int height, bool fullRange,
                                   YuvMatrix matrix, const Placement& place, uint8_t* out);
void ConvertYuv420PlacedPlain(const YuvPlanes& in, int width, int height, bool fullRange,
                              YuvMatrix matrix, const Placement& place, uint8_t* out);
#if defined(__x86_64__) || defined(__i386__)
void ConvertYuv420PlacedAvx2(const YuvPlanes& in, int width, int height, bool fullRange,
                             YuvMatrix matrix, const Placement& place, uint8_t* out);
#endif

struct Forms {
  ConvertForm convertYuv420;
  ConvertPlacedForm convertYuv420Placed;
};

Forms ChooseForms(simd::Level level);
using FormsTable = simd::Table<Forms, ChooseForms>;

}  // namespace framewell
