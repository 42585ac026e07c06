#pragma once
// The export core's failures: one code each, and the one place their texts
// are made. A failure of the GIF codec carries the codec's own code, its text
// the codec's. ExportResult keeps the code beside error_text, the text shown.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "gif/GifError.h"

namespace flickerloom {

enum class ExportError : uint8_t {
  None,
  NoMemory,       // an allocation failed
  Gif,            // the GIF codec failed; the failure's gif code says how
  WriteFailed,    // the writer failed without a reason of its own
  FrameSize,      // the frame sizes cannot be exported (the text names them)
  FrameTooLarge,  // a still frame is too large for a GIF image
  Stage,          // a stage failed with a reason of its own (the exception's text)
  NothingFits,    // no quality gives a GIF within the size limit (the text names them)
  NoSizeLimit,    // a size fit was asked for without a size limit
  Placing,        // the whole file could not be put at its name (the text names it)
};

inline constexpr ExportError kLastExportError = ExportError::Placing;

// The text of a code that has a fixed one; empty for None, Gif, FrameSize,
// Stage, NothingFits and Placing, whose texts depend on the failure.
const char* ExportErrorText(ExportError code);

// One failure as the export reports it.
struct ExportFailure {
  ExportError code = ExportError::None;
  GifError gif = GifError::None;  // with ExportError::Gif
  std::string text;               // what the user is shown
  // The system's error number behind a failure to write the file (ENOSPC,
  // EROFS, ...), 0 when there is none: the texts above are the codec's, and
  // a front end may say the cause in words of its own.
  int system_error = 0;

  bool failed() const { return code != ExportError::None; }
};

// A failure of a code with a fixed text.
ExportFailure FailureOf(ExportError code);
// The GIF codec's failure; `text` is the codec's ErrorText when given (it may
// say more than the code's text), else the code's text.
ExportFailure GifFailure(GifError gif, const char* text = nullptr, int system_error = 0);
// The whole file could not be put at its name: PutInPlace's reason.
ExportFailure PlacingFailure(std::string text, int system_error);
// The frame sizes of an animated export that cannot be written.
ExportFailure FrameSizeFailure(int32_t width, int32_t height, int32_t out_width,
                               int32_t out_height);
// No quality gives a GIF of at most `max_bytes`: at `quality` the GIF was
// predicted at (or, when `written`, came to) `bytes`.
ExportFailure NothingFitsFailure(int64_t max_bytes, int quality, int64_t bytes, bool written);
// A stage's own reason.
ExportFailure StageFailure(std::string text);

// Thrown by a stage when the GIF codec failed, so that the road keeps the
// codec's code.
class GifFailed : public std::runtime_error {
 public:
  explicit GifFailed(GifError code);
  GifError code() const { return code_; }

 private:
  GifError code_;
};

}  // namespace flickerloom
