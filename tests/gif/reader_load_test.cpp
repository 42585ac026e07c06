// LoadFromFile over hand-made files: the block loop, palettes, graphic
// control and comment rules, and every failure with its message.
#include <cstring>

#include "tests/gif/reader_support.h"

using namespace readertest;

namespace {

// Opaque grey with all three channels equal to i, for i from 0 to 255: 5 gives 0xFF050505.
uint32_t Grey(int i) { return 0xFF000000u | uint32_t(i) * 0x010101u; }

// One w×h image of literal codes (code size 8), without a local table.
GifBuilder& PlainImage(GifBuilder& b, int w, int h, uint8_t value = 1, int left = 0, int top = 0) {
  // The code size byte written here must match the one passed to LiteralStream, or the codes would
  // be read at the wrong width. The builder is returned so that calls can be chained.
  b.Descriptor(left, top, w, h, 0x00).Raw({8});
  return b.SubBlocks(LiteralStream(Bytes(size_t(w) * h, value), 8));
}

// The tests that use this file load it without a callback or just compare counts, so the pixel
// values play no part in their results.
Bytes ThreeImageFile() {
  GifBuilder b;
  b.Header(4, 4, 1).Table(1, [](int i) { return i ? 0xFFFFFFu : 0u; });
  for (int i = 0; i < 3; ++i) PlainImage(b, 4, 4, uint8_t(i));
  b.Raw({0x3B});
  return b.bytes();
}

// These texts are compared in full with what the reader reports, so a change of wording there has
// to be made here too.
const char kUnexpectedEnd[] =
    "Unexpected end of GIF found.\nThis file may be incomplete or corrupt.";
const char kCorrupt[] = "GIF file is corrupt.";
const char kNoMemory[] = "Failed to allocate memory to load GIF image.";
const char kDecompress[] = "Failed to decompress GIF image data.\nThe image data is corrupt.";
// Just the beginning of the message: the tests append the leading bytes of the file that the
// reader shows.
const char kSignature[] =
    "File is not a valid GIF file.\nThe first 6 bytes of a GIF file must be GIF87a or GIF89a.\n"
    "First 6 bytes of this file are:\n";

}  // namespace

