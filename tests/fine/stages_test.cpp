// Palette design, dithering and the lossy LZW rewrite on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fine/Dither.h"
#include "fine/EncodeForms.h"
#include "fine/LossyLzw.h"
#include "fine/Quantize.h"
#include "fine/Smoothness.h"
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
  const fine::Palette p = fine::DesignPalette(
      fine::FrameHistogram(frame.data(), w, fine::Rect{0, 0, w, h}, nullptr), fine::kMaxColors, 4);
  EXPECT_EQ(p.count, 35);
  std::set<uint32_t> have(p.rgb.begin(), p.rgb.begin() + p.count);
  for (size_t i = 0; i < frame.size() / 4; ++i) EXPECT_TRUE(have.count(Rgb(&frame[i * 4])));
}

// Voronoi iteration only ever lowers the error of the first cut, a larger
// palette serves better, and the error reported is the palette's error.
TEST(DesignPalette, IterationAndSizeLowerTheError) {
  const Bytes frame = finetest::NaturalFrame(160, 120, 9, 12);
  const auto bins = fine::FrameHistogram(frame.data(), 160, fine::Rect{0, 0, 160, 120}, nullptr);
  uint64_t cut = 0, refined = 0, small = 0;
  fine::DesignPalette(bins, 255, 0, &cut);
  const fine::Palette p = fine::DesignPalette(bins, 255, 6, &refined);
  fine::DesignPalette(bins, 32, 6, &small);
  EXPECT_LT(refined, cut);
  EXPECT_LT(refined, small);
  EXPECT_EQ(fine::PaletteError(bins, p), refined);
  fine::Palette grey;
  grey.Add(128, 128, 128);
  EXPECT_GT(fine::PaletteError(bins, grey), small);
}

