// Size, length and frame captures over the test movies: every capture is
// checked by the frame number the picture shows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"
#include "video/MediaPipeline.h"

namespace {

using fixtures::ReadFrameNumber;
using framewell::kFail;

// A frame buffer with guard bytes behind it, to catch writes past the frame.
class FrameBuffer {
 public:
  FrameBuffer(int w, int h)
      : w_(w), h_(h), bytes_(size_t(w) * h * 4), mem_(bytes_ + kGuard, kFill) {}
  uint8_t* data() { return mem_.data(); }
  bool GuardIntact() const {
    return std::all_of(mem_.begin() + long(bytes_), mem_.end(),
                       [](uint8_t b) { return b == kFill; });
  }
  void Scribble() { std::fill(mem_.begin(), mem_.begin() + long(bytes_), uint8_t(0x77)); }
  int Number() const { return ReadFrameNumber(mem_.data(), w_, h_, true); }
  const uint8_t* begin() const { return mem_.data(); }
  size_t size() const { return bytes_; }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  int w_, h_;
  size_t bytes_;
  std::vector<uint8_t> mem_;
};

// Milliseconds at which frame n is on show: its start, rounded up.
int64_t FrameMs(const fixtures::MovieSpec& s, int64_t n) {
  int64_t num = n * 1000 * s.fpsDen;
  return (num + s.fpsNum - 1) / s.fpsNum;
}

class Capture : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ShutDown();
    std::string why;
    std::string path = fwtest::Path(GetParam(), &why);
    if (path.empty()) GTEST_SKIP() << why;
    spec_ = fwtest::Movie(GetParam()).spec;
    ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  }
  void TearDown() override { ShutDown(); }

  int AtFrame(int64_t n) {
    FrameBuffer buf(spec_.width, spec_.height);
    if (GetFrame(u"A", n, buf.data()) != 0) return -100;
    EXPECT_TRUE(buf.GuardIntact());
    return buf.Number();
  }
  int AtMs(int64_t ms) {
    FrameBuffer buf(spec_.width, spec_.height);
    if (GetFrameByMSTime(u"A", ms, buf.data()) != 0) return -100;
    EXPECT_TRUE(buf.GuardIntact());
    return buf.Number();
  }
  int last() const { return spec_.frames - 1; }

  fixtures::MovieSpec spec_;
};

TEST_P(Capture, SizeAndLength) {
  EXPECT_EQ(GetWidth(u"A"), spec_.width);
  EXPECT_EQ(GetHeight(u"A"), spec_.height);
  // Containers store the length differently; it must be within a frame.
  int64_t expectMs = int64_t(spec_.frames) * 1000 * spec_.fpsDen / spec_.fpsNum;
  int64_t frameMs = 1000 * spec_.fpsDen / spec_.fpsNum + 1;
  EXPECT_NEAR(GetDurationMS(u"A"), expectMs, frameMs);
  EXPECT_NEAR(CountFrames(u"A"), spec_.frames, 1);
}

TEST_P(Capture, EveryFrameByNumber) {
  for (int n = 0; n < spec_.frames; ++n) EXPECT_EQ(AtFrame(n), n) << "frame " << n;
}

TEST_P(Capture, ExactBetweenAndJustBeforeFrameTimes) {
  int64_t halfFrameMs = 500 * spec_.fpsDen / spec_.fpsNum;
  for (int n = 0; n < spec_.frames; ++n) {
    EXPECT_EQ(AtMs(FrameMs(spec_, n)), n) << "at frame " << n;
    EXPECT_EQ(AtMs(FrameMs(spec_, n) + halfFrameMs), n) << "in frame " << n;
    if (n > 0) {
      EXPECT_EQ(AtMs(FrameMs(spec_, n) - 1), n - 1) << "just before frame " << n;
    }
  }
}

TEST_P(Capture, BeforeTheStartAndPastTheEnd) {
  EXPECT_EQ(AtMs(-1), 0);
  EXPECT_EQ(AtMs(INT64_MIN), 0);
  EXPECT_EQ(AtFrame(-3), 0);
  int64_t end = FrameMs(spec_, spec_.frames);
  for (int64_t ms : {end, end + 1, end + 5000, INT64_MAX}) EXPECT_EQ(AtMs(ms), last()) << ms;
  EXPECT_EQ(AtFrame(spec_.frames), last());
  EXPECT_EQ(AtFrame(INT64_MAX), last());
  // And back into the movie after running off its end.
  EXPECT_EQ(AtFrame(3), 3);
}

TEST_P(Capture, AccessPatterns) {
  std::vector<int> sequence;
  for (int n = last(); n >= 0; n -= 3) sequence.push_back(n);  // backwards
  for (int n : {5, 5, 9, 5, 2, 2, 20, 1, 1, 21, 22, 40, 0})
    sequence.push_back(n);  // repeats and jumps
  std::mt19937 rng(1234);
  for (int i = 0; i < 30; ++i) sequence.push_back(int(rng() % unsigned(spec_.frames)));
  for (int n : sequence) {
    n = std::min(n, last());
    EXPECT_EQ(AtFrame(n), n);
    EXPECT_EQ(AtMs(FrameMs(spec_, n)), n);
  }
}

