// A video opened on one thread and read on another, one after the other, the
// way an export worker takes over from the window thread; and several videos
// read on threads of their own at once while another thread opens and frees
// one more. Run under the thread sanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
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

// One thread's share of the parallel reads: a video name over a movie and
// the times it asks for, in order.
struct Reader {
  const char16_t* name;
  const char* movie;
  int width, height, frames;
  std::vector<int64_t> times;
  std::vector<std::vector<uint8_t>> frames_;  // what each capture gave
};

// Forward steps of a frame, seeks far ahead and back, and times before the
// start and past the end; `start` sets the readers apart. Times fall between
// frame times, so the frame each shows is not a matter of rounding.
std::vector<int64_t> Times(int64_t start, int64_t durationMs) {
  std::vector<int64_t> t;
  for (int i = 0; i < 8; ++i) t.push_back(start + 10 + 40 * i);
  for (int i = 0; i < 4; ++i) t.push_back(durationMs * 4 / 5 + start + 10 + 40 * i);
  for (int i = 0; i < 4; ++i) t.push_back(durationMs / 4 + start + 10 + 40 * i);
  t.push_back(-500);
  t.push_back(durationMs + 500);
  t.push_back(start + 130);
  return t;
}

int ExpectedFrame(const Reader& r, int64_t ms) {
  return int(std::clamp<int64_t>(ms * 25 / 1000, 0, r.frames - 1));
}

// Opens every reader's video afresh and makes its captures in order.
void OpenAll(std::vector<Reader>& readers) {
  for (Reader& r : readers) {
    std::string why;
    std::string path = fwtest::Path(r.movie, &why);
    ASSERT_FALSE(path.empty()) << why;
    ASSERT_EQ(CreateVideoU(r.name, fwtest::U16(path).c_str(), 0), 0);
    ASSERT_EQ(GetWidth(r.name), r.width);
  }
}

void Read(Reader& r) {
  r.frames_.clear();
  for (int64_t ms : r.times) {
    std::vector<uint8_t> frame(size_t(r.width) * r.height * 4);
    EXPECT_EQ(GetFrameByMSTime(r.name, ms, frame.data()), 0) << ms;
    r.frames_.push_back(std::move(frame));
  }
}

TEST(Threads, VideosReadAtOnceGiveTheFramesTheyGiveOneAfterAnother) {
  ShutDown();
  // One movie under three names, the way several decoders share a file,
  // and a movie of its own.
  std::vector<Reader> readers = {
      {u"A", "mpeg4.avi", 320, 240, 50, Times(0, 2000), {}},
      {u"A-reader-1", "mpeg4.avi", 320, 240, 50, Times(480, 2000), {}},
      {u"A-reader-2", "mpeg4.avi", 320, 240, 50, Times(120, 2000), {}},
      {u"B", "long.avi", 160, 120, 500, Times(3000, 20000), {}},
  };

  // One after the other on this thread: a pass from the open, and a pass
  // after a pass (every later pass starts where that one does).
  ASSERT_NO_FATAL_FAILURE(OpenAll(readers));
  std::vector<std::vector<std::vector<uint8_t>>> first, later;
  for (Reader& r : readers) {
    Read(r);
    for (size_t i = 0; i < r.times.size(); ++i)
      ASSERT_EQ(fixtures::ReadFrameNumber(r.frames_[i].data(), r.width, r.height, true),
                ExpectedFrame(r, r.times[i]))
          << r.movie << " at " << r.times[i] << " ms";
    first.push_back(std::move(r.frames_));
    Read(r);
    later.push_back(std::move(r.frames_));
  }

  // The same from fresh opens, each reader on a thread of its own, reading
  // pass after pass until one more thread has opened and freed another video
  // a few times.
  ShutDown();
  ASSERT_NO_FATAL_FAILURE(OpenAll(readers));
  std::string why;
  const std::u16string other = fwtest::U16(fwtest::Path("mjpeg.mov", &why));
  ASSERT_FALSE(other.empty()) << why;
  std::latch go(ptrdiff_t(readers.size()) + 1);
  std::atomic<bool> churned(false);
  std::vector<int> passes(readers.size(), 0), mismatches(readers.size(), 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < readers.size(); ++k)
    threads.emplace_back([&, k] {
      Reader& r = readers[k];
      go.arrive_and_wait();
      do {
        Read(r);
        const auto& expected = passes[k] == 0 ? first[k] : later[k];
        for (size_t i = 0; i < r.times.size(); ++i) mismatches[k] += r.frames_[i] != expected[i];
        ++passes[k];
      } while (!churned);
    });
  constexpr int kRounds = 5;
  int failed = 0;
  threads.emplace_back([&] {
    std::vector<uint8_t> frame(320 * 240 * 4);
    go.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      if (CreateVideoU(u"churn", other.c_str(), 0) != 0 || GetWidth(u"churn") != 320 ||
          GetFrameByMSTime(u"churn", 410, frame.data()) != 0 ||
          fixtures::ReadFrameNumber(frame.data(), 320, 240, true) != 10)
        ++failed;
      FreeVideo(u"churn");
      if (VideoExists(u"churn") != 0) ++failed;
    }
    churned = true;
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0) << "of " << kRounds << " rounds";
  for (size_t k = 0; k < readers.size(); ++k)
    EXPECT_EQ(mismatches[k], 0) << readers[k].movie << ", " << passes[k] << " passes";
  ShutDown();
}

}  // namespace
