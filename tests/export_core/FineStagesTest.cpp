// The fine encoder on the export road: the same file as the plain driver for
// every thread count, with merged frames, crops and new tables on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ExportCore.h"
#include "engine/ExportPipeline.h"
#include "engine/FineStages.h"
#include "fine/GifSink.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using namespace flickerloom;
using namespace flickerloom::detail;

namespace {

// Encodes one small synthetic movie twice and requires identical files. One way sends the frames
// through the threaded road with the fine stages and an AnimWriter; the other pushes them in order
// through a single fine::Encoder into a GifSink. Both sides must be given the same size, quality,
// delay, loop count and comment, since a difference in any of them could change the bytes and hide
// what is being tested.
constexpr int32_t kW = 48, kH = 36;

// A still noisy background with a square that moves, stops (frames that
// merge) and then a scene that changes everywhere.
std::vector<std::vector<uint8_t>> Movie() {
  std::vector<uint8_t> background(size_t(kW) * kH * 4);
  // A fixed seed gives the same noise on every run, and the unsigned arithmetic simply wraps
  // around.
  uint32_t seed = 12345;
  for (size_t i = 0; i < background.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Column times 4 plus the top five bits of the seed: at most 47 * 4 + 31 = 219, so the sum
    // always fits in a byte. The fourth byte of each pixel stays 0.
    background[i] = uint8_t((i % 4 == 3) ? 0 : (i / 4 % kW) * 4 + (seed >> 27));
  }
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < 12; ++k) {
    std::vector<uint8_t> f = background;
    // The left edge goes 0, 5, ... 30 and then stays, so frames 6 to 9 are identical.
    const int left = std::min(k, 6) * 5;  // still from frame 6 on
    for (int y = 10; y < 20; ++y)
      for (int x = left; x < left + 8; ++x) {
        uint8_t* p = &f[(size_t(y) * kW + x) * 4];
        p[0] = 20;
        p[1] = 220;
        p[2] = 250;
      }
    // Inverting one channel changes every pixel, because 255 - v never equals v for a whole
    // number. Frames 10 and 11 are again identical to each other.
    if (k >= 10)
      for (size_t i = 0; i < f.size(); i += 4) f[i + 1] = uint8_t(255 - f[i + 1]);
    frames.push_back(std::move(f));
  }
  return frames;
}

testsupport::Bytes ThroughTheRoad(const std::vector<std::vector<uint8_t>>& movie, int quality,
                                  int threads, const std::string& path) {
  std::unique_ptr<FineStages> fine = MakeFineStages(kW, kH, quality);
  RoadStages stages;
  // Copies the frame into a buffer the RoadFrame owns, leaving the movie untouched for the next
  // run.
  stages.fetch = [&](RoadFrame& f) {
    f.pixels = std::make_unique<uint8_t[]>(movie[size_t(f.index)].size());
    std::memcpy(f.pixels.get(), movie[size_t(f.index)].data(), movie[size_t(f.index)].size());
    f.width = kW;
    f.height = kH;
    f.delay = 10;
    return true;
  };
  // Has to happen before the stages are moved into the road.
  fine->AddTo(stages);
  ZarpGIFFile::HeaderOptions header = fine->Header();
  header.LoopCount = 0;
  AnimWriter writer(path, kW, kH, header);
  FrameRoad road(std::move(stages), int64_t(movie.size()), threads, WindowFor(threads));
  WriteLoop loop;
  exporttest::Progress progress;
  const ProgressVars pv = progress.vars();
  loop.progress = &pv;
  loop.total = int64_t(movie.size());
  // Merged frames leave fewer images than the total, which counts source frames.
  loop.frames_may_drop = true;
  const ExportResult r = WriteRoad(road, writer, loop);
  EXPECT_EQ(r.status, ExportStatus::Done) << r.error_text;
  // The writer is still alive here, so WriteRoad must already have completed the file.
  return testsupport::ReadFile(path);
}

testsupport::Bytes ThroughThePlainDriver(const std::vector<std::vector<uint8_t>>& movie,
                                         int quality, const std::string& path, size_t* images) {
  fine::Settings s;
  s.width = kW;
  s.height = kH;
  s.quality = quality;
  fine::Encoder enc(s);
  std::vector<fine::Image> out;
  for (const auto& f : movie) enc.Push(f.data(), 10, out);
  // Finish can still add images to out, so they are counted only after it.
  enc.Finish(out);
  *images = out.size();
  fine::GifSink sink(path, kW, kH, 0, AnimComment());
  for (const fine::Image& im : out) EXPECT_TRUE(sink.Put(im));
  EXPECT_TRUE(sink.Close());
  return testsupport::ReadFile(path);
}

TEST(FineStages, TheRoadWritesThePlainDriversBytesForEveryThreadCount) {
  const auto movie = Movie();
  testsupport::TempDir dir;
  for (int quality : {100, 90, 30}) {
    size_t images = 0;
    const testsupport::Bytes plain =
        ThroughThePlainDriver(movie, quality, dir.File("plain.gif"), &images);
    // Two empty files would compare equal and prove nothing.
    ASSERT_FALSE(plain.empty());
    // The same three values as in the plain driver, so the tuning asked for below is that of the
    // run just made.
    fine::Settings settings;
    settings.width = kW;
    settings.height = kH;
    settings.quality = quality;
    // At the top of the scale still frames refine the picture until it
    // comes no nearer, and merge only then (tests/fine/refine_test.cpp).
    if (fine::TuningFor(settings).refine == 0) {
      EXPECT_LT(images, movie.size()) << "the still frames merge";
    }
    for (int threads : {1, 2, 5}) {
      // The comparison sits inside EXPECT_TRUE, so a mismatch prints the quality and thread count
      // and not two whole files.
      EXPECT_TRUE(ThroughTheRoad(movie, quality, threads, dir.File("road.gif")) == plain)
          << "quality " << quality << ", " << threads << " threads";
    }
  }
}

}  // namespace
