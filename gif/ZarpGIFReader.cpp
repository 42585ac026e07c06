// Reading side of ZarpGIFFile: walks a GIF87a/GIF89a file block by block and
// hands every decoded image to the owner's callback.
//
// The reader takes files from anywhere, so every length it meets is checked
// before it is used: sizes are computed in 64 bits and bounded before any
// allocation, codes are only read while their whole 32-bit word lies inside
// the data buffer, strings are cut at the end of the image, and every loop is
// bounded by the bytes of the file or of the image.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "gif/ZarpGIFFile.h"

namespace {

constexpr int kTableSize = 4096;
constexpr int kMaxCodeWidth = 12;
constexpr uint32_t kOpaque = 0xFF000000u;

enum class DecodeResult { Ok, Corrupt, NoMemory };

void SetError(ZarpGIFFile& gif, GifError code, const char* suffix = "") {
  // ErrorText is 1024 characters; every message here is far shorter.
  gif.Error = code;
  gif.SystemError = 0;
  std::snprintf(gif.ErrorText, sizeof gif.ErrorText, "%s%s", GifErrorText(code), suffix);
}

bool ReadExact(std::FILE* f, void* dst, size_t n) { return std::fread(dst, 1, n, f) == n; }

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Moves past `n` bytes. Seeking beyond the end is not an error for a stdio
// stream; the read that follows meets the end instead.
bool Skip(std::FILE* f, long n) { return std::fseek(f, n, SEEK_CUR) == 0; }

// Skips data sub-blocks up to and including the zero length byte. Stops at
// the end of the file.
void SkipSubBlocks(std::FILE* f) {
  for (;;) {
    const int len = std::fgetc(f);
    if (len == EOF || len == 0 || !Skip(f, len)) return;
  }
}

// Reads `entries` RGB triples over the start of `palette`.
bool ReadColorTable(std::FILE* f, uint32_t* palette, int entries) {
  uint8_t rgb[256 * 3];
  if (!ReadExact(f, rgb, static_cast<size_t>(entries) * 3)) return false;
  for (int i = 0; i < entries; ++i)
    palette[i] = kOpaque | rgb[3 * i] | (rgb[3 * i + 1] << 8) | (uint32_t(rgb[3 * i + 2]) << 16);
  return true;
}

// The string table of one Decompress call. Literal codes (below the clear
// code) are implicit single bytes; every other entry owns its string.
class StringTable {
 public:
  StringTable() = default;
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
  ~StringTable() {
    for (int i = 0; i < m_end; ++i) delete[] m_items[i].Data;
    delete[] m_items;
    delete[] m_capacity;
  }

  bool Allocate() {
    m_items = new (std::nothrow) ZarpGIFFile::TableItem[kTableSize]();
    m_capacity = new (std::nothrow) int32_t[kTableSize]();
    return m_items != nullptr && m_capacity != nullptr;
  }

  // Empties entries `first` and above. Their buffers are kept for the next
  // generation of the table, so a clear code costs no allocations later.
  void Clear(int first) {
    for (int i = first; i < m_end; ++i) m_items[i].Length = 0;
  }

  const ZarpGIFFile::TableItem& operator[](int code) const { return m_items[code]; }

  // Stores `head` followed by `tail` in entry `code`, replacing what it held.
  // `head` may be the entry's own string.
  bool Store(int code, const uint8_t* head, int32_t headLength, uint8_t tail) {
    ZarpGIFFile::TableItem& item = m_items[code];
    const int32_t length = headLength + 1;
    if (m_capacity[code] < length) {
      // Strings grow by one byte per generation step; round up to spare
      // most regrowths.
      const int32_t capacity = std::max(length, 16) + length / 2;
      auto* data = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
      if (!data) return false;
      if (headLength > 0) std::memcpy(data, head, static_cast<size_t>(headLength));
      delete[] item.Data;
      item.Data = data;
      m_capacity[code] = capacity;
      m_end = std::max(m_end, code + 1);
    } else if (headLength > 0) {
      std::memmove(item.Data, head, static_cast<size_t>(headLength));
    }
    item.Data[headLength] = tail;
    item.Length = length;
    return true;
  }

