#pragma once

// Resampling of 4-byte pixels to any size, in integer arithmetic only, so that
// the bytes are the same on every processor and with every compiler.
//
// Each axis on its own: when it shrinks (or keeps its size), an area filter:
// an output pixel is the mean of the source it covers, each source pixel
// weighted by the exact length of its overlap; when it grows, linear
// interpolation between the two nearest source pixel centres, the edge pixels
// held. Both give exact integer weights, and the output is the weighted sum
// divided once, rounded to nearest (halves up). The four bytes of a pixel are
// filtered alike, so any 4-byte layout works. Rows are rows: a bottom-up image
// comes out bottom-up.

#include <cstdint>

namespace zarpimg {

// True when the sizes can be resampled: every side ≥ 1, output sides at most
// 65535, and weight sums that fit the 64-bit accumulators (any source whose
// width × height × 4 bytes fits in 32 bits does).
bool AreaResizeFits(int32_t inw, int32_t inh, int32_t outw, int32_t outh);

// The filter, one output row at a time: the source rows it needs are summed
// column by column, then each row sum across the columns. No buffer beyond one
// row of sums. False (nothing written) when AreaResizeFits is false or memory
// runs out.
bool AreaResize(const uint8_t* in, int32_t inw, int32_t inh, uint8_t* out, int32_t outw,
                int32_t outh);

// The same result the plain way: every output byte is the double sum over the
// whole source of the two axes' weights, each worked out from its definition.
// Slow, and no form to run (far slower than the filter on any frame): the
// definition the filter is tested against.
bool AreaResizeByDefinition(const uint8_t* in, int32_t inw, int32_t inh, uint8_t* out, int32_t outw,
                            int32_t outh);

}  // namespace zarpimg
