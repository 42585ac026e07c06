/*
 * Pairs an error code with the sentence shown for it. Codes with a fixed sentence go through
 * ExportErrorText and FailureOf, while GIF, frame size and stage failures are built by functions
 * that receive the details.
 */
#include "app/core/ExportError.h"

#include <utility>

namespace flickerloom {

const char* ExportErrorText(ExportError code) {
  switch (code) {
    case ExportError::NoMemory:
      return "There is not enough memory for the export.";
    case ExportError::WriteFailed:
      return "Could not write the GIF file.";
    case ExportError::FrameTooLarge:
      return "The frame is too large for a GIF image.";
    // These have no fixed sentence, so FailureOf called with one of them carries an empty text.
    case ExportError::None:
    case ExportError::Gif:
    case ExportError::FrameSize:
    case ExportError::Stage:
      break;
  }
  return "";
}

ExportFailure FailureOf(ExportError code) { return {code, GifError::None, ExportErrorText(code)}; }

// A null or empty text falls back to the general sentence for the GIF code.
ExportFailure GifFailure(GifError gif, const char* text) {
  return {ExportError::Gif, gif, text && text[0] ? text : GifErrorText(gif)};
}

ExportFailure FrameSizeFailure(int32_t width, int32_t height, int32_t out_width,
                               int32_t out_height) {
  return {ExportError::FrameSize, GifError::None,
          "The frame size " + std::to_string(width) + " x " + std::to_string(height) + " (GIF " +
              std::to_string(out_width) + " x " + std::to_string(out_height) +
              ") cannot be exported."};
}

ExportFailure StageFailure(std::string text) {
  return {ExportError::Stage, GifError::None, std::move(text)};
}

GifFailed::GifFailed(GifError code) : std::runtime_error(GifErrorText(code)), code_(code) {}

}  // namespace flickerloom
