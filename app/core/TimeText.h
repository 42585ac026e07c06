#pragma once

// Times of a movie as text: milliseconds, or h:mm:ss[.mmm] / m:ss[.mmm].
// Qt-free: the command line and the window's dialogs read and write the same
// forms.

#include <cstdint>
#include <optional>
#include <string>

namespace flickerloom {

// A time as milliseconds ("1500") or h:mm:ss[.mmm] / m:ss[.mmm]; nullopt for
// anything else, including values beyond a signed 32-bit millisecond count.
std::optional<int32_t> ParseTimeText(const std::string& text);

// "h:mm:ss.mmm" of a time in ms (hours not wrapped; negative times as 0).
std::string TimeTextMS(int32_t ms);

}  // namespace flickerloom
