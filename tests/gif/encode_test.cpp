// Encoding an image apart from the file: the same bytes as WriteImage, LZW
// data compressed elsewhere, and the header and image choices beyond the
// classic ones, read back by giflib.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gif/ZarpGIFFile.h"
#include "tests/gif/writer_support.h"

using giftest::BudgetStream;
using giftest::Bytes;
using giftest::TempPath;
using GCE = ZarpGIFFile::GraphicControlExtension;
using Layout = ZarpGIFFile::ImageLayout;
using Encoded = ZarpGIFFile::EncodedImage;

namespace {

// Each row drives one parameterised run. The flags control and table only choose whether the
// control extension and palette handed to the helpers are used or replaced by null. The name
// becomes the suffix of the gtest case, so it has to be unique and made of letters, digits and
// underscores.
struct ImageCase {
  const char* name;
  int w, h;
  uint16_t x, y;
  bool control, table, interlaced;
};

// Sizes whose data end just before, on and after a sub-block boundary come
// from the noise; the 1x1 image has a single short block.
const ImageCase kImages[] = {
    {"one_pixel_bare", 1, 1, 0, 0, false, false, false},
    {"control_and_table", 97, 61, 0, 0, true, true, false},
    {"offset_interlaced", 40, 33, 7, 300, true, false, true},
    {"wide_strip_table_only", 300, 7, 1, 2, false, true, false},
};

// Builds the reference file with WriteImage. The screen is 400x400, and each row of kImages has to
// fit it: the interlaced one ends at row 300 + 33 = 333. The stream is read only after CloseFile,
// so whatever closing adds is compared too.
Bytes ClassicBytes(const ImageCase& c, const Bytes& img, const uint32_t* pal, const GCE* gce) {
  BudgetStream s(SIZE_MAX);
  ZarpGIFFile gif;
  EXPECT_TRUE(gif.OpenStreamForWriting(s.file, 400, 400, nullptr, false, true, true));
  EXPECT_TRUE(gif.WriteImage(img.data(), c.w, c.h, c.table ? pal : nullptr, c.x, c.y, c.interlaced,
                             c.control ? gce : nullptr));
  EXPECT_TRUE(gif.CloseFile());
  return s.written;
}

// Control and Palette are stored as plain pointers, so the caller's extension and palette must
// outlive the encode call. PaletteBits keeps its default, which gives the 256-entry table the size
// check below expects.
Layout LayoutOf(const ImageCase& c, const uint32_t* pal, const GCE* gce) {
  Layout l;
  l.Left = c.x;
  l.Top = c.y;
  l.Width = c.w;
  l.Height = c.h;
  l.Interlaced = c.interlaced;
  l.Control = c.control ? gce : nullptr;
  l.Palette = c.table ? pal : nullptr;
  return l;
}

// The open arguments must stay equal to those in ClassicBytes; then any difference between the two
// files comes from the image and not from the header.
Bytes WrittenBytes(const Encoded& image) {
  BudgetStream s(SIZE_MAX);
  ZarpGIFFile gif;
  EXPECT_TRUE(gif.OpenStreamForWriting(s.file, 400, 400, nullptr, false, true, true));
  EXPECT_TRUE(gif.WriteEncodedImage(image));
  EXPECT_TRUE(gif.CloseFile());
  return s.written;
}

class EncodeLikeWriteImage : public testing::TestWithParam<ImageCase> {};

// Compares three routes to one image: WriteImage, EncodeImage followed by WriteEncodedImage, and
// EncodeCompressedImage fed with codes from Compress.
TEST_P(EncodeLikeWriteImage, EncodedThenWrittenGivesTheSameFile) {
  const ImageCase& c = GetParam();
  const Bytes img = giftest::NoisyIndices(c.w, c.h, 9);
  const auto pal = giftest::TestPalette(4);
  GCE gce;
  gce.DelayTime = 10;
  const Bytes classic = ClassicBytes(c, img, pal.data(), &gce);

  Encoded image;
  GifError why = GifError::None;
  ASSERT_TRUE(ZarpGIFFile::EncodeImage(img.data(), LayoutOf(c, pal.data(), &gce), image, &why));
  // A graphic control extension takes 8 bytes: introducer, label, block size, four data bytes and
  // a terminator. A full local table takes 256 * 3 = 768.
  EXPECT_EQ(image.ControlSize, c.control ? 8u : 0u);
  EXPECT_EQ(image.TableSize, c.table ? 768u : 0u);
  EXPECT_TRUE(WrittenBytes(image) == classic);

  // The same codes handed over already compressed (rows in file order).
  Bytes fileOrder(img.size());
  // EncodeImage gets the rows bottom first, while Compress must be given them as the file stores
  // them. The flip has to come before Interlace, because the interlace passes count rows from the
  // top of the picture.
  ZarpGIFFile::FlipImg(img.data(), fileOrder.data(), c.w, c.h);
  if (c.interlaced) {
    ASSERT_TRUE(ZarpGIFFile::Interlace(fileOrder.data(), c.w, c.h));
  }
  uint8_t* packed = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(ZarpGIFFile::Compress(fileOrder.data(), c.w, c.h, nullptr, packed, size));
  Encoded precompressed;
  // The 8 is the minimum code size and has to match the codes Compress produced for 8-bit indices.
  const bool ok = ZarpGIFFile::EncodeCompressedImage(
      packed, size_t(size), 8, LayoutOf(c, pal.data(), &gce), precompressed, &why);
  // Compress hands over an array the caller must delete. It is released before the ASSERT, since a
  // failing ASSERT returns at once and would leak it. The comparison below runs after the release,
  // so the encoded image cannot lean on this buffer.
  delete[] packed;
  ASSERT_TRUE(ok);
  EXPECT_TRUE(precompressed.Bytes == image.Bytes);
}

INSTANTIATE_TEST_SUITE_P(Images, EncodeLikeWriteImage, testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

// Threads encoding at once get the bytes one thread gets.
TEST(EncodeConcurrent, EveryThreadGetsTheSerialBytes) {
  // The name stays empty because this case is never registered as a parameter and so names no
  // test.
  const ImageCase c{"", 160, 120, 0, 0, true, true, false};
  const auto pal = giftest::TestPalette(2);
  GCE gce;
  std::vector<Bytes> images;
  // A different seed for each image makes the expected bytes differ, so output that ended up with
  // the wrong thread would show.
  for (uint32_t k = 0; k < 8; ++k) images.push_back(giftest::NoisyIndices(c.w, c.h, k));
  // The palette and the control extension are shared by all threads and only read here; the result
  // and the error code are local to each call. EXPECT is used because ASSERT needs a function
  // returning void.
  auto encode = [&](size_t k) {
    Encoded e;
    GifError why = GifError::None;
    EXPECT_TRUE(ZarpGIFFile::EncodeImage(images[k].data(), LayoutOf(c, pal.data(), &gce), e, &why));
    return e.Bytes;
  };
  // The parallel vector gets its full size up front, so each thread assigns to its own element and
  // nothing reallocates while they run. The serial results are finished before the first thread
  // starts.
  std::vector<Bytes> serial, parallel(images.size());
  for (size_t k = 0; k < images.size(); ++k) serial.push_back(encode(k));
  std::vector<std::thread> threads;
  // k is captured by value because the loop variable moves on while the thread runs.
  for (size_t k = 0; k < images.size(); ++k)
    threads.emplace_back([&, k] { parallel[k] = encode(k); });
  // Joining all threads first makes their results visible here and keeps the captured locals alive
  // long enough.
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < images.size(); ++k) EXPECT_TRUE(parallel[k] == serial[k]) << k;
}

TEST(EncodeRefusals, InvalidInputGivesTheWritersTextAndNothing) {
  // Four bytes are far fewer than the 1x65536 case would need, so that refusal has to happen
  // before any pixel is read.
  const uint8_t px[4] = {};
  const auto pal = giftest::TestPalette(1);
  struct Case {
    const char* name;
    Layout layout;
    const uint8_t* bits;
  };
  auto layout = [&](int w, int h, const uint32_t* table, int bits) {
    Layout l;
    l.Width = w;
    l.Height = h;
    l.Palette = table;
    l.PaletteBits = bits;
    return l;
  };
  // Each row breaks one rule. A height of 65536 is one more than the 16-bit field of an image
  // descriptor holds, and table sizes of 0 and 9 bits lie just outside 1 to 8.
  const Case cases[] = {
      {"no data", layout(1, 1, nullptr, 8), nullptr},
      {"zero width", layout(0, 1, nullptr, 8), px},
      {"too tall", layout(1, 65536, nullptr, 8), px},
      {"table of 0 bits", layout(1, 1, pal.data(), 0), px},
      {"table of 9 bits", layout(1, 1, pal.data(), 9), px},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout& l = c.layout;
    Encoded out;
    // Old content is put in first, so an empty result proves that a refused encode clears the
    // output and does not merely leave it alone.
    out.Bytes = {1, 2, 3};
    GifError why = GifError::None;
    EXPECT_FALSE(ZarpGIFFile::EncodeImage(c.bits, l, out, &why));
    EXPECT_EQ(why, GifError::InvalidImage);
    EXPECT_TRUE(out.Bytes.empty());
    // Reset so that the check after the second call cannot pass on the code the first call left.
    why = GifError::None;
    // With null data the size is still 4, so the missing pointer is the cause of the refusal and
    // not an empty length.
    EXPECT_FALSE(ZarpGIFFile::EncodeCompressedImage(c.bits, c.bits ? 1 : 4, 8, l, out, &why));
    EXPECT_EQ(why, GifError::InvalidImage);
  }
  // The layout is a valid 1x1 image, leaving the minimum code size as the only reason to refuse. 1
  // and 9 are the nearest values outside the range 2 to 8.
  for (const int minCodeSize : {0, 1, 9, 12}) {
    SCOPED_TRACE(minCodeSize);
    Encoded out;
    GifError why = GifError::None;
    EXPECT_FALSE(ZarpGIFFile::EncodeCompressedImage(px, 1, minCodeSize, layout(1, 1, nullptr, 8),
                                                    out, &why));
    EXPECT_EQ(why, GifError::InvalidImage);
  }

  // Nothing reaches a closed writer, and an empty image is refused.
  Encoded good;
  GifError why = GifError::None;
  ASSERT_TRUE(ZarpGIFFile::EncodeImage(px, layout(1, 1, nullptr, 8), good, &why));
  ZarpGIFFile closed;
  // A writer that was never opened returns false but records no failure: Error stays None and the
  // text stays empty.
  EXPECT_FALSE(closed.WriteEncodedImage(good));
  EXPECT_EQ(closed.Error, GifError::None);
  EXPECT_STREQ(closed.ErrorText, "");
  BudgetStream s(SIZE_MAX);
  ZarpGIFFile gif;
  ASSERT_TRUE(gif.OpenStreamForWriting(s.file, 1, 1, nullptr, false, false, false));
  EXPECT_FALSE(gif.WriteEncodedImage(Encoded{}));
  EXPECT_EQ(gif.Error, GifError::InvalidImage);
  // The 13 bytes are the 6-byte signature and the 7-byte screen descriptor. With no global table
  // or loop extension requested, the refused image has added nothing, and the file can still be
  // closed normally.
  EXPECT_EQ(s.written.size(), 13u);
  EXPECT_TRUE(gif.CloseFile());
}

TEST(EncodeDelay, SetLateIsWhatTheReaderSees) {
  const uint8_t px = 0;
  GCE gce;
  gce.DelayTime = 10;
  Layout l;
  l.Width = l.Height = 1;
  Encoded bare, timed;
  GifError why = GifError::None;
  ASSERT_TRUE(ZarpGIFFile::EncodeImage(&px, l, bare, &why));
  // Without a control extension there is no place in the encoded bytes for a delay, so SetDelay
  // reports false.
  EXPECT_FALSE(bare.SetDelay(30));
  l.Control = &gce;
  ASSERT_TRUE(ZarpGIFFile::EncodeImage(&px, l, timed, &why));
  // The two bytes of 0x1234 differ, so storing them in the wrong order would read back as 0x3412.
  ASSERT_TRUE(timed.SetDelay(0x1234));

  TempPath path("delay.gif");
  ZarpGIFFile gif;
  ASSERT_TRUE(gif.OpenForWriting(path.path.c_str(), 1, 1, giftest::TestPalette(0).data(), true,
                                 true, true));
  ASSERT_TRUE(gif.WriteEncodedImage(timed));
  ASSERT_TRUE(gif.CloseFile());
  testsupport::GiflibFile d(path.path);
  ASSERT_TRUE(d.ok()) << d.error;
  GraphicsControlBlock gcb;
  ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, 0, &gcb), GIF_OK);
  EXPECT_EQ(gcb.DelayTime, 0x1234);
}

