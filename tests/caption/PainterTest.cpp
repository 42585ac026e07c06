// The caption painter with Qt's text rendering and DejaVu Sans Bold: where
// the band lies, wrapping to the width, the text's size, UTF-8 text, and the
// few fixed colours every caption is made of.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tests/caption/CaptionCheck.h"

using namespace captiontest;
using flickerloom::CaptionPixelSize;

namespace {

TEST(CaptionPainter, TheBandLiesAtTheTopOrTheBottom) {
  const struct {
    int w, h;
    CaptionPlace at;
  } cases[] = {
      {160, 120, CaptionPlace::Top},     {160, 120, CaptionPlace::Bottom},
      {480, 270, CaptionPlace::Top},     {480, 270, CaptionPlace::Bottom},
      {1280, 720, CaptionPlace::Bottom}, {64, 400, CaptionPlace::Top},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.w) + " x " + std::to_string(c.h) +
                             (c.at == CaptionPlace::Top ? " top" : " bottom");
    const CaptionImage im = Paint(c.w, c.h, Choices("Hi", c.at));
    const Ink ink = InkOf(im);
    ASSERT_GE(ink.x1, 0) << name;
    // One line of a tenth of the height, near its edge of the picture.
    if (c.at == CaptionPlace::Top) {
      EXPECT_LE(im.top, c.h / 40 + 1) << name;
      EXPECT_LT(ink.y1, c.h / 4) << name;
    } else {
      EXPECT_GE(im.top + im.rows, c.h - c.h / 40 - 1) << name;
      EXPECT_GT(ink.y0, c.h * 3 / 4) << name;
    }
    // Centred.
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, (c.w - 1) / 2.0, 2.0) << name;
  }
}

TEST(CaptionPainter, LongTextWrapsInsideTheWidth) {
  const struct {
    const char* name;
    int w, h;
    const char* text;
    int min_lines;
  } cases[] = {
      {"words", 160, 240, "The quick brown fox jumps over the lazy dog, again and again", 4},
      {"one long word", 120, 240, "Donaudampfschifffahrtsgesellschaftskapitän", 3},
      {"a line break", 640, 240, "one\ntwo", 2},
  };
  for (const auto& c : cases) {
    const ExportChoices choices = Choices(c.text);
    const CaptionImage im = Paint(c.w, c.h, choices);
    const CaptionImage one = Paint(c.w, c.h, Choices("Hg"));
    const Ink ink = InkOf(im);
    ASSERT_GE(ink.x1, 0) << c.name;
    EXPECT_GE(ink.x0, 1) << c.name;
    EXPECT_LE(ink.x1, c.w - 2) << c.name;
    // A line is higher than the text's size (ascent and descent).
    EXPECT_GE(im.rows, one.rows + (c.min_lines - 1) * CaptionPixelSize(choices, c.h)) << c.name;
  }
}

TEST(CaptionPainter, TheSizeIsTheTextsPixelHeight) {
  // DejaVu Sans Bold's capitals are 0.73 of its size.
  for (int size : {12, 24, 48, 96}) {
    const CaptionImage im = Paint(400, 300, Choices("H", CaptionPlace::Bottom, size));
    const int cap = InkOf(im, 255).Rows();
    EXPECT_GE(cap, int(0.62 * size)) << size;
    EXPECT_LE(cap, int(0.82 * size) + 1) << size;
  }
  // By default a tenth of the height.
  for (int h : {120, 300, 720}) {
    const CaptionImage by_default = Paint(400, h, Choices("Hello"));
    const CaptionImage tenth = Paint(400, h, Choices("Hello", CaptionPlace::Bottom, h / 10));
    EXPECT_EQ(by_default.bgra, tenth.bgra) << h;
    EXPECT_EQ(by_default.top, tenth.top) << h;
  }
}

TEST(CaptionPainter, Utf8TextRenders) {
  for (const char* text : {"Grüße ✓", "Ünïcödé ½ €", "日本語", "Ελληνικά"}) {
    const CaptionImage im = Paint(320, 240, Choices(text));
    EXPECT_GE(InkOf(im, 255).x1, 0) << text;
  }
  // The umlaut is drawn, not dropped.
  EXPECT_NE(Paint(320, 240, Choices("Grüße")).bgra, Paint(320, 240, Choices("Gruße")).bgra);
}

TEST(CaptionPainter, TheSameCaptionOnAnyThread) {
  const ExportChoices c = Choices("Grüße aus Wien ✓", CaptionPlace::Top, 30);
  const CaptionImage here = Paint(300, 200, c);
  auto there = std::async(std::launch::async, [&] { return Paint(300, 200, c); });
  auto also = std::async(std::launch::async, [&] { return Paint(300, 200, c); });
  EXPECT_EQ(there.get().bgra, here.bgra);
  EXPECT_EQ(also.get().bgra, here.bgra);
}

}  // namespace
