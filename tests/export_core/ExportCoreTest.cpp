// The export core on synthetic frame sources: which frames it fetches, what
// it writes (read back with giflib), progress, cancel, failures, and the same
// bytes from every thread count and from the streamed pipeline.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ExportCore.h"
#include "engine/MakerInfo.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/GifProbe.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace flickerloom;

namespace {

using exporttest::DrawRich;
using exporttest::Progress;
using exporttest::Put;

// How the core is run.
struct Mode {
  // Becomes the suffix of each parameterised test's name, so it must be unique within kModes and
  // hold only letters, digits and underscores.
  const char* name;
  bool streamed;
  int threads;
};

// The single-thread two-step mode has to stay first: the byte comparison of all modes takes the
// output of the first entry as its reference, and its failure text says so.
const Mode kModes[] = {
    {"TwoStep1", false, 1}, {"TwoStep2", false, 2}, {"TwoStep8", false, 8},
    {"Streamed1", true, 1}, {"Streamed2", true, 2}, {"Streamed8", true, 8},
};

// The job is taken by value, so setting the thread count leaves the caller's job alone. The copied
// callbacks still refer to the caller's fixture and locals, which must live until the run returns.
ExportResult RunIn(const Mode& m, AnimExportJob job) {
  job.threads = m.threads;
  return m.streamed ? RunAnimExportStreamed(job) : RunAnimExport(job);
}

// A picture of three colours that names its time: the top row is 10,20,30,
// the left column below it 40,50,60, the rest red 200 with green and blue
// holding the frame number t / 100. Few colours, so the GIF keeps them all.
void DrawLabelled(uint8_t* frame, int w, int h, int32_t ms) {
  // Green takes the high byte of this number and blue the low one: 2500 ms gives 25, so 0 and 25;
  // 30000 ms gives 300, so 1 and 44.
  const int n = ms / 100;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The row is tested before the column, so the corner pixel belongs to the top row. The
      // expected colours in the pixel-by-pixel test choose in the same order.
      if (y == 0)
        Put(frame, w, h, x, y, 10, 20, 30);
      else if (x == 0)
        Put(frame, w, h, x, y, 40, 50, 60);
      else
        Put(frame, w, h, x, y, 200, uint8_t(n >> 8), uint8_t(n));
    }
}

// Packs the label as 0xRRGGBB, the form the probe's At() is compared with. For 2500 ms it is
// 0xC80019. It must change together with DrawLabelled.
uint32_t LabelColour(int32_t ms) {
  const int n = ms / 100;
  return 200u << 16 | uint32_t((n >> 8) & 255) << 8 | uint32_t(n & 255);
}

// A job over a synthetic source, recording the times it was asked for.
struct Fixture {
  // The export reports into these variables through the job and the tests read them back, so the
  // fixture must outlive the run.
  Progress progress;
  testsupport::TempDir dir{"export-core"};
  // Guards the two fields below while the source runs. A test that reads them during an export
  // from another callback takes it too.
  std::mutex m;
  // Times in the order of the calls, which is how the tests check that frames are fetched in
  // ascending time.
  std::vector<int32_t> asked;
  // Stays true once a single non-zero byte has been found in a buffer handed to the source.
  bool buffer_was_dirty = false;

  // Builds a job whose source draws with the given function and always delivers. The thread count
  // is left at the job's default; RunIn or the test sets it where it matters.
  AnimExportJob Job(int32_t start, int32_t end, int w, int h, bool half,
                    void (*draw)(uint8_t*, int, int, int32_t) = DrawLabelled) {
    AnimExportJob job;
    job.start_ms = start;
    job.end_ms = end;
    job.width = w;
    job.height = h;
    // Integer division drops the odd pixel: 321 x 241 becomes 160 x 120.
    job.out_width = half ? w / 2 : w;
    job.out_height = half ? h / 2 : h;
    job.file_name = dir.File("out.gif");
    job.progress = progress.vars();
    // The size is captured by value, so a test that changes job.width or job.height afterwards
    // does not change how much this source reads and draws.
    job.source = [this, w, h, draw](int32_t ms, uint8_t* frame) {
      std::lock_guard<std::mutex> lock(m);
      asked.push_back(ms);
      // The buffer has to be checked before drawing, or the source's own pixels would count as
      // dirt. The size_t cast comes first so that the product is not computed in int.
      for (size_t i = 0; i < size_t(w) * h * 4; ++i)
        if (frame[i] != 0) buffer_was_dirty = true;
      draw(frame, w, h, ms);
      return true;
    };
    return job;
  }
};

