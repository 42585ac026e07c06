// An allocation that fails inside the library comes back as the export's
// failure result, never as an exception through the C interface (which would
// end the host). This binary replaces the global allocation functions, so the
// library's own allocations go through them too, and makes one of them fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_allocationsLeft{-1};
std::atomic<bool> g_failed{false};

void* Allocate(std::size_t n) {
  if (g_allocationsLeft.load() >= 0 && g_allocationsLeft.fetch_sub(1) == 0) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// Makes the n-th allocation from now (0 the next one) fail, that one only.
void FailAllocation(long n) {
  g_failed = false;
  g_allocationsLeft = n;
}

// Stops failing; true when the armed allocation was reached and failed.
bool StopFailing() {
  g_allocationsLeft = -1;
  return g_failed.exchange(false);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using framewell::kFail;

class AllocationFailure : public testing::Test {
 protected:
  void SetUp() override {
    ShutDown();
    std::string why;
    path_ = fwtest::U16(fwtest::Path("mpeg4.avi", &why));
    ASSERT_FALSE(path_.empty()) << why;
  }
  void TearDown() override {
    StopFailing();
    ShutDown();
  }
  std::u16string path_;
};

TEST_F(AllocationFailure, EachAllocationOfAnOpenFailsTheOpenAlone) {
  long n = 0;
  for (;; ++n) {
    ShutDown();
    FailAllocation(n);
    int32_t status = CreateVideoU(u"A", path_.c_str(), 0);
    if (!StopFailing()) {
      EXPECT_EQ(status, 0) << "with no allocation failing";
      break;
    }
    EXPECT_EQ(status, kFail) << "allocation " << n;
    EXPECT_EQ(VideoExists(u"A"), 0) << "allocation " << n;
  }
  EXPECT_GT(n, 0) << "no allocation of the open went through the replaced functions";
  EXPECT_EQ(GetWidth(u"A"), 320);
}

TEST_F(AllocationFailure, ACaptureFailsWithAClearedFrameAndTheNextOneWorks) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  std::vector<uint8_t> frame(320 * 240 * 4);
  struct Way {
    const char* name;
    int32_t (*capture)(uint8_t*);
  };
  const Way ways[] = {
      {"by time", [](uint8_t* out) { return GetFrameByMSTime(u"A", 280, out); }},
      {"by number", [](uint8_t* out) { return GetFrame(u"A", 7, out); }},
  };
  for (const Way& w : ways) {
    long n = 0;
    for (;; ++n) {
      std::fill(frame.begin(), frame.end(), uint8_t(0x77));
      FailAllocation(n);
      int32_t status = w.capture(frame.data());
      if (!StopFailing()) break;
      EXPECT_EQ(status, kFail) << w.name << ", allocation " << n;
      EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 0; }))
          << w.name << ", allocation " << n;
    }
    EXPECT_GT(n, 0) << w.name << ": the capture allocated nothing";
    ASSERT_EQ(w.capture(frame.data()), 0) << w.name;
    EXPECT_EQ(fixtures::ReadFrameNumber(frame.data(), 320, 240, true), 7) << w.name;
  }
}

TEST_F(AllocationFailure, AKeyframeListThatCannotBeMadeIsNoneAndIsMadeAtTheNextCall) {
  // An index the file holds, and Matroska's, read by a second look at the file.
  for (const char* movie : {"small.mp4", "small.mkv"}) {
    SCOPED_TRACE(movie);
    ShutDown();
    std::string why;
    const std::string path = fwtest::Path(movie, &why);
    ASSERT_FALSE(path.empty()) << why;
    ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
    int64_t ms[8] = {};
    long n = 0;
    for (;; ++n) {
      FailAllocation(n);
      const int64_t count = GetKeyFrameTimesMS(u"A", ms, 8);
      if (!StopFailing()) break;
      EXPECT_EQ(count, 0) << "allocation " << n;
    }
    EXPECT_GT(n, 0) << "making the list allocated nothing";
    // Keyframes every 12 frames of 40 ms.
    ASSERT_EQ(GetKeyFrameTimesMS(u"A", ms, 8), 5);
    EXPECT_EQ(std::vector<int64_t>(ms, ms + 5), (std::vector<int64_t>{0, 480, 960, 1440, 1920}));
  }
}

}  // namespace
