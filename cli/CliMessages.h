#pragma once
// The tool's own one-line messages on stderr: one code each, and the one place
// their texts are made. Failures of the core or the movie arrive with their
// own texts and are passed on as they are.

#include <cstdint>
#include <string>

namespace flickerloom::cli {

enum class CliMessage : uint8_t {
  MovieIsOutput,     // the output file is the movie being read
  FpsRounded,        // warning: --fps was rounded to a delay a GIF can hold
  LargeRange,        // warning: the range holds a lot of uncompressed frame data
  CancelledPartial,  // an export cancelled after some frames were written
  CancelledNoFile,   // an export cancelled before its file existed
  Cancelled,         // an estimate cancelled
  GifNotWritten,     // the export failed without a reason of its own
  NoQualityFits,     // even the lowest quality tried is predicted above the limit
  SizeNotEstimated,  // the estimate failed without a reason of its own
  StdoutFailed,      // what was printed did not arrive
  // find-loop and --seamless
  SeamlessEnd,        // the end --seamless chose
  LoopLengthUnknown,  // the movie's length, where the loops end, is unknown
};

inline constexpr CliMessage kLastCliMessage = CliMessage::LoopLengthUnknown;

// The values the messages name; each message reads only its own.
struct MessageArgs {
  std::string file = {};  // MovieIsOutput, CancelledPartial
  int64_t count = 0;      // CancelledPartial: frames written; LargeRange: bytes;
                          // NoQualityFits: the limit in bytes; SeamlessEnd: the end in ms
  int64_t total = 0;      // CancelledPartial: frames of the range; NoQualityFits: predicted bytes;
                          // SeamlessEnd: the start in ms
  int quality = 0;        // NoQualityFits
  double fps = 0;         // FpsRounded: the rate asked for
  double rate = 0;        // FpsRounded: the rate used; SeamlessEnd: the loop's score
  int delay = 0;          // FpsRounded: its delay in hundredths of a second
};

std::string CliMessageText(CliMessage code, const MessageArgs& args = {});

// Why a file could not be written, in plain words, from the system's error
// number (errno): "the disk is full" for ENOSPC, the system's own text for a
// number without words of ours; empty for 0.
std::string WriteCauseText(int err);

// The line for a file that could not be written: its name, the cause in
// plain words when there is one, then the writer's own text.
std::string WriteFailedText(const std::string& file, int err, const std::string& text);

}  // namespace flickerloom::cli
