#include <gtest/gtest.h>

#include "engine/TimeText.h"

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

// The digit runs that times, counts and sizes are read from: only 0-9, and a
// value past its limit is refused rather than wrapped, even next to the top
// of int64_t.
TEST(Digits, ReadsPlainDecimalRunsUpToTheirLimit) {
  struct {
    const char* text;
    int64_t limit;
    bool digits;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 9, true, 0},
      {"007", 9, true, 7},
      {"100", 100, true, 100},
      {"101", 100, true, std::nullopt},
      {"2147483647", INT32_MAX, true, INT32_MAX},
      {"2147483648", INT32_MAX, true, std::nullopt},
      {"9223372036854775807", INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", INT64_MAX, true, std::nullopt},
      {"9223372036854775806", INT64_MAX - 1, true, INT64_MAX - 1},
      {"9223372036854775807", INT64_MAX - 1, true, std::nullopt},
      {"99999999999999999999999", INT64_MAX, true, std::nullopt},
      {"5", 0, true, std::nullopt},
      {"", 9, false, std::nullopt},
      {"-1", 9, false, std::nullopt},
      {"+1", 9, false, std::nullopt},
      {" 1", 9, false, std::nullopt},
      {"1 ", 9, false, std::nullopt},
      {"1.0", 9, false, std::nullopt},
      {"\xd9\xa3", 9, false, std::nullopt},  // an Arabic-Indic three
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flickerloom::AllDigits(c.text), c.digits) << '"' << c.text << '"';
    EXPECT_EQ(flickerloom::Digits(c.text, c.limit), c.value) << '"' << c.text << '"';
  }
}
