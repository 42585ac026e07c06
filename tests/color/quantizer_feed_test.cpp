// The prefix-table feed against the plain walk from the root: the same tree,
// seen through the palette it reads out (entries in depth-first order with
// their averages) and the leaf count.
#include <gtest/gtest.h>

#include <vector>

#include "color/CQuantizer.h"
#include "tests/color/SyntheticFrame.h"

namespace {

using Feed = simd::Level;

struct Image {
  std::vector<uint32_t> px;
  int w, h;
};

std::vector<uint32_t> Palette(const CQuantizer& q) {
  std::vector<uint32_t> pal(q.GetColorCount() + 1, 0xDEADBEEF);
  q.GetColorTable(pal.data());
  EXPECT_EQ(pal.back(), 0xDEADBEEFu) << "one entry per leaf";
  pal.pop_back();
  return pal;
}

// Feeds every image with `methods[i % size]` and returns the palette.
std::vector<uint32_t> FeedAll(const std::vector<Image>& images, uint32_t limit, uint32_t bits,
                              const std::vector<Feed>& methods) {
  CQuantizer q(limit, bits);
  for (size_t i = 0; i < images.size(); ++i)
    q.ProcessRawImg32(images[i].px.data(), images[i].w, images[i].h, methods[i % methods.size()]);
  EXPECT_LE(q.GetColorCount(), limit == 0 ? 1 : limit);
  return Palette(q);
}

// Few distinct colours, long runs: the table hits most of the time.
Image Flat(int w, int h, uint32_t seed) {
  synthetic::Rng rng(seed);
  uint32_t colours[6];
  for (auto& c : colours) c = rng.Next();
  Image img{std::vector<uint32_t>(static_cast<size_t>(w) * h), w, h};
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = colours[(i / 37 + i / w) % 6];
  return img;
}

// Runs of one colour whose byte 3, which the feed ignores, changes within
// the run.
Image FlatWithNoisyFourthByte(int w, int h, uint32_t seed) {
  Image img = Flat(w, h, seed);
  synthetic::Rng rng(seed + 1);
  for (auto& px : img.px) px = (px & 0x00FFFFFFu) | (rng.Next() << 24);
  return img;
}

TEST(QuantizerFeed, PrefixTableBuildsTheSameTree) {
  const std::vector<Image> images = {
      {synthetic::NaturalFrame(160, 120, 1), 160, 120},
      {synthetic::RandomPixels(20000, 2), 200, 100},
      {synthetic::NaturalFrame(160, 120, 3, 0), 160, 120},  // no noise: long gradients
      Flat(64, 64, 4),
      FlatWithNoisyFourthByte(64, 64, 5),
      {std::vector<uint32_t>(3000, 0x12345678u), 60, 50},  // one run of the whole image
  };
  for (uint32_t limit : {0u, 1u, 2u, 7u, 16u, 255u, 256u, 1000u}) {
    for (uint32_t bits : {1u, 2u, 3u, 4u, 6u, 8u}) {
      for (const Image& img : images) {
        const std::vector<Image> one = {img};
        const auto plain = FeedAll(one, limit, bits, {Feed::Plain});
        for (Feed level : simd::UsableLevels())
          ASSERT_EQ(FeedAll(one, limit, bits, {level}), plain)
              << "limit " << limit << " bits " << bits << " image " << img.w << "x" << img.h
              << " level " << simd::Name(level);
      }
    }
  }
}

// Several images into one tree, the plain and a fast feed taking turns on one
// instance: the table must follow changes the plain feed made to the tree.
TEST(QuantizerFeed, MixedFeedsOnOneInstance) {
  const std::vector<Image> images = {
      {synthetic::NaturalFrame(96, 64, 5), 96, 64},
      Flat(50, 40, 6),
      {synthetic::RandomPixels(5000, 7), 100, 50},
      {synthetic::NaturalFrame(96, 64, 8), 96, 64},
      Flat(30, 30, 9),
  };
  for (uint32_t limit : {3u, 64u, 256u}) {
    const auto plain = FeedAll(images, limit, 8, {Feed::Plain});
    for (Feed level : simd::UsableLevels()) {
      SCOPED_TRACE(simd::Name(level));
      EXPECT_EQ(FeedAll(images, limit, 8, {level}), plain) << limit;
      EXPECT_EQ(FeedAll(images, limit, 8, {level, Feed::Plain}), plain) << limit;
      EXPECT_EQ(FeedAll(images, limit, 8, {Feed::Plain, level}), plain) << limit;
    }
  }
}

TEST(QuantizerFeed, FullSizeFrameAsTheExportFeedsIt) {
  const auto frame = synthetic::NaturalFrame(640, 480, 2024);
  const std::vector<Image> one = {{frame, 640, 480}};
  for (uint32_t limit : {256u, 255u})
    for (Feed level : simd::UsableLevels())
      EXPECT_EQ(FeedAll(one, limit, 8, {level}), FeedAll(one, limit, 8, {Feed::Plain}))
          << simd::Name(level);
}

}  // namespace
