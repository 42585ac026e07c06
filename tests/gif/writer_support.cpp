/*
 * Makes the inputs of the GIF tests and decodes the writer's output independently of the writer. A
 * BudgetStream registers itself as the cookie of a stdio stream, so whatever the writer sends
 * comes back through BudgetWrite until the budget is spent. For LZW data there are two separate
 * checks: one wraps the bare stream in a one-image GIF that giflib pulls from memory through
 * ReadMem, the other walks the codes by hand. PackCodes is the inverse of that walk's bit reading.
 * TempPath objects share one folder and one counter.
 */
#include "tests/gif/writer_support.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/support/TempDir.h"

namespace giftest {

namespace {

// A write that crosses the budget is taken in part: with 8 bytes left and 10 offered, 8 are stored
// and 8 returned, a short count.
ssize_t BudgetWrite(void* cookie, const char* buf, size_t size) {
  auto* s = static_cast<BudgetStream*>(cookie);
  if (s->budget == 0) return -1;
  const size_t take = std::min(size, s->budget);
  s->written.insert(s->written.end(), buf, buf + take);
  s->budget -= take;
  return static_cast<ssize_t>(take);
}

int BudgetClose(void* cookie) {
  static_cast<BudgetStream*>(cookie)->closed = true;
  return 0;
}

}  // namespace

BudgetStream::BudgetStream(size_t b) : budget(b) {
  cookie_io_functions_t io{};
  io.write = BudgetWrite;
  io.close = BudgetClose;
  // The stream keeps `this`, so the object must stay at its address and live until the file is
  // closed.
  file = fopencookie(this, "wb", io);
  if (file) setvbuf(file, nullptr, _IONBF, 0);
}

TempPath::TempPath(const std::string& stem) {
  static const testsupport::TempDir dir("gif-tests");
  static int counter = 0;
  path = dir.File(std::to_string(counter++) + "-" + stem);
}

TempPath::~TempPath() { std::remove(path.c_str()); }

Bytes NoisyIndices(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-24, 24);
  Bytes img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // `base` runs from 0 to 176, and noise that takes it below zero wraps to the top, so -1
      // becomes 255. The max() calls avoid a division by zero when a side is one pixel.
      const int base = (x * 255 / std::max(1, w - 1) + y * 97 / std::max(1, h - 1)) / 2;
      img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((base + noise(rng)) & 0xFF);
    }
  return img;
}

Bytes DistinctPairs(int pixels) {
  Bytes img;
  uint8_t x = 0;
  for (int i = 0; i < pixels; ++i) {
    img.push_back(x);
    x = static_cast<uint8_t>(x + 37 + 2 * (i / 256));
  }
  return img;
}

std::vector<uint32_t> TestPalette(uint32_t seed) {
  std::vector<uint32_t> p(256);
  for (uint32_t i = 0; i < 256; ++i)
    p[i] = 0xFF000000u | ((i * 7 + seed) & 0xFF) | (((i * 13 + 2 * seed) & 0xFF) << 8) |
           (((255 - i) ^ seed) & 0xFF) << 16;
  return p;
}

namespace {

struct MemReader {
  const Bytes* data;
  size_t pos = 0;
};

int ReadMem(GifFileType* gif, GifByteType* out, int len) {
  auto* r = static_cast<MemReader*>(gif->UserData);
  const size_t take = std::min(static_cast<size_t>(len), r->data->size() - r->pos);
  std::memcpy(out, r->data->data() + r->pos, take);
  r->pos += take;
  return static_cast<int>(take);
}

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

Bytes DecodeLzwWithGiflib(const Bytes& stream, int w, int h) {
  Bytes file = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(file, w);
  Put16(file, h);
  file.insert(file.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) file.insert(file.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  file.push_back(0x2C);
  Put16(file, 0);
  Put16(file, 0);
  Put16(file, w);
  Put16(file, h);
  file.push_back(0x00);
  file.push_back(8);
  for (size_t pos = 0; pos < stream.size(); pos += 255) {
    const size_t len = std::min<size_t>(255, stream.size() - pos);
    file.push_back(static_cast<uint8_t>(len));
    file.insert(file.end(), stream.begin() + pos, stream.begin() + pos + len);
  }
  file.push_back(0);
  file.push_back(0x3B);

  MemReader reader{&file};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, ReadMem, &err);
  if (!gif) return {};
  Bytes out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const SavedImage& im = gif->SavedImages[0];
    // Copied before DGifCloseFile, which frees the raster.
    out.assign(im.RasterBits, im.RasterBits + static_cast<size_t>(w) * h);
  }
  DGifCloseFile(gif, nullptr);
  return out;
}

CodeStream ReadCodes(const uint8_t* data, size_t size) {
  CodeStream out;
  // A plain GIF decoder: the width grows when the next free code reaches
  // 2^width, up to 12 bits.
  std::vector<int> prefix(4096, -1), suffix(4096, 0);
  for (int i = 0; i < 256; ++i) suffix[i] = i;
  auto firstByte = [&](int code) {
    while (prefix[code] >= 0) code = prefix[code];
    return suffix[code];
  };
  auto emit = [&](int code) {
    const size_t at = out.pixels.size();
    for (; code >= 0; code = prefix[code]) out.pixels.push_back(static_cast<uint8_t>(suffix[code]));
    // Following prefixes yields the last pixel first, so just the part appended by this code is
    // reversed.
    std::reverse(out.pixels.begin() + static_cast<long>(at), out.pixels.end());
  };
  size_t bit = 0;
  int width = 9, nextFree = 258, prev = -1;
  while (bit < size * 8) {
    int v = 0;
    for (int i = 0; i < width; ++i, ++bit)
      if (bit < size * 8 && (data[bit / 8] & (1u << (bit % 8)))) v |= 1 << i;
    out.codes.push_back({v, width});
    if (v == 257) {
      out.ended = true;
      break;
    }
    if (v == 256) {
      width = 9;
      nextFree = 258;
      prev = -1;
      continue;
    }
    if (v > nextFree || (prev < 0 && v >= 256)) break;  // not a valid stream
    if (prev >= 0 && nextFree < 4096) {
      prefix[nextFree] = prev;
      // A code equal to `nextFree` names the entry being made now: the previous string plus its
      // own first pixel. Pixels 1, 1, 1 can arrive as 1, 258.
      suffix[nextFree] = firstByte(v == nextFree ? prev : v);
      ++nextFree;
    }
    emit(v);
    prev = v;
    // The first code after a clear adds no entry, so `nextFree` goes from 258 to 512 with the
    // 255th code, and the 256th is read at 10 bits.
    if (nextFree == (1 << width) && width < 12) ++width;
  }
  return out;
}

Bytes PackCodes(const std::vector<Code>& codes) {
  Bytes out;
  size_t bit = 0;
  for (const Code& c : codes)
    for (int i = 0; i < c.width; ++i, ++bit) {
      // Starts each new byte as zero, which also pads the last one: 256, 0, 257 at 9 bits are 27
      // bits and give 00 01 04 04.
      if (bit / 8 >= out.size()) out.push_back(0);
      if ((c.value >> i) & 1) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  return out;
}

}  // namespace giftest