// ---- header and image choices beyond the classic ones ----------------------------

// The NETSCAPE2.0 loop count giflib read before the first image, or -1.
int LoopCountOf(const GifFileType* gif) {
  // The file must hold at least one image, because giflib attaches the extensions read ahead of an
  // image to that image.
  const SavedImage& im = gif->SavedImages[0];
  // giflib keeps the application identifier and its data sub-block as two neighbouring entries, so
  // the loop stops one short of the end to have a following entry to look at.
  for (int e = 0; e + 1 < im.ExtensionBlockCount; ++e) {
    const ExtensionBlock& b = im.ExtensionBlocks[e];
    const ExtensionBlock& sub = im.ExtensionBlocks[e + 1];
    // The data sub-block is an identifier of 1 and the count with its low byte first: bytes 3 and
    // 0 give 3, and 255 and 255 give 65535.
    if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
        std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount == 3 && sub.Bytes[0] == 1)
      return sub.Bytes[1] | sub.Bytes[2] << 8;
  }
  return -1;
}

TEST(WriterOptions, GlobalTableSizesAndLoopCountsReadBack) {
  struct Case {
    int tableBits;  // 0: no global table
    int loopCount;
  };
  const auto pal = giftest::TestPalette(17);
  // The counts cover both ends: -1 writes no loop extension, while 0 is a real stored count and
  // has to read back as 0.
  for (const Case& c : {Case{1, -1}, Case{4, 0}, Case{8, 3}, Case{0, 65535}, Case{2, 1}}) {
    SCOPED_TRACE(testing::Message() << c.tableBits << " bits, loop " << c.loopCount);
    TempPath path("options.gif");
    ZarpGIFFile::HeaderOptions options;
    options.GlobalPalette = c.tableBits ? pal.data() : nullptr;
    options.GlobalPaletteBits = c.tableBits ? c.tableBits : 8;
    options.LoopCount = c.loopCount;
    ZarpGIFFile gif;
    ASSERT_TRUE(gif.OpenForWriting(path.path.c_str(), 5, 4, options));
    // An image with indices the smallest table holds; its own table only
    // when there is no global one.
    const Bytes img(20, 1);
    ASSERT_TRUE(
        gif.WriteImage(img.data(), 5, 4, c.tableBits ? nullptr : pal.data(), 0, 0, false, nullptr));
    ASSERT_TRUE(gif.CloseFile());

    testsupport::GiflibFile d(path.path);
    ASSERT_TRUE(d.ok()) << d.error;
    if (c.tableBits) {
      ASSERT_NE(d.gif->SColorMap, nullptr);
      // The table holds 1 << bits colours, so 1, 4, 8 and 2 bits give 2, 16, 256 and 4.
      ASSERT_EQ(d.gif->SColorMap->ColorCount, 1 << c.tableBits);
      for (int i = 0; i < (1 << c.tableBits); ++i) {
        // A palette entry carries red in its lowest byte, green in the next and blue in the third.
        EXPECT_EQ(d.gif->SColorMap->Colors[i].Red, pal[i] & 0xFF);
        EXPECT_EQ(d.gif->SColorMap->Colors[i].Blue, (pal[i] >> 16) & 0xFF);
      }
    } else {
      EXPECT_EQ(d.gif->SColorMap, nullptr);
    }
    ASSERT_EQ(d.gif->ImageCount, 1);
    EXPECT_EQ(LoopCountOf(d.gif), c.loopCount);
  }
}

