// The export with the real painter: the fine encoder shows every pixel of
// the painted caption in its exact colour in every frame, at the GIF's size
// after the resize, with the same bytes for every thread count.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "caption/CaptionPainter.h"
#include "engine/ExportChoices.h"
#include "tests/caption/CaptionCheck.h"
#include "tests/fine/FineSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using namespace flickerloom;
using namespace captiontest;

namespace {

// Gradients and noise, different in every frame.
void DrawNoisy(uint8_t* frame, int w, int h, int32_t ms) {
  // The time is mixed into the seed, so frames at different times get different noise, while the
  // same time gives the same bytes in each run. The comparison of files between thread counts
  // rests on that.
  uint32_t s = 2166136261u ^ uint32_t(ms);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      // Row y counts from the top, but the rows are stored bottom up: y = 0 goes to row h - 1. The
      // fourth byte of a pixel is left as it was.
      uint8_t* p = frame + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4;
      const int noise = int(s >> 26);
      p[0] = uint8_t((x + y + ms / 50) * 3 + noise);
      p[1] = uint8_t(y * 255 / h + ms / 20);
      p[2] = uint8_t(x * 255 / w + noise);
    }
}

struct Progress {
  std::atomic<float> percent{0.0f};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false};
  std::atomic<bool> want_kill{false};
  // Hands out pointers to the members, so the object must outlive the export that uses them.
  ProgressVars vars() { return {&percent, &step, &finished, &want_kill}; }
};

TEST(CaptionExport, EveryFrameShowsThePaintedCaptionExactly) {
  constexpr int kW = 96, kH = 72;
  ChoicesSource source;
  source.width = kW;
  source.height = kH;
  source.frames = [](int32_t ms, uint8_t* frame) {
    DrawNoisy(frame, kW, kH, ms);
    return true;
  };
  source.paint_caption = caption::PaintCaption;
  const struct {
    const char* name;
    int quality;
    int32_t width;  // of the GIF
    CaptionPlace at;
  } cases[] = {
      {"quality 90, bottom", 90, 0, CaptionPlace::Bottom},
      {"quality 30 resized, top", 30, 80, CaptionPlace::Top},
  };
  for (const auto& c : cases) {
    ExportChoices choices = Choices("Grüße ✓", c.at, 14);
    choices.end_ms = 1200;
    choices.quality = c.quality;
    choices.width = c.width;
    // The height follows the width in proportion: 72 * 80 / 96 = 60. Width 0 keeps 96 x 72.
    const int w = c.width ? c.width : kW, h = c.width ? kH * c.width / kW : kH;
    testsupport::TempDir dir("caption-real");
    testsupport::Bytes first;
    // One thread runs first, because its file is the reference for the other count and the one
    // decoded below.
    for (int threads : {1, 4}) {
      Progress p;
      const std::string file = dir.File("out" + std::to_string(threads) + ".gif");
      const ExportResult r = RunChoicesExport(source, choices, file, p.vars(), threads);
      ASSERT_EQ(r.status, ExportStatus::Done) << c.name << ": " << r.error_text;
      const testsupport::Bytes bytes = testsupport::ReadFile(file);
      if (threads == 1) first = bytes;
      EXPECT_TRUE(bytes == first) << c.name << ": " << threads << " threads";
    }
    const finetest::Shown shown = finetest::DecodeWithGiflib(dir.File("out1.gif"));
    ASSERT_TRUE(shown.error.empty()) << shown.error;
    ASSERT_GE(shown.frames.size(), 8u) << c.name;
    // Painted anew at the GIF's size, not the movie's, since the export puts the caption on after
    // the resize.
    const CaptionImage image = Paint(w, h, choices);
    int64_t pixels = 0, wrong = 0;
    for (const finetest::Bytes& f : shown.frames)
      for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* want = &image.bgra[(size_t(y) * size_t(w) + size_t(x)) * 4];
          if (want[3] == 0) continue;
          const uint8_t* got = &f[(size_t(image.top + y) * size_t(w) + size_t(x)) * 3];
          ++pixels;
          // The painted image is in BGRA order and the decoded frame in RGB, so the outer two
          // indices are crossed.
          wrong += got[0] != want[2] || got[1] != want[1] || got[2] != want[0];
        }
    // Without this a caption with no opaque pixel would pass, as nothing would have been compared.
    EXPECT_GT(pixels, 0) << c.name;
    EXPECT_EQ(wrong, 0) << c.name << ": of " << pixels;
  }
}

}  // namespace
