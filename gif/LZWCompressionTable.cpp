/*
 * Fills, seeds and resets the string table, in which -1 marks an empty slot. Add logs the slots it
 * writes, roots included, so Reset can empty just those before Seed writes the roots again.
 */
#include "gif/LZWCompressionTable.h"

#include <cstring>
#include <memory>
#include <new>

LZWCompressionTable::LZWCompressionTable(int32_t BitsPerPixel) {
  Table = new (std::nothrow) int16_t[kEntries];
  Touched = new (std::nothrow) int32_t[kLogSize];
  if (!Table || !Touched) {
    delete[] Table;
    delete[] Touched;
    Table = nullptr;
    Touched = nullptr;
    return;
  }
  Init(BitsPerPixel);
}

LZWCompressionTable* LZWCompressionTable::ForThisThread() {
  thread_local std::unique_ptr<LZWCompressionTable> table;
  if (table) {
    table->Reset(8);
    return table.get();
  }
  table.reset(new (std::nothrow) LZWCompressionTable(8));
  // A table without arrays is dropped, so the thread's next call tries again.
  if (table && !table->IsValid()) table.reset();
  return table.get();
}

LZWCompressionTable::~LZWCompressionTable() {
  delete[] Table;
  delete[] Touched;
  NextCode = 0;
}

void LZWCompressionTable::FillEmpty() {
  std::memset(Table, 0xFF, sizeof(int16_t) * kEntries);
  TouchedCount = 0;
  LogOverflowed = false;
}

void LZWCompressionTable::Seed(int32_t BitsPerPixel) {
  ClearCode = 1 << BitsPerPixel;
  EndCode = ClearCode + 1;
  NextCode = 0;
  // Counting from 0, Add gives root i the code i; with 8 bits the roots end at 255 and NextCode
  // then skips 256 and 257.
  for (int32_t i = 0; i < ClearCode; ++i) Add(kNoPrefix, i);
  NextCode = static_cast<int16_t>(ClearCode + 2);
}

void LZWCompressionTable::Init(int32_t BitsPerPixel) {
  FillEmpty();
  Seed(BitsPerPixel);
}

void LZWCompressionTable::Reset(int32_t BitsPerPixel) {
  // An overflowed log misses written slots, which only the full fill reaches.
  if (LogOverflowed) {
    FillEmpty();
  } else {
    for (int32_t i = 0; i < TouchedCount; ++i) Table[Touched[i]] = -1;
    TouchedCount = 0;
  }
  Seed(BitsPerPixel);
}

void LZWCompressionTable::Clear() {
  FillEmpty();
  NextCode = 0;
}
