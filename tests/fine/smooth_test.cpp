// Smooth pictures: gradients must come out as gradients (no bands), stay
// so while they drift (no stale patches), and the dither must stay put.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fine/BlueNoise.h"
#include "fine/Dither.h"
#include "fine/FineEncoder.h"
#include "fine/Quantize.h"
#include "fine/Smoothness.h"
#include "simd/SimdLevel.h"
#include "tests/color/SyntheticFrame.h"
#include "tests/fine/FineSupport.h"

namespace {

using finetest::Bytes;
using finetest::Movie;

// A gradient over much of the colour cube, far more colours than a palette
// holds: red along x, green along y, blue along the diagonal. `quarter`
// moves it right by a quarter pixel a step.
Bytes Gradient(int32_t w, int32_t h, int quarter) {
  return finetest::PaintedFrame(w, h, [&](int32_t x, int32_t y, uint8_t* p) {
    const int32_t qx = 4 * x + quarter;
    p[2] = synthetic::Clamp255(20 + qx * 210 / (4 * w));
    p[1] = synthetic::Clamp255(30 + y * 200 / h);
    p[0] = synthetic::Clamp255(230 - (qx + 4 * y) * 200 / (4 * (w + h)));
  });
}

// The largest mean error, in levels, over the 8 × 8 blocks of a shown frame
// and the three primaries: banding and stale patches are errors that do
// not average out over a block, where a dither's grain does. The blocks
// along the frame's edge are left out: the gradient's extreme colours there
// lie outside every palette of means, where no mix reaches.
double WorstBlockBias(const Bytes& shown, const Bytes& source, int32_t w, int32_t h) {
  double worst = 0;
  constexpr int32_t B = 8;
  for (int32_t by = B; by + 2 * B <= h; by += B)
    for (int32_t bx = B; bx + 2 * B <= w; bx += B)
      for (int c = 0; c < 3; ++c) {
        int64_t sum = 0;
        for (int32_t y = by; y < by + B; ++y)
          for (int32_t x = bx; x < bx + B; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
            sum += int{shown[i]} - int{source[i]};
          }
        worst = std::max(worst, std::abs(static_cast<double>(sum) / (B * B)));
      }
  return worst;
}

using finetest::TempFile;

fine::Settings At90(int32_t w, int32_t h) {
  fine::Settings s;
  s.width = w;
  s.height = h;
  s.quality = 90;
  return s;
}

// A still gradient, and one drifting half a pixel a frame for sixteen
// frames (two fifths of a level of red a frame, six and a half in all):
// every shown frame stays within a bound of its own source frame, block by
// block. A palette without a dither leaves bands of half its spacing;
// pixels kept until each one changed visibly leave patches as old as that
// change.
TEST(SmoothPictures, GradientsShowNoBandsAndNoStalePatches) {
  const int32_t w = 256, h = 192;
  struct Case {
    const char* name;
    int frames;
    int quality;
    double bound;  // levels
  };
  // The drifting bounds add what the quality lets a block drift before it is
  // redrawn: one level at Q 100, one and three quarters at Q 90.
  for (const Case c : {Case{"still", 1, 100, 2.5}, Case{"still", 1, 90, 2.5},
                       Case{"drifting", 16, 100, 3.5}, Case{"drifting", 16, 90, 5.5}}) {
    SCOPED_TRACE(std::string(c.name) + " at quality " + std::to_string(c.quality));
    Movie movie;
    movie.w = w;
    movie.h = h;
    for (int f = 0; f < c.frames; ++f) movie.Add(Gradient(w, h, 2 * f));
    TempFile file("smooth.gif");
    ASSERT_FALSE(finetest::EncodeMovie(movie, c.quality, 0, file.path).empty());
    const finetest::Shown gl = finetest::DecodeWithGiflib(file.path);
    ASSERT_EQ(gl.error, "");
    const std::vector<Bytes> shown = finetest::PerSourceFrame(gl);
    ASSERT_EQ(shown.size(), movie.frames.size());
    for (size_t f = 0; f < shown.size(); ++f) {
      EXPECT_LE(WorstBlockBias(shown[f], finetest::ToShownLayout(movie.frames[f], w, h), w, h),
                c.bound)
          << "frame " << f;
    }
  }
}

// The sequencer redraws a block whose pixels drifted together, however
// little each one changed, and only the pixels that changed; it leaves
// alone grain that comes and goes without a drift.
TEST(SmoothPictures, BlocksThatDriftAreRedrawn) {
  const int32_t w = 64, h = 48;
  const Bytes base = Gradient(w, h, 0);
  synthetic::Rng rng(5);
  struct Case {
    const char* name;
    int levels;      // added to every primary of the drifting pixels
    int32_t x0, x1;  // the drifting columns
    int grain;       // half-width of fresh noise on every pixel
    int64_t minDrawn, maxDrawn;
  };
  const int64_t all = int64_t{w} * h;
  for (const Case c : {Case{"even drift", 2, 0, w, 0, all, all},
                       Case{"drift in one column of blocks", 2, 8, 16, 0, 8 * h, 8 * h},
                       Case{"grain", 0, 0, 0, 2, 0, all / 20},
                       Case{"drift under grain", 3, 0, w, 2, all * 9 / 10, all}}) {
    SCOPED_TRACE(c.name);
    fine::Sequencer seq(At90(w, h));
    ASSERT_TRUE(seq.Next(base.data(), 10).first);
    Bytes next = base;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          uint8_t& v = next[(static_cast<size_t>(y) * w + x) * 4 + k];
          int n = v;
          if (x >= c.x0 && x < c.x1) n += c.levels;
          if (c.grain) n += static_cast<int>(rng.Below(2 * c.grain + 1)) - c.grain;
          v = synthetic::Clamp255(n);
        }
    const fine::Plan plan = seq.Next(next.data(), 10);
    EXPECT_GE(plan.drawn, c.minDrawn);
    EXPECT_LE(plan.drawn, c.maxDrawn);
    if (c.x1 - c.x0 == 8 && c.grain == 0) {
      EXPECT_EQ(plan.rect, (fine::Rect{c.x0, 0, 8, h}));
    }
  }
}