TEST(WriterOptions, ClassicChoicesGiveTheClassicHeader) {
  const auto pal = giftest::TestPalette(3);
  for (const bool global : {false, true})
    for (const bool loop : {false, true}) {
      SCOPED_TRACE(testing::Message() << global << loop);
      BudgetStream classic(SIZE_MAX), chosen(SIZE_MAX);
      ZarpGIFFile a, b;
      ASSERT_TRUE(a.OpenStreamForWriting(classic.file, 9, 8, pal.data(), global, true, loop));
      ZarpGIFFile::HeaderOptions options;
      // The older call passes the palette every time and lets a flag decide; here a null pointer
      // means no global table. Its loop flag corresponds to a count of 0, and its absence to -1.
      options.GlobalPalette = global ? pal.data() : nullptr;
      options.LoopCount = loop ? 0 : -1;
      ASSERT_TRUE(b.OpenStreamForWriting(chosen.file, 9, 8, options));
      ASSERT_TRUE(a.CloseFile());
      ASSERT_TRUE(b.CloseFile());
      EXPECT_TRUE(classic.written == chosen.written);
    }
}

TEST(WriterOptions, OutOfRangeChoicesAreRefusedBeforeAnyByte) {
  const auto pal = giftest::TestPalette(3);
  struct Case {
    int bits, loop;
  };
  // One value is out of range in each row, next to an accepted limit: 0 and 9 around 1 to 8 bits,
  // -2 and 65536 around -1 to 65535.
  for (const Case& c : {Case{0, 0}, Case{9, 0}, Case{8, -2}, Case{8, 65536}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " " << c.loop);
    BudgetStream s(SIZE_MAX);
    ZarpGIFFile::HeaderOptions options;
    options.GlobalPalette = pal.data();
    options.GlobalPaletteBits = c.bits;
    options.LoopCount = c.loop;
    ZarpGIFFile gif;
    EXPECT_FALSE(gif.OpenStreamForWriting(s.file, 1, 1, options));
    EXPECT_EQ(gif.Error, GifError::InvalidOpen);
    EXPECT_TRUE(s.written.empty());
    EXPECT_EQ(gif.FileHandle, nullptr);
    std::fclose(s.file);  // refused: the stream stays the caller's
  }
}

