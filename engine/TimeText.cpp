#include "engine/TimeText.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace flickerloom {

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> Digits(const std::string& s, int64_t limit) {
  if (!AllDigits(s)) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    const int digit = c - '0';
    // v * 10 + digit > limit, asked without computing it: a limit near the
    // top of int64_t would overflow the sum.
    if (limit - digit < 0 || v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::optional<int32_t> ParseTimeText(const std::string& text) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (text.find(':') == std::string::npos) {
    auto ms = Digits(text, kMax);
    if (!ms) return std::nullopt;
    return static_cast<int32_t>(*ms);
  }

  // Clock form: the fraction belongs to the seconds field only.
  std::string clock = text;
  int64_t fracMs = 0;
  if (size_t dot = text.find('.'); dot != std::string::npos) {
    std::string frac = text.substr(dot + 1);
    if (frac.empty() || frac.size() > 3 || !AllDigits(frac)) return std::nullopt;
    frac.resize(3, '0');  // ".5" is half a second
    fracMs = *Digits(frac, 999);
    clock = text.substr(0, dot);
  }
  std::vector<std::string> f;
  for (size_t from = 0;;) {
    size_t at = clock.find(':', from);
    f.push_back(clock.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (f.size() != 2 && f.size() != 3) return std::nullopt;

  // The leading field is unbounded in width (90:00 is an hour and a half,
  // 25:00:00 a day and an hour); the fields after it are two digits below 60.
  int64_t tail[2] = {0, 0};
  for (size_t i = 1; i < f.size(); ++i) {
    auto v = f[i].size() == 2 ? Digits(f[i], 59) : std::nullopt;
    if (!v) return std::nullopt;
    tail[i - 1] = *v;
  }
  auto lead = Digits(f[0], kMax);
  if (!lead) return std::nullopt;

  int64_t seconds;
  if (f.size() == 3)
    seconds = *lead * 3600 + tail[0] * 60 + tail[1];
  else
    seconds = *lead * 60 + tail[0];
  if (seconds > kMax / 1000) return std::nullopt;  // also keeps the products below in range
  int64_t ms = seconds * 1000 + fracMs;
  if (ms > kMax) return std::nullopt;
  return static_cast<int32_t>(ms);
}

std::string TimeTextMS(int32_t ms) {
  if (ms < 0) ms = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

}  // namespace flickerloom
