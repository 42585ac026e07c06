// The memory budget of the export road and the estimate's samples: windows
// by the bytes a frame holds, whatever the thread count, and samples held
// only while they take no more than the export they predict.

#include <gtest/gtest.h>

#include <string>

#include "engine/FrameBudget.h"

using namespace flickerloom::detail;

namespace {

struct WindowCase {
  const char* name;
  FrameShape shape;
  int threads;
  int64_t window;
};

std::string WindowName(const testing::TestParamInfo<WindowCase>& info) { return info.param.name; }

class RoadWindowCases : public testing::TestWithParam<WindowCase> {};

TEST_P(RoadWindowCases, FollowsTheFramesBytes) {
  const WindowCase& c = GetParam();
  const int64_t window = RoadWindow(c.shape, c.threads);
  EXPECT_EQ(window, c.window);
  // Whatever the case: at least one frame, never more than the threads can
  // use, and beyond one frame the frames and the reserve within the run's
  // budget.
  EXPECT_GE(window, 1);
  EXPECT_LE(window, WindowFor(c.threads));
  if (window > 1) {
    EXPECT_LE(window * RoadFrameBytes(c.shape),
              std::max(kRoadBytes, RunBytes(c.shape) - ReserveBytes(c.shape)));
  }
}

// Sizes: 640x480, 1280x720, 3840x2160, 7680x4320.
constexpr FrameShape k480{640, 480, 640, 480, false};
constexpr FrameShape k480Fine{640, 480, 640, 480, true};
constexpr FrameShape k720{1280, 720, 1280, 720, false};
constexpr FrameShape k720Fine{1280, 720, 1280, 720, true};
constexpr FrameShape k4kFine{3840, 2160, 3840, 2160, true};
constexpr FrameShape k8k{7680, 4320, 7680, 4320, false};
constexpr FrameShape k8kHalf{7680, 4320, 3840, 2160, false};
constexpr FrameShape k8kFine{7680, 4320, 7680, 4320, true};
constexpr FrameShape kHugeFine{16384, 16384, 16384, 16384, true};
constexpr FrameShape kTiny{48, 30, 48, 30, true};

INSTANTIATE_TEST_SUITE_P(FrameBudget, RoadWindowCases,
                         testing::Values(
                             // Small frames keep every thread busy: 2 x threads + 2.
                             WindowCase{"vga_classic_15_threads", k480, 15, 32},
                             WindowCase{"vga_fine_15_threads", k480Fine, 15, 32},
                             WindowCase{"tiny_one_thread", kTiny, 1, 4},
                             WindowCase{"tiny_64_threads", kTiny, 64, 130},
                             // Beyond them, the bytes decide, whatever the thread count.
                             WindowCase{"vga_fine_64_threads", k480Fine, 64, 46},
                             WindowCase{"hd_fine_2_threads", k720Fine, 2, 6},
                             WindowCase{"hd_fine_15_threads", k720Fine, 15, 15},
                             WindowCase{"hd_fine_64_threads", k720Fine, 64, 15},
                             WindowCase{"hd_classic_64_threads", k720, 64, 23},
                             // Large frames: a few while they fit beside the decoder and the
                             // sequencer, else as many as fit, at least one.
                             WindowCase{"uhd_fine_15_threads", k4kFine, 15, 4},
                             WindowCase{"uhd_fine_one_thread", k4kFine, 1, 4},
                             WindowCase{"8k_classic_15_threads", k8k, 15, 3},
                             WindowCase{"8k_classic_64_threads", k8k, 64, 3},
                             WindowCase{"8k_halved_15_threads", k8kHalf, 15, 3},
                             WindowCase{"8k_fine_2_threads", k8kFine, 2, 1},
                             WindowCase{"8k_fine_64_threads", k8kFine, 64, 1},
                             WindowCase{"16k_fine_15_threads", kHugeFine, 15, 1}),
                         WindowName);

TEST(FrameBudget, AFrameCountsEveryBufferItHolds) {
  // Source and GIF 100 x 100: the classic frame holds the source, the
  // indices and the image; the fine one adds the mask, activity and codes;
  // a resize adds the resized frame.
  const int64_t px = 100 * 100;
  EXPECT_EQ(RoadFrameBytes({100, 100, 100, 100, false}), 4 * px + 2 * px);
  EXPECT_EQ(RoadFrameBytes({100, 100, 100, 100, true}), 4 * px + 5 * px);
  EXPECT_EQ(RoadFrameBytes({200, 200, 100, 100, false}), 4 * 4 * px + 4 * px + 2 * px);
  // The fine encoder's sequencer is held once, beside the decoder.
  EXPECT_EQ(ReserveBytes({100, 100, 100, 100, true}) - ReserveBytes({100, 100, 100, 100, false}),
            9 * px);
  // A crop adds the region cut out; what the fetch stage keeps is reserved.
  EXPECT_EQ(RoadFrameBytes({200, 200, 50, 50, false, 100, 100}),
            4 * 4 * px + 4 * px + 4 * px / 4 + 2 * px / 4);
  FrameShape backward{100, 100, 100, 100, false};
  backward.fetch_bytes = 1000;
  EXPECT_EQ(ReserveBytes(backward) - ReserveBytes({100, 100, 100, 100, false}), 1000);
  // The run's budget: 1 GB, or 8 source frames when they take more.
  EXPECT_EQ(RunBytes(k720Fine), kRunBytes);
  EXPECT_EQ(RunBytes(kHugeFine), 8 * 4 * int64_t(16384) * 16384);
}

TEST(FrameBudget, ARoadThatSeeksHoldsFewerFramesForItsDecoder) {
  const struct {
    const char* name;
    FrameShape shape;
    int threads;
    int64_t window;
  } cases[] = {
      {"640x480 fine, 2 threads", k480Fine, 2, 3},
      {"1280x720 fine, 15 threads", k720Fine, 15, 12},
      {"1280x720 classic, 15 threads", k720, 15, 19},
      {"7680x4320 fine", k8kFine, 15, 1},
      {"tiny, one thread", kTiny, 1, 1},
  };
  for (const auto& c : cases) {
    const int64_t window = SeekingRoadWindow(c.shape, c.threads);
    EXPECT_EQ(window, c.window) << c.name;
    EXPECT_LE(window, RoadWindow(c.shape, c.threads)) << c.name;
  }
}

TEST(FrameBudget, TheSameWindowForAnyCountOfThreadsOnceTheBytesDecide) {
  for (const FrameShape& shape : {k720Fine, k4kFine, k8k, k8kFine}) {
    const int64_t at64 = RoadWindow(shape, 64);
    for (const int threads : {16, 32, 64, 256}) {
      EXPECT_EQ(RoadWindow(shape, threads), at64) << shape.width << " on " << threads;
    }
  }
}

struct HeldCase {
  const char* name;
  FrameShape shape;
  SampleCount count;
  int readers;
  int threads;
  int want;  // readers held with the estimate's limit; 0 along a road
};

std::string HeldName(const testing::TestParamInfo<HeldCase>& info) { return info.param.name; }

class HeldReaderCases : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldReaderCases, HoldNoMoreThanTheExport) {
  const HeldCase& c = GetParam();
  const int64_t limit = EstimateHeldLimit(c.shape, c.threads);
  const int readers = HeldReaders(c.shape, c.count, c.readers, c.threads, limit);
  EXPECT_EQ(readers, c.want);
  if (readers > 0) {
    EXPECT_LE(HeldSampleBytes(c.shape, c.count, readers, c.threads), limit);
  }
  if (readers < c.readers) {
    EXPECT_GT(HeldSampleBytes(c.shape, c.count, readers + 1, c.threads), limit);
  }
}

