// ProcessImage over bitmap descriptions: each depth must feed the same
// red/green/blue inputs, in the same order, as ProcessRawImg32 fed with those
// inputs directly. A small colour limit forces reductions, so a wrong order
// or a misread pixel changes the palette.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "color/CQuantizer.h"
#include "tests/color/SyntheticFrame.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr uint32_t kLimit = 12;

// Lays the inputs out as one row, so that row order cannot matter and the quantizer sees them in
// vector order. Red sits in the low byte, as the raw feed expects. The result is cut to the colour
// count, so comparing two palettes also compares their lengths.
std::vector<uint32_t> RawPalette(const std::vector<Rgb>& inputs) {
  std::vector<uint32_t> px;
  for (const Rgb& c : inputs) px.push_back(c.r | (c.g << 8) | (c.b << 16));
  CQuantizer q(kLimit, 8);
  q.ProcessRawImg32(px.data(), static_cast<int32_t>(px.size()), 1);
  std::array<uint32_t, 256> pal{};
  q.GetColorTable(pal.data());
  return {pal.begin(), pal.begin() + q.GetColorCount()};
}

// Uses the same limit and depth as RawPalette, since the trees can only be expected to match if
// they reduce alike. The return value of ProcessImage goes out through the pointer, so callers
// must run this before they check it.
std::vector<uint32_t> BitmapPalette(const DIBDescription& d, int* result) {
  CQuantizer q(kLimit, 8);
  *result = q.ProcessImage(&d);
  std::array<uint32_t, 256> pal{};
  q.GetColorTable(pal.data());
  return {pal.begin(), pal.begin() + q.GetColorCount()};
}

std::vector<Rgb> RandomInputs(size_t n, uint32_t seed) {
  synthetic::Rng rng(seed);
  std::vector<Rgb> v(n);
  for (auto& c : v) {
    const uint32_t x = rng.Next();
    c = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16)};
  }
  return v;
}

// Builds rows of `stride` bytes; `put` writes pixel x of a row.
template <typename Put>
std::vector<uint8_t> Rows(int w, int h, int stride, Put put) {
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * h, 0xA5);  // padding holds junk
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(&bits[static_cast<size_t>(y) * stride], x, y * w + x);
  return bits;
}

// Writes the low byte first whatever the host's own order: 0x1234 over 2 bytes gives 0x34, 0x12.
void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The odd width leaves padding at the end of rows: 7 pixels take 21 bytes of 24 at 24 bits, and 14
// of 16 at 16 bits.
constexpr int W = 7, H = 9;

TEST(QuantizerBitmap, ThirtyTwoBitsDefaultAndBitfieldMasks) {
  const auto in = RandomInputs(W * H, 11);
  const int stride = W * 4 + 8;
  for (bool bitfields : {false, true}) {
    auto bits = Rows(W, H, stride, [&](uint8_t* row, int x, int i) {
      const Rgb c = in[i];
      // Default: 0x00RRGGBB. Bitfields here: red low, blue high, and junk
      // in the top byte, which no mask selects.
      const uint32_t v = bitfields ? (c.r | (c.g << 8) | (c.b << 16) | 0x5A000000u)
                                   : (c.b | (c.g << 8) | (c.r << 16) | 0x5A000000u);
      PutLE(row + 4 * x, v, 4);
    });
    DIBDescription d;
    d.width = W;
    d.height = H;
    d.bitCount = 32;
    d.compression = bitfields ? DIBDescription::kBitfields : DIBDescription::kRGB;
    // The masks are set in both rounds. Without kBitfields they must be ignored: they put red in
    // the low byte, where the default layout has blue, so using them would swap the two channels.
    d.redMask = 0xFF;
    d.greenMask = 0xFF00;
    d.blueMask = 0xFF0000;
    d.stride = stride;
    d.bits = bits.data();
    int result = 0;
    EXPECT_EQ(BitmapPalette(d, &result), RawPalette(in)) << bitfields;
    EXPECT_NE(result, 0);
  }
}