// Each TEST_P on this class runs once for every entry of kModes, with the mode available from
// GetParam().
class ExportModes : public ::testing::TestWithParam<Mode> {};

INSTANTIATE_TEST_SUITE_P(Core, ExportModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct RangeCase {
  int32_t start, end;
  std::vector<int32_t> times;
};

// The end is exclusive: 10000..10100 asks for one frame, while 10101 lets 10100 in as well. An
// empty or reversed range is no error; it ends as Done with a GIF that has no images.
TEST_P(ExportModes, FetchesOneFrameEvery100msAndWritesThemInTimeOrder) {
  const RangeCase cases[] = {
      {10000, 10150, {10000, 10100}}, {10000, 10050, {10000}}, {10000, 10100, {10000}},
      {10000, 10101, {10000, 10100}}, {250, 250, {}},          {900, 400, {}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    // A new fixture for each case starts with an empty list of times, unset progress and its own
    // folder, so no result can come from the case before.
    Fixture fx;
    const ExportResult r = RunIn(GetParam(), fx.Job(c.start, c.end, 24, 10, false));
    ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
    EXPECT_EQ(fx.asked, c.times);
    EXPECT_EQ(r.frames_written, int64_t(c.times.size()));
    EXPECT_EQ(r.frames_total, AnimFrameCount(c.start, c.end));
    const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
    ASSERT_TRUE(g.ok) << g.error;
    // Must stop the test on a mismatch, because the loop below indexes the images by the expected
    // count.
    ASSERT_EQ(g.images.size(), c.times.size());
    for (size_t k = 0; k < c.times.size(); ++k)
      EXPECT_EQ(g.images[k].At(5, 5), LabelColour(c.times[k])) << "frame " << k;
    EXPECT_TRUE(fx.progress.finished.load());
  }
}

// The last time asked for is 4900; 5000 is the exclusive end.
TEST(ExportCore, FiftyFramesForFiveSeconds) {
  Fixture fx;
  const ExportResult r = RunAnimExport(fx.Job(0, 5000, 8, 6, false));
  ASSERT_EQ(r.status, ExportStatus::Done);
  ASSERT_EQ(fx.asked.size(), 50u);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(fx.asked[size_t(k)], 100 * k);
  EXPECT_EQ(gifprobe::Read(fx.dir.File("out.gif")).images.size(), 50u);
}

TEST(ExportCore, FrameCountAndEstimate) {
  EXPECT_EQ(AnimFrameCount(0, 5000), 50);
  // A started interval counts as a frame: 150 ms hold 10000 and 10100, so the count rounds up.
  EXPECT_EQ(AnimFrameCount(10000, 10150), 2);
  EXPECT_EQ(AnimFrameCount(10000, 10050), 1);
  EXPECT_EQ(AnimFrameCount(7, 7), 0);
  // Stepping from the start in 32 bits would pass INT32_MAX after the second frame, so this case
  // catches an overflow in the count.
  EXPECT_EQ(AnimFrameCount(INT32_MAX - 150, INT32_MAX), 2);
  // 640 x 480, 10 s: 100 frames of 1228800 bytes; the division truncates.
  EXPECT_EQ(EstimateFrameBytes(0, 10000, 640, 480), 122880000);
  // 10099 / 100 truncates to 100 frames here, although AnimFrameCount's rounding up would make it
  // 101. The estimate and the count are deliberately checked as separate rules.
  EXPECT_EQ(EstimateFrameBytes(0, 10099, 640, 480), 122880000);
  EXPECT_EQ(EstimateFrameBytes(0, 100000, 640, 480), 1228800000);
  // INT32_MAX / 100 is 21474836 frames; the product is about 3.7e17, far beyond 32 bits but within
  // int64_t.
  EXPECT_EQ(EstimateFrameBytes(0, INT32_MAX, 65535, 65535), 21474836LL * 65535 * 65535 * 4);
}

// "One per processor" means the processors this process may use.
TEST(ExportCore, DefaultThreadCountFollowsTheAllowedProcessors) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(DefaultThreadCount(), CPU_COUNT(&all));
  // Finds the lowest processor in the current mask. Processor 0 may be excluded, for example in a
  // container, and pinning to it would then fail.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Pid 0 means the calling thread, so this narrows the mask for the thread that runs the tests.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The count is kept and compared only after the mask is restored, so a wrong value cannot leave
  // the later tests pinned to one processor.
  const int n = DefaultThreadCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(n, 1);
}

TEST(ExportCore, LargeExportQuestionText) {
  // 122880000 / 1048576 is 117.19, shown as 117.
  EXPECT_EQ(LargeExportQuestion(122880000),
            "You have chosen an export range that involves over 50 megabytes of uncompressed "
            "frame data (~117 MB).  It is strongly recommended that you choose a shorter range "
            "so that your animated GIF will not put a burden on systems that attempt to render "
            "it.\r\n\r\nDo you wish to continue exporting the animated GIF anyway?");
  // 1228800000 / 1048576 is 1171.875, so 1171 shows that the megabytes are truncated and not
  // rounded.
  EXPECT_NE(LargeExportQuestion(1228800000).find("(~1171 MB)"), std::string::npos);
}

TEST_P(ExportModes, WritesTheLoopingGifLayout) {
  Fixture fx;
  const ExportResult r = RunIn(GetParam(), fx.Job(0, 300, 21, 13, false));
  ASSERT_EQ(r.status, ExportStatus::Done);
  const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
  ASSERT_TRUE(g.ok) << g.error;
  // The signature and screen descriptor take 13 bytes; without this check the fixed offsets below
  // could run past a short file.
  ASSERT_GE(g.bytes.size(), 13u);
  EXPECT_EQ(std::string(g.bytes.begin(), g.bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(g.bytes[10], 0x77);  // no global table, 8 bits
  EXPECT_EQ(g.bytes.back(), 0x3B);
  EXPECT_EQ(g.width, 21);
  EXPECT_EQ(g.height, 13);
  EXPECT_FALSE(g.global_table);
  EXPECT_TRUE(g.loops);
  EXPECT_EQ(g.loop_blocks, 1);
  EXPECT_EQ(g.comments,
            std::vector<std::string>{std::string("Made with Flickerloom\r\n") + kMakerWebAddress});
  ASSERT_EQ(g.images.size(), 3u);
  for (const gifprobe::Image& img : g.images) {
    EXPECT_EQ(img.left, 0);
    EXPECT_EQ(img.top, 0);
    EXPECT_EQ(img.width, 21);
    EXPECT_EQ(img.height, 13);
    EXPECT_FALSE(img.interlaced);
    // The local table is written at its full 256 entries even though these frames use three
    // colours.
    EXPECT_EQ(img.local_colors, 256);
    // GIF delays count hundredths of a second, so 10 is the 100 ms between fetched frames.
    EXPECT_EQ(img.delay, 10);
    // Zero flags mean no disposal method and no transparency, so the transparent index checked
    // next has no effect on display.
    EXPECT_EQ(img.gce_flags, 0);
    EXPECT_EQ(img.transparent_index, 0);
  }
}

// A picture with few colours comes back exactly, the right way up, with red
// and blue in their places, and every palette is the frame's own.
TEST_P(ExportModes, FewColoursComeBackExactlyAndUpright) {
  Fixture fx;
  ASSERT_EQ(RunIn(GetParam(), fx.Job(2500, 2800, 9, 7, false)).status, ExportStatus::Done);
  const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
  ASSERT_EQ(g.images.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const gifprobe::Image& img = g.images[k];
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        // 0x0A141E is 10,20,30 and 0x28323C is 40,50,60. Swapped red and blue or a flipped picture
        // would fail here, since the top row and left column differ from the rest.
        const uint32_t want = y == 0   ? 0x0A141Eu
                              : x == 0 ? 0x28323Cu
                                       : LabelColour(2500 + 100 * int32_t(k));
        ASSERT_EQ(img.At(x, y), want) << "frame " << k << " at " << x << "," << y;
      }
    // Three colours in use, the other 253 entries zero.
    int zero = 0;
    // Counting black entries gives 256 - 3 only because none of the three drawn colours is black
    // itself.
    for (int e = 0; e < 256; ++e)
      zero += img.table[size_t(e) * 3] == 0 && img.table[size_t(e) * 3 + 1] == 0 &&
              img.table[size_t(e) * 3 + 2] == 0;
    EXPECT_EQ(zero, 253) << "frame " << k;
  }
}

TEST(ExportCore, SingleColourFrameUsesOneEntry) {
  Fixture fx;
  AnimExportJob job = fx.Job(0, 100, 16, 16, false);
  // Replaces the fixture's recording source altogether, so fx.asked stays empty in this test.
  job.source = [](int32_t, uint8_t* frame) {
    for (int i = 0; i < 16 * 16; ++i) Put(frame, 16, 16, i % 16, i / 16, 1, 2, 3);
    return true;
  };
  ASSERT_EQ(RunAnimExport(job).status, ExportStatus::Done);
  const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
  ASSERT_EQ(g.images.size(), 1u);
  const std::vector<uint8_t>& t = g.images[0].table;
  // The colour sits in entry 0 in red, green, blue order, and the next check wants the other 255
  // entries zero.
  EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<uint8_t>(t.begin() + 3, t.end()), std::vector<uint8_t>(255 * 3, 0));
}

// Undelivered frames are black; the source always receives a zeroed buffer.
TEST_P(ExportModes, FramesTheSourceCannotDeliverAreBlack) {
  Fixture fx;
  AnimExportJob job = fx.Job(0, 400, 12, 8, false);
  // Copied before job.source is replaced, because the new source forwards to it.
  const FrameSource labelled = job.source;
  job.source = [&](int32_t ms, uint8_t* frame) {
    if (ms == 100 || ms == 300) {
      // These two times do not reach the fixture's source, so its check for a zeroed buffer is
      // repeated here.
      for (int i = 0; i < 12 * 8 * 4; ++i) fx.buffer_was_dirty |= frame[i] != 0;
      // False means "no picture", not a failure: the export goes on and the frame keeps its place,
      // so image 2 is still the one for 200 ms.
      return false;
    }
    return labelled(ms, frame);
  };
  ASSERT_EQ(RunIn(GetParam(), job).status, ExportStatus::Done);
  EXPECT_FALSE(fx.buffer_was_dirty);
  const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
  ASSERT_EQ(g.images.size(), 4u);
  EXPECT_EQ(g.images[0].At(3, 3), LabelColour(0));
  EXPECT_EQ(g.images[1].rgb, std::vector<uint8_t>(12 * 8 * 3, 0));
  EXPECT_EQ(g.images[2].At(3, 3), LabelColour(200));
  EXPECT_EQ(g.images[3].rgb, std::vector<uint8_t>(12 * 8 * 3, 0));
}

TEST_P(ExportModes, HalvingGivesHalfTheSizeRoundedDown) {
  Fixture fx;
  const ExportResult r = RunIn(GetParam(), fx.Job(0, 200, 321, 241, true));
  ASSERT_EQ(r.status, ExportStatus::Done);
  const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
  EXPECT_EQ(g.width, 160);
  EXPECT_EQ(g.height, 120);
  ASSERT_EQ(g.images.size(), 2u);
  EXPECT_EQ(g.images[1].width, 160);
  EXPECT_EQ(g.images[1].height, 120);
  // The centre lies well away from the top row and left column, so the pixels around it all carry
  // the label and halving leaves the colour unchanged.
  EXPECT_EQ(g.images[1].At(80, 60), LabelColour(100));
}

// ---------------------------------------------------------------------------
// The same bytes whatever the way.

TEST(ExportCore, SameBytesForEveryThreadCountAndForTheStreamedExport) {
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "halved" : "full size");
    // Holds the reference bytes and starts empty for each size, since halved and full-size exports
    // are different files.
    std::vector<uint8_t> plain;
    for (const Mode& m : kModes) {
      SCOPED_TRACE(m.name);
      Fixture fx;
      const ExportResult r = RunIn(m, fx.Job(1000, 3000, 67, 45, half, DrawRich));
      ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
      const std::vector<uint8_t> bytes = testsupport::ReadFile(fx.dir.File("out.gif"));
      if (plain.empty()) {
        plain = bytes;
        const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
        // 1000 up to but not including 3000 is 20 frames.
        ASSERT_EQ(g.images.size(), 20u);
        // Frames differ, so frame order matters in the comparison.
        EXPECT_NE(g.images[0].rgb, g.images[1].rgb);
      } else {
        EXPECT_TRUE(bytes == plain) << "differs from the single-thread two-step export";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Progress.

TEST(ExportCore, ProgressOfTheTwoSteps) {
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    Fixture fx;
    AnimExportJob job = fx.Job(1000, 1450, 10, 10, false);  // 1000 .. 1400: 5 frames
    job.threads = threads;
    std::vector<float> seen;  // percent as each frame is asked for
    std::vector<int> steps;
    bool finished_early = false;
    const FrameSource source = job.source;
    job.source = [&](int32_t ms, uint8_t* frame) {
      // Read before the frame is drawn, so each value is what the previous frame left behind.
      seen.push_back(fx.progress.percent.load());
      steps.push_back(fx.progress.step.load());
      finished_early |= fx.progress.finished.load();
      return source(ms, frame);
    };
    // A negative start value shows up in the check below if source_done is not called.
    float at_step_end = -1;
    job.source_done = [&] { at_step_end = fx.progress.percent.load(); };
    std::vector<float> written;
    // The percent already includes the frame being reported, and the count starts at 1: the first
    // of five calls sees n = 1 and 0.2.
    job.frame_written = [&](int64_t n) {
      written.push_back(fx.progress.percent.load());
      EXPECT_EQ(fx.progress.step.load(), 2);
      EXPECT_EQ(n, int64_t(written.size()));
    };
    ASSERT_EQ(RunAnimExport(job).status, ExportStatus::Done);
    // Before the first frame the variables are as the caller set them; after
    // the frame at t the percent is (t - start) / (end - start).
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 0.0f, 100.0f / 450, 200.0f / 450, 300.0f / 450}));
    EXPECT_EQ(steps, std::vector<int>(5, 1));
    // The gathering step ends at 400 / 450, about 0.89, because the last frame is at 1400 and the
    // range ends at 1450. It does not reach 1.
    EXPECT_FLOAT_EQ(at_step_end, 400.0f / 450);
    EXPECT_EQ(written, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
    EXPECT_EQ(fx.progress.percent.load(), 1.0f);
    EXPECT_EQ(fx.progress.step.load(), 2);
    EXPECT_FALSE(finished_early);
    EXPECT_TRUE(fx.progress.finished.load());
  }
}

