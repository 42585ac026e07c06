#include "engine/ByteSize.h"

#include <cctype>

namespace flickerloom {

std::optional<int64_t> ParseByteSize(const std::string& text) {
  std::string number = text;
  int64_t unit = 1;
  if (!number.empty()) {
    const char last = char(std::tolower(static_cast<unsigned char>(number.back())));
    if (last == 'k' || last == 'm') {
      unit = last == 'k' ? 1000 : 1000000;
      number.pop_back();
    }
  }
  // Digits, an optional fraction; not both empty, at most 18 digits in all so
  // that every value fits in 64 bits.
  const size_t dot = number.find('.');
  const std::string whole = number.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : number.substr(dot + 1);
  if (dot != std::string::npos && frac.empty()) return std::nullopt;  // "5."
  if (whole.empty() && frac.empty()) return std::nullopt;
  for (const std::string* part : {&whole, static_cast<const std::string*>(&frac)})
    for (char c : *part)
      if (c < '0' || c > '9') return std::nullopt;
  if (whole.size() + frac.size() > 18) return std::nullopt;
  // Digits below a byte do not count: a unit has at most 6 of them.
  if (frac.size() > 6) frac.resize(6);
  auto value = [](const std::string& digits) {
    int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
  };
  int64_t scale = 1;
  for (size_t i = 0; i < frac.size(); ++i) scale *= 10;
  const int64_t w = value(whole);
  constexpr int64_t kLimit = 1000000000000000;  // 10^15 bytes
  if (w > kLimit / unit) return std::nullopt;
  const int64_t bytes = w * unit + value(frac) * unit / scale;
  if (bytes < 1 || bytes > kLimit) return std::nullopt;
  return bytes;
}

}  // namespace flickerloom
