#pragma once

// Times of a movie as text: milliseconds, or h:mm:ss[.mmm] / m:ss[.mmm], and
// the runs of digits they are made of. Qt-free: the command line and the
// window's dialogs read and write the same forms.

#include <cstdint>
#include <optional>
#include <string>

namespace flickerloom {

// True when s is one or more of the decimal digits 0-9 (no sign, no space).
bool AllDigits(const std::string& s);

// The value of a run of decimal digits, nullopt when s is not one or when the
// value exceeds limit (checked digit by digit, so it never wraps around).
std::optional<int64_t> Digits(const std::string& s, int64_t limit);

// A time as milliseconds ("1500") or h:mm:ss[.mmm] / m:ss[.mmm]; nullopt for
// anything else, including values beyond a signed 32-bit millisecond count.
std::optional<int32_t> ParseTimeText(const std::string& text);

// "h:mm:ss.mmm" of a time in ms (hours not wrapped; negative times as 0).
std::string TimeTextMS(int32_t ms);

}  // namespace flickerloom