TEST_P(ExportModes, PercentReachesExactlyOneAfterTheLastFrame) {
  Fixture fx;
  AnimExportJob job = fx.Job(0, 1100, 6, 6, false);  // 11 frames
  std::vector<int64_t> counts;
  job.frame_written = [&](int64_t n) {
    counts.push_back(n);
    EXPECT_FLOAT_EQ(fx.progress.percent.load(), float(n) / 11.0f);
  };
  ASSERT_EQ(RunIn(GetParam(), job).status, ExportStatus::Done);
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // An exact comparison, unlike the tolerant one in the callback: the final value has to be 1 and
  // not merely close to it.
  EXPECT_EQ(fx.progress.percent.load(), 1.0f);
  EXPECT_EQ(fx.progress.step.load(), 2);
}

TEST(ExportCore, SourceIsReleasedBetweenTheSteps) {
  Fixture fx;
  AnimExportJob job = fx.Job(0, 300, 6, 6, false);
  int done_calls = 0;
  size_t asked_at_done = 0;
  job.source_done = [&] {
    ++done_calls;
    asked_at_done = fx.asked.size();
    // Runs inside the callback because the file does exist by the time the export returns.
    EXPECT_FALSE(fs::exists(fx.dir.File("out.gif"))) << "the file is created in step 2";
  };
  ASSERT_EQ(RunAnimExport(job).status, ExportStatus::Done);
  EXPECT_EQ(done_calls, 1);
  EXPECT_EQ(asked_at_done, 3u);
}

