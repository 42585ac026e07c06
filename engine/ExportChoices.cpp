/*
 * Turns a set of export choices into the plain numbers an export runs on, and refuses unusable
 * ones with a one-line reason. ChoicesProblem is the gate: ExportSizeFor and OutputSizeFor pass
 * its text on through `why` and return false before they write `out`. ExportSizeFor picks the size
 * to start from (frames, picture or crop) and leaves the scaling to OutputSizeFor. The schedule,
 * caption height and loop count are worked out separately and report no errors. Everything here is
 * a pure function of its arguments, with no shared state.
 */
#include "engine/ExportChoices.h"

#include <algorithm>
#include <cmath>

namespace flickerloom {

namespace {

// Thousandths as people write them: 2000 is "2", 1250 "1.25".
std::string SpeedText(int64_t thousandths) {
  // Division truncates toward zero, so −500 gives "0" here and loses its sign; the branch below
  // restores it as "-0", and the result is "-0.5".
  std::string text = std::to_string(thousandths / 1000);
  int64_t frac = thousandths % 1000;
  if (frac < 0) {
    frac = -frac;
    if (thousandths > -1000) text = "-0";
  }
  if (frac != 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 1050 has frac 50, giving
    // "050", then "05", so the text is "1.05". As frac is not 0, the trimming loop stops at a
    // nonzero digit.
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// The crop as --crop takes it: W:H:X:Y.
std::string CropText(const CropRect& r) {
  return std::to_string(r.width) + ":" + std::to_string(r.height) + ":" + std::to_string(r.x) +
         ":" + std::to_string(r.y);
}

}  // namespace

// caption_at and caption_size are not compared, since without a caption they change nothing;
// `half` and the range are left out too.
bool IsClassic(const ExportChoices& c) {
  return c.quality == kClassicQuality && c.delay == kFrameDelay && c.width == 0 && c.height == 0 &&
         c.loop == 0 && c.max_bytes == 0 && c.crop == CropRect{} && c.speed == kNormalSpeed &&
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
  if (c.speed < kMinSpeed || c.speed > kMaxSpeed)
    return "speed " + SpeedText(c.speed) + " is out of range (0.1 to 10 times the movie's speed)";
  if (c.direction != Direction::Forward && c.direction != Direction::Reverse &&
      c.direction != Direction::Bounce)
    return "unknown direction " + n(int(c.direction));
  const CropRect& r = c.crop;
  // Only all four zeros mean no crop. A crop with width 0 but x = 5 is refused here, which lets
  // ExportSizeFor test the width alone.
  if (r != CropRect{}) {
    if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0)
      return "crop " + CropText(r) +
             " is not a region (width and height from 1, left and top from 0)";
  }
  return {};
}

int CaptionPixelSize(const ExportChoices& choices, int32_t gif_height) {
  if (choices.caption_size != 0) return choices.caption_size;
  // Rounded tenth with a floor: 480 gives 48, 40 gives 6 instead of 4, and a GIF 4 pixels high
  // gives 4, as the floor itself is capped by the height.
  return std::max((gif_height + 5) / 10, std::min(kMinCaptionSize, gif_height));
}

OutputSize PictureSizeOf(const ChoicesSource& source) {
  // One display side alone is not used: both fall back to the frames' size.
  if (source.display_width > 0 && source.display_height > 0)
    return {source.display_width, source.display_height};
  return {source.width, source.height};
}

std::string CropProblem(const CropRect& crop, OutputSize picture) {
  // Summed in 64 bits, because x + width of two large 32-bit values would overflow and could pass
  // as fitting.
  if (int64_t(crop.x) + crop.width > picture.width ||
      int64_t(crop.y) + crop.height > picture.height)
    return "crop " + CropText(crop) + " does not fit in the picture (" +
           std::to_string(picture.width) + "x" + std::to_string(picture.height) + ")";
  return {};
}

bool ExportSizeFor(const ChoicesSource& source, const ExportChoices& c, OutputSize* out,
                   std::string* why) {
  // Must come first: classic choices use the frames' own size, even where the display size
  // differs.
  if (IsClassic(c)) return OutputSizeFor(source.width, source.height, c, out, why);
  if (std::string problem = ChoicesProblem(c); !problem.empty()) {
    *why = problem;
    return false;
  }
  const OutputSize picture = PictureSizeOf(source);
  if (picture.width < 1 || picture.height < 1) {
    *why = "the movie has no picture size";
    return false;
  }
  if (c.crop.width == 0) return OutputSizeFor(picture.width, picture.height, c, out, why);
  if (std::string problem = CropProblem(c.crop, picture); !problem.empty()) {
    *why = problem;
    return false;
  }
  return OutputSizeFor(c.crop.width, c.crop.height, c, out, why);
}

double FrameRateOfDelay(int delay) { return 100.0 / delay; }

FrameRateSnap SnapFrameRate(double fps) {
  FrameRateSnap snap;
  double best = INFINITY;
  // Ascending d and a strict comparison: a tie keeps the faster rate.
  for (int d = kMinDelay; d <= kMaxDelay; ++d) {
    // For 22.5 fps, delays 4 (25 fps) and 5 (20 fps) are both 2.5 off, and 4 stays.
    const double off = std::fabs(fps - FrameRateOfDelay(d));
    if (off < best) {
      best = off;
      snap.delay = d;
    }
  }
  // The rate as people write it: 100/3 is "33.3" or "33.33".
  const double exact = FrameRateOfDelay(snap.delay);
  // The tolerance is relative and absorbs only floating-point error: 33.33 matches delay 3, while
  // 33.333 still counts as rounded.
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
    // Adding half the divisor before the integer division rounds to nearest: a 4 x 3 source at
    // width 2 gives (12 + 4) / 8 = 2 for an exact 1.5.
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
  // Checked while still 64-bit, before the narrowing below. A 100 x 10000 source at width 1000
  // would be 100000 high and is refused, as is half of a 1-pixel side, which is 0.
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
  // A delay or speed out of range is a usage error caught by ChoicesProblem;
  // kept in range here so that no step is ever zero.
  const int delay = std::clamp(c.delay, kMinDelay, kMaxDelay);
  s.start_ms = c.start_ms;
  s.step_ms = 10 * delay;
  s.delay = uint16_t(delay);
  s.speed = std::clamp(c.speed, kMinSpeed, kMaxSpeed);
  s.direction = c.direction;
  // An empty or reversed range leaves `frames` at 0, and so `count` too.
  if (c.end_ms > c.start_ms) {
    // Movie frame j is before the end while ⌊j·step·speed / 1000⌋ < span,
    // that is while j·step·speed < span·1000.
    const int64_t span = (int64_t(c.end_ms) - c.start_ms) * kNormalSpeed;
    const int64_t per = int64_t(s.step_ms) * s.speed;
    // Division rounded up, so a last partial step still gets its frame: 0 to 1050 ms at delay 10
    // and speed 2000 is 1050000 / 200000, giving 6 frames at 0, 200, … 1000 ms.
    s.frames = (span + per - 1) / per;
  }
  // Four frames bounce as 0 1 2 3 2 1, which is 6. Below 2 frames the formula would give 0 or −2,
  // so the plain count is kept.
  s.count = s.direction == Direction::Bounce && s.frames >= 2 ? 2 * s.frames - 2 : s.frames;
  return s;
}

int NetscapeRepeats(int plays) {
  if (plays <= 0) return 0;
  return plays == 1 ? -1 : plays - 1;
}

}  // namespace flickerloom
