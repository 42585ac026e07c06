// The export core's failure codes and the exact texts shown for them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/ExportError.h"
#include "engine/StillExport.h"

namespace {

using namespace flickerloom;

// These tests pin each export failure's code together with the text shown for it, so changing
// either one alone fails here. Most are tables of cases run through one loop, with SCOPED_TRACE
// naming the row that broke. They go from the plain code-to-text lookup, through the functions
// that build a failure with its own text and the codec's exception, to a real call of the still
// GIF writer that fills in a failure through a pointer.
TEST(ExportError, EveryCodeHasItsExactText) {
  const struct {
    ExportError code;
    const char* text;  // empty: the failure makes its own
  } cases[] = {
      {ExportError::None, ""},
      {ExportError::NoMemory, "There is not enough memory for the export."},
      {ExportError::Gif, ""},
      {ExportError::WriteFailed, "Could not write the GIF file."},
      {ExportError::FrameSize, ""},
      {ExportError::FrameTooLarge, "The frame is too large for a GIF image."},
      {ExportError::Stage, ""},
      {ExportError::NothingFits, ""},
      {ExportError::NoSizeLimit, "no size limit to fit"},
      {ExportError::Placing, ""},
  };
  // Collects the codes the table covers, so that the loop after it can find any that have no row.
  std::set<int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_STREQ(ExportErrorText(c.code), c.text);
    const ExportFailure f = FailureOf(c.code);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.text, c.text);
    // None is the one code that must not count as a failure.
    EXPECT_EQ(f.failed(), c.code != ExportError::None);
    // insert() returns false in second when the code is already in the set, which catches a row
    // copied without changing its code.
    EXPECT_TRUE(seen.insert(static_cast<int>(c.code)).second) << "listed twice";
  }
  // Walks the numeric values from 0 to kLastExportError, so the codes must run without gaps, and a
  // code added at the end is checked only once kLastExportError moves to it.
  for (int code = 0; code <= static_cast<int>(kLastExportError); ++code)
    EXPECT_TRUE(seen.count(code)) << "code " << code << " has no case";
}

// Each row calls its maker while the table is built, and the loop only compares. The codec rows
// show how the text is chosen: with none given, or an empty one, GifFailure falls back to the text
// of the GifError, while a longer text is kept as it is. The last argument of NothingFitsFailure
// switches between "it is predicted at" and "it came to". The gif field stays None unless the
// codec failed.
TEST(ExportError, FailuresThatMakeTheirOwnTexts) {
  const struct {
    const char* name;
    ExportFailure failure;
    ExportError code;
    GifError gif;
    const char* text;
  } cases[] = {
      {"frame size", FrameSizeFailure(70000, 2, 35000, 1), ExportError::FrameSize, GifError::None,
       "The frame size 70000 x 2 (GIF 35000 x 1) cannot be exported."},
      {"negative size", FrameSizeFailure(-640, 480, 640, 480), ExportError::FrameSize,
       GifError::None, "The frame size -640 x 480 (GIF 640 x 480) cannot be exported."},
      {"codec, its code's text", GifFailure(GifError::OpenFailed), ExportError::Gif,
       GifError::OpenFailed,
       "Could not open GIF file for writing.\nThe destination disk may be full or inaccessible."},
      {"codec, its own longer text", GifFailure(GifError::BadSignature, "File is not GIF: XY"),
       ExportError::Gif, GifError::BadSignature, "File is not GIF: XY"},
      {"codec, an empty text", GifFailure(GifError::CompressFailed, ""), ExportError::Gif,
       GifError::CompressFailed, "Failed to compress image data."},
      {"nothing fits, predicted", NothingFitsFailure(500, 1, 8123, false), ExportError::NothingFits,
       GifError::None,
       "no quality gives a GIF of at most 500 bytes: at quality 1 it is predicted at 8123 bytes; "
       "a shorter range, a smaller size or a lower frame rate would help. No file was written."},
      {"nothing fits, written", NothingFitsFailure(4096, 7, 5000, true), ExportError::NothingFits,
       GifError::None,
       "no quality gives a GIF of at most 4096 bytes: at quality 7 it came to 5000 bytes; a "
       "shorter range, a smaller size or a lower frame rate would help. No file was written."},
      {"stage", StageFailure("the decoder broke"), ExportError::Stage, GifError::None,
       "the decoder broke"},
      {"placing", PlacingFailure("Could not put the finished file at 'x.gif'.", EXDEV),
       ExportError::Placing, GifError::None, "Could not put the finished file at 'x.gif'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.code, c.code);
    EXPECT_EQ(c.failure.gif, c.gif);
    EXPECT_EQ(c.failure.text, c.text);
    // No row uses None, so all of them must report failure.
    EXPECT_TRUE(c.failure.failed());
  }
}

TEST(ExportError, GifFailedCarriesTheCodecsCodeAndText) {
  try {
    throw GifFailed(GifError::NoMemory);
  } catch (const std::exception& e) {
    // The exception is caught by reference to its base, which keeps the thrown object whole, so
    // the cast can reach code(). The assertion after it stops the test before a null pointer would
    // be used.
    const auto* failed = dynamic_cast<const GifFailed*>(&e);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->code(), GifError::NoMemory);
    EXPECT_STREQ(e.what(), GifErrorText(GifError::NoMemory));
  }
}

// The still GIF reports the same codes: a frame it cannot hold before
// anything is written, and the codec's failure when the file cannot be made.
TEST(ExportError, StillGifFailuresCarryTheirCodes) {
  // Holds 4 x 4 pixels of 4 bytes, 64 in all. The 65535 x 65535 row passes this same buffer, so
  // that size has to be refused before any pixel is read.
  std::vector<uint8_t> frame(4 * 4 * 4, 0x80);
  // The table keeps only the c_str() pointer, so this string must outlive it.
  const std::string missing = "/nonexistent-folder/still.gif";
  const struct {
    const char* name;
    const char* path;
    int32_t w, h;
    ExportError code;
    GifError gif;
  } cases[] = {
      {"no width", "/dev/null", 0, 4, ExportError::FrameTooLarge, GifError::None},
      {"too many pixels", "/dev/null", 65535, 65535, ExportError::FrameTooLarge, GifError::None},
      {"missing folder", missing.c_str(), 4, 4, ExportError::Gif, GifError::OpenFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFailure failure;
    EXPECT_FALSE(WriteStillGIF(c.path, frame.data(), c.w, c.h, &failure));
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.gif, c.gif);
    // The export code Gif has an empty text of its own, so for a codec failure the expected text
    // comes from the GifError instead.
    EXPECT_EQ(failure.text,
              c.gif == GifError::None ? ExportErrorText(c.code) : GifErrorText(c.gif));
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