// ---------------------------------------------------------------------------
// Cancel.

TEST_P(ExportModes, CancelWhileGatheringLeavesNoFile) {
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "halved" : "full size");
    Fixture fx;
    AnimExportJob job = fx.Job(0, 2000, 30, 20, half);
    const FrameSource source = job.source;
    job.source = [&](int32_t ms, uint8_t* frame) {
      // The flag is raised during the fetch of 300 ms. That call still completes, and 400 is not
      // asked for.
      if (ms == 300) fx.progress.want_kill.store(true);
      return source(ms, frame);
    };
    bool done_called = false;
    job.source_done = [&] { done_called = true; };
    const ExportResult r = RunIn(GetParam(), job);
    EXPECT_EQ(r.status, ExportStatus::Cancelled);
    // Cancel is looked at before each frame: the one being fetched is the last.
    EXPECT_EQ(fx.asked, (std::vector<int32_t>{0, 100, 200, 300}));
    // A cancelled gathering does not report the source as done, so clean-up that must happen on
    // cancel cannot rely on source_done.
    EXPECT_FALSE(done_called);
    EXPECT_TRUE(fx.progress.finished.load());
    if (!GetParam().streamed) {
      EXPECT_FALSE(fs::exists(fx.dir.File("out.gif")));
    } else if (fs::exists(fx.dir.File("out.gif"))) {
      // The streamed export may already have written frames; then the file
      // is a whole GIF of those.
      EXPECT_EQ(int64_t(gifprobe::Read(fx.dir.File("out.gif")).images.size()), r.frames_written);
    }
  }
}