// A screen: four flat colours, each over a quarter, and a sprinkle of 300
// pixels of near-greys (the anti-aliasing of text) that together hold
// little of the frame's error.
Bytes ScreenFrame(int32_t w, int32_t h) {
  Bytes frame(static_cast<size_t>(w) * h * 4);
  const uint8_t flat[4][3] = {{240, 240, 240}, {30, 60, 120}, {200, 40, 40}, {20, 20, 20}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = &frame[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t* c = flat[(y * 2 / h) * 2 + x * 2 / w];
      px[0] = c[2], px[1] = c[1], px[2] = c[0];
    }
  for (int i = 0; i < 300; ++i) {
    uint8_t* px = &frame[(static_cast<size_t>(i * 37 % h) * w + i * 53 % w) * 4];
    px[0] = px[1] = px[2] = static_cast<uint8_t>(60 + i % 150);
  }
  return frame;
}

// A smooth ramp of every grey level across the frame.
Bytes RampFrame(int32_t w, int32_t h) {
  Bytes frame(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = &frame[(static_cast<size_t>(y) * w + x) * 4];
      px[0] = px[1] = px[2] = static_cast<uint8_t>(x * 255 / (w - 1));
    }
  return frame;
}

// The cut stops at the colours worth their share of the frame: a screen's
// few flat colours are all it keeps (the sprinkle shares one or two), where
// a smooth ramp, every colour of which serves many pixels, keeps nearly all
// it may have. Without a worth the cut is the one it always was, at every
// level.
TEST(DesignPalette, ColoursWorthLittleToTheFrameAreLeftOut) {
  struct Case {
    const char* name;
    Bytes frame;
    int32_t worth2;
    int fewest, most;  // colours of the 64 allowed
  };
  const int32_t w = 256, h = 96;
  const Case cases[] = {
      {"screen, no worth", ScreenFrame(w, h), 0, 64, 64},
      {"screen, 3.5 grey levels squared", ScreenFrame(w, h), 1521, 4, 6},
      {"ramp, 3.5 grey levels squared", RampFrame(w, h), 1521, 56, 64},
      {"ramp, no worth", RampFrame(w, h), 0, 64, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bins = fine::FrameHistogram(c.frame.data(), w, fine::Rect{0, 0, w, h}, nullptr);
    uint64_t plainError = 0;
    const fine::Palette plain =
        fine::DesignPalette(bins, 64, 3, &plainError, simd::Level::Plain, c.worth2);
    EXPECT_GE(plain.count, c.fewest);
    EXPECT_LE(plain.count, c.most);
    for (simd::Level level : simd::UsableLevels()) {
      uint64_t error = 0;
      EXPECT_TRUE(fine::DesignPalette(bins, 64, 3, &error, level, c.worth2) == plain)
          << simd::Name(level);
      EXPECT_EQ(error, plainError);
    }
    if (c.worth2 == 0) {
      EXPECT_TRUE(fine::DesignPalette(bins, 64, 3) == plain);
    }
  }
}

bool SameBins(const std::vector<fine::Bin>& a, const std::vector<fine::Bin>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || !(a[i].colour == b[i].colour) ||
        a[i].weight != b[i].weight)
      return false;
  return true;
}

// A natural frame's histogram: thousands of bins, as a box holds at first.
std::vector<fine::Bin> NaturalHistogram() {
  const Bytes frame = finetest::NaturalFrame(160, 120, 4, 12);
  return fine::FrameHistogram(frame.data(), 160, fine::Rect{0, 0, 160, 120}, nullptr);
}

// 300 of the bins and 40 more of the same colours, told apart by weight only.
std::vector<fine::Bin> WithTwins(const std::vector<fine::Bin>& histogram) {
  std::vector<fine::Bin> repeated(histogram.begin(), histogram.begin() + 300);
  for (size_t i = 0; i < 40; ++i) {
    fine::Bin twin = repeated[i * 7];
    twin.weight += 1 + i;
    repeated.push_back(twin);
  }
  return repeated;
}

// The bin sort of every level gives the plain sequence, on every axis: a
// frame's histogram, bins of one colour told apart by weight only, colours
// whose weighted value does not fit the keys, one value on the axis, none
// and one bin.
TEST(SortBins, EveryLevelGivesThePlainOrder) {
  const std::vector<fine::Bin> histogram = NaturalHistogram();
  const std::vector<fine::Bin> repeated = WithTwins(histogram);
  // One value on the green axis: a digit all keys share.
  std::vector<fine::Bin> oneGreen = histogram;
  for (fine::Bin& b : oneGreen) b.colour.g = 700;
  std::vector<fine::Bin> offCube(histogram.begin(), histogram.begin() + 200);
  offCube[17].colour.g = 5000;
  offCube[18].colour.r = -3;
  offCube[19].colour.b = 4096;
  struct Case {
    const char* name;
    std::vector<fine::Bin> bins;
  };
  const Case cases[] = {{"histogram", histogram}, {"repeated colours", repeated},
                        {"one green", oneGreen},  {"off the cube", offCube},
                        {"one", {histogram[5]}},  {"none", {}}};
  ASSERT_GT(histogram.size(), 4000u);  // many: sorted by digits
  for (const Case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<fine::Bin> plain = c.bins;
      // From a shuffled start, as a box's bins are after earlier splits.
      std::reverse(plain.begin(), plain.end());
      std::vector<fine::Bin> start = plain;
      fine::SortBinsPlain(plain.data(), plain.data() + plain.size(), axis);
      for (simd::Level level : simd::UsableLevels()) {
        std::vector<fine::Bin> fast = start;
        fine::EncodeFormsTable::At(level).sortBins(fast.data(), fast.data() + fast.size(), axis);
        EXPECT_TRUE(SameBins(fast, plain))
            << c.name << " axis " << axis << " at " << simd::Name(level);
      }
    }
  }
}

