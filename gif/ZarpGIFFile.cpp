// The writing side of ZarpGIFFile.
#include "gif/ZarpGIFFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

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

void ZarpGIFFile::Fail(GifError code, const char* suffix) {
  // Messages are far shorter than the buffer; the copy still stops at its end.
  Error = code;
  const bool fileFailed = code == GifError::OpenFailed || code == GifError::SignatureFailed ||
                          code == GifError::DataFailed || code == GifError::GlobalPaletteFailed ||
                          code == GifError::LocalPaletteFailed;
  SystemError = fileFailed ? StreamErrno : 0;
  std::snprintf(ErrorText, sizeof ErrorText, "%s%s", GifErrorText(code), suffix);
}

void ZarpGIFFile::DropFile() {
  if (FileHandle) std::fclose(FileHandle);
  FileHandle = nullptr;
}

bool ZarpGIFFile::Put(const void* data, size_t size) {
  // The stream's error flag is checked as well as the count: after a failed
  // flush, some streams still report a full count for later writes.
  errno = 0;
  if (std::fwrite(data, 1, size, FileHandle) == size && !std::ferror(FileHandle)) return true;
  // The first failure is the one that broke the file; later ones follow it.
  if (StreamErrno == 0) StreamErrno = errno != 0 ? errno : EIO;
  return false;
}