// A pixel that stands still in the movie is not redrawn when its block
// drifts: it changed a little since it was drawn (too little to draw it),
// then not at all, while the rest of its block drifted by two levels.
TEST(SmoothPictures, StillPixelsOfADriftingBlockAreLeftAlone) {
  const int32_t w = 16, h = 8;
  const Bytes base = Gradient(w, h, 0);
  fine::Sequencer seq(At90(w, h));
  ASSERT_TRUE(seq.Next(base.data(), 10).first);
  auto shifted = [&](const Bytes& from, int levels, bool (*which)(int32_t x, int32_t y)) {
    Bytes f = from;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (which(x, y))
          for (int k = 0; k < 3; ++k) f[(static_cast<size_t>(y) * w + x) * 4 + k] += levels;
    return f;
  };
  auto still = [](int32_t x, int32_t y) { return x < 8 && y == 3; };
  const Bytes one = shifted(base, 1, still);
  EXPECT_TRUE(seq.Next(one.data(), 10).merged) << "one level on one row is no drift";
  const Bytes two = shifted(one, 2, [](int32_t x, int32_t y) { return x < 8 && y != 3; });
  const fine::Plan plan = seq.Next(two.data(), 10);
  EXPECT_EQ(plan.rect, (fine::Rect{0, 0, 8, h}));
  ASSERT_EQ(plan.mask.size(), size_t{8 * h});
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(plan.mask[static_cast<size_t>(y) * 8 + x], y == 3 ? 0 : 1) << x << "," << y;
}

