// The LZW compressor: bit packing, the string table, and the code stream.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "gif/GifForms.h"
#include "gif/LZWCompressionTable.h"
#include "gif/ZarpBitVector.h"
#include "gif/ZarpGIFFile.h"
#include "tests/gif/writer_support.h"

using giftest::Bytes;

namespace {

using simd::Level;

Bytes CompressToBytes(const Bytes& img, int w, int h, Level level = simd::Active()) {
  uint8_t* out = nullptr;
  int32_t size = -1;
  EXPECT_TRUE(ZarpGIFFile::Compress(img.data(), w, h, nullptr, out, size, level));
  std::unique_ptr<uint8_t[]> owned(out);
  if (!out) return {};
  return Bytes(out, out + size);
}

// The plain form with the touched-entry reset, the step between the plain
// and the fast forms.
Bytes CompressTouchedResetToBytes(const Bytes& img, int w, int h) {
  uint8_t* out = nullptr;
  int32_t size = -1;
  EXPECT_TRUE(zarpgif::CompressPlainTouchedReset(img.data(), int64_t{w} * h, out, size));
  std::unique_ptr<uint8_t[]> owned(out);
  if (!out) return {};
  return Bytes(out, out + size);
}

// ---- ZarpBitVector -------------------------------------------------------

TEST(BitVector, PacksLeastSignificantBitFirstAcrossBytes) {
  ZarpBitVector v(4);
  ASSERT_TRUE(v.PushBack(5, 3));
  ASSERT_TRUE(v.PushBack(1, 6));
  EXPECT_EQ(v.GetDataPtr()[0], 0x0D);
  EXPECT_EQ(v.GetDataPtr()[1], 0x00);
  EXPECT_EQ(v.GetBitCount(), 9);
  uint8_t* copy = nullptr;
  int32_t size = 0;
  v.GetDataCopy(copy, size);
  std::unique_ptr<uint8_t[]> owned(copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(copy[0], 0x0D);
}

TEST(BitVector, KeepsOnlyTheLowBitsOfTheValue) {
  ZarpBitVector v(8);
  ASSERT_TRUE(v.PushBack(-1, 3));     // only 111
  ASSERT_TRUE(v.PushBack(0x1F0, 4));  // low 4 bits are 0
  ASSERT_TRUE(v.PushBack(-1, 32));    // all 32 bits
  EXPECT_EQ(v.GetBitCount(), 39);
  const uint8_t* d = v.GetDataPtr();
  EXPECT_EQ(d[0], 0x87);  // bits 0-2 and 7
  EXPECT_EQ(d[1], 0xFF);
  EXPECT_EQ(d[4], 0x7F);  // bits 32-38
  EXPECT_EQ(d[5], 0x00);
}

TEST(BitVector, RefusesBadCountsAndOverflowWithoutWriting) {
  struct Case {
    int32_t capacity;
    int32_t prefill;  // bits pushed first, as ones
    int32_t bitcount;
    bool accepted;
  };
  const Case cases[] = {
      {4, 0, 0, false},  {4, 0, 33, false}, {4, 0, -1, false}, {4, 0, 32, true}, {4, 31, 1, true},
      {4, 31, 2, false}, {4, 32, 1, false}, {1, 0, 9, false},  {0, 0, 1, false}, {-5, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " prefill " << c.prefill
                                    << " bits " << c.bitcount);
    ZarpBitVector v(c.capacity);
    for (int i = 0; i < c.prefill; ++i) ASSERT_TRUE(v.PushBack(1, 1));
    EXPECT_EQ(v.PushBack(0x7FFFFFFF, c.bitcount), c.accepted);
    EXPECT_EQ(v.GetBitCount(), c.prefill + (c.accepted ? c.bitcount : 0));
    if (!c.accepted && c.capacity > 0) {
      // Nothing was set past what the ones before it wrote.
      for (int32_t bit = c.prefill; bit < c.capacity * 8; ++bit)
        EXPECT_FALSE(v.GetDataPtr()[bit / 8] & (1u << (bit % 8))) << "bit " << bit;
    }
  }
}

TEST(BitVector, ClearZeroesAndRewinds) {
  ZarpBitVector v(2);
  ASSERT_TRUE(v.PushBack(0xFFFF, 16));
  v.Clear();
  EXPECT_EQ(v.GetBitCount(), 0);
  EXPECT_EQ(v.GetDataPtr()[0], 0);
  EXPECT_EQ(v.GetDataPtr()[1], 0);
  EXPECT_TRUE(v.PushBack(1, 16));
  EXPECT_EQ(v.GetDataPtr()[0], 1);
}

TEST(BitVector, WithoutBufferCopiesNothing) {
  ZarpBitVector v(0);
  uint8_t* copy = reinterpret_cast<uint8_t*>(&v);  // must be overwritten
  int32_t size = 7;
  v.GetDataCopy(copy, size);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(size, 0);
}

// ---- LZWCompressionTable ------------------------------------------------

TEST(LzwTable, InitSeedsRootsAndStartsAfterEndCode) {
  LZWCompressionTable t(8);
  ASSERT_TRUE(t.IsValid());
  EXPECT_EQ(t.GetClearCode(), 256);
  EXPECT_EQ(t.GetEndCode(), 257);
  EXPECT_EQ(t.GetNextCode(), 258);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(t.Entry(t.Hash(4095, k)), k);
  int32_t out = -7;
  EXPECT_FALSE(t.IsItemInTable(0, 0, out));
  EXPECT_EQ(out, -7);  // untouched on a miss
  EXPECT_EQ(t.Add(0, 0), 259);
  EXPECT_TRUE(t.IsItemInTable(0, 0, out));
  EXPECT_EQ(out, 258);
}

TEST(LzwTable, NoPrefixAlwaysYieldsTheByteItself) {
  LZWCompressionTable t(8);
  t.Clear();
  EXPECT_EQ(t.GetNextCode(), 0);
  for (int k = 0; k < 256; ++k) {
    int32_t out = -1;
    EXPECT_TRUE(t.IsItemInTable(4095, k, out));
    EXPECT_EQ(out, k);
  }
}

TEST(LzwTable, HashIsTheTwentyBitConcatenation) {
  EXPECT_EQ(LZWCompressionTable::Hash(0, 0), 0);
  EXPECT_EQ(LZWCompressionTable::Hash(4094, 255), (255 << 12) | 4094);
  EXPECT_EQ(LZWCompressionTable::Hash(0x123, 0xAB), 0xAB123);
}

// Reset must leave exactly the table that Init leaves, also after the log of
// touched entries has overflowed.
TEST(LzwTable, ResetEqualsInit) {
  for (int adds : {0, 1, 3838, 5000}) {
    SCOPED_TRACE(adds);
    LZWCompressionTable fast(8), plain(8);
    for (int i = 0; i < adds; ++i) {
      const int p = (i * 2654435761u) % 4095, k = (i * 40503u) & 0xFF;
      fast.Add(p, k);
      plain.Add(p, k);
    }
    fast.Reset(8);
    plain.Init(8);
    EXPECT_EQ(fast.GetNextCode(), plain.GetNextCode());
    int differing = 0;
    for (int32_t e = 0; e < LZWCompressionTable::kEntries; ++e)
      differing += fast.Entry(e) != plain.Entry(e);
    EXPECT_EQ(differing, 0);
  }
}

// ---- Compress ------------------------------------------------------------

TEST(Compress, SmallImagesGiveTheirExactStreams) {
  struct Case {
    Bytes pixels;
    Bytes stream;
  };
  const Case cases[] = {
      {{0}, {0x00, 0x01, 0x04, 0x04}},
      {{0, 0}, {0x00, 0x01, 0x00, 0x08, 0x08}},
      {{1, 2, 3, 4}, {0x00, 0x03, 0x08, 0x18, 0x40, 0x20, 0x20}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompressToBytes(c.pixels, static_cast<int>(c.pixels.size()), 1), c.stream);
  }
}

TEST(Compress, RefusesEmptyAndOversizedImagesCleanly) {
  const uint8_t px[4] = {};
  struct Case {
    const uint8_t* bits;
    int32_t w, h;
  };
  // 23171 x 23171 needs more than a signed 32-bit count of four bytes per
  // pixel; 65535 x 65535 overflows the product itself in 32 bits.
  const Case cases[] = {{nullptr, 1, 1},    {px, 0, 1},         {px, 1, -1},
                        {px, 23171, 23171}, {px, 65535, 65535}, {px, INT32_MAX, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    for (Level level : simd::UsableLevels()) {
      SCOPED_TRACE(simd::Name(level));
      uint8_t* out = reinterpret_cast<uint8_t*>(1);
      int32_t size = 9;
      EXPECT_FALSE(ZarpGIFFile::Compress(c.bits, c.w, c.h, nullptr, out, size, level));
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(size, 0);
    }
  }
}

// Long enough for several table generations: read by a plain decoder, data
// codes 1-255 of each generation are 9 bits wide, 256-767 10, 768-1791 11,
// from 1792 on 12, a 12-bit clear follows code 3838, and the code after it
// is 9 bits wide again.
TEST(Compress, CodeWidthScheduleAndResets) {
  const int w = 512, h = 256;
  const Bytes img = giftest::NoisyIndices(w, h, 7);
  const Bytes stream = CompressToBytes(img, w, h);
  const auto read = giftest::ReadCodes(stream.data(), stream.size());
  ASSERT_TRUE(read.ended);
  EXPECT_EQ(read.pixels, img);
  const auto& codes = read.codes;
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes.front().value, 256);
  EXPECT_EQ(codes.front().width, 9);

  int clears = 0, ordinal = 0;
  for (size_t i = 1; i + 1 < codes.size(); ++i) {
    const auto& c = codes[i];
    if (c.value == 256) {
      ++clears;
      EXPECT_EQ(ordinal, 3838) << "clear at code " << i;
      EXPECT_EQ(c.width, 12);
      EXPECT_EQ(codes[i + 1].width, 9);
      ordinal = 0;
      continue;
    }
    ++ordinal;
    const int expected = ordinal <= 255 ? 9 : ordinal <= 767 ? 10 : ordinal <= 1791 ? 11 : 12;
    ASSERT_EQ(c.width, expected) << "data code " << ordinal << " of a generation";
  }
  EXPECT_GE(clears, 3);
}

// Images in which no pair of neighbours repeats make one data code per
// pixel, the pixel's own value, so their whole stream is known in advance:
// widths by place in the generation, a 12-bit clear after every 3,838th code
// written in the loop, then the last pixel and the end code at the width of
// that last data code, also where a decoder would already read one bit wider
// (255 pixels: code 511 was the last one assigned).
std::vector<giftest::Code> DistinctPairStream(const Bytes& img) {
  auto width = [](int ordinal) {
    return ordinal <= 255 ? 9 : ordinal <= 767 ? 10 : ordinal <= 1791 ? 11 : 12;
  };
  std::vector<giftest::Code> codes = {{256, 9}};
  int ordinal = 0;
  for (size_t i = 0; i + 1 < img.size(); ++i) {
    codes.push_back({img[i], width(++ordinal)});
    if (ordinal == 3838) {
      codes.push_back({256, 12});
      ordinal = 0;
    }
  }
  codes.push_back({img.back(), width(++ordinal)});
  codes.push_back({257, width(ordinal)});
  return codes;
}

TEST(Compress, StreamsAtWidthAndResetBoundaries) {
  for (int n : {1, 2, 255, 256, 257, 767, 768, 769, 1791, 1792, 1793, 3838, 3839, 3840, 3841, 7677,
                7678, 7679, 20000}) {
    SCOPED_TRACE(n);
    const Bytes img = giftest::DistinctPairs(n);
    const Bytes expected = giftest::PackCodes(DistinctPairStream(img));
    for (Level level : simd::UsableLevels())
      EXPECT_EQ(CompressToBytes(img, n, 1, level), expected) << simd::Name(level);
    EXPECT_EQ(CompressTouchedResetToBytes(img, n, 1), expected) << "touched reset";
    EXPECT_EQ(giftest::DecodeLzwWithGiflib(expected, n, 1), img);
  }
}

struct RoundTripCase {
  const char* name;
  int w, h;
  int kind;  // 0 noisy, 1 flat, 2 two-value stripes, 3 every index in turn
  int minResets = 0;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.name << " " << c.w << "x" << c.h;
}

Bytes MakeImage(const RoundTripCase& c) {
  Bytes img(static_cast<size_t>(c.w) * c.h);
  switch (c.kind) {
    case 0:
      return giftest::NoisyIndices(c.w, c.h, 11);
    case 1:
      std::fill(img.begin(), img.end(), 200);
      break;
    case 2:
      for (size_t i = 0; i < img.size(); ++i) img[i] = (i / 3) % 2 ? 255 : 0;
      break;
    default:
      for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i);
  }
  return img;
}

class CompressRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Any stream decodes, in a decoder none of us wrote, to exactly its input.
TEST_P(CompressRoundTrip, GiflibDecodesTheInput) {
  const RoundTripCase& c = GetParam();
  const Bytes img = MakeImage(c);
  const Bytes stream = CompressToBytes(img, c.w, c.h);
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(giftest::DecodeLzwWithGiflib(stream, c.w, c.h), img);
  int resets = 0;
  for (const auto& code : giftest::ReadCodes(stream.data(), stream.size()).codes)
    resets += code.value == 256;
  EXPECT_GE(resets - 1, c.minResets);  // the first clear code starts the stream
}

INSTANTIATE_TEST_SUITE_P(Images, CompressRoundTrip,
                         testing::Values(RoundTripCase{"one_pixel", 1, 1, 0},
                                         RoundTripCase{"flat_row", 4096, 1, 1},
                                         RoundTripCase{"stripes", 301, 77, 2},
                                         RoundTripCase{"all_indices", 640, 480, 3},
                                         RoundTripCase{"noisy_large", 800, 600, 0, 50},
                                         RoundTripCase{"flat_large", 1000, 1000, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every level gives the plain level's bytes: the undo-log reset against the
// 2 MB refill, word packing against bit-by-bit, a table reused from the
// image before against a fresh one (the cases run one after another on one
// thread, large and small alternating).
TEST(Compress, AllLevelsGiveIdenticalBytes) {
  const RoundTripCase cases[] = {
      {"noisy", 1024, 768, 0},     {"flat", 1024, 768, 1}, {"tiny", 1, 1, 0},
      {"stripes", 640, 480, 2},    {"row", 3, 1, 3},       {"indices", 777, 333, 3},
      {"noisy_again", 641, 479, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes img = MakeImage(c);
    const Bytes plain = CompressToBytes(img, c.w, c.h, Level::Plain);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(CompressTouchedResetToBytes(img, c.w, c.h), plain);
    for (Level level : simd::UsableLevels())
      EXPECT_EQ(CompressToBytes(img, c.w, c.h, level), plain) << simd::Name(level);
  }
}

// Each thread keeps its own table: compressing on several threads at once
// gives every image its plain bytes.
TEST(Compress, ConcurrentCallsKeepTheirOwnTables) {
  std::vector<Bytes> images, expected;
  for (uint32_t i = 0; i < 6; ++i) {
    images.push_back(i % 3 == 2 ? Bytes(300 * 200, uint8_t(i))
                                : giftest::NoisyIndices(300, 200, i));
    expected.push_back(CompressToBytes(images.back(), 300, 200, Level::Plain));
  }
  std::vector<std::vector<Bytes>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < images.size(); ++i) {
          const size_t k = (i + t) % images.size();
          uint8_t* out = nullptr;
          int32_t size = 0;
          Bytes b;
          if (ZarpGIFFile::Compress(images[k].data(), 300, 200, nullptr, out, size))
            b.assign(out, out + size);
          delete[] out;
          got[t].push_back(b == expected[k] ? Bytes{1} : Bytes{0});
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (size_t i = 0; i < got[t].size(); ++i)
      EXPECT_EQ(got[t][i], Bytes{1}) << "thread " << t << " call " << i;
}

}  // namespace
