#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/quality/GifTimeline.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using benchgif::AddBanding;
using benchgif::AddCrawl;
using benchgif::Crawl;
using benchgif::GifTimeline;

struct TestImage {
  int left, top, width, height;
  std::vector<uint8_t> indices;
  int delay, disposal, transparent;
  std::vector<GifColorType> local;  // empty: the global table
};

// Global table: black, red, green, blue, white, then unused entries.
const GifColorType kGlobal[8] = {{0, 0, 0},       {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                 {255, 255, 255}, {9, 9, 9},   {9, 9, 9},   {9, 9, 9}};

// Writes a 4x2 GIF with giflib's own encoder.
std::string WriteGif(const testsupport::TempDir& dir, const std::vector<TestImage>& images) {
  const std::string path = dir.File("test.gif");
  int err = 0;
  GifFileType* f = EGifOpenFileName(path.c_str(), false, &err);
  EXPECT_NE(f, nullptr);
  if (!f) return path;
  f->SWidth = 4;
  f->SHeight = 2;
  f->SColorResolution = 8;
  f->SBackGroundColor = 0;
  f->SColorMap = GifMakeMapObject(8, kGlobal);
  for (const TestImage& t : images) {
    SavedImage* s = GifMakeSavedImage(f, nullptr);
    s->ImageDesc.Left = t.left;
    s->ImageDesc.Top = t.top;
    s->ImageDesc.Width = t.width;
    s->ImageDesc.Height = t.height;
    s->ImageDesc.Interlace = false;
    s->ImageDesc.ColorMap =
        t.local.empty() ? nullptr : GifMakeMapObject(int(t.local.size()), t.local.data());
    s->RasterBits = static_cast<GifByteType*>(std::malloc(t.indices.size()));
    std::memcpy(s->RasterBits, t.indices.data(), t.indices.size());
    GraphicsControlBlock gcb{t.disposal, false, t.delay, t.transparent};
    EGifGCBToSavedExtension(&gcb, f, f->ImageCount - 1);
  }
  // EGifSpew frees the handle but not the tables and images put into it:
  // they are freed here, from pointers kept beforehand.
  GifFileType put{};
  put.SavedImages = f->SavedImages;
  put.ImageCount = f->ImageCount;
  ColorMapObject* global = f->SColorMap;
  EXPECT_EQ(EGifSpew(f), GIF_OK);
  GifFreeSavedImages(&put);
  GifFreeMapObject(global);
  return path;
}

// A picture as letters, row by row: K black, R red, G green, B blue, W white.
std::string Letters(const std::vector<uint8_t>& rgb) {
  std::string out;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    if (i > 0 && i % 12 == 0) out += '/';
    const uint32_t c = uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    out += c == 0          ? 'K'
           : c == 0xFF0000 ? 'R'
           : c == 0xFF00   ? 'G'
           : c == 0xFF     ? 'B'
           : c == 0xFFFFFF ? 'W'
                           : '?';
  }
  return out;
}

// One file with every mechanism a player must get right: a partial image
// with a transparent pixel, a delay that spans two frame times, restore to
// background, an image of delay 0 that is restored to what was before it,
// and a local colour table.
std::vector<TestImage> Mechanisms() {
  return {
      {0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {}},
      {1, 0, 2, 1, {2, 5}, 20, DISPOSE_BACKGROUND, 5, {}},
      {0, 1, 1, 1, {3}, 0, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR, {}},
      {3, 1, 1, 1, {1}, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {{0, 0, 0}, {255, 255, 255}}},
  };
}

TEST(GifTimeline, PlaysDisposalTransparencyDelaysAndLocalTables) {
  testsupport::TempDir dir;
  const std::string path = WriteGif(dir, Mechanisms());
  GifTimeline gif;
  std::string error;
  ASSERT_TRUE(gif.Open(path, &error)) << error;
  EXPECT_EQ(gif.Width(), 4);
  EXPECT_EQ(gif.Height(), 2);
  EXPECT_EQ(gif.ImageCount(), 4);
  EXPECT_EQ(gif.DurationCs(), 40);
  EXPECT_EQ(gif.ShortDelays(), 1);
  const struct {
    int64_t cs;
    const char* shown;
  } cases[] = {
      {0, "RRRR/RRRR"},  {9, "RRRR/RRRR"},
      {10, "RGRR/RRRR"},                      // the transparent pixel shows the red below
      {20, "RGRR/RRRR"},                      // still the second image: its delay is 20
      {30, "RKKR/RRRW"},                      // background restored; the blue pixel came and went
      {40, "RKKR/RRRW"}, {500, "RKKR/RRRW"},  // past the end the last picture stays
  };
  for (const auto& c : cases) EXPECT_EQ(Letters(gif.At(c.cs)), c.shown) << "at " << c.cs << " cs";
}

