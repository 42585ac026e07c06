#include "cli/CliMessages.h"

#include <cstdio>

#include "engine/TimeText.h"

namespace flickerloom::cli {

std::string CliMessageText(CliMessage code, const MessageArgs& a) {
  switch (code) {
    case CliMessage::MovieIsOutput:
      return "'" + a.file + "' is the movie itself; choose another output file";
    case CliMessage::FpsRounded: {
      char line[160];
      std::snprintf(line, sizeof line,
                    "--fps %g is not a rate a GIF plays; using %.2f frames per second "
                    "(a delay of %d/100 s)",
                    a.fps, a.rate, a.delay);
      return line;
    }
    case CliMessage::LargeRange:
      return "warning: this range involves over 50 megabytes of uncompressed frame data (~" +
             std::to_string(a.count / 1024 / 1024) +
             " MB); a shorter range gives a GIF that is lighter to play";
    case CliMessage::CancelledPartial:
      return "cancelled: '" + a.file + "' holds the first " + std::to_string(a.count) + " of " +
             std::to_string(a.total) + " frames";
    case CliMessage::CancelledNoFile:
      return "cancelled: no file written";
    case CliMessage::Cancelled:
      return "cancelled";
    case CliMessage::GifNotWritten:
      return "the GIF could not be written";
    case CliMessage::NoQualityFits:
      return "no quality fits in " + std::to_string(a.count) + " bytes: even quality " +
             std::to_string(a.quality) + " is predicted at " + std::to_string(a.total) + " bytes";
    case CliMessage::SizeNotEstimated:
      return "the size could not be estimated";
    case CliMessage::StdoutFailed:
      return "could not write to standard output";
    case CliMessage::SeamlessEnd: {
      char score[32];
      std::snprintf(score, sizeof score, "%.2f", a.rate);
      return "seamless loop: --end " + TimeTextMS(int32_t(a.count)) + " (" +
             std::to_string(a.count) + "), " + std::to_string(a.count - a.total) +
             " ms after --start, difference " + score;
    }
    case CliMessage::LoopLengthUnknown:
      return "the movie's length is unknown: find-loop needs --end, and --seamless cannot "
             "choose an end";
  }
  return {};
}

}  // namespace flickerloom::cli
