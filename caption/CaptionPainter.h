#pragma once

// The caption painter both front ends give the engine (ChoicesSource::
// paint_caption): Qt's text rendering, QtGui only. The text is DejaVu Sans
// Bold (through fontconfig; Qt's default font where it is missing), white
// with a black outline, wrapped at word boundaries (or inside a word too
// long for a line) to the GIF's width less a small margin, each line
// centred, the band at the top or the bottom of the picture.
//
// Its pixels are few fixed colours, so that the fine encoder can keep them
// exact: a pixel is the caption's when the text and its outline cover at
// least half of it (no soft outer edge), and its colour is one of five
// greys from black to white, by how much of it the text's own fill covers.
// The outlines are the font's own, unhinted, so the same text paints the
// same pixels on any Qt platform (the window's, or the tool's offscreen one).

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/ExportChoices.h"

class QGuiApplication;

namespace flickerloom::caption {

// Black, white and the three greys between.
inline constexpr int kCaptionGreys = 5;

// A CaptionPainter. Needs a QGuiApplication (false with the reason when
// there is none); any thread.
bool PaintCaption(int32_t width, int32_t height, const ExportChoices& choices, CaptionImage* out,
                  std::string* why);

// For a program without a QGuiApplication (the command-line tool): makes
// the one text rendering needs, on the offscreen platform unless
// QT_QPA_PLATFORM names another, so that no display is needed and none is
// asked for, and ends it with itself (fontconfig's data goes with it).
// Nothing when an application exists. On the main thread, before the first
// PaintCaption and after the last.
//
// Reading fontconfig's configuration and the font list is most of what the
// first caption costs; a helper thread does it at once, so that a program
// that makes this before opening its movie has the fonts ready by the time
// it paints (PaintCaption waits for the helper when it is not done).
class TextRendering {
 public:
  TextRendering();
  ~TextRendering();
  TextRendering(const TextRendering&) = delete;
  TextRendering& operator=(const TextRendering&) = delete;

 private:
  std::unique_ptr<QGuiApplication> app_;
  std::thread fonts_;
};

}  // namespace flickerloom::caption
