#pragma once
// The forms of the GIF writer's LZW coder (the scheme is in simd/SimdLevel.h).
// Each codes n pixels of an index image (rows in file order, minimum code
// size 8, n checked by the caller) into a new[] buffer the caller owns, and
// all give the same bytes.

#include <cstdint>

#include "simd/SimdLevel.h"

namespace zarpgif {

using CompressForm = bool (*)(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize);

// Bit-by-bit packing into a four-bytes-per-pixel buffer, a fresh table per
// image, a 2 MB refill per clear code.
bool CompressPlain(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize);
// The plain form with the refill replaced by undoing the touched entries:
// the step between the two, so that a fault of the table reset shows apart
// from one of the packing. Not a level of its own.
bool CompressPlainTouchedReset(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize);
// Word-wise packing straight into the output, a table kept per thread and
// reset by its touched entries.
bool CompressScalar(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize);

struct Forms {
  CompressForm compress;
};

Forms ChooseForms(simd::Level level);
using FormsTable = simd::Table<Forms, ChooseForms>;

}  // namespace zarpgif
