// Helpers shared by the reader tests: a byte builder for hand-made GIF files,
// a literal-only LZW stream, temporary files and a recording image callback.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "gif/ZarpGIFFile.h"
#include "tests/gif/writer_support.h"

namespace readertest {

using Bytes = std::vector<uint8_t>;

// Appends to a byte vector in GIF order (16-bit values little-endian).
class GifBuilder {
 public:
  GifBuilder& Raw(std::initializer_list<int> bytes) {
    for (int b : bytes) m_bytes.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  GifBuilder& Raw(const Bytes& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  GifBuilder& Text(const std::string& s) {
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
  }
  GifBuilder& U16(int v) { return Raw({v & 0xFF, (v >> 8) & 0xFF}); }

  // Signature and screen descriptor; `globalBits` 0 means no global table.
  GifBuilder& Header(int w, int h, int globalBits, const char* signature = "GIF89a") {
    Text(signature).U16(w).U16(h);
    return Raw({globalBits ? 0x80 | 0x70 | (globalBits - 1) : 0x70, 0, 0});
  }
  // A colour table of 2^bits entries; entry i is (r, g, b) = colour(i).
  template <class F>
  GifBuilder& Table(int bits, F colour) {
    for (int i = 0; i < (1 << bits); ++i) {
      const uint32_t c = colour(i);
      Raw({int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)});
    }
    return *this;
  }
  GifBuilder& Control(int flags, int delay, int transparent) {
    Raw({0x21, 0xF9, 4, flags}).U16(delay);
    return Raw({transparent, 0});
  }
  GifBuilder& Comment(const std::string& text, size_t chunk = 255) {
    Raw({0x21, 0xFE});
    return SubBlocks(Bytes(text.begin(), text.end()), chunk);
  }
  GifBuilder& Descriptor(int left, int top, int w, int h, int flags) {
    Raw({0x2C}).U16(left).U16(top).U16(w).U16(h);
    return Raw({flags});
  }
  GifBuilder& SubBlocks(const Bytes& data, size_t chunk = 255) {
    for (size_t i = 0; i < data.size(); i += chunk) {
      const size_t n = std::min(chunk, data.size() - i);
      m_bytes.push_back(static_cast<uint8_t>(n));
      m_bytes.insert(m_bytes.end(), data.begin() + i, data.begin() + i + n);
    }
    m_bytes.push_back(0);
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

using giftest::PackCodes;
using Codes = std::vector<giftest::Code>;

// A valid LZW stream that sends every pixel as a literal, at the widths a
// GIF decoder expects, with a clear code whenever the decoder's table fills.
inline Bytes LiteralStream(const Bytes& pixels, int rootsize) {
  const int clear = 1 << rootsize;
  Codes codes;
  int width = rootsize + 1;
  int next = clear + 2;
  bool first = true;
  codes.push_back({clear, width});
  for (uint8_t p : pixels) {
    codes.push_back({p, width});
    if (first) {
      first = false;
      continue;
    }
    if (next < 4096) ++next;
    if (next >= (1 << width) && width < 12) ++width;
    if (next >= 4095) {
      codes.push_back({clear, width});
      width = rootsize + 1;
      next = clear + 2;
      first = true;
    }
  }
  codes.push_back({clear + 1, width});
  return PackCodes(codes);
}

// A temporary file holding `contents`, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& contents = {}) : m_path("reader.gif") {
    EXPECT_TRUE(testsupport::WriteFile(m_path.path, contents)) << m_path.path;
  }
  const char* path() const { return m_path.path.c_str(); }

 private:
  giftest::TempPath m_path;
};

// What the image callback was handed, copied during the call.
struct LoadedImage {
  int32_t w = 0, h = 0;
  Bytes bits;
  std::array<uint32_t, 256> palette{};
  uint16_t left = 0, top = 0;
  bool hasControl = false;
  // The record's fields, copied out of the packed record.
  struct {
    int BlockSize = 0, Flags = 0, DelayTime = 0, TransparentIndex = 0;
  } control;
  bool hasComment = false;
  std::string comment;
};

inline std::vector<LoadedImage>& Loaded() {
  static std::vector<LoadedImage> images;
  return images;
}

inline void RecordImage(int32_t w, int32_t h, const uint8_t* bits, const uint32_t* palette,
                        uint16_t left, uint16_t top,
                        const ZarpGIFFile::GraphicControlExtension* control, const char* comment) {
  LoadedImage img;
  img.w = w;
  img.h = h;
  img.bits.assign(bits, bits + size_t(w) * size_t(h));
  std::copy(palette, palette + 256, img.palette.begin());
  img.left = left;
  img.top = top;
  img.hasControl = control != nullptr;
  if (control) {
    img.control.BlockSize = control->BlockSize;
    img.control.Flags = control->Flags;
    img.control.DelayTime = control->DelayTime;
    img.control.TransparentIndex = control->TransparentIndex;
  }
  img.hasComment = comment != nullptr;
  if (comment) img.comment = comment;
  Loaded().push_back(std::move(img));
}

struct LoadOutcome {
  bool ok = false;
  int32_t count = -1;
  std::string error;
  bool fileOpen = false;
};

// Loads `bytes` through a temporary file, recording images when `decode`.
inline LoadOutcome LoadBytes(ZarpGIFFile& gif, const Bytes& bytes, bool decode = true) {
  Loaded().clear();
  TempFile file(bytes);
  gif.ImageLoadedCallback = decode ? &RecordImage : nullptr;
  LoadOutcome r;
  r.ok = gif.LoadFromFile(file.path(), r.count);
  r.error = gif.ErrorText;
  r.fileOpen = gif.FileHandle != nullptr;
  gif.CloseFile();
  return r;
}

// Top row first (file order) to bottom row first (the reader's order).
inline Bytes BottomUp(const Bytes& topDown, int w, int h) {
  Bytes out(topDown.size());
  for (int r = 0; r < h; ++r)
    std::copy_n(topDown.begin() + size_t(r) * w, w, out.begin() + size_t(h - 1 - r) * w);
  return out;
}

}  // namespace readertest