// The split of every level puts the plain form's bins on each side, at the
// plain cut: a frame's histogram, bins of one colour told apart by weight
// only, one value on the axis, colours off the keys, one heavy bin at
// either end (the cut then at the first bin or at all but the last), bins
// of no weight and two bins.
TEST(SplitBins, EveryLevelPutsThePlainBinsOnEachSide) {
  const std::vector<fine::Bin> histogram = NaturalHistogram();
  const std::vector<fine::Bin> repeated = WithTwins(histogram);
  std::vector<fine::Bin> oneGreen = histogram;
  for (fine::Bin& b : oneGreen) b.colour.g = 700;
  std::vector<fine::Bin> offCube(histogram.begin(), histogram.begin() + 200);
  offCube[19].colour.b = 4096;
  std::vector<fine::Bin> heavyFirst(histogram.begin(), histogram.begin() + 500);
  std::vector<fine::Bin> heavyLast = heavyFirst;
  for (fine::Bin& b : heavyFirst) b.weight = b.colour.g < 200 ? 1000000 : b.weight;
  for (fine::Bin& b : heavyLast) b.weight = b.colour.g > 3000 ? 1000000 : b.weight;
  std::vector<fine::Bin> weightless(histogram.begin(), histogram.begin() + 50);
  for (fine::Bin& b : weightless) b.weight = 0;
  struct Case {
    std::string name;
    std::vector<fine::Bin> bins;
  };
  std::vector<Case> cases = {{"histogram", histogram},    {"repeated colours", repeated},
                             {"one green", oneGreen},     {"off the cube", offCube},
                             {"heavy first", heavyFirst}, {"heavy last", heavyLast},
                             {"no weight", weightless},   {"two", {histogram[5], histogram[9]}}};
  // Equal weights: some prefix holds exactly half.
  for (size_t n = 17; n <= 48; ++n) {
    const auto from = histogram.begin() + 100;
    std::vector<fine::Bin> equal(from, from + static_cast<std::ptrdiff_t>(n));
    for (fine::Bin& b : equal) b.weight = 3;
    cases.push_back({std::to_string(n) + " of equal weight", equal});
  }
  auto sorted = [](std::vector<fine::Bin> part) {
    fine::SortBinsPlain(part.data(), part.data() + part.size(), 0);
    return part;
  };
  for (const Case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<fine::Bin> plain = c.bins;
      std::reverse(plain.begin(), plain.end());
      const std::vector<fine::Bin> start = plain;
      const size_t plainCut = fine::SplitBinsPlain(plain.data(), plain.data() + plain.size(), axis);
      ASSERT_GE(plainCut, 1u);
      ASSERT_LT(plainCut, plain.size());
      const auto cutAt = static_cast<std::ptrdiff_t>(plainCut);
      const std::vector<fine::Bin> plainLo = sorted({plain.begin(), plain.begin() + cutAt});
      const std::vector<fine::Bin> plainHi = sorted({plain.begin() + cutAt, plain.end()});
      for (simd::Level level : simd::UsableLevels()) {
        std::vector<fine::Bin> fast = start;
        const size_t cut = fine::EncodeFormsTable::At(level).splitBins(
            fast.data(), fast.data() + fast.size(), axis);
        ASSERT_EQ(cut, plainCut) << c.name << " axis " << axis << " at " << simd::Name(level);
        EXPECT_TRUE(SameBins(sorted({fast.begin(), fast.begin() + cutAt}), plainLo))
            << c.name << " axis " << axis << " at " << simd::Name(level);
        EXPECT_TRUE(SameBins(sorted({fast.begin() + cutAt, fast.end()}), plainHi))
            << c.name << " axis " << axis << " at " << simd::Name(level);
      }
    }
  }
}

// The palette, and the error reported, are the plain ones at every level.
TEST(DesignPalette, EveryLevelDesignsThePlainPalette) {
  for (int noise : {0, 3, 12}) {
    const Bytes frame = finetest::NaturalFrame(200, 150, 21, noise);
    const auto bins = fine::FrameHistogram(frame.data(), 200, fine::Rect{0, 0, 200, 150}, nullptr);
    for (int colors : {1, 2, 64, 255}) {
      uint64_t plainError = 0;
      const fine::Palette plain =
          fine::DesignPalette(bins, colors, 7, &plainError, simd::Level::Plain);
      for (simd::Level level : simd::UsableLevels()) {
        uint64_t error = 0;
        const fine::Palette p = fine::DesignPalette(bins, colors, 7, &error, level);
        EXPECT_TRUE(p == plain) << colors << " colours, noise " << noise << " at "
                                << simd::Name(level);
        EXPECT_EQ(error, plainError);
        EXPECT_EQ(fine::PaletteError(bins, plain, level), plainError);
      }
    }
  }
}

