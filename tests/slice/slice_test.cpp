// A synthetic 640x480 frame with a natural spread of colours goes the whole
// road: quantized, bytes exchanged, dithered, written as a still GIF and as a
// three-frame looping animation, then decoded with giflib and compared with
// what we handed the writer.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "engine/MakerInfo.h"
#include "gif/ZarpGIFFile.h"
#include "tests/color/SyntheticFrame.h"
#include "tests/support/Giflib.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Reduced {
  std::array<uint32_t, 256> palette{};
  uint32_t count = 0;
  std::vector<uint8_t> indices;
};

// The per-frame road of the exports: a fresh quantizer, a cleared palette,
// bytes 0 and 2 exchanged (and full alpha for the still), then dithering.
Reduced Reduce(std::vector<uint32_t> frame, uint32_t maxColors, bool fullAlpha) {
  Reduced r;
  CQuantizer q(maxColors, 8);
  q.ProcessRawImg32(frame.data(), kW, kH);
  CQuantizer::GetPaletteColors(q.root, r.palette.data(), &r.count);
  ZarpImgDither::BGRsToRGBs(frame.data(), kW * kH);
  if (fullAlpha) ZarpImgDither::SetFullAlpha(frame.data(), kW * kH);
  r.indices.assign(static_cast<size_t>(kW) * kH, 0);
  ZarpImgDither::DoDither32(frame.data(), kW, kH, r.palette.data(), r.indices.data());
  return r;
}

// A file in the suite's own temporary folder, removed at exit.
std::string TempFile(const char* name) {
  static const testsupport::TempDir dir("slice-tests");
  return dir.File(name);
}

void ExpectTable(const ColorMapObject* map, const std::array<uint32_t, 256>& pal,
                 const char* what) {
  ASSERT_NE(map, nullptr) << what;
  ASSERT_EQ(map->ColorCount, 256) << what;
  for (int i = 0; i < 256; ++i) {
    const GifColorType c = map->Colors[i];
    const uint32_t got = c.Red | (c.Green << 8) | (c.Blue << 16);
    ASSERT_EQ(got, pal[i] & 0x00FFFFFFu) << what << " entry " << i;
  }
}

// giflib hands rows top first; our index images are bottom row first.
void ExpectIndices(const SavedImage& img, const std::vector<uint8_t>& ours) {
  ASSERT_EQ(img.ImageDesc.Width, kW);
  ASSERT_EQ(img.ImageDesc.Height, kH);
  ASSERT_EQ(img.ImageDesc.Left, 0);
  ASSERT_EQ(img.ImageDesc.Top, 0);
  ASSERT_FALSE(img.ImageDesc.Interlace);
  for (int y = 0; y < kH; ++y) {
    ASSERT_EQ(std::memcmp(img.RasterBits + static_cast<size_t>(y) * kW,
                          ours.data() + static_cast<size_t>(kH - 1 - y) * kW, kW),
              0)
        << "row " << y << " from the top";
  }
}

// The decoded picture must look like the frame: dithering keeps local
// averages, so the colours of 8x8 blocks stay close. This catches exchanged
// components and flipped rows, which a comparison of indices alone passes.
double BlockDeviation(const SavedImage& img, const ColorMapObject* map,
                      const std::vector<uint32_t>& frame, bool flipRows = true) {
  constexpr int B = 8;
  double total = 0;
  for (int by = 0; by < kH; by += B) {
    for (int bx = 0; bx < kW; bx += B) {
      long long sum[3] = {0, 0, 0};
      for (int y = by; y < by + B; ++y) {
        const int frameRow = flipRows ? kH - 1 - y : y;
        for (int x = bx; x < bx + B; ++x) {
          const GifColorType c = map->Colors[img.RasterBits[static_cast<size_t>(y) * kW + x]];
          const uint32_t px = frame[static_cast<size_t>(frameRow) * kW + x];  // blue, green, red, x
          sum[0] += int(c.Blue) - int(px & 0xFF);
          sum[1] += int(c.Green) - int((px >> 8) & 0xFF);
          sum[2] += int(c.Red) - int((px >> 16) & 0xFF);
        }
      }
      for (long long s : sum) total += std::abs(static_cast<double>(s)) / (B * B);
    }
  }
  return total / (3.0 * (kW / B) * (kH / B));
}

void ExpectLooksLike(const SavedImage& img, const ColorMapObject* map,
                     const std::vector<uint32_t>& frame) {
  EXPECT_LT(BlockDeviation(img, map, frame), 3.0);
  // The same measure tells a picture upside down.
  EXPECT_GT(BlockDeviation(img, map, frame, false), 20.0);
}

