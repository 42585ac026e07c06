// The export tells its movie the schedule of times it will read before it
// reads a frame, and the end of it once it is done, on every way an export
// goes: classic (streamed and in two steps), with choices of time (speed,
// reverse, bounce, a frame rate), under a size limit, and cut short by a
// cancel. The times told are the times read, in the schedule's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/ExportChoices.h"
#include "engine/ExportCore.h"
#include "tests/export_core/CoreTestSupport.h"
#include "tests/support/TempDir.h"

using namespace flickerloom;

namespace {

using exporttest::DrawLabelled;
using exporttest::Movie;
using exporttest::Progress;

enum class Road { Choices, TwoSteps };

struct ToldCase {
  const char* name;
  Road road;
  int speed;
  Direction direction;
  int delay;
  int64_t max_bytes;
  int threads;
  int cancel_at;  // the frame read whose fetch asks for a cancel; -1 for none
};

void PrintTo(const ToldCase& c, std::ostream* os) { *os << c.name; }

class ScheduleTold : public testing::TestWithParam<ToldCase> {};

TEST_P(ScheduleTold, BeforeTheFirstFrameReadAndEndedAfterTheLast) {
  const ToldCase& c = GetParam();
  Movie movie(48, 32, DrawLabelled);
  Progress progress;
  testsupport::TempDir dir{"schedule-told"};
  ExportChoices choices = exporttest::Range(300, 2300);
  choices.speed = c.speed;
  choices.direction = c.direction;
  choices.delay = c.delay;
  choices.max_bytes = c.max_bytes;
  if (c.max_bytes > 0) choices.quality = 60;
  ChoicesSource source = movie.Source();
  int reads = 0;
  if (c.cancel_at >= 0) {
    const FrameSource inner = source.frames;
    source.frames = [&, inner](int32_t ms, uint8_t* frame) {
      if (reads++ == c.cancel_at) progress.want_kill = true;
      return inner(ms, frame);
    };
  }
  ExportResult r;
  if (c.road == Road::TwoSteps) {
    AnimExportJob job;
    job.source = source.frames;
    job.tell_schedule = source.tell_schedule;
    job.start_ms = choices.start_ms;
    job.end_ms = choices.end_ms;
    job.width = job.out_width = movie.w;
    job.height = job.out_height = movie.h;
    job.file_name = dir.File("out.gif");
    job.progress = progress.vars();
    job.threads = c.threads;
    r = RunAnimExport(job);
  } else {
    r = RunChoicesExport(source, choices, dir.File("out.gif"), progress.vars(), c.threads);
  }
  EXPECT_EQ(r.status, c.cancel_at >= 0 ? ExportStatus::Cancelled : ExportStatus::Done)
      << r.error_text;

  // Each export road's reading lies between a schedule told and its end; the
  // size limit's samples are read before any is told.
  const FrameSchedule schedule = ScheduleFor(choices);
  std::vector<int64_t> expected;
  for (int64_t k = 0; k < schedule.count; ++k) expected.push_back(schedule.TimeOf(k));
  ASSERT_FALSE(movie.told.empty());
  ASSERT_EQ(movie.told.size() % 2, 0u);
  bool open = false;
  std::set<int64_t> readOnRoad;
  for (const Movie::Call& call : movie.log) {
    if (call.told) {
      EXPECT_EQ(call.ms == 0, open) << "a schedule told while one is open, or ended twice";
      open = call.ms != 0;
    } else if (open) {
      readOnRoad.insert(call.ms);
    }
  }
  EXPECT_FALSE(open) << "the last schedule was never ended";
  for (size_t i = 0; i < movie.told.size(); i += 2) {
    EXPECT_EQ(movie.told[i], expected) << "schedule " << i / 2;
    EXPECT_TRUE(movie.told[i + 1].empty());
  }
  // Every frame read on the road is one of the told times.
  for (int64_t ms : readOnRoad)
    EXPECT_NE(std::find(expected.begin(), expected.end(), ms), expected.end()) << ms;
  if (c.cancel_at < 0) {
    EXPECT_EQ(readOnRoad, std::set<int64_t>(expected.begin(), expected.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ScheduleTold,
    testing::Values(
        ToldCase{"classic_streamed", Road::Choices, kNormalSpeed, Direction::Forward, kFrameDelay,
                 0, 1, -1},
        ToldCase{"classic_streamed_threads", Road::Choices, kNormalSpeed, Direction::Forward,
                 kFrameDelay, 0, 4, -1},
        ToldCase{"classic_two_steps", Road::TwoSteps, kNormalSpeed, Direction::Forward, kFrameDelay,
                 0, 3, -1},
        ToldCase{"speed", Road::Choices, 2500, Direction::Forward, kFrameDelay, 0, 2, -1},
        ToldCase{"reverse", Road::Choices, kNormalSpeed, Direction::Reverse, kFrameDelay, 0, 2, -1},
        ToldCase{"bounce", Road::Choices, 700, Direction::Bounce, kFrameDelay, 0, 1, -1},
        ToldCase{"frame_rate", Road::Choices, kNormalSpeed, Direction::Forward, 4, 0, 2, -1},
        ToldCase{"size_limit", Road::Choices, kNormalSpeed, Direction::Forward, kFrameDelay, 30000,
                 2, -1},
        ToldCase{"cancelled_streamed", Road::Choices, kNormalSpeed, Direction::Forward, kFrameDelay,
                 0, 2, 5},
        ToldCase{"cancelled_two_steps", Road::TwoSteps, kNormalSpeed, Direction::Forward,
                 kFrameDelay, 0, 1, 5},
        ToldCase{"cancelled_reverse", Road::Choices, kNormalSpeed, Direction::Reverse, kFrameDelay,
                 0, 1, 5}),
    [](const testing::TestParamInfo<ToldCase>& i) { return std::string(i.param.name); });

}  // namespace
