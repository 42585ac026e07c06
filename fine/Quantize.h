// Palette design for one frame: a weighted colour histogram, a first cut by
// variance splitting in Oklab, then k-means (Voronoi iteration) on the
// histogram to move every colour to the weighted mean of the cell it serves.
#pragma once

#include <cstdint>
#include <vector>

#include "fine/Palette.h"

namespace fine {

// One occupied histogram cell: the weighted mean colour of its pixels.
struct Bin {
  uint8_t r = 0, g = 0, b = 0;
  Lab lab;
  uint64_t weight = 0;
};

// What a palette was made from, kept so that another palette can be judged
// against the same pixels cheaply: the colours of the designed palette
// with the weight each one serves and the weighted squared error inside it.
struct PaletteSummary {
  struct Cell {
    Lab lab;
    uint64_t weight = 0;
  };
  std::vector<Cell> cells;
  uint64_t error = 0;  // Σ weight · distance² of every bin to its colour
  uint64_t weight = 0;
};

// Weighted histogram of a frame (w*h raw pixels, any row order). Pixels that
// differ from `previous` (same layout, may be null) count more, since they
// are the ones the frame will draw; flat areas count more than busy ones,
// since banding shows there and noise hides it.
std::vector<Bin> FrameHistogram(const uint8_t* frame, const uint8_t* previous, int32_t w,
                                int32_t h);

// At most `colors` colours (≤ kMaxColors) for the bins. When there are no
// more distinct bins than colours, they are the palette exactly.
Palette DesignPalette(std::vector<Bin> bins, int colors, int iterations,
                      PaletteSummary* summary = nullptr);

// Σ weight · distance² of the summary's cells to their nearest colour of
// `palette`.
uint64_t SummaryError(const PaletteSummary& summary, const Palette& palette);

}  // namespace fine
