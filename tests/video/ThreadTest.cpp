// A video opened on one thread and read on another, one after the other, the
// way an export worker takes over from the window thread. Run under the
// thread sanitizer.

#include <gtest/gtest.h>

#include <thread>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

TEST(Threads, CapturesMoveBetweenThreadsOneAfterAnother) {
  ShutDown();
  std::string why;
  std::string path = fwtest::Path("mpeg4.avi", &why);
  ASSERT_FALSE(path.empty()) << why;
  ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  std::vector<uint8_t> buf(320 * 240 * 4);
  int numbers[3] = {-1, -1, -1};
  auto capture = [&](int slot, int64_t ms) {
    if (GetFrameByMSTime(u"A", ms, buf.data()) == 0)
      numbers[slot] = fixtures::ReadFrameNumber(buf.data(), 320, 240, true);
  };
  capture(0, 400);
  std::thread worker([&] {
    capture(1, 1200);
    capture(2, 800);
  });
  worker.join();
  EXPECT_EQ(numbers[0], 10);
  EXPECT_EQ(numbers[1], 30);
  EXPECT_EQ(numbers[2], 20);
  std::thread closer([] { ShutDown(); });
  closer.join();
  EXPECT_EQ(VideoExists(u"A"), 0);
}

}  // namespace
