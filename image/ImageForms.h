#pragma once
// The forms of the image library's fast paths (the scheme is in
// simd/SimdLevel.h). Every form of an entry gives the same bytes.

#include <cstdint>

#include "image/ZarpImgFunc.h"
#include "simd/SimdLevel.h"

namespace zarpimg {

// ResizeBilinear of any format, every pixel reached through GetPixel and
// SetPixel.
void ResizeBilinearGeneric(const void* inbits, int32_t inw, int32_t inh, ZARP_IMG_FORMAT fmt,
                           void* out, int32_t outw, int32_t outh);

// ResizeBilinear of a 4-byte format; the bytes of a pixel are independent of
// one another. Plain is the generic resize; Scalar works on the bytes
// directly with the same double-precision terms in the same order.
using Resize32Form = void (*)(const void* inbits, int32_t inw, int32_t inh, void* out, int32_t outw,
                              int32_t outh);
void ResizeBilinear32Plain(const void* inbits, int32_t inw, int32_t inh, void* out, int32_t outw,
                           int32_t outh);
void ResizeBilinear32Scalar(const void* inbits, int32_t inw, int32_t inh, void* out, int32_t outw,
                            int32_t outh);

struct Forms {
  Resize32Form resizeBilinear32;
};

Forms ChooseForms(simd::Level level);
using FormsTable = simd::Table<Forms, ChooseForms>;

}  // namespace zarpimg
