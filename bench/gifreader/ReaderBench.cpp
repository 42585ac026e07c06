// The GIF reader on fixed frames: the LZW decoder alone, a whole animated
// file through LoadFromFile, and giflib's decoder on the same file for scale.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gif/ZarpGIFFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A dithered-looking frame: a gradient with noise over all 256 indices, or
// flat areas when `flat`.
Bytes Frame(int w, int h, uint32_t seed, bool flat) {
  // The generator is seeded on each call, so equal arguments give equal frames. The casts wrap to
  // one byte: the last tile of a flat 640x480 frame is (15 + 11) * 17 = 442, stored as 186.
  std::mt19937 rng(seed);
  Bytes f(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f[size_t(y) * w + x] =
          flat ? uint8_t((x / 40 + y / 40) * 17) : uint8_t((x + y) / 4 + rng() % 24);
  return f;
}

std::vector<uint32_t> Palette() {
  std::vector<uint32_t> p(256);
  // The multiplier is odd, so the entries stay distinct even in their low 24 bits, although the
  // products carry between bytes from i = 86 on.
  for (uint32_t i = 0; i < 256; ++i) p[i] = i * 0x010203u;
  return p;
}

void BM_Decompress(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Bytes frame = Frame(w, h, 1, state.range(2) != 0);
  uint8_t* comp = nullptr;
  int32_t size = 0;
  if (!ZarpGIFFile::Compress(frame.data(), w, h, nullptr, comp, size)) {
    state.SkipWithError("compress failed");
    return;
  }
  // Compress hands back an array that the caller frees with delete[], so the bytes are copied out
  // first.
  Bytes data(comp, comp + size);
  delete[] comp;
  data.resize(data.size() + 4);
  Bytes out(frame.size());
  ZarpGIFFile gif;
  for (auto _ : state) {
    if (!gif.Decompress(data.data(), int32_t(data.size()), out.data(), 8, int32_t(out.size())))
      state.SkipWithError("decompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  // out still holds the last decode, so one comparison here checks the result without adding to
  // the measured time.
  if (out != frame) state.SkipWithError("decoded frame differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
// 640x480 and 320x240, noisy and flat.
BENCHMARK(BM_Decompress)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({320, 240, 0})
    ->Unit(benchmark::kMillisecond);

// Ten 320x240 noisy frames, each with its own palette, as the export writes them.
const std::string& AnimationFile() {
  // The static initialiser runs on the first call only: both file benchmarks read the same file,
  // and whichever comes first writes it before its timed loop.
  static const std::string path = [] {
    const std::string p = "/tmp/flickerloom-reader-bench-" + std::to_string(getpid()) + ".gif";
    ZarpGIFFile gif;
    const std::vector<uint32_t> palette = Palette();
    ZarpGIFFile::GraphicControlExtension gce;
    gce.DelayTime = 10;
    gif.OpenForWriting(p.c_str(), 320, 240, palette.data(), false, true, true);
    gif.WriteComment("bench");
    for (uint32_t i = 0; i < 10; ++i) {
      const Bytes f = Frame(320, 240, i, false);
      gif.WriteImage(f.data(), 320, 240, palette.data(), 0, 0, false, &gce);
    }
    gif.CloseFile();
    std::atexit([] { std::remove(AnimationFile().c_str()); });
    return p;
  }();
  return path;
}

// A volatile store has to be carried out, so the pixel read in Touch cannot be optimised away.
volatile uint32_t g_Sink;
void Touch(int32_t w, int32_t h, const uint8_t* image, const uint32_t*, uint16_t, uint16_t,
           const ZarpGIFFile::GraphicControlExtension*, const char*) {
  // For 320x240 this is index 38400, the first pixel of row 120. One read per frame keeps the
  // callback's own cost small.
  g_Sink = image[size_t(w) * size_t(h) / 2];
}

void BM_LoadFromFile(benchmark::State& state) {
  const std::string& path = AnimationFile();
  ZarpGIFFile gif;
  gif.ImageLoadedCallback = &Touch;
  for (auto _ : state) {
    int32_t n = 0;
    if (!gif.LoadFromFile(path.c_str(), n) || n != 10) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10);
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

void BM_GiflibSlurp(benchmark::State& state) {
  const std::string& path = AnimationFile();
  for (auto _ : state) {
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    // g is tested first because a failed open gives null. DGifSlurp decodes all the images into
    // memory, the work set against LoadFromFile.
    if (!g || DGifSlurp(g) != GIF_OK || g->ImageCount != 10) state.SkipWithError("giflib failed");
    if (g) DGifCloseFile(g, &err);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10);
}
BENCHMARK(BM_GiflibSlurp)->Unit(benchmark::kMillisecond);

}  // namespace