// Bins laid out to tie: on a lattice of one axis or two, where a bin
// often lies midway between two colours, and with colours repeated, where
// two colours are the same; and no more bins than colours, where each is
// its own. Ties go to the lower index at every level as in the plain form.
TEST(DesignPalette, EveryLevelBreaksTiesAsThePlainForm) {
  auto bin = [](int r, int g, int b, uint64_t weight) {
    fine::Bin out;
    out.r = static_cast<uint8_t>(r);
    out.g = static_cast<uint8_t>(g);
    out.b = static_cast<uint8_t>(b);
    out.colour = fine::ToColour(out.r, out.g, out.b);
    out.weight = weight;
    return out;
  };
  std::vector<fine::Bin> line, square, repeated, few;
  for (int g = 0; g < 256; ++g) line.push_back(bin(0, g, 0, 1));
  for (int r = 0; r < 256; r += 8)
    for (int b = 0; b < 256; b += 8) square.push_back(bin(r, 0, b, 1 + (r + b) % 3));
  for (int i = 0; i < 600; ++i) {
    const int v = (i * 37) % 200;
    repeated.push_back(bin(v, 255 - v, v / 2, 1));
    repeated.push_back(bin(v, 255 - v, v / 2, 2));
  }
  for (int i = 0; i < 40; ++i) few.push_back(bin(i * 5, 100, 200 - i * 5, 1));
  few.push_back(few[7]);
  struct Case {
    const char* name;
    const std::vector<fine::Bin>& bins;
  };
  const Case cases[] = {{"line", line}, {"square", square}, {"repeated", repeated}, {"few", few}};
  for (const Case& c : cases) {
    for (int colors : {2, 3, 7, 64, 255}) {
      uint64_t plainError = 0;
      const fine::Palette plain =
          fine::DesignPalette(c.bins, colors, 7, &plainError, simd::Level::Plain);
      for (simd::Level level : simd::UsableLevels()) {
        uint64_t error = 0;
        const fine::Palette p = fine::DesignPalette(c.bins, colors, 7, &error, level);
        EXPECT_TRUE(p == plain) << c.name << ", " << colors << " colours at " << simd::Name(level);
        EXPECT_EQ(error, plainError)
            << c.name << ", " << colors << " colours at " << simd::Name(level);
      }
    }
  }
}

