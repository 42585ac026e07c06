// Files made by giflib's encoder read to what giflib's own decoder gives.
#include <gif_lib.h>

#include <memory>
#include <random>

#include "tests/gif/reader_support.h"

using namespace readertest;

namespace {

struct GiflibImage {
  int w, h, left, top;
  // A width of n bits means 2^n entries. When this is 0 the picture is drawn with the global
  // table, so globalBits must then be nonzero, or the comparison finds no colour table at all.
  int localBits;  // 0: no local table
  bool interlace;
  int delay;  // -1: no graphic control before the image
  // Empty: no comment extension is written.
  std::string comment;
  bool unknownExtension;
};

struct GiflibCase {
  const char* name;
  bool gif89;
  int screenW, screenH;
  int globalBits;  // 0: no global table
  std::vector<GiflibImage> images;
};

// unique_ptr skips the deleter for a null pointer, so an empty Map can stand for "no table" and be
// passed to giflib as null.
struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using Map = std::unique_ptr<ColorMapObject, MapDeleter>;

// The seed fixes the colours, so a failure repeats with the same table. The entry count is a power
// of two because GifMakeMapObject refuses other sizes.
Map MakeMap(int bits, uint32_t seed) {
  if (bits == 0) return nullptr;
  std::vector<GifColorType> colours(size_t(1) << bits);
  std::mt19937 rng(seed);
  for (auto& c : colours) c = {GifByteType(rng()), GifByteType(rng()), GifByteType(rng())};
  return Map(GifMakeMapObject(int(colours.size()), colours.data()));
}

// Stored row order of an interlaced image of height h.
std::vector<int> FileRowOrder(int h, bool interlace) {
  std::vector<int> rows;
  if (!interlace) {
    for (int r = 0; r < h; ++r) rows.push_back(r);
    return rows;
  }
  // Four passes, each with its own first row and step. Height 5 gives 0, 4, 2, 1, 3; height 1
  // gives just row 0, since the later passes start beyond the image.
  const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int r = starts[pass]; r < h; r += steps[pass]) rows.push_back(r);
  return rows;
}

