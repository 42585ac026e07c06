// The frame road on its own: what runs where and in which order, failures,
// a stop by the fetch stage, the window, and the writer loop with frames that
// are dropped into the frame before them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ExportPipeline.h"
#include "engine/ExportRoad.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/support/GifProbe.h"
#include "tests/support/TempDir.h"

using namespace flickerloom;
using namespace flickerloom::detail;

namespace {

// The road's frames carry their numbers through the stages in `extra`.
struct Trace : RoadFrame::Extra {
  std::vector<char> stages;  // letters of the stages run, in order
  int64_t running = 0;       // the ordered stage's state after this frame
};

// The cast is unchecked: it needs the Trace that Recorder's fetch stage puts into the frame, so it
// must not be used on a frame from other stages.
Trace& TraceOf(RoadFrame& f) { return static_cast<Trace&>(*f.extra); }

// Stages that record what they see; the ordered stage keeps a running sum of
// frame numbers, so its result depends on every frame before.
struct Recorder {
  std::mutex m;
  // Each counter holds how many calls are inside that stage. fetch_add returns the value before,
  // so anything but 0 means that a second call came in while one was running.
  std::atomic<int> fetching{0}, ordering{0};
  bool fetch_overlapped = false, order_overlapped = false;
  std::vector<int64_t> fetched, ordered;
  int64_t sum = 0;

  // Takes the lock because the test asks while the road's threads may still be fetching.
  size_t FetchedCount() {
    std::lock_guard<std::mutex> lock(m);
    return fetched.size();
  }