// The histogram of every level is the plain one: many colours and few
// (kept exactly), with and without mask and activity, and a rectangle too
// large for 32-bit sums.
TEST(FrameHistogram, EveryLevelCountsAsThePlainForm) {
  struct Case {
    const char* name;
    int32_t w, h;
    int noise;
    bool masked, active;
    bool runs = false;        // the mask's gaps 1 to 23 pixels long, not every third pixel
    int colours = 0;          // so many distinct colours in turn under the rectangle; 0: the scene
    bool lastMasked = false;  // ... the last of them only where the mask is 0
  };
  const Case cases[] = {{"255 colours", 64, 48, 0, true, true, false, 255},
                        {"256 colours", 64, 48, 0, true, true, false, 256},
                        {"the 256th masked", 64, 48, 0, true, true, false, 256, true},
                        {"noisy", 160, 120, 12, false, true},
                        {"noisy, masked", 160, 120, 12, true, true},
                        {"noisy, masked in runs", 160, 120, 12, true, true, true},
                        {"smooth, no activity", 200, 100, 0, true, false},
                        {"few colours", 64, 48, -1, false, true},
                        {"past 32-bit sums", 2200, 2100, 2, false, true}};
  for (const Case& c : cases) {
    Bytes frame = finetest::NaturalFrame(c.w, c.h, 3, std::max(c.noise, 0));
    if (c.noise < 0)
      for (size_t i = 0; i < frame.size() / 4; ++i)
        std::fill_n(&frame[i * 4], 3, (i / 97) % 7 * 40);
    // White but for the first rows: one cell whose sums pass 32 bits.
    if (c.w * c.h > 1000000) std::fill(frame.begin() + c.w * 4 * 8, frame.end(), 255);
    const fine::Rect r{1, 2, c.w - 3, c.h - 2};
    Bytes mask(static_cast<size_t>(r.w) * r.h, 1);
    if (c.runs) {
      size_t at = 0;
      for (size_t gap = 1; at < mask.size(); gap = gap % 23 + 1, ++at)
        for (size_t i = 0; i < gap && at < mask.size(); ++i) mask[at++] = 0;
    } else {
      for (size_t i = 0; i < mask.size(); i += 3) mask[i] = 0;
    }
    // The drawn pixels take the colours in turn (all but the last one, which
    // the pixels left out take, for lastMasked).
    for (int32_t j = 0, drawn = 0; c.colours > 0 && j < r.w * r.h; ++j) {
      const bool in = !c.masked || mask[static_cast<size_t>(j)];
      const int k = !in ? c.colours - 1 : drawn++ % (c.colours - (c.lastMasked ? 1 : 0));
      uint8_t* px = &frame[(static_cast<size_t>(r.y + j / r.w) * c.w + r.x + j % r.w) * 4];
      px[0] = static_cast<uint8_t>(k);
      px[1] = static_cast<uint8_t>(k * 7);
      px[2] = static_cast<uint8_t>(k / 2);
    }
    const std::vector<uint8_t> activity = fine::ActivityMap(frame.data(), c.w, c.h, r);
    const uint8_t* m = c.masked ? mask.data() : nullptr;
    const uint8_t* act = c.active ? activity.data() : nullptr;
    const std::vector<fine::Bin> plain =
        fine::FrameHistogram(frame.data(), c.w, r, m, act, simd::Level::Plain);
    ASSERT_FALSE(plain.empty());
    // Up to 255 colours the bins are the colours themselves.
    if (c.colours > 0) {
      EXPECT_EQ(plain.size() == 255, c.colours == 255 || c.lastMasked) << c.name;
    }
    for (simd::Level level : simd::UsableLevels())
      EXPECT_TRUE(SameBins(fine::FrameHistogram(frame.data(), c.w, r, m, act, level), plain))
          << c.name << " at " << simd::Name(level);
  }
}

// Only the drawn pixels of the rectangle are counted.
TEST(FrameHistogram, CountsTheDrawnPixelsOfTheRectangle) {
  const int32_t w = 8, h = 6;
  Bytes frame(static_cast<size_t>(w) * h * 4, 0);  // black outside the rectangle
  const fine::Rect r{2, 1, 4, 3};
  Bytes mask(static_cast<size_t>(r.w) * r.h, 1);
  for (int32_t y = 0; y < r.h; ++y)
    for (int32_t x = 0; x < r.w; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(r.y + y) * w + r.x + x) * 4];
      p[2] = x == 0 ? 200 : 50;  // red 200 in the first column, which is not drawn
      if (x == 0) mask[static_cast<size_t>(y) * r.w] = 0;
    }
  const auto bins = fine::FrameHistogram(frame.data(), w, r, mask.data());
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0].r, 50);
  EXPECT_EQ(bins[0].weight, 9u);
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

