#include "engine/ExportChoices.h"

#include <algorithm>
#include <cmath>

namespace flickerloom {

bool IsClassic(const ExportChoices& c) {
  return c.quality == kClassicQuality && c.delay == kFrameDelay && c.width == 0 && c.height == 0 &&
         c.loop == 0 && c.max_bytes == 0 && c.crop.width == 0 && c.speed == kNormalSpeed &&
         c.direction == Direction::Forward && c.caption.empty();
}

std::string ChoicesProblem(const ExportChoices& c) {
  auto n = [](int64_t v) { return std::to_string(v); };
  if (c.quality < kClassicQuality || c.quality > kMaxQuality)
    return "quality " + n(c.quality) + " is out of range (1 to 100, or 0 for the classic export)";
  if (c.delay < kMinDelay || c.delay > kMaxDelay)
    return "frame delay " + n(c.delay) + " is out of range (2 to 100 hundredths of a second)";
  if (c.width < 0 || c.width > kMaxGifSide)
    return "width " + n(c.width) + " is out of range (1 to 65535, or 0 for the source's)";
  if (c.height < 0 || c.height > kMaxGifSide)
    return "height " + n(c.height) + " is out of range (1 to 65535, or 0 for the source's)";
  if (c.half && (c.width != 0 || c.height != 0))
    return "halving cannot be combined with a width or height";
  if (c.loop < 0 || c.loop > kMaxLoopPlays)
    return "loop count " + n(c.loop) + " is out of range (1 to 65535 plays, or 0 for forever)";
  if (c.max_bytes < 0) return "size limit " + n(c.max_bytes) + " is not a size";
  if (c.caption_size != 0 && (c.caption_size < kMinCaptionSize || c.caption_size > kMaxCaptionSize))
    return "caption size " + n(c.caption_size) + " is out of range (" + n(kMinCaptionSize) +
           " to " + n(kMaxCaptionSize) + " pixels, or 0 for a tenth of the GIF's height)";
  return {};
}

int CaptionPixelSize(const ExportChoices& choices, int32_t gif_height) {
  if (choices.caption_size != 0) return choices.caption_size;
  return std::max((gif_height + 5) / 10, std::min(kMinCaptionSize, gif_height));
}

double FrameRateOfDelay(int delay) { return 100.0 / delay; }

FrameRateSnap SnapFrameRate(double fps) {
  FrameRateSnap snap;
  double best = INFINITY;
  // Ascending d and a strict comparison: a tie keeps the faster rate.
  for (int d = kMinDelay; d <= kMaxDelay; ++d) {
    const double off = std::fabs(fps - FrameRateOfDelay(d));
    if (off < best) {
      best = off;
      snap.delay = d;
    }
  }
  // The rate as people write it: 100/3 is "33.3" or "33.33".
  const double exact = FrameRateOfDelay(snap.delay);
  auto near = [fps](double v) { return std::fabs(fps - v) <= 1e-9 * std::fabs(v); };
  snap.rounded =
      !(near(exact) || near(std::round(exact * 10) / 10) || near(std::round(exact * 100) / 100));
  return snap;
}

bool OutputSizeFor(int32_t src_w, int32_t src_h, const ExportChoices& c, OutputSize* out,
                   std::string* why) {
  if (src_w < 1 || src_h < 1) {
    *why = "the movie has no picture size";
    return false;
  }
  if (std::string problem = ChoicesProblem(c); !problem.empty()) {
    *why = problem;
    return false;
  }
  // other × given / src_given, to the nearest pixel, halves up.
  auto follow = [](int64_t other, int64_t given, int64_t src_given) {
    const int64_t v = (2 * other * given + src_given) / (2 * src_given);
    return v < 1 ? int64_t(1) : v;
  };
  int64_t w = src_w, h = src_h;
  if (c.half) {
    w = src_w / 2;
    h = src_h / 2;
  } else if (c.width != 0 && c.height != 0) {
    w = c.width;
    h = c.height;
  } else if (c.width != 0) {
    w = c.width;
    h = follow(src_h, c.width, src_w);
  } else if (c.height != 0) {
    h = c.height;
    w = follow(src_w, c.height, src_h);
  }
  if (w < 1 || h < 1 || w > kMaxGifSide || h > kMaxGifSide) {
    *why = "the GIF would be " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels; a GIF's sides are 1 to 65535";
    return false;
  }
  out->width = int32_t(w);
  out->height = int32_t(h);
  return true;
}

FrameSchedule ScheduleFor(const ExportChoices& c) {
  FrameSchedule s;
  // A delay out of range is a usage error caught by ChoicesProblem; kept in
  // range here so that no step is ever zero.
  const int delay = c.delay < kMinDelay ? kMinDelay : c.delay > kMaxDelay ? kMaxDelay : c.delay;
  s.start_ms = c.start_ms;
  s.step_ms = 10 * delay;
  s.delay = uint16_t(delay);
  if (c.end_ms > c.start_ms) {
    const int64_t span = int64_t(c.end_ms) - c.start_ms;
    s.count = (span + s.step_ms - 1) / s.step_ms;
  }
  return s;
}

int NetscapeRepeats(int plays) {
  if (plays <= 0) return 0;
  return plays == 1 ? -1 : plays - 1;
}

}  // namespace flickerloom
