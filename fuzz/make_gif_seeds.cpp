// Writes the fuzzer's seed files into a folder: small GIFs made by our own
// writer and by giflib's encoder, covering both signatures, global and local
// tables of every size, interlacing, comments, graphic controls and unknown
// extensions.
//
//   fuzz_gif_seeds FOLDER
#include <gif_lib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gif/ZarpGIFFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a picture of short runs, so that LZW meets both repeats and fresh values: the first four
// pixels and each fifth one are random, the others copy their left neighbour. Pixels 5 to 9 thus
// share one value. The test i < 4 also covers pixel 0, which has no neighbour to copy. A fixed
// seed gives the same picture on each run.
Bytes Picture(int w, int h, int colours, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(size_t(w) * size_t(h));
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = (i % 5 == 0 || i < 4) ? uint8_t(rng() % uint32_t(colours)) : p[i - 1];
  return p;
}

std::vector<uint32_t> Palette(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(256);
  for (auto& e : p) e = rng() & 0xFFFFFF;
  return p;
}

// Writes one still image, or three frames with a comment and graphic controls when animated. Each
// step stands left of "&& ok", so it runs even after an earlier failure and the file still gets
// closed.
bool WriteOurs(const std::string& name, bool animated, bool interlace, int w, int h) {
  ZarpGIFFile gif;
  const std::vector<uint32_t> global = Palette(1);
  if (!gif.OpenForWriting(name.c_str(), w, h, global.data(), !animated, animated, animated))
    return false;
  bool ok = true;
  if (animated) ok = gif.WriteComment("Made with Flickerloom") && ok;
  ZarpGIFFile::GraphicControlExtension gce;
  gce.DelayTime = 10;
  for (int frame = 0; frame < (animated ? 3 : 1); ++frame) {
    // The seeds shift with the frame, so pixels and local table differ from frame to frame, and no
    // local table repeats the global one made from seed 1.
    const Bytes bits = Picture(w, h, 256, uint32_t(frame + 7));
    const std::vector<uint32_t> local = Palette(uint32_t(frame + 2));
    ok = gif.WriteImage(bits.data(), w, h, local.data(), 0, 0, interlace,
                        animated ? &gce : nullptr) &&
         ok;
  }
  return gif.CloseFile() && ok;
}

struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

// Makes a table of 2^bits random colours, as giflib accepts only powers of two: 3 bits give 8
// entries. giflib copies the colours, so the vector may go; the caller frees the map.
ColorMapObject* Map(int bits, uint32_t seed) {
  std::vector<GifColorType> colours(size_t(1) << bits);
  std::mt19937 rng(seed);
  for (auto& c : colours) c = {GifByteType(rng()), GifByteType(rng()), GifByteType(rng())};
  return GifMakeMapObject(int(colours.size()), colours.data());
}

bool WriteGiflib(const std::string& name, bool gif89, int globalBits, int localBits, bool interlace,
                 bool extras) {
  int err = 0;
  GifFileType* g = EGifOpenFileName(name.c_str(), false, &err);
  if (!g) return false;
  EGifSetGifVersion(g, gif89);
  const int w = 13, h = 11;
  ColorMapObject* global = Map(globalBits, 3);
  bool ok = EGifPutScreenDesc(g, w, h, 8, 0, global) == GIF_OK;
  // The screen descriptor took its own copy, so this one is freed whether or not the call
  // succeeded.
  GifFreeMapObject(global);
  for (int image = 0; image < 2 && ok; ++image) {
    if (extras) {
      // A GIF sub-block holds at most 255 bytes, its length being a single byte, so the 300
      // characters go out as 255 and 45.
      const std::string text(300, char('a' + image));
      ok = EGifPutExtensionLeader(g, COMMENT_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(g, 255, text.data()) == GIF_OK &&
           EGifPutExtensionBlock(g, 45, text.data() + 255) == GIF_OK &&
           EGifPutExtensionTrailer(g) == GIF_OK;
      // The flags 0x05 set disposal 1 and a transparent colour; the delay is 10 hundredths of a
      // second, low byte first, and index 1 is the transparent one.
      const uint8_t gce[4] = {0x05, 10, 0, 1};
      const uint8_t other[3] = {1, 2, 3};
      ok = ok && EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_OK &&
           EGifPutExtension(g, 0x42, 3, other) == GIF_OK;
    }
    // Only the second image can have a local table, so the first one always falls back on the
    // global table.
    ColorMapObject* local = image == 1 && localBits ? Map(localBits, 4) : nullptr;
    const int bits = local ? localBits : globalBits;
    // The second image starts at (1, 1) and is one pixel smaller each way, 12 × 10, so it still
    // ends at the edge of the 13 × 11 screen.
    ok = ok && EGifPutImageDesc(g, image, image, w - image, h - image, interlace, local) == GIF_OK;
    GifFreeMapObject(local);
    // Indices stay below the size of the table in force, local or global.
    const Bytes p = Picture(w - image, h - image, 1 << bits, uint32_t(image + 11));
    for (int r = 0; r < h - image && ok; ++r)
      ok = EGifPutLine(g, const_cast<uint8_t*>(p.data()) + size_t(r) * (w - image), w - image) ==
           GIF_OK;
    // giflib's encoder keeps a copy of the local table that it never frees.
    if (g->Image.ColorMap) {
      GifFreeMapObject(g->Image.ColorMap);
      g->Image.ColorMap = nullptr;
    }
  }
  // Closing comes before the test of ok, so the handle is released after a failed write too.
  return EGifCloseFile(g, &err) == GIF_OK && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  ok = WriteOurs(dir + "/ours-still.gif", false, false, 16, 12) && ok;
  ok = WriteOurs(dir + "/ours-still-interlaced.gif", false, true, 9, 13) && ok;
  ok = WriteOurs(dir + "/ours-animated.gif", true, false, 12, 8) && ok;
  ok = WriteOurs(dir + "/ours-noisy.gif", false, false, 120, 100) && ok;
  // Global and local sizes run in opposite directions, 1 with 8 bits up to 8 with 1, so eight
  // rounds cover each size of both. Even sizes are interlaced, and extensions go only into the 89a
  // files.
  for (int bits = 1; bits <= 8; ++bits) {
    const std::string b = std::to_string(bits);
    ok = WriteGiflib(dir + "/giflib87-global" + b + ".gif", false, bits, 0, false, false) && ok;
    ok = WriteGiflib(dir + "/giflib89-global" + b + "-local" + std::to_string(9 - bits) + ".gif",
                     true, bits, 9 - bits, bits % 2 == 0, true) &&
         ok;
  }
  if (!ok) {
    std::fprintf(stderr, "could not write every seed into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
