// The GIF writer: the bytes of each block, the row order, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gif/ZarpGIFFile.h"
#include "tests/gif/writer_support.h"

using giftest::BudgetStream;
using giftest::Bytes;
using giftest::TempPath;
using GCE = ZarpGIFFile::GraphicControlExtension;

namespace {

constexpr GifError kDataError = GifError::DataFailed;

// Clamps to the data instead of running past it, so a short file shows up as a failed comparison.
// Tests pass a generous length such as 100 to mean "the rest", which also proves that nothing
// follows the expected bytes.
Bytes Slice(const Bytes& b, size_t from, size_t len) {
  if (from > b.size()) return {};
  return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + len));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Keeps the low three bytes of each entry, red first, and drops bits 24-31, which have no place in
// a GIF colour table.
Bytes PaletteBytes(const std::vector<uint32_t>& p) {
  Bytes out;
  for (uint32_t e : p) out.insert(out.end(), {uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16)});
  return out;
}

// Writes through an unlimited in-memory stream and returns every byte.
struct Recorder {
  // Declared before `gif` so that it is destroyed after it; the stream's callbacks write into this
  // object.
  BudgetStream stream{SIZE_MAX};
  ZarpGIFFile gif;
  bool Open(int w, int h, const uint32_t* pal, bool global, bool animate, bool loop) {
    return gif.OpenStreamForWriting(stream.file, w, h, pal, global, animate, loop);
  }
  // A reference to the live vector: it grows with each later write, and it can still be read after
  // CloseFile.
  const Bytes& bytes() const { return stream.written; }
};

// ---- header ----------------------------------------------------------------

TEST(WriterHeader, BytesForEachCombinationOfFlags) {
  const auto pal = giftest::TestPalette(3);
  // 19 bytes: 3 to introduce the block, 11 of name, then a 3-byte sub-block with its length and
  // terminator. The last two data bytes are the loop count, where 0 means forever.
  const Bytes loop = Concat({{0x21, 0xFF, 0x0B}, Str("NETSCAPE2.0"), {0x03, 0x01, 0, 0, 0}});
  struct Case {
    bool global, animate, loop;
    // True only when `animate` and `loop` are both set; either one alone must leave the block out.
    bool hasLoopBlock;
  };
  const Case cases[] = {{false, true, true, true},
                        {false, true, false, false},
                        {false, false, true, false},
                        {true, false, false, false},
                        {true, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.global << c.animate << c.loop);
    Recorder r;
    ASSERT_TRUE(r.Open(320, 240, pal.data(), c.global, c.animate, c.loop));
    Bytes expected = Concat({Str("GIF89a"), {0x40, 0x01, 0xF0, 0x00}});
    // Only bit 7, the global table flag, differs. The palette pointer is passed in each case, so
    // the flag and not the pointer decides whether the table is written.
    expected.insert(expected.end(), {uint8_t(c.global ? 0xF7 : 0x77), 0x00, 0x00});
    if (c.global) expected = Concat({expected, PaletteBytes(pal)});
    if (c.hasLoopBlock) expected = Concat({expected, loop});
    EXPECT_EQ(r.bytes(), expected);
    // 13 is the 6-byte signature plus the 7-byte screen descriptor; a global table adds 256 * 3 =
    // 768, which makes 781.
    EXPECT_EQ(r.bytes().size(), (c.global ? 781u : 13u) + (c.hasLoopBlock ? 19u : 0u));
    EXPECT_TRUE(r.gif.HeaderWritten);
    EXPECT_TRUE(r.gif.CloseFile());
    EXPECT_EQ(r.bytes().back(), 0x3B);
  }
}

TEST(WriterHeader, ScreenSizeIsWrittenAsItsLow16Bits) {
  Recorder r;
  ASSERT_TRUE(r.Open(0x12345, -1, nullptr, false, false, false));
  // 0x12345 loses its top digit and becomes 0x2345, stored low byte first; -1 becomes 0xFFFF.
  EXPECT_EQ(Slice(r.bytes(), 6, 4), (Bytes{0x45, 0x23, 0xFF, 0xFF}));
  r.gif.CloseFile();
}

