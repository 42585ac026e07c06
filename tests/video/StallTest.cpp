// Movies whose good part is followed by a long run of zeros or garbage, as a
// recording cut off in a preallocated file is: the demuxer finds no packet in
// it, or only broken ones. Every call returns (the ctest timeout catches one
// that does not), frames before the damage are still delivered, and no call
// reads more than the bound past its last frame instead of the whole run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/video/TestMovies.h"
#include "video/Framewell.h"
#include "video/MediaPipeline.h"

namespace {

using testsupport::Junk;

struct StallCase {
  const char* name;
  const char* ext;
  const char* codec;
  Junk junk;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

// One second (25 frames) of numbers, then the damage.
constexpr int kGoodFrames = 25;

// Zeros cost no disk: twice the bound, so reading through them would show.
// Garbage is written: a little more than the bound.
int64_t JunkBytes(const StallCase& c, int64_t bound) {
  return c.junk == Junk::Zeros ? 2 * bound : bound + (16 << 20);
}

// The movie of a case, under a name of the test's own (tests run side by
// side); empty when it cannot be made here.
std::string StalledMovie(const StallCase& c, int64_t junkBytes) {
  if (!fixtures::HasEncoder(c.codec)) return {};
  fixtures::MovieSpec spec;
  std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test.begin(), test.end(), '/', '-');
  spec.path = fwtest::ScratchDir() + "/stall-" + test + "." + c.ext;
  spec.codec = c.codec;
  spec.width = 160;
  spec.height = 120;
  spec.frames = kGoodFrames;
  spec.gop = 12;
  std::string error;
  EXPECT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
  EXPECT_TRUE(testsupport::AppendJunk(spec.path, junkBytes, c.junk)) << spec.path;
  return spec.path;
}

class Stall : public testing::TestWithParam<StallCase> {};

TEST_P(Stall, CallsReturnAndReadNoFurtherThanTheBound) {
  framewell::MediaPipeline probe;
  const int64_t bound = probe.BytesWithoutFrameBound();  // before an open: the least
  ASSERT_GT(bound, 0);
  const bool zeros = GetParam().junk == Junk::Zeros;
  const std::string path = StalledMovie(GetParam(), JunkBytes(GetParam(), bound));
  if (path.empty()) GTEST_SKIP() << "no " << GetParam().codec << " encoder";

  framewell::MediaPipeline p;
  ASSERT_EQ(p.Open(path), 0);
  ASSERT_EQ(p.BytesWithoutFrameBound(), bound) << "a small picture has the least bound";
  std::vector<uint8_t> frame(size_t(p.Width()) * p.Height() * 4);
  auto number = [&] {
    return fixtures::ReadFrameNumber(frame.data(), p.Width(), p.Height(), true);
  };
  // What a call may read besides the bound: the good second, again for
  // each seek and way back to the start, and a read buffer or two.
  const int64_t slack = 8 << 20;

  // Forward through the good part into the damage, back, and by number.
  struct Request {
    const char* what;
    bool byFrame;
    int64_t at;  // 100-ns units or a frame number
    int shown;   // the frame a capture must show, -1 when it may fail
  };
  const Request requests[] = {
      {"before the damage", false, 5000000, 12}, {"just past the good part", false, 12000000, -1},
      {"far past it", false, 30000000, -1},      {"back before the damage", false, 2000000, 5},
      {"a frame number past it", true, 200, -1}, {"the first frame", true, 0, 0},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.what);
    const int64_t before = p.BytesRead();
    const int32_t status =
        r.byFrame ? p.CaptureFrame(r.at, frame.data()) : p.CaptureAtTime(r.at, frame.data());
    EXPECT_LE(p.BytesRead() - before, bound + slack);
    if (r.shown >= 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(number(), r.shown);
    } else if (status == 0) {
      // The last frame before the damage, as at the end of a cut file.
      EXPECT_EQ(number(), kGoodFrames - 1);
    }
  }
  if (zeros) {
    EXPECT_GT(p.ReadStopCount(), 0) << "the run of zeros is longer than the bound";
  }
}

// The same through the exports, as a program calls them: the open, the
// queries and captures all return.
TEST_P(Stall, ExportsReturn) {
  const std::string path = StalledMovie(
      GetParam(), JunkBytes(GetParam(), framewell::MediaPipeline().BytesWithoutFrameBound()));
  if (path.empty()) GTEST_SKIP() << "no " << GetParam().codec << " encoder";
  ShutDown();
  ASSERT_EQ(CreateVideoU(u"S", fwtest::U16(path).c_str(), 0), 0);
  EXPECT_EQ(GetWidth(u"S"), 160);
  EXPECT_GE(GetDurationMS(u"S"), 0);
  EXPECT_GE(CountFrames(u"S"), 0);
  EXPECT_GE(GetKeyFrameTimesMS(u"S", nullptr, 0), 0);
  std::vector<uint8_t> frame(160 * 120 * 4);
  EXPECT_EQ(GetFrameByMSTime(u"S", 400, frame.data()), 0);
  EXPECT_EQ(fixtures::ReadFrameNumber(frame.data(), 160, 120, true), 10);
  GetFrameByMSTime(u"S", 5000, frame.data());
  GetFrame(u"S", 100, frame.data());
  EXPECT_EQ(GetFrame(u"S", 3, frame.data()), 0);
  EXPECT_EQ(fixtures::ReadFrameNumber(frame.data(), 160, 120, true), 3);
  ShutDown();
}

