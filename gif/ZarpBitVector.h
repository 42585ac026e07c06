// ZarpBitVector: a fixed-capacity buffer that packs values least significant
// bit first, continuing into the next byte: the bit order of GIF code streams.
#pragma once

#include <cstdint>

class ZarpBitVector {
 public:
  // Allocates MaxByteSize zeroed bytes. With a size below 1 or when the
  // memory cannot be had, the vector has no buffer and refuses every write.
  explicit ZarpBitVector(int32_t MaxByteSize);
  ~ZarpBitVector();
  ZarpBitVector(const ZarpBitVector&) = delete;
  ZarpBitVector& operator=(const ZarpBitVector&) = delete;

  // Zeroes the whole buffer; BitCount 0.
  void Clear();

  // Appends the low `bitcount` bits of `value`, lowest first. Refuses (false,
  // nothing written) without a buffer, for bitcount outside 1..32, or when
  // the bits would not all fit.
  bool PushBack(int32_t value, int32_t bitcount);

  // `output` receives a new[] copy of the whole buffer (MaxByteSize bytes),
  // owned by the caller; OutputSize the bytes in use, ceil(BitCount / 8).
  // Without a buffer or memory for the copy: output null, OutputSize 0.
  void GetDataCopy(uint8_t*& output, int32_t& OutputSize) const;

  uint8_t* GetDataPtr() { return Data; }
  int32_t GetBitCount() const { return BitCount; }
  int32_t GetMaxByteSize() const { return MaxByteSize; }
  int32_t GetByteCount() const { return static_cast<int32_t>((int64_t{BitCount} + 7) / 8); }

 private:
  uint8_t* Data = nullptr;
  int32_t BitCount = 0;
  int32_t MaxByteSize = 0;
};
