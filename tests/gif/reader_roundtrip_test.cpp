// Files from our own writer read back to the same index images, palettes,
// positions, graphic controls and comments.
#include "tests/gif/reader_support.h"

using namespace readertest;

namespace {

// One write call as plain data. `kind` decides which fields matter, and it defaults to kImage, so
// Image() leaves it alone while Comment() has to set it.
struct Step {
  enum Kind { kComment, kImage } kind = kImage;
  std::string comment;
  int w = 0, h = 0;
  uint16_t x = 0, y = 0;
  bool interlace = false;
  bool localPalette = false;
  int delay = -1;  // -1: no graphic control record
  uint32_t seed = 0;
};

Step Comment(std::string text) {
  Step s;
  s.kind = Step::kComment;
  s.comment = std::move(text);
  return s;
}

// A `delay` of 0 differs from -1: 0 writes a control record with a zero delay, -1 writes no
// record.
Step Image(int w, int h, uint32_t seed, bool local, bool interlace = false, int delay = -1,
           uint16_t x = 0, uint16_t y = 0) {
  Step s;
  s.w = w;
  s.h = h;
  s.seed = seed;
  s.localPalette = local;
  s.interlace = interlace;
  s.delay = delay;
  s.x = x;
  s.y = y;
  return s;
}

struct RoundTripCase {
  const char* name;
  int screenW, screenH;
  // `animate` feeds both the animate and the loop argument of OpenForWriting. A case with
  // `globalPalette` false must give each image a local palette, because the expected palette
  // otherwise falls back to the global one, which that file does not hold.
  bool globalPalette, animate;
  std::vector<Step> steps;
};

// A palette whose bits 24-31 are not 255, to show the reader sets them.
std::vector<uint32_t> PaletteFor(uint32_t seed) {
  std::vector<uint32_t> p = giftest::TestPalette(seed);
  for (auto& e : p) e &= 0x00FFFFFFu;
  return p;
}

class ReaderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ReaderRoundTrip, ReadsBackWhatTheWriterWrote) {
  const RoundTripCase& c = GetParam();
  giftest::TempPath path("roundtrip.gif");
  const std::vector<uint32_t> global = PaletteFor(1);

  ZarpGIFFile writer;
  ASSERT_TRUE(writer.OpenForWriting(path.path.c_str(), c.screenW, c.screenH, global.data(),
                                    c.globalPalette, c.animate, c.animate))
      << writer.ErrorText;
  struct Expected {
    Bytes bits;
    std::vector<uint32_t> palette;
    // Points into the parameter's own step list, which outlives the test body.
    const Step* step;
    std::string comment;
    bool hasComment;
  };
  std::vector<Expected> expected;
  std::string pendingComment;
  bool hasPending = false;
  for (const Step& s : c.steps) {
    if (s.kind == Step::kComment) {
      ASSERT_TRUE(writer.WriteComment(s.comment.c_str()));
      // A second comment before the same image replaces the first: "first" followed by 300 x's
      // leaves 255 x's as the expected text.
      pendingComment = s.comment.substr(0, 255);  // one sub-block
      hasPending = true;
      continue;
    }
    const Bytes bits = giftest::NoisyIndices(s.w, s.h, s.seed);
    const std::vector<uint32_t> local = PaletteFor(s.seed + 50);
    ZarpGIFFile::GraphicControlExtension gce;
    gce.DelayTime = uint16_t(s.delay);
    // The mask keeps bits 0 and 2 to 4 and drops bit 1, so seed 14 (binary 01110) gives flags 12.
    gce.Flags = uint8_t(s.seed & 0x1D);
    gce.TransparentIndex = uint8_t(s.seed);
    ASSERT_TRUE(writer.WriteImage(bits.data(), s.w, s.h, s.localPalette ? local.data() : nullptr,
                                  s.x, s.y, s.interlace, s.delay >= 0 ? &gce : nullptr))
        << writer.ErrorText;
    expected.push_back({bits, s.localPalette ? local : global, &s, pendingComment, hasPending});
    // A comment belongs to the next image only, so the later frames of "animation" expect none.
    hasPending = false;
    pendingComment.clear();
  }
  // Has to come before the read: closing writes the trailer and flushes what stdio still buffers.
  ASSERT_TRUE(writer.CloseFile());

  ZarpGIFFile reader;
  const LoadOutcome r = LoadBytes(reader, testsupport::ReadFile(path.path));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.count, int32_t(expected.size()));
  // Both counts must match before the loop, which indexes Loaded() by the expected position.
  ASSERT_EQ(Loaded().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const LoadedImage& got = Loaded()[i];
    const Expected& e = expected[i];
    EXPECT_EQ(got.w, e.step->w);
    EXPECT_EQ(got.h, e.step->h);
    // No flip is needed here: the writer takes the bottom row first and the reader hands rows back
    // in that order, with interlacing undone.
    EXPECT_EQ(got.bits, e.bits);
    EXPECT_EQ(got.left, e.step->x);
    EXPECT_EQ(got.top, e.step->y);
    for (int k = 0; k < 256; ++k)
      ASSERT_EQ(got.palette[k], e.palette[k] | 0xFF000000u) << "entry " << k;
    ASSERT_EQ(got.hasControl, e.step->delay >= 0);
    if (got.hasControl) {
      EXPECT_EQ(got.control.BlockSize, 4);
      EXPECT_EQ(got.control.DelayTime, e.step->delay);
      EXPECT_EQ(got.control.Flags, e.step->seed & 0x1D);
      EXPECT_EQ(got.control.TransparentIndex, uint8_t(e.step->seed));
    }
    EXPECT_EQ(got.hasComment, e.hasComment);
    EXPECT_EQ(got.comment, e.comment);
  }
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The interlaced heights 1, 2, 3, 5 and 9 bring in the passes step by step: row 0 alone, then row
// 1 (last pass), row 2 (third), row 4 (second), and at 9 a second row in the first pass. Delays 0,
// 300 and 65535 cover a record that is present but zero, a value needing two bytes, and the
// largest one. The last image of that case starts at (120, 90), just outside its 120 by 90 screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRoundTrip,
    testing::Values(
        // The still export: the palette as global and as local table.
        RoundTripCase{"still", 37, 23, true, false, {Image(37, 23, 3, true)}},
        // The animated export: a comment, then frames with their own
        // palettes and one shared graphic control.
        RoundTripCase{"animation",
                      64,
                      48,
                      false,
                      true,
                      {Comment("Made with Flickerloom"), Image(64, 48, 4, true, false, 10),
                       Image(64, 48, 5, true, false, 10), Image(64, 48, 6, true, false, 10)}},
        RoundTripCase{"interlacedHeightsAndPositions",
                      120,
                      90,
                      true,
                      false,
                      {Image(11, 1, 7, false, true), Image(11, 2, 8, true, true, 0),
                       Image(11, 3, 9, false, true), Image(13, 5, 10, true, true, 300, 4, 7),
                       Image(9, 9, 11, false, true, -1, 100, 80), Image(30, 17, 12, true, true, 1),
                       Image(40, 33, 13, false, false, 2, 120, 90)}},
        RoundTripCase{
            "commentsAndControls",
            20,
            20,
            false,
            true,
            {Comment("first"), Comment(Repeat('x', 300)), Image(20, 20, 14, true, false, 10),
             Image(20, 20, 15, true), Comment("third"), Image(5, 4, 16, true, true, 65535)}},
        // Large and noisy: the compressor clears its table many times.
        RoundTripCase{"largeNoisy", 400, 300, true, false, {Image(400, 300, 17, false)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