TEST(ExportCore, CancelBeforeTheFirstStreamedFrameLeavesNoFile) {
  for (const int threads : {1, 4}) {
    Fixture fx;
    AnimExportJob job = fx.Job(0, 2000, 8, 8, false);
    job.threads = threads;
    const FrameSource source = job.source;
    job.source = [&](int32_t ms, uint8_t* frame) {
      // Raised in the very first fetch, before any frame can have been written, so the streamed
      // export has no reason to create the file.
      fx.progress.want_kill.store(true);
      return source(ms, frame);
    };
    EXPECT_EQ(RunAnimExportStreamed(job).status, ExportStatus::Cancelled);
    EXPECT_FALSE(fs::exists(fx.dir.File("out.gif"))) << threads;
    EXPECT_TRUE(fx.progress.finished.load());
  }
}

TEST_P(ExportModes, CancelWhileWritingLeavesAWholeGifOfTheFramesWritten) {
  Fixture fx;
  AnimExportJob job = fx.Job(0, 1500, 30, 20, false, DrawRich);
  job.frame_written = [&](int64_t n) {
    // The callback comes after frame 4 is in the file, so the flag stops the export before frame
    // 5. The file is still closed with its trailer and remains readable.
    if (n == 4) fx.progress.want_kill.store(true);
  };
  const ExportResult r = RunIn(GetParam(), job);
  EXPECT_EQ(r.status, ExportStatus::Cancelled);
  EXPECT_EQ(r.frames_written, 4);
  const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.images.size(), 4u);
  EXPECT_EQ(g.bytes.back(), 0x3B);
  // The percent stays at the last written frame, 4 of 15, and is not pushed to 1 by the cancel.
  EXPECT_EQ(fx.progress.percent.load(), 4.0f / 15.0f);
  EXPECT_TRUE(fx.progress.finished.load());
}

