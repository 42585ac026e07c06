#include <gtest/gtest.h>

#include "app/core/TimeText.h"

// The dialogs write times as h:mm:ss.mmm and read back what they wrote.
TEST(TimeTextMS, WritesHoursMinutesSecondsAndMillisecondsAndReadsBack) {
  struct {
    int32_t ms;
    const char* text;
  } cases[] = {
      {0, "0:00:00.000"},         {5, "0:00:00.005"},           {999, "0:00:00.999"},
      {5000, "0:00:05.000"},      {61001, "0:01:01.001"},       {3723456, "1:02:03.456"},
      {90000000, "25:00:00.000"}, {INT32_MAX, "596:31:23.647"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flickerloom::TimeTextMS(c.ms), c.text) << c.ms;
    EXPECT_EQ(flickerloom::ParseTimeText(c.text), c.ms) << c.text;
  }
  EXPECT_EQ(flickerloom::TimeTextMS(-20), "0:00:00.000");
}