  RoadStages Stages(bool with_ordered) {
    RoadStages s;
    s.fetch = [this](RoadFrame& f) {
      if (fetching.fetch_add(1) != 0) fetch_overlapped = true;
      {
        std::lock_guard<std::mutex> lock(m);
        fetched.push_back(f.index);
      }
      auto t = std::make_unique<Trace>();
      t->stages.push_back('f');
      f.extra = std::move(t);
      fetching.fetch_sub(1);
      return true;
    };
    // These stages touch nothing but their own frame, so they need no lock even when several
    // frames are worked on at once.
    s.prepare = [](RoadFrame& f) { TraceOf(f).stages.push_back('p'); };
    s.convert = [](RoadFrame& f) { TraceOf(f).stages.push_back('c'); };
    // Without it `ordered` stays empty, and the road has to go from convert straight to encode.
    if (with_ordered)
      s.ordered = [this](RoadFrame& f) {
        if (ordering.fetch_add(1) != 0) order_overlapped = true;
        // No lock here: `ordered` and `sum` rely on the road running this stage for one frame at a
        // time.
        ordered.push_back(f.index);
        sum += f.index;
        TraceOf(f).running = sum;
        TraceOf(f).stages.push_back('o');
        ordering.fetch_sub(1);
      };
    s.encode = [](RoadFrame& f) { TraceOf(f).stages.push_back('e'); };
    return s;
  }
};

TEST(Road, StagesRunInOrderPerFrameAndFramesComeOutInOrder) {
  for (const int threads : {1, 2, 8})
    for (const bool with_ordered : {false, true}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, ordered " << with_ordered);
      const int64_t total = 60, window = 5;
      // Declared before the road and so destroyed after it, since the stages hold a pointer to it.
      Recorder rec;
      FrameRoad road(rec.Stages(with_ordered), total, threads, window);
      std::vector<int64_t> out;
      for (RoadFrame f; road.Next(f);) {
        // Counted before the check below, so with threads and a window of 5 at most 8 frames may
        // have been fetched when the third is handed out.
        out.push_back(f.index);
        // Fetched or being fetched, and not yet handed out: the window at
        // most, one frame at a time without threads.
        EXPECT_LE(rec.FetchedCount(), out.size() + (threads > 1 ? window : 0));
        const std::vector<char> stages = with_ordered ? std::vector<char>{'f', 'p', 'c', 'o', 'e'}
                                                      : std::vector<char>{'f', 'p', 'c', 'e'};
        EXPECT_EQ(TraceOf(f).stages, stages);
        if (with_ordered) {
          // The sum 0 + 1 + ... + k, so 10 for frame 4. A frame skipped, repeated or taken out of
          // turn changes it.
          EXPECT_EQ(TraceOf(f).running, f.index * (f.index + 1) / 2);
        }
      }
      EXPECT_TRUE(road.complete());
      EXPECT_EQ(road.error(), "");
      std::vector<int64_t> all(total);
      for (int64_t k = 0; k < total; ++k) all[size_t(k)] = k;
      EXPECT_EQ(out, all);
      // Can be read without the lock, as all frames have come out and no stage has work left.
      EXPECT_EQ(rec.fetched, all);
      if (with_ordered) {
        EXPECT_EQ(rec.ordered, all);
      }
      EXPECT_FALSE(rec.fetch_overlapped);
      EXPECT_FALSE(rec.order_overlapped);
    }
}

TEST(Road, AFailingStageEndsTheRoadWithItsReason) {
  struct Case {
    const char* stage;
    ExportError code;  // what the stage throws: bad_alloc, GifFailed or its own reason
    const char* text;
  };
  const Case cases[] = {
      {"fetch", ExportError::NoMemory, ExportErrorText(ExportError::NoMemory)},
      {"prepare", ExportError::Stage, "prepare broke"},
      {"convert", ExportError::Stage, "convert broke"},
      {"ordered", ExportError::NoMemory, ExportErrorText(ExportError::NoMemory)},
      {"encode", ExportError::Stage, "encode broke"},
      {"encode", ExportError::Gif, GifErrorText(GifError::CompressFailed)},
  };
  // Above the window of 6, so the road is already handing out frames and refilling when the
  // failure comes.
  const int64_t bad = 7;
  for (const int threads : {1, 4})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.stage << ", " << threads << " threads");
      Recorder rec;
      RoadStages s = rec.Stages(true);
      // Passes over all frames but the bad one, then throws the kind of exception that the case's
      // code stands for.
      auto breaker = [&c](RoadFrame& f) {
        if (f.index != bad) return;
        if (c.code == ExportError::NoMemory) throw std::bad_alloc();
        if (c.code == ExportError::Gif) throw GifFailed(GifError::CompressFailed);
        throw std::runtime_error(std::string(c.stage) + " broke");
      };
      const std::string stage = c.stage;
      auto wrap = [&](RoadStages::Stage& st) {
        // `inner` is a copy made before the assignment replaces `st`. Captured by reference, the
        // stage would call itself without end.
        st = [inner = st, breaker](RoadFrame& f) {
          breaker(f);
          inner(f);
        };
      };
      // Fetch is wrapped apart from the others because it returns a bool, which has to be passed
      // on.
      if (stage == "fetch")
        s.fetch = [inner = s.fetch, breaker](RoadFrame& f) {
          breaker(f);
          return inner(f);
        };
      if (stage == "prepare") wrap(s.prepare);
      if (stage == "convert") wrap(s.convert);
      if (stage == "ordered") wrap(s.ordered);
      if (stage == "encode") wrap(s.encode);
      FrameRoad road(std::move(s), 40, threads, 6);
      int64_t next = 0;
      for (RoadFrame f; road.Next(f); ++next) EXPECT_EQ(f.index, next);
      // At most frames 0 to 6 come out. Fewer are accepted, since with threads the failure may end
      // the road before earlier frames are taken.
      EXPECT_LT(next, bad + 1);
      const ExportFailure failure = road.failure();
      // The exception's type decides the code: bad_alloc gives NoMemory, GifFailed gives Gif with
      // its own reason, and another exception gives Stage with its what() text.
      EXPECT_EQ(failure.code, c.code);
      EXPECT_EQ(failure.gif,
                c.code == ExportError::Gif ? GifError::CompressFailed : GifError::None);
      EXPECT_EQ(road.error(), c.text);
      EXPECT_EQ(failure.text, road.error());
      EXPECT_FALSE(road.complete());
      RoadFrame after;
      // A road that has failed stays ended, and asking again must neither wait nor hand out a
      // frame.
      EXPECT_FALSE(road.Next(after));
    }
}

TEST(Road, AFetchThatStopsEndsTheRoadAfterTheFramesBefore) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    RoadStages s;
    std::vector<int64_t> asked;
    s.fetch = [&](RoadFrame& f) {
      asked.push_back(f.index);
      // Returning false for frame 5 means that it does not exist: it is asked for but not handed
      // out, and 6 is never asked for.
      return f.index < 5;
    };
    FrameRoad road(std::move(s), 100, threads, 4);
    std::vector<int64_t> out;
    for (RoadFrame f; road.Next(f);) out.push_back(f.index);
    EXPECT_EQ(out, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(asked, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(road.error(), "");
    // Tells a stop from a full run; the empty error above tells it from a failure.
    EXPECT_FALSE(road.complete());
  }
}

