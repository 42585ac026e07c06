// Movies as a player shows them: frames turned and mirrored by the stream's
// display matrix, checked against ffmpeg's own automatic rotation and by the
// frame number read through the turn; and the display size of pixels that
// are not square.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

// Where a player shows the coded picture's pixel (x, y) of a w x h picture
// (rows from the top): turned clockwise by `rotate` degrees, then mirrored,
// as the movie generator writes the matrix. *w and *h become the upright
// picture's sides.
void Shown(int rotate, char mirror, int* x, int* y, int* w, int* h) {
  for (int turned = 0; turned < rotate; turned += 90) {
    const int nx = *h - 1 - *y;
    *y = *x;
    *x = nx;
    std::swap(*w, *h);
  }
  if (mirror == 'h') *x = *w - 1 - *x;
  if (mirror == 'v') *y = *h - 1 - *y;
}

// Every frame of `path` as ffmpeg decodes it (turned as it turns movies by
// default), bytes blue, green, red, alpha, top row first; empty when ffmpeg
// cannot be run.
std::vector<uint8_t> FfmpegFrames(const std::string& path) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + path +
                              "' -fps_mode passthrough -f rawvideo -pix_fmt bgra - 2>/dev/null";
  std::vector<uint8_t> bytes;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  if (pclose(pipe) != 0) bytes.clear();
  return bytes;
}

bool HaveFfmpeg() {
  static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return have;
}

struct TurnCase {
  const char* name;
  const char* movie;
  int rotate;  // clockwise, as the generator's spec says
  char mirror;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.movie; }

class Upright : public testing::TestWithParam<TurnCase> {
 protected:
  void SetUp() override {
    ShutDown();
    std::string why;
    path_ = fwtest::Path(GetParam().movie, &why);
    if (path_.empty()) GTEST_SKIP() << why;
    spec_ = fwtest::Movie(GetParam().movie).spec;
    ASSERT_EQ(spec_.rotate, GetParam().rotate) << "the table and the movie disagree";
    ASSERT_EQ(spec_.mirror, GetParam().mirror) << "the table and the movie disagree";
    ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path_).c_str(), 0), 0);
    w_ = spec_.width;
    h_ = spec_.height;
    int x = 0, y = 0;
    Shown(spec_.rotate, spec_.mirror, &x, &y, &w_, &h_);
  }
  void TearDown() override { ShutDown(); }

  // The frame number a frame shows, read through the turn: the coded
  // picture's pixel (x, y) is looked up where a player shows it.
  int NumberThroughTheTurn(const std::vector<uint8_t>& frame) const {
    return fixtures::ReadFrameNumberWith(spec_.width, spec_.height, [&](int x, int y) {
      int w = spec_.width, h = spec_.height;
      Shown(spec_.rotate, spec_.mirror, &x, &y, &w, &h);
      const uint8_t* p = frame.data() + (size_t(h - 1 - y) * w + x) * 4;  // bottom row first
      return (p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8;
    });
  }

  std::string path_;
  fixtures::MovieSpec spec_;
  int w_ = 0, h_ = 0;  // the upright sides
};

TEST_P(Upright, SidesSwapOnAQuarterTurn) {
  EXPECT_EQ(GetWidth(u"A"), w_);
  EXPECT_EQ(GetHeight(u"A"), h_);
  int32_t dw = 0, dh = 0;
  ASSERT_EQ(GetDisplaySize(u"A", &dw, &dh), 0);
  EXPECT_EQ(dw, w_);
  EXPECT_EQ(dh, h_);
}

TEST_P(Upright, FramesAreWhatFfmpegShowsAndReadThroughTheTurn) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg to compare with";
  const std::vector<uint8_t> theirs = FfmpegFrames(path_);
  const size_t bytes = size_t(w_) * h_ * 4;
  ASSERT_EQ(theirs.size(), bytes * size_t(spec_.frames)) << "ffmpeg's frames are of another size";
  std::vector<uint8_t> frame(bytes);
  for (int n = 0; n < spec_.frames; ++n) {
    // By number, and by time for every other frame.
    const bool byTime = n % 2 != 0;
    const int64_t ms = (int64_t(n) * 1000 * spec_.fpsDen + spec_.fpsNum - 1) / spec_.fpsNum;
    ASSERT_EQ(byTime ? GetFrameByMSTime(u"A", ms, frame.data()) : GetFrame(u"A", n, frame.data()),
              0)
        << "frame " << n;
    EXPECT_EQ(NumberThroughTheTurn(frame), n);
    // Up to the decoders' and converters' rounding: ffmpeg decodes without
    // the bit-exact paths and converts with its own filter. A frame turned
    // the wrong way is off by a digit's contrast over large areas.
    const uint8_t* ours = frame.data();
    const uint8_t* want = theirs.data() + bytes * size_t(n);
    int64_t total = 0, far = 0;
    for (int y = 0; y < h_; ++y) {
      const uint8_t* o = ours + size_t(h_ - 1 - y) * w_ * 4;
      const uint8_t* t = want + size_t(y) * w_ * 4;
      for (int i = 0; i < w_ * 4; ++i) {
        if (i % 4 == 3) continue;
        const int d = std::abs(int(o[i]) - int(t[i]));
        total += d;
        far += d > 48;
      }
    }
    const double mean = double(total) / (double(w_) * h_ * 3);
    EXPECT_LT(mean, 1.0) << "frame " << n;
    EXPECT_LT(far, int64_t(w_) * h_ * 3 / 500) << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, Upright,
    testing::Values(TurnCase{"NoMatrix", "upright.mp4", 0, 0},
                    TurnCase{"Turned90", "turn90.mp4", 90, 0},
                    TurnCase{"Turned180OddSize", "turn180.mov", 180, 0},
                    TurnCase{"Turned270OddSize", "turn270.mp4", 270, 0},
                    TurnCase{"MirroredLeftToRight", "mirror.mp4", 0, 'h'},
                    TurnCase{"Turned90MirroredTopToBottom", "mirror90.mov", 90, 'v'},
                    TurnCase{"Turned90ThroughSwscale", "turn90j422.mov", 90, 0}),
    [](const testing::TestParamInfo<TurnCase>& i) { return std::string(i.param.name); });

