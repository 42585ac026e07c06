// A rectangle of a raw frame.
#pragma once

#include <cstdint>

namespace fine {

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;  // y counts rows of the raw frame (bottom row first)
  bool operator==(const Rect&) const = default;
  bool Empty() const { return w <= 0 || h <= 0; }
};

}  // namespace fine
