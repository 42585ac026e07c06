/*
 * Builds the English texts for the commands' warnings and errors, from a message code with its
 * values or from an errno. Nothing here prints: the caller hands the string to its own Error,
 * which adds the program name. When a write fails, the system's cause is joined to the writer's
 * own text, and export falls back on a coded message if the writer gave none.
 */
#include "cli/CliMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/TimeText.h"

namespace flickerloom::cli {

// The fields of `a` are shared between messages, so their meaning depends on the code; a field the
// caller leaves out keeps its default.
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
      // Here count is the size limit and total the predicted size.
      return "no quality fits in " + std::to_string(a.count) + " bytes: even quality " +
             std::to_string(a.quality) + " is predicted at " + std::to_string(a.total) + " bytes";
    case CliMessage::SizeNotEstimated:
      return "the size could not be estimated";
    case CliMessage::StdoutFailed:
      return "could not write to standard output";
    case CliMessage::SeamlessEnd: {
      char score[32];
      std::snprintf(score, sizeof score, "%.2f", a.rate);
      // Here count is the loop's end and total its start, both in milliseconds, and rate is the
      // score: 5200 and 2000 give "3200 ms after --start".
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

std::string WriteCauseText(int err) {
  switch (err) {
    case 0:
      // No system error: the empty cause makes WriteFailedText use the writer's text alone.
      return {};
    case ENOSPC:
      return "the disk is full";
    case EDQUOT:
      return "the disk quota is used up";
    case EROFS:
      return "the disk is read-only";
    case EACCES:
    case EPERM:
      return "there is no permission to write there";
    case ENOENT:
      return "the folder does not exist";
    case ENOTDIR:
      return "a part of the path is a file, not a folder";
    case EISDIR:
      return "the name is a folder";
    case EFBIG:
      return "the file would be larger than the system allows";
    case ENAMETOOLONG:
      return "the name is too long";
    case EIO:
      return "the disk reported an input/output error";
    default:
      return std::strerror(err);
  }
}

std::string WriteFailedText(const std::string& file, int err, const std::string& text) {
  const std::string cause = WriteCauseText(err);
  // With ENOSPC: "out.gif: the disk is full. the GIF could not be written".
  return file + ": " + (cause.empty() ? text : cause + ". " + text);
}

}  // namespace flickerloom::cli
