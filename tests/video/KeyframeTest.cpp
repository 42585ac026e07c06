// The keyframe list read from a movie's index: which movies have one, that
// every listed time is a keyframe's own (a capture there shows it, a
// millisecond earlier the frame before), and how the list is handed out.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

using fixtures::ReadFrameNumber;

// Milliseconds at which frame n is on show: its start, rounded up.
int64_t FrameMs(const fixtures::MovieSpec& s, int64_t n) {
  int64_t num = n * 1000 * s.fpsDen;
  return (num + s.fpsNum - 1) / s.fpsNum;
}

struct KeyframeCase {
  const char* movie;
  int every;  // a keyframe every this many frames; 0: the movie gives no list
};

class Keyframes : public testing::TestWithParam<KeyframeCase> {
 protected:
  void SetUp() override {
    ShutDown();
    std::string why;
    path_ = fwtest::Path(GetParam().movie, &why);
    if (path_.empty()) GTEST_SKIP() << why;
    spec_ = fwtest::Movie(GetParam().movie).spec;
    ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path_).c_str(), 0), 0);
  }
  void TearDown() override { ShutDown(); }

  // The times the movie should list: each keyframe's start.
  std::vector<int64_t> Expected() const {
    std::vector<int64_t> ms;
    if (GetParam().every > 0)
      for (int n = 0; n < spec_.frames; n += GetParam().every) ms.push_back(FrameMs(spec_, n));
    return ms;
  }

  static std::vector<int64_t> List(const char16_t* name) {
    const int64_t count = GetKeyFrameTimesMS(name, nullptr, 0);
    std::vector<int64_t> ms(size_t(std::max<int64_t>(count, 0)));
    EXPECT_EQ(GetKeyFrameTimesMS(name, ms.data(), int64_t(ms.size())), count);
    return ms;
  }

  int NumberAt(int64_t ms) const {
    std::vector<uint8_t> frame(size_t(spec_.width) * spec_.height * 4);
    if (GetFrameByMSTime(u"A", ms, frame.data()) != 0) return -100;
    return ReadFrameNumber(frame.data(), spec_.width, spec_.height, true);
  }

  std::string path_;
  fixtures::MovieSpec spec_;
};

TEST_P(Keyframes, ListsEachKeyframeAtItsOwnTime) { EXPECT_EQ(List(u"A"), Expected()); }

TEST_P(Keyframes, ACaptureAtAListedTimeShowsThatKeyframe) {
  const std::vector<int64_t> ms = List(u"A");
  // Backwards, so that every capture seeks instead of decoding on.
  for (size_t i = ms.size(); i-- > 0;) {
    const int n = int(i) * GetParam().every;
    EXPECT_EQ(NumberAt(ms[i]), n) << "at " << ms[i] << " ms";
    if (n > 0) {
      EXPECT_EQ(NumberAt(ms[i] - 1), n - 1) << "at " << ms[i] - 1 << " ms";
    }
  }
}

TEST_P(Keyframes, TheSameListAfterCapturesAllOverTheMovie) {
  // Reading and seeking teach some demuxers index entries of their own; the
  // list is the file's whatever was read before it was asked for.
  for (int64_t at : {GetDurationMS(u"A"), int64_t(0), GetDurationMS(u"A") / 2}) NumberAt(at);
  EXPECT_EQ(List(u"A"), Expected());
}

TEST_P(Keyframes, AShortBufferGetsTheFirstTimesAndTheWholeCount) {
  const std::vector<int64_t> all = Expected();
  const int64_t count = int64_t(all.size());
  for (int64_t capacity : {int64_t(-1), int64_t(0), int64_t(1), count - 1, count + 2}) {
    std::vector<int64_t> out(all.size() + 2, -7);
    EXPECT_EQ(GetKeyFrameTimesMS(u"A", out.data(), capacity), count);
    for (size_t i = 0; i < out.size(); ++i) {
      const bool written = int64_t(i) < std::min(capacity, count);
      EXPECT_EQ(out[i], written ? all[i] : -7) << "capacity " << capacity << ", entry " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, Keyframes,
    testing::Values(KeyframeCase{"small.mp4", 12}, KeyframeCase{"gop250.mp4", 250},
                    KeyframeCase{"front.mp4", 12}, KeyframeCase{"ntsc.mp4", 20},
                    KeyframeCase{"small264.mov", 12}, KeyframeCase{"small.mov", 1},
                    KeyframeCase{"small.mkv", 12}, KeyframeCase{"mpeg4.mkv", 12},
                    KeyframeCase{"h264.avi", 12},
                    // By decoding time, and MPEG-4's keyframes may follow
                    // B-frames shown before them: no list.
                    KeyframeCase{"small.avi", 0},
                    // No index in the file: program and transport streams.
                    KeyframeCase{"small.mpg", 0}, KeyframeCase{"small.ts", 0}),
    [](const testing::TestParamInfo<KeyframeCase>& i) {
      std::string n = i.param.movie;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

TEST(KeyframeNames, ANameNoVideoHasGetsMinusOne) {
  ShutDown();
  std::string why, path = fwtest::Path("small.mp4", &why);
  if (path.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  int64_t out[4] = {-7, -7, -7, -7};
  for (const char16_t* name : {u"a", u"", u"AB", static_cast<const char16_t*>(nullptr)}) {
    EXPECT_EQ(GetKeyFrameTimesMS(name, out, 4), -1);
  }
  EXPECT_EQ(out[0], -7);
  FreeVideo(u"A");
  EXPECT_EQ(GetKeyFrameTimesMS(u"A", out, 4), -1);
  ShutDown();
}

}  // namespace
