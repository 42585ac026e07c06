#pragma once
// Frames along a straight line through two frames: every byte going on
// changing as it changed from one frame to the other. The size estimate
// feeds such frames to the sequencer as a run's history, where it decoded
// only the run's own frames. Forms as in simd/SimdLevel.h; every form
// gives the same bytes.

#include <cstddef>
#include <cstdint>

#include "simd/SimdLevel.h"

namespace fine {

// Per byte, in 1/256 of a level: the change per frame from `a` to `b`,
// frames `span` (> 0) apart, rounded half away from zero.
using TrendSlopesForm = void (*)(const uint8_t* a, const uint8_t* b, size_t n, int32_t span,
                                 int32_t* slope);
void TrendSlopesPlain(const uint8_t* a, const uint8_t* b, size_t n, int32_t span, int32_t* slope);

// The bytes `dt` frames after `a` (dt < 0: before it): a + slope · dt,
// rounded, clamped to 0..255. |slope · dt| must stay below 2^30.
using TrendFrameForm = void (*)(const uint8_t* a, const int32_t* slope, size_t n, int32_t dt,
                                uint8_t* out);
void TrendFramePlain(const uint8_t* a, const int32_t* slope, size_t n, int32_t dt, uint8_t* out);

#if defined(__x86_64__) || defined(__i386__)
// Eight bytes at once; the slopes' quotients in double precision, exact for
// these magnitudes (|dividend| < 2^17, so no quotient lands within rounding
// of a whole number it is not).
void TrendSlopesAvx2(const uint8_t* a, const uint8_t* b, size_t n, int32_t span, int32_t* slope);
void TrendFrameAvx2(const uint8_t* a, const int32_t* slope, size_t n, int32_t dt, uint8_t* out);
#endif

// No level between plain and AVX2 has a 32-bit multiply worth the work.
struct TrendForms {
  TrendSlopesForm slopes;
  TrendFrameForm frame;
};

TrendForms ChooseTrendForms(simd::Level level);
using TrendFormsTable = simd::Table<TrendForms, ChooseTrendForms>;

}  // namespace fine
