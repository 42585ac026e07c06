// Palette design, dithering and the lossy LZW rewrite on their own.
#include <gtest/gtest.h>

#include <set>

#include "fine/Dither.h"
#include "fine/LossyLzw.h"
#include "fine/Quantize.h"
#include "gif/ZarpGIFFile.h"
#include "tests/fine/FineSupport.h"

namespace {

using finetest::Bytes;

uint32_t Rgb(const uint8_t* bgrx) { return bgrx[2] | bgrx[1] << 8 | bgrx[0] << 16; }

TEST(DesignPalette, FewColoursAreKeptExactly) {
  const int32_t w = 40, h = 30;
  Bytes frame(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < frame.size() / 4; ++i) {
    frame[i * 4 + 0] = static_cast<uint8_t>((i % 7) * 30);
    frame[i * 4 + 1] = static_cast<uint8_t>((i % 5) * 50);
    frame[i * 4 + 2] = 99;
    frame[i * 4 + 3] = static_cast<uint8_t>(i);  // the x byte is not colour
  }
  const fine::Palette p =
      fine::DesignPalette(fine::FrameHistogram(frame.data(), nullptr, w, h), fine::kMaxColors, 4);
  EXPECT_EQ(p.count, 35);
  std::set<uint32_t> have(p.rgb.begin(), p.rgb.begin() + p.count);
  for (size_t i = 0; i < frame.size() / 4; ++i) EXPECT_TRUE(have.count(Rgb(&frame[i * 4])));
}

// Voronoi iteration only ever lowers the error of the first cut, and a
// larger palette serves better.
TEST(DesignPalette, IterationAndSizeLowerTheError) {
  const Bytes frame = finetest::NaturalFrame(160, 120, 9, 12);
  const auto bins = fine::FrameHistogram(frame.data(), nullptr, 160, 120);
  fine::PaletteSummary cut, refined, small;
  fine::DesignPalette(bins, 255, 0, &cut);
  fine::DesignPalette(bins, 255, 6, &refined);
  fine::DesignPalette(bins, 32, 6, &small);
  EXPECT_LT(refined.error, cut.error);
  EXPECT_LT(refined.error, small.error);
  EXPECT_EQ(refined.weight, cut.weight);
}

TEST(DesignPalette, SummaryErrorOfItsOwnPaletteIsZero) {
  const Bytes frame = finetest::NaturalFrame(80, 60, 4, 12);
  fine::PaletteSummary s;
  const fine::Palette p =
      fine::DesignPalette(fine::FrameHistogram(frame.data(), nullptr, 80, 60), 100, 3, &s);
  EXPECT_EQ(fine::SummaryError(s, p), 0u);
  fine::Palette grey;
  grey.Add(128, 128, 128);
  EXPECT_GT(fine::SummaryError(s, grey), 0u);
}

fine::Palette Greys(int n) {
  fine::Palette p;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
    p.Add(v, v, v);
  }
  return p;
}

// A grey ramp dithered onto four greys: masked pixels are transparent,
// colours in the palette come out exactly (no noise), and the dither keeps
// the average brightness that nearest-colour mapping loses.
TEST(Remap, MaskExactColoursAndAverage) {
  const int32_t w = 64, h = 16;
  Bytes frame(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t v = x < 4 ? 85 : static_cast<uint8_t>(100 + (x % 4));  // 85 is a palette grey
      p[0] = p[1] = p[2] = v;
    }
  const fine::Palette p = Greys(4);  // 0, 85, 170, 255
  const fine::Rect r{0, 0, w, h};
  Bytes mask(static_cast<size_t>(w) * h, 1);
  for (int32_t x = 0; x < w; ++x) mask[static_cast<size_t>(5) * w + x] = 0;
  Bytes dithered(mask.size()), nearest(mask.size());
  fine::Remap(frame.data(), w, r, mask.data(), p, 256, dithered.data());
  fine::Remap(frame.data(), w, r, mask.data(), p, 0, nearest.data());
  double sumD = 0, sumN = 0, sumS = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (y == 5) {
        EXPECT_EQ(dithered[i], fine::kTransparentIndex);
        continue;
      }
      if (x < 4) {
        EXPECT_EQ(dithered[i], 1) << "an exact colour took noise at x " << x;
        continue;
      }
      sumS += frame[i * 4];
      sumD += p.rgb[dithered[i]] & 0xFF;
      sumN += p.rgb[nearest[i]] & 0xFF;
    }
  EXPECT_LT(std::abs(sumD - sumS), std::abs(sumN - sumS) / 4);
}

// Rewritten indices stay within the tolerance of the original colour, never
// touch the transparent index, and compress smaller; no tolerance, no
// change.
TEST(LossyRewrite, ExchangesWithinToleranceAndShrinks) {
  const int32_t w = 120, h = 90;
  const Bytes frame = finetest::NaturalFrame(w, h, 2, 14);
  const fine::Palette p =
      fine::DesignPalette(fine::FrameHistogram(frame.data(), nullptr, w, h), 255, 4);
  Bytes idx(static_cast<size_t>(w) * h);
  fine::Remap(frame.data(), w, fine::Rect{0, 0, w, h}, nullptr, p, 200, idx.data());
  for (size_t i = 0; i < idx.size(); i += 7) idx[i] = fine::kTransparentIndex;
  auto packed = [&](const Bytes& b) {
    Bytes fileOrder(b.size());
    ZarpGIFFile::FlipImg(b.data(), fileOrder.data(), w, h);
    uint8_t* out = nullptr;
    int32_t n = 0;
    EXPECT_TRUE(ZarpGIFFile::Compress(fileOrder.data(), w, h, nullptr, out, n));
    delete[] out;
    return n;
  };
  Bytes same = idx;
  EXPECT_EQ(fine::LossyRewrite(same.data(), w, h, p, 0), 0);
  EXPECT_EQ(same, idx);
  const int32_t tol = 160 * 160;
  Bytes lossy = idx;
  const int64_t exchanged = fine::LossyRewrite(lossy.data(), w, h, p, tol);
  EXPECT_GT(exchanged, 0);
  int64_t differ = 0;
  for (size_t i = 0; i < idx.size(); ++i) {
    if (lossy[i] == idx[i]) continue;
    ++differ;
    ASSERT_NE(idx[i], fine::kTransparentIndex);
    ASSERT_NE(lossy[i], fine::kTransparentIndex);
    ASSERT_LE(fine::Dist2(p.lab[idx[i]], p.lab[lossy[i]]), tol);
  }
  EXPECT_EQ(differ, exchanged);
  EXPECT_LT(packed(lossy), packed(idx));
}

}  // namespace