TEST_P(Capture, RowsRunBottomUp) {
  FrameBuffer buf(spec_.width, spec_.height);
  ASSERT_EQ(GetFrame(u"A", 2, buf.data()), 0);
  // Read top-down, the picture is upside down: its 2 shows as a 5.
  EXPECT_EQ(ReadFrameNumber(buf.begin(), spec_.width, spec_.height, true), 2);
  EXPECT_EQ(ReadFrameNumber(buf.begin(), spec_.width, spec_.height, false), 5);
}

TEST_P(Capture, NullBufferFailsWithoutDecoding) {
  EXPECT_EQ(GetFrame(u"A", 3, nullptr), kFail);
  EXPECT_EQ(GetFrameByMSTime(u"A", 100, nullptr), kFail);
}

TEST_P(Capture, ForwardDecodingGivesWhatAFreshSeekGives) {
  std::string path = fwtest::Path(GetParam());
  framewell::MediaPipeline forward, seeking;
  ASSERT_EQ(forward.Open(path), 0);
  ASSERT_EQ(seeking.Open(path), 0);
  seeking.SetAlwaysSeek(true);
  const size_t bytes = size_t(spec_.width) * spec_.height * 4;
  std::vector<uint8_t> a(bytes), b(bytes);
  std::vector<int64_t> times;
  int64_t end = FrameMs(spec_, spec_.frames) + 200;
  for (int64_t ms = 0; ms < end; ms += 100) times.push_back(ms);
  std::mt19937 rng(99);
  for (int i = 0; i < 20; ++i) times.push_back(int64_t(rng() % uint64_t(end)));
  for (int64_t ms : times) {
    ASSERT_EQ(forward.CaptureAtTime(ms * 10000, a.data()), 0);
    ASSERT_EQ(seeking.CaptureAtTime(ms * 10000, b.data()), 0);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), bytes), 0) << "at " << ms << " ms";
  }
}

TEST_P(Capture, StepsThroughTheMovieWithoutSeeking) {
  framewell::MediaPipeline p;
  ASSERT_EQ(p.Open(fwtest::Path(GetParam())), 0);
  std::vector<uint8_t> buf(size_t(spec_.width) * spec_.height * 4);
  int64_t end = FrameMs(spec_, spec_.frames);
  for (int64_t ms = 0; ms < end; ms += 100) {
    ASSERT_EQ(p.CaptureAtTime(ms * 10000, buf.data()), 0);
    int n = ReadFrameNumber(buf.data(), spec_.width, spec_.height, true);
    EXPECT_EQ(n, int(ms * spec_.fpsNum / (1000 * spec_.fpsDen)));
  }
  EXPECT_EQ(p.SeekCount(), 0);
  // Each frame decoded once (the decoder's look-ahead aside).
  EXPECT_LE(p.DecodedFrameCount(), spec_.frames + 1);
  int64_t before = p.DecodedFrameCount();
  EXPECT_EQ(p.CaptureAtTime(0, nullptr), kFail);
  EXPECT_EQ(p.CaptureFrame(0, nullptr), kFail);
  EXPECT_EQ(p.DecodedFrameCount(), before);
  EXPECT_EQ(p.SeekCount(), 0);
}

TEST_P(Capture, SamePixelsWithoutSimd) {
  // The frames feed a GIF that is fixed to the byte: they must not depend on
  // which of FFmpeg's processor-specific paths run.
  std::string path = fwtest::Path(GetParam());
  const size_t bytes = size_t(spec_.width) * spec_.height * 4;
  auto captureAll = [&]() {
    framewell::MediaPipeline p;
    EXPECT_EQ(p.Open(path), 0);
    std::vector<uint8_t> all(bytes * size_t(spec_.frames));
    for (int n = 0; n < spec_.frames; ++n)
      EXPECT_EQ(p.CaptureFrame(n, all.data() + bytes * size_t(n)), 0);
    return all;
  };
  std::vector<uint8_t> simd = captureAll();
  fixtures::UsePlainCpuPaths(true);
  std::vector<uint8_t> plain = captureAll();
  fixtures::UsePlainCpuPaths(false);
  ASSERT_EQ(simd.size(), plain.size());
  for (int n = 0; n < spec_.frames; ++n)
    ASSERT_EQ(std::memcmp(simd.data() + bytes * size_t(n), plain.data() + bytes * size_t(n), bytes),
              0)
        << "frame " << n;
}

