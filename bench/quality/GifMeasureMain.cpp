// bench-gifmeasure: plays a GIF on the timeline of the frames it was made
// from (one every STEP_CS hundredths of a second, 10 unless told) and
//  - writes the pictures on screen at those times as raw RGB (3 bytes a
//    pixel, top row first) to standard output, for ffmpeg's psnr and ssim
//    filters to compare with the frames;
//  - writes to STATS_FILE one line of "key value" pairs: crawl (percent of the
//    steady pixels whose GIF colour changed), steady (percent of pixels
//    identical in consecutive frames), images, duration_cs, banded (percent
//    of 8 x 8 blocks whose mean colour is off by more than 2 levels).
//
//   bench-gifmeasure GIF FRAMES_FOLDER COUNT STATS_FILE [STEP_CS]
//
// The frames are FRAMES_FOLDER/000.png, 001.png, ...

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/quality/GifTimeline.h"

namespace {

bool ReadFrame(const std::string& folder, int k, int w, int h, std::vector<uint8_t>* rgb) {
  char name[32];
  std::snprintf(name, sizeof name, "/%03d.png", k);
  const std::string path = folder + name;
  QImage img(QString::fromLocal8Bit(path.c_str()));
  if (img.isNull()) {
    std::fprintf(stderr, "bench-gifmeasure: cannot read '%s'\n", path.c_str());
    return false;
  }
  if (img.width() != w || img.height() != h) {
    std::fprintf(stderr, "bench-gifmeasure: '%s' is %dx%d, the GIF %dx%d\n", path.c_str(),
                 img.width(), img.height(), w, h);
    return false;
  }
  img = img.convertToFormat(QImage::Format_RGB888);
  rgb->resize(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    std::copy_n(img.constScanLine(y), size_t(w) * 3, rgb->data() + size_t(y) * w * 3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: bench-gifmeasure GIF FRAMES_FOLDER COUNT STATS_FILE [STEP_CS]\n");
    return 2;
  }
  const std::string folder = argv[2];
  const int count = std::atoi(argv[3]);
  const int step = argc == 6 ? std::atoi(argv[5]) : 10;
  if (count < 1 || step < 1) {
    std::fprintf(stderr, "bench-gifmeasure: COUNT and STEP_CS must be positive\n");
    return 2;
  }
  benchgif::GifTimeline gif;
  std::string error;
  if (!gif.Open(argv[1], &error)) {
    std::fprintf(stderr, "bench-gifmeasure: %s\n", error.c_str());
    return 1;
  }
  const int w = gif.Width(), h = gif.Height();
  if (gif.DurationCs() != int64_t(count) * step)
    std::fprintf(stderr, "bench-gifmeasure: warning: %s lasts %lld cs, the frames %lld cs\n",
                 argv[1], static_cast<long long>(gif.DurationCs()),
                 static_cast<long long>(int64_t(count) * step));
  if (gif.ShortDelays() > 0)
    std::fprintf(stderr, "bench-gifmeasure: warning: %d images of %s have a delay under 2 cs\n",
                 gif.ShortDelays(), argv[1]);

  benchgif::Crawl crawl;
  benchgif::Banding banding;
  std::vector<uint8_t> source, sourceBefore, shownBefore;
  for (int k = 0; k < count; ++k) {
    if (!ReadFrame(folder, k, w, h, &source)) return 1;
    const std::vector<uint8_t>& shown = gif.At(int64_t(k) * step);
    benchgif::AddBanding(source.data(), shown.data(), w, h, &banding);
    if (k > 0)
      benchgif::AddCrawl(sourceBefore.data(), source.data(), shownBefore.data(), shown.data(),
                         size_t(w) * h, &crawl);
    if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size()) {
      std::fprintf(stderr, "bench-gifmeasure: cannot write the pictures\n");
      return 1;
    }
    source.swap(sourceBefore);
    shownBefore = shown;
  }
  if (std::fflush(stdout) != 0) return 1;

  FILE* stats = std::fopen(argv[4], "w");
  if (!stats) {
    std::fprintf(stderr, "bench-gifmeasure: cannot write '%s'\n", argv[4]);
    return 1;
  }
  const double steady = crawl.pixels ? 100.0 * crawl.steady / crawl.pixels : 0;
  const double crawling = crawl.steady ? 100.0 * crawl.crawling / crawl.steady : 0;
  const double banded = banding.blocks ? 100.0 * banding.banded / banding.blocks : 0;
  std::fprintf(stats, "crawl %.3f steady %.3f images %d duration_cs %lld banded %.3f\n", crawling,
               steady, gif.ImageCount(), static_cast<long long>(gif.DurationCs()), banded);
  return std::fclose(stats) == 0 ? 0 : 1;
}