// Activity: low on flat areas and gradients, high in grain and at a hard
// edge, so that a dither goes where it helps (the palette's error above the
// noise) and nowhere else; a pixel's value does not depend on the
// rectangle asked for.
TEST(ActivityMap, GradientsAreCalmGrainAndEdgesAreNot) {
  const int32_t w = 48, h = 32;
  Bytes frame = Gradient(w, h, 0);
  synthetic::Rng rng(3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 4];
      if (y >= 16 && x < 24)  // grain of ±3 levels
        for (int k = 0; k < 3; ++k)
          p[k] = synthetic::Clamp255(p[k] + static_cast<int>(rng.Below(7)) - 3);
      if (y >= 16 && x >= 24) std::fill_n(p, 3, x < 36 ? 20 : 220);  // an edge at x = 36
    }
  const fine::Rect all{0, 0, w, h};
  const std::vector<uint8_t> map = fine::ActivityMap(frame.data(), w, h, all);
  auto at = [&](int32_t x, int32_t y) { return int{map[static_cast<size_t>(y) * w + x]}; };
  for (int32_t y = 0; y < 14; ++y)
    for (int32_t x = 0; x < w; ++x)
      EXPECT_LE(at(x, y), fine::kSmoothBelow) << "gradient at " << x << "," << y;
  for (int32_t y = 18; y < h; ++y) {
    for (int32_t x = 0; x < 22; ++x)
      EXPECT_GE(at(x, y), fine::kRoughFrom) << "grain at " << x << "," << y;
    EXPECT_GE(at(35, y), fine::kRoughFrom) << "edge at row " << y;
    EXPECT_GE(at(36, y), fine::kRoughFrom) << "edge at row " << y;
    EXPECT_EQ(at(30, y), 0) << "flat at row " << y;
  }
  for (const fine::Rect r : {fine::Rect{5, 3, 20, 17}, fine::Rect{0, 15, 48, 1},
                             fine::Rect{47, 31, 1, 1}, fine::Rect{30, 0, 18, 32}}) {
    const std::vector<uint8_t> part = fine::ActivityMap(frame.data(), w, h, r);
    for (int32_t y = 0; y < r.h; ++y)
      for (int32_t x = 0; x < r.w; ++x)
        ASSERT_EQ(part[static_cast<size_t>(y) * r.w + x], at(r.x + x, r.y + y))
            << "rect " << r.x << "," << r.y << " at " << x << "," << y;
  }
}

// Every level maps the same activity as the plain form: frames of every
// small size (edges and corners everywhere), widths off the registers'
// multiples, the largest bends (a checkerboard of black and white) and
// noise, rectangles touching each edge or inside.
TEST(ActivityMap, EveryLevelMapsAsThePlainForm) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 2},  {3, 1},  {1, 3},  {3, 3},  {5, 4},
                        {9, 7}, {13, 5}, {17, 3}, {40, 9}, {67, 21}};
  for (const Size sz : sizes) {
    for (int pattern = 0; pattern < 2; ++pattern) {
      Bytes frame = finetest::NaturalFrame(sz.w, sz.h, 5, 40);
      if (pattern == 1)
        for (int32_t y = 0; y < sz.h; ++y)
          for (int32_t x = 0; x < sz.w; ++x)
            std::fill_n(&frame[(static_cast<size_t>(y) * sz.w + x) * 4], 3, (x + y) % 2 ? 255 : 0);
      std::vector<fine::Rect> rects = {{0, 0, sz.w, sz.h}};
      if (sz.w > 2 && sz.h > 2)
        rects.insert(rects.end(), {{1, 1, sz.w - 2, sz.h - 2},
                                   {0, sz.h - 1, sz.w, 1},
                                   {sz.w - 1, 0, 1, sz.h},
                                   {1, 0, sz.w - 1, sz.h - 1}});
      for (const fine::Rect& r : rects) {
        const std::vector<uint8_t> plain =
            fine::ActivityMap(frame.data(), sz.w, sz.h, r, simd::Level::Plain);
        for (simd::Level level : simd::UsableLevels())
          ASSERT_EQ(fine::ActivityMap(frame.data(), sz.w, sz.h, r, level), plain)
              << sz.w << "x" << sz.h << " pattern " << pattern << " rect " << r.x << "," << r.y
              << " " << r.w << "x" << r.h << " at " << simd::Name(level);
        if (pattern == 1 && sz.w >= 9 && sz.h >= 7 && r == fine::Rect{0, 0, sz.w, sz.h}) {
          EXPECT_EQ(plain[static_cast<size_t>(r.w) * 3 + 3], 255) << "the checkerboard is rough";
        }
      }
    }
  }
}