namespace {

// The first 1 << bits entries of a palette as the file holds them: red,
// green, blue.
void AppendTable(std::vector<uint8_t>& out, const uint32_t* palette, int bits) {
  for (int i = 0; i < (1 << bits); ++i) {
    const uint32_t e = palette[i];
    out.push_back(static_cast<uint8_t>(e & 0xFF));
    out.push_back(static_cast<uint8_t>((e >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>((e >> 16) & 0xFF));
  }
}

bool TableBitsValid(int bits) { return bits >= 1 && bits <= 8; }

bool ImageArgsValid(const void* data, int32_t w, int32_t h) {
  return data && w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide;
}

}  // namespace

ZarpGIFFile::HeaderOptions ZarpGIFFile::ClassicOptions(const uint32_t* palette, bool GlobalPalette,
                                                       bool Animate, bool LoopAnimation) {
  HeaderOptions options;
  options.GlobalPalette = GlobalPalette ? palette : nullptr;
  options.LoopCount = Animate && LoopAnimation ? 0 : -1;
  return options;
}

bool ZarpGIFFile::CanOpen(bool argsValid, const HeaderOptions& options) {
  if (FileHandle) {
    Fail(GifError::AlreadyOpen);
    return false;
  }
  if (!argsValid || !TableBitsValid(options.GlobalPaletteBits) || options.LoopCount < -1 ||
      options.LoopCount > 0xFFFF) {
    Fail(GifError::InvalidOpen);
    return false;
  }
  return true;
}

bool ZarpGIFFile::OpenForWriting(const char* filename, int32_t w, int32_t h,
                                 const uint32_t* palette, bool GlobalPalette, bool Animate,
                                 bool LoopAnimation) {
  if (!CanOpen(filename != nullptr && (palette || !GlobalPalette), HeaderOptions{})) return false;
  return OpenForWriting(filename, w, h,
                        ClassicOptions(palette, GlobalPalette, Animate, LoopAnimation));
}

bool ZarpGIFFile::OpenStreamForWriting(FILE* stream, int32_t w, int32_t h, const uint32_t* palette,
                                       bool GlobalPalette, bool Animate, bool LoopAnimation) {
  if (!CanOpen(stream != nullptr && (palette || !GlobalPalette), HeaderOptions{})) return false;
  return OpenFile(stream, w, h, ClassicOptions(palette, GlobalPalette, Animate, LoopAnimation));
}

bool ZarpGIFFile::OpenForWriting(const char* filename, int32_t w, int32_t h,
                                 const HeaderOptions& options) {
  if (!CanOpen(filename != nullptr, options)) return false;
  errno = 0;
  FILE* f = std::fopen(filename, "wb");
  if (!f) {
    StreamErrno = errno != 0 ? errno : EIO;
    Fail(GifError::OpenFailed);
    return false;
  }
  return OpenFile(f, w, h, options);
}

bool ZarpGIFFile::OpenStreamForWriting(FILE* stream, int32_t w, int32_t h,
                                       const HeaderOptions& options) {
  if (!CanOpen(stream != nullptr, options)) return false;
  return OpenFile(stream, w, h, options);
}

bool ZarpGIFFile::OpenFile(FILE* stream, int32_t w, int32_t h, const HeaderOptions& options) {
  FileHandle = stream;
  HeaderWritten = false;
  StreamErrno = 0;

  if (!Put("GIF89a", 6)) {
    Fail(GifError::SignatureFailed);
    DropFile();
    return false;
  }

  const bool global = options.GlobalPalette != nullptr;
  const int bits = options.GlobalPaletteBits;
  uint8_t screen[7];
  PutLE16(screen, static_cast<uint32_t>(w));
  PutLE16(screen + 2, static_cast<uint32_t>(h));
  // Colour resolution 8 bits; the table size only counts with a table.
  screen[4] = global ? static_cast<uint8_t>(0xF0 | (bits - 1)) : 0x77;
  screen[5] = 0;  // background index
  screen[6] = 0;  // aspect ratio
  if (!Put(screen, sizeof screen)) {
    Fail(GifError::DataFailed);
    DropFile();
    return false;
  }

  if (global) {
    // Three bytes at a time, so that a failure midway keeps as much of the
    // table on disk as the stream took.
    bool ok = true;
    for (int i = 0; ok && i < (1 << bits); ++i) {
      const uint32_t e = options.GlobalPalette[i];
      const uint8_t rgb[3] = {static_cast<uint8_t>(e & 0xFF), static_cast<uint8_t>((e >> 8) & 0xFF),
                              static_cast<uint8_t>((e >> 16) & 0xFF)};
      ok = Put(rgb, 3);
    }
    if (!ok) {
      Fail(GifError::GlobalPaletteFailed);
      DropFile();
      return false;
    }
  }

  if (options.LoopCount >= 0) {
    // NETSCAPE2.0 application extension: sub-block 1 holds the count.
    uint8_t loop[19] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                        'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    PutLE16(loop + 16, static_cast<uint32_t>(options.LoopCount));
    if (!Put(loop, sizeof loop)) {
      Fail(GifError::DataFailed);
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
    Fail(GifError::DataFailed);
    return false;
  }
  return true;
}

bool ZarpGIFFile::WriteImage(const uint8_t* Imgbits, int32_t w, int32_t h, const uint32_t* palette,
                             uint16_t xPos, uint16_t yPos, bool ilace,
                             const GraphicControlExtension* GCE) {
  if (!ImageArgsValid(Imgbits, w, h)) {
    Fail(GifError::InvalidImage);
    return false;
  }
  if (!FileHandle) return false;
  ImageLayout layout;
  layout.Left = xPos;
  layout.Top = yPos;
  layout.Width = w;
  layout.Height = h;
  layout.Interlaced = ilace;
  layout.Control = GCE;
  layout.Palette = palette;
  EncodedImage image;
  GifError why = GifError::None;
  if (!EncodeImage(Imgbits, layout, image, &why)) {
    Fail(why);
    return false;
  }
  return WriteEncodedImage(image);
}

// ---- encoding apart from the file ------------------------------------------------

bool ZarpGIFFile::EncodedImage::SetDelay(uint16_t hundredths) {
  if (ControlSize < 8 || Bytes.size() < 8) return false;
  PutLE16(Bytes.data() + 4, hundredths);
  return true;
}

namespace {

// Everything before the LZW data: graphic control block, separator,
// descriptor, local table, minimum code size. Room is kept for `dataSize`
// bytes of codes and their sub-block framing.
void PutHead(const ZarpGIFFile::ImageLayout& layout, int minCodeSize, size_t dataSize,
             ZarpGIFFile::EncodedImage& out) {
  const size_t tableSize = layout.Palette ? size_t(3) << layout.PaletteBits : 0;
  out.Bytes.clear();
  out.Bytes.reserve(8 + 10 + tableSize + 1 + dataSize + (dataSize + 254) / 255 + 1);
  out.ControlSize = 0;
  if (const ZarpGIFFile::GraphicControlExtension* c = layout.Control) {
    uint8_t gce[8] = {0x21, 0xF9, c->BlockSize, c->Flags, 0, 0, c->TransparentIndex, 0x00};
    PutLE16(gce + 4, c->DelayTime);
    out.Bytes.insert(out.Bytes.end(), gce, gce + 8);
    out.ControlSize = 8;
  }
  uint8_t desc[10];
  desc[0] = 0x2C;
  PutLE16(desc + 1, layout.Left);
  PutLE16(desc + 3, layout.Top);
  PutLE16(desc + 5, static_cast<uint32_t>(layout.Width));
  PutLE16(desc + 7, static_cast<uint32_t>(layout.Height));
  // Without a table the size bits stay at 7, as they always were.
  const uint8_t table =
      layout.Palette ? static_cast<uint8_t>(0x80 | (layout.PaletteBits - 1)) : 0x07;
  desc[9] = static_cast<uint8_t>(table | (layout.Interlaced ? 0x40 : 0x00));
  out.Bytes.insert(out.Bytes.end(), desc, desc + 10);
  if (layout.Palette) AppendTable(out.Bytes, layout.Palette, layout.PaletteBits);
  out.TableSize = tableSize;
  out.Bytes.push_back(static_cast<uint8_t>(minCodeSize));
}

// Data sub-blocks of 255 bytes; the last holds the remaining 1 to 254; then
// the terminator.
void PutSubBlocks(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  for (size_t pos = 0; pos < size; pos += 255) {
    const size_t len = std::min<size_t>(255, size - pos);
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), data + pos, data + pos + len);
  }
  out.push_back(0);
}

bool LayoutValid(const ZarpGIFFile::ImageLayout& layout) {
  return layout.Width >= 1 && layout.Height >= 1 && layout.Width <= kMaxSide &&
         layout.Height <= kMaxSide && (!layout.Palette || TableBitsValid(layout.PaletteBits));
}

}  // namespace

bool ZarpGIFFile::EncodeImage(const uint8_t* Imgbits, const ImageLayout& layout, EncodedImage& out,
                              GifError* why) {
  out = EncodedImage{};
  if (!Imgbits || !LayoutValid(layout)) {
    *why = GifError::InvalidImage;
    return false;
  }
  const int32_t w = layout.Width, h = layout.Height;
  // The image is made ready (flipped, interlaced, compressed) before any byte
  // of it goes out, so a failure leaves the file as it was.
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (static_cast<int64_t>(n) > kMaxCompressPixels) {
    *why = GifError::CompressFailed;
    return false;
  }
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[n]);
  if (!work) {
    *why = GifError::NoMemory;
    return false;
  }
  FlipImg(Imgbits, work.get(), w, h);
  if (layout.Interlaced && !Interlace(work.get(), w, h)) {
    *why = GifError::NoMemory;
    return false;
  }
  uint8_t* packed = nullptr;
  int32_t packedSize = 0;
  if (!Compress(work.get(), w, h, layout.Palette, packed, packedSize)) {
    *why = GifError::CompressFailed;
    return false;
  }
  std::unique_ptr<uint8_t[]> data(packed);
  work.reset();
  try {
    PutHead(layout, 8, size_t(packedSize), out);
    PutSubBlocks(data.get(), size_t(packedSize), out.Bytes);
  } catch (const std::bad_alloc&) {
    out = EncodedImage{};
    *why = GifError::NoMemory;
    return false;
  }
  return true;
}

