// The codec's failure codes and the exact texts ErrorText shows for them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "gif/GifError.h"
#include "gif/ZarpGIFFile.h"
#include "tests/gif/writer_support.h"

namespace {

// Adding a code means adding a row here and moving kLastGifError, which has to name the highest
// value for the closing loop to reach it.
TEST(GifError, EveryCodeHasItsExactText) {
  const struct {
    GifError code;
    const char* text;
  } cases[] = {
      {GifError::None, ""},
      {GifError::OpenFailed,
       "Could not open GIF file for writing.\nThe destination disk may be full or inaccessible."},
      {GifError::SignatureFailed,
       "Could not write file signature to file.\nThe destination disk may be full or "
       "inaccessible."},
      {GifError::DataFailed,
       "Could not write GIF image data to file.\nThe destination disk may be full or "
       "inaccessible."},
      {GifError::GlobalPaletteFailed,
       "Could not write GIF palette data to file.\nThe destination disk may be full or "
       "inaccessible."},
      {GifError::LocalPaletteFailed,
       "Could not GIF palette data to file.\nThe destination disk may be full or inaccessible."},
      {GifError::InvalidImage, "Invalid parameters passed to \"WriteImage\""},
      {GifError::InvalidOpen, "Invalid parameters passed to \"OpenForWriting\""},
      {GifError::AlreadyOpen, "A GIF file is already open on this object."},
      {GifError::CompressFailed, "Failed to compress image data."},
      {GifError::NoMemory, "Not enough memory to write the GIF image."},
      {GifError::ReadOpenFailed,
       "Could not open the specified GIF file.\nThe file may in use, corrupt, or non-existent."},
      {GifError::BadSignature,
       "File is not a valid GIF file.\nThe first 6 bytes of a GIF file must be GIF87a or "
       "GIF89a.\nFirst 6 bytes of this file are:\n"},
      {GifError::HeaderFailed, "Failed to read GIF header data."},
      {GifError::UnexpectedEnd,
       "Unexpected end of GIF found.\nThis file may be incomplete or corrupt."},
      {GifError::Corrupt, "GIF file is corrupt."},
      {GifError::ReadNoMemory, "Failed to allocate memory to load GIF image."},
      {GifError::DecompressFailed,
       "Failed to decompress GIF image data.\nThe image data is corrupt."},
  };
  // Collects the numeric values met in the table. It exposes a code listed twice, and afterwards
  // any gap between 0 and kLastGifError.
  std::set<int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    // Compares the characters and not the pointers, so line breaks and punctuation count as well.
    EXPECT_STREQ(GifErrorText(c.code), c.text);
    // insert reports false in second when the value was already there.
    EXPECT_TRUE(seen.insert(static_cast<int>(c.code)).second) << "listed twice";
  }
  // Every code is in the table above, so a new one cannot go without its text.
  for (int code = 0; code <= static_cast<int>(kLastGifError); ++code)
    EXPECT_TRUE(seen.count(code)) << "code " << code << " has no case";
}

// Beside the codec's own text, the system's reason when the file could not
// be opened, written or closed; none for a failure of another kind.
TEST(GifError, SystemErrorIsTheSystemsReasonForAFileFailure) {
  const uint8_t pixel = 0;
  const uint32_t palette[256] = {};
  const struct {
    const char* name;
    const char* path;
    GifError code;
    int err;
  } cases[] = {
      {"missing folder", "/nonexistent-folder/x.gif", GifError::OpenFailed, ENOENT},
      {"a folder", "/", GifError::OpenFailed, EISDIR},
      {"full disk", "/dev/full", GifError::DataFailed, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZarpGIFFile gif;
    const bool written = gif.OpenForWriting(c.path, 1, 1, nullptr, false, false, false) &&
                         gif.WriteImage(&pixel, 1, 1, palette, 0, 0, false, nullptr);
    // The stream buffers: a full disk may show only when it is closed.
    const bool closed = gif.CloseFile();
    EXPECT_FALSE(written && closed);
    EXPECT_EQ(gif.Error, c.code);
    EXPECT_EQ(gif.SystemError, c.err) << std::strerror(gif.SystemError);
    EXPECT_STREQ(gif.ErrorText, GifErrorText(c.code));
  }
  ZarpGIFFile gif;
  EXPECT_FALSE(gif.OpenForWriting("/nonexistent-folder/x.gif", 1, 1, nullptr, false, false, false));
  EXPECT_FALSE(gif.WriteImage(nullptr, 1, 1, palette, 0, 0, false, nullptr));
  EXPECT_EQ(gif.Error, GifError::InvalidImage);
  EXPECT_EQ(gif.SystemError, 0) << "a failure that is not the file's has no system reason";
}

// ErrorText is the interface the window shows: after each failure it holds the
// text of the code the object keeps, and a later failure replaces both.
TEST(GifError, ErrorTextHoldsTheTextOfTheCode) {
  // The same object goes through all three failures, so each check also shows that the earlier
  // code and text were replaced and that a failure does not block the next call.
  ZarpGIFFile gif;
  EXPECT_FALSE(gif.OpenForWriting("/nonexistent-folder/x.gif", 1, 1, nullptr, false, true, true));
  EXPECT_EQ(gif.Error, GifError::OpenFailed);
  EXPECT_STREQ(gif.ErrorText, GifErrorText(GifError::OpenFailed));
  // A global table is requested with a null palette. The path itself can be opened for writing, so
  // the refusal comes from the arguments and gives a code different from the one before.
  EXPECT_FALSE(gif.OpenForWriting("/dev/null", 1, 1, nullptr, true, false, false));
  EXPECT_EQ(gif.Error, GifError::InvalidOpen);
  EXPECT_STREQ(gif.ErrorText, GifErrorText(GifError::InvalidOpen));

  giftest::TempPath bad("not-a-gif.gif");
  // Binary mode keeps the carriage return and line feed unchanged on every platform.
  FILE* f = std::fopen(bad.path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The first six bytes are P, N, G, carriage return, line feed and 0x1A; the rest lies beyond the
  // signature. None of the six is zero, so they can all appear in a C string.
  std::fputs("PNG\r\n\x1A more", f);
  // Closing flushes the bytes to disk before the reader opens the file.
  std::fclose(f);
  int32_t images = 0;
  EXPECT_FALSE(gif.LoadFromFile(bad.path.c_str(), images));
  EXPECT_EQ(gif.Error, GifError::BadSignature);
  // For a bad signature the fixed text is only the beginning: the six bytes found in the file
  // follow it, so comparing with GifErrorText alone would fail.
  EXPECT_EQ(std::string(gif.ErrorText),
            std::string(GifErrorText(GifError::BadSignature)) + "PNG\r\n\x1A");
}

}  // namespace
