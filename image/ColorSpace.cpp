// Conversions between red-green-blue and the hue-saturation-lightness and
// hue-saturation-value models.

#include <algorithm>
#include <cmath>

#include "image/ZarpImgFunc.h"

namespace {

// Colours are converted one at a time from their largest and smallest channel: the gap between the
// two gives saturation, and whichever channel is largest picks the sector of the hue. RGBtoHSL
// measures hue in sextants from -1 to 5 and GetRGB reads it so, while RGBtoHSV and HSVtoRGB use
// degrees, so hues cannot be exchanged between the two models. Greys have no hue and carry this
// marker; both inverses test for zero saturation before using the hue. The inverses also pack
// differently: GetRGB puts red in bits 16 to 23, HSVtoRGB in the lowest byte.
constexpr double kUndefinedHue = -999.0;

// A channel in 0..1 scaled to 0..255, truncated toward zero, low 8 bits. Values
// that no integer holds (NaN, infinities) give 0 instead of undefined behaviour.
uint32_t ChannelByte(double c) {
  const double v = c * 255;
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  // The mask wraps rather than limits: 1.01 scales to 257 and is kept as 1.
  return uint32_t(int64_t(v)) & 0xFF;
}

}  // namespace

int32_t ZarpImgFunc::GetMax(int32_t R, int32_t G, int32_t B) const { return std::max({R, G, B}); }

int32_t ZarpImgFunc::GetMin(int32_t R, int32_t G, int32_t B) const { return std::min({R, G, B}); }

double ZarpImgFunc::GetLum(int32_t R, int32_t G, int32_t B) const {
  return (int64_t(GetMax(R, G, B)) + GetMin(R, G, B)) / 510.0;
}

double ZarpImgFunc::GetSat(int32_t R, int32_t G, int32_t B) const {
  const int32_t mx = GetMax(R, G, B), mn = GetMin(R, G, B);
  if (mx == mn) return 0;
  const double M = mx / 255.0, m = mn / 255.0;
  // Because greys have already returned, neither divisor is zero for channels in 0..255. For 200,
  // 100, 100 the lightness is 300 / 510, above one half, so the saturation is 100 / (510 - 300),
  // about 0.476.
  return GetLum(R, G, B) <= 0.5 ? (M - m) / (M + m) : (M - m) / (2 - M - m);
}

void ZarpImgFunc::RGBtoHSL(int32_t R, int32_t G, int32_t B, double& outH, double& outS,
                           double& outL) const {
  const int32_t mx = GetMax(R, G, B), mn = GetMin(R, G, B);
  outL = (int64_t(mn) + mx) / 510.0;
  if (mx == mn) {
    outS = 0;
    outH = kUndefinedHue;
    return;
  }
  const double d = double(int64_t(mx) - mn);
  if (R == mx)
    outH = (double(G) - B) / d;
  else if (G == mx)
    outH = (double(B) - R) / d + 2;
  else
    outH = (double(R) - G) / d + 4;
  const double M = mx / 255.0, m = mn / 255.0;
  outS = outL <= 0.5 ? (M - m) / (M + m) : (M - m) / (2 - M - m);
}

uint32_t ZarpImgFunc::GetRGB(double H, double S, double L) const {
  if (S == 0 || H == kUndefinedHue) {
    const uint32_t v = ChannelByte(L);
    return 0xFF000000u | v << 16 | v << 8 | v;
  }
  const double q = L < 0.5 ? L * (1 + S) : L + S - L * S;
  const double p = 2 * L - q;
  const double h = H / 6;
  // Each channel reads the same curve a third of a turn apart: it rises from p to q over the first
  // sixth, holds q to one half, falls back by two thirds, then holds p. One wrap is enough for the
  // hues RGBtoHSL gives, negative ones included. Hue 0 with S = 1 and L = 0.5 gives q = 1, p = 0
  // and so pure red.
  auto channel = [&](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  const uint32_t r = ChannelByte(channel(h + 1.0 / 3)), g = ChannelByte(channel(h)),
                 b = ChannelByte(channel(h - 1.0 / 3));
  return 0xFF000000u | r << 16 | g << 8 | b;
}

void ZarpImgFunc::RGBtoHSV(int32_t R, int32_t G, int32_t B, double& outH, double& outS,
                           double& outV) {
  const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double delta = mx - mn;
  outV = mx;
  // Black must leave before the division by mx below.
  if (mx == 0) {
    outH = kUndefinedHue;
    outS = 0;
    return;
  }
  outS = delta / mx;
  if (delta == 0) {
    outH = kUndefinedHue;
    return;
  }
  if (r == mx)
    outH = 60 * (g - b) / delta;
  else if (g == mx)
    outH = 60 * ((b - r) / delta + 2);
  else
    outH = 60 * ((r - g) / delta + 4);
  if (outH < 0) outH += 360;
}

uint32_t ZarpImgFunc::HSVtoRGB(double H, double S, double V) const {
  if (S == 0) {
    const uint32_t v = ChannelByte(V);
    return 0xFF000000u | v << 16 | v << 8 | v;
  }
  // Hues outside one turn are brought into it, so every hue names a sextant;
  // within 0 up to 360 this changes nothing.
  double hue = std::isfinite(H) ? std::fmod(H, 360.0) : 0.0;
  if (hue < 0) hue += 360;
  // Adding 360 to a tiny negative hue can round to exactly 360, which belongs to sextant 0.
  if (hue >= 360) hue = 0;
  const double h = hue / 60;
  const int i = std::min(int(std::floor(h)), 5);
  const double f = h - i;
  // Within a sextant one channel stays at V, one at the floor p, and the third falls along q or
  // rises along t. With H = 30, S = 1, V = 1, f is 0.5 and t is 0.5, so red is 255, green 127 and
  // blue 0.
  const double p = (1 - S) * V, q = (1 - f * S) * V, t = (1 - (1 - f) * S) * V;
  double r, g, b;
  switch (i) {
    case 0:
      r = V, g = t, b = p;
      break;
    case 1:
      r = q, g = V, b = p;
      break;
    case 2:
      r = p, g = V, b = t;
      break;
    case 3:
      r = p, g = q, b = V;
      break;
    case 4:
      r = t, g = p, b = V;
      break;
    default:
      r = V, g = p, b = q;
      break;
  }
  return 0xFF000000u | ChannelByte(b) << 16 | ChannelByte(g) << 8 | ChannelByte(r);
}
