/*
 * Builds the ExportFailure values that the export passes around, each pairing a code with the text
 * shown to the user. Codes with a fixed text get it from ExportErrorText; the others have a
 * function that puts the sizes, byte counts or reason into the text. GifFailed carries a codec
 * code through an exception.
 */
#include "engine/ExportError.h"

#include <utility>

namespace flickerloom {

const char* ExportErrorText(ExportError code) {
  // Without a default, a compiler that warns about unhandled enumerators points here when a code
  // is added.
  switch (code) {
    case ExportError::NoMemory:
      return "There is not enough memory for the export.";
    case ExportError::WriteFailed:
      return "Could not write the GIF file.";
    case ExportError::FrameTooLarge:
      return "The frame is too large for a GIF image.";
    case ExportError::NoSizeLimit:
      return "no size limit to fit";
    case ExportError::None:
    case ExportError::Gif:
    case ExportError::FrameSize:
    case ExportError::Stage:
    case ExportError::NothingFits:
    case ExportError::Placing:
      break;
  }
  return "";
}

ExportFailure FailureOf(ExportError code) { return {code, GifError::None, ExportErrorText(code)}; }

ExportFailure GifFailure(GifError gif, const char* text, int system_error) {
  // A null and an empty text both fall back to the code's own text; the null test must come first.
  return {ExportError::Gif, gif, text && text[0] ? text : GifErrorText(gif), system_error};
}

ExportFailure PlacingFailure(std::string text, int system_error) {
  return {ExportError::Placing, GifError::None, std::move(text), system_error};
}

ExportFailure FrameSizeFailure(int32_t width, int32_t height, int32_t out_width,
                               int32_t out_height) {
  return {ExportError::FrameSize, GifError::None,
          "The frame size " + std::to_string(width) + " x " + std::to_string(height) + " (GIF " +
              std::to_string(out_width) + " x " + std::to_string(out_height) +
              ") cannot be exported."};
}

// With a limit of 1000, quality 10 and 1200 bytes, the text says "is predicted at 1200 bytes", or
// "came to 1200 bytes" when written is true.
ExportFailure NothingFitsFailure(int64_t max_bytes, int quality, int64_t bytes, bool written) {
  return {ExportError::NothingFits, GifError::None,
          "no quality gives a GIF of at most " + std::to_string(max_bytes) + " bytes: at quality " +
              std::to_string(quality) + " it " + (written ? "came to " : "is predicted at ") +
              std::to_string(bytes) +
              " bytes; a shorter range, a smaller size or a lower frame rate would help. No file "
              "was written."};
}

ExportFailure StageFailure(std::string text) {
  return {ExportError::Stage, GifError::None, std::move(text)};
}

// The base class gets the code's text, so a handler that knows only std::exception still has a
// message.
GifFailed::GifFailed(GifError code) : std::runtime_error(GifErrorText(code)), code_(code) {}

}  // namespace flickerloom