// Writes the case with giflib's encoder; returns the pictures (top row first).
std::vector<Bytes> EncodeWithGiflib(const GiflibCase& c, const char* path) {
  int err = 0;
  // false lets giflib overwrite a file that already exists at the path.
  GifFileType* g = EGifOpenFileName(path, false, &err);
  EXPECT_NE(g, nullptr) << err;
  if (!g) return {};
  // Must come before the screen descriptor, because EGifPutScreenDesc writes the signature.
  EGifSetGifVersion(g, c.gif89);
  Map global = MakeMap(c.globalBits, 1);
  EXPECT_EQ(EGifPutScreenDesc(g, c.screenW, c.screenH, 8, 0, global.get()), GIF_OK);

  std::vector<Bytes> pictures;
  std::mt19937 rng(99);
  for (size_t i = 0; i < c.images.size(); ++i) {
    const GiflibImage& im = c.images[i];
    if (im.unknownExtension) {
      // The data holds the bytes that introduce an image, an extension and the trailer, and a
      // zero. A reader that searched the data instead of stepping over it by its length would go
      // astray here.
      const uint8_t data[] = {0x2C, 0x21, 0x3B, 0x00, 0x07};
      EXPECT_EQ(EGifPutExtension(g, 0x42, sizeof(data), data), GIF_OK);
    }
    if (!im.comment.empty()) {
      // Sub-blocks of 255, 255, ... bytes and the rest.
      EXPECT_EQ(EGifPutExtensionLeader(g, COMMENT_EXT_FUNC_CODE), GIF_OK);
      // A sub-block's length is one byte, hence at most 255. 600 characters become blocks of 255,
      // 255 and 90; exactly 255 become one full block.
      for (size_t at = 0; at < im.comment.size(); at += 255)
        EXPECT_EQ(EGifPutExtensionBlock(g, int(std::min<size_t>(255, im.comment.size() - at)),
                                        im.comment.data() + at),
                  GIF_OK);
      EXPECT_EQ(EGifPutExtensionTrailer(g), GIF_OK);
    }
    if (im.delay >= 0) {
      // The delay is stored low byte first: 0x1234 goes out as 0x34, 0x12. The flags byte is 5 and
      // the transparent index 3.
      const uint8_t gce[4] = {0x04 | 0x01, uint8_t(im.delay), uint8_t(im.delay >> 8), 3};
      EXPECT_EQ(EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
    }
    // These seeds differ from the global table's seed 1, so using the wrong table shows up in the
    // palette comparison.
    Map local = MakeMap(im.localBits, uint32_t(100 + i));
    EXPECT_EQ(EGifPutImageDesc(g, im.left, im.top, im.w, im.h, im.interlace, local.get()), GIF_OK);
    const int bits = im.localBits ? im.localBits : c.globalBits;
    Bytes picture(size_t(im.w) * im.h);
    // The modulus keeps each index inside the table in force. The loop below then reads entries it
    // has already overwritten, so the first third ends up as one run of picture[0]: 11 equal
    // pixels of the 35 in a 7×5 image. The rest stays noise.
    for (auto& p : picture) p = uint8_t(rng() % (1u << bits));
    // Runs as well as noise, so that strings of the table get used.
    for (size_t k = 0; k < picture.size() / 3; ++k) picture[k] = picture[k / 7];
    // The encoder stores lines in the order they arrive and the interlace argument just sets the
    // flag, so the rows must be handed over in pass order. The picture itself stays top row first.
    for (int row : FileRowOrder(im.h, im.interlace))
      EXPECT_EQ(EGifPutLine(g, picture.data() + size_t(row) * im.w, im.w), GIF_OK);
    // giflib's encoder keeps its copy of a local table after the image and
    // never frees it.
    if (g->Image.ColorMap) {
      GifFreeMapObject(g->Image.ColorMap);
      // Cleared so that later calls on g do not meet the freed pointer.
      g->Image.ColorMap = nullptr;
    }
    pictures.push_back(std::move(picture));
  }
  EXPECT_EQ(EGifCloseFile(g, &err), GIF_OK) << err;
  return pictures;
}

// Red sits in the low byte and the top byte is always 0xFF: red 0x12, green 0x34, blue 0x56 give
// 0xFF563412.
uint32_t Entry(const GifColorType& c) {
  return 0xFF000000u | c.Red | (c.Green << 8) | (uint32_t(c.Blue) << 16);
}

// Compares what our reader recorded with giflib's decoding of `path`.
void ExpectSameAsGiflib(const char* path, const std::vector<Bytes>& pictures) {
  const testsupport::GiflibFile g(path);
  ASSERT_TRUE(g.ok()) << g.error_text;
  // Fatal, since the loop indexes Loaded() and pictures by giflib's image count.
  ASSERT_EQ(Loaded().size(), size_t(g->ImageCount));
  for (int i = 0; i < g->ImageCount; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const SavedImage& s = g->SavedImages[i];
    const LoadedImage& ours = Loaded()[size_t(i)];
    const int w = s.ImageDesc.Width, h = s.ImageDesc.Height;
    ASSERT_EQ(ours.w, w);
    ASSERT_EQ(ours.h, h);
    EXPECT_EQ(ours.left, s.ImageDesc.Left);
    EXPECT_EQ(ours.top, s.ImageDesc.Top);
    // giflib has already put interlaced rows back in order here, so the raster is top row first in
    // both cases.
    const Bytes theirs(s.RasterBits, s.RasterBits + size_t(w) * h);
    EXPECT_EQ(theirs, pictures[size_t(i)]) << "giflib disagrees with the encoded picture";
    EXPECT_EQ(ours.bits, BottomUp(theirs, w, h));

    // A local table takes precedence over the global one. Entries past ColorCount are not
    // compared, as giflib has nothing to set against them.
    const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : g->SColorMap;
    ASSERT_NE(map, nullptr);
    for (int k = 0; k < map->ColorCount; ++k)
      ASSERT_EQ(ours.palette[k], Entry(map->Colors[k])) << "entry " << k;

    // The last graphic control and the last comment before the image.
    const ExtensionBlock* control = nullptr;
    std::string comment;
    bool hasComment = false;
    for (int e = 0; e < s.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = s.ExtensionBlocks[e];
      if (b.Function == GRAPHICS_EXT_FUNC_CODE) {
        // Overwritten by each later control, so the last one before the image remains.
        control = &b;
      } else if (b.Function == COMMENT_EXT_FUNC_CODE) {
        comment.assign(reinterpret_cast<const char*>(b.Bytes), size_t(b.ByteCount));
        hasComment = true;
        // giflib keeps the first sub-block under the comment label and the following ones as
        // continuation entries. A 600-byte comment is thus joined from three entries.
        for (int k = e + 1;
             k < s.ExtensionBlockCount && s.ExtensionBlocks[k].Function == CONTINUE_EXT_FUNC_CODE;
             ++k)
          comment.append(reinterpret_cast<const char*>(s.ExtensionBlocks[k].Bytes),
                         size_t(s.ExtensionBlocks[k].ByteCount));
      }
    }
    ASSERT_EQ(ours.hasControl, control != nullptr);
    if (control) {
      ASSERT_EQ(control->ByteCount, 4);
      EXPECT_EQ(ours.control.BlockSize, 4);
      EXPECT_EQ(ours.control.Flags, control->Bytes[0]);
      EXPECT_EQ(ours.control.DelayTime, control->Bytes[1] | (control->Bytes[2] << 8));
      EXPECT_EQ(ours.control.TransparentIndex, control->Bytes[3]);
    }
    EXPECT_EQ(ours.hasComment, hasComment);
    EXPECT_EQ(ours.comment, comment);
  }
}

class ReaderGiflib : public testing::TestWithParam<GiflibCase> {};

TEST_P(ReaderGiflib, ReadsWhatGiflibReads) {
  const GiflibCase& c = GetParam();
  TempFile file;
  const std::vector<Bytes> pictures = EncodeWithGiflib(c, file.path());
  const Bytes bytes = testsupport::ReadFile(file.path());
  ASSERT_GE(bytes.size(), 6u);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 6), c.gif89 ? "GIF89a" : "GIF87a");

  ZarpGIFFile gif;
  const LoadOutcome r = LoadBytes(gif, bytes);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, int32_t(c.images.size()));
  ExpectSameAsGiflib(file.path(), pictures);

  // Stray bytes after the global table and before the trailer change nothing.
  Bytes stray = bytes;
  // 6 signature bytes and 7 of screen descriptor, then 3 bytes for each of the 2^globalBits
  // entries: 781 for an 8-bit table.
  const size_t afterTable = 13 + (c.globalBits ? 3u << c.globalBits : 0u);
  stray.insert(stray.end() - 1, {0x00, 0x01, 0x80});
  // None of the inserted bytes introduces an image, an extension or the trailer.
  stray.insert(stray.begin() + long(afterTable), {0x00, 0xFF, 0x17});
  const LoadOutcome s = LoadBytes(gif, stray);
  ASSERT_TRUE(s.ok) << s.error;
  // The file at this path was not changed, so giflib's reading of the original bytes is still the
  // measure.
  ExpectSameAsGiflib(file.path(), pictures);
}

