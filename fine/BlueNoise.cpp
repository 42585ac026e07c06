#include "fine/BlueNoise.h"

#include <array>
#include <cstddef>
#include <vector>

namespace fine {
namespace {

constexpr int kSide = kNoiseSide;
constexpr int kCount = kNoiseLevels;
constexpr int kRadius = 7;  // the Gaussian is below one part in 2^24 beyond

// The filter's weights by squared distance, exp(-d² / (2σ²)) with σ = 1.5,
// in units of 2^-24: each is the one before times exp(-1/4.5).
std::array<int64_t, 2 * kRadius * kRadius + 1> Weights() {
  std::array<int64_t, 2 * kRadius * kRadius + 1> w{};
  constexpr int64_t kOne = int64_t{1} << 24, kStep = 13434146;  // exp(-1/4.5) · 2^24
  w[0] = kOne;
  for (size_t i = 1; i < w.size(); ++i) w[i] = (w[i - 1] * kStep + kOne / 2) >> 24;
  return w;
}

// The pattern's set pixels and every pixel's filtered count of them.
struct Pattern {
  std::vector<uint8_t> set = std::vector<uint8_t>(kCount, 0);
  std::vector<int64_t> energy = std::vector<int64_t>(kCount, 0);

  void Toggle(int at, bool on) {
    static const auto weights = Weights();
    set[static_cast<size_t>(at)] = on;
    const int ax = at % kSide, ay = at / kSide;
    for (int dy = -kRadius; dy <= kRadius; ++dy)
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        const int x = (ax + dx + kSide) % kSide, y = (ay + dy + kSide) % kSide;
        const int64_t w = weights[static_cast<size_t>(dx * dx + dy * dy)];
        energy[static_cast<size_t>(y * kSide + x)] += on ? w : -w;
      }
  }
  // The set pixel with the most set neighbours (the tightest cluster).
  int Tightest() const {
    int best = -1;
    for (int i = 0; i < kCount; ++i)
      if (set[static_cast<size_t>(i)] &&
          (best < 0 || energy[static_cast<size_t>(i)] > energy[static_cast<size_t>(best)]))
        best = i;
    return best;
  }
  // The empty pixel with the fewest set neighbours (the largest void).
  int Emptiest() const {
    int best = -1;
    for (int i = 0; i < kCount; ++i)
      if (!set[static_cast<size_t>(i)] &&
          (best < 0 || energy[static_cast<size_t>(i)] < energy[static_cast<size_t>(best)]))
        best = i;
    return best;
  }
};

std::vector<uint16_t> MakeTile() {
  // A first pattern of a tenth of the pixels, placed by a fixed LCG.
  Pattern proto;
  constexpr int kFirst = kCount / 10;
  uint32_t seed = 12345;
  for (int placed = 0; placed < kFirst;) {
    seed = seed * 1664525u + 1013904223u;
    const int at = static_cast<int>((seed >> 8) % kCount);
    if (proto.set[static_cast<size_t>(at)]) continue;
    proto.Toggle(at, true);
    ++placed;
  }
  // Moves the tightest cluster's pixel into the largest void until that
  // is where it came from: the pattern is then as even as it gets.
  for (int guard = 0; guard < 4 * kCount; ++guard) {
    const int from = proto.Tightest();
    proto.Toggle(from, false);
    const int to = proto.Emptiest();
    proto.Toggle(to, true);
    if (to == from) break;
  }
  std::vector<uint16_t> rank(kCount, 0);
  // Ranks below the first pattern's size: its pixels, tightest first out.
  Pattern p = proto;
  for (int r = kFirst - 1; r >= 0; --r) {
    const int at = p.Tightest();
    p.Toggle(at, false);
    rank[static_cast<size_t>(at)] = static_cast<uint16_t>(r);
  }
  // The rest: the largest void filled first. Past half, the largest void
  // of the set pixels is the tightest cluster of the empty ones, so one
  // rule serves to the end.
  p = proto;
  for (int r = kFirst; r < kCount; ++r) {
    const int at = p.Emptiest();
    p.Toggle(at, true);
    rank[static_cast<size_t>(at)] = static_cast<uint16_t>(r);
  }
  return rank;
}

const std::vector<uint16_t>& Tile() {
  static const std::vector<uint16_t> tile = MakeTile();
  return tile;
}

}  // namespace

const uint16_t* NoiseTile() { return Tile().data(); }

int32_t NoiseRank(int32_t x, int32_t y) {
  return Tile()[static_cast<size_t>((y & (kSide - 1)) * kSide + (x & (kSide - 1)))];
}

}  // namespace fine