TEST(ExportCore, CancelRightAfterGatheringGivesAGifWithoutImages) {
  Fixture fx;
  AnimExportJob job = fx.Job(0, 500, 8, 8, false);
  // Here all frames are gathered but the writing has not begun. The second step still opens the
  // file and writes header, loop block, comment and trailer, unlike a cancel during gathering,
  // which leaves no file.
  job.source_done = [&] { fx.progress.want_kill.store(true); };
  EXPECT_EQ(RunAnimExport(job).status, ExportStatus::Cancelled);
  const gifprobe::Gif g = gifprobe::Read(fx.dir.File("out.gif"));
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_TRUE(g.images.empty());
  EXPECT_TRUE(g.loops);
  EXPECT_EQ(g.comments.size(), 1u);
}

TEST_P(ExportModes, EmptyRangeGivesHeaderLoopCommentTrailer) {
  Fixture fx;
  ASSERT_EQ(RunIn(GetParam(), fx.Job(4000, 4000, 40, 30, false)).status, ExportStatus::Done);
  const std::vector<uint8_t> bytes = testsupport::ReadFile(fx.dir.File("out.gif"));
  const std::string comment = AnimComment();
  // 13 header bytes, 19 of the loop block, the comment block, the trailer.
  ASSERT_EQ(bytes.size(), 13u + 19u + 3u + comment.size() + 1u + 1u);
  // Offset 32 is 13 + 19, where the comment extension starts: introducer, label, then a length
  // byte. The length test below holds only while the comment fits one sub-block of at most 255
  // bytes.
  EXPECT_EQ(bytes[32], 0x21);
  EXPECT_EQ(bytes[33], 0xFE);
  EXPECT_EQ(bytes[34], comment.size());
  EXPECT_EQ(std::string(bytes.begin() + 35, bytes.begin() + 35 + long(comment.size())), comment);
  EXPECT_EQ(bytes.back(), 0x3B);
  EXPECT_TRUE(gifprobe::Read(fx.dir.File("out.gif")).images.empty());
}

