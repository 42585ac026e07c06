#pragma once

// What the caption tests look at in a painted caption: the rules every
// painted image keeps, and where its ink lies.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "caption/CaptionPainter.h"

namespace captiontest {

using flickerloom::CaptionImage;
using flickerloom::CaptionPlace;
using flickerloom::ExportChoices;

inline ExportChoices Choices(const std::string& text, CaptionPlace at = CaptionPlace::Bottom,
                             int size = 0) {
  ExportChoices c;
  c.caption = text;
  c.caption_at = at;
  c.caption_size = size;
  return c;
}

// The opaque pixels' bounds, in the GIF's rows (from the top); x1 < 0 when
// there are none. `min_grey` counts only pixels at least that light (255:
// the text's own fill).
struct Ink {
  int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
  int Rows() const { return y1 < 0 ? 0 : y1 - y0 + 1; }
};

inline Ink InkOf(const CaptionImage& im, int min_grey = 0) {
  Ink ink;
  for (int y = 0; y < im.rows; ++y)
    for (int x = 0; x < im.width; ++x) {
      const uint8_t* p = &im.bgra[(size_t(y) * size_t(im.width) + size_t(x)) * 4];
      if (p[3] == 0 || p[0] < min_grey) continue;
      ink.x0 = std::min(ink.x0, x);
      ink.x1 = std::max(ink.x1, x);
      ink.y0 = std::min(ink.y0, im.top + y);
      ink.y1 = std::max(ink.y1, im.top + y);
    }
  return ink;
}

// Empty when the image keeps the painter's rules for a GIF of w × h: the
// band inside the picture, alpha 0 or 255, opaque pixels one of the five
// greys from black to white.
inline std::string Broken(const CaptionImage& im, int w, int h) {
  if (im.width != w || im.top < 0 || im.rows < 1 || im.top + im.rows > h ||
      im.bgra.size() != size_t(w) * size_t(im.rows) * 4)
    return "band " + std::to_string(im.width) + " x " + std::to_string(im.rows) + " at " +
           std::to_string(im.top);
  for (size_t i = 0; i < im.bgra.size(); i += 4) {
    const uint8_t* p = &im.bgra[i];
    if (p[3] == 0) continue;
    if (p[3] != 255) return "alpha " + std::to_string(p[3]);
    const bool grey = p[0] == p[1] && p[1] == p[2];
    const bool level = p[0] == 0 || p[0] == 63 || p[0] == 127 || p[0] == 191 || p[0] == 255;
    if (!grey || !level)
      return "colour " + std::to_string(p[2]) + "," + std::to_string(p[1]) + "," +
             std::to_string(p[0]);
  }
  return {};
}

// Paints and checks the rules.
inline CaptionImage Paint(int w, int h, const ExportChoices& c) {
  CaptionImage im;
  std::string why;
  EXPECT_TRUE(flickerloom::caption::PaintCaption(w, h, c, &im, &why)) << why;
  EXPECT_EQ(Broken(im, w, h), "") << "'" << c.caption << "' in " << w << " x " << h;
  return im;
}

}  // namespace captiontest