struct DisplayCase {
  const char* name;
  const char* movie;
  int width, height;  // the display size expected
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.movie; }

class DisplaySize : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplaySize, IsTheWidthScaledByThePixelShapeThenTurned) {
  ShutDown();
  std::string why;
  const std::string path = fwtest::Path(GetParam().movie, &why);
  if (path.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  int32_t w = -7, h = -7;
  ASSERT_EQ(GetDisplaySize(u"A", &w, &h), 0);
  EXPECT_EQ(w, GetParam().width);
  EXPECT_EQ(h, GetParam().height);
  // The frames keep the coded size (turned).
  const fixtures::MovieSpec& spec = fwtest::Movie(GetParam().movie).spec;
  const bool turned = spec.rotate % 180 != 0;
  EXPECT_EQ(GetWidth(u"A"), turned ? spec.height : spec.width);
  EXPECT_EQ(GetHeight(u"A"), turned ? spec.width : spec.height);
  ShutDown();
}

INSTANTIATE_TEST_SUITE_P(
    Movies, DisplaySize,
    testing::Values(DisplayCase{"Pal16to15", "sar16x15.mp4", 768, 576},
                    DisplayCase{"PalWide64to45", "sar64x45.mp4", 1024, 576},
                    DisplayCase{"Square", "sar1x1.mp4", 720, 576},
                    DisplayCase{"UnknownShape", "upright.mp4", 161, 121},
                    // 321 x 3/2 = 481.5, to the nearest.
                    DisplayCase{"RoundedFromTheStreamInAvi", "sar3x2.avi", 482, 241},
                    DisplayCase{"ScaledBeforeTheTurn", "sar16x15turn90.mp4", 576, 768}),
    [](const testing::TestParamInfo<DisplayCase>& i) { return std::string(i.param.name); });

// The container's pixel shape (MP4's pasp box) overwritten with one no
// picture has: the frame size, not a side past any screen.
TEST(DisplaySizeGuard, AnAbsurdPixelShapeGivesTheFrameSize) {
  std::string why;
  const std::string path = fwtest::Path("sar16x15.mp4", &why);
  if (path.empty()) GTEST_SKIP() << why;
  testsupport::Bytes bytes = testsupport::ReadFile(path);
  const char kBox[] = "pasp";
  auto at = std::search(bytes.begin(), bytes.end(), kBox, kBox + 4);
  ASSERT_NE(at, bytes.end()) << "no pasp box";
  ASSERT_GE(bytes.end() - at, 12);
  const uint8_t absurd[8] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1};  // 2147483647:1
  std::copy(absurd, absurd + 8, at + 4);
  const std::string patched = fwtest::ScratchDir() + "/sar-absurd.mp4";
  ASSERT_TRUE(testsupport::WriteFile(patched, bytes));
  ShutDown();
  ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(patched).c_str(), 0), 0);
  int32_t w = 0, h = 0;
  ASSERT_EQ(GetDisplaySize(u"A", &w, &h), 0);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 576);
  ShutDown();
}

TEST(DisplaySizeGuard, UnknownNamesAndNullPointersGetMinusOne) {
  std::string why;
  const std::string path = fwtest::Path("sar16x15.mp4", &why);
  if (path.empty()) GTEST_SKIP() << why;
  ShutDown();
  ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  int32_t w = 5, h = 6;
  EXPECT_EQ(GetDisplaySize(u"B", &w, &h), -1);
  EXPECT_EQ(GetDisplaySize(nullptr, &w, &h), -1);
  EXPECT_EQ(GetDisplaySize(u"A", nullptr, &h), -1);
  EXPECT_EQ(GetDisplaySize(u"A", &w, nullptr), -1);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 6);
  ShutDown();
}

}  // namespace