TEST(WriterHeader, OpensTheExactBytesOfTheName) {
  // UTF-8 as the file system encodes it; the writer must not reinterpret it.
  TempPath tmp("\xC3\xA9t\xC3\xA9-\xE5\x8B\x95\xE7\x94\xBB.gif");
  ZarpGIFFile gif;
  ASSERT_TRUE(gif.OpenForWriting(tmp.path.c_str(), 2, 2, nullptr, false, true, true));
  ASSERT_TRUE(gif.CloseFile());
  // 13 bytes of header, 19 of loop block and 1 of trailer.
  EXPECT_EQ(testsupport::ReadFile(tmp.path).size(), 33u);
}

TEST(WriterHeader, RefusesMissingPaletteAndSecondOpen) {
  ZarpGIFFile gif;
  TempPath tmp("never.gif");
  // A global table is asked for without a palette to fill it, so the call must fail before it
  // touches the file system.
  EXPECT_FALSE(gif.OpenForWriting(tmp.path.c_str(), 1, 1, nullptr, true, false, false));
  EXPECT_EQ(gif.Error, GifError::InvalidOpen);
  EXPECT_EQ(testsupport::ReadFile(tmp.path).size(), 0u);  // not even created
  EXPECT_EQ(gif.FileHandle, nullptr);

  ASSERT_TRUE(gif.OpenForWriting(tmp.path.c_str(), 1, 1, nullptr, false, false, false));
  FILE* first = gif.FileHandle;
  // The refused second open must leave the first file in place: its handle stays the same and it
  // can still be closed with success.
  EXPECT_FALSE(gif.OpenForWriting(tmp.path.c_str(), 1, 1, nullptr, false, false, false));
  EXPECT_EQ(gif.FileHandle, first);
  EXPECT_TRUE(gif.CloseFile());
  // The object is reusable after closing.
  EXPECT_TRUE(gif.OpenForWriting(tmp.path.c_str(), 1, 1, nullptr, false, false, false));
  EXPECT_TRUE(gif.CloseFile());
}

TEST(WriterHeader, UncreatableFileFails) {
  ZarpGIFFile gif;
  EXPECT_FALSE(gif.OpenForWriting("/nonexistent-folder/x.gif", 1, 1, nullptr, false, true, true));
  EXPECT_EQ(gif.Error, GifError::OpenFailed);
  EXPECT_EQ(gif.FileHandle, nullptr);
  EXPECT_FALSE(gif.HeaderWritten);
  EXPECT_TRUE(gif.CloseFile());  // nothing to close
}

// ---- blocks ------------------------------------------------------------------

TEST(WriterBlocks, OnePixelImageWithoutExtras) {
  Recorder r;
  ASSERT_TRUE(r.Open(1, 1, nullptr, false, false, false));
  const uint8_t px = 0;
  ASSERT_TRUE(r.gif.WriteImage(&px, 1, 1, nullptr, 0, 0, false, nullptr));
  // A 10-byte descriptor whose flags 0x07 give the table size without a local table, the minimum
  // code size 8, one 4-byte sub-block and the terminator. The data is clear (256), pixel 0 and end
  // (257) at 9 bits each: 27 bits, so four bytes.
  EXPECT_EQ(Slice(r.bytes(), 13, 100),
            (Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x07, 0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}));
}

TEST(WriterBlocks, GraphicControlRecordAndPositionAndLocalTable) {
  Recorder r;
  ASSERT_TRUE(r.Open(1, 1, nullptr, false, false, false));
  const auto pal = giftest::TestPalette(9);
  GCE gce;
  gce.DelayTime = 10;
  const uint8_t px = 0;
  ASSERT_TRUE(r.gif.WriteImage(&px, 1, 1, pal.data(), 0x0102, 0x0304, false, &gce));
  EXPECT_EQ(Slice(r.bytes(), 13, 8), (Bytes{0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00}));
  // Flags 0x87 are the local table bit plus the size field 7, meaning 2^(7+1) = 256 entries. The
  // position bytes come out low byte first.
  EXPECT_EQ(Slice(r.bytes(), 21, 10), (Bytes{0x2C, 0x02, 0x01, 0x04, 0x03, 1, 0, 1, 0, 0x87}));
  EXPECT_EQ(Slice(r.bytes(), 31, 768), PaletteBytes(pal));
  // 799 = 13 of header + 8 of graphic control + 10 of descriptor + 768 of local table.
  EXPECT_EQ(Slice(r.bytes(), 799, 100), (Bytes{0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}));

  // Every field of the record is copied as given.
  Recorder r2;
  ASSERT_TRUE(r2.Open(1, 1, nullptr, false, false, false));
  GCE odd;
  // Set apart from the default 4 to show that this field too comes from the caller's record and is
  // not a constant of the writer.
  odd.BlockSize = 9;
  odd.Flags = 0x0D;
  odd.DelayTime = 0xABCD;
  odd.TransparentIndex = 0x77;
  ASSERT_TRUE(r2.gif.WriteImage(&px, 1, 1, nullptr, 0, 0, false, &odd));
  EXPECT_EQ(Slice(r2.bytes(), 13, 8), (Bytes{0x21, 0xF9, 0x09, 0x0D, 0xCD, 0xAB, 0x77, 0x00}));
}