 private:
  ZarpGIFFile::TableItem* m_items = nullptr;
  int32_t* m_capacity = nullptr;  // bytes allocated behind each entry's Data
  int m_end = 0;                  // one past the highest entry with a buffer
};

// A view of one code's string: literal codes point into a 256-byte ramp.
struct StringRef {
  const uint8_t* data = nullptr;
  int32_t length = 0;
};

const uint8_t* LiteralBytes() {
  static const uint8_t* bytes = [] {
    static uint8_t b[256];
    for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
  }();
  return bytes;
}

DecodeResult Decode(const uint8_t* comp, int32_t compSize, uint8_t* out, int32_t rootsize,
                    int32_t imgsize) {
  const int clear = 1 << rootsize;
  const int end = clear + 1;
  // Bit positions are int32: data beyond what they can address is never read.
  const int64_t usable = std::min<int64_t>(compSize, INT32_MAX / 8 - 8);

  StringTable table;
  if (!table.Allocate()) return DecodeResult::NoMemory;

  int width = rootsize + 1;
  int next = clear + 2;
  int32_t bitPos = 0;
  int32_t count = 0;
  int prev = -1;
  bool first = true;  // the next code starts a fresh table generation

  // A code is only read while the 32-bit word holding it lies in the buffer.
  auto readCode = [&](int& code) {
    if (static_cast<int64_t>(bitPos / 8) + 4 > usable) return false;
    const uint8_t* p = comp + bitPos / 8;
    const uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    code = static_cast<int>((word >> (bitPos % 8)) & ((1u << width) - 1));
    bitPos += width;
    return true;
  };
  auto stringOf = [&](int code) {
    StringRef s;
    if (code < clear) {
      s.data = LiteralBytes() + (code & 0xFF);
      s.length = 1;
    } else if (code < kTableSize && table[code].Length > 0) {
      s.data = table[code].Data;
      s.length = table[code].Length;
    }
    return s;
  };
  auto emit = [&](const uint8_t* data, int32_t length) {
    const int32_t n = std::min(length, imgsize - count);
    std::memcpy(out + count, data, static_cast<size_t>(n));
    count += n;
  };
  auto store = [&](int code, StringRef head, uint8_t tail) {
    return table.Store(code, head.data, head.length, tail);
  };

  DecodeResult result = DecodeResult::Ok;
  while (count < imgsize) {
    int code = 0;
    if (!readCode(code)) break;  // the codes ran out; the rest of the image stays zero
    if (code == clear) {
      width = rootsize + 1;
      table.Clear(clear + 2);
      next = clear + 2;
      first = true;
      continue;
    }
    if (code == end) break;
    if (code >= kTableSize) {  // only possible with a 13-bit root width
      result = DecodeResult::Corrupt;
      break;
    }
    if (first) {
      // The first code of a generation is taken as a literal.
      const uint8_t byte = static_cast<uint8_t>(code & 0xFF);
      emit(&byte, 1);
      prev = code;
      first = false;
      continue;
    }

    const StringRef prevString = stringOf(prev);
    const StringRef current = stringOf(code);
    if (current.length > 0) {
      emit(current.data, current.length);
      if (next < kTableSize) {
        if (!store(next, prevString, current.data[0])) {
          result = DecodeResult::NoMemory;
          break;
        }
        ++next;
      }
    } else {
      // A code not yet in the table: the previous string plus its own
      // first byte.
      if (prevString.length == 0) {
        result = DecodeResult::Corrupt;
        break;
      }
      if (next < kTableSize) {
        if (!store(code, prevString, prevString.data[0])) {
          result = DecodeResult::NoMemory;
          break;
        }
        ++next;
        emit(table[code].Data, table[code].Length);
      } else {
        // Full table (reachable only after codes beyond the next free one
        // left empty entries behind): output without storing.
        emit(prevString.data, prevString.length);
        if (count < imgsize) emit(prevString.data, 1);
      }
    }
    prev = code;
    if (next >= (1 << width) && width < kMaxCodeWidth) ++width;
  }

  if (count < imgsize) std::memset(out + count, 0, static_cast<size_t>(imgsize - count));
  return result;
}

// One LoadFromFile call: the palettes, the pending graphic control and the
// screen it reads against.
class ReadSession {
 public:
  ReadSession(ZarpGIFFile& gif, std::FILE* f) : m_gif(gif), m_file(f) {}

