// fine_tool encode W H QUALITY THREADS OUT.gif  < frames
//   Raw frames on standard input (W×H×4 bytes each, top row first, bytes
//   blue, green, red, x: ffmpeg's "bgr0"), each shown for a tenth of a
//   second, encoded by the fine encoder. THREADS 0 is the plain driver.
// fine_tool measure W H SOURCE.rgb SHOWN.rgb
//   Two files of rgb24 frames of one size, one frame of SHOWN per frame of
//   SOURCE: prints the PSNR over all frames and the crawl (the share of
//   pixels identical in two consecutive source frames whose shown colours
//   differ).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fine/FineEncoder.h"
#include "fine/GifSink.h"

namespace {

int Encode(int w, int h, int quality, int threads, const char* out) {
  fine::Settings s;
  s.width = w;
  s.height = h;
  s.quality = quality;
  const size_t bytes = size_t(w) * h * 4;
  std::vector<uint8_t> top(bytes), frame(bytes);
  std::vector<fine::Image> images;
  fine::Encoder plain(s);
  fine::ThreadedEncoder threaded(s, threads);
  fine::GifSink sink(out, w, h);
  auto drain = [&] {
    for (const fine::Image& im : images)
      if (!sink.Put(im)) {
        std::fprintf(stderr, "fine_tool: %s\n", sink.ErrorText());
        std::exit(1);
      }
    images.clear();
  };
  while (std::fread(top.data(), 1, bytes, stdin) == bytes) {
    for (int y = 0; y < h; ++y)
      std::memcpy(&frame[size_t(h - 1 - y) * w * 4], &top[size_t(y) * w * 4], size_t(w) * 4);
    if (threads == 0)
      plain.Push(frame.data(), 10, images);
    else
      threaded.Push(frame.data(), 10, images);
    drain();
  }
  if (threads == 0)
    plain.Finish(images);
  else
    threaded.Finish(images);
  drain();
  if (!sink.Close()) {
    std::fprintf(stderr, "fine_tool: %s\n", sink.ErrorText());
    return 1;
  }
  return 0;
}

int Measure(int w, int h, const char* sourceName, const char* shownName) {
  FILE* a = std::fopen(sourceName, "rb");
  FILE* b = std::fopen(shownName, "rb");
  if (!a || !b) {
    std::fprintf(stderr, "fine_tool: cannot open the frames\n");
    return 1;
  }
  const size_t n = size_t(w) * h * 3;
  std::vector<uint8_t> src(n), shown(n), prevSrc(n), prevShown(n);
  double se = 0;
  int64_t values = 0, still = 0, crawled = 0, frames = 0;
  while (std::fread(src.data(), 1, n, a) == n) {
    if (std::fread(shown.data(), 1, n, b) != n) {
      std::fprintf(stderr, "fine_tool: fewer shown frames than source frames\n");
      return 1;
    }
    for (size_t i = 0; i < n; ++i) {
      const double d = double(src[i]) - shown[i];
      se += d * d;
    }
    values += int64_t(n);
    if (frames > 0)
      for (size_t p = 0; p < n; p += 3)
        if (std::memcmp(&src[p], &prevSrc[p], 3) == 0) {
          ++still;
          if (std::memcmp(&shown[p], &prevShown[p], 3) != 0) ++crawled;
        }
    src.swap(prevSrc);
    shown.swap(prevShown);
    ++frames;
  }
  const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(values) / se);
  std::printf("frames %lld psnr %.3f crawl %.4f still %.4f\n", (long long)frames, psnr,
              still ? double(crawled) / double(still) : 0.0,
              frames > 1 ? double(still) / (double(w) * h * double(frames - 1)) : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "encode") == 0)
    return Encode(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                  argv[6]);
  if (argc == 6 && std::strcmp(argv[1], "measure") == 0)
    return Measure(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  std::fprintf(stderr,
               "usage: fine_tool encode W H QUALITY THREADS OUT.gif < bgr0 frames\n"
               "       fine_tool measure W H SOURCE.rgb SHOWN.rgb\n");
  return 2;
}
