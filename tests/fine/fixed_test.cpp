// Pixels kept fixed (fine::FixedPixels), such as a caption over a movie:
// every frame shows them in their exact colours whatever the quality and
// the thread count, the first image draws them with entries of their own
// in the global table, and no later image draws them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fine/FineEncoder.h"
#include "tests/fine/FineSupport.h"
#include "tests/support/Giflib.h"

namespace {

using finetest::Bytes;
using finetest::Movie;
using finetest::TempFile;

constexpr uint32_t kColours[] = {0xFFFFFF, 0x000000, 0x4DC80D, 0x7F007F};  // 0xBBGGRR

// Noise of a few levels around the fixed colours, fresh in every frame: the
// palette then holds many colours next to them, which lossy LZW would take
// for them.
Movie NearTheFixedColours(int32_t w, int32_t h, int frames) {
  Movie m;
  m.w = w;
  m.h = h;
  uint32_t s = 12345;
  for (int f = 0; f < frames; ++f) {
    Bytes frame(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
      s = s * 1664525u + 1013904223u;
      const uint32_t c = kColours[(i / 4 / 7 + size_t(f)) % 4];
      for (int b = 0; b < 3; ++b) {
        const int v = int(c >> (16 - 8 * b) & 0xFF) + int(s >> (8 + 4 * b) & 15) - 7;
        frame[i + size_t(b)] = uint8_t(std::clamp(v, 0, 255));
      }
    }
    m.Add(std::move(frame));
  }
  return m;
}

// A movie in which every pixel changes in every frame, with a band of
// fixed pixels drawn over it: stripes of four colours with gaps between.
struct FixedMovie {
  Movie movie;
  std::shared_ptr<fine::FixedPixels> fixed = std::make_shared<fine::FixedPixels>();
  int top = 0, rows = 0;  // the band, in the GIF's rows (from the top)

  explicit FixedMovie(Movie from) {
    movie = std::move(from);
    const int32_t w = movie.w, h = movie.h;
    fixed->colours.assign(std::begin(kColours), std::end(kColours));
    fixed->which.assign(size_t(w) * size_t(h), 0);
    top = h - 12;
    rows = 9;
    for (int y = top; y < top + rows; ++y)
      for (int x = 0; x < w; ++x) {
        if (x % 5 == 4) continue;
        fixed->which[size_t(h - 1 - y) * size_t(w) + size_t(x)] = uint8_t(1 + (x / 5 + y) % 4);
      }
    for (Bytes& f : movie.frames)
      for (size_t i = 0; i < fixed->which.size(); ++i) {
        if (fixed->which[i] == 0) continue;
        const uint32_t c = kColours[fixed->which[i] - 1];
        f[i * 4 + 0] = uint8_t(c >> 16);
        f[i * 4 + 1] = uint8_t(c >> 8);
        f[i * 4 + 2] = uint8_t(c);
      }
  }
  fine::Settings Settings(int quality) const {
    fine::Settings s;
    s.width = movie.w;
    s.height = movie.h;
    s.quality = quality;
    s.fixed = fixed;
    return s;
  }
  // Colour (0xRRGGBB) of a fixed pixel at (x, y from the top), or −1.
  int64_t At(int x, int y) const {
    const uint8_t k = fixed->which[size_t(movie.h - 1 - y) * size_t(movie.w) + size_t(x)];
    if (k == 0) return -1;
    const uint32_t c = kColours[k - 1];
    return int64_t((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16));
  }
};

TEST(FixedPixels, ShowTheirExactColoursInEveryFrameAndAreDrawnOnce) {
  const struct {
    const char* name;
    Movie movie;
  } movies[] = {
      {"a pan", finetest::Pan(64, 48, 8, 3, 6)},
      {"noise near the fixed colours", NearTheFixedColours(64, 48, 8)},
  };
  for (const auto& source : movies)
    for (int quality : {100, 90, 40, 1})
      for (int threads : {0, 3}) {
        const FixedMovie m(source.movie);
        const std::string name = std::string(source.name) + ", quality " + std::to_string(quality) +
                                 ", threads " + std::to_string(threads);
        TempFile file("fixed.gif");
        std::vector<fine::Image> images;
        ASSERT_FALSE(
            finetest::EncodeMovie(m.movie, m.Settings(quality), threads, file.path, &images)
                .empty())
            << name;
        // The global table ends with the fixed colours.
        const fine::Palette& global = *images.at(0).global;
        for (size_t i = 0; i < m.fixed->colours.size(); ++i)
          EXPECT_EQ(global.rgb[size_t(global.count) - m.fixed->colours.size() + i],
                    m.fixed->colours[i])
              << name;

        const finetest::Shown shown = finetest::DecodeWithGiflib(file.path);
        ASSERT_EQ(shown.error, "") << name;
        ASSERT_EQ(shown.frames.size(), m.movie.frames.size()) << name << ": the pan merges nothing";
        int64_t wrong = 0;
        for (const Bytes& f : shown.frames)
          for (int y = m.top; y < m.top + m.rows; ++y)
            for (int x = 0; x < m.movie.w; ++x) {
              const int64_t want = m.At(x, y);
              if (want < 0) continue;
              const uint8_t* o = &f[(size_t(y) * size_t(m.movie.w) + size_t(x)) * 3];
              wrong += (int64_t(o[0]) << 16 | int64_t(o[1]) << 8 | o[2]) != want;
            }
        EXPECT_EQ(wrong, 0) << name;

        // After the first image, each fixed pixel an image covers is left
        // transparent.
        const testsupport::GiflibFile gif(file.path);
        ASSERT_TRUE(gif.ok()) << gif.error_text;
        int64_t redrawn = 0;
        for (int i = 1; i < gif->ImageCount; ++i) {
          const SavedImage& im = gif->SavedImages[i];
          GraphicsControlBlock gcb{};
          DGifSavedExtensionToGCB(gif.gif, i, &gcb);
          const GifImageDesc& d = im.ImageDesc;
          for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
              if (m.At(d.Left + x, d.Top + y) >= 0 &&
                  im.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)] != gcb.TransparentColor)
                ++redrawn;
        }
        EXPECT_EQ(redrawn, 0) << name;
      }
}

}  // namespace
