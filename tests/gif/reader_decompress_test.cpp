// The LZW decoder on explicit code streams, the code reader and the
// de-interlacing of rows.
#include <random>

#include "tests/gif/reader_support.h"

using namespace readertest;

namespace {

struct DecodeCase {
  const char* name;
  int rootsize;
  Codes codes;
  int32_t imgsize;
  bool ok;
  Bytes expected;  // the first imgsize bytes of the output
};

// Output buffers carry guard bytes after imgsize to catch writes past it.
constexpr int kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

class ReaderDecompress : public testing::TestWithParam<DecodeCase> {};

TEST_P(ReaderDecompress, DecodesTheStreamWithinItsBuffers) {
  const DecodeCase& c = GetParam();
  Bytes comp = PackCodes(c.codes);
  comp.resize(comp.size() + 4, 0);  // room for the last 32-bit read
  Bytes out(size_t(c.imgsize) + kGuard, kGuardByte);
  ZarpGIFFile gif;
  EXPECT_EQ(gif.Decompress(comp.data(), int32_t(comp.size()), out.data(), c.rootsize, c.imgsize),
            c.ok);
  if (c.ok) {
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.imgsize), c.expected);
  }
  for (int i = 0; i < kGuard; ++i)
    ASSERT_EQ(out[size_t(c.imgsize) + i], kGuardByte) << "written past the image at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderDecompress,
    testing::Values(
        // Literals and a string built from them (258 = "1 2").
        DecodeCase{"literalsAndString",
                   8,
                   {{256, 9}, {1, 9}, {2, 9}, {258, 9}, {257, 9}},
                   4,
                   true,
                   {1, 2, 1, 2}},
        // A code one past the table: previous string plus its first byte.
        DecodeCase{"codeNotYetInTable",
                   8,
                   {{256, 9}, {3, 9}, {258, 9}, {259, 9}, {257, 9}},
                   6,
                   true,
                   {3, 3, 3, 3, 3, 3}},
        DecodeCase{
            "noLeadingClear", 8, {{5, 9}, {6, 9}, {258, 9}, {257, 9}}, 4, true, {5, 6, 5, 6}},
        // Repeated clear codes start the table over without output.
        DecodeCase{"clearAfterClear",
                   8,
                   {{256, 9}, {256, 9}, {4, 9}, {256, 9}, {256, 9}, {9, 9}, {257, 9}},
                   2,
                   true,
                   {4, 9}},
        // A clear code in the middle (sent at 4 bits) resets the width to 3.
        DecodeCase{"clearResetsTable",
                   2,
                   {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {4, 4}, {3, 3}, {6, 3}, {5, 3}},
                   7,
                   true,
                   {1, 2, 1, 2, 3, 3, 3}},
        DecodeCase{"endBeforeFullLeavesZero",
                   8,
                   {{256, 9}, {7, 9}, {257, 9}, {7, 9}},
                   4,
                   true,
                   {7, 0, 0, 0}},
        DecodeCase{
            "codesRunOutLeavesZero", 8, {{256, 9}, {7, 9}, {8, 9}}, 5, true, {7, 8, 0, 0, 0}},
        DecodeCase{"clearThenEndIsEmpty", 8, {{256, 9}, {257, 9}}, 3, true, {0, 0, 0}},
        DecodeCase{
            "stringCutAtImageEnd", 8, {{256, 9}, {1, 9}, {2, 9}, {258, 9}}, 3, true, {1, 2, 1}},
        DecodeCase{"zeroSizeWritesNothing", 8, {{256, 9}, {1, 9}}, 0, true, {}},
        // Width rises to 4 bits once code 8 exists (root size 2).
        DecodeCase{"widthGrows",
                   2,
                   {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {8, 4}, {5, 4}},
                   6,
                   true,
                   {0, 1, 2, 3, 2, 3}},
        DecodeCase{
            "rootSizeOne", 1, {{2, 2}, {1, 2}, {0, 2}, {4, 3}, {3, 3}}, 4, true, {1, 0, 1, 0}},
        // Root size 12: 13-bit codes, no room for strings.
        DecodeCase{"rootSizeTwelve",
                   12,
                   {{4096, 13}, {4095, 13}, {300, 13}, {4097, 13}},
                   2,
                   true,
                   {0xFF, 300 & 0xFF}},
        DecodeCase{
            "rootSizeTwelveCodeBeyondTable", 12, {{4096, 13}, {1, 13}, {5000, 13}}, 4, false, {}},
        // A first code with no string, then a code that needs one: corrupt.
        DecodeCase{"unknownAfterUnknown", 8, {{256, 9}, {300, 9}, {301, 9}}, 4, false, {}},
        // Far beyond the next free code: built from the previous string.
        DecodeCase{"codeFarBeyondTable",
                   8,
                   {{256, 9}, {4, 9}, {400, 9}, {400, 9}, {257, 9}},
                   5,
                   true,
                   {4, 4, 4, 4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderDecompressArgs, RejectsMissingBuffersAndBadSizes) {
  ZarpGIFFile gif;
  Bytes comp = PackCodes({{256, 9}, {1, 9}, {257, 9}});
  comp.resize(comp.size() + 4);
  uint8_t out[4] = {9, 9, 9, 9};
  const int32_t n = int32_t(comp.size());
  EXPECT_FALSE(gif.Decompress(nullptr, n, out, 8, 1));
  EXPECT_FALSE(gif.Decompress(comp.data(), n, nullptr, 8, 1));
  EXPECT_FALSE(gif.Decompress(comp.data(), n, out, 8, -1));
  EXPECT_FALSE(gif.Decompress(comp.data(), n, out, 0, 1));
  EXPECT_FALSE(gif.Decompress(comp.data(), n, out, 13, 1));
  EXPECT_TRUE(gif.Decompress(comp.data(), n, out, 8, 1));
  EXPECT_EQ(out[0], 1);
}

TEST(ReaderDecompressArgs, ReadsNoCodeBeyondTheGivenSize) {
  // Bytes past the size hold a valid continuation that must stay unread.
  Bytes comp = PackCodes({{256, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {257, 9}});
  comp.resize(comp.size() + 4);
  ZarpGIFFile gif;
  for (int32_t size = 0; size <= int32_t(comp.size()); ++size) {
    Bytes out(4, 0xEE);
    ASSERT_TRUE(gif.Decompress(comp.data(), size, out.data(), 8, 4));
    // Whole 32-bit words only: codes starting at byte k need size k + 4.
    Bytes expected(4, 0);
    const int starts[] = {1, 2, 3,
                          4};  // first byte of codes 1, 2, 3, 4 (9-bit codes at bits 9, 18, 27, 36)
    for (int i = 0; i < 4; ++i)
      if (starts[i] + 4 <= size) expected[i] = uint8_t(i + 1);
    // A later code can only be read if the earlier ones were.
    for (int i = 1; i < 4; ++i)
      if (expected[i - 1] == 0) expected[i] = 0;
    EXPECT_EQ(out, expected) << "size " << size;
  }
}

// Long streams where the table fills: with clear codes (a valid literal
// stream) and without (the table stays full and decoding goes on).
TEST(ReaderDecompressArgs, FullTableWithAndWithoutClearCodes) {
  std::mt19937 rng(7);
  Bytes pixels(20000);
  for (auto& p : pixels) p = uint8_t(rng() & 0x3F);
  ZarpGIFFile gif;

  Bytes comp = LiteralStream(pixels, 8);
  comp.resize(comp.size() + 4);
  Bytes out(pixels.size());
  ASSERT_TRUE(
      gif.Decompress(comp.data(), int32_t(comp.size()), out.data(), 8, int32_t(out.size())));
  EXPECT_EQ(out, pixels);

  // No clear code: after 3838 literals the table is full and codes stay 12 bits.
  Codes codes{{256, 9}};
  int width = 9, next = 258;
  for (size_t i = 0; i < pixels.size(); ++i) {
    codes.push_back({pixels[i], width});
    if (i == 0) continue;
    if (next < 4096) ++next;
    if (next >= (1 << width) && width < 12) ++width;
  }
  comp = PackCodes(codes);
  comp.resize(comp.size() + 4);
  std::fill(out.begin(), out.end(), 0);
  ASSERT_TRUE(
      gif.Decompress(comp.data(), int32_t(comp.size()), out.data(), 8, int32_t(out.size())));
  EXPECT_EQ(out, pixels);
}

struct NextCodeCase {
  Bytes data;
  int32_t position;
  int32_t size;
  int16_t code;
};

TEST(ReaderGetNextCode, ReadsLeastSignificantBitFirstAndAdvances) {
  const NextCodeCase cases[] = {
      {{0x00, 0x01, 0x04, 0x04, 0, 0, 0}, 0, 9, 256},
      {{0x00, 0x01, 0x04, 0x04, 0, 0, 0}, 9, 9, 0},
      {{0x00, 0x01, 0x04, 0x04, 0, 0, 0}, 18, 9, 257},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 3, 12, 0xFFF},
      {{0xAB, 0xCD, 0x00, 0x00}, 4, 8, 0xDA},
      {{0x00, 0x00, 0x00, 0x80, 0x00, 0x00}, 19, 13, 0x1000},
  };
  ZarpGIFFile gif;
  for (const NextCodeCase& c : cases) {
    int32_t pos = c.position;
    EXPECT_EQ(gif.GetNextCode(c.data.data(), pos, c.size), c.code) << c.position << "/" << c.size;
    EXPECT_EQ(pos, c.position + c.size);
  }
}

TEST(ReaderDeInterlace, UndoesTheWritersInterlaceForEveryHeight) {
  ZarpGIFFile gif;
  for (int h = 1; h <= 40; ++h) {
    const int w = 3;
    Bytes picture(size_t(w) * h);
    for (size_t i = 0; i < picture.size(); ++i)
      picture[i] = uint8_t(i / w);  // each row holds its own number
    Bytes rows = picture;
    gif.Interlace(rows.data(), w, h);
    gif.DeInterlace(rows.data(), w, h);
    EXPECT_EQ(rows, picture) << "height " << h;
  }
}

TEST(ReaderDeInterlace, FiveStoredRowsGoToRows0_4_2_1_3) {
  ZarpGIFFile gif;
  Bytes rows{0, 4, 2, 1, 3};  // stored order, one byte per row
  gif.DeInterlace(rows.data(), 1, 5);
  EXPECT_EQ(rows, (Bytes{0, 1, 2, 3, 4}));
  Bytes none{1, 2};
  gif.DeInterlace(none.data(), 0, 2);
  gif.DeInterlace(none.data(), 2, 0);
  EXPECT_EQ(none, (Bytes{1, 2}));
}

}  // namespace

namespace {

// Valid streams that a decoder could get wrong, decoded by giflib as well.
struct OracleCase {
  const char* name;
  Codes codes;
  int w, h;
};

class ReaderDecompressGiflib : public testing::TestWithParam<OracleCase> {};

TEST_P(ReaderDecompressGiflib, AgreesWithGiflib) {
  const OracleCase& c = GetParam();
  Bytes comp = PackCodes(c.codes);
  const Bytes theirs = giftest::DecodeLzwWithGiflib(comp, c.w, c.h);
  ASSERT_EQ(theirs.size(), size_t(c.w) * c.h) << "giflib did not decode the stream";
  comp.resize(comp.size() + 4, 0);
  Bytes ours(theirs.size(), 0xEE);
  ZarpGIFFile gif;
  ASSERT_TRUE(
      gif.Decompress(comp.data(), int32_t(comp.size()), ours.data(), 8, int32_t(ours.size())));
  EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderDecompressGiflib,
    testing::Values(
        OracleCase{"clearAfterClear", {{256, 9}, {256, 9}, {4, 9}, {9, 9}, {257, 9}}, 2, 1},
        OracleCase{"clearInTheMiddle",
                   {{256, 9}, {4, 9}, {9, 9}, {256, 9}, {7, 9}, {258, 9}, {257, 9}},
                   5,
                   1},
        OracleCase{"noLeadingClear", {{5, 9}, {6, 9}, {258, 9}, {257, 9}}, 4, 1},
        OracleCase{"codeNotYetInTable", {{256, 9}, {3, 9}, {258, 9}, {259, 9}, {257, 9}}, 6, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A code far beyond the next free one is stored where it points and leaves
// entry 258 empty; once the table is full, that empty entry is still
// decoded (and not stored) from the previous string.
TEST(ReaderDecompressArgs, EmptyEntryInAFullTable) {
  Codes codes{{256, 9}, {1, 9}, {500, 9}};
  Bytes expected{1, 1, 1};
  int width = 9, next = 259;
  while (next < 4096) {
    const int literal = 2 + next % 100;
    codes.push_back({literal, width});
    expected.push_back(uint8_t(literal));
    ++next;
    if (next >= (1 << width) && width < 12) ++width;
  }
  const int last = codes.back().value;
  codes.push_back({258, 12});  // empty: the previous string (one byte) twice
  expected.insert(expected.end(), {uint8_t(last), uint8_t(last)});
  codes.push_back({257, 12});
  Bytes comp = PackCodes(codes);
  comp.resize(comp.size() + 4);
  Bytes out(expected.size() + 3, 0xEE);
  ZarpGIFFile gif;
  ASSERT_TRUE(
      gif.Decompress(comp.data(), int32_t(comp.size()), out.data(), 8, int32_t(out.size())));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + long(expected.size())), expected);
  EXPECT_EQ(Bytes(out.end() - 3, out.end()), Bytes(3, 0));
}