TEST(WriterBlocks, CommentIsOneSubBlockOfAtMost255Bytes) {
  struct Case {
    size_t length;
    bool accepted;
  };
  for (const Case& c : {Case{300, true}, Case{255, true}, Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.length);
    Recorder r;
    ASSERT_TRUE(r.Open(1, 1, nullptr, false, false, false));
    std::string text;
    // Letters that change with the position show which end was cut: the first 255 of 300
    // characters differ from the last 255.
    for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(r.gif.WriteComment(text.c_str()), c.accepted);
    const size_t l = std::min<size_t>(c.length, 255);
    if (c.accepted)
      EXPECT_EQ(Slice(r.bytes(), 13, 1000),
                Concat({{0x21, 0xFE, uint8_t(l)}, Str(text.substr(0, l)), {0x00}}));
    else
      EXPECT_EQ(r.bytes().size(), 13u);
  }
  Recorder r;
  ASSERT_TRUE(r.Open(1, 1, nullptr, false, false, false));
  // Null is refused like the empty text, and so is a comment on an object with no open file.
  EXPECT_FALSE(r.gif.WriteComment(nullptr));
  ZarpGIFFile closed;
  EXPECT_FALSE(closed.WriteComment("x"));
}

// Data sub-blocks: full 255-byte blocks, then the rest, then the terminator.
// Images in which no pair of neighbours repeats give one code per pixel:
// p <= 255 pixels take 9 * (p + 2) bits, and 431 and 432 pixels (codes from
// the 256th on are 10 bits) take 510 and 511 bytes.
TEST(WriterBlocks, SubBlockSplitting) {
  // `blocks` lists the expected length byte of each sub-block, without the terminator.
  struct Case {
    int pixels;
    std::vector<int> blocks;
  };
  // For 432 pixels: the clear code and 255 pixels at 9 bits, then 177 pixels and the end code at
  // 10, make 4084 bits or 511 bytes, hence 255, 255 and 1. With 431 pixels the data ends exactly
  // on a block boundary.
  const Case cases[] = {
      {431, {255, 255}}, {432, {255, 255, 1}}, {1, {4}}, {223, {254}}, {224, {255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels);
    const Bytes img = giftest::DistinctPairs(c.pixels);
    uint8_t* raw = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(ZarpGIFFile::Compress(img.data(), c.pixels, 1, nullptr, raw, size));
    // Compress hands back an array the caller has to release; `raw` stays valid for the
    // comparisons below as long as `packed` lives.
    std::unique_ptr<uint8_t[]> packed(raw);
    int total = 0;
    for (int b : c.blocks) total += b;
    ASSERT_EQ(size, total) << "fixture no longer compresses to the intended size";

    Recorder r;
    ASSERT_TRUE(r.Open(1, 1, nullptr, false, false, false));
    ASSERT_TRUE(r.gif.WriteImage(img.data(), c.pixels, 1, nullptr, 0, 0, false, nullptr));
    // Skips the header, the image descriptor and the code size byte, and so lands on the first
    // length byte.
    size_t pos = 13 + 10 + 1;
    size_t consumed = 0;
    for (int b : c.blocks) {
      ASSERT_LT(pos, r.bytes().size());
      EXPECT_EQ(r.bytes()[pos], b);
      EXPECT_EQ(Slice(r.bytes(), pos + 1, b), Bytes(raw + consumed, raw + consumed + b));
      consumed += b;
      pos += 1 + b;
    }
    // Asks for ten bytes and expects one: the terminator is the last byte so far, with no empty
    // block before it when the data fills its blocks exactly.
    EXPECT_EQ(Slice(r.bytes(), pos, 10), Bytes{0x00});
  }
}

// Rows go out top of the picture first; interlacing reorders them by pass.
TEST(WriterRows, FlipAndInterlaceOrder) {
  struct Case {
    int h;
    bool ilace;
    std::vector<int> fileRows;  // picture rows (0 = top) in file order
  };
  // Interlacing sends every 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd
  // from 1. For 5 rows that is 0, then 4, then 2, then 1 and 3; passes with no row in a short
  // picture are skipped.
  const Case cases[] = {
      {5, false, {0, 1, 2, 3, 4}},
      {5, true, {0, 4, 2, 1, 3}},
      {1, true, {0}},
      {2, true, {0, 1}},
      {3, true, {0, 2, 1}},
      {17, true, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
  };
  const int w = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.h << " ilace " << c.ilace);
    // Memory row m is picture row h-1-m; each picture row holds its number.
    Bytes img(static_cast<size_t>(w) * c.h);
    // With h = 5, memory row 0 holds 4 and memory row 4 holds 0, so a decoded pixel directly names
    // its picture row.
    for (int m = 0; m < c.h; ++m)
      std::fill(img.begin() + m * w, img.begin() + (m + 1) * w, uint8_t(c.h - 1 - m));
    Recorder r;
    ASSERT_TRUE(r.Open(w, c.h, nullptr, false, false, false));
    ASSERT_TRUE(r.gif.WriteImage(img.data(), w, c.h, nullptr, 0, 0, c.ilace, nullptr));
    // Offset 9 in the descriptor is its flags byte; interlacing sets bit 6 (0x40) and leaves the
    // size bits alone.
    EXPECT_EQ(r.bytes()[13 + 9], c.ilace ? 0x47 : 0x07);
    // Read back the data sub-blocks and decode them.
    Bytes stream;
    // Each length byte leads to the next one, and a length of 0 ends the walk. The length bytes
    // themselves stay out of `stream`.
    for (size_t pos = 13 + 10 + 1; r.bytes()[pos] != 0; pos += 1 + r.bytes()[pos])
      stream.insert(stream.end(), r.bytes().begin() + pos + 1,
                    r.bytes().begin() + pos + 1 + r.bytes()[pos]);
    const auto read = giftest::ReadCodes(stream.data(), stream.size());
    // Has to hold before the loop below indexes the decoded pixels.
    ASSERT_EQ(read.pixels.size(), img.size());
    for (int row = 0; row < c.h; ++row)
      EXPECT_EQ(read.pixels[row * w], c.fileRows[row]) << "file row " << row;
  }
}

