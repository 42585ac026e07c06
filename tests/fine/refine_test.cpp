// The top of the scale refines what the GIF shows: a still picture with more
// colours than one palette holds comes nearer its colours image by image,
// every change of a still pixel brings it nearer, a picture that cannot
// come nearer merges its frames, and every level and thread count writes
// the same images.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "fine/FineEncoder.h"
#include "fine/Quantize.h"
#include "simd/SimdLevel.h"
#include "tests/fine/FineSupport.h"

namespace {

using finetest::Bytes;
using finetest::Movie;
using finetest::TempFile;

// Flat tiles of `colours` distinct colours, as screen content has them:
// every colour exactly reachable, but more of them than one palette holds.
Bytes Tiles(int32_t w, int32_t h, int colours) {
  return finetest::PaintedFrame(w, h, [&](int32_t x, int32_t y, uint8_t* p) {
    const int k = (y / 4 * (w / 4) + x / 4) % colours;
    p[0] = static_cast<uint8_t>(k * 37 % 251);
    p[1] = static_cast<uint8_t>(k * 11 % 241);
    p[2] = static_cast<uint8_t>(k % 7 * 40 + k / 7);
  });
}

Movie Repeated(const Bytes& frame, int32_t w, int32_t h, int frames) {
  Movie m;
  m.w = w;
  m.h = h;
  for (int i = 0; i < frames; ++i) m.Add(frame);
  return m;
}

struct StillCase {
  const char* name;
  std::function<Bytes(int32_t, int32_t)> frame;
  int quality;
  double minGain;  // dB from the first frame shown to the last
  bool exact;      // the last frame shown is the picture itself
};

// A still picture repeated: the error shown never grows, and at the top of
// the scale it falls; below it the first image stays (nothing refines).
TEST(Refine, StillPicturesComeNearerImageByImage) {
  const int32_t w = 96, h = 64;
  const StillCase cases[] = {
      {"flat tiles of 1000 colours", [](int32_t w, int32_t h) { return Tiles(w, h, 1000); }, 100,
       10, true},
      {"flat tiles at 90", [](int32_t w, int32_t h) { return Tiles(w, h, 1000); }, 90, 0, false},
      {"natural picture", [](int32_t w, int32_t h) { return finetest::NaturalFrame(w, h, 4, 0); },
       100, 2, false},
      {"noisy natural picture",
       [](int32_t w, int32_t h) { return finetest::NaturalFrame(w, h, 9, 6); }, 100, 1, false},
  };
  for (const StillCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = c.frame(w, h);
    const Movie movie = Repeated(frame, w, h, 8);
    TempFile file("still.gif");
    ASSERT_FALSE(finetest::EncodeMovie(movie, c.quality, 0, file.path).empty());
    const finetest::Shown gl = finetest::DecodeWithGiflib(file.path);
    ASSERT_EQ(gl.error, "");
    const std::vector<Bytes> shown = finetest::PerSourceFrame(gl);
    ASSERT_EQ(shown.size(), movie.frames.size());
    const Bytes want = finetest::ToShownLayout(frame, w, h);
    for (size_t f = 1; f < shown.size(); ++f)
      for (int32_t i = 0; i < w * h; ++i) {
        // The pixel in the shown layout (top row first) and in the frame.
        const size_t s = static_cast<size_t>(i) * 3;
        const size_t raw = (static_cast<size_t>(h - 1 - i / w) * w + i % w) * 4;
        const int32_t now = finetest::Distance2(&shown[f][s], &frame[raw]);
        const int32_t before = finetest::Distance2(&shown[f - 1][s], &frame[raw]);
        if (now != before || !std::equal(&shown[f][s], &shown[f][s] + 3, &shown[f - 1][s])) {
          ASSERT_LT(now, before) << "pixel " << i << ", frame " << f;
        }
      }
    const double first = finetest::Psnr(shown.front(), want);
    const double last = finetest::Psnr(shown.back(), want);
    EXPECT_GE(last, first + c.minGain);
    if (c.exact) {
      EXPECT_TRUE(shown.back() == want);
    } else {
      EXPECT_FALSE(shown.back() == want) << "the case is meant to stay short of exact";
    }
    if (c.minGain == 0) {
      EXPECT_TRUE(shown.back() == shown.front());
    }
  }
}

// Once a still picture comes no nearer, its frames merge: the images are
// fewer than the frames, and their delays still add up to the movie's, a
// full delay field carried on by an image of its own.
TEST(Refine, SettledStillsMergeAndKeepTheirTime) {
  struct Case {
    const char* name;
    int frames;
    uint16_t delay;
  };
  for (const Case c : {Case{"short frames", 12, 10}, Case{"long frames", 6, 30000}}) {
    SCOPED_TRACE(c.name);
    Movie movie = Repeated(Tiles(32, 24, 300), 32, 24, c.frames);
    std::fill(movie.delays.begin(), movie.delays.end(), c.delay);
    TempFile file("settled.gif");
    std::vector<fine::Image> images;
    ASSERT_FALSE(finetest::EncodeMovie(movie, 100, 0, file.path, &images).empty());
    const finetest::Shown gl = finetest::DecodeWithGiflib(file.path);
    ASSERT_EQ(gl.error, "");
    EXPECT_LT(gl.frames.size(), movie.frames.size());
    EXPECT_EQ(std::accumulate(gl.delays.begin(), gl.delays.end(), int64_t{0}),
              int64_t{c.delay} * c.frames);
    EXPECT_TRUE(gl.frames.back() == finetest::ToShownLayout(movie.frames[0], 32, 24));
  }
}

// A refining sequencer encodes its frames itself: at every level it hands
// out the plain level's images, frame for frame, and every thread count
// writes the plain driver's bytes.
TEST(Refine, SameImagesAtEveryLevelAndThreadCount) {
  Movie movie = finetest::StillWithMover(64, 48, 6);
  movie.Add(movie.frames.back());
  Movie pan = finetest::Pan(64, 48, 5, 3, 4);
  for (Bytes& f : pan.frames) movie.Add(std::move(f), 7);
  for (int quality : {100, 95}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    const fine::Settings settings = finetest::SettingsFor(movie, quality);
    ASSERT_GT(fine::TuningFor(settings).refine, 0);
    std::vector<fine::Plan> want;
    fine::Sequencer plain(settings, simd::Level::Plain);
    for (size_t f = 0; f < movie.frames.size(); ++f)
      want.push_back(plain.Next(movie.frames[f].data(), movie.delays[f]));
    for (simd::Level level : simd::UsableLevels()) {
      fine::Sequencer seq(settings, level);
      for (size_t f = 0; f < movie.frames.size(); ++f) {
        const fine::Plan got = seq.Next(movie.frames[f].data(), movie.delays[f]);
        ASSERT_EQ(got.merged, want[f].merged) << simd::Name(level) << ", frame " << f;
        if (got.merged) continue;
        ASSERT_TRUE(got.image && want[f].image);
        EXPECT_EQ(got.rect, want[f].rect) << simd::Name(level) << ", frame " << f;
        EXPECT_TRUE(got.image->encoded.Bytes == want[f].image->encoded.Bytes)
            << simd::Name(level) << ", frame " << f;
      }
    }
    TempFile plainFile("plain.gif");
    const Bytes bytes = finetest::EncodeMovie(movie, quality, 0, plainFile.path);
    ASSERT_FALSE(bytes.empty());
    for (int threads : {1, 3, 8}) {
      TempFile file("threads.gif");
      EXPECT_TRUE(finetest::EncodeMovie(movie, quality, threads, file.path) == bytes)
          << threads << " threads";
    }
  }
}

// The exact histogram has one bin for each distinct colour drawn, weighing
// what its pixels weigh, and leaves out what the mask leaves out.
TEST(Refine, ExactHistogramCountsEveryDrawnColour) {
  const int32_t w = 40, h = 24;
  const Bytes frame = Tiles(w, h, 50);
  const fine::Rect rect{4, 4, 28, 16};
  struct Case {
    const char* name;
    bool masked;
  };
  for (const Case c : {Case{"all", false}, Case{"every other column", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> mask(static_cast<size_t>(rect.w) * rect.h);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = !c.masked || i % 2 == 0;
    std::vector<std::pair<uint32_t, uint64_t>> want;  // colour, pixels
    for (int32_t y = 0; y < rect.h; ++y)
      for (int32_t x = 0; x < rect.w; ++x) {
        if (!mask[static_cast<size_t>(y) * rect.w + x]) continue;
        const uint8_t* p = &frame[(static_cast<size_t>(rect.y + y) * w + rect.x + x) * 4];
        const uint32_t colour = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
        auto it = std::find_if(want.begin(), want.end(),
                               [&](const auto& e) { return e.first == colour; });
        if (it == want.end())
          want.emplace_back(colour, 1);
        else
          ++it->second;
      }
    std::sort(want.begin(), want.end());
    const std::vector<fine::Bin> bins =
        fine::ExactHistogram(frame.data(), w, rect, c.masked ? mask.data() : nullptr);
    std::vector<std::pair<uint32_t, uint64_t>> got;
    for (const fine::Bin& b : bins)
      got.emplace_back(uint32_t{b.r} << 16 | uint32_t{b.g} << 8 | b.b, b.weight);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
