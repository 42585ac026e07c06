// The fine encoder end to end: what the written GIF shows, decoded by
// giflib, ImageMagick and ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include "fine/FineEncoder.h"
#include "tests/fine/FineSupport.h"

namespace {

using finetest::Bytes;
using finetest::Movie;
using finetest::Shown;

using finetest::TempFile;

// A movie with everything the encoder does: a first full frame, moving and
// still areas (transparency, crops), a repeated frame (a merge), a frame
// that changes everywhere (a new local table).
Movie EverythingMovie() {
  Movie m = finetest::StillWithMover(64, 48, 5);
  m.Add(m.frames.back());
  m.Add(m.frames.back());
  Movie pan = finetest::Pan(64, 48, 2, 9, 6);
  for (Bytes& f : pan.frames) m.Add(std::move(f));
  m.Add(m.frames[0]);
  return m;
}

// Every decoder composites the same frames with the same delays, and
// they are the frames giflib's plain composite gives.
TEST(FineGif, DecodersAgree) {
  const Movie movie = EverythingMovie();
  for (int quality : {100, 90, 40}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    TempFile file("agree.gif");
    std::vector<fine::Image> images;
    ASSERT_FALSE(finetest::EncodeMovie(movie, quality, 0, file.path, &images).empty());
    // The fixture does what it is for: transparency, crops, merges, tables.
    bool transparent = false, cropped = false, local = false, merged = false;
    for (const fine::Image& im : images) {
      transparent |= im.transparent;
      cropped |= im.width < movie.w || im.height < movie.h;
      local |= im.local;
      merged |= im.delay > 10;
    }
    EXPECT_TRUE(transparent);
    EXPECT_TRUE(cropped);
    // At 100 a repeated frame refines the picture instead (refine_test.cpp).
    if (!fine::TuningFor(finetest::SettingsFor(movie, quality)).refine) {
      EXPECT_TRUE(merged);
    }
    if (quality >= 90) {
      EXPECT_TRUE(local) << "the pan's new colours need a table of their own";
    }

    const Shown gl = finetest::DecodeWithGiflib(file.path);
    ASSERT_EQ(gl.error, "");
    ASSERT_EQ(gl.frames.size(), images.size());
    bool skipped = false;
    const Shown im = finetest::DecodeWithImageMagick(file.path, skipped);
    if (skipped) GTEST_SKIP() << "ImageMagick's convert/identify are not installed";
    const Shown ff = finetest::DecodeWithFfmpeg(file.path, movie.w, movie.h, skipped);
    if (skipped) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    ASSERT_EQ(im.error, "");
    ASSERT_EQ(ff.error, "");
    ASSERT_EQ(im.frames.size(), gl.frames.size());
    ASSERT_EQ(ff.frames.size(), gl.frames.size());
    for (size_t i = 0; i < gl.frames.size(); ++i) {
      EXPECT_TRUE(im.frames[i] == gl.frames[i]) << "ImageMagick differs at image " << i;
      EXPECT_TRUE(ff.frames[i] == gl.frames[i]) << "ffmpeg differs at image " << i;
    }
    EXPECT_EQ(im.delays, gl.delays);
    EXPECT_EQ(ff.delays, gl.delays);
  }
}

// Merged delays add up to the movie's time, and each source frame is shown
// close to what it was (a PSNR bound on a noisy fixture).
TEST(FineGif, ShowsEveryFrameCloselyForItsTime) {
  const Movie movie = EverythingMovie();
  struct Case {
    int quality;
    double minPsnr;
  };
  for (const Case c : {Case{100, 30}, Case{90, 29}, Case{30, 23}}) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    TempFile file("close.gif");
    ASSERT_FALSE(finetest::EncodeMovie(movie, c.quality, 0, file.path).empty());
    const Shown gl = finetest::DecodeWithGiflib(file.path);
    ASSERT_EQ(gl.error, "");
    EXPECT_EQ(std::accumulate(gl.delays.begin(), gl.delays.end(), 0),
              std::accumulate(movie.delays.begin(), movie.delays.end(), 0));
    const std::vector<Bytes> shown = finetest::PerSourceFrame(gl);
    ASSERT_EQ(shown.size(), movie.frames.size());
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_GE(
          finetest::Psnr(shown[i], finetest::ToShownLayout(movie.frames[i], movie.w, movie.h)),
          c.minPsnr)
          << "frame " << i;
  }
}