// Every level remaps as the plain form does under masks whose gaps come in
// every length, across the ends of rows and of rectangles whose width is
// no multiple of eight, beside drawn pixels dithered or not.
TEST(Remap, EveryLevelRemapsMaskedRectanglesAsThePlainForm) {
  const int32_t w = 67, h = 21;
  const Bytes frame = finetest::NaturalFrame(w, h, 5, 3);
  const fine::Palette p = fine::DesignPalette(
      fine::FrameHistogram(frame.data(), w, fine::Rect{0, 0, w, h}, nullptr), 40, 3);
  for (const fine::Rect r :
       {fine::Rect{0, 0, w, h}, fine::Rect{3, 2, 61, 17}, fine::Rect{5, 1, 9, 3}}) {
    Bytes mask(static_cast<size_t>(r.w) * static_cast<size_t>(r.h));
    // Gaps of 1, 2, ... 23 pixels with a drawn pixel between them.
    size_t at = 0;
    for (size_t gap = 1; at < mask.size(); gap = gap % 23 + 1) {
      for (size_t i = 0; i < gap && at < mask.size(); ++i) mask[at++] = 0;
      if (at < mask.size()) mask[at++] = 1;
    }
    const Bytes activity = fine::ActivityMap(frame.data(), w, h, r);
    Bytes plain(mask.size());
    fine::Remap(frame.data(), w, r, mask.data(), p, 256, plain.data(), activity.data(),
                simd::Level::Plain);
    ASSERT_NE(std::count(plain.begin(), plain.end(), fine::kTransparentIndex), 0);
    for (simd::Level level : simd::UsableLevels()) {
      Bytes fast(mask.size(), 7);
      fine::Remap(frame.data(), w, r, mask.data(), p, 256, fast.data(), activity.data(), level);
      EXPECT_TRUE(fast == plain) << r.w << " x " << r.h << " at " << simd::Name(level);
    }
  }
}