TEST(QuantizerBitmap, TwentyFourBitsSkipRowPadding) {
  const auto in = RandomInputs(W * H, 12);
  const int stride = (W * 3 + 3) / 4 * 4;  // 24 bytes for 21 of pixels
  auto bits = Rows(W, H, stride, [&](uint8_t* row, int x, int i) {
    // Blue comes first in memory, as it does in the low byte of the 32-bit default.
    row[3 * x] = in[i].b;
    row[3 * x + 1] = in[i].g;
    row[3 * x + 2] = in[i].r;
  });
  DIBDescription d;
  d.width = W;
  d.height = H;
  d.bitCount = 24;
  d.stride = stride;
  d.bits = bits.data();
  int result = 0;
  EXPECT_EQ(BitmapPalette(d, &result), RawPalette(in));
  EXPECT_NE(result, 0);
}

struct Mask16Case {
  const char* name;
  uint32_t compression;
  uint32_t masks[3];  // red, green, blue, as the bitmap declares them
  int bits[3];        // field widths
  int shifts[3];      // field positions
};

// A 16-bit field lands at the top of its byte with zero low bits; a field
// wider than a byte keeps its top 8 bits.
TEST(QuantizerBitmap, SixteenBitsFieldsFillTheTopOfTheByte) {
  // The first case declares 5-6-5 masks but is not a bitfield bitmap, so its pixels are packed as
  // 5-5-5 at positions 10, 5 and 0, and the declared masks must have no effect.
  const std::vector<Mask16Case> cases = {
      {"default 5-5-5", DIBDescription::kRGB, {0xF800, 0x07E0, 0x001F}, {5, 5, 5}, {10, 5, 0}},
      {"bitfields 5-6-5",
       DIBDescription::kBitfields,
       {0xF800, 0x07E0, 0x001F},
       {5, 6, 5},
       {11, 5, 0}},
      {"bitfields 4-4-4",
       DIBDescription::kBitfields,
       {0x0F00, 0x00F0, 0x000F},
       {4, 4, 4},
       {8, 4, 0}},
      {"bitfields wide red",
       DIBDescription::kBitfields,
       {0xFFC0, 0x0038, 0x0007},
       {10, 3, 3},
       {6, 3, 0}},
  };
  synthetic::Rng rng(13);
  for (const auto& c : cases) {
    std::vector<uint32_t> fields(W * H * 3);
    // Fields are stored three to a pixel in the order red, green, blue, so i % 3 picks the width
    // that bounds the value.
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = rng.Below(1u << c.bits[i % 3]);
    std::vector<Rgb> in(W * H);
    for (int i = 0; i < W * H; ++i) {
      uint8_t v[3];
      for (int k = 0; k < 3; ++k) {
        const uint32_t f = fields[3 * i + k];
        // A 5-bit 31 becomes 31 << 3 = 248, not 255, because the low bits are not filled from the
        // top ones. A 10-bit 1023 becomes 1023 >> 2 = 255.
        v[k] = static_cast<uint8_t>(c.bits[k] <= 8 ? f << (8 - c.bits[k]) : f >> (c.bits[k] - 8));
      }
      in[i] = {v[0], v[1], v[2]};
    }
    const int stride = (W * 2 + 3) / 4 * 4;
    auto bits = Rows(W, H, stride, [&](uint8_t* row, int x, int i) {
      uint32_t px = 0;
      for (int k = 0; k < 3; ++k) px |= fields[3 * i + k] << c.shifts[k];
      PutLE(row + 2 * x, px, 2);
    });
    DIBDescription d;
    d.width = W;
    d.height = H;
    d.bitCount = 16;
    d.compression = c.compression;
    d.redMask = c.masks[0];
    d.greenMask = c.masks[1];
    d.blueMask = c.masks[2];
    d.stride = stride;
    d.bits = bits.data();
    int result = 0;
    EXPECT_EQ(BitmapPalette(d, &result), RawPalette(in)) << c.name;
    EXPECT_NE(result, 0) << c.name;
  }
}

// A mask without bits gives no position or width to work from, and its channel must still come out
// as 0. Green is the top byte: 0xFFFF gives 0xFF and 0x1234 gives 0x12.
TEST(QuantizerBitmap, ZeroMaskReadsAsZero) {
  const uint16_t px[2] = {0xFFFF, 0x1234};
  DIBDescription d;
  d.width = 2;
  d.height = 1;
  d.bitCount = 16;
  d.compression = DIBDescription::kBitfields;
  d.redMask = 0;
  d.greenMask = 0xFF00;
  d.blueMask = 0;
  d.stride = 4;
  d.bits = px;
  int result = 0;
  EXPECT_EQ(BitmapPalette(d, &result), RawPalette({{0, 0xFF, 0}, {0, 0x12, 0}}));
}

