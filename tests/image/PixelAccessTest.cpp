/*
 * Checks how single pixels are read and written, and the row padding helpers that go with them. A
 * test builds a buffer of a few bytes, calls GetPixel or SetPixel with a format, size, position
 * and optional palette, and compares either the returned colour value or the bytes left in the
 * buffer. GetPixel takes a row order and a stride, while SetPixel addresses packed rows bottom-up.
 * The padding helpers hand out buffers that the caller returns through FreeBuffer.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "image/ZarpImgFunc.h"
#include "tests/image/ImageFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PixelFormat, BitsPerPixelAndAlphaOverTheWholeRange) {
  // value, bits per pixel, has alpha
  const std::array<std::array<int, 3>, 17> table{{
      {0, 0, 0},
      {1, 0, 1},
      {2, 8, 1},
      {3, 0, 0},
      {4, 0, 0},
      {5, 16, 0},
      {6, 16, 0},
      {7, 16, 1},
      {8, 16, 1},
      {9, 0, 0},
      {10, 24, 0},
      {11, 24, 0},
      {12, 0, 0},
      {13, 0, 0},
      {14, 0, 0},
      {15, 32, 1},
      {16, 32, 1},
  }};
  ZarpImgFunc f;
  // The two answers are independent: value 1 reports alpha with 0 bits per pixel. Values such as
  // 12 lie between the formats and must give 0 and false instead of a neighbour's answer.
  for (const auto& [value, bpp, alpha] : table) {
    const auto fmt = static_cast<ZARP_IMG_FORMAT>(value);
    EXPECT_EQ(ZarpImgFunc::GetbppFromFormat(fmt), bpp) << "format " << value;
    EXPECT_EQ(f.HasAlpha(fmt), alpha != 0) << "format " << value;
  }
}

struct DecodeCase {
  const char* name;
  ZARP_IMG_FORMAT fmt;
  Bytes pixel;
  uint32_t expected;
};

TEST(GetPixel, DecodesEveryFormatIntoAColourValue) {
  // The two 16-bit families widen differently. White in RGB565 gives 0xF8, 0xFC, 0xF8, as the
  // freed low bits stay zero, while BGRA5551 maps 31 to 255 and 1 to 8. The word 0x8400 has the
  // flag and red 1, hence 0xFF000008. Formats that are not decoded return 0.
  const DecodeCase cases[] = {
      {"BGRA32 swaps bytes 0 and 2", FMT_BGRA32, {0x10, 0x20, 0x30, 0x40}, 0x40102030},
      {"RGBA32 as stored", FMT_RGBA32, {0x10, 0x20, 0x30, 0x40}, 0x40302010},
      {"RGB565 white keeps low bits zero", FMT_RGB565, {0xFF, 0xFF}, 0xFFF8FCF8},
      {"RGB565 red in bits 0-4", FMT_RGB565, {0x1F, 0x00}, 0xFF0000F8},
      {"RGB565 blue in bits 11-15", FMT_RGB565, {0x00, 0xF8}, 0xFFF80000},
      {"BGRA5551 without alpha flag", FMT_BGRA5551, {0xFF, 0x7F}, 0x00FFFFFF},
      {"BGRA5551 blue field widened", FMT_BGRA5551, {0x1F, 0x80}, 0xFFFF0000},
      {"BGRA5551 red 1 widens to 8", FMT_BGRA5551, {0x00, 0x84}, 0xFF000008},
      {"RGB24", FMT_RGB24, {1, 2, 3}, 0xFF030201},
      {"BGR24", FMT_BGR24, {1, 2, 3}, 0xFF010203},
      {"BGR565 is not decoded", FMT_BGR565, {0xFF, 0xFF}, 0},
      {"A1_16 is not decoded", FMT_A1_16, {0xFF, 0xFF}, 0},
      {"a value without layout", static_cast<ZARP_IMG_FORMAT>(12), {1, 2, 3, 4}, 0},
  };
  for (const auto& c : cases) {
    // The stride of -1 means packed rows. The cast lets values with a set top bit compare as
    // unsigned.
    EXPECT_EQ(uint32_t(ZarpImgFunc::GetPixel(c.pixel.data(), 1, 1, c.fmt, nullptr, 0, 0,
                                             ROWORDER_BOTTOMUP, -1)),
              c.expected)
        << c.name;
  }
}

TEST(GetPixel, PaletteEntryIsReturnedAsStoredOrZeroWithoutPalette) {
  std::array<uint32_t, 256> pal{};
  pal[7] = 0x12345678;
  const uint8_t px = 7;
  EXPECT_EQ(
      uint32_t(ZarpImgFunc::GetPixel(&px, 1, 1, FMT_PAL8, pal.data(), 0, 0, ROWORDER_BOTTOMUP, -1)),
      0x12345678u);
  EXPECT_EQ(ZarpImgFunc::GetPixel(&px, 1, 1, FMT_PAL8, nullptr, 0, 0, ROWORDER_BOTTOMUP, -1), 0);
}

struct EncodeCase {
  const char* name;
  ZARP_IMG_FORMAT fmt;
  uint32_t clr;
  Bytes expected;  // the pixel after the write; the pixel starts as 0xAA bytes
};

TEST(SetPixel, EncodesEveryFormatItSupports) {
  // SetPixel takes 255 to 30 in five bits, so white is 0x8000 | 30 << 10 | 30 << 5 | 30 = 0xFBDE,
  // stored as 0xDE, 0xFB. ChangeImageFormat gives 31 for the same channel, so the two must not be
  // assumed to agree. The supported formats differ from GetPixel's too: BGR565 can be written but
  // not read, RGB565 and RGB24 read but not written.
  const EncodeCase cases[] = {
      {"BGRA5551 white: 255 becomes 30", FMT_BGRA5551, 0xFFFFFFFF, {0xDE, 0xFB}},
      {"BGRA5551 alpha 127 clears the flag", FMT_BGRA5551, 0x7F000000, {0x00, 0x00}},
      {"BGRA5551 alpha 128 sets the flag", FMT_BGRA5551, 0x80000000, {0x00, 0x80}},
      {"BGR565 opaque black", FMT_BGR565, 0xFF000000, {0x00, 0x00}},
      {"BGR565 white", FMT_BGR565, 0xFFFFFFFF, {0xFF, 0xFF}},
      {"BGR565 red in the top bits", FMT_BGR565, 0x000000FF, {0x00, 0xF8}},
      {"BGR24", FMT_BGR24, 0x00030201, {3, 2, 1}},
      {"RGBA32", FMT_RGBA32, 0x44332211, {0x11, 0x22, 0x33, 0x44}},
      {"BGRA32", FMT_BGRA32, 0x44332211, {0x33, 0x22, 0x11, 0x44}},
      {"RGB565 is not encoded", FMT_RGB565, 0xFFFFFFFF, {0xAA, 0xAA}},
      {"A1_16 is not encoded", FMT_A1_16, 0xFFFFFFFF, {0xAA, 0xAA}},
      {"RGB24 is not encoded", FMT_RGB24, 0xFFFFFFFF, {0xAA, 0xAA, 0xAA}},
  };
  for (const auto& c : cases) {
    Bytes px(c.expected.size(), 0xAA);
    ZarpImgFunc::SetPixel(px.data(), 1, 1, c.fmt, nullptr, 0, 0, c.clr);
    EXPECT_EQ(px, c.expected) << c.name;
  }
}

// The stored 30 widens to 247, so the trip costs 8 in each colour channel, while the flag brings
// alpha back as 255.
TEST(SetPixel, Bgra5551WhiteReadsBackSlightlyDarker) {
  uint8_t px[2] = {0, 0};
  ZarpImgFunc::SetPixel(px, 1, 1, FMT_BGRA5551, nullptr, 0, 0, 0xFFFFFFFF);
  EXPECT_EQ(
      uint32_t(ZarpImgFunc::GetPixel(px, 1, 1, FMT_BGRA5551, nullptr, 0, 0, ROWORDER_BOTTOMUP, -1)),
      0xFFF7F7F7u);
}

TEST(SetPixel, PaletteWriteTakesTheHighestEqualEntryAndIgnoresAlpha) {
  // The written alpha, 0x80, equals neither entry's, so the match rests on the colour bytes. Of
  // the two, index 9 wins, whereas FindClosestMatchInPalette settles ties on the lowest index.
  std::array<uint32_t, 256> pal{};
  pal[3] = 0x00112233;
  pal[9] = 0xFF112233;  // same colour, other alpha
  uint8_t px = 0x55;
  ZarpImgFunc::SetPixel(&px, 1, 1, FMT_PAL8, pal.data(), 0, 0, 0x80112233);
  EXPECT_EQ(px, 9);

  px = 0x55;
  ZarpImgFunc::SetPixel(&px, 1, 1, FMT_PAL8, pal.data(), 0, 0, 0xFF445566);
  EXPECT_EQ(px, 0x55) << "a colour absent from the palette leaves the pixel";
  ZarpImgFunc::SetPixel(&px, 1, 1, FMT_PAL8, nullptr, 0, 0, 0x00112233);
  EXPECT_EQ(px, 0x55) << "no palette leaves the pixel";
}

TEST(PixelAccess, RowOrder) {
  // Two rows of one RGBA32 pixel: memory row 0 holds 0x...01, memory row 1 0x...02.
  imgtest::Image img(1, 2, 4);
  img.bits = {1, 0, 0, 0, 2, 0, 0, 0};
  auto get = [&](int y, int order) {
    return ZarpImgFunc::GetPixel(img.data(), 1, 2, FMT_RGBA32, nullptr, 0, y,
                                 static_cast<ZARP_ROWORDER>(order), -1);
  };
  EXPECT_EQ(get(0, ROWORDER_BOTTOMUP), 2) << "Y = 0 bottom-up is the last row in memory";
  EXPECT_EQ(get(0, ROWORDER_TOPDOWN), 1);
  EXPECT_EQ(get(0, 7), 1) << "any nonzero row order is top-down";

  ZarpImgFunc::SetPixel(img.data(), 1, 2, FMT_RGBA32, nullptr, 0, 0, 9);
  EXPECT_EQ(img.bits[4], 9) << "SetPixel always addresses rows bottom-up";
  EXPECT_EQ(img.bits[0], 1);

  ZarpImgFunc f;
  EXPECT_EQ(f.GetPixelPtr(img.data(), 1, 2, FMT_RGBA32, 0, 0), img.data() + 4);
}

TEST(PixelAccess, OutsideTheImageReadsZeroAndWritesNothing) {
  const int w = 3, h = 2;
  const std::array<std::array<int, 2>, 4> outside{{{-1, 0}, {w, 0}, {0, -1}, {0, h}}};
  for (const auto& [x, y] : outside) {
    // A canary row on both sides of the image catches any stray write.
    std::vector<uint8_t> buf(size_t(w * h * 4) + 32, 0xCC);
    uint8_t* img = buf.data() + 16;
    EXPECT_EQ(ZarpImgFunc::GetPixel(img, w, h, FMT_RGBA32, nullptr, x, y, ROWORDER_TOPDOWN, -1), 0);
    ZarpImgFunc::SetPixel(img, w, h, FMT_RGBA32, nullptr, x, y, 0x01020304);
    // The whole buffer is compared because x = -1 can land on the previous row, inside the image
    // and away from the canaries.
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0xCC)) << x << "," << y;
  }
  ZarpImgFunc::SetPixel(nullptr, w, h, FMT_RGBA32, nullptr, 0, 0, 1);  // must not crash
  EXPECT_EQ(ZarpImgFunc::GetPixel(nullptr, w, h, FMT_RGBA32, nullptr, 0, 0, ROWORDER_TOPDOWN, -1),
            0);
}

TEST(GetPixel, HonoursAStride) {
  // 3 BGR24 pixels per row (9 bytes) padded to 12.
  std::vector<uint8_t> img(24, 0);
  img[12 + 6] = 0x30;  // memory row 1, column 2: bytes blue, green, red
  img[12 + 7] = 0x20;
  img[12 + 8] = 0x10;
  // Memory row 1 is Y = 1 read top-down and Y = 0 read bottom-up in a two-row image, so both calls
  // must find the same pixel. Ignoring the stride would read bytes 15 to 17, which are 0.
  EXPECT_EQ(uint32_t(ZarpImgFunc::GetPixel(img.data(), 3, 2, FMT_BGR24, nullptr, 2, 1,
                                           ROWORDER_TOPDOWN, 12)),
            0xFF302010u);
  EXPECT_EQ(uint32_t(ZarpImgFunc::GetPixel(img.data(), 3, 2, FMT_BGR24, nullptr, 2, 0,
                                           ROWORDER_BOTTOMUP, 12)),
            0xFF302010u);
}

TEST(GetPixel, StrideTooShortForAPixelReadsNothingPastTheBuffer) {
  // The rows are said to be 2 bytes, the buffer is 2 bytes: a 24-bit pixel does not fit.
  auto buf = std::make_unique<uint8_t[]>(2);
  buf[0] = buf[1] = 0x7F;
  EXPECT_EQ(ZarpImgFunc::GetPixel(buf.get(), 1, 1, FMT_BGR24, nullptr, 0, 0, ROWORDER_TOPDOWN, 2),
            0);
  EXPECT_EQ(ZarpImgFunc::GetPixel(buf.get(), 1, 1, FMT_BGR24, nullptr, 0, 0, ROWORDER_TOPDOWN, -5),
            0)
      << "a negative stride other than -1";
}

TEST(ColourValue, RgbaAndByteExchange) {
  EXPECT_EQ(ZarpImgFunc::RGBA(1, 2, 3, 4), 0x04030201u);
  uint32_t v = 0x11223344;
  ZarpImgFunc::BGRAtoRGBA(v);
  EXPECT_EQ(v, 0x11443322u);
}

TEST(Padding, Sizes) {
  // w, h, bpp, padding, padded size
  const std::array<std::array<int32_t, 5>, 9> table{{
      {3, 2, 24, 6, 24},
      {4, 2, 24, 0, 24},
      {1, 1, 8, 3, 4},
      {2, 3, 8, 6, 12},
      {3, 1, 8, 1, 4},
      {5, 1, 32, 0, 20},
      {0, 5, 24, 0, 0},
      {-1, 5, 24, -1, -1},
      {65536, 65536, 32, 0, -1},  // 16 GiB does not fit a 32-bit size
  }};
  ZarpImgFunc f;
  // pad is the total for the image, not per row: 3 pixels of 24 bits take 9 bytes, padded to 12,
  // so two rows give 2 * 3 = 6 and 24. When the padded size is too large the padding is still
  // reported; the size alone turns to -1.
  for (const auto& [w, h, bpp, pad, size] : table) {
    EXPECT_EQ(f.ComputePaddingSize(w, h, bpp), pad) << w << "x" << h;
    EXPECT_EQ(f.ComputeSizeWithPadding(w, h, bpp), size) << w << "x" << h;
  }
}

TEST(Padding, AddAndRemoveRoundTrip) {
  ZarpImgFunc f;
  const Bytes packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // two rows of 5 bytes
  uint8_t* padded = nullptr;
  int32_t size = -1;
  // AddPadding takes the row length in bytes, 5, and rounds it up to 8 with zeros, hence 2 * 8 =
  // 16. RemovePadding takes a width in pixels and bits per pixel instead, and has to work out both
  // row lengths from them.
  ASSERT_TRUE(f.AddPadding(packed.data(), 5, 2, &padded, &size));
  ASSERT_EQ(size, 16);
  EXPECT_EQ(Bytes(padded, padded + 16), (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0}));

  uint8_t* unpadded = nullptr;
  ASSERT_TRUE(f.RemovePadding(padded, 5, 2, 8, &unpadded, &size));
  ASSERT_EQ(size, 10);
  EXPECT_EQ(Bytes(unpadded, unpadded + 10), packed);
  // Both calls allocated a new buffer that the caller owns; padded must be freed before AddPadding
  // overwrites the pointer below.
  ZarpImgFunc::FreeBuffer(padded);
  ZarpImgFunc::FreeBuffer(unpadded);

  // Rows that are already a multiple of 4 are copied unchanged; sizes are optional.
  const Bytes four = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(f.AddPadding(four.data(), 4, 2, &padded, nullptr));
  EXPECT_EQ(Bytes(padded, padded + 8), four);
  ZarpImgFunc::FreeBuffer(padded);
}

TEST(Padding, BadArgumentsGiveNoBuffer) {
  ZarpImgFunc f;
  const Bytes src(64, 1);
  struct Case {
    const char* name;
    const void* bits;
    int32_t w, h, bpp;
  };
  const Case removeCases[] = {
      {"null source", nullptr, 2, 2, 8},
      {"zero width", src.data(), 0, 2, 8},
      {"zero height", src.data(), 2, 0, 8},
      {"zero bits per pixel", src.data(), 2, 2, 0},
      {"too big for a 32-bit size", src.data(), 65536, 65536, 32},
  };
  for (const auto& c : removeCases) {
    // Starts non-null and is never dereferenced, to show that a failed call resets the pointer and
    // the size instead of leaving the caller's old values.
    uint8_t* out = reinterpret_cast<uint8_t*>(&f);  // must be overwritten
    int32_t size = 99;
    EXPECT_FALSE(f.RemovePadding(c.bits, c.w, c.h, c.bpp, &out, &size)) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_EQ(size, 0) << c.name;
  }
  const Case addCases[] = {
      {"null source", nullptr, 4, 2, 0},
      {"negative row size", src.data(), -4, 2, 0},
      {"negative height", src.data(), 4, -2, 0},
  };
  for (const auto& c : addCases) {
    uint8_t* out = reinterpret_cast<uint8_t*>(&f);
    int32_t size = 99;
    EXPECT_FALSE(f.AddPadding(c.bits, c.w, c.h, &out, &size)) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_EQ(size, 0) << c.name;
  }
}

}  // namespace