// Pixels that never change in the movie never change in the GIF, and a
// frame covers just the rectangle that changed. Where images refine the
// picture (the top of the scale), a still pixel changes only to come
// nearer its colour, and a frame covers at least what changed.
TEST(FineGif, StillAreasStayStillAndCropsAreTight) {
  const Movie movie = finetest::StillWithMover(96, 64, 8);
  for (int quality : {100, 90, 20}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    const bool refining = fine::TuningFor(finetest::SettingsFor(movie, quality)).refine > 0;
    TempFile file("still.gif");
    std::vector<fine::Image> images;
    ASSERT_FALSE(finetest::EncodeMovie(movie, quality, 0, file.path, &images).empty());
    const Shown gl = finetest::DecodeWithGiflib(file.path);
    ASSERT_EQ(gl.error, "");
    ASSERT_EQ(gl.frames.size(), movie.frames.size());
    const size_t n = static_cast<size_t>(movie.w) * movie.h;
    for (size_t f = 1; f < movie.frames.size(); ++f) {
      int64_t crawl = 0;
      int32_t x0 = movie.w, x1 = -1, top0 = movie.h, top1 = -1;
      for (size_t i = 0; i < n; ++i) {
        const int32_t x = static_cast<int32_t>(i % movie.w);
        const int32_t top = movie.h - 1 - static_cast<int32_t>(i / movie.w);
        const size_t s = static_cast<size_t>(top) * movie.w + x;  // in the shown layout
        const bool same = std::equal(&movie.frames[f][i * 4], &movie.frames[f][i * 4 + 3],
                                     &movie.frames[f - 1][i * 4]);
        const bool shownSame =
            std::equal(&gl.frames[f][s * 3], &gl.frames[f][s * 3 + 3], &gl.frames[f - 1][s * 3]);
        if (same && !shownSame &&
            (!refining ||
             finetest::Distance2(&gl.frames[f][s * 3], &movie.frames[f][i * 4]) >=
                 finetest::Distance2(&gl.frames[f - 1][s * 3], &movie.frames[f][i * 4])))
          ++crawl;
        if (!same) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x);
          top0 = std::min(top0, top);
          top1 = std::max(top1, top);
        }
      }
      EXPECT_EQ(crawl, 0) << "frame " << f;
      // The mover is flat and far from the background: every pixel it
      // enters or leaves changes visibly, nothing else changes at all.
      const fine::Image& im = images[f];
      if (refining) {
        EXPECT_LE(im.left, x0) << "frame " << f;
        EXPECT_LE(im.top, top0) << "frame " << f;
        EXPECT_GE(im.left + im.width - 1, x1) << "frame " << f;
        EXPECT_GE(im.top + im.height - 1, top1) << "frame " << f;
        continue;
      }
      EXPECT_EQ(im.left, x0) << "frame " << f;
      EXPECT_EQ(im.top, top0) << "frame " << f;
      EXPECT_EQ(im.left + im.width - 1, x1) << "frame " << f;
      EXPECT_EQ(im.top + im.height - 1, top1) << "frame " << f;
      EXPECT_TRUE(im.transparent);
      if (quality <= 90) {
        EXPECT_FALSE(im.local) << "the first frame's table serves a still scene";
      }
    }
  }
}

