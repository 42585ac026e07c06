// The LZW coding loop of the GIF writer: minimum code size 8, so codes are 9
// to 12 bits wide, clear code 256, end code 257, and a clear code as soon as
// code 4095 has been assigned.
#include "gif/LZWCompressionTable.h"
#include "gif/ZarpBitVector.h"
#include "gif/ZarpGIFFile.h"

#include <memory>
#include <new>

bool ZarpGIFFile::Compress(const uint8_t* bits, int32_t w, int32_t h, const uint32_t* /*palette*/,
                           uint8_t*& output, int32_t& outsize, TableReset reset) {
  output = nullptr;
  outsize = 0;
  if (!bits || w < 1 || h < 1) return false;

  // Four bytes per pixel is more than the stream can ever take (one code of
  // at most 12 bits per pixel, a clear code per 3,838 codes, three more).
  // The capacity is a signed 32-bit count: larger images are refused here
  // rather than wrapping the size and writing past the buffer.
  const int64_t n = int64_t{w} * h;
  if (n > kMaxCompressPixels) return false;
  const int32_t capacity = static_cast<int32_t>(4 * n);

  ZarpBitVector out(capacity);
  if (!out.GetDataPtr()) return false;
  std::unique_ptr<LZWCompressionTable> table(new (std::nothrow) LZWCompressionTable(8));
  if (!table || !table->IsValid()) return false;

  const int32_t clearCode = table->GetClearCode();
  const int32_t endCode = table->GetEndCode();
  out.PushBack(clearCode, 9);
  int32_t width = 9;
  int32_t prefix = LZWCompressionTable::kNoPrefix;

  for (int64_t i = 0; i < n; ++i) {
    const int32_t k = bits[i];
    int32_t code;
    if (table->IsItemInTable(prefix, k, code)) {
      prefix = code;
      continue;
    }
    const int32_t assigned = table->Add(prefix, k) - 1;
    if (!out.PushBack(prefix, width)) return false;
    if (assigned >= (1 << width)) ++width;
    prefix = k;
    if (assigned == 4095) {
      if (!out.PushBack(clearCode, width)) return false;
      width = 9;
      if (reset == TableReset::FullFill)
        table->Init(8);
      else
        table->Reset(8);
    }
  }
  out.PushBack(prefix, width);
  out.PushBack(endCode, width);

  out.GetDataCopy(output, outsize);
  return output != nullptr;
}