TEST(ReaderLoad, DecodesPixelsBottomRowFirstWithPositionAndPalette) {
  // 3×2 image, top row 1 2 3, bottom row 4 5 6, placed at (1, 2).
  GifBuilder b;
  b.Header(8, 8, 3).Table(3, [](int i) { return uint32_t(i * 0x102030); });
  // Flags 0x00 mean no local table and no interlacing. The code size 3 fits the eight global
  // entries and the indices up to 6.
  b.Descriptor(1, 2, 3, 2, 0x00)
      .Raw({3})
      .SubBlocks(LiteralStream({1, 2, 3, 4, 5, 6}, 3))
      .Raw({0x3B});

  ZarpGIFFile gif;
  const LoadOutcome r = LoadBytes(gif, b.bytes());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 1);
  EXPECT_FALSE(r.fileOpen);
  ASSERT_EQ(Loaded().size(), 1u);
  const LoadedImage& img = Loaded()[0];
  EXPECT_EQ(img.w, 3);
  EXPECT_EQ(img.h, 2);
  // Rows are reversed but each row keeps its left-to-right order. The width of 3 shows that rows
  // are packed without padding: six bytes, not eight.
  EXPECT_EQ(img.bits, (Bytes{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(img.left, 1);
  EXPECT_EQ(img.top, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img.palette[i], 0xFF000000u | uint32_t(i * 0x102030)) << i;
  // Entries beyond a small global table are white, not grey or left over.
  for (int i = 8; i < 256; ++i) EXPECT_EQ(img.palette[i], 0xFFFFFFFFu) << i;
  EXPECT_FALSE(img.hasControl);
  EXPECT_FALSE(img.hasComment);
}

struct SignatureCase {
  const char* name;
  Bytes start;
  bool ok;
  const char* shown;  // bytes the message shows
};

class ReaderSignature : public testing::TestWithParam<SignatureCase> {};

TEST_P(ReaderSignature, AcceptsOnlyTheTwoExactSignatures) {
  const SignatureCase& c = GetParam();
  Bytes file = c.start;
  // Complete signatures get a 1×1 screen without a table and a trailer, a valid file with no
  // images. Shorter starts stay as they are, so the file ends inside the signature.
  if (file.size() >= 6) {
    const Bytes screen{1, 0, 1, 0, 0x00, 0, 0, 0x3B};
    file.insert(file.end(), screen.begin(), screen.end());
  }
  ZarpGIFFile gif;
  const LoadOutcome r = LoadBytes(gif, file);
  EXPECT_EQ(r.ok, c.ok);
  if (!c.ok) {
    EXPECT_EQ(r.error, std::string(kSignature) + c.shown);
    // This failure leaves the file open; the next load closes it.
    EXPECT_TRUE(r.fileOpen);
  }
}

// In zeroInside the message ends at "GI" because the error text is a C string and stops at the
// zero byte. The lower-case row shows that the comparison is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderSignature,
    testing::Values(SignatureCase{"gif87a", {'G', 'I', 'F', '8', '7', 'a'}, true, ""},
                    SignatureCase{"gif89a", {'G', 'I', 'F', '8', '9', 'a'}, true, ""},
                    SignatureCase{"lowerCase", {'g', 'i', 'f', '8', '9', 'a'}, false, "gif89a"},
                    SignatureCase{"otherVersion", {'G', 'I', 'F', '9', '0', 'a'}, false, "GIF90a"},
                    SignatureCase{"shortFile", {'G', 'I', 'F', '8'}, false, "GIF8"},
                    SignatureCase{"emptyFile", {}, false, ""},
                    SignatureCase{"zeroInside", {'G', 'I', 0, 'F', '8', '9'}, false, "GI"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderLoad, MissingFileFailsWithoutAFile) {
  ZarpGIFFile gif;
  // Starts at -1 so that the 0 checked below must have been written by the reader.
  int32_t count = -1;
  EXPECT_FALSE(gif.LoadFromFile("/nonexistent/flickerloom/none.gif", count));
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(
      gif.ErrorText,
      "Could not open the specified GIF file.\nThe file may in use, corrupt, or non-existent.");
  // There was nothing to open, so unlike the failures after opening this one leaves no handle.
  EXPECT_EQ(gif.FileHandle, nullptr);
}

TEST(ReaderLoad, ShortScreenDescriptorFails) {
  ZarpGIFFile gif;
  // Five of the seven screen descriptor bytes: the signature passes and the next read falls short.
  const LoadOutcome r = LoadBytes(gif, GifBuilder().Text("GIF89a").Raw({1, 0, 1, 0, 0}).bytes());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Failed to read GIF header data.");
  EXPECT_TRUE(r.fileOpen);
}

TEST(ReaderLoad, WithoutAnyTableThePaletteIsTheGreyRamp) {
  GifBuilder b;
  // The last argument 0 means no global table. With no local one either, index i has to come out
  // as the grey i, i, i.
  b.Header(2, 1, 0);
  PlainImage(b, 2, 1, 7).Raw({0x3B});
  ZarpGIFFile gif;
  ASSERT_TRUE(LoadBytes(gif, b.bytes()).ok);
  ASSERT_EQ(Loaded().size(), 1u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Loaded()[0].palette[i], Grey(i)) << i;
}

TEST(ReaderLoad, LocalTablesOverlayTheCurrentPaletteAndTheGlobalOneReturns) {
  GifBuilder b;
  b.Header(2, 2, 2).Table(2, [](int i) { return uint32_t(0x10 + i); });
  // Image 1: 256-entry local table; image 2: 16-entry local table;
  // image 3: no local table.
  b.Descriptor(0, 0, 2, 2, 0x80 | 7).Table(8, [](int i) { return uint32_t(0x200000 + i); });
  b.Raw({8}).SubBlocks(LiteralStream({0, 1, 2, 3}, 8));
  b.Descriptor(0, 0, 2, 2, 0x80 | 3).Table(4, [](int i) { return uint32_t(0x003000 + i); });
  b.Raw({8}).SubBlocks(LiteralStream({0, 1, 2, 3}, 8));
  PlainImage(b, 2, 2).Raw({0x3B});

  ZarpGIFFile gif;
  ASSERT_TRUE(LoadBytes(gif, b.bytes()).ok);
  ASSERT_EQ(Loaded().size(), 3u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(Loaded()[0].palette[i], 0xFF200000u + i) << i;
    // The 16 local entries are laid over the palette the first image left behind. Index 5 is
    // 0xFF003005, while index 20 is still the first image's 0xFF200014.
    EXPECT_EQ(Loaded()[1].palette[i], i < 16 ? 0xFF003000u + i : 0xFF200000u + i) << i;
    // Without a local table the palette is rebuilt from the global one: four entries, then white,
    // with nothing left of either local table.
    EXPECT_EQ(Loaded()[2].palette[i], i < 4 ? 0xFF000010u + i : 0xFFFFFFFFu) << i;
  }
}

TEST(ReaderLoad, GraphicControlAppliesToTheNextImageOnlyAndTheLastOneCounts) {
  GifBuilder b;
  b.Header(1, 1, 1).Table(1, Grey);
  // Two controls before one image: the second replaces the first in all its fields.
  b.Control(0x05, 10, 3).Control(0x09, 25, 1);
  PlainImage(b, 1, 1);
  PlainImage(b, 1, 1);
  // Flags of 0 still count as a control. Whether one is present depends on the block, not on its
  // contents.
  b.Control(0x00, 7, 0);
  PlainImage(b, 1, 1).Raw({0x3B});

  ZarpGIFFile gif;
  ASSERT_TRUE(LoadBytes(gif, b.bytes()).ok);
  ASSERT_EQ(Loaded().size(), 3u);
  ASSERT_TRUE(Loaded()[0].hasControl);
  EXPECT_EQ(Loaded()[0].control.BlockSize, 4);
  EXPECT_EQ(Loaded()[0].control.Flags, 0x09);
  EXPECT_EQ(Loaded()[0].control.DelayTime, 25);
  EXPECT_EQ(Loaded()[0].control.TransparentIndex, 1);
  EXPECT_FALSE(Loaded()[1].hasControl);
  ASSERT_TRUE(Loaded()[2].hasControl);
  EXPECT_EQ(Loaded()[2].control.DelayTime, 7);
  EXPECT_EQ(Loaded()[2].control.Flags, 0);
}

TEST(ReaderLoad, CommentsArriveWholeWithTheNextImageOnly) {
  // Longer than the 255 bytes a sub-block can hold, so the reader has to join two of them.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += char('a' + i % 26);
  GifBuilder b;
  b.Header(1, 1, 1).Table(1, Grey);
  b.Comment("replaced").Comment(longText);  // 255 + 45 bytes
  PlainImage(b, 1, 1);
  PlainImage(b, 1, 1);
  b.Comment("x", 1).Raw({0x21, 0xFE, 0x00});  // an empty comment keeps the earlier one
  PlainImage(b, 1, 1).Raw({0x3B});

  ZarpGIFFile gif;
  ASSERT_TRUE(LoadBytes(gif, b.bytes()).ok);
  ASSERT_EQ(Loaded().size(), 3u);
  EXPECT_TRUE(Loaded()[0].hasComment);
  EXPECT_EQ(Loaded()[0].comment, longText);
  EXPECT_FALSE(Loaded()[1].hasComment);
  EXPECT_EQ(Loaded()[2].comment, "x");
  // Null once the comment has gone out with an image, so a later load cannot deliver it again.
  EXPECT_EQ(gif.CommentText, nullptr);
}

TEST(ReaderLoad, ACommentWithoutAnImageWaitsForTheNextCall) {
  ZarpGIFFile gif;
  GifBuilder first;
  first.Header(1, 1, 0).Comment("kept for later").Raw({0x3B});
  ASSERT_TRUE(LoadBytes(gif, first.bytes()).ok);
  // The first load ends with the comment still held by the reader. It belongs to the object, not
  // to the file, so the second load hands it to its first image and then clears it.
  ASSERT_NE(gif.CommentText, nullptr);
  EXPECT_STREQ(gif.CommentText, "kept for later");

  GifBuilder second;
  second.Header(1, 1, 0);
  PlainImage(second, 1, 1).Raw({0x3B});
  ASSERT_TRUE(LoadBytes(gif, second.bytes()).ok);
  ASSERT_EQ(Loaded().size(), 1u);
  EXPECT_EQ(Loaded()[0].comment, "kept for later");
  EXPECT_EQ(gif.CommentText, nullptr);
}

TEST(ReaderLoad, UnknownExtensionsAndStrayBytesAreSkipped) {
  GifBuilder b;
  // Stray bytes stand after the table, between blocks and after the image. None of them is 0x21,
  // 0x2C or 0x3B, the values that begin a block or end the file.
  b.Header(2, 1, 1).Table(1, Grey).Raw({0x00, 0x17, 0xFF});
  // The 3 is the length of a second sub-block with data 1, 0, 0; the last 0 ends the extension. A
  // zero inside the data must not be taken for that end.
  b.Raw({0x21, 0xFF, 11}).Text("NETSCAPE2.0").Raw({3, 1, 0, 0, 0});  // application
  b.Raw({0x21, 0x01, 12, 0, 0, 0, 0, 1, 0, 1, 0, 8, 8, 0, 0, 2}).Text("hi").Raw({0});  // plain text
  b.Raw({0x21, 0x42, 2, 0x2C, 0x3B, 0});  // unknown label whose data looks like blocks
  b.Raw({0x99});
  PlainImage(b, 2, 1, 1).Raw({0x55, 0x3B});

  ZarpGIFFile gif;
  const LoadOutcome r = LoadBytes(gif, b.bytes());
  ASSERT_TRUE(r.ok) << r.error;
  // Taking 0x2C in the unknown extension for an image, or 0x3B for the trailer, would change this
  // count.
  EXPECT_EQ(r.count, 1);
  ASSERT_EQ(Loaded().size(), 1u);
  EXPECT_EQ(Loaded()[0].bits, (Bytes{1, 1}));
}

struct CodeSizeCase {
  const char* name;
  bool localTable;
  // The image data below is packed for code size 8, so a case can succeed only if the reader ends
  // up using the 8.
  Bytes before;  // bytes in place of the code size
  bool ok;
};

class ReaderCodeSize : public testing::TestWithParam<CodeSizeCase> {};

TEST_P(ReaderCodeSize, OneStrayByteIsSkippedOnlyWithoutALocalTable) {
  const CodeSizeCase& c = GetParam();
  GifBuilder b;
  b.Header(2, 1, 1).Table(1, Grey);
  // 0x80 with size bits 0 announces a local table of two entries, matching Table(1, ...).
  b.Descriptor(0, 0, 2, 1, c.localTable ? 0x80 : 0x00);
  if (c.localTable) b.Table(1, Grey);
  b.Raw(c.before).SubBlocks(LiteralStream({1, 0}, 8)).Raw({0x3B});

  ZarpGIFFile gif;
  const LoadOutcome r = LoadBytes(gif, b.bytes());
  EXPECT_EQ(r.ok, c.ok) << r.error;
  if (c.ok) {
    ASSERT_EQ(Loaded().size(), 1u);
    EXPECT_EQ(Loaded()[0].bits, (Bytes{1, 0}));
  } else {
    EXPECT_EQ(r.error, kCorrupt);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.fileOpen);
  }
}

// In strayZero the 0 is skipped and the 8 used. In twoBad the 0 is skipped but 13 is no valid size
// either, and a second byte is not forgiven. After a local table the first byte has to be valid,
// so 0 and 13 fail although an 8 follows.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderCodeSize,
                         testing::Values(CodeSizeCase{"plain", false, {8}, true},
                                         CodeSizeCase{"strayZero", false, {0, 8}, true},
                                         CodeSizeCase{"strayHigh", false, {0xE0, 8}, true},
                                         CodeSizeCase{"twoBad", false, {0, 13}, false},
                                         CodeSizeCase{"localTablePlain", true, {8}, true},
                                         CodeSizeCase{"localTableZero", true, {0, 8}, false},
                                         CodeSizeCase{"localTableThirteen", true, {13, 8}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderLoad, WithoutACallbackImagesAreCountedNotDecoded) {
  Bytes file = ThreeImageFile();
  // Garbage codes show that nothing is decoded.
  GifBuilder b;
  b.Header(4, 4, 1).Table(1, Grey);
  // The sub-block lengths are sound although the codes are not, so a reader that steps over the
  // data still finds the next image.
  for (int i = 0; i < 3; ++i) b.Descriptor(0, 0, 4, 4, 0).Raw({2}).SubBlocks({0xFF, 0xFF, 0xFF});
  b.Raw({0x3B});
  ZarpGIFFile gif;
  for (const Bytes& f : {file, b.bytes()}) {
    const LoadOutcome r = LoadBytes(gif, f, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 3);
    EXPECT_FALSE(r.fileOpen);
  }
  EXPECT_FALSE(LoadBytes(gif, b.bytes(), true).ok);  // the same garbage, decoded, fails
}

// The file stops without a trailer. Running out of data where a block could begin counts as a
// normal end, so the load succeeds and closes the file.
TEST(ReaderLoad, AFileEndingAfterItsGlobalTableHasNoImages) {
  GifBuilder b;
  b.Header(4, 4, 8).Table(8, Grey);
  ZarpGIFFile gif;
  const LoadOutcome r = LoadBytes(gif, b.bytes());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 0);
  EXPECT_FALSE(r.fileOpen);
}

TEST(ReaderLoad, ImagePlacedBeyondTheScreenFailsLeavingTheMessageAlone) {
  // The screen is 4×3. A position equal to the width or height is accepted, one more is refused:
  // left 4 passes and 5 fails, top 3 passes and 4 fails.
  for (auto [left, top, ok] :
       {std::tuple{4, 0, true}, {0, 3, true}, {5, 0, false}, {0, 4, false}}) {
    GifBuilder b;
    b.Header(4, 3, 0);
    PlainImage(b, 1, 1);
    PlainImage(b, 8, 8, 1, left, top).Raw({0x3B});  // larger than the screen: fine
    ZarpGIFFile gif;
    // Set beforehand to show that this failure writes no message of its own.
    std::strcpy(gif.ErrorText, "earlier");
    const LoadOutcome r = LoadBytes(gif, b.bytes());
    EXPECT_EQ(r.ok, ok) << left << "," << top;
    // The first image was delivered before the second one failed, and it stays counted.
    EXPECT_EQ(r.count, ok ? 2 : 1);
    EXPECT_EQ(Loaded().size(), ok ? 2u : 1u);
    if (!ok) {
      EXPECT_EQ(r.error, "earlier");
      EXPECT_TRUE(r.fileOpen);
    }
  }
}

// Every prefix of a two-image file: where it ends decides the outcome.
TEST(ReaderLoad, EveryTruncationEndsInADefinedResult) {
  GifBuilder b;
  b.Header(3, 2, 1).Table(1, Grey);
  // The builder's size is noted at each border while the file grows, so the expectations below
  // follow the layout without fixed offsets.
  const size_t afterTable = b.bytes().size();
  b.Comment("note").Control(0, 5, 0);
  const size_t firstImage = b.bytes().size();
  PlainImage(b, 3, 2, 1);
  const size_t afterFirst = b.bytes().size();
  b.Raw({0x21, 0xFF, 3, 1, 2, 3, 0});
  const size_t secondImage = b.bytes().size();
  b.Descriptor(0, 0, 3, 2, 0x80).Table(1, Grey).Raw({8}).SubBlocks(LiteralStream(Bytes(6, 1), 8));
  const size_t full = b.bytes().size();
  b.Raw({0x3B});

  struct Expected {
    bool ok;
    std::string error;
    int32_t count;
  };
  // The borders themselves count as success. A file cut exactly at firstImage has no image begun;
  // one byte more and the descriptor is incomplete. At full both images are complete and just the
  // trailer is missing, which gives 2. The earlier tests return first, so the later ones can
  // assume a whole header and table.
  auto expected = [&](size_t n) -> Expected {
    if (n < 6)
      return {false, kSignature + std::string(reinterpret_cast<const char*>(b.bytes().data()), n),
              0};
    if (n < 13) return {false, "Failed to read GIF header data.", 0};
    if (n < afterTable) return {false, kUnexpectedEnd, 0};
    if (n > firstImage && n < afterFirst) return {false, kUnexpectedEnd, 0};
    if (n > secondImage && n < full) return {false, kUnexpectedEnd, 1};
    // Between blocks or inside an extension: stops there and succeeds.
    return {true, "", n >= full ? 2 : n >= afterFirst ? 1 : 0};
  };

  // One reader serves all lengths, so many loads start with the file that the previous failure
  // left open.
  ZarpGIFFile gif;
  for (size_t n = 0; n <= b.bytes().size(); ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const Expected e = expected(n);
    // Emptied each round, so that a message from the round before cannot pass for this one's.
    std::strcpy(gif.ErrorText, "");
    const LoadOutcome r = LoadBytes(gif, Bytes(b.bytes().begin(), b.bytes().begin() + n));
    EXPECT_EQ(r.ok, e.ok);
    EXPECT_EQ(r.error, e.error);
    EXPECT_EQ(r.count, e.count);
    EXPECT_EQ(Loaded().size(), size_t(e.count));
    EXPECT_EQ(r.fileOpen, !e.ok);
  }
}

TEST(ReaderLoad, ImagesTooLargeToHoldFailWithTheMemoryMessageAndCloseTheFile) {
  GifBuilder b;
  b.Header(1, 1, 0);
  PlainImage(b, 1, 1);
  // 65535 × 65535 is 4294836225 pixels, more than a signed 32-bit number can hold. The little
  // image data that follows does not matter, since the size is refused before decoding.
  b.Descriptor(0, 0, 0xFFFF, 0xFFFF, 0).Raw({8}).SubBlocks(LiteralStream({1, 2}, 8)).Raw({0x3B});

  ZarpGIFFile gif;
  LoadOutcome r = LoadBytes(gif, b.bytes());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kNoMemory);
  // Unlike corrupt or truncated data, this failure closes the file.
  EXPECT_FALSE(r.fileOpen);
  EXPECT_EQ(r.count, 1);

  // Counting needs no pixel buffer.
  r = LoadBytes(gif, b.bytes(), false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 2);

  // A limit set by the owner is kept as well.
  GifBuilder small;
  small.Header(8, 8, 0);
  PlainImage(small, 8, 8).Raw({0x3B});
  // The limit is inclusive: 8×8 is 64 pixels, refused with 63 and accepted with 64.
  gif.MaxImagePixels = 63;
  EXPECT_EQ(LoadBytes(gif, small.bytes()).error, kNoMemory);
  gif.MaxImagePixels = 64;
  EXPECT_TRUE(LoadBytes(gif, small.bytes()).ok);
}

TEST(ReaderLoad, CorruptCodesFailTheDecompression) {
  // Clear, then code 300 (not in the table) twice: no string to build on.
  GifBuilder b;
  b.Header(2, 2, 0);
  PlainImage(b, 1, 1);
  // With code size 8 the clear code is 256 and codes start 9 bits wide. Right after a clear, just
  // a literal or the end code makes sense.
  b.Descriptor(0, 0, 2, 2, 0)
      .Raw({8})
      .SubBlocks(PackCodes({{256, 9}, {300, 9}, {301, 9}}))
      .Raw({0x3B});
  ZarpGIFFile gif;
  const LoadOutcome r = LoadBytes(gif, b.bytes());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kDecompress);
  EXPECT_EQ(r.count, 1);
  EXPECT_TRUE(r.fileOpen);
}