// The dither's share: none within three times the noise, all of it from
// six times, more for a larger error; without noise, any error is dithered.
TEST(DitherShare, FollowsTheErrorAgainstTheNoise) {
  const int32_t level2 = fine::Dist2(fine::ToColour(1, 1, 1), fine::ToColour(0, 0, 0));
  struct Case {
    int levels;  // of grey, the error
    int activity;
    int32_t share;
  };
  // Activity 24 stands for noise of two levels.
  for (const Case c :
       {Case{1, 0, 256}, Case{6, 24, 0}, Case{1, 24, 0}, Case{12, 24, 256}, Case{20, 24, 256}}) {
    EXPECT_EQ(fine::DitherShare(c.levels * c.levels * level2, c.activity), c.share)
        << c.levels << " levels at activity " << c.activity;
  }
  const int32_t nine = fine::DitherShare(81 * level2, 24);
  EXPECT_GT(nine, 0);
  EXPECT_LT(nine, 256);
  EXPECT_LT(fine::DitherShare(49 * level2, 24), nine);
}

// The dither stays put: a pixel's index depends on its colour and place
// only, so a smaller rectangle (another frame's crop) gives the same
// indices as the whole frame there, and a colour the palette holds comes
// out exactly.
TEST(Remap, AnIndexDependsOnlyOnThePixelAndItsPlace) {
  const int32_t w = 96, h = 64;
  const Bytes frame = Gradient(w, h, 0);
  const fine::Rect all{0, 0, w, h};
  const std::vector<uint8_t> activityAll = fine::ActivityMap(frame.data(), w, h, all);
  const fine::Palette p = fine::DesignPalette(
      fine::FrameHistogram(frame.data(), w, all, nullptr, activityAll.data()), 64, 4);
  Bytes whole(static_cast<size_t>(w) * h);
  fine::Remap(frame.data(), w, all, nullptr, p, 256, whole.data(), activityAll.data());
  int64_t mixed = 0;
  Bytes nearest(whole.size());
  fine::Remap(frame.data(), w, all, nullptr, p, 0, nearest.data(), activityAll.data());
  for (size_t i = 0; i < whole.size(); ++i) mixed += whole[i] != nearest[i];
  EXPECT_GT(mixed, int64_t{w} * h / 10) << "the gradient is dithered";
  for (const fine::Rect r :
       {fine::Rect{7, 5, 40, 30}, fine::Rect{63, 0, 33, 64}, fine::Rect{0, 63, 96, 1}}) {
    const std::vector<uint8_t> activity = fine::ActivityMap(frame.data(), w, h, r);
    Bytes part(static_cast<size_t>(r.w) * r.h);
    fine::Remap(frame.data(), w, r, nullptr, p, 256, part.data(), activity.data());
    for (int32_t y = 0; y < r.h; ++y)
      for (int32_t x = 0; x < r.w; ++x)
        ASSERT_EQ(part[static_cast<size_t>(y) * r.w + x],
                  whole[static_cast<size_t>(r.y + y) * w + r.x + x])
            << "rect " << r.x << "," << r.y << " at " << x << "," << y;
  }
  // Pixels in heavy noise take the nearest colour.
  const std::vector<uint8_t> rough(activityAll.size(), 255);
  Bytes plain(whole.size());
  fine::Remap(frame.data(), w, all, nullptr, p, 256, plain.data(), rough.data());
  EXPECT_EQ(plain, nearest);
}

// The threshold map holds every rank once, and any share of its ranks is
// spread evenly: the pixels below a low rank are never neighbours (at
// random, one in eight would have one), and at
// one half few 2 × 2 squares are all on or all off (an eighth of them
// would be, at random).
TEST(BlueNoise, EveryRankOnceAndEvenlySpread) {
  const uint16_t* tile = fine::NoiseTile();
  std::vector<int> seen(fine::kNoiseLevels, 0);
  for (int i = 0; i < fine::kNoiseLevels; ++i) ++seen[tile[i]];
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
  const int side = fine::kNoiseSide;
  auto on = [&](int x, int y, int below) {
    return fine::NoiseRank((x + side) % side, (y + side) % side) < below;
  };
  const int sparse = fine::kNoiseLevels / 16;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      if (!on(x, y, sparse)) continue;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) {
            EXPECT_FALSE(on(x + dx, y + dy, sparse)) << x << "," << y;
          }
    }
  int uniform = 0;
  const int half = fine::kNoiseLevels / 2;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int n =
          on(x, y, half) + on(x + 1, y, half) + on(x, y + 1, half) + on(x + 1, y + 1, half);
      uniform += n == 0 || n == 4;
    }
  EXPECT_LT(uniform, fine::kNoiseLevels / 40);
}

}  // namespace