TEST(WriterRows, FirstRowInMemoryIsTheLastRowOfTheFile) {
  const int w = 4, h = 3;
  Bytes img(w * h, 0);
  std::fill(img.begin(), img.begin() + w, 1);
  TempPath tmp("flip.gif");
  ZarpGIFFile gif;
  ASSERT_TRUE(gif.OpenForWriting(tmp.path.c_str(), w, h, nullptr, false, false, false));
  // The temporary palette lives until the end of this full expression, which covers the whole
  // WriteImage call.
  ASSERT_TRUE(
      gif.WriteImage(img.data(), w, h, giftest::TestPalette(1).data(), 0, 0, false, nullptr));
  ASSERT_TRUE(gif.CloseFile());
  testsupport::GiflibFile d(tmp.path);
  ASSERT_TRUE(d.ok()) << d.error;
  const GifByteType* bits = d.gif->SavedImages[0].RasterBits;
  // Copies the raster while `d` still owns the giflib data.
  const Bytes got(bits, bits + w * h);
  EXPECT_EQ(got, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(WriterImage, InvalidArgumentsWriteNothing) {
  const uint8_t px[4] = {};
  struct Case {
    const uint8_t* bits;
    int32_t w, h;
  };
  // Sides beyond 65535 do not fit the descriptor's 16-bit fields.
  for (const Case& c : {Case{nullptr, 1, 1}, Case{px, 0, 1}, Case{px, 1, 0}, Case{px, -3, 2},
                        Case{px, 65536, 1}, Case{px, 1, 70000}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Recorder r;
    ASSERT_TRUE(r.Open(1, 1, nullptr, false, false, false));
    // Cleared so that the code checked below can only come from this WriteImage call.
    r.gif.Error = GifError::None;
    EXPECT_FALSE(r.gif.WriteImage(c.bits, c.w, c.h, nullptr, 0, 0, false, nullptr));
    EXPECT_EQ(r.gif.Error, GifError::InvalidImage);
    EXPECT_EQ(r.bytes().size(), 13u);
    // Bad arguments are the caller's mistake and not a broken file, so the file stays open.
    EXPECT_NE(r.gif.FileHandle, nullptr);
  }
  ZarpGIFFile closed;
  EXPECT_FALSE(closed.WriteImage(px, 1, 1, nullptr, 0, 0, false, nullptr));
  // With no file open the call just returns false and leaves the error state as it was, unlike the
  // refusals above.
  EXPECT_EQ(closed.Error, GifError::None);
  EXPECT_STREQ(closed.ErrorText, "");
}

// An image too large for the compressor's 32-bit capacity is refused before
// anything is written (the buffer is never read), and the file stays usable.
TEST(WriterImage, OversizedImageFailsToCompressCleanly) {
  Recorder r;
  ASSERT_TRUE(r.Open(1, 1, nullptr, false, false, false));
  const uint8_t px = 0;
  GCE gce;
  // 23171 squared is 536,895,241, just above 2^29 (536,870,912), while 23170 squared is below it.
  // Both sides fit 16 bits, so the refusal comes from the compressor and not from the argument
  // check.
  EXPECT_FALSE(r.gif.WriteImage(&px, 23171, 23171, nullptr, 0, 0, false, &gce));
  EXPECT_EQ(r.gif.Error, GifError::CompressFailed);
  // A control record was passed too, and even that is absent: compression has to succeed before
  // the first block goes out.
  EXPECT_EQ(r.bytes().size(), 13u);
  EXPECT_TRUE(r.gif.WriteImage(&px, 1, 1, nullptr, 0, 0, false, nullptr));
  EXPECT_TRUE(r.gif.CloseFile());
}

TEST(WriterImage, LargerThanTheScreenIsWrittenUnchanged) {
  Recorder r;
  ASSERT_TRUE(r.Open(2, 2, nullptr, false, false, false));
  const Bytes img(10 * 3, 5);
  ASSERT_TRUE(r.gif.WriteImage(img.data(), 10, 3, nullptr, 100, 200, false, nullptr));
  // Neither the size nor the position is clipped to the 2 by 2 screen.
  EXPECT_EQ(Slice(r.bytes(), 13, 10), (Bytes{0x2C, 100, 0, 200, 0, 10, 0, 3, 0, 0x07}));
}

// ---- write failures -----------------------------------------------------------

struct FailureCase {
  const char* name;
  size_t budget;  // bytes that reach the disk before writes fail
  bool globalPalette;
  bool loop;
  // The failure hits OpenStreamForWriting itself; otherwise the open succeeds and the first
  // WriteImage fails.
  bool openFails;
  GifError error;
  // Whether the handle survives the failed WriteImage. It depends on the block that failed: a lost
  // separator or local table closes the file, the other image blocks leave it open for CloseFile.
  bool fileStaysOpen;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Byte offsets with GlobalPalette false and no loop block: header 13; then a
// graphic control block 8, separator 1, descriptor 9, local table 768, code
// size 1, data, terminator 1.
const FailureCase kFailures[] = {
    {"signature", 3, false, false, true, GifError::SignatureFailed, false},
    {"screen", 8, false, false, true, kDataError, false},
    {"global_table", 13 + 300, true, false, true, GifError::GlobalPaletteFailed, false},
    {"loop_block", 13 + 5, false, true, true, kDataError, false},
    {"graphic_control", 13 + 4, false, false, false, kDataError, true},
    {"separator", 13 + 8, false, false, false, kDataError, false},
    {"descriptor", 13 + 8 + 1 + 4, false, false, false, kDataError, true},
    {"local_table", 13 + 18 + 100, false, false, false, GifError::LocalPaletteFailed, false},
    {"code_size", 13 + 18 + 768, false, false, false, kDataError, true},
    {"sub_block", 13 + 18 + 768 + 1 + 100, false, false, false, kDataError, true},
};

class WriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, IsReportedWithItsTextAndNeverAsSuccess) {
  const FailureCase& c = GetParam();
  // The budget picks the failing block. For "descriptor" it is 13 + 8 + 1 + 4 = 26: header,
  // graphic control and separator fit, and the descriptor breaks off after 4 of its 9 bytes.
  BudgetStream s(c.budget);
  ZarpGIFFile gif;
  const auto pal = giftest::TestPalette(5);
  const bool opened =
      gif.OpenStreamForWriting(s.file, 64, 64, pal.data(), c.globalPalette, true, c.loop);
  ASSERT_EQ(opened, !c.openFails);
  if (c.openFails) {
    EXPECT_EQ(gif.Error, c.error);
    EXPECT_EQ(gif.FileHandle, nullptr);
    EXPECT_FALSE(gif.HeaderWritten);
    // A failed open also closes the stream it was given, so the caller must not close it again.
    EXPECT_TRUE(s.closed);
    return;
  }
  const Bytes img = giftest::NoisyIndices(64, 64, 3);
  // The record has to be passed: its 8 bytes are part of the offsets in the table above.
  GCE gce;
  gce.DelayTime = 10;
  EXPECT_FALSE(gif.WriteImage(img.data(), 64, 64, pal.data(), 0, 0, false, &gce));
  EXPECT_EQ(gif.Error, c.error);
  EXPECT_EQ(gif.FileHandle != nullptr, c.fileStaysOpen);
  // Stays true even when the failure closed the file; CloseFile is what resets it.
  EXPECT_TRUE(gif.HeaderWritten);

  const size_t onDisk = s.written.size();
  // After a failure both write calls are refused, whether or not the handle is still there, and
  // the byte count taken above must not change.
  EXPECT_FALSE(gif.WriteImage(img.data(), 64, 64, pal.data(), 0, 0, false, &gce));
  EXPECT_FALSE(gif.WriteComment("more"));
  // A file with lost bytes is never closed as a success; one that the
  // failure closed already gets no trailer.
  gif.Error = GifError::None;
  const bool closed = gif.CloseFile();
  if (c.fileStaysOpen) {
    EXPECT_FALSE(closed);
    EXPECT_EQ(gif.Error, kDataError);
  } else {
    // Nothing is left to close, which counts as success, just as for an object that was never
    // opened.
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(s.written.size(), onDisk);
  EXPECT_FALSE(gif.HeaderWritten);
  EXPECT_EQ(gif.FileHandle, nullptr);
  EXPECT_TRUE(s.closed);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, WriteFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFailureAt, CommentTerminatorAndTrailer) {
  {
    // Lets through the header, the three bytes 21 FE 05 and "he"; the text breaks off there.
    BudgetStream s(13 + 3 + 2);
    ZarpGIFFile gif;
    ASSERT_TRUE(gif.OpenStreamForWriting(s.file, 1, 1, nullptr, false, false, false));
    EXPECT_FALSE(gif.WriteComment("hello"));
    EXPECT_EQ(gif.Error, kDataError);
    EXPECT_FALSE(gif.CloseFile());
  }
  {
    // One pixel: header 13, descriptor 10, code size 1, one 4-byte block,
    // then the terminator fails.
    BudgetStream s(13 + 10 + 1 + 5);
    ZarpGIFFile gif;
    ASSERT_TRUE(gif.OpenStreamForWriting(s.file, 1, 1, nullptr, false, false, false));
    const uint8_t px = 0;
    EXPECT_FALSE(gif.WriteImage(&px, 1, 1, nullptr, 0, 0, false, nullptr));
    EXPECT_EQ(gif.Error, kDataError);
    EXPECT_FALSE(gif.CloseFile());
  }
  {
    // Exactly the header: the open succeeds and the trailer is the first byte to be refused, so
    // only CloseFile can report it.
    BudgetStream s(13);
    ZarpGIFFile gif;
    ASSERT_TRUE(gif.OpenStreamForWriting(s.file, 1, 1, nullptr, false, false, false));
    EXPECT_FALSE(gif.CloseFile());
    EXPECT_EQ(gif.Error, kDataError);
    EXPECT_EQ(s.written.size(), 13u);
    EXPECT_TRUE(s.closed);
  }
}

// A full disk: the buffered stream fails either inside a large image or, for
// bytes still buffered, when the file is closed.
TEST(WriteFailureAt, FullDisk) {
  {
    ZarpGIFFile gif;
    // On Linux this device can be opened but refuses all data for lack of space. The open still
    // succeeds because the short header waits in the stdio buffer.
    ASSERT_TRUE(gif.OpenForWriting("/dev/full", 300, 300, nullptr, false, true, true));
    // Noise compresses badly, so the image outgrows the buffer and the error appears while
    // WriteImage is still running.
    const Bytes img = giftest::NoisyIndices(300, 300, 1);
    EXPECT_FALSE(gif.WriteImage(img.data(), 300, 300, nullptr, 0, 0, false, nullptr));
    EXPECT_EQ(gif.Error, kDataError);
    EXPECT_FALSE(gif.CloseFile());
  }
  {
    ZarpGIFFile gif;
    ASSERT_TRUE(gif.OpenForWriting("/dev/full", 1, 1, nullptr, false, true, true));
    const uint8_t px = 0;
    EXPECT_TRUE(gif.WriteComment("small enough to stay in the buffer"));
    // Success here only means that the bytes were buffered; the loss shows when closing flushes
    // them, so callers have to check CloseFile as well.
    EXPECT_TRUE(gif.WriteImage(&px, 1, 1, nullptr, 0, 0, false, nullptr));
    EXPECT_FALSE(gif.CloseFile());
    EXPECT_EQ(gif.Error, kDataError);
    // A failed close gives up the handle all the same.
    EXPECT_EQ(gif.FileHandle, nullptr);
  }
}

}  // namespace

// ---- read back by giflib ---------------------------------------------------------

namespace {

TEST(WriterGiflib, StillAndLoopingAnimationReadBack) {
  const int w = 97, h = 61;
  const auto pal = giftest::TestPalette(21);
  const std::string comment = "made by a test";
  TempPath still("still.gif"), anim("anim.gif");
  std::vector<Bytes> frames;
  for (uint32_t f = 0; f < 3; ++f) frames.push_back(giftest::NoisyIndices(w, h, 100 + f));
  {
    ZarpGIFFile gif;
    ASSERT_TRUE(gif.OpenForWriting(still.path.c_str(), w, h, pal.data(), true, false, false));
    ASSERT_TRUE(gif.WriteImage(frames[0].data(), w, h, pal.data(), 0, 0, false, nullptr));
    ASSERT_TRUE(gif.CloseFile());
  }
  {
    ZarpGIFFile gif;
    GCE gce;
    gce.DelayTime = 10;
    ASSERT_TRUE(gif.OpenForWriting(anim.path.c_str(), w, h, nullptr, false, true, true));
    // Written before the first frame because giflib attaches an extension to the image that
    // follows it; the checks below expect it on image 0.
    ASSERT_TRUE(gif.WriteComment(comment.c_str()));
    for (const Bytes& f : frames)
      ASSERT_TRUE(gif.WriteImage(f.data(), w, h, pal.data(), 0, 0, false, &gce));
    ASSERT_TRUE(gif.CloseFile());
  }
  auto expectTable = [&](const ColorMapObject* map) {
    // An ASSERT inside a lambda leaves only the lambda, so the test goes on with its remaining
    // checks.
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->ColorCount, 256);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(map->Colors[i].Red, pal[i] & 0xFF);
      EXPECT_EQ(map->Colors[i].Green, (pal[i] >> 8) & 0xFF);
      EXPECT_EQ(map->Colors[i].Blue, (pal[i] >> 16) & 0xFF);
    }
  };
  // giflib stores rows top first; ours are bottom first in memory.
  auto expectPixels = [&](const SavedImage& im, const Bytes& bottomUp) {
    ASSERT_EQ(im.ImageDesc.Width, w);
    ASSERT_EQ(im.ImageDesc.Height, h);
    Bytes topDown(bottomUp.size());
    // Turns the source rows over instead of giflib's, so the comparison is made in file order.
    ZarpGIFFile::FlipImg(bottomUp.data(), topDown.data(), w, h);
    EXPECT_EQ(Bytes(im.RasterBits, im.RasterBits + w * h), topDown);
  };

  testsupport::GiflibFile s(still.path);
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(s.gif->SWidth, w);
  EXPECT_EQ(s.gif->SHeight, h);
  ASSERT_EQ(s.gif->ImageCount, 1);
  expectTable(s.gif->SColorMap);
  expectTable(s.gif->SavedImages[0].ImageDesc.ColorMap);
  expectPixels(s.gif->SavedImages[0], frames[0]);
  // No control record and no comment were written, so nothing may be attached to the image or left
  // over after it.
  EXPECT_EQ(s.gif->SavedImages[0].ExtensionBlockCount, 0);
  EXPECT_EQ(s.gif->ExtensionBlockCount, 0);

  testsupport::GiflibFile a(anim.path);
  ASSERT_TRUE(a.ok()) << a.error;
  EXPECT_EQ(a.gif->SColorMap, nullptr);
  ASSERT_EQ(a.gif->ImageCount, 3);
  bool sawLoop = false, sawComment = false;
  for (int i = 0; i < 3; ++i) {
    const SavedImage& im = a.gif->SavedImages[i];
    expectTable(im.ImageDesc.ColorMap);
    expectPixels(im, frames[i]);
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(a.gif, i, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, 10);
    // The record's flags are 0, so its index 0 must not be taken for a transparent colour.
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    for (int e = 0; e < im.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = im.ExtensionBlocks[e];
      if (b.Function == APPLICATION_EXT_FUNC_CODE) {
        // giflib keeps the block as two entries, the 11-byte name and then the 3-byte data, so the
        // next entry is checked for existence before it is read. Plain assignment makes a later
        // block on image 1 or 2 turn the result false again: the loop block must come at the start
        // only.
        sawLoop = i == 0 && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 &&
                  e + 1 < im.ExtensionBlockCount && im.ExtensionBlocks[e + 1].ByteCount == 3 &&
                  im.ExtensionBlocks[e + 1].Bytes[0] == 1 &&
                  im.ExtensionBlocks[e + 1].Bytes[1] == 0 &&
                  im.ExtensionBlocks[e + 1].Bytes[2] == 0;
      }
      if (b.Function == COMMENT_EXT_FUNC_CODE)
        sawComment =
            i == 0 && std::string(reinterpret_cast<char*>(b.Bytes), b.ByteCount) == comment;
    }
  }
  EXPECT_TRUE(sawLoop);
  EXPECT_TRUE(sawComment);
}

}  // namespace

// ---- the records' flag operations ------------------------------------------------

namespace {

TEST(Records, ScreenDescriptorFlags) {
  struct Case {
    uint8_t flags;
    int setBpp;
    uint8_t after;
  };
  // SetBitsPerPixel writes bpp-1 into bits 6-4 and 2-0 and keeps bits 7 and 3.
  const Case cases[] = {{0x00, 8, 0x77}, {0xFF, 1, 0x88}, {0x80, 4, 0xB3}, {0x08, 2, 0x19}};
  for (const Case& c : cases) {
    ZarpGIFFile::ScreenDescriptor d;
    d.Flags = c.flags;
    // For flags 0x80 and 4 bits, 3 goes into both fields: 0x33, plus the kept bit 7, gives 0xB3.
    // Starting from 0xFF with 1 bit clears both fields and leaves 0x88.
    d.SetBitsPerPixel(c.setBpp);
    EXPECT_EQ(d.Flags, c.after) << int(c.flags) << " bpp " << c.setBpp;
    EXPECT_EQ(d.GetBitsPerPixel(), c.setBpp);
    EXPECT_EQ(d.HasColorTable(), (c.flags & 0x80) != 0);
  }
  const ZarpGIFFile::ScreenDescriptor fresh;
  // The OR of the fields is zero only if each of them is.
  EXPECT_EQ(fresh.Width | fresh.Height | fresh.Flags | fresh.BackgroundIndex | fresh.AspectRatio,
            0);
}

TEST(Records, ImageDescriptorFlagsSetAndClearOnlyTheirBit) {
  struct Step {
    bool interlace;  // which flag the step sets or clears
    bool on;
    uint8_t after;
  };
  const Step steps[] = {{true, true, 0x67},
                        {false, true, 0xE7},
                        {true, false, 0xA7},
                        {false, false, 0x27},
                        {false, false, 0x27}};
  ZarpGIFFile::ImageDescriptor d;
  // Bits 0-2 and 5 are set at the start so that a setter touching anything but its own bit shows
  // up. The last two steps both clear the local table bit: clearing it twice must leave 0x27,
  // where a toggle would give 0xA7.
  d.Flags = 0x27;
  for (const Step& s : steps) {
    if (s.interlace)
      d.Interlaced(s.on);
    else
      d.LocalColorTable(s.on);
    EXPECT_EQ(d.Flags, s.after);
    EXPECT_EQ(d.Interlaced(), (s.after & 0x40) != 0);
    EXPECT_EQ(d.LocalColorTable(), (s.after & 0x80) != 0);
  }
}

TEST(Records, GraphicControlDefaultsAndTransparency) {
  GCE g;
  EXPECT_EQ(g.BlockSize, 4);
  EXPECT_EQ(g.Flags | g.DelayTime | g.TransparentIndex, 0);
  EXPECT_FALSE(g.HasTransparency());
  g.Flags = 0x1D;
  EXPECT_TRUE(g.HasTransparency());
  // Differs from 0x1D in bit 0 alone, so that bit decides, whatever the other flags hold.
  g.Flags = 0x1C;
  EXPECT_FALSE(g.HasTransparency());
}

}  // namespace
