// The export of --seamless on synthetic movies: the search and the export at
// once write the bytes of the export given the found end, whatever the
// encoder, thread count and the frames the search could hand over; the
// movie's frames are read once; a cancel or a failed search leaves the file
// that was there and nothing beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/LoopFinder.h"
#include "engine/SeamlessExport.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using namespace flickerloom;
using exporttest::Progress;

namespace {

// A movie of 40 ms frames whose picture is a function of frame n: picture
// (n / hold) % period, drawn with many colours, so that frames look alike
// exactly when their pictures are the same and a loop of `period` frames
// scores 0; `hold` above 1 shows each picture for that many frames, which
// the fine encoder merges. Every reader logs the times it was asked for.
struct LoopingMovie {
  int w = 96, h = 64;
  int64_t period = 30;
  int64_t hold = 1;
  bool can_open = true;
  std::mutex m;
  std::vector<std::shared_ptr<std::vector<int32_t>>> asked;  // [0]: the movie's reader
  // Run on each frame the movie's reader gives, with its count so far, and
  // on each frame any other reader gives.
  std::function<void(int64_t)> on_read;
  std::function<void()> on_asked;
  // The schedules the movie's reader was told, in order.
  std::vector<std::vector<int64_t>> told;

  void Draw(int32_t ms, uint8_t* frame) const {
    const int64_t n = ms / 40;
    exporttest::DrawRich(frame, w, h, int32_t((n / hold) % period * 40));
  }
  FrameSource Reader() {
    auto log = std::make_shared<std::vector<int32_t>>();
    bool first;
    {
      std::lock_guard<std::mutex> lock(m);
      first = asked.empty();
      asked.push_back(log);
    }
    return [this, log, first](int32_t ms, uint8_t* frame) {
      int64_t count;
      {
        std::lock_guard<std::mutex> lock(m);
        log->push_back(ms);
        count = int64_t(log->size());
      }
      Draw(ms, frame);
      if (first && on_read) on_read(count);
      if (!first && on_asked) on_asked();
      return true;
    };
  }
  ChoicesSource Source() {
    ChoicesSource s;
    s.frames = Reader();
    s.width = w;
    s.height = h;
    s.open_reader = [this]() -> FrameSource { return can_open ? Reader() : FrameSource(); };
    s.tell_schedule = [this](const std::vector<int64_t>& times) {
      std::lock_guard<std::mutex> lock(m);
      told.push_back(times);
    };
    return s;
  }
  int64_t AskedOf(size_t reader) {
    std::lock_guard<std::mutex> lock(m);
    return reader < asked.size() ? int64_t(asked[reader]->size()) : 0;
  }
};

struct SeamlessCase {
  const char* name;
  int quality;  // 0: the classic encoder
  int threads;
  int64_t hold = 1;
  int64_t period = 30;  // pictures
  int delay = kFrameDelay;
  int speed = kNormalSpeed;
  Direction direction = Direction::Forward;
  CropRect crop = {};
  // Bytes of frames the search may keep for the export; -1: the run's own.
  int64_t hand_off = -1;
  bool can_open = true;
  // The search's last frame waits until the export's own reader is a road's
  // window past the end: the writer has taken frames past it before the end
  // is known (with nothing handed over).
  bool export_ahead = false;
  int32_t start = 400, min = 1000, max = 3000;
  int32_t end;  // the loop's end: a period (1200 ms) or two after the start
};

void PrintTo(const SeamlessCase& c, std::ostream* os) { *os << c.name; }

class SeamlessExport : public testing::TestWithParam<SeamlessCase> {
 protected:
  testsupport::TempDir dir_{"flickerloom-seamless-test"};
};

ExportChoices ChoicesOf(const SeamlessCase& c) {
  ExportChoices choices;
  choices.start_ms = c.start;
  choices.quality = c.quality;
  choices.delay = c.delay;
  choices.speed = c.speed;
  choices.direction = c.direction;
  choices.crop = c.crop;
  return choices;
}

TEST_P(SeamlessExport, WritesTheBytesOfTheFoundEndGiven) {
  const SeamlessCase& c = GetParam();
  LoopingMovie movie;
  movie.hold = c.hold;
  movie.period = c.period;
  movie.can_open = c.can_open;
  const ChoicesSource source = movie.Source();
  const ExportChoices choices = ChoicesOf(c);
  const LoopSearch search = SeamlessSearchFor(source, choices, 12000, c.min, c.max);
  ASSERT_EQ(LoopProblemOf(search), LoopProblem::None);
  std::mutex m;
  std::condition_variable ahead;
  if (c.export_ahead) {
    // Index end + window on the grid: the road fetches it only once the
    // writer took the frame at the end.
    const int64_t past = (c.end - c.start) / (10 * c.delay) + 2 * c.threads + 2 + 1;
    movie.on_read = [&, past](int64_t n) {
      if (n < LoopFramesToRead(search)) return;
      std::unique_lock<std::mutex> lock(m);
      ahead.wait(lock, [&] { return movie.AskedOf(1) >= past; });
    };
    movie.on_asked = [&] {
      std::lock_guard<std::mutex> lock(m);
      ahead.notify_all();
    };
  }

  const std::string out = dir_.File("seamless.gif");
  Progress progress;
  std::vector<LoopCandidate> found;
  const SeamlessResult r = detail::RunSeamlessExport(
      source, choices, search, out, progress.vars(), c.threads, {},
      [&](const LoopCandidate& loop) { found.push_back(loop); }, c.hand_off);
  ASSERT_EQ(r.search.status, ExportStatus::Done) << r.search.error_text;
  ASSERT_EQ(r.written.status, ExportStatus::Done) << r.written.error_text;
  ASSERT_EQ(r.search.loops.size(), 1u);
  const LoopCandidate& loop = r.search.loops.front();
  EXPECT_EQ(loop.start_ms, c.start);
  EXPECT_EQ(loop.end_ms, c.end);
  EXPECT_EQ(found, r.search.loops) << "said once, before the file";
  EXPECT_TRUE(progress.finished.load());
  const int64_t movie_reads = movie.AskedOf(0);

  // The search first, then the export of what it found, on a movie of its own.
  LoopingMovie again;
  again.hold = c.hold;
  again.period = c.period;
  ExportChoices chosen = choices;
  chosen.end_ms = loop.end_ms;
  const std::string plain = dir_.File("plain.gif");
  Progress plain_progress;
  const ExportResult p =
      RunChoicesExport(again.Source(), chosen, plain, plain_progress.vars(), c.threads);
  ASSERT_EQ(p.status, ExportStatus::Done) << p.error_text;
  EXPECT_EQ(r.written.frames_written, p.frames_written);
  EXPECT_EQ(r.written.frames_total, ScheduleFor(chosen).count);
  const testsupport::Bytes bytes = testsupport::ReadFile(out);
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(bytes == testsupport::ReadFile(plain)) << "the GIFs differ";
  EXPECT_TRUE(testsupport::PartsBeside(out).empty());

  // Forward, the movie's reader reads the search's frames, which the
  // export's are among, once each; with room for them all, no other reader
  // reads at all.
  // The movie's reader is told the search's times, and their end.
  if (c.direction == Direction::Forward) {
    std::vector<int64_t> times;
    for (int64_t k = 0; k < LoopFramesToRead(search); ++k)
      times.push_back(ScheduleFor(choices).TimeOf(k));
    EXPECT_EQ(movie.told, (std::vector<std::vector<int64_t>>{times, {}}));
  }
  if (c.direction == Direction::Forward && c.can_open) {
    EXPECT_EQ(movie_reads, LoopFramesToRead(search));
    if (c.hand_off < 0) {
      EXPECT_EQ(movie.AskedOf(1), 0) << "another reader read";
    }
  }
}

// A period is 1200 ms: from 400 the loop ends at 1600, well before the
// furthest end the search may choose (3400), so the export's road is cut
// short; with --min above it, at 2800.
INSTANTIATE_TEST_SUITE_P(
    Table, SeamlessExport,
    testing::Values(
        SeamlessCase{.name = "ClassicOneThread", .quality = 0, .threads = 1, .end = 1600},
        SeamlessCase{.name = "ClassicFourThreads", .quality = 0, .threads = 4, .end = 1600},
        SeamlessCase{.name = "Quality90OneThread", .quality = 90, .threads = 1, .end = 1600},
        SeamlessCase{.name = "Quality90FourThreads", .quality = 90, .threads = 4, .end = 1600},
        // Pictures of 120 ms on a grid of 100: some frames repeat the one
        // before and are merged into it.
        SeamlessCase{.name = "Quality40StillStretchesMerged",
                     .quality = 40,
                     .threads = 4,
                     .hold = 3,
                     .period = 10,
                     .end = 1600},
        SeamlessCase{.name = "SecondPeriodAtTwentyFramesASecond",
                     .quality = 90,
                     .threads = 3,
                     .delay = 5,
                     .min = 1500,
                     .end = 2800},
        SeamlessCase{.name = "CroppedAtTwiceTheSpeed",
                     .quality = 90,
                     .threads = 4,
                     .speed = 2000,
                     .crop = {48, 32, 16, 8},
                     .max = 5000,
                     .end = 1600},
        // The search keeps nothing: the export reads on a reader of its own,
        // or, with none to be had, on the movie's once the search is done.
        SeamlessCase{
            .name = "NothingHandedOver", .quality = 90, .threads = 4, .hand_off = 0, .end = 1600},
        SeamlessCase{.name = "NothingHandedOverNoOtherReader",
                     .quality = 0,
                     .threads = 2,
                     .hand_off = 0,
                     .can_open = false,
                     .end = 1600},
        SeamlessCase{.name = "ExportAheadOfTheSearchFine",
                     .quality = 90,
                     .threads = 4,
                     .hand_off = 0,
                     .export_ahead = true,
                     .end = 1600},
        SeamlessCase{.name = "ExportAheadOfTheSearchClassicOneThread",
                     .quality = 0,
                     .threads = 1,
                     .hand_off = 0,
                     .export_ahead = true,
                     .end = 1600},
        SeamlessCase{.name = "ThreeFramesHandedOver",
                     .quality = 90,
                     .threads = 4,
                     .hand_off = 3 * 96 * 64 * 4,
                     .end = 1600},
        // Backwards the GIF starts at the end: the search runs first.
        SeamlessCase{.name = "ReverseSearchFirst",
                     .quality = 90,
                     .threads = 4,
                     .direction = Direction::Reverse,
                     .end = 1600}),
    [](const testing::TestParamInfo<SeamlessCase>& i) { return std::string(i.param.name); });

// ---- a cancel and a failed search ----------------------------------------------

struct StopCase {
  const char* name;
  int quality;
  int threads;
  int64_t cancel_at;  // the movie reader's frame a cancel comes with; 0: none
  int32_t min;        // above the range's length: the search fails
  ExportStatus status;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class SeamlessStop : public testing::TestWithParam<StopCase> {
 protected:
  testsupport::TempDir dir_{"flickerloom-seamless-stop"};
};

TEST_P(SeamlessStop, LeavesTheOldFileAndNothingBeside) {
  const StopCase& c = GetParam();
  LoopingMovie movie;
  Progress progress;
  // Well past the frames the export has by then.
  if (c.cancel_at > 0)
    movie.on_read = [&](int64_t n) {
      if (n == c.cancel_at) progress.want_kill = true;
    };
  const ChoicesSource source = movie.Source();
  ExportChoices choices;
  choices.start_ms = 400;
  choices.quality = c.quality;
  const LoopSearch search = SeamlessSearchFor(source, choices, 12000, c.min, std::max(c.min, 8000));
  const std::string out = dir_.File("old.gif");
  std::ofstream(out) << "an older file";

  bool said = false;
  const SeamlessResult r =
      RunSeamlessExport(source, choices, search, out, progress.vars(), c.threads, {},
                        [&](const LoopCandidate&) { said = true; });
  EXPECT_EQ(r.search.status, c.status);
  EXPECT_EQ(r.written.status, c.status);
  EXPECT_EQ(r.written.frames_written, 0);
  EXPECT_FALSE(said);
  EXPECT_TRUE(r.search.loops.empty());
  if (c.status == ExportStatus::Failed) {
    EXPECT_NE(r.search.error_text.find("is shorter than the shortest loop"), std::string::npos)
        << r.search.error_text;
    EXPECT_EQ(r.written.error_text, r.search.error_text);
  }
  EXPECT_TRUE(progress.finished.load());
  EXPECT_EQ(testsupport::ReadText(out), "an older file");
  EXPECT_TRUE(testsupport::PartsBeside(out).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeamlessStop,
    testing::Values(
        StopCase{"CancelDuringTheSearchClassic", 0, 4, 40, 1000, ExportStatus::Cancelled},
        StopCase{"CancelDuringTheSearchFine", 90, 4, 40, 1000, ExportStatus::Cancelled},
        StopCase{"CancelDuringTheSearchOneThread", 90, 1, 40, 1000, ExportStatus::Cancelled},
        // 400 to 12000 is shorter than the loop asked for.
        StopCase{"SearchFails", 90, 4, 0, 11700, ExportStatus::Failed}),
    [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

}  // namespace