TEST(Road, EndAtShortensItWhileItRuns) {
  struct Case {
    const char* name;
    int threads;
    int64_t before;  // frames handed out before EndAt
    int64_t end;
    int64_t out;  // frames handed out in all
  };
  const int64_t total = 40;
  const Case cases[] = {
      {"BeforeTheFirstFrame", 3, 0, 7, 7},      {"AfterSomeFrames", 3, 4, 10, 10},
      {"BelowWhatWasHandedOut", 3, 6, 3, 6},    {"AboveTheTotal", 3, 2, 500, total},
      {"PlainBeforeTheFirstFrame", 1, 0, 7, 7}, {"PlainBelowWhatWasHandedOut", 1, 6, 3, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> ended{false};
    std::atomic<int64_t> fetched_past{-1};  // a fetch begun past the end after EndAt
    Recorder rec;
    RoadStages s = rec.Stages(true);
    s.fetch = [&, fetch = s.fetch](RoadFrame& f) {
      if (ended.load() && f.index >= c.end) fetched_past = f.index;
      return fetch(f);
    };
    FrameRoad road(std::move(s), total, c.threads, 5);
    std::vector<int64_t> out;
    RoadFrame f;
    for (int64_t k = 0; k < c.before && road.Next(f); ++k) out.push_back(f.index);
    road.EndAt(c.end);
    ended = true;
    while (road.Next(f)) {
      out.push_back(f.index);
      EXPECT_EQ(TraceOf(f).running, f.index * (f.index + 1) / 2);
    }
    std::vector<int64_t> want(size_t(c.out));
    for (int64_t k = 0; k < c.out; ++k) want[size_t(k)] = k;
    EXPECT_EQ(out, want);
    EXPECT_TRUE(road.complete());
    EXPECT_EQ(road.error(), "");
    EXPECT_EQ(fetched_past.load(), -1);
  }
}

TEST(Road, StoppedEarlyItEndsItsThreadsWhileStagesWait) {
  // The writer leaves after two frames; the destructor must not wait for
  // frames nobody takes.
  RoadStages s;
  s.fetch = [](RoadFrame&) { return true; };
  s.convert = [](RoadFrame&) { std::this_thread::yield(); };
  // With a million frames and a window of 8 the stages are soon waiting for room. A destructor
  // that did not wake them would show as a hang, not as a failed check.
  FrameRoad road(std::move(s), 1000000, 4, 8);
  for (int64_t k = 0; k < 2; ++k) {
    RoadFrame f;
    ASSERT_TRUE(road.Next(f));
    EXPECT_EQ(f.index, k);
  }
}

// ---- the writer loop ------------------------------------------------------------

using exporttest::Progress;

// Frames of one colour each, with the delay 3 + k; the ordered stage drops
// the frames in `drops`.
RoadStages DroppingStages(const std::vector<int64_t>& drops) {
  RoadStages s;
  s.fetch = [](RoadFrame& f) {
    f.width = 4;
    f.height = 2;
    // Neighbouring frames differ in delay, so a delay that is lost, doubled or added to the wrong
    // frame changes the list read back.
    f.delay = uint16_t(3 + f.index);
    f.converted.palette[0] = uint32_t(f.index * 20);
    // make_unique sets the 8 indices, 4 by 2 pixels, to zero, so the whole picture has the colour
    // of entry 0.
    f.converted.indices = std::make_unique<uint8_t[]>(8);
    return true;
  };
  // The list is copied into the stage, which outlives the argument it came from.
  s.ordered = [drops](RoadFrame& f) {
    f.dropped = std::find(drops.begin(), drops.end(), f.index) != drops.end();
  };
  s.encode = [](RoadFrame& f) {
    GifError error = GifError::None;
    if (!EncodeFrame(f.converted, f.width, f.height, f.delay, f.encoded, &error))
      throw GifFailed(error);
  };
  return s;
}

// Frames numbered in `drops` must vanish from the file, with their time kept in `delays`.
struct DropCase {
  const char* name;
  int64_t total;
  std::vector<int64_t> drops;
  std::vector<int> delays;  // of the images written
};

// A window smaller than the thread count: no more frames alive than the
// window (a frame lives from its fetch until Next hands it out, and is
// counted by what it holds), no more stages at once than frames, and no
// more threads working than the window, whose frames they work on.
TEST(Road, AWindowSmallerThanTheThreadsBoundsFramesAndWorkers) {
  struct Case {
    int threads;
    int64_t window;
  };
  for (const Case c : {Case{8, 1}, Case{8, 3}, Case{64, 5}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, window " << c.window);
    struct Holding : RoadFrame::Extra {
      explicit Holding(std::atomic<int64_t>& n) : alive(n) { ++alive; }
      ~Holding() override { --alive; }
      std::atomic<int64_t>& alive;
    };
    std::atomic<int64_t> alive{0}, most_alive{0};
    std::atomic<int> working{0}, most_working{0};
    std::mutex m;
    std::vector<std::thread::id> workers;
    auto work = [&](RoadFrame&) {
      const int now = ++working;
      for (int seen = most_working; now > seen && !most_working.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard<std::mutex> lock(m);
        if (std::find(workers.begin(), workers.end(), std::this_thread::get_id()) == workers.end())
          workers.push_back(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --working;
    };
    RoadStages s;
    s.fetch = [&](RoadFrame& f) {
      f.extra = std::make_unique<Holding>(alive);
      const int64_t now = alive.load();
      for (int64_t seen = most_alive; now > seen && !most_alive.compare_exchange_weak(seen, now);) {
      }
      return true;
    };
    s.prepare = work;
    s.encode = work;
    const int64_t total = 50;
    int64_t out = 0;
    {
      FrameRoad road(std::move(s), total, c.threads, c.window);
      // Each frame is let go before the next is asked for.
      for (RoadFrame f; road.Next(f); f = RoadFrame{}) ++out;
      EXPECT_TRUE(road.complete());
    }
    EXPECT_EQ(out, total);
    EXPECT_LE(most_alive.load(), c.window + 1);  // + the one Next is handing out
    EXPECT_LE(most_working.load(), c.window);
    EXPECT_LE(int64_t(workers.size()), c.window);
    EXPECT_EQ(alive.load(), 0);
  }
}

TEST(WriteRoadLoop, DroppedFramesLengthenTheFrameBefore) {
  // In the second case frames 2 and 3, with delays 5 and 6, are added to frame 1's 4, which makes
  // 15. No case drops frame 0, which has no frame before it.
  const DropCase cases[] = {
      {"none", 4, {}, {3, 4, 5, 6}},
      {"a run in the middle", 6, {2, 3}, {3, 4 + 5 + 6, 7, 8}},
      {"the last ones", 5, {3, 4}, {3, 4, 5 + 6 + 7}},
      {"every other", 5, {1, 3}, {3 + 4, 5 + 6, 7}},
  };
  for (const int threads : {1, 4})
    for (const DropCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      const testsupport::TempDir dir("road-drops");
      const std::string file = dir.File("out.gif");
      Progress progress;
      FrameRoad road(DroppingStages(c.drops), c.total, threads, 3);
      AnimWriter writer(file, 4, 2);
      WriteLoop loop;
      const ProgressVars vars = progress.vars();
      loop.progress = &vars;
      loop.total = c.total;
      loop.frames_may_drop = true;
      std::vector<float> percents;
      // Called once per image written, with a count that starts at 1 and goes up by one. The
      // progress at that moment is kept for the checks below.
      loop.frame_written = [&](int64_t n) {
        EXPECT_EQ(n, int64_t(percents.size()) + 1);
        percents.push_back(progress.percent.load());
      };
      const ExportResult r = WriteRoad(road, writer, loop);
      ASSERT_EQ(r.status, ExportStatus::Done) << r.error_text;
      // Counts images in the file, not frames fetched: "every other" fetches 5 and writes 3.
      EXPECT_EQ(r.frames_written, int64_t(c.delays.size()));
      const gifprobe::Gif g = gifprobe::Read(file);
      ASSERT_TRUE(g.ok) << g.error;
      std::vector<int> delays;
      for (const gifprobe::Image& im : g.images) delays.push_back(im.delay);
      EXPECT_EQ(delays, c.delays);
      ASSERT_FALSE(percents.empty());
      EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
      // Dropped frames count as progress too: with the last two of five dropped, the third image
      // already has to bring it to 1.
      EXPECT_EQ(percents.back(), 1.0f);
    }
}

// A cancel while a frame waits for the next one's verdict: that frame is
// whole and goes into the file.
TEST(WriteRoadLoop, CancelWritesTheFrameHeldBack) {
  const testsupport::TempDir dir("road-cancel");
  const std::string file = dir.File("out.gif");
  Progress progress;
  FrameRoad road(DroppingStages({}), 10, 1, 3);
  AnimWriter writer(file, 4, 2);
  WriteLoop loop;
  const ProgressVars vars = progress.vars();
  loop.progress = &vars;
  loop.total = 10;
  loop.frames_may_drop = true;
  // Frame 0 is written once frame 1 came; cancel then, with frame 1 held.
  loop.frame_written = [&](int64_t) { progress.want_kill.store(true); };
  const ExportResult r = WriteRoad(road, writer, loop);
  EXPECT_EQ(r.status, ExportStatus::Cancelled);
  // Frame 0 and the held frame 1; the eight frames after them are left out.
  EXPECT_EQ(r.frames_written, 2);
  const gifprobe::Gif g = gifprobe::Read(file);
  // giflib has to read the file without an error, so a cancelled export must still be closed as a
  // proper GIF.
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.images.size(), 2u);
}

}  // namespace