bool ZarpGIFFile::EncodeCompressedImage(const uint8_t* lzw, size_t size, int minCodeSize,
                                        const ImageLayout& layout, EncodedImage& out,
                                        GifError* why) {
  out = EncodedImage{};
  if ((!lzw && size > 0) || minCodeSize < 2 || minCodeSize > 8 || !LayoutValid(layout)) {
    *why = GifError::InvalidImage;
    return false;
  }
  try {
    PutHead(layout, minCodeSize, size, out);
    PutSubBlocks(lzw, size, out.Bytes);
  } catch (const std::bad_alloc&) {
    out = EncodedImage{};
    *why = GifError::NoMemory;
    return false;
  }
  return true;
}

bool ZarpGIFFile::WriteEncodedImage(const EncodedImage& image) {
  if (!FileHandle) return false;
  const uint8_t* p = image.Bytes.data();
  const size_t headEnd = image.ControlSize + 10;
  const size_t tableEnd = headEnd + image.TableSize;
  if (image.Bytes.size() <= tableEnd) {
    Fail(GifError::InvalidImage);
    return false;
  }
  // Block by block, since a failure means something different in each: a
  // lost separator or table leaves a file no reader can go on with, and it
  // is closed at once.
  if (image.ControlSize > 0 && !Put(p, image.ControlSize)) {
    Fail(GifError::DataFailed);
    return false;
  }
  if (!Put(p + image.ControlSize, 1)) {
    Fail(GifError::DataFailed);
    DropFile();
    return false;
  }
  if (!Put(p + image.ControlSize + 1, 9)) {
    Fail(GifError::DataFailed);
    return false;
  }
  if (image.TableSize > 0 && !Put(p + headEnd, image.TableSize)) {
    Fail(GifError::LocalPaletteFailed);
    DropFile();
    return false;
  }
  if (!Put(p + tableEnd, image.Bytes.size() - tableEnd)) {
    Fail(GifError::DataFailed);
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
    errno = 0;
    if (std::fclose(FileHandle) != 0) {
      if (StreamErrno == 0) StreamErrno = errno != 0 ? errno : EIO;
      ok = false;
    }
    FileHandle = nullptr;
    if (!ok) Fail(GifError::DataFailed);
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