  bool Run(int32_t& numImages);

 private:
  enum class ImageStatus { Ok, Failed, FailedNoMemory };

  ImageStatus ReadImage();
  ImageStatus Fail(GifError code) {
    if (code != GifError::None) SetError(m_gif, code);
    return ImageStatus::Failed;
  }
  ImageStatus FailNoMemory() {
    SetError(m_gif, GifError::ReadNoMemory);
    return ImageStatus::FailedNoMemory;
  }
  bool ReadCodeSize(bool hasLocalTable, int& codeSize);
  // Reading leaves nothing owed to the file, so it is closed directly.
  void CloseReadFile() {
    std::fclose(m_gif.FileHandle);
    m_gif.FileHandle = nullptr;
  }

  ZarpGIFFile& m_gif;
  std::FILE* m_file;
  ZarpGIFFile::ScreenDescriptor m_screen;
  ZarpGIFFile::GraphicControlExtension m_control;
  bool m_controlPending = false;
  uint32_t m_global[256];
  uint32_t m_current[256];
};

bool ReadSession::Run(int32_t& numImages) {
  std::fill(std::begin(m_current), std::end(m_current), 0xFFFFFFFFu);

  char signature[7] = {};
  const size_t got = std::fread(signature, 1, 6, m_file);
  if (got != 6 ||
      (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0)) {
    SetError(m_gif, GifError::BadSignature, signature);
    return false;
  }

  uint8_t sd[7];
  if (!ReadExact(m_file, sd, sizeof(sd))) {
    SetError(m_gif, GifError::HeaderFailed);
    return false;
  }
  m_screen.Width = Le16(sd);
  m_screen.Height = Le16(sd + 2);
  m_screen.Flags = sd[4];
  m_screen.BackgroundIndex = sd[5];
  m_screen.AspectRatio = sd[6];

  if (m_screen.HasColorTable()) {
    if (!ReadColorTable(m_file, m_current, 1 << m_screen.GetBitsPerPixel())) {
      SetError(m_gif, GifError::UnexpectedEnd);
      return false;
    }
  } else {
    for (uint32_t i = 0; i < 256; ++i) m_current[i] = kOpaque | i | (i << 8) | (i << 16);
  }
  std::copy(std::begin(m_current), std::end(m_current), m_global);

  for (;;) {
    const int introducer = std::fgetc(m_file);
    if (introducer == 0x21) {
      const int label = std::fgetc(m_file);
      if (label == 0xF9) {
        uint8_t body[5];
        if (ReadExact(m_file, body, sizeof(body))) {
          m_control.BlockSize = body[0];
          m_control.Flags = body[1];
          m_control.DelayTime = Le16(body + 2);
          m_control.TransparentIndex = body[4];
          m_controlPending = true;
          std::fgetc(m_file);  // block terminator
        }
      } else if (label == 0xFE) {
        m_gif.ReadCommentExt();
      } else if (label != EOF) {
        SkipSubBlocks(m_file);
      }
    } else if (introducer == 0x2C) {
      const ImageStatus status = ReadImage();
      if (status == ImageStatus::FailedNoMemory) {
        CloseReadFile();
        return false;
      }
      if (status == ImageStatus::Failed) return false;
      ++numImages;
    } else if (introducer == 0x3B) {
      break;
    }
    // Any other byte between blocks is ignored.
    if (std::feof(m_file) || std::ferror(m_file)) break;
  }
  CloseReadFile();
  return true;
}

bool ReadSession::ReadCodeSize(bool hasLocalTable, int& codeSize) {
  codeSize = std::fgetc(m_file);
  if (codeSize == EOF) return false;
  if ((codeSize < 1 || codeSize > 12) && !hasLocalTable) {
    // Some writers leave one stray byte before the code size.
    codeSize = std::fgetc(m_file);
    if (codeSize == EOF) return false;
  }
  return true;
}

ReadSession::ImageStatus ReadSession::ReadImage() {
  uint8_t raw[9];
  if (!ReadExact(m_file, raw, sizeof(raw))) return Fail(GifError::UnexpectedEnd);
  ZarpGIFFile::ImageDescriptor desc;
  desc.Left = Le16(raw);
  desc.Top = Le16(raw + 2);
  desc.Width = Le16(raw + 4);
  desc.Height = Le16(raw + 6);
  desc.Flags = raw[8];

  if (desc.Left > m_screen.Width || desc.Top > m_screen.Height) return Fail(GifError::None);

  const bool decode = m_gif.ImageLoadedCallback != nullptr;
  const int64_t pixelCount = int64_t(desc.Width) * desc.Height;
  // Decompress counts pixels in an int32; larger images cannot be held.
  const int64_t maxPixels = std::min<int64_t>(m_gif.MaxImagePixels, INT32_MAX);
  std::unique_ptr<uint8_t[]> pixels;
  if (decode) {
    if (pixelCount <= maxPixels)
      pixels.reset(new (std::nothrow)
                       uint8_t[static_cast<size_t>(std::max<int64_t>(pixelCount, 1))]);
    if (!pixels) return FailNoMemory();
  }

  const bool hasLocal = desc.LocalColorTable();
  if (hasLocal) {
    if (!ReadColorTable(m_file, m_current, 1 << ((desc.Flags & 7) + 1)))
      return Fail(GifError::UnexpectedEnd);
  } else {
    std::copy(std::begin(m_global), std::end(m_global), m_current);
  }

  int codeSize = 0;
  if (!ReadCodeSize(hasLocal, codeSize)) return Fail(GifError::UnexpectedEnd);
  if (codeSize < 1 || codeSize > 12) return Fail(GifError::Corrupt);

  // Measure the data first so that it is read in one piece.
  const long start = std::ftell(m_file);
  if (start < 0) return Fail(GifError::UnexpectedEnd);
  int64_t total = 0;  // data bytes plus one length byte per sub-block
  for (;;) {
    const int len = std::fgetc(m_file);
    if (len == EOF) return Fail(GifError::UnexpectedEnd);
    if (len == 0) break;
    total += len + 1;
    if (!Skip(m_file, len)) return Fail(GifError::UnexpectedEnd);
  }

  if (decode) {
    // The decoder takes the data size as an int32.
    if (total + 4 > INT32_MAX) return FailNoMemory();
    const int32_t bufferSize = static_cast<int32_t>(total + 4);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(bufferSize)]());
    if (!data) return FailNoMemory();
    if (std::fseek(m_file, start, SEEK_SET) != 0) return Fail(GifError::UnexpectedEnd);
    int64_t filled = 0;
    for (;;) {
      const int len = std::fgetc(m_file);
      if (len == EOF) return Fail(GifError::UnexpectedEnd);
      if (len == 0) break;
      // The file may have changed since it was measured.
      if (filled + len > total || !ReadExact(m_file, data.get() + filled, static_cast<size_t>(len)))
        return Fail(GifError::UnexpectedEnd);
      filled += len;
    }

