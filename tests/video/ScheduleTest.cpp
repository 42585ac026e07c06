// An export's schedule told to the video: over the test movies, every capture
// on it gives the frame the plain decode of every frame gives, with frames
// passed over that decoding toward one time at a time decodes; a capture off
// the schedule, or one after it ended, gives the plain frame too; and the
// export that tells it answers as it says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/Files.h"
#include "tests/video/TestMovies.h"
#include "video/Framewell.h"
#include "video/MediaPipeline.h"

namespace {

using framewell::MediaPipeline;

// --- Schedules ----------------------------------------------------------------

// As the export makes them: one frame every `step_ms` of output at `speed`
// thousandths, from 0 up to the movie's end; backward ones asked for as the
// export's reader asks, in blocks of growing size, each block from its
// earliest time on (a seek back, then decoding forward).
struct Schedule {
  const char* name;
  int32_t step_ms;
  int32_t speed;  // thousandths
  bool reverse;
  bool showsEvery;  // its times show every frame of 40 ms: nothing more to pass over
};

void PrintTo(const Schedule& s, std::ostream* os) { *os << s.name; }

const Schedule kSchedules[] = {
    {"step100", 100, 1000, false, false},
    {"speed1_5", 100, 1500, false, false},
    {"step40_speed0_7", 40, 700, false, true},
    {"reverse", 100, 1000, true, false},
};

int64_t EndMs(const fixtures::MovieSpec& movie) {
  return int64_t(std::ceil(fixtures::FrameStart(movie, movie.frames) * 1000));
}

// The times in the schedule's order, as the export tells them.
std::vector<int64_t> TimesOf(const Schedule& s, int64_t end_ms) {
  std::vector<int64_t> times;
  for (int64_t k = 0;; ++k) {
    const int64_t t = k * s.step_ms * s.speed / 1000;
    if (t >= end_ms) break;
    times.push_back(t);
  }
  if (s.reverse) std::reverse(times.begin(), times.end());
  return times;
}

// The order the export's reader asks for them in.
std::vector<int64_t> CallsOf(const Schedule& s, const std::vector<int64_t>& times) {
  if (!s.reverse) return times;
  std::vector<int64_t> calls;
  size_t block = 4;
  for (size_t first = 0; first < times.size();
       first += block, block = std::min<size_t>(2 * block, 16)) {
    const size_t last = std::min(times.size(), first + block);
    for (size_t i = last; i-- > first;) calls.push_back(times[i]);
  }
  return calls;
}

std::vector<int64_t> Hns(const std::vector<int64_t>& ms) {
  std::vector<int64_t> hns;
  for (int64_t t : ms) hns.push_back(t * 10000);
  return hns;
}

// --- Three readers of one movie ---------------------------------------------------

// The pipeline told the schedule, the one that is not, and the plain decode
// of every frame, side by side.
struct Readers {
  MediaPipeline told, untold, plain;
  size_t bytes = 0;
  std::vector<uint8_t> a, b, c;

  bool Open(const std::string& path, int threads) {
    for (MediaPipeline* p : {&told, &untold, &plain}) p->SetThreads(threads);
    plain.SetDecodeEveryFrame(true);
    const int32_t opened = told.Open(path);
    EXPECT_EQ(untold.Open(path), opened);
    EXPECT_EQ(plain.Open(path), opened);
    if (opened != 0) return false;
    bytes = size_t(told.Width()) * size_t(told.Height()) * 4;
    a.resize(bytes);
    b.resize(bytes);
    c.resize(bytes);
    return true;
  }

