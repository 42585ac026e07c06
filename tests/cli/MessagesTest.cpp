// The tool's own messages: every code and the exact text it prints.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "cli/CliMessages.h"

namespace {

using flickerloom::cli::CliMessage;
using flickerloom::cli::CliMessageText;
using flickerloom::cli::MessageArgs;

// Checks the tool's message texts against tables of exact strings. The first test formats each
// listed code with its arguments and records the code in a set, which then shows that no code is
// listed twice and none up to the last is left out. The second does the same comparison for failed
// writes, where the line is put together from a file name, a system error number and the writer's
// own text.
TEST(CliMessages, EveryCodeHasItsExactText) {
  const struct {
    CliMessage code;
    // Each row names only the fields its message uses; the others keep their defaults. A field's
    // meaning depends on the code: count is bytes for LargeRange, frames for CancelledPartial and
    // milliseconds for SeamlessEnd, where 3700 - 1300 gives the 2400 ms in the text.
    MessageArgs args;
    const char* text;
  } cases[] = {
      {CliMessage::MovieIsOutput,
       {.file = "clip.avi"},
       "'clip.avi' is the movie itself; choose another output file"},
      {CliMessage::FpsRounded,
       {.fps = 15, .rate = 100.0 / 7, .delay = 7},
       "--fps 15 is not a rate a GIF plays; using 14.29 frames per second (a delay of 7/100 s)"},
      {CliMessage::LargeRange,
       {.count = 75LL * 1024 * 1024 + 1000},
       "warning: this range involves over 50 megabytes of uncompressed frame data (~75 MB); a "
       "shorter range gives a GIF that is lighter to play"},
      {CliMessage::CancelledPartial,
       {.file = "out.gif", .count = 12, .total = 40},
       "cancelled: 'out.gif' holds the first 12 of 40 frames"},
      {CliMessage::CancelledNoFile, {}, "cancelled: no file written"},
      {CliMessage::Cancelled, {}, "cancelled"},
      {CliMessage::GifNotWritten, {}, "the GIF could not be written"},
      {CliMessage::NoQualityFits,
       {.count = 500, .total = 8123, .quality = 1},
       "no quality fits in 500 bytes: even quality 1 is predicted at 8123 bytes"},
      {CliMessage::SizeNotEstimated, {}, "the size could not be estimated"},
      {CliMessage::StdoutFailed, {}, "could not write to standard output"},
      {CliMessage::SeamlessEnd,
       {.count = 3700, .total = 1300, .rate = 0.456},
       "seamless loop: --end 0:00:03.700 (3700), 2400 ms after --start, difference 0.46"},
      {CliMessage::LoopLengthUnknown,
       {},
       "the movie's length is unknown: find-loop needs --end, and --seamless cannot choose an "
       "end"},
  };
  std::set<int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(CliMessageText(c.code, c.args), c.text);
    // insert() reports false in second when the code is already in the set.
    EXPECT_TRUE(seen.insert(static_cast<int>(c.code)).second) << "listed twice";
  }
  // Relies on the codes running from 0 without gaps and on kLastCliMessage being the highest. A
  // new code needs a row above, and that constant must move with it, or the loop stops short of
  // it.
  for (int code = 0; code <= static_cast<int>(flickerloom::cli::kLastCliMessage); ++code)
    EXPECT_TRUE(seen.count(code)) << "code " << code << " has no case";
}

// A file that could not be written: its name, the cause in plain words, then
// the writer's own text; a cause without words of ours in the system's.
TEST(CliMessages, AFailedWriteNamesTheFileAndTheCause) {
  using flickerloom::cli::WriteFailedText;
  const std::string codec = "Could not write GIF image data to file.";
  const struct {
    const char* name;
    int err;
    // A std::string because the rows are joined at run time; the EXDEV row takes its words from
    // strerror, which differ between systems.
    std::string line;
  } cases[] = {
      {"no cause known", 0, "out.gif: " + codec},
      {"full disk", ENOSPC, "out.gif: the disk is full. " + codec},
      {"read-only disk", EROFS, "out.gif: the disk is read-only. " + codec},
      {"no permission", EACCES, "out.gif: there is no permission to write there. " + codec},
      {"a file for a folder", ENOTDIR,
       "out.gif: a part of the path is a file, not a folder. " + codec},
      {"a folder for the file", EISDIR, "out.gif: the name is a folder. " + codec},
      {"size limit", EFBIG, "out.gif: the file would be larger than the system allows. " + codec},
      {"no words of ours", EXDEV, "out.gif: " + std::string(std::strerror(EXDEV)) + ". " + codec},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With error 0 the cause is left out, so the writer's text follows the file name directly;
    // otherwise the cause and a full stop come between them.
    EXPECT_EQ(WriteFailedText("out.gif", c.err, codec), c.line);
  }
}

}  // namespace
