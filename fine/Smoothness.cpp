#include "fine/Smoothness.h"

#include <algorithm>
#include <cstdlib>

namespace fine {
namespace {

// |2p - a - b| summed over the three primaries.
inline int32_t Bend(const uint8_t* p, const uint8_t* a, const uint8_t* b) {
  return std::abs(2 * p[0] - a[0] - b[0]) + std::abs(2 * p[1] - a[1] - b[1]) +
         std::abs(2 * p[2] - a[2] - b[2]);
}

constexpr int32_t kNone = -1;

}  // namespace

std::vector<uint8_t> SmoothMap(const uint8_t* frame, int32_t width, int32_t height,
                               const Rect& rect) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max(rect.w, 0)) *
                           static_cast<size_t>(std::max(rect.h, 0)));
  if (rect.Empty()) return out;
  // Activity of the rectangle and a border of one pixel, inside the frame.
  const int32_t ax0 = std::max(rect.x - 1, 0), ax1 = std::min(rect.x + rect.w + 1, width);
  const int32_t ay0 = std::max(rect.y - 1, 0), ay1 = std::min(rect.y + rect.h + 1, height);
  const size_t aw = static_cast<size_t>(ax1 - ax0);
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<int32_t> activity(aw * static_cast<size_t>(ay1 - ay0));
  for (int32_t y = ay0; y < ay1; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(y) * stride;
    int32_t* a = activity.data() + static_cast<size_t>(y - ay0) * aw;
    const bool vertical = y > 0 && y + 1 < height;
    for (int32_t x = ax0; x < ax1; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      // At the frame's edge a direction without both neighbours counts as
      // the other one; a corner pixel has no measure of its own (kNone).
      const bool across = x > 0 && x + 1 < width;
      const int32_t h = across ? Bend(p, p - 4, p + 4) : 0;
      const int32_t v = vertical ? Bend(p, p - stride, p + stride) : 0;
      a[x - ax0] = across && vertical ? h + v : across ? 2 * h : vertical ? 2 * v : kNone;
    }
  }
  for (int32_t y = 0; y < rect.h; ++y) {
    const int32_t fy = rect.y + y;
    const int32_t y0 = std::max(fy - 1, ay0), y1 = std::min(fy + 1, ay1 - 1);
    uint8_t* o = out.data() + static_cast<size_t>(y) * static_cast<size_t>(rect.w);
    for (int32_t x = 0; x < rect.w; ++x) {
      const int32_t fx = rect.x + x;
      const int32_t x0 = std::max(fx - 1, ax0), x1 = std::min(fx + 1, ax1 - 1);
      int32_t sum = 0, n = 0;
      for (int32_t yy = y0; yy <= y1; ++yy) {
        const int32_t* a = activity.data() + static_cast<size_t>(yy - ay0) * aw;
        for (int32_t xx = x0; xx <= x1; ++xx)
          if (a[xx - ax0] != kNone) {
            sum += a[xx - ax0];
            ++n;
          }
      }
      if (n == 0) {  // a frame of at most 2 × 2 pixels: nothing to measure by
        o[x] = 255;
        continue;
      }
      // sum / n against the two limits, scaled to 0..255 between them.
      const int32_t over = sum - kSmoothBelow * n;
      const int32_t span = (kRoughFrom - kSmoothBelow) * n;
      o[x] = over <= 0 ? 255 : over >= span ? 0 : static_cast<uint8_t>(255 - over * 255 / span);
    }
  }
  return out;
}

}  // namespace fine