  // A capture at `ms` (or of frame -1 - ms when negative) from all three:
  // the told one's status and pixels must be the plain one's. False when
  // they differ.
  bool Compare(int64_t ms) {
    auto capture = [&](MediaPipeline& p, uint8_t* out) {
      return ms >= 0 ? p.CaptureAtTime(ms * 10000, out) : p.CaptureFrame(-1 - ms, out);
    };
    const int32_t st = capture(told, a.data()), sp = capture(plain, b.data());
    capture(untold, c.data());  // for its counts
    const std::string at =
        ms >= 0 ? "at ms " + std::to_string(ms) : "frame " + std::to_string(-1 - ms);
    EXPECT_EQ(st, sp) << at;
    if (std::memcmp(a.data(), b.data(), bytes) != 0) {
      ADD_FAILURE() << "other pixels " << at;
      return false;
    }
    return st == sp;
  }
};

// --- Movies × schedules -------------------------------------------------------

struct ScheduleMovie {
  const char* key;
  bool passesOver;  // the schedule is expected to pass over more frames
};

void PrintTo(const ScheduleMovie& m, std::ostream* os) { *os << m.key; }

class ScheduleAgainstPlain
    : public testing::TestWithParam<std::tuple<ScheduleMovie, Schedule, int>> {};

TEST_P(ScheduleAgainstPlain, EveryCaptureGivesThePlainFrameAndFewerAreDecoded) {
  const auto& [m, s, threads] = GetParam();
  std::string why, path = fwtest::Path(m.key, &why);
  if (path.empty()) GTEST_SKIP() << why;
  Readers r;
  ASSERT_TRUE(r.Open(path, threads));
  const std::vector<int64_t> times = TimesOf(s, EndMs(fwtest::Movie(m.key).spec));
  ASSERT_TRUE(r.told.SetSchedule(Hns(times)));
  for (int64_t t : CallsOf(s, times))
    if (!r.Compare(t)) break;
  // Every call was on it.
  EXPECT_TRUE(r.told.HasSchedule());
  EXPECT_EQ(r.plain.PassedOverFrameCount(), 0);
  if (m.passesOver && !s.showsEvery) {
    EXPECT_GT(r.told.PassedOverFrameCount(), r.untold.PassedOverFrameCount());
    EXPECT_LT(r.told.DecodedFrameCount(), r.untold.DecodedFrameCount());
  } else {
    EXPECT_EQ(r.told.PassedOverFrameCount(), r.untold.PassedOverFrameCount());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, ScheduleAgainstPlain,
    testing::Combine(testing::Values(
                         // H.264 from x264 with B-frames (some of them references), keyframes
                         // every 50 and 250 frames, in MP4, Matroska and a transport stream.
                         ScheduleMovie{"h264.mp4", true}, ScheduleMovie{"gop250.mp4", true},
                         ScheduleMovie{"h264.mkv", true}, ScheduleMovie{"small.ts", true},
                         // Frames of uneven lengths.
                         ScheduleMovie{"uneven.mp4", true}, ScheduleMovie{"uneven.mkv", true},
                         // MPEG-4 Visual and MPEG-2 with B-frames, HEVC.
                         ScheduleMovie{"mpeg4.mkv", true}, ScheduleMovie{"mpeg2.ts", true},
                         ScheduleMovie{"hevc.mp4", true},
                         // No presentation times (AVI), no B-frames (MPEG-1): nothing to pass over.
                         ScheduleMovie{"h264.avi", false}, ScheduleMovie{"mpeg1.mpg", false}),
                     testing::ValuesIn(kSchedules), testing::Values(1, 4)),
    [](const testing::TestParamInfo<std::tuple<ScheduleMovie, Schedule, int>>& i) {
      std::string n = std::get<0>(i.param).key;
      std::replace(n.begin(), n.end(), '.', '_');
      return n + "_" + std::get<1>(i.param).name + "_" + std::to_string(std::get<2>(i.param)) +
             "threads";
    });

// Damaged movies: what the plain decode gives, the schedule gives too.
struct DamageCase {
  const char* movie;
  double keep;    // the share of the file kept
  bool scribble;  // bytes overwritten over its middle half
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.movie; }

class ScheduleOnDamage : public testing::TestWithParam<std::tuple<DamageCase, Schedule>> {};

TEST_P(ScheduleOnDamage, EveryCaptureGivesThePlainFrame) {
  const auto& [c, s] = GetParam();
  std::string why, src = fwtest::Path(c.movie, &why);
  if (src.empty()) GTEST_SKIP() << why;
  testsupport::Bytes bytes = testsupport::ReadFile(src);
  ASSERT_GT(bytes.size(), 4000u);
  bytes.resize(size_t(double(bytes.size()) * c.keep));
  if (c.scribble)
    for (size_t at = bytes.size() / 4; at + 8 < bytes.size() * 3 / 4; at += 1100)
      for (size_t k = 0; k < 8; ++k) bytes[at + k] = uint8_t(~bytes[at + k]);
  const std::string path = fwtest::ScratchDir() + "/schedule_" + s.name + "_" +
                           std::to_string(int(c.keep * 100)) + "_" + c.movie;
  ASSERT_TRUE(testsupport::WriteFile(path, bytes));
  Readers r;
  // One decoding thread: with frame threads, how a damaged picture is
  // concealed depends on the threads' timing, even in the plain decode.
  if (!r.Open(path, 1)) return;  // each refused it alike
  const std::vector<int64_t> times = TimesOf(s, EndMs(fwtest::Movie(c.movie).spec));
  ASSERT_TRUE(r.told.SetSchedule(Hns(times)));
  for (int64_t t : CallsOf(s, times))
    if (!r.Compare(t)) break;
}

INSTANTIATE_TEST_SUITE_P(Harms, ScheduleOnDamage,
                         testing::Combine(testing::Values(DamageCase{"h264.mp4", 1.0, true},
                                                          DamageCase{"front.mp4", 0.6, false},
                                                          DamageCase{"mpeg4.mkv", 1.0, true},
                                                          DamageCase{"small.ts", 0.7, true},
                                                          DamageCase{"hevc.mp4", 1.0, true}),
                                          testing::Values(kSchedules[0], kSchedules[3])),
                         [](const testing::TestParamInfo<std::tuple<DamageCase, Schedule>>& i) {
                           const DamageCase& c = std::get<0>(i.param);
                           std::string n = c.movie;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n + (c.scribble ? "_scribbled" : "") +
                                  (c.keep < 1 ? "_cut" : "") + "_" + std::get<1>(i.param).name;
                         });

// --- Off the schedule ---------------------------------------------------------

// What comes between two captures on the schedule: a capture at a time it
// does not list (between two of its times, where a frame was passed over),
// one by frame number, the schedule ended, or another told in its place.
enum class Leave { TimeBetween, FrameNumber, Ended, Replaced };

struct LeaveCase {
  const char* name;
  Leave leave;
  bool stillScheduled;  // the (new) schedule holds after it
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class OffSchedule : public testing::TestWithParam<std::tuple<LeaveCase, std::string>> {};

TEST_P(OffSchedule, GivesThePlainFrameThenAndAfter) {
  const auto& [c, key] = GetParam();
  std::string why, path = fwtest::Path(key, &why);
  if (path.empty()) GTEST_SKIP() << why;
  const std::vector<int64_t> times = TimesOf(kSchedules[0], EndMs(fwtest::Movie(key).spec));
  ASSERT_GT(times.size(), 12u);
  // Left after each of the first captures in turn, on a reader of its own.
  for (size_t i = 0; i + 1 < 12; ++i) {
    SCOPED_TRACE("left after capture " + std::to_string(i));
    Readers r;
    ASSERT_TRUE(r.Open(path, 1));
    ASSERT_TRUE(r.told.SetSchedule(Hns(times)));
    for (size_t k = 0; k <= i; ++k) ASSERT_TRUE(r.Compare(times[k]));
    // A frame's start between this time and the next: 40 ms frames, 100 ms
    // apart, so one or two of them lie there, shown at no scheduled time.
    const int64_t between = times[i] + 40 - times[i] % 40;
    std::vector<int64_t> others;
    switch (c.leave) {
      case Leave::TimeBetween:
        ASSERT_TRUE(r.Compare(between + 10));
        break;
      case Leave::FrameNumber:
        ASSERT_TRUE(r.Compare(-1 - between / 40));
        break;
      case Leave::Ended:
        ASSERT_TRUE(r.told.SetSchedule({}));
        ASSERT_TRUE(r.Compare(between));
        break;
      case Leave::Replaced:
        // The rest of the old schedule and the time between.
        others.assign(times.begin() + long(i) + 1, times.end());
        others.push_back(between);
        ASSERT_TRUE(r.told.SetSchedule(Hns(others)));
        ASSERT_TRUE(r.Compare(between));
        break;
    }
    for (size_t k = i + 1; k < times.size(); ++k)
      if (!r.Compare(times[k])) break;
    EXPECT_EQ(r.told.HasSchedule(), c.stillScheduled);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, OffSchedule,
    testing::Combine(testing::Values(LeaveCase{"time_between", Leave::TimeBetween, false},
                                     LeaveCase{"frame_number", Leave::FrameNumber, false},
                                     LeaveCase{"ended", Leave::Ended, false},
                                     LeaveCase{"replaced", Leave::Replaced, true}),
                     testing::Values(std::string("h264.mp4"), std::string("mpeg4.mkv"),
                                     std::string("hevc.mp4"))),
    [](const testing::TestParamInfo<std::tuple<LeaveCase, std::string>>& i) {
      std::string n = std::get<1>(i.param);
      std::replace(n.begin(), n.end(), '.', '_');
      return std::string(std::get<0>(i.param).name) + "_" + n;
    });

// --- The export -------------------------------------------------------------------

TEST(SetScheduleMS, AnswersAsItSays) {
  std::string why, path = fwtest::Path("h264.mp4", &why);
  if (path.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(CreateVideoU(u"S", fwtest::U16(path).c_str(), 0), 0);
  const int64_t times[] = {0, 100, 200, 300};
  struct Case {
    const char* name;
    const char16_t* video;
    const int64_t* list;
    int64_t count;
    int32_t status;
  } cases[] = {
      {"taken", u"S", times, 4, 0},
      {"ended", u"S", times, 0, 0},
      {"ended_without_a_list", u"S", nullptr, 0, 0},
      {"no_such_video", u"T", times, 4, -1},
      {"negative_count", u"S", times, -1, framewell::kFail},
      {"null_list_of_some", u"S", nullptr, 4, framewell::kFail},
      {"too_many", u"S", times, (int64_t(1) << 24) + 1, framewell::kFail},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SetScheduleMS(c.video, c.list, c.count), c.status) << c.name;
  // Told, the captures on it and off it give what they give untold.
  ASSERT_EQ(SetScheduleMS(u"S", times, 4), 0);
  ASSERT_EQ(CreateVideoU(u"U", fwtest::U16(path).c_str(), 0), 0);
  const size_t bytes = size_t(GetWidth(u"S")) * size_t(GetHeight(u"S")) * 4;
  std::vector<uint8_t> a(bytes), b(bytes);
  for (int64_t t : {0, 100, 140, 200, 300, 60}) {
    ASSERT_EQ(GetFrameByMSTime(u"S", t, a.data()), 0);
    ASSERT_EQ(GetFrameByMSTime(u"U", t, b.data()), 0);
    EXPECT_EQ(a, b) << t;
  }
  FreeVideo(u"S");
  FreeVideo(u"U");
}

}  // namespace