INSTANTIATE_TEST_SUITE_P(FrameBudget, HeldReaderCases,
                         testing::Values(
                             // Tiny samples are held, with every reader.
                             HeldCase{"tiny_fine", kTiny, {57, 6, 24}, 4, 16, 4},
                             // 49 samples of 640x480 on 64 threads: held, but each reader's
                             // decoder more is too much.
                             HeldCase{"vga_fine_64_threads", k480Fine, {49, 6, 24}, 4, 64, 1},
                             // 25 samples of 1280x720 take more than the export at quality 90:
                             // along a road, on any number of threads.
                             HeldCase{"hd_fine_2_threads", k720Fine, {25, 3, 12}, 1, 2, 0},
                             HeldCase{"hd_fine_15_threads", k720Fine, {25, 3, 12}, 3, 15, 0},
                             // Classic samples, one a stretch, each encoded from a copy on a
                             // thread of its own: 3 of 640x480 are held, 16 of 1280x720 are not.
                             HeldCase{"vga_classic_15_threads", k480, {3, 0, 0}, 3, 15, 3},
                             HeldCase{"vga_classic_2_threads", k480, {3, 0, 0}, 1, 2, 1},
                             HeldCase{"hd_classic_15_threads", k720, {16, 0, 0}, 3, 15, 0},
                             // 8K: never held.
                             HeldCase{"8k_fine", k8kFine, {17, 2, 8}, 3, 15, 0},
                             HeldCase{"8k_classic", k8k, {16, 0, 0}, 3, 15, 0}),
                         HeldName);

TEST(FrameBudget, NoReaderWhenNothingFits) {
  EXPECT_EQ(HeldReaders(k480Fine, {49, 6, 24}, 4, 15, 0), 0);
  EXPECT_EQ(HeldReaders(k480Fine, {49, 6, 24}, 4, 15, int64_t(1) << 40), 4);
}

}  // namespace
