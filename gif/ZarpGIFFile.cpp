// The writing side of ZarpGIFFile.
#include "gif/ZarpGIFFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kOpenFailed[] =
    "Could not open GIF file for writing.\nThe destination disk may be full or inaccessible.";
constexpr char kSignatureFailed[] =
    "Could not write file signature to file.\nThe destination disk may be full or inaccessible.";
constexpr char kDataFailed[] =
    "Could not write GIF image data to file.\nThe destination disk may be full or inaccessible.";
constexpr char kGlobalPaletteFailed[] =
    "Could not write GIF palette data to file.\nThe destination disk may be full or inaccessible.";
constexpr char kLocalPaletteFailed[] =
    "Could not GIF palette data to file.\nThe destination disk may be full or inaccessible.";
constexpr char kInvalidImage[] = "Invalid parameters passed to \"WriteImage\"";
constexpr char kInvalidOpen[] = "Invalid parameters passed to \"OpenForWriting\"";
constexpr char kAlreadyOpen[] = "A GIF file is already open on this object.";
constexpr char kCompressFailed[] = "Failed to compress image data.";
constexpr char kNoMemory[] = "Not enough memory to write the GIF image.";

void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// A GIF stores at most 65535 pixels per side; a larger size cannot be
// described by the descriptor and would leave data the decoder cannot place.
constexpr int32_t kMaxSide = 0xFFFF;

}  // namespace

ZarpGIFFile::~ZarpGIFFile() {
  if (FileHandle) std::fclose(FileHandle);
  delete[] CommentText;
}

void ZarpGIFFile::Fail(const char* text) {
  // Messages are far shorter than the buffer; the copy still stops at its end.
  std::strncpy(ErrorText, text, sizeof ErrorText - 1);
  ErrorText[sizeof ErrorText - 1] = '\0';
}

void ZarpGIFFile::DropFile() {
  if (FileHandle) std::fclose(FileHandle);
  FileHandle = nullptr;
}

bool ZarpGIFFile::Put(const void* data, size_t size) {
  // The stream's error flag is checked as well as the count: after a failed
  // flush, some streams still report a full count for later writes.
  return std::fwrite(data, 1, size, FileHandle) == size && !std::ferror(FileHandle);
}

bool ZarpGIFFile::PutPalette(const uint32_t* palette) {
  for (int i = 0; i < 256; ++i) {
    const uint32_t e = palette[i];
    const uint8_t rgb[3] = {static_cast<uint8_t>(e & 0xFF), static_cast<uint8_t>((e >> 8) & 0xFF),
                            static_cast<uint8_t>((e >> 16) & 0xFF)};
    if (!Put(rgb, 3)) return false;
  }
  return true;
}

bool ZarpGIFFile::CanOpen(bool hasTarget, const uint32_t* palette, bool GlobalPalette) {
  if (FileHandle) {
    Fail(kAlreadyOpen);
    return false;
  }
  if (!hasTarget || (GlobalPalette && !palette)) {
    Fail(kInvalidOpen);
    return false;
  }
  return true;
}

bool ZarpGIFFile::OpenForWriting(const char* filename, int32_t w, int32_t h,
                                 const uint32_t* palette, bool GlobalPalette, bool Animate,
                                 bool LoopAnimation) {
  if (!CanOpen(filename != nullptr, palette, GlobalPalette)) return false;
  FILE* f = std::fopen(filename, "wb");
  if (!f) {
    Fail(kOpenFailed);
    return false;
  }
  return OpenFile(f, w, h, palette, GlobalPalette, Animate, LoopAnimation);
}

bool ZarpGIFFile::OpenStreamForWriting(FILE* stream, int32_t w, int32_t h, const uint32_t* palette,
                                       bool GlobalPalette, bool Animate, bool LoopAnimation) {
  if (!CanOpen(stream != nullptr, palette, GlobalPalette)) return false;
  return OpenFile(stream, w, h, palette, GlobalPalette, Animate, LoopAnimation);
}

bool ZarpGIFFile::OpenFile(FILE* stream, int32_t w, int32_t h, const uint32_t* palette,
                           bool GlobalPalette, bool Animate, bool LoopAnimation) {
  FileHandle = stream;
  HeaderWritten = false;

  if (!Put("GIF89a", 6)) {
    Fail(kSignatureFailed);
    DropFile();
    return false;
  }

  uint8_t screen[7];
  PutLE16(screen, static_cast<uint32_t>(w));
  PutLE16(screen + 2, static_cast<uint32_t>(h));
  screen[4] = GlobalPalette ? 0xF7 : 0x77;
  screen[5] = 0;  // background index
  screen[6] = 0;  // aspect ratio
  if (!Put(screen, sizeof screen)) {
    Fail(kDataFailed);
    DropFile();
    return false;
  }

  if (GlobalPalette && !PutPalette(palette)) {
    Fail(kGlobalPaletteFailed);
    DropFile();
    return false;
  }

  if (Animate && LoopAnimation) {
    // NETSCAPE2.0 application extension, loop count 0: repeat forever.
    static constexpr uint8_t loop[19] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                                         'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    if (!Put(loop, sizeof loop)) {
      Fail(kDataFailed);
      DropFile();
      return false;
    }
  }

  HeaderWritten = true;
  return true;
}