TEST_P(Capture, SamePixelsOnOneThreadOrMany) {
  std::string path = fwtest::Path(GetParam());
  const size_t bytes = size_t(spec_.width) * spec_.height * 4;
  framewell::MediaPipeline one, many;
  one.SetThreads(1);
  many.SetThreads(6);
  ASSERT_EQ(one.Open(path), 0);
  ASSERT_EQ(many.Open(path), 0);
  std::vector<uint8_t> a(bytes), b(bytes);
  for (int n = 0; n < spec_.frames; ++n) {
    ASSERT_EQ(one.CaptureFrame(n, a.data()), 0);
    ASSERT_EQ(many.CaptureFrame(n, b.data()), 0);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), bytes), 0) << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Capture,
                         testing::Values("mpeg4.avi", "mjpeg.mov", "mpeg1.mpg", "h264.mp4",
                                         "odd.avi", "h264.mkv", "ntsc.mp4", "vga.mp4",
                                         "mjpeg422.mov"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// The colour matrix and range follow the picture, not the path that converts
// it: one HD picture stored as 4:2:0 (our converter) and as 4:4:4 (swscale)
// comes out in the same colours, on one converter thread or many.
TEST(Colours, SameMatrixOnEveryConversionPath) {
  std::string why;
  std::string p420 = fwtest::Path("hd420.mp4", &why), p444 = fwtest::Path("hd444.mp4", &why);
  if (p420.empty() || p444.empty()) GTEST_SKIP() << why;
  framewell::MediaPipeline a, b, c;
  b.SetThreads(1);
  c.SetThreads(6);
  ASSERT_EQ(a.Open(p420), 0);
  ASSERT_EQ(b.Open(p444), 0);
  ASSERT_EQ(c.Open(p444), 0);
  const int w = a.Width(), h = a.Height();
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  const size_t bytes = size_t(w) * h * 4;
  std::vector<uint8_t> fa(bytes), fb(bytes), fc(bytes);
  ASSERT_EQ(a.CaptureFrame(0, fa.data()), 0);
  ASSERT_EQ(b.CaptureFrame(0, fb.data()), 0);
  ASSERT_EQ(c.CaptureFrame(0, fc.data()), 0);
  EXPECT_EQ(std::memcmp(fb.data(), fc.data(), bytes), 0) << "converter threads changed pixels";
  // Chroma subsampling and coding leave small differences; another matrix
  // moves saturated colours by far more.
  for (int ch = 0; ch < 3; ++ch) {
    int64_t sum = 0;
    for (size_t i = size_t(ch); i < bytes; i += 4) sum += std::abs(fa[i] - fb[i]);
    const double mean = double(sum) / double(size_t(w) * h);
    EXPECT_LT(mean, 2.0) << "channel " << ch << " (0 blue, 1 green, 2 red)";
  }
}

// File names: the exact file, whatever its characters.
class FileNames : public testing::Test {
 protected:
  void SetUp() override {
    ShutDown();
    std::string why;
    source_ = fwtest::Path("mpeg4.avi", &why);
    ASSERT_FALSE(source_.empty()) << why;
  }
  void TearDown() override { ShutDown(); }
  std::string CopyTo(const std::string& name) {
    std::string dst = fwtest::ScratchDir() + "/" + name;
    std::ifstream in(source_, std::ios::binary);
    std::ofstream out(dst, std::ios::binary);
    out << in.rdbuf();
    return dst;
  }
  std::string source_;
};

TEST_F(FileNames, NamesBeyondLatin1OpenTheExactFile) {
  std::string path = CopyTo("F\xC3\xADlm \xC3\x9F \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x8E\xAC.avi");
  EXPECT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  EXPECT_EQ(GetWidth(u"A"), 320);
  // The same name with one character changed is another, missing file.
  std::u16string wrong = fwtest::U16(path);
  wrong[wrong.size() - 6] = u'X';
  EXPECT_EQ(CreateVideoU(u"B", wrong.c_str(), 0), kFail);
}

TEST_F(FileNames, UnpairedSurrogateFails) {
  std::u16string name = fwtest::U16(CopyTo("x.avi"));
  name.insert(name.size() - 4, 1, char16_t(0xD800));
  EXPECT_EQ(CreateVideoU(u"A", name.c_str(), 0), kFail);
}

TEST_F(FileNames, ProtocolLookingNamesAreFiles) {
  // Relative names that FFmpeg would take for a protocol: a file of that name
  // is opened, and a missing one fails instead of reading a pipe or the net.
  std::string dir = fwtest::ScratchDir();
  CopyTo("pipe:7.avi");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(CreateVideoU(u"A", u"pipe:7.avi", 0), 0);
  EXPECT_EQ(CreateVideoU(u"B", u"pipe:0", 0), kFail);
  EXPECT_EQ(CreateVideoU(u"C", u"http://127.0.0.1:9/x.avi", 0), kFail);
  EXPECT_EQ(CreateVideoU(u"D", u"concat:pipe:7.avi|pipe:7.avi", 0), kFail);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(GetWidth(u"A"), 320);
}

}  // namespace
