// The LZW coding loop of the GIF writer: minimum code size 8, so codes are 9
// to 12 bits wide, clear code 256, end code 257, and a clear code as soon as
// code 4095 has been assigned.
//
// One loop, run by the forms of gif/GifForms.h, which give the same bytes.
#include <cstring>
#include <memory>
#include <new>

#include "gif/GifForms.h"
#include "gif/LZWCompressionTable.h"
#include "gif/ZarpBitVector.h"
#include "gif/ZarpGIFFile.h"

namespace zarpgif {
namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kEndCode = 257;

// Packs through ZarpBitVector::PushBack, one bit at a time.
struct BitVectorSink {
  ZarpBitVector& bits;
  bool Put(int32_t code, int32_t width) { return bits.PushBack(code, width); }
};

// Packs LSB first through a 64-bit accumulator, 32 bits at a time, into a
// buffer whose capacity the caller sized for the worst case.
struct WordSink {
  uint8_t* data;
  size_t capacity;
  size_t pos = 0;
  uint64_t acc = 0;
  int32_t pending = 0;  // bits in acc

  bool Put(int32_t code, int32_t width) {
    acc |= static_cast<uint64_t>(static_cast<uint32_t>(code) & ((1u << width) - 1)) << pending;
    pending += width;
    if (pending >= 32) {
      if (pos + 4 > capacity) return false;
      data[pos] = static_cast<uint8_t>(acc);
      data[pos + 1] = static_cast<uint8_t>(acc >> 8);
      data[pos + 2] = static_cast<uint8_t>(acc >> 16);
      data[pos + 3] = static_cast<uint8_t>(acc >> 24);
      pos += 4;
      acc >>= 32;
      pending -= 32;
    }
    return true;
  }
  bool Finish() {
    for (; pending > 0; pending -= 8, acc >>= 8) {
      if (pos >= capacity) return false;
      data[pos++] = static_cast<uint8_t>(acc);
    }
    pending = 0;
    return true;
  }
};

template <class Sink, bool kUndoTouched>
bool CodeImage(const uint8_t* bits, int64_t n, LZWCompressionTable& table, Sink& out) {
  if (!out.Put(kClearCode, 9)) return false;
  int32_t width = 9;
  int32_t prefix = LZWCompressionTable::kNoPrefix;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t k = bits[i];
    int32_t code;
    if (table.IsItemInTable(prefix, k, code)) {
      prefix = code;
      continue;
    }
    const int32_t assigned = table.Add(prefix, k) - 1;
    if (!out.Put(prefix, width)) return false;
    // Widening right after codes 512, 1024 and 2048 are assigned is where a
    // decoder, whose next free code then reaches 2^width, widens too.
    if (assigned >= (1 << width)) ++width;
    prefix = k;
    if (assigned == 4095) {
      if (!out.Put(kClearCode, width)) return false;
      width = 9;
      if constexpr (kUndoTouched)
        table.Reset(8);
      else
        table.Init(8);
    }
  }
  // The end code keeps the width of the code before it; every bit after it
  // is zero, so a decoder that widened already still reads 257.
  return out.Put(prefix, width) && out.Put(kEndCode, width);
}

template <bool kUndoTouched>
bool CompressBitByBit(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize) {
  // Four bytes per pixel: more than the stream can ever take.
  ZarpBitVector packed(static_cast<int32_t>(4 * n));
  if (!packed.GetDataPtr()) return false;
  std::unique_ptr<LZWCompressionTable> table(new (std::nothrow) LZWCompressionTable(8));
  if (!table || !table->IsValid()) return false;
  BitVectorSink sink{packed};
  if (!CodeImage<BitVectorSink, kUndoTouched>(bits, n, *table, sink)) return false;
  packed.GetDataCopy(output, outsize);
  return output != nullptr;
}

}  // namespace

bool CompressPlain(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize) {
  return CompressBitByBit<false>(bits, n, output, outsize);
}

bool CompressPlainTouchedReset(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize) {
  return CompressBitByBit<true>(bits, n, output, outsize);
}

bool CompressScalar(const uint8_t* bits, int64_t n, uint8_t*& output, int32_t& outsize) {
  LZWCompressionTable* table = LZWCompressionTable::ForThisThread();
  if (!table) return false;
  // The worst case: a 9-bit clear code, at most one 12-bit code per pixel,
  // a 12-bit clear code per 3,838 codes, the end code, and room for the
  // last 32-bit store.
  const int64_t worstBits = 9 + 12 * n + 12 * (n / 3838 + 1) + 12;
  const size_t capacity = static_cast<size_t>((worstBits + 7) / 8 + 8);
  // Written front to back and handed over as is: the pages past the stream
  // are never touched.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity]);
  if (!data) return false;
  WordSink sink{data.get(), capacity};
  if (!CodeImage<WordSink, true>(bits, n, *table, sink) || !sink.Finish()) return false;
  output = data.release();
  outsize = static_cast<int32_t>(sink.pos);
  return true;
}

Forms ChooseForms(simd::Level level) {
  return {level >= simd::Level::Scalar ? CompressScalar : CompressPlain};
}

}  // namespace zarpgif

bool ZarpGIFFile::Compress(const uint8_t* bits, int32_t w, int32_t h, const uint32_t* /*palette*/,
                           uint8_t*& output, int32_t& outsize, simd::Level level) {
  output = nullptr;
  outsize = 0;
  if (!bits || w < 1 || h < 1) return false;
  // The plain path's capacity of four bytes per pixel is a signed 32-bit
  // count: larger images are refused (on every path alike) rather than
  // wrapping the size and writing past the buffer.
  const int64_t n = int64_t{w} * h;
  if (n > kMaxCompressPixels) return false;

  return zarpgif::FormsTable::At(level).compress(bits, n, output, outsize);
}