    const int32_t imgsize = static_cast<int32_t>(pixelCount);
    switch (Decode(data.get(), bufferSize, pixels.get(), codeSize, imgsize)) {
      case DecodeResult::Ok:
        break;
      case DecodeResult::Corrupt:
        return Fail(GifError::DecompressFailed);
      case DecodeResult::NoMemory:
        return FailNoMemory();
    }
    data.reset();

    if (desc.Interlaced()) m_gif.DeInterlace(pixels.get(), desc.Width, desc.Height);
    std::unique_ptr<uint8_t[]> flipped(
        new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(pixelCount, 1))]);
    if (!flipped) return FailNoMemory();
    m_gif.FlipImg(pixels.get(), flipped.get(), desc.Width, desc.Height);
    pixels.reset();

    m_gif.ImageLoadedCallback(desc.Width, desc.Height, flipped.get(), m_current, desc.Left,
                              desc.Top, m_controlPending ? &m_control : nullptr, m_gif.CommentText);
    delete[] m_gif.CommentText;
    m_gif.CommentText = nullptr;
  }
  m_controlPending = false;
  return ImageStatus::Ok;
}

}  // namespace

bool ZarpGIFFile::LoadFromFile(const char* filename, int32_t& out_NumImgsLoaded) {
  out_NumImgsLoaded = 0;
  CloseFile();
  FileHandle = filename ? std::fopen(filename, "rb") : nullptr;
  if (!FileHandle) {
    SetError(*this, GifError::ReadOpenFailed);
    return false;
  }
  ReadSession session(*this, FileHandle);
  return session.Run(out_NumImgsLoaded);
}

