// Grain against edges: lossy LZW exchanges more on grain than on an edge
// that is as busy by the activity, and the dither leaves a pixel alone
// that is within two levels of its nearest colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fine/Dither.h"
#include "fine/LossyLzw.h"
#include "fine/Quantize.h"
#include "fine/Smoothness.h"
#include "gif/ZarpGIFFile.h"
#include "simd/SimdLevel.h"
#include "tests/fine/FineSupport.h"

namespace {

using finetest::Bytes;

// A grey picture, `value(x, y)` at each pixel.
Bytes GreyFrame(int32_t w, int32_t h, const std::function<int(int32_t, int32_t)>& value) {
  Bytes f(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(std::clamp(value(x, y), 0, 255));
      p[3] = 0;
    }
  return f;
}

// Up to ±`amplitude` levels, without a pattern a second difference follows.
int Noise(int32_t x, int32_t y, int amplitude) {
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<int>(v % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

// Columns of greys that change at every one to three columns: as busy as
// grain by the activity, and no bend at all along the columns.
int Stripes(int32_t x) { return 40 + (x / (1 + x % 3)) * 37 % 180; }

struct GrainCase {
  const char* name;
  std::function<int(int32_t, int32_t)> value;
  bool grain;  // the mean grain stays near the activity, or is nothing
};

// The grain is the picture's noise as the activity sees it, and nothing
// where only one direction bends: an edge, stripes, an even gradient.
TEST(GrainAt, NoiseIsGrainEdgesAndGradientsAreNot) {
  const int32_t w = 48, h = 40;
  const GrainCase cases[] = {
      {"flat", [](int32_t, int32_t) { return 120; }, false},
      {"even gradient", [](int32_t x, int32_t y) { return 20 + 3 * x + 2 * y; }, false},
      {"edge down", [](int32_t x, int32_t) { return x < 20 ? 40 : 200; }, false},
      {"edge across", [](int32_t, int32_t y) { return y < 17 ? 210 : 30; }, false},
      {"stripes", [](int32_t x, int32_t) { return Stripes(x); }, false},
      {"noise", [](int32_t x, int32_t y) { return 128 + Noise(x, y, 12); }, true},
      {"noise on a gradient", [](int32_t x, int32_t y) { return 30 + 4 * x + Noise(x, y, 8); },
       true},
  };
  for (const GrainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = GreyFrame(w, h, c.value);
    const fine::Rect all{0, 0, w, h};
    const std::vector<uint8_t> activity = fine::ActivityMap(frame.data(), w, h, all);
    double grain = 0, busy = 0;
    int inner = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t g = fine::GrainAt(frame.data(), w, h, x, y);
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
          EXPECT_EQ(g, 0) << "border pixel " << x << ", " << y;
          continue;
        }
        grain += g;
        busy += activity[static_cast<size_t>(y) * w + x];
        ++inner;
      }
    grain /= inner;
    busy /= inner;
    if (c.grain) {
      EXPECT_GT(grain, fine::kRoughFrom);
      EXPECT_GT(grain, busy / 2) << "the activity is " << busy;
    } else {
      EXPECT_EQ(grain, 0) << "the activity is " << busy;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The wide form of the grain is GrainAt's at every pixel: on the frame's
// border (0) and inside, on bytes of every value (the x byte too, which
// counts for nothing) and on the largest bends.
TEST(GrainAt, TheWideFormMeasuresAsThePlainOne) {
  if (simd::Detected() < simd::Level::Avx2) GTEST_SKIP() << "no AVX2";
  struct Case {
    const char* name;
    int32_t w, h;
    bool extremes;  // black and white by turns
  };
  const Case cases[] = {
      {"noise", 37, 23, false},           {"one column", 1, 12, false},   {"one row", 16, 1, false},
      {"a frame of 3 by 3", 3, 3, false}, {"largest bends", 33, 9, true},
  };
  for (const Case& c : cases) {
    Bytes frame(static_cast<size_t>(c.w) * c.h * 4);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] =
          c.extremes
              ? static_cast<uint8_t>((i / 4 % size_t(c.w) + i / 4 / size_t(c.w)) % 2 ? 255 : 0)
              : static_cast<uint8_t>(Noise(static_cast<int32_t>(i), 7, 127) + 128);
    int32_t most = 0;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const int32_t want = fine::GrainAt(frame.data(), c.w, c.h, x, y);
        most = std::max(most, want);
        ASSERT_EQ(fine::GrainAtAvx2(frame.data(), c.w, c.h, x, y), want)
            << c.name << " at " << x << ", " << y;
      }
    if (c.extremes) {
      EXPECT_EQ(most, 2 * 3 * 510) << c.name;
    }
  }
}
#endif

fine::Palette PaletteOf(const Bytes& frame, int32_t w, int32_t h, int colors) {
  return fine::DesignPalette(fine::FrameHistogram(frame.data(), w, fine::Rect{0, 0, w, h}, nullptr),
                             colors, 3);
}

// Given the frame's height, the rewrite lets a stand-in on grain lie up to
// four times the squared tolerance from its source, exchanging more pixels
// (the same at every level), and still writes the compressor's own stream; on stripes, as busy but
// without grain, it rewrites exactly as without the height.
TEST(LossyRewrite, GrainGrowsTheToleranceEdgesKeepIt) {
  const int32_t w = 96, h = 64;
  const int32_t tol = 40 * 40;
  struct Case {
    const char* name;
    std::function<int(int32_t, int32_t)> value;
    bool grows;
  };
  const Case cases[] = {
      {"grain", [](int32_t x, int32_t y) { return 110 + x + Noise(x, y, 14); }, true},
      {"stripes", [](int32_t x, int32_t) { return Stripes(x); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = GreyFrame(w, h, c.value);
    const fine::Palette p = PaletteOf(frame, w, h, 200);
    Bytes idx(static_cast<size_t>(w) * h);
    fine::Remap(frame.data(), w, fine::Rect{0, 0, w, h}, nullptr, p, 0, idx.data());
    for (size_t i = 0; i < idx.size(); i += 13) idx[i] = fine::kTransparentIndex;

    Bytes plain = idx, grown = idx;
    const int64_t plainCount =
        fine::LossyRewrite(plain.data(), w, h, p, tol, frame.data(), w, 0, 0);
    std::vector<uint8_t> codes;
    const int64_t grownCount = fine::LossyRewrite(grown.data(), w, h, p, tol, frame.data(), w, 0, 0,
                                                  nullptr, &codes, simd::Active(), h);
    ASSERT_GT(plainCount, 0);
    for (simd::Level level : simd::UsableLevels()) {
      Bytes atLevel = idx;
      EXPECT_EQ(fine::LossyRewrite(atLevel.data(), w, h, p, tol, frame.data(), w, 0, 0, nullptr,
                                   nullptr, level, h),
                grownCount)
          << simd::Name(level);
      EXPECT_TRUE(atLevel == grown) << simd::Name(level);
    }
    if (!c.grows) {
      EXPECT_EQ(grownCount, plainCount);
      EXPECT_TRUE(grown == plain);
    } else {
      EXPECT_GT(grownCount, plainCount);
    }
    int64_t beyond = 0;
    for (size_t i = 0; i < idx.size(); ++i) {
      if (grown[i] == idx[i]) continue;
      ASSERT_NE(idx[i], fine::kTransparentIndex);
      ASSERT_NE(grown[i], fine::kTransparentIndex);
      const fine::Colour want = fine::PixelColour(&frame[i * 4]);
      const int32_t own = std::max(tol, fine::Dist2(want, p.colour[idx[i]]));
      const int32_t d = fine::Dist2(want, p.colour[grown[i]]);
      ASSERT_LE(d, 4 * own);
      beyond += d > own;
    }
    EXPECT_EQ(beyond > 0, c.grows) << beyond << " stand-ins beyond the tolerance";

    Bytes fileOrder(grown.size());
    ZarpGIFFile::FlipImg(grown.data(), fileOrder.data(), w, h);
    uint8_t* out = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(ZarpGIFFile::Compress(fileOrder.data(), w, h, nullptr, out, size));
    const std::vector<uint8_t> compressed(out, out + size);
    delete[] out;
    EXPECT_TRUE(codes == compressed) << codes.size() << " bytes against " << compressed.size();
  }
}

// A flat grey `offset` levels above the darker of two palette greys ten
// levels apart: within two levels it takes that grey alone (a band no block
// shows); farther, the mix puts the area's mean back near the source.
TEST(Remap, MixesOnlyBeyondTwoLevelsFromTheNearestColour) {
  const int32_t w = 64, h = 64;
  fine::Palette p;
  p.Add(100, 100, 100);
  p.Add(110, 110, 110);
  for (const int offset : {1, 2, 3, 4}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    const Bytes frame = GreyFrame(w, h, [&](int32_t, int32_t) { return 100 + offset; });
    Bytes idx(static_cast<size_t>(w) * h);
    fine::Remap(frame.data(), w, fine::Rect{0, 0, w, h}, nullptr, p, 256, idx.data());
    double mean = 0;
    for (uint8_t k : idx) mean += p.rgb[k] & 0xFF;
    mean /= static_cast<double>(idx.size());
    if (offset <= 2) {
      EXPECT_EQ(std::count(idx.begin(), idx.end(), 0), static_cast<std::ptrdiff_t>(idx.size()));
    } else {
      EXPECT_LT(std::abs(mean - (100 + offset)), 1.0) << "mean " << mean;
    }
  }
}

}  // namespace