TEST(ReaderLoad, ShortImageDataLeavesTheRestZero) {
  GifBuilder b;
  b.Header(3, 3, 0);
  // Two of nine pixels and no end code. Data that merely runs out is accepted, in contrast to a
  // code that cannot be decoded.
  b.Descriptor(0, 0, 3, 3, 0).Raw({8}).SubBlocks(PackCodes({{256, 9}, {7, 9}, {7, 9}})).Raw({0x3B});
  ZarpGIFFile gif;
  ASSERT_TRUE(LoadBytes(gif, b.bytes()).ok);
  ASSERT_EQ(Loaded().size(), 1u);
  // Top row 7 7 0, the rest 0; bottom row first.
  EXPECT_EQ(Loaded()[0].bits, (Bytes{0, 0, 0, 0, 0, 0, 7, 7, 0}));
}

TEST(ReaderLoad, ALaterLoadClosesTheFileAFailedOneLeftOpen) {
  ZarpGIFFile gif;
  gif.ImageLoadedCallback = nullptr;
  // Nothing after the signature, so the load fails with the file open, which the check on
  // FileHandle confirms before the second load.
  TempFile bad(GifBuilder().Text("GIF89a").bytes());
  TempFile good(ThreeImageFile());
  int32_t count = 0;
  EXPECT_FALSE(gif.LoadFromFile(bad.path(), count));
  EXPECT_NE(gif.FileHandle, nullptr);
  EXPECT_TRUE(gif.LoadFromFile(good.path(), count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(gif.FileHandle, nullptr);
}

TEST(ReaderColorCount, CountsDistinctIndexValues) {
  const Bytes four{0, 5, 5, 255};
  EXPECT_EQ(ZarpGIFFile::ColorCount(four.data(), 2, 2), 3);
  // With a size of 1×1 just the first of the four bytes may be read, so the answer is 1.
  EXPECT_EQ(ZarpGIFFile::ColorCount(four.data(), 1, 1), 1);
  Bytes all(512);
  // 7 is odd, so i * 7 modulo 256 takes all 256 values in every 256 steps. The 512 pixels hold
  // each value twice, which must not raise the count.
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 7);
  EXPECT_EQ(ZarpGIFFile::ColorCount(all.data(), 32, 16), 256);
  // A width of 0 means no pixels and so no colours, even with data behind the pointer.
  EXPECT_EQ(ZarpGIFFile::ColorCount(all.data(), 0, 16), 0);
}
