#pragma once

// The two ways ResizeBilinear is computed. The generic one reaches every pixel
// through GetPixel and SetPixel; the 32-bit one works on the bytes directly with
// the same double-precision terms in the same order, so both give the same bytes.
// ResizeBilinear picks the 32-bit kernel for 32-bit formats.

#include <cstdint>

#include "image/ZarpImgFunc.h"

namespace zarpimg {

void ResizeBilinearGeneric(const void* inbits, int32_t inw, int32_t inh, ZARP_IMG_FORMAT fmt,
                           void* out, int32_t outw, int32_t outh);

// Any 4-byte format; the bytes of a pixel are independent of one another.
void ResizeBilinear32(const void* inbits, int32_t inw, int32_t inh, void* out, int32_t outw,
                      int32_t outh);

}  // namespace zarpimg
