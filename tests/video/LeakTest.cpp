// Memory stays flat over many open/capture/free cycles. Under the address
// sanitizer, LeakSanitizer checks the same run for anything left behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

#if defined(__SANITIZE_ADDRESS__)
#define FRAMEWELL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FRAMEWELL_UNDER_ASAN 1
#endif
#endif

namespace {

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Memory, ThousandOpenCaptureFreeCyclesLeaveNothingBehind) {
  ShutDown();
  std::string why;
  std::string path = fwtest::Path("mpeg4.avi", &why);
  ASSERT_FALSE(path.empty()) << why;
  std::u16string name = fwtest::U16(path);
  std::vector<uint8_t> buf(320 * 240 * 4);
  auto cycle = [&](int i) {
    ASSERT_EQ(CreateVideoU(u"A", name.c_str(), 0), 0);
    ASSERT_EQ(GetFrameByMSTime(u"A", (i * 40) % 2000, buf.data()), 0);
    ASSERT_EQ(fixtures::ReadFrameNumber(buf.data(), 320, 240, true), (i % 50));
    FreeVideo(u"A");
  };
  for (int i = 0; i < 50; ++i) cycle(i);  // let allocator pools settle
  long before = ResidentKiB();
  for (int i = 0; i < 950; ++i) cycle(i);
  long grown = ResidentKiB() - before;
#ifndef FRAMEWELL_UNDER_ASAN
  // One leaked pipeline is hundreds of KiB; 950 of them would be far above this.
  EXPECT_LT(grown, 16 * 1024) << "resident memory grew by " << grown << " KiB";
#else
  (void)grown;  // the sanitizer's quarantine grows by design; LeakSanitizer judges
#endif
  EXPECT_EQ(VideoExists(u"A"), 0);
}

}  // namespace
