/*
 * Packs values into a zeroed buffer, with BitCount as both fill level and next write position.
 * PushBack only ever sets bits, so it relies on the zeroes left by the constructor or Clear.
 */
#include "gif/ZarpBitVector.h"

#include <cstring>
#include <new>

ZarpBitVector::ZarpBitVector(int32_t maxByteSize) {
  if (maxByteSize < 1) return;
  Data = new (std::nothrow) uint8_t[static_cast<size_t>(maxByteSize)];
  if (!Data) return;
  std::memset(Data, 0, static_cast<size_t>(maxByteSize));
  MaxByteSize = maxByteSize;
}

ZarpBitVector::~ZarpBitVector() { delete[] Data; }

void ZarpBitVector::Clear() {
  if (Data) std::memset(Data, 0, static_cast<size_t>(MaxByteSize));
  BitCount = 0;
}

bool ZarpBitVector::PushBack(int32_t value, int32_t bitcount) {
  if (!Data || bitcount < 1 || bitcount > 32) return false;
  // The capacity in bits exceeds the range of BitCount for buffers above
  // 256 MiB, so the fit is judged in 64 bits and BitCount may not wrap.
  const int64_t end = int64_t{BitCount} + bitcount;
  if (end > int64_t{MaxByteSize} * 8 || end > INT32_MAX) return false;
  const uint32_t v = static_cast<uint32_t>(value);
  for (int32_t i = 0; i < bitcount; ++i) {
    // Two 9-bit values, 256 then 257, give the bytes 00 03 02: bit 8 of the first lands in bit 0
    // of byte 1.
    if ((v >> i) & 1u) Data[BitCount / 8] |= static_cast<uint8_t>(1u << (BitCount % 8));
    ++BitCount;
  }
  return true;
}

void ZarpBitVector::GetDataCopy(uint8_t*& output, int32_t& OutputSize) const {
  output = nullptr;
  OutputSize = 0;
  if (!Data) return;
  output = new (std::nothrow) uint8_t[static_cast<size_t>(MaxByteSize)];
  if (!output) return;
  std::memcpy(output, Data, static_cast<size_t>(MaxByteSize));
  // After 18 bits this is 3, however large the copied buffer is.
  OutputSize = GetByteCount();
}
