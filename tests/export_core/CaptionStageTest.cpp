// The caption on the road of an export with choices, with a painter of
// boxes standing in for the text: the frames keep their pixels outside the
// caption, the fine encoder shows the caption's colours exactly in every
// frame, the estimate sees the caption, and a caption that cannot be drawn
// fails clearly.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ChoicesCaption.h"
#include "engine/ChoicesStages.h"
#include "engine/ExportChoices.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/fine/FineSupport.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace flickerloom;

namespace {

using exporttest::DrawRich;
using exporttest::Progress;

// A band of CaptionPixelSize + 4 rows at the top or the bottom: boxes of
// white framed in black, a few in red, with clear gaps between them.
bool PaintBoxes(int32_t w, int32_t h, const ExportChoices& c, CaptionImage* out, std::string*) {
  const int32_t rows = std::min(h, CaptionPixelSize(c, h) + 4);
  out->width = w;
  out->rows = rows;
  out->top = c.caption_at == CaptionPlace::Top ? 0 : h - rows;
  out->bgra.assign(size_t(w) * size_t(rows) * 4, 0);
  for (int32_t y = 1; y + 1 < rows; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t in_box = x % 7;
      if (in_box == 6) continue;  // the gap
      uint8_t* p = &out->bgra[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const bool edge = in_box == 0 || in_box == 5 || y == 1 || y + 2 == rows;
      const bool red = (x / 7) % 3 == 2;
      p[0] = edge ? 0 : red ? 40 : 255;
      p[1] = edge ? 0 : red ? 30 : 255;
      p[2] = edge ? 0 : red ? 220 : 255;
      p[3] = 255;
    }
  return true;
}

struct Movie {
  int w, h;
  ChoicesSource Source(CaptionPainter painter = PaintBoxes) const {
    ChoicesSource s;
    s.width = w;
    s.height = h;
    const int width = w, height = h;
    s.frames = [width, height](int32_t ms, uint8_t* frame) {
      DrawRich(frame, width, height, ms);
      return true;
    };
    s.paint_caption = std::move(painter);
    return s;
  }
};

ExportChoices Captioned(int quality, CaptionPlace at = CaptionPlace::Bottom) {
  ExportChoices c;
  c.start_ms = 0;
  c.end_ms = 1500;
  c.quality = quality;
  c.caption = "boxes";
  c.caption_at = at;
  return c;
}

// The caption's pixel at (x, y from the top) of the GIF: its RGB, or −1
// where the caption is clear.
int64_t CaptionAt(const CaptionImage& image, int32_t x, int32_t y) {
  if (y < image.top || y >= image.top + image.rows) return -1;
  const uint8_t* p = &image.bgra[(size_t(y - image.top) * size_t(image.width) + size_t(x)) * 4];
  if (p[3] == 0) return -1;
  return int64_t(p[2]) << 16 | int64_t(p[1]) << 8 | p[0];
}

// ---------------------------------------------------------------------------

TEST(CaptionSize, ATenthOfTheHeightUnlessGiven) {
  const struct {
    int32_t height;
    int given;
    int pixels;
  } cases[] = {
      {240, 0, 24},  {480, 0, 48}, {1080, 0, 108}, {245, 0, 25},  // a tenth, to the nearest
      {30, 0, 6},    {4, 0, 4},                                   // readable where it fits
      {240, 60, 60}, {240, 6, 6},                                 // as given
  };
  for (const auto& c : cases) {
    ExportChoices choices;
    choices.caption_size = c.given;
    EXPECT_EQ(CaptionPixelSize(choices, c.height), c.pixels) << c.height << " high, " << c.given;
  }
}

// The frames the road hands to the encoder: the caption's opaque pixels
// replace the frame's, every other pixel is the frame's without a caption,
// at the GIF's size after the resize.
TEST(CaptionStage, LeavesThePixelsOutsideTheCaptionAsTheyAre) {
  const struct {
    const char* name;
    int32_t width;
    bool half;
    CaptionPlace at;
  } cases[] = {
      {"the source's size, bottom", 0, false, CaptionPlace::Bottom},
      {"resized, top", 40, false, CaptionPlace::Top},
      {"halved, bottom", 0, true, CaptionPlace::Bottom},
  };
  const Movie movie{64, 48};
  const ChoicesSource source = movie.Source();
  for (const auto& c : cases) {
    ExportChoices with = Captioned(90, c.at);
    with.width = c.width;
    with.half = c.half;
    ExportChoices without = with;
    without.caption.clear();
    detail::Plan plan, plain;
    std::string why;
    ASSERT_TRUE(detail::MakePlan(source, with, &plan, &why)) << c.name << ": " << why;
    ASSERT_TRUE(detail::MakePlan(source, without, &plain, &why)) << c.name << ": " << why;
    ASSERT_TRUE(plan.caption) << c.name;
    EXPECT_FALSE(plain.caption) << c.name;
    const detail::RoadStages::Stage captioned =
        detail::WithCaption(plan, detail::PrepareStage(plan));
    const detail::RoadStages::Stage prepared =
        detail::WithCaption(plain, detail::PrepareStage(plain));
    const CaptionImage& image = *plan.caption;
    EXPECT_EQ(image.top == 0, c.at == CaptionPlace::Top) << c.name;
    for (int64_t k = 0; k < 3; ++k) {
      detail::RoadFrame a, b;
      detail::FetchScheduled(plan, source.frames, k, a);
      detail::FetchScheduled(plain, source.frames, k, b);
      if (captioned) captioned(a);
      if (prepared) prepared(b);
      ASSERT_EQ(a.width, plan.size.width) << c.name;
      ASSERT_EQ(a.height, plan.size.height) << c.name;
      int64_t covered = 0, differ = 0;
      for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) {
          const size_t at = (size_t(a.height - 1 - y) * size_t(a.width) + size_t(x)) * 4;
          const uint8_t* p = a.pixels.get() + at;
          const int64_t want = CaptionAt(image, x, y);
          if (want >= 0) {
            ++covered;
            differ += (int64_t(p[2]) << 16 | int64_t(p[1]) << 8 | p[0]) != want;
          } else {
            differ += std::memcmp(p, b.pixels.get() + at, 3) != 0;
          }
        }
      EXPECT_GT(covered, 0) << c.name;
      EXPECT_EQ(differ, 0) << c.name << ", frame " << k;
    }
  }
}

// Every frame as a viewer shows it has each caption pixel in its exact
// colour, whatever the quality (lossy LZW and dither included) and the
// thread count.
TEST(CaptionExport, TheFineEncoderShowsTheCaptionExactlyInEveryFrame) {
  const Movie movie{56, 44};
  for (int quality : {100, 90, 40, 1})
    for (int threads : {1, 4}) {
      const ExportChoices choices = Captioned(quality);
      Progress p;
      testsupport::TempDir dir("caption-export");
      const std::string file = dir.File("out.gif");
      const ExportResult r = RunChoicesExport(movie.Source(), choices, file, p.vars(), threads);
      ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
      const finetest::Shown shown = finetest::DecodeWithGiflib(file);
      ASSERT_TRUE(shown.error.empty()) << shown.error;
      ASSERT_GE(shown.frames.size(), 10u) << "frames merged: the movie changes everywhere";
      CaptionImage image;
      std::string why;
      ASSERT_TRUE(PaintBoxes(movie.w, movie.h, choices, &image, &why));
      int64_t wrong = 0;
      for (const finetest::Bytes& f : shown.frames)
        for (int32_t y = 0; y < movie.h; ++y)
          for (int32_t x = 0; x < movie.w; ++x) {
            const int64_t want = CaptionAt(image, x, y);
            if (want < 0) continue;
            const uint8_t* o = &f[(size_t(y) * size_t(movie.w) + size_t(x)) * 3];
            wrong += (int64_t(o[0]) << 16 | int64_t(o[1]) << 8 | o[2]) != want;
          }
      EXPECT_EQ(wrong, 0) << "quality " << quality << ", " << threads << " threads";
    }
}

// The estimate of a short range (up to 12 frames) encodes it whole: it is the captioned
// file's size only when its samples carry the caption and the fine
// encoder keeps its pixels as the export does.
TEST(CaptionExport, TheEstimateOfAShortRangeIsTheCaptionedFilesSize) {
  const Movie movie{56, 44};
  for (int quality : {kClassicQuality, 90}) {
    ExportChoices choices = Captioned(quality);
    choices.end_ms = 1000;
    Progress pe, px;
    const SizeEstimate e = EstimateChoicesSize(movie.Source(), choices, pe.vars(), 4);
    ASSERT_EQ(e.status, ExportStatus::Done) << e.error_text;
    testsupport::TempDir dir("caption-estimate");
    const std::string file = dir.File("out.gif");
    ASSERT_EQ(RunChoicesExport(movie.Source(), choices, file, px.vars(), 4).status,
              ExportStatus::Done);
    EXPECT_EQ(e.bytes, int64_t(fs::file_size(file))) << "quality " << quality;
  }
}

TEST(CaptionExport, ACaptionThatCannotBeDrawnFailsClearly) {
  auto painted = [](std::function<void(CaptionImage&)> spoil) -> CaptionPainter {
    return
        [spoil](int32_t w, int32_t h, const ExportChoices& c, CaptionImage* out, std::string* why) {
          PaintBoxes(w, h, c, out, why);
          spoil(*out);
          return true;
        };
  };
  const struct {
    const char* name;
    CaptionPainter painter;
    int caption_size;
    const char* says;
  } cases[] = {
      {"no painter", nullptr, 0, "nothing here can draw text"},
      {"the painter fails",
       [](int32_t, int32_t, const ExportChoices&, CaptionImage*, std::string* why) {
         *why = "no fonts";
         return false;
       },
       0, "could not be drawn: no fonts"},
      {"a half-clear pixel", painted([](CaptionImage& im) { im.bgra[3 + 4 * 9] = 128; }), 0,
       "neither opaque nor clear"},
      {"too many colours", painted([](CaptionImage& im) {
         for (size_t i = 0; i < im.bgra.size(); i += 4) {
           im.bgra[i] = uint8_t(i / 4);
           im.bgra[i + 3] = 255;
         }
       }),
       0, "more than 16 colours"},
      {"a band below the picture", painted([](CaptionImage& im) { im.top += 1; }), 0,
       "does not fit the GIF"},
      {"a band of another width", painted([](CaptionImage& im) {
         im.width -= 1;
         im.bgra.resize(size_t(im.width) * size_t(im.rows) * 4);
       }),
       0, "does not fit the GIF"},
      {"text taller than the GIF", PaintBoxes, 45, "taller than the GIF"},
      {"text too small to read", PaintBoxes, 5, "caption size 5 is out of range"},
  };
  const Movie movie{56, 44};
  for (const auto& c : cases) {
    ExportChoices choices = Captioned(90);
    choices.caption_size = c.caption_size;
    Progress p, pe;
    testsupport::TempDir dir("caption-fails");
    const std::string file = dir.File("out.gif");
    const ExportResult r = RunChoicesExport(movie.Source(c.painter), choices, file, p.vars(), 2);
    EXPECT_EQ(r.status, ExportStatus::Failed) << c.name;
    EXPECT_NE(r.error_text.find(c.says), std::string::npos) << c.name << ": " << r.error_text;
    EXPECT_FALSE(fs::exists(file)) << c.name;
    EXPECT_TRUE(p.finished.load()) << c.name;
    const SizeEstimate e = EstimateChoicesSize(movie.Source(c.painter), choices, pe.vars(), 2);
    EXPECT_EQ(e.status, ExportStatus::Failed) << c.name;
    EXPECT_NE(e.error_text.find(c.says), std::string::npos) << c.name << ": " << e.error_text;
  }
}

}  // namespace
