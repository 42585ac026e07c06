// A blue-noise threshold map for ordered dithering: a 64 × 64 tile holding
// every rank 0..4095 once, so that a tile's thresholds are uniform, and
// arranged so that the pixels of any rank range are spread evenly, with no
// clumps and no grid (the pattern a dither makes of it is fine grain, not
// the cross-hatch of a Bayer matrix).
//
// Made by void-and-cluster (Ulichney, 1993) on the torus, with a Gaussian
// filter of σ = 1.5 in integers, so the map is the same on every machine.
// It is built once, on first use (about 20 ms).
#pragma once

#include <cstdint>

namespace fine {

inline constexpr int kNoiseSide = 64;
inline constexpr int kNoiseLevels = kNoiseSide * kNoiseSide;

// The rank at (x, y), 0..kNoiseLevels-1; the tile repeats in both
// directions, so any coordinates ≥ 0 will do.
int32_t NoiseRank(int32_t x, int32_t y);

// The whole tile, row after row.
const uint16_t* NoiseTile();

}  // namespace fine