bool ZarpGIFFile::WriteComment(const char* comment) {
  if (!FileHandle || !comment || comment[0] == '\0') return false;
  const size_t len = std::min<size_t>(std::strlen(comment), 255);
  const uint8_t head[3] = {0x21, 0xFE, static_cast<uint8_t>(len)};
  const uint8_t terminator = 0;
  if (!Put(head, sizeof head) || !Put(comment, len) || !Put(&terminator, 1)) {
    Fail(kDataFailed);
    return false;
  }
  return true;
}

bool ZarpGIFFile::WriteImage(const uint8_t* Imgbits, int32_t w, int32_t h, const uint32_t* palette,
                             uint16_t xPos, uint16_t yPos, bool ilace,
                             const GraphicControlExtension* GCE) {
  if (!Imgbits || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
    Fail(kInvalidImage);
    return false;
  }
  if (!FileHandle) return false;

  // The image is made ready (flipped, interlaced, compressed) before the
  // first byte goes out, so a failure here leaves the file as it was.
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (static_cast<int64_t>(n) > kMaxCompressPixels) {
    Fail(kCompressFailed);
    return false;
  }
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[n]);
  if (!work) {
    Fail(kNoMemory);
    return false;
  }
  FlipImg(Imgbits, work.get(), w, h);
  if (ilace && !Interlace(work.get(), w, h)) {
    Fail(kNoMemory);
    return false;
  }
  uint8_t* packed = nullptr;
  int32_t packedSize = 0;
  if (!Compress(work.get(), w, h, palette, packed, packedSize)) {
    Fail(kCompressFailed);
    return false;
  }
  std::unique_ptr<uint8_t[]> data(packed);
  work.reset();

  if (GCE) {
    uint8_t gce[8] = {0x21, 0xF9, GCE->BlockSize, GCE->Flags, 0, 0, GCE->TransparentIndex, 0x00};
    PutLE16(gce + 4, GCE->DelayTime);
    if (!Put(gce, sizeof gce)) {
      Fail(kDataFailed);
      return false;
    }
  }

  const uint8_t separator = 0x2C;
  if (!Put(&separator, 1)) {
    Fail(kDataFailed);
    DropFile();
    return false;
  }

  uint8_t desc[9];
  PutLE16(desc, xPos);
  PutLE16(desc + 2, yPos);
  PutLE16(desc + 4, static_cast<uint32_t>(w));
  PutLE16(desc + 6, static_cast<uint32_t>(h));
  desc[8] = static_cast<uint8_t>((palette ? 0x87 : 0x07) | (ilace ? 0x40 : 0x00));
  if (!Put(desc, sizeof desc)) {
    Fail(kDataFailed);
    return false;
  }

  if (palette && !PutPalette(palette)) {
    Fail(kLocalPaletteFailed);
    DropFile();
    return false;
  }

  const uint8_t minCodeSize = 8;
  if (!Put(&minCodeSize, 1)) {
    Fail(kDataFailed);
    return false;
  }

  // Data sub-blocks of 255 bytes; the last holds the remaining 1 to 254.
  uint8_t block[256];
  for (int32_t pos = 0; pos < packedSize; pos += 255) {
    const int32_t len = std::min<int32_t>(255, packedSize - pos);
    block[0] = static_cast<uint8_t>(len);
    std::memcpy(block + 1, data.get() + pos, static_cast<size_t>(len));
    if (!Put(block, static_cast<size_t>(len) + 1)) {
      Fail(kDataFailed);
      return false;
    }
  }
  const uint8_t terminator = 0;
  if (!Put(&terminator, 1)) {
    Fail(kDataFailed);
    return false;
  }
  return true;
}

bool ZarpGIFFile::CloseFile() {
  bool ok = true;
  if (FileHandle) {
    if (HeaderWritten) {
      const uint8_t trailer = 0x3B;
      ok = Put(&trailer, 1);
    }
    // A write that failed earlier left the stream's error flag set; the
    // close flushes what is still buffered and reports a failure there.
    if (std::ferror(FileHandle)) ok = false;
    if (std::fclose(FileHandle) != 0) ok = false;
    FileHandle = nullptr;
    if (!ok) Fail(kDataFailed);
  }
  HeaderWritten = false;
  return ok;
}

void ZarpGIFFile::FlipImg(const uint8_t* inbits, uint8_t* outbits, int32_t w, int32_t h) {
  if (h <= 0 || w <= 0) return;
  const size_t row = static_cast<size_t>(w);
  for (int32_t r = 0; r < h; ++r)
    std::memcpy(outbits + static_cast<size_t>(r) * row,
                inbits + static_cast<size_t>(h - 1 - r) * row, row);
}

bool ZarpGIFFile::Interlace(uint8_t* imgbits, int32_t w, int32_t h) {
  if (h <= 0 || w <= 0) return true;
  const size_t row = static_cast<size_t>(w);
  const size_t n = row * static_cast<size_t>(h);
  std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[n]);
  if (!tmp) return false;
  static constexpr int32_t start[4] = {0, 4, 2, 1};
  static constexpr int32_t step[4] = {8, 8, 4, 2};
  size_t out = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t r = start[pass]; r < h; r += step[pass]) {
      std::memcpy(tmp.get() + out * row, imgbits + static_cast<size_t>(r) * row, row);
      ++out;
    }
  std::memcpy(imgbits, tmp.get(), n);
  return true;
}
