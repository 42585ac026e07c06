// Palette design for one frame: a weighted colour histogram, a first cut by
// variance splitting in the weighted colour space, then k-means (Voronoi iteration) on the
// histogram to move every colour to the weighted mean of the cell it serves.
#pragma once

#include <cstdint>
#include <vector>

#include "fine/Dither.h"
#include "fine/Palette.h"

namespace fine {

// One occupied histogram cell: the weighted mean colour of its pixels.
struct Bin {
  uint8_t r = 0, g = 0, b = 0;
  Colour colour;
  uint64_t weight = 0;
};

// How much more a wholly smooth pixel weighs than a rough one.
inline constexpr uint64_t kSmoothWeight = 4;

// Weighted histogram of the pixels a frame draws: those under `rect` where
// `mask` (rect.w × rect.h, null for all) is set. With `activity` (an
// ActivityMap of the rectangle) a pixel weighs from 1 (rough) up to
// kSmoothWeight (smooth, fine/Smoothness.h), since banding shows on smooth
// areas and noise hides it; the palette then spends its colours where they
// are seen.
// `level` names the form (fine/EncodeForms.h); every level counts alike.
std::vector<Bin> FrameHistogram(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                const uint8_t* mask, const uint8_t* activity = nullptr,
                                simd::Level level = simd::Active());

// The same histogram with a bin for each distinct colour instead of cells
// of similar ones: slower, but a palette designed from it can hit colours
// exactly, which refining a picture that is nearly right already needs (a
// cell's mean is seldom any of its pixels' colours). With `shown` (a raw
// frame's layout: what the GIF shows) a pixel drawn only to refine it (2
// in `mask`) weighs 1 + its squared distance from that in squared levels
// of grey (up to 1000) times more, so that the palette goes where the
// still picture is wrong the most: where most of it is a little wrong, a
// palette for all of it alike would be the one it has already. Pixels
// that changed weigh as ever: what they show is new. One form.
std::vector<Bin> ExactHistogram(const uint8_t* frame, int32_t frameWidth, const Rect& rect,
                                const uint8_t* mask, const uint8_t* activity = nullptr,
                                const uint8_t* shown = nullptr);

// At most `colors` colours (≤ kMaxColors) for the bins. When there are no
// more distinct bins than colours, they are the palette exactly. `error`
// (may be null) receives PaletteError of the result. `level`: the search's
// form (every level gives the same palette). With `worth2` > 0 the cut
// stops early, at fewer colours, once no box holds more squared error
// (weighted, as PaletteError counts it) than `worth2` times the bins' total
// weight: a colour must be worth that much to every pixel of the frame, so
// a picture of a few flat colours (a screen) gets few, a smooth gradient
// keeps its many.
Palette DesignPalette(std::vector<Bin> bins, int colors, int iterations, uint64_t* error = nullptr,
                      simd::Level level = simd::Active(), int32_t worth2 = 0);

// Σ weight · distance² of every bin to its nearest colour of `palette`.
uint64_t PaletteError(const std::vector<Bin>& bins, const Palette& palette,
                      simd::Level level = simd::Active());

}  // namespace fine