std::string LongText(size_t n) {
  // The text repeats every 90 characters, which does not divide 255. A lost or swapped sub-block
  // therefore changes the result.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(' ' + i % 90);
  return s;
}

// The heights 1, 2, 5, 9 and 17 leave some interlace passes empty or add a row to the first one; 5
// is the smallest height that uses all four. The delay 0x1234 needs both of its bytes, and the
// comments of 600 and 255 characters test several sub-blocks and one exactly full. Names become
// part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderGiflib,
    testing::Values(
        GiflibCase{"gif87aTwoColours", false, 7, 5, 1, {{7, 5, 0, 0, 0, false, -1, "", false}}},
        GiflibCase{"gif87aFourColours", false, 9, 9, 2, {{9, 9, 0, 0, 0, false, -1, "", false}}},
        GiflibCase{"sixteenColours", true, 33, 20, 4, {{33, 20, 0, 0, 0, false, -1, "", false}}},
        GiflibCase{
            "fullTableLargeNoisy", true, 300, 200, 8, {{300, 200, 0, 0, 0, false, -1, "", false}}},
        GiflibCase{"localTablesAfterGlobal",
                   true,
                   40,
                   30,
                   3,
                   {{40, 30, 0, 0, 8, false, 10, "", false},
                    {16, 16, 3, 4, 4, false, 10, "", false},
                    {10, 12, 30, 18, 0, false, -1, "", false},
                    {5, 5, 1, 1, 1, false, -1, "", false}}},
        GiflibCase{"interlacedHeights",
                   true,
                   64,
                   64,
                   8,
                   {{5, 1, 0, 0, 0, true, -1, "", false},
                    {5, 2, 0, 0, 0, true, -1, "", false},
                    {6, 5, 0, 0, 2, true, -1, "", false},
                    {7, 9, 0, 0, 0, true, -1, "", false},
                    {8, 17, 0, 0, 5, true, -1, "", false},
                    {50, 64, 0, 0, 0, true, -1, "", false}}},
        GiflibCase{"commentsControlsUnknownExtensions",
                   true,
                   20,
                   20,
                   4,
                   {{20, 20, 0, 0, 0, false, 10, LongText(600), true},
                    {20, 20, 0, 0, 0, false, -1, "", true},
                    {4, 4, 16, 16, 0, false, 0x1234, "short", false},
                    {4, 4, 0, 0, 0, true, -1, LongText(255), false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