struct IndexedCase {
  int bpp;
  int width;
};

// 1, 4 and 8 bits go through the colour table, pixels packed from the most
// significant bits of each byte; a value past the table reads as black.
TEST(QuantizerBitmap, IndexedDepthsGoThroughTheColourTable) {
  for (IndexedCase c : {IndexedCase{1, 13}, IndexedCase{4, 7}, IndexedCase{8, 5}}) {
    const int colours = 1 << c.bpp;
    // The table has 13 entries for 4 bits and 253 for 8, so 4-bit values 13 to 15 and 8-bit values
    // 253 to 255 lie past its end. For 1 bit it is complete.
    const int tableSize = c.bpp == 1 ? 2 : colours - 3;  // some values past the table
    synthetic::Rng rng(14 + c.bpp);
    std::vector<uint32_t> table(tableSize);
    for (auto& t : table) t = rng.Next() & 0x00FFFFFF;
    std::vector<unsigned> values(c.width * H);
    for (auto& v : values) v = rng.Below(colours);
    std::vector<Rgb> in;
    for (unsigned v : values) {
      // Table entries are 0x00RRGGBB, so red is taken from bits 16 to 23.
      const uint32_t t = v < table.size() ? table[v] : 0;
      in.push_back(
          {static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)});
    }
    const int stride = ((c.width * c.bpp + 7) / 8 + 3) / 4 * 4;
    // Filled with zero, not junk, because the packing below ORs several pixels into one byte.
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int bit = x * c.bpp;
        // At 4 bits pixel 0 is shifted left by 4 and pixel 1 by 0; at 1 bit pixel 9 goes into byte
        // 1, shifted by 6.
        bits[y * stride + bit / 8] |=
            static_cast<uint8_t>(values[y * c.width + x] << (8 - c.bpp - bit % 8));
      }
    DIBDescription d;
    d.width = c.width;
    d.height = H;
    d.bitCount = static_cast<uint16_t>(c.bpp);
    d.stride = stride;
    d.bits = bits.data();
    d.colorTable = table.data();
    d.colorTableSize = static_cast<uint32_t>(table.size());
    int result = 0;
    EXPECT_EQ(BitmapPalette(d, &result), RawPalette(in)) << c.bpp << " bits";
    EXPECT_NE(result, 0);
  }
}

struct RejectCase {
  const char* name;
  uint16_t bpp;
  int32_t height;
  int32_t stride;
  bool withBits;
  bool supported;  // nonzero result expected
};

// The return value and the feed are checked apart: a negative height gives a nonzero result, yet
// like the refused cases it leaves the tree without a single colour. A row of 4 pixels at 32 bits
// needs 16 bytes, so a stride of 12 is refused.
TEST(QuantizerBitmap, UnsupportedOrUnreadableFeedNothing) {
  const std::vector<uint8_t> bits(4 * 4 * 4, 0x80);
  const std::vector<RejectCase> cases = {
      {"2 bits", 2, 4, 16, true, false},
      {"64 bits", 64, 4, 16, true, false},
      {"0 bits", 0, 4, 16, true, false},
      {"top-down rows", 32, -4, 16, true, true},
      {"stride shorter than a row", 32, 4, 12, true, false},
      {"negative stride", 32, 4, -16, true, false},
      {"no pixel bits", 32, 4, 16, false, false},
  };
  for (const auto& c : cases) {
    DIBDescription d;
    d.width = 4;
    d.height = c.height;
    d.bitCount = c.bpp;
    d.stride = c.stride;
    d.bits = c.withBits ? bits.data() : nullptr;
    // Each case gets a fresh quantizer, so that a colour fed by one cannot be counted in another.
    CQuantizer q(256, 8);
    EXPECT_EQ(q.ProcessImage(&d) != 0, c.supported) << c.name;
    EXPECT_EQ(q.GetColorCount(), 0u) << c.name;
  }
  CQuantizer q(256, 8);
  EXPECT_EQ(q.ProcessImage(nullptr), 0);
}

}  // namespace
