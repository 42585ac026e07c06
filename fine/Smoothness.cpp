#include "fine/Smoothness.h"

#include <algorithm>
#include <cstdlib>

#include "fine/Colour.h"

namespace fine {
namespace {

// |2p - a - b| summed over the three primaries.
inline int32_t Bend(const uint8_t* p, const uint8_t* a, const uint8_t* b) {
  return std::abs(2 * p[0] - a[0] - b[0]) + std::abs(2 * p[1] - a[1] - b[1]) +
         std::abs(2 * p[2] - a[2] - b[2]);
}

constexpr int32_t kNone = -1;

}  // namespace

std::vector<uint8_t> ActivityMap(const uint8_t* frame, int32_t width, int32_t height,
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
    // At the frame's edge a direction without both neighbours counts as
    // the other one twice; a corner pixel has no measure of its own (kNone).
    const bool vertical = y > 0 && y + 1 < height;
    const int32_t inner0 = std::max(ax0, 1), inner1 = std::min(ax1, width - 1);
    if (vertical) {
      for (int32_t x = inner0; x < inner1; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
        a[x - ax0] = Bend(p, p - 4, p + 4) + Bend(p, p - stride, p + stride);
      }
    } else {
      for (int32_t x = inner0; x < inner1; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
        a[x - ax0] = 2 * Bend(p, p - 4, p + 4);
      }
    }
    for (const int32_t x : {0, width - 1}) {  // the first and the last column
      if (x < ax0 || x >= ax1 || (x >= inner0 && x < inner1)) continue;
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      a[x - ax0] = vertical ? 2 * Bend(p, p - stride, p + stride) : kNone;
    }
  }
  // Sums over three pixels across, then three rows down, of the measures
  // and of how many there are.
  std::vector<int32_t> across(activity.size()), count(activity.size());
  for (size_t row = 0; row < activity.size(); row += aw) {
    const int32_t* a = activity.data() + row;
    for (size_t x = 0; x < aw; ++x) {
      int32_t sum = 0, n = 0;
      for (size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, aw - 1); ++xx) {
        const bool known = a[xx] != kNone;
        sum += known ? a[xx] : 0;
        n += known;
      }
      across[row + x] = sum;
      count[row + x] = n;
    }
  }
  for (int32_t y = 0; y < rect.h; ++y) {
    const int32_t fy = rect.y + y;
    const int32_t y0 = std::max(fy - 1, ay0), y1 = std::min(fy + 1, ay1 - 1);
    uint8_t* o = out.data() + static_cast<size_t>(y) * static_cast<size_t>(rect.w);
    for (int32_t x = 0; x < rect.w; ++x) {
      const size_t col = static_cast<size_t>(rect.x + x - ax0);
      int32_t sum = 0, n = 0;
      for (int32_t yy = y0; yy <= y1; ++yy) {
        sum += across[static_cast<size_t>(yy - ay0) * aw + col];
        n += count[static_cast<size_t>(yy - ay0) * aw + col];
      }
      // A frame of at most 2 × 2 pixels has nothing to measure by.
      o[x] = n == 0 ? 0 : static_cast<uint8_t>(std::min(sum / n, 255));
    }
  }
  return out;
}

int32_t DitherShare(int32_t dist2, int32_t activity) {
  // Noise of σ levels: activity ≈ 12σ, so σ² ≈ activity² / 144 in squared
  // levels; the error in squared levels is dist2 / kGreyLevel2.
  const int64_t error = int64_t{dist2} * 144;
  const int64_t noise = int64_t{activity} * activity * kGreyLevel2;
  // Measured on camera and film footage against a smooth synthetic scene:
  // below three times the noise a dither costs more PSNR, SSIM and bytes
  // than the bands it removes are worth; from six times it is needed.
  if (error <= 9 * noise) return 0;
  if (error >= 36 * noise) return 256;
  return static_cast<int32_t>((error - 9 * noise) * 256 / (27 * noise));
}

}  // namespace fine
