// Text rendering needs a QGuiApplication: without one the painter says so
// instead of crashing inside Qt.
#include <gtest/gtest.h>

#include "caption/CaptionPainter.h"

TEST(CaptionPainter, WithoutAGuiApplicationFailsWithTheReason) {
  flickerloom::ExportChoices c;
  c.caption = "Hello";
  flickerloom::CaptionImage image;
  std::string why;
  EXPECT_FALSE(flickerloom::caption::PaintCaption(160, 120, c, &image, &why));
  EXPECT_NE(why.find("QGuiApplication"), std::string::npos) << why;
}
