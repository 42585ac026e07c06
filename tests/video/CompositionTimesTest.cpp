// The stretches of time a track's composition times leave in doubt: none for
// sound streams of every group shape, and for damaged ones the groups around
// the frame out of place, from one frame after the last frame shown before.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "video/CompositionTimes.h"

namespace {

using framewell::ContradictedSpans;
using framewell::TimeSpan;

// A track in frames of one tick: each frame's slot in decoding order, and
// which frames are keyframes.
struct SpanCase {
  const char* name;
  std::vector<int64_t> shown;
  std::vector<uint8_t> key;
  std::vector<TimeSpan> doubt;
};

constexpr int64_t kEnd = INT64_MAX;

std::vector<SpanCase> Cases() {
  // Closed groups of I P B B (I0 P3 B1 B2) and open ones (I3 B1 B2 after
  // the group before), each group of 4 from 0, 4, 8.
  const std::vector<uint8_t> key4 = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  return {
      {"closed_groups", {0, 3, 1, 2, 4, 7, 5, 6, 8, 11, 9, 10}, key4, {}},
      {"open_groups",
       {0, 1, 2, 3, 6, 4, 5, 9, 7, 8, 10, 11},
       {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0},
       {}},
      {"every_frame_a_keyframe", {0, 1, 2, 3}, {1, 1, 1, 1}, {}},
      // Frame 6's time given to the frame of 5: both in the second group,
      // which fails from one frame after 3 (the last shown before) to 8.
      {"time_taken_twice", {0, 3, 1, 2, 4, 7, 6, 6, 8, 11, 9, 10}, key4, {{4, 8}}},
      // A frame of the first group put at a time of the second: both
      // groups, from the start to the third group.
      {"time_in_the_next_group", {0, 3, 1, 5, 4, 7, 5, 6, 8, 11, 9, 10}, key4, {{0, 8}}},
      // A frame of the middle group put past every other: it and the
      // groups it now overlaps, to the end.
      {"time_past_the_end", {0, 3, 1, 2, 4, 7, 5, 30, 8, 11, 9, 10}, key4, {{4, kEnd}}},
      // A frame of the last group at a time of the first: its group now
      // reaches over the middle one too, and every group is in doubt.
      {"time_back_in_the_first_group", {0, 3, 1, 2, 4, 7, 5, 6, 8, 11, 2, 10}, key4, {{0, kEnd}}},
      // A frame of the last group long before the start: it comes out
      // after the middle group, in its last frame's slot, or first after a
      // seek to its keyframe, at a time it stands for: every time from its
      // own on.
      {"time_before_the_start", {0, 3, 1, 2, 4, 7, 5, 6, 8, 11, -1000, 10}, key4, {{-1000, kEnd}}},
      // No keyframe to group by: the whole track.
      {"no_groups", {0, 2, 1, 1}, {1, 1, 1, 1}, {{0, kEnd}}},
  };
}

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class CompositionSpans : public testing::TestWithParam<SpanCase> {};

TEST_P(CompositionSpans, AreTheGroupsAroundTheFrameOutOfPlace) {
  const SpanCase& c = GetParam();
  const std::vector<TimeSpan> got = ContradictedSpans(c.shown, c.key, 1);
  std::string want, have;
  for (const TimeSpan& s : c.doubt)
    want += "[" + std::to_string(s.from) + "," + std::to_string(s.to) + ")";
  for (const TimeSpan& s : got)
    have += "[" + std::to_string(s.from) + "," + std::to_string(s.to) + ")";
  EXPECT_EQ(have, want);
}

INSTANTIATE_TEST_SUITE_P(Tracks, CompositionSpans, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SpanCase>& i) { return i.param.name; });

}  // namespace