const StallCase kStallCases[] = {
    {"mpeg_ps_zeros", "mpg", "mpeg1video", Junk::Zeros},
    {"matroska_zeros", "mkv", "h264", Junk::Zeros},
    {"avi_zeros", "avi", "mpeg4", Junk::Zeros},
    {"mpeg_ps_garbage", "mpg", "mpeg1video", Junk::Garbage},
    {"matroska_garbage", "mkv", "h264", Junk::Garbage},
    {"avi_garbage", "avi", "mpeg4", Junk::Garbage},
};

INSTANTIATE_TEST_SUITE_P(Movies, Stall, testing::ValuesIn(kStallCases),
                         [](const testing::TestParamInfo<StallCase>& i) {
                           return std::string(i.param.name);
                         });

// Bytes this process has read from files so far (the kernel's count).
int64_t ProcessBytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = -1;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A cancel ends a capture stuck in the damage at its next read, long before
// the bound would; while it is on, nothing reads; once off, the video gives
// its frames again. (The pipeline here is the test's own copy; the
// library's exports reach the library's.)
TEST(Cancel, EndsACallInProgressAndLaterOnesUntilLifted) {
  const StallCase zeros{"mpeg_ps_zeros", "mpg", "mpeg1video", Junk::Zeros};
  const int64_t bound = framewell::MediaPipeline().BytesWithoutFrameBound();
  const std::string path = StalledMovie(zeros, JunkBytes(zeros, bound));
  if (path.empty()) GTEST_SKIP() << "no MPEG-1 encoder";
  ASSERT_GE(ProcessBytesRead(), 0) << "no /proc/self/io";
  framewell::MediaPipeline p;
  ASSERT_EQ(p.Open(path), 0);
  std::vector<uint8_t> frame(size_t(p.Width()) * p.Height() * 4, 0xA5);

  // A capture past the damage, cancelled by another thread once it has
  // read 8 MB into the zeros.
  const int64_t start = ProcessBytesRead(), before = p.BytesRead();
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done && ProcessBytesRead() - start < (8 << 20))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    framewell::MediaPipeline::CancelAll(true);
  });
  const int32_t status = p.CaptureAtTime(30000000, frame.data());
  done = true;
  canceller.join();
  EXPECT_EQ(status, framewell::kFail);
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_LT(p.BytesRead() - before, bound) << "the cancel, not the bound, ended the call";

  // Cancelled: captures fail at once, without reading; so does an open.
  const int64_t cancelledAt = p.BytesRead();
  EXPECT_EQ(p.CaptureAtTime(4000000, frame.data()), framewell::kFail);
  EXPECT_EQ(p.BytesRead(), cancelledAt);
  EXPECT_NE(framewell::MediaPipeline().Open(path), 0);

  // Lifted: the frames before the damage, found afresh.
  framewell::MediaPipeline::CancelAll(false);
  EXPECT_EQ(p.CaptureAtTime(4000000, frame.data()), 0);
  EXPECT_EQ(fixtures::ReadFrameNumber(frame.data(), p.Width(), p.Height(), true), 10);
  EXPECT_EQ(p.CaptureFrame(3, frame.data()), 0);
  EXPECT_EQ(fixtures::ReadFrameNumber(frame.data(), p.Width(), p.Height(), true), 3);
}

// The export: opens and captures fail while it is on, queries answer, and
// all works again once it is off.
TEST(Cancel, TheExportFailsOpensAndCapturesWhileOn) {
  const std::string path = fwtest::Path("small.mpg");
  if (path.empty()) GTEST_SKIP() << "no MPEG-1 encoder";
  ShutDown();
  ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  const int32_t w = GetWidth(u"A"), h = GetHeight(u"A");
  std::vector<uint8_t> frame(size_t(w) * h * 4, 0xA5);
  CancelCalls(1);
  EXPECT_NE(CreateVideoU(u"B", fwtest::U16(path).c_str(), 0), 0);
  EXPECT_EQ(VideoExists(u"B"), 0);
  EXPECT_EQ(GetFrameByMSTime(u"A", 1000, frame.data()), framewell::kFail);
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(GetFrame(u"A", 10, frame.data()), framewell::kFail);
  EXPECT_EQ(GetWidth(u"A"), w);
  CancelCalls(0);
  EXPECT_EQ(GetFrameByMSTime(u"A", 1000, frame.data()), 0);
  EXPECT_EQ(fixtures::ReadFrameNumber(frame.data(), w, h, true), 25);
  EXPECT_EQ(CreateVideoU(u"B", fwtest::U16(path).c_str(), 0), 0);
  ShutDown();
}

}  // namespace