bool ZarpGIFFile::Decompress(const uint8_t* CompressedBits, int32_t CompBitsSize, uint8_t* OutBits,
                             int32_t rootsize, int32_t imgsize) {
  if (!CompressedBits || !OutBits || imgsize < 0 || CompBitsSize < 0 || rootsize < 1 ||
      rootsize > 12)
    return false;
  return Decode(CompressedBits, CompBitsSize, OutBits, rootsize, imgsize) == DecodeResult::Ok;
}

int16_t ZarpGIFFile::GetNextCode(const uint8_t* compbits, int32_t& BitPosition, int32_t CodeSize) {
  const uint8_t* p = compbits + BitPosition / 8;
  const uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
  const uint32_t mask = CodeSize >= 16 ? 0xFFFFu : (1u << CodeSize) - 1;
  const int shift = BitPosition % 8;
  BitPosition += CodeSize;
  return static_cast<int16_t>((word >> shift) & mask);
}

void ZarpGIFFile::DeInterlace(uint8_t* imgbits, int32_t w, int32_t h) {
  if (!imgbits || w <= 0 || h <= 0) return;
  const size_t rowBytes = static_cast<size_t>(w);
  std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[rowBytes * static_cast<size_t>(h)]());
  if (!temp) return;
  // Stored rows come pass by pass: every 8th row from 0, every 8th from 4,
  // every 4th from 2, every 2nd from 1.
  const int32_t a = (h - 1) / 8;
  const int32_t b = a + (h + 3) / 8;
  const int32_t c = b + (h + 1) / 4;
  for (int32_t i = 0; i < h; ++i) {
    int64_t target;
    if (i <= a)
      target = 8 * int64_t(i);
    else if (i <= b)
      target = 8 * int64_t(i - a - 1) + 4;
    else if (i <= c)
      target = 4 * int64_t(i - b - 1) + 2;
    else
      target = 2 * int64_t(i - c - 1) + 1;
    if (target < h)
      std::memcpy(temp.get() + static_cast<size_t>(target) * rowBytes,
                  imgbits + static_cast<size_t>(i) * rowBytes, rowBytes);
  }
  std::memcpy(imgbits, temp.get(), rowBytes * static_cast<size_t>(h));
}

void ZarpGIFFile::ReadCommentExt() {
  std::FILE* f = FileHandle;
  if (!f) return;
  const long start = std::ftell(f);
  if (start < 0) {
    SkipSubBlocks(f);
    return;
  }
  // First pass: add up the sub-block lengths. A comment cut off by the end
  // of the file is dropped.
  int64_t length = 0;
  for (;;) {
    const int len = std::fgetc(f);
    if (len == EOF) return;
    if (len == 0) break;
    length += len;
    if (!Skip(f, len)) return;
  }
  if (length == 0) return;

  delete[] CommentText;
  CommentText = nullptr;
  const long after = std::ftell(f);
  char* text = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (!text) return;  // no room for the text; the file stays past the comment
  if (std::fseek(f, start, SEEK_SET) != 0) {
    delete[] text;
    return;
  }
  int64_t filled = 0;
  for (;;) {
    const int len = std::fgetc(f);
    if (len == EOF || len == 0) break;
    if (filled + len > length || !ReadExact(f, text + filled, static_cast<size_t>(len))) {
      filled = -1;
      break;
    }
    filled += len;
  }
  if (filled != length) {
    // The file changed under us; leave it where the first pass ended.
    delete[] text;
    std::fseek(f, after, SEEK_SET);
    return;
  }
  text[length] = '\0';
  CommentText = text;
}

int32_t ZarpGIFFile::ColorCount(const uint8_t* bits, int32_t w, int32_t h) {
  if (!bits || w <= 0 || h <= 0) return 0;
  bool seen[256] = {};
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  int32_t distinct = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!seen[bits[i]]) {
      seen[bits[i]] = true;
      ++distinct;
    }
  }
  return distinct;
}