// Images smaller than the screen at an offset, with transparency and
// disposal, one served by the global table and one with a small local
// table from codes compressed elsewhere.
TEST(WriterOptions, PlacedTransparentImagesReadBack) {
  const auto global = giftest::TestPalette(11);
  const auto local = giftest::TestPalette(12);
  TempPath path("placed.gif");
  ZarpGIFFile::HeaderOptions options;
  options.GlobalPalette = global.data();
  options.LoopCount = 0;
  ZarpGIFFile gif;
  ASSERT_TRUE(gif.OpenForWriting(path.path.c_str(), 20, 10, options));

  GCE first;
  first.DelayTime = 7;
  first.SetTransparency(true, 5);
  first.SetDisposal(2);
  const Bytes full = giftest::NoisyIndices(6, 3, 8);  // bottom row first
  Layout a;
  a.Left = 4;
  a.Top = 2;
  a.Width = 6;
  a.Height = 3;
  a.Control = &first;
  Encoded ea;
  GifError why = GifError::None;
  ASSERT_TRUE(ZarpGIFFile::EncodeImage(full.data(), a, ea, &why));
  ASSERT_TRUE(gif.WriteEncodedImage(ea));

  // 2x2 pixels 0 1 / 2 3 at minimum code size 2 (clear 4, end 5): a clear
  // code before every pair keeps all codes at 3 bits.
  const Bytes lzw = giftest::PackCodes({{4, 3}, {0, 3}, {1, 3}, {4, 3}, {2, 3}, {3, 3}, {5, 3}});
  GCE second;
  second.DelayTime = 9;
  second.SetDisposal(3);
  Layout b;
  // The image spans columns 17 to 18 and rows 8 to 9, so it touches the bottom edge of the 20x10
  // screen exactly.
  b.Left = 17;
  b.Top = 8;
  b.Width = 2;
  b.Height = 2;
  b.Control = &second;
  b.Palette = local.data();
  b.PaletteBits = 2;
  Encoded eb;
  ASSERT_TRUE(ZarpGIFFile::EncodeCompressedImage(lzw.data(), lzw.size(), 2, b, eb, &why));
  // Two palette bits mean 4 colours of 3 bytes each, 12 in all.
  EXPECT_EQ(eb.TableSize, 12u);
  ASSERT_TRUE(gif.WriteEncodedImage(eb));
  ASSERT_TRUE(gif.CloseFile());

  testsupport::GiflibFile d(path.path);
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.gif->ImageCount, 2);
  EXPECT_EQ(LoopCountOf(d.gif), 0);

  const GifImageDesc& da = d.gif->SavedImages[0].ImageDesc;
  EXPECT_EQ(da.Left, 4);
  EXPECT_EQ(da.Top, 2);
  EXPECT_EQ(da.Width, 6);
  EXPECT_EQ(da.Height, 3);
  // The first layout names no palette, so the image relies on the global table and must carry no
  // local one.
  EXPECT_EQ(da.ColorMap, nullptr);
  // giflib returns rows top first, so the source is flipped before its 6 * 3 = 18 pixels are
  // compared.
  Bytes topDown(full.size());
  ZarpGIFFile::FlipImg(full.data(), topDown.data(), 6, 3);
  EXPECT_EQ(Bytes(d.gif->SavedImages[0].RasterBits, d.gif->SavedImages[0].RasterBits + 18),
            topDown);
  GraphicsControlBlock ga;
  ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, 0, &ga), GIF_OK);
  EXPECT_EQ(ga.TransparentColor, 5);
  EXPECT_EQ(ga.DisposalMode, DISPOSE_BACKGROUND);
  EXPECT_EQ(ga.DelayTime, 7);

  const GifImageDesc& db = d.gif->SavedImages[1].ImageDesc;
  EXPECT_EQ(db.Left, 17);
  EXPECT_EQ(db.Top, 8);
  ASSERT_NE(db.ColorMap, nullptr);
  ASSERT_EQ(db.ColorMap->ColorCount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(db.ColorMap->Colors[i].Green, (local[i] >> 8) & 0xFF);
  // Codes compressed elsewhere pass through without a flip: the first pair is the top row.
  EXPECT_EQ(Bytes(d.gif->SavedImages[1].RasterBits, d.gif->SavedImages[1].RasterBits + 4),
            (Bytes{0, 1, 2, 3}));
  GraphicsControlBlock gb;
  ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, 1, &gb), GIF_OK);
  // The second extension never sets transparency, so index 5 from the first image must not carry
  // over.
  EXPECT_EQ(gb.TransparentColor, NO_TRANSPARENT_COLOR);
  EXPECT_EQ(gb.DisposalMode, DISPOSE_PREVIOUS);
  EXPECT_EQ(gb.DelayTime, 9);
}

}  // namespace
