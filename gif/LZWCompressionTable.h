// LZWCompressionTable: the compressor's string table, indexed directly by the
// pair (prefix code P, appended byte K) at (K << 12) | P, so that a lookup
// or an insertion is one array access and there are no collisions.
#pragma once

#include <cstdint>

class LZWCompressionTable {
 public:
  static constexpr int32_t kEntries = 1 << 20;  // 2 MB of 16-bit codes
  static constexpr int32_t kNoPrefix = 4095;    // the empty string

  // Allocates the table and calls Init. Without memory the table has no
  // array (IsValid false) and must not be used.
  explicit LZWCompressionTable(int32_t BitsPerPixel);
  ~LZWCompressionTable();
  LZWCompressionTable(const LZWCompressionTable&) = delete;
  LZWCompressionTable& operator=(const LZWCompressionTable&) = delete;

  bool IsValid() const { return Table != nullptr; }

  // The table of the calling thread for minimum code size 8, kept between
  // images and handed out freshly reset: undoing the entries the last use
  // touched instead of allocating and filling 2 MB again. Null without
  // memory.
  static LZWCompressionTable* ForThisThread();

  // Empties every entry (a full fill), then seeds the roots: codes 0 to
  // ClearCode - 1 for the pairs (4095, i); NextCode = ClearCode + 2.
  void Init(int32_t BitsPerPixel);

  // The same state as Init, reached by undoing only the entries written
  // since the last Init, Reset or Clear. Falls back to the full fill when
  // more entries were written than the log holds.
  void Reset(int32_t BitsPerPixel);

  // Empties every entry and sets NextCode to 0, without roots.
  void Clear();

  static int32_t Hash(int32_t PrefixIndex, int32_t K) {
    return ((K << 12) | PrefixIndex) & (kEntries - 1);
  }

  // Stores NextCode for the pair and returns the new NextCode (one more than
  // the code just assigned).
  int32_t Add(int32_t PrefixIndex, int32_t K) {
    const int32_t index = Hash(PrefixIndex, K);
    Table[index] = NextCode;
    if (TouchedCount < kLogSize)
      Touched[TouchedCount++] = index;
    else
      LogOverflowed = true;
    NextCode = static_cast<int16_t>(NextCode + 1);
    return NextCode;
  }

  // (4095, K) is always known as K itself; other pairs are looked up.
  bool IsItemInTable(int32_t PrefixIndex, int32_t K, int32_t& OutIndex) const {
    if (PrefixIndex == kNoPrefix) {
      OutIndex = K;
      return true;
    }
    const int16_t code = Table[Hash(PrefixIndex, K)];
    if (code == -1) return false;
    OutIndex = code;
    return true;
  }

  int32_t GetClearCode() const { return ClearCode; }
  int32_t GetEndCode() const { return EndCode; }
  int16_t GetNextCode() const { return NextCode; }
  int16_t Entry(int32_t index) const { return Table[index & (kEntries - 1)]; }

 private:
  void FillEmpty();
  void Seed(int32_t BitsPerPixel);

  int16_t* Table = nullptr;
  int32_t ClearCode = 0;
  int32_t EndCode = 0;
  int16_t NextCode = 0;

  // Entries written since the table was last emptied. One generation of a
  // GIF stream writes at most 4096 (roots and codes up to 4095).
  static constexpr int32_t kLogSize = 4096;
  int32_t* Touched = nullptr;
  int32_t TouchedCount = 0;
  bool LogOverflowed = false;
};