// ---------------------------------------------------------------------------
// Failures are reported, never a success.

TEST_P(ExportModes, UnwritableDestinationsFail) {
  struct Case {
    const char* name;
    std::string path;
    GifError gif;  // None: any failure of the codec
  };
  Fixture fx;
  const Case cases[] = {
      {"missing folder", fx.dir.File("no/such/folder/out.gif"), GifError::OpenFailed},
      {"a folder", fx.dir.File(""), GifError::None},
      {"full disk", "/dev/full", GifError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Not every system has this device, and without it the case would test something else.
    if (std::string(c.name) == "full disk" && !fs::exists("/dev/full")) continue;
    // The fixture is shared by all cases, so each needs its own progress; a finished flag left
    // from the case before would otherwise satisfy the check at the end.
    Progress progress;
    AnimExportJob job = fx.Job(0, 600, 50, 40, false, DrawRich);
    job.progress = progress.vars();
    job.file_name = c.path;
    const ExportResult r = RunIn(GetParam(), job);
    EXPECT_EQ(r.status, ExportStatus::Failed);
    EXPECT_EQ(r.error, ExportError::Gif);
    EXPECT_NE(r.gif_error, GifError::None);
    if (c.gif != GifError::None) {
      EXPECT_EQ(r.gif_error, c.gif);
    }
    // The codec's own text for its code is what the user is shown.
    EXPECT_EQ(r.error_text, GifErrorText(r.gif_error));
    EXPECT_TRUE(progress.finished.load());
  }
}

TEST_P(ExportModes, SizesThatCannotBeExportedFailBeforeAnything) {
  struct Case {
    int32_t w, h, ow, oh;
  };
  // A zero side, a negative side, a width of 1 that halves to 0, a width above the 65535 a GIF can
  // store, and a bad source size paired with a valid output size.
  const Case cases[] = {
      {0, 10, 0, 10}, {10, -1, 10, -1}, {1, 8, 0, 4}, {70000, 2, 70000, 2}, {-640, 480, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Fixture fx;
    // Starts from a valid 1 x 1 job and overrides the sizes. The fixture's source would still draw
    // 1 x 1, but it must not be called at all.
    AnimExportJob job = fx.Job(0, 500, 1, 1, false);
    job.width = c.w;
    job.height = c.h;
    job.out_width = c.ow;
    job.out_height = c.oh;
    const ExportResult r = RunIn(GetParam(), job);
    EXPECT_EQ(r.status, ExportStatus::Failed);
    EXPECT_EQ(r.error, ExportError::FrameSize);
    EXPECT_EQ(r.error_text, FrameSizeFailure(c.w, c.h, c.ow, c.oh).text);
    EXPECT_TRUE(fx.asked.empty());
    EXPECT_FALSE(fs::exists(job.file_name));
    EXPECT_TRUE(fx.progress.finished.load());
  }
}

// A source that throws (out of memory, or anything else) ends the export
// with its reason, on every thread layout, instead of ending the program.
TEST_P(ExportModes, ASourceThatThrowsFailsTheExport) {
  struct Case {
    const char* name;
    // Called inside the source, so the exception starts wherever the export runs its fetches.
    std::function<void()> thrower;
    ExportError code;
    const char* text;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, ExportError::NoMemory,
       ExportErrorText(ExportError::NoMemory)},
      {"other", [] { throw std::runtime_error("the decoder broke"); }, ExportError::Stage,
       "the decoder broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    AnimExportJob job = fx.Job(0, 3000, 20, 10, false, DrawRich);
    const FrameSource source = job.source;
    job.source = [&](int32_t ms, uint8_t* frame) {
      // Thrown in the thirteenth fetch, after 0 to 1100 were delivered, so the streamed export may
      // already have frames in the file.
      if (ms == 1200) c.thrower();
      return source(ms, frame);
    };
    const ExportResult r = RunIn(GetParam(), job);
    EXPECT_EQ(r.status, ExportStatus::Failed);
    EXPECT_EQ(r.error, c.code);
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_TRUE(fx.progress.finished.load());
    if (fs::exists(job.file_name)) {
      // Only the streamed export can have begun the file; it is then whole.
      EXPECT_TRUE(GetParam().streamed);
      EXPECT_TRUE(gifprobe::Read(job.file_name).ok);
    }
  }
}

// The streamed export keeps a bounded number of frames, however long the
// range: the source is never far ahead of the writer.
TEST(ExportCore, StreamedExportHoldsFewFrames) {
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    Fixture fx;
    AnimExportJob job = fx.Job(0, 8000, 16, 12, false, DrawRich);
    job.threads = threads;
    int64_t most_ahead = 0;
    job.frame_written = [&](int64_t n) {
      // The source may be adding to the list on another thread while this callback reads its size.
      std::lock_guard<std::mutex> lock(fx.m);
      most_ahead = std::max(most_ahead, int64_t(fx.asked.size()) - n);
    };
    ASSERT_EQ(RunAnimExportStreamed(job).status, ExportStatus::Done);
    // One in the fetcher, the queue (threads + 1), the converting window
    // (2 per thread).
    EXPECT_LE(most_ahead, threads == 1 ? 0 : 1 + (threads + 1) + 2 * threads);
  }
}

}  // namespace