TEST(Slice, StillGifDecodesToOurTablesAndIndices) {
  const auto frame = synthetic::NaturalFrame(kW, kH, 404);
  const Reduced r = Reduce(frame, 255, true);
  ASSERT_GT(r.count, 200u) << "the frame should need most of the palette";
  ASSERT_LE(r.count, 255u);
  EXPECT_EQ(r.palette[255], 0u);
  // Unfilled entries are black and take part in the search: the first of
  // them may serve dark pixels, so index 255 never appears.
  for (uint8_t i : r.indices) ASSERT_LE(i, r.count);

  const std::string path = TempFile("slice_still.gif");
  ZarpGIFFile gif;
  ASSERT_TRUE(gif.OpenForWriting(path.c_str(), kW, kH, r.palette.data(), true, false, false))
      << gif.ErrorText;
  ASSERT_TRUE(gif.WriteImage(r.indices.data(), kW, kH, r.palette.data(), 0, 0, false, nullptr))
      << gif.ErrorText;
  ASSERT_TRUE(gif.CloseFile()) << gif.ErrorText;

  const testsupport::GiflibFile g(path);
  ASSERT_TRUE(g.ok()) << "giflib could not read " << path << ": " << g.error_text;
  EXPECT_EQ(g->SWidth, kW);
  EXPECT_EQ(g->SHeight, kH);
  ExpectTable(g->SColorMap, r.palette, "global table");
  ASSERT_EQ(g->ImageCount, 1);
  const SavedImage& img = g->SavedImages[0];
  ExpectTable(img.ImageDesc.ColorMap, r.palette, "local table");
  EXPECT_EQ(img.ExtensionBlockCount, 0) << "no comment, looping or control block";
  EXPECT_EQ(g->ExtensionBlockCount, 0);
  ExpectIndices(img, r.indices);
  ExpectLooksLike(img, img.ImageDesc.ColorMap, frame);
}

TEST(Slice, LoopingAnimationDecodesFrameByFrame) {
  const std::string comment =
      std::string("Made with Flickerloom\r\n") + flickerloom::kMakerWebAddress;
  std::vector<std::vector<uint32_t>> frames;
  std::vector<Reduced> reduced;
  for (uint32_t seed : {11u, 12u, 13u}) {
    frames.push_back(synthetic::NaturalFrame(kW, kH, seed, 8 + static_cast<int>(seed)));
    reduced.push_back(Reduce(frames.back(), 256, false));
    ASSERT_GT(reduced.back().count, 200u);
  }
  ASSERT_NE(reduced[0].palette, reduced[1].palette) << "each frame gets its own palette";

  const std::string path = TempFile("slice_anim.gif");
  ZarpGIFFile gif;
  ASSERT_TRUE(gif.OpenForWriting(path.c_str(), kW, kH, nullptr, false, true, true))
      << gif.ErrorText;
  ASSERT_TRUE(gif.WriteComment(comment.c_str())) << gif.ErrorText;
  ZarpGIFFile::GraphicControlExtension record;
  record.BlockSize = 4;
  record.Flags = 0;
  record.DelayTime = 10;
  record.TransparentIndex = 0;
  for (const Reduced& r : reduced)
    ASSERT_TRUE(gif.WriteImage(r.indices.data(), kW, kH, r.palette.data(), 0, 0, false, &record))
        << gif.ErrorText;
  ASSERT_TRUE(gif.CloseFile()) << gif.ErrorText;

  const testsupport::GiflibFile g(path);
  ASSERT_TRUE(g.ok()) << "giflib could not read " << path << ": " << g.error_text;
  EXPECT_EQ(g->SWidth, kW);
  EXPECT_EQ(g->SHeight, kH);
  EXPECT_EQ(g->SColorMap, nullptr) << "no global table";
  ASSERT_EQ(g->ImageCount, 3);

  // Before the first image: the looping block, the comment, its control block.
  const SavedImage& first = g->SavedImages[0];
  ASSERT_EQ(first.ExtensionBlockCount, 4);
  const ExtensionBlock* ext = first.ExtensionBlocks;
  EXPECT_EQ(ext[0].Function, APPLICATION_EXT_FUNC_CODE);
  ASSERT_EQ(ext[0].ByteCount, 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext[0].Bytes), 11), "NETSCAPE2.0");
  EXPECT_EQ(ext[1].Function, CONTINUE_EXT_FUNC_CODE);
  ASSERT_EQ(ext[1].ByteCount, 3);
  EXPECT_EQ(ext[1].Bytes[0], 1);
  EXPECT_EQ(ext[1].Bytes[1] | (ext[1].Bytes[2] << 8), 0) << "repeat forever";
  EXPECT_EQ(ext[2].Function, COMMENT_EXT_FUNC_CODE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext[2].Bytes), ext[2].ByteCount), comment);
  EXPECT_EQ(ext[3].Function, GRAPHICS_EXT_FUNC_CODE);

  for (int i = 0; i < 3; ++i) {
    const SavedImage& img = g->SavedImages[i];
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(g.gif, i, &gcb), GIF_OK) << "frame " << i;
    EXPECT_EQ(gcb.DelayTime, 10) << "frame " << i;
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(gcb.DisposalMode, DISPOSAL_UNSPECIFIED);
    EXPECT_FALSE(gcb.UserInputFlag);
    if (i > 0) {
      EXPECT_EQ(img.ExtensionBlockCount, 1) << "only the control block before frame " << i;
    }
    ExpectTable(img.ImageDesc.ColorMap, reduced[i].palette, "local table");
    ExpectIndices(img, reduced[i].indices);
    ExpectLooksLike(img, img.ImageDesc.ColorMap, frames[i]);
  }
}

}  // namespace