// Every driver and thread count writes the same bytes.
TEST(FineGif, SameBytesForEveryThreadCount) {
  Movie movie = EverythingMovie();
  Movie pan = finetest::Pan(64, 48, 9, 3, 8);
  for (Bytes& f : pan.frames) movie.Add(std::move(f), 7);
  for (int quality : {100, 75}) {
    TempFile plainFile("plain.gif");
    const Bytes plain = finetest::EncodeMovie(movie, quality, 0, plainFile.path);
    ASSERT_FALSE(plain.empty());
    for (int threads : {1, 2, 3, 8}) {
      TempFile file("threads.gif");
      EXPECT_TRUE(finetest::EncodeMovie(movie, quality, threads, file.path) == plain)
          << threads << " threads, quality " << quality;
    }
  }
}

// A delay that would overflow the 16-bit field is carried by an image of
// one transparent pixel instead of a merge.
TEST(FineGif, LongStillsKeepTheirTime) {
  Movie movie;
  movie.w = 8;
  movie.h = 8;
  const Bytes frame = finetest::NaturalFrame(8, 8, 1, 5);
  for (int i = 0; i < 4; ++i) movie.Add(frame, 30000);
  TempFile file("long.gif");
  ASSERT_FALSE(finetest::EncodeMovie(movie, 90, 0, file.path).empty());
  const Shown gl = finetest::DecodeWithGiflib(file.path);
  ASSERT_EQ(gl.error, "");
  EXPECT_EQ(gl.delays, (std::vector<int>{60000, 60000}));
  EXPECT_TRUE(gl.frames[0] == gl.frames[1]);
}

}  // namespace

// Every level of the fast paths encodes every image to the same bytes as
// the plain forms: flat and noisy areas, local tables, dither and lossy
// LZW all take part.
TEST(FineGif, SameBytesAtEveryLevel) {
  Movie movie = EverythingMovie();
  Movie pan = finetest::Pan(64, 48, 4, 5, 2);
  for (Bytes& f : pan.frames) movie.Add(std::move(f), 7);
  Movie wide = finetest::Pan(160, 120, 3, 7, 4);
  for (int quality : {100, 90, 40}) {
    for (const Movie* m : {&movie, &wide}) {
      fine::Settings settings;
      settings.width = m->w;
      settings.height = m->h;
      settings.quality = quality;
      fine::Sequencer sequencer(settings);
      for (size_t f = 0; f < m->frames.size(); ++f) {
        const fine::Plan plan = sequencer.Next(m->frames[f].data(), m->delays[f]);
        const fine::Image plain =
            fine::Encode(settings, m->frames[f].data(), plan, simd::Level::Plain);
        for (simd::Level level : simd::UsableLevels()) {
          const fine::Image fast = fine::Encode(settings, m->frames[f].data(), plan, level);
          ASSERT_TRUE(fast.encoded.Bytes == plain.encoded.Bytes)
              << simd::Name(level) << ", " << m->w << " wide, quality " << quality << ", frame "
              << f;
          EXPECT_EQ(fast.local, plain.local);
        }
      }
    }
  }
}

// A longer natural clip, nearer what a movie hands the encoder (a noisy
// pan of 320 x 240, most of every frame redrawn, local tables and the
// global one both in use): every level writes the plain forms' images,
// frame for frame, at the recommended quality and at a low one.
TEST(FineGif, LongNaturalClipSameBytesAtEveryLevel) {
  const Movie pan = finetest::Pan(320, 240, 16, 3, 3);
  for (int quality : {fine::kRecommendedQuality, 50}) {
    fine::Settings settings;
    settings.width = pan.w;
    settings.height = pan.h;
    settings.quality = quality;
    fine::Sequencer sequencer(settings);
    for (size_t f = 0; f < pan.frames.size(); ++f) {
      const fine::Plan plan = sequencer.Next(pan.frames[f].data(), pan.delays[f]);
      const fine::Image plain =
          fine::Encode(settings, pan.frames[f].data(), plan, simd::Level::Plain);
      for (simd::Level level : simd::UsableLevels()) {
        const fine::Image fast = fine::Encode(settings, pan.frames[f].data(), plan, level);
        ASSERT_TRUE(fast.encoded.Bytes == plain.encoded.Bytes)
            << simd::Name(level) << ", quality " << quality << ", frame " << f;
      }
    }
  }
}