// Every level remaps as the plain form does with palettes of one, two, 255
// and 256 colours, repeated colours, colours crowded into one corner of the
// cube, and white and black kept for a caption whose pixels hold them
// exactly, at every strength of the dither.
TEST(Remap, EveryLevelRemapsEveryPaletteAsThePlainForm) {
  const int32_t w = 83, h = 37;
  Bytes frame = finetest::NaturalFrame(w, h, 12, 6);
  // A caption's pixels: white letters outlined in black.
  for (int32_t x = 10; x < 60; ++x)
    for (int32_t y = 20; y < 26; ++y) {
      uint8_t* px = &frame[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t v = (x + y) % 3 == 0 ? 0 : 255;
      px[0] = px[1] = px[2] = v;
    }
  const fine::Rect all{0, 0, w, h};
  const std::vector<fine::Bin> bins = fine::FrameHistogram(frame.data(), w, all, nullptr);
  auto designed = [&](int colors) { return fine::DesignPalette(bins, colors, 2); };
  auto repeated = [&] {
    fine::Palette p = designed(200);
    for (int i = 0; p.count < fine::kMaxColors; ++i) {
      const uint32_t c = p.rgb[static_cast<size_t>(i % 7)];
      p.Add(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
    }
    return p;
  };
  auto crowded = [] {
    fine::Palette p;
    for (int i = 0; i < fine::kMaxColors; ++i)
      p.Add(static_cast<uint8_t>(100 + i % 11), static_cast<uint8_t>(90 + i % 13),
            static_cast<uint8_t>(80 + i % 17));
    return p;
  };
  auto withCaption = [&] {
    fine::Palette p = designed(fine::kMaxColors - 2);
    p.Add(255, 255, 255);
    p.Add(0, 0, 0);
    return p;
  };
  auto full = [&] {
    fine::Palette p = designed(fine::kMaxColors);
    p.rgb[255] = 0x102030;
    p.colour[255] = fine::ToColour(0x30, 0x20, 0x10);
    p.count = 256;
    return p;
  };
  const struct {
    const char* name;
    fine::Palette palette;
  } cases[] = {{"one", designed(1)},      {"two", designed(2)},     {"255", designed(255)},
               {"256", full()},           {"repeated", repeated()}, {"crowded", crowded()},
               {"caption", withCaption()}};
  const fine::Rect part{7, 3, 70, 30};
  Bytes mask(static_cast<size_t>(part.w) * part.h, 1);
  for (size_t i = 0; i < mask.size(); i += 5) mask[i] = 0;
  const Bytes activity = fine::ActivityMap(frame.data(), w, h, part);
  for (const auto& c : cases)
    for (int strength : {0, 100, 256}) {
      Bytes plain(mask.size());
      fine::Remap(frame.data(), w, part, mask.data(), c.palette, strength, plain.data(),
                  activity.data(), simd::Level::Plain);
      for (simd::Level level : simd::UsableLevels()) {
        Bytes fast(mask.size(), 7);
        fine::Remap(frame.data(), w, part, mask.data(), c.palette, strength, fast.data(),
                    activity.data(), level);
        EXPECT_TRUE(fast == plain)
            << c.name << " strength " << strength << " at " << simd::Name(level);
      }
    }
}

// Rewritten indices stay within the tolerance of the original colour, never
// touch the transparent index, and compress smaller; no tolerance, no
// change.
TEST(LossyRewrite, ExchangesWithinToleranceAndShrinks) {
  const int32_t w = 120, h = 90;
  const Bytes frame = finetest::NaturalFrame(w, h, 2, 14);
  const fine::Palette p = fine::DesignPalette(
      fine::FrameHistogram(frame.data(), w, fine::Rect{0, 0, w, h}, nullptr), 255, 4);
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
    ASSERT_LE(fine::Dist2(p.colour[idx[i]], p.colour[lossy[i]]), tol);
  }
  EXPECT_EQ(differ, exchanged);
  EXPECT_LT(packed(lossy), packed(idx));

  // Measured against the source pixels: a stand-in is within the tolerance
  // of the source, or no farther from it than the index it replaced.
  Bytes fromSource = idx;
  EXPECT_GT(fine::LossyRewrite(fromSource.data(), w, h, p, tol, frame.data(), w, 0, 0), 0);
  for (size_t i = 0; i < idx.size(); ++i) {
    if (fromSource[i] == idx[i]) continue;
    ASSERT_NE(idx[i], fine::kTransparentIndex);
    ASSERT_NE(fromSource[i], fine::kTransparentIndex);
    const fine::Colour want = fine::PixelColour(&frame[i * 4]);
    ASSERT_LE(fine::Dist2(want, p.colour[fromSource[i]]),
              std::max(tol, fine::Dist2(want, p.colour[idx[i]])));
  }
  EXPECT_LT(packed(fromSource), packed(idx));
}

// The codes the rewrite writes on its way are the compressor's stream of
// the rewritten image, byte for byte: images that fill the string table
// several times (clear codes, every code width), two pixels, one row; none
// when nothing is rewritten (no tolerance, one colour).
TEST(LossyRewrite, ItsCodesAreTheCompressorsStream) {
  struct Case {
    const char* name;
    int32_t w, h;
    int noise, colors;
    int32_t tolerance2;
  };
  const Case cases[] = {
      {"noisy", 320, 200, 14, 255, 90 * 90},       {"calm", 200, 120, 2, 255, 60 * 60},
      {"two colours", 90, 60, 20, 2, 3000 * 3000}, {"one pixel", 1, 1, 5, 16, 100 * 100},
      {"two pixels", 2, 1, 40, 16, 100 * 100},     {"one row", 257, 1, 9, 64, 120 * 120},
      {"no tolerance", 64, 32, 9, 64, 0}};
  for (const Case& c : cases) {
    const Bytes frame = finetest::NaturalFrame(c.w, c.h, 31, c.noise);
    const fine::Rect all{0, 0, c.w, c.h};
    const fine::Palette p =
        fine::DesignPalette(fine::FrameHistogram(frame.data(), c.w, all, nullptr), c.colors, 3);
    const std::vector<uint8_t> activity = fine::ActivityMap(frame.data(), c.w, c.h, all);
    Bytes idx(static_cast<size_t>(c.w) * c.h);
    fine::Remap(frame.data(), c.w, all, nullptr, p, 256, idx.data(), activity.data());
    for (size_t i = 0; i < idx.size(); i += 11) idx[i] = fine::kTransparentIndex;
    Bytes alone = idx, coded = idx;
    std::vector<uint8_t> codes = {1, 2, 3};  // whatever was there goes
    const int64_t n = fine::LossyRewrite(alone.data(), c.w, c.h, p, c.tolerance2, frame.data(), c.w,
                                         0, 0, activity.data());
    EXPECT_EQ(fine::LossyRewrite(coded.data(), c.w, c.h, p, c.tolerance2, frame.data(), c.w, 0, 0,
                                 activity.data(), &codes),
              n)
        << c.name;
    EXPECT_EQ(coded, alone) << c.name;
    if (c.tolerance2 == 0 || p.count < 2) {
      EXPECT_TRUE(codes.empty()) << c.name;
      continue;
    }
    Bytes fileOrder(coded.size());
    ZarpGIFFile::FlipImg(coded.data(), fileOrder.data(), c.w, c.h);
    uint8_t* out = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(ZarpGIFFile::Compress(fileOrder.data(), c.w, c.h, nullptr, out, size));
    const std::vector<uint8_t> compressed(out, out + size);
    delete[] out;
    EXPECT_TRUE(codes == compressed)
        << c.name << ": " << codes.size() << " bytes against " << compressed.size();
  }
}

// Every level exchanges the same pixels for the same stand-ins as the plain
// walk and writes the same codes: images that fill the string table many
// times, transparent pixels, smooth areas where nothing is exchanged (and a
// caption's pixels, which are made smooth), without a frame (the index's
// own colour stands for the source), two colours, and a full table of 256
// whose last colour is the transparent index.
TEST(LossyRewrite, EveryLevelRewritesAsThePlainWalk) {
  struct Case {
    const char* name;
    int32_t w, h;
    int noise, colors;
    int32_t tolerance2;
    bool fromFrame, smoothStripe, full;
  };
  const Case cases[] = {{"noisy", 320, 200, 14, 255, 90 * 90, true, false, false},
                        {"calm with a caption", 200, 120, 2, 255, 60 * 60, true, true, false},
                        {"no frame", 160, 100, 10, 200, 120 * 120, false, false, false},
                        {"two colours", 90, 60, 20, 2, 3000 * 3000, true, false, false},
                        {"vast tolerance", 120, 80, 12, 255, 2000 * 2000, true, false, false},
                        {"256 colours", 150, 90, 12, 255, 150 * 150, true, false, true}};
  for (const Case& c : cases) {
    const Bytes frame = finetest::NaturalFrame(c.w, c.h, 17, c.noise);
    const fine::Rect all{0, 0, c.w, c.h};
    fine::Palette p =
        fine::DesignPalette(fine::FrameHistogram(frame.data(), c.w, all, nullptr), c.colors, 3);
    if (c.full) {
      p.rgb[255] = p.rgb[0] ^ 0x010101;
      p.colour[255] =
          fine::ToColour(static_cast<uint8_t>(p.rgb[255]), static_cast<uint8_t>(p.rgb[255] >> 8),
                         static_cast<uint8_t>(p.rgb[255] >> 16));
      p.count = 256;
    }
    std::vector<uint8_t> activity = fine::ActivityMap(frame.data(), c.w, c.h, all);
    if (c.smoothStripe)
      std::fill(activity.begin() + c.w * 10, activity.begin() + c.w * 20, uint8_t{0});
    Bytes idx(static_cast<size_t>(c.w) * c.h);
    fine::Remap(frame.data(), c.w, all, nullptr, p, 256, idx.data(), activity.data());
    for (size_t i = 0; i < idx.size(); i += 13) idx[i] = fine::kTransparentIndex;
    const uint8_t* source = c.fromFrame ? frame.data() : nullptr;
    Bytes plain = idx;
    std::vector<uint8_t> plainCodes;
    const int64_t n = fine::LossyRewrite(plain.data(), c.w, c.h, p, c.tolerance2, source, c.w, 0, 0,
                                         activity.data(), &plainCodes, simd::Level::Plain);
    ASSERT_GT(n, 0) << c.name;
    for (simd::Level level : simd::UsableLevels()) {
      Bytes fast = idx;
      std::vector<uint8_t> codes;
      EXPECT_EQ(fine::LossyRewrite(fast.data(), c.w, c.h, p, c.tolerance2, source, c.w, 0, 0,
                                   activity.data(), &codes, level),
                n)
          << c.name << " at " << simd::Name(level);
      EXPECT_TRUE(fast == plain) << c.name << " at " << simd::Name(level);
      EXPECT_TRUE(codes == plainCodes) << c.name << " at " << simd::Name(level);
    }
  }
}

}  // namespace