TEST(GifTimeline, SkippedTimesGiveTheSamePicturesAsEveryTime) {
  testsupport::TempDir dir;
  const std::string path = WriteGif(dir, Mechanisms());
  GifTimeline every, skipping;
  std::string error;
  ASSERT_TRUE(every.Open(path, &error)) << error;
  ASSERT_TRUE(skipping.Open(path, &error)) << error;
  std::vector<std::string> all;
  for (int cs = 0; cs <= 40; ++cs) all.push_back(Letters(every.At(cs)));
  for (int cs : {5, 31, 40}) EXPECT_EQ(Letters(skipping.At(cs)), all[cs]) << "at " << cs << " cs";
}

TEST(GifTimeline, RefusesWhatIsNoGif) {
  testsupport::TempDir dir;
  GifTimeline missing;
  std::string error;
  EXPECT_FALSE(missing.Open(dir.File("missing.gif"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

  const std::string text = "GIF89a but nothing after";
  ASSERT_TRUE(testsupport::WriteFile(dir.File("text.gif"), {text.begin(), text.end()}));
  GifTimeline cut;
  error.clear();
  EXPECT_FALSE(cut.Open(dir.File("text.gif"), &error));
  EXPECT_FALSE(error.empty());
}

TEST(Crawl, CountsOnlyPixelsSteadyInTheSource) {
  // Pixel by pixel: steady and kept, steady but changed in the GIF (crawl),
  // changed in the source and in the GIF, changed in the source only, and
  // steady with only the blue byte changed in the GIF.
  const std::vector<uint8_t> sourceBefore = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 7, 7, 7};
  const std::vector<uint8_t> source = {1, 2, 3, 1, 2, 3, 1, 2, 4, 1, 9, 3, 7, 7, 7};
  const std::vector<uint8_t> gifBefore = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  const std::vector<uint8_t> gif = {5, 5, 5, 6, 5, 5, 6, 5, 5, 5, 5, 5, 5, 5, 6};
  Crawl c;
  AddCrawl(sourceBefore.data(), source.data(), gifBefore.data(), gif.data(), 5, &c);
  EXPECT_EQ(c.pixels, 5);
  EXPECT_EQ(c.steady, 3);
  EXPECT_EQ(c.crawling, 2);
  // Pairs add up.
  AddCrawl(source.data(), source.data(), gif.data(), gif.data(), 5, &c);
  EXPECT_EQ(c.pixels, 10);
  EXPECT_EQ(c.steady, 8);
  EXPECT_EQ(c.crawling, 2);
}

// A block is banded when its mean is off by more than two levels on some
// primary; noise that averages out is not banding, and a partial block at
// the edge is not counted.
TEST(Banding, CountsBlocksWhoseMeanIsOff) {
  const int w = 20, h = 9;  // two whole blocks and a partial one across, one down
  struct Case {
    const char* name;
    int (*error)(int x, int y, int c);  // GIF minus source at a pixel
    int64_t banded;
  };
  const Case cases[] = {
      {"exact", [](int, int, int) { return 0; }, 0},
      {"two levels is within", [](int, int, int) { return 2; }, 0},
      {"three levels of green", [](int, int, int c) { return c == 1 ? 3 : 0; }, 2},
      {"grain of 20 levels that cancels", [](int x, int y, int) { return (x + y) % 2 ? 20 : -20; },
       0},
      {"the second block only", [](int x, int, int) { return x >= 8 && x < 16 ? -5 : 0; }, 1},
      {"the partial block only", [](int x, int, int) { return x >= 16 ? 9 : 0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> source(size_t(w) * h * 3), gif(source.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          const size_t i = (size_t(y) * w + x) * 3 + k;
          source[i] = 100;
          gif[i] = static_cast<uint8_t>(100 + c.error(x, y, k));
        }
    benchgif::Banding b;
    AddBanding(source.data(), gif.data(), w, h, &b);
    EXPECT_EQ(b.blocks, 2);
    EXPECT_EQ(b.banded, c.banded);
  }
}

}  // namespace
