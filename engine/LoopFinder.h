#pragma once

// The seamless-loop finder: which ranges [s, e) of a movie loop best, judged
// by how little the frame shown at e (the one that would follow the range's
// last frame) differs from the frame at s (the one the loop goes back to).
// Both ends lie on the export's frame grid from the search's start, so a
// found range exports to exactly the frames that were judged.
//
// The thumbnails keep the frames' own 8-bit red, green and blue, gamma-encoded
// as the GIF will show them: in those values a step of 10 is about as visible
// in a shadow as in a highlight (in linear light the dark steps crowd), so
// the mean difference reads as how visible the jump is; and a change of hue
// at one brightness is a seam too, which luma alone would miss.
//
// Fast by reading little: every frame of the grid is decoded once, in one
// forward pass, and shrunk at once to a thumbnail of at most 64×48 area
// averages; ranges are compared on the thumbnails. Memory stays flat in the
// range's length (the thumbnails of one longest loop, and a few rows of
// scores).
//
// Qt-free and FFmpeg-free, like the rest of the engine.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ExportChoices.h"
#include "engine/ExportCore.h"
#include "simd/SimdLevel.h"

namespace flickerloom {

// Loop lengths searched when not told otherwise.
inline constexpr int32_t kDefaultLoopMinMS = 1000;
inline constexpr int32_t kDefaultLoopMaxMS = 6000;
// The progress step of a search, beside the export's 1 and 2 and the
// samples' kSamplingStep (ExportChoices.h).
inline constexpr int kLoopSearchStep = 4;
// How many loops a search returns when not told otherwise.
inline constexpr int kDefaultLoopCount = 5;
// A range whose start and end both lie within this many frame steps of a
// better one's is a copy of it shifted a little, and is left out.
inline constexpr int kLoopNearSteps = 2;
// Thumbnail sides at most: enough to see a seam, small enough to compare
// many pairs per decoded frame.
inline constexpr int kLoopThumbWidth = 64;
inline constexpr int kLoopThumbHeight = 48;

struct LoopSearch {
  // Loops lie inside [start_ms, end_ms]: s ≥ start_ms, e ≤ end_ms, both on
  // the export's grid from start_ms: grid index k is the movie's time
  // start_ms + ⌊k·step_ms·speed / 1000⌋, as FrameSchedule::TimeOf has it.
  int32_t start_ms = 0;
  int32_t end_ms = 0;
  // Lengths e − s (movie time) from min_ms to max_ms.
  int32_t min_ms = kDefaultLoopMinMS;
  int32_t max_ms = kDefaultLoopMaxMS;
  // The export's frame step, 10·delay (FrameSchedule::step_ms).
  int32_t step_ms = kFrameStepMS;
  // Only loops that start at start_ms: the best end for a start already
  // chosen. Frames past start_ms + max_ms are then not read.
  bool fixed_start = false;
  // The best this many, fewer when the range holds fewer apart.
  int count = kDefaultLoopCount;

  // ---- How the export plays the range (ExportChoices), for --seamless ----
  // kMinSpeed..kMaxSpeed thousandths: the grid's steps in movie time.
  int32_t speed = kNormalSpeed;
  // Played backwards, the range's first frame (at s) is followed by its last
  // (one step before e): the frame one step before s is compared with it.
  bool reverse = false;
  // The part of the frame the GIF shows, in the frame's pixels (rows from
  // the top): only it is compared. A width of 0: the whole frame.
  CropRect region;
};

enum class LoopProblem {
  None,
  BadStep,         // step_ms below 1
  BadCount,        // count below 1
  BadSpeed,        // speed outside kMinSpeed..kMaxSpeed
  MinBelowStep,    // a loop shorter than one frame step
  MinAboveMax,     // min_ms > max_ms
  NoWholeLength,   // no length from min_ms to max_ms is a whole number of steps
  EndBeforeStart,  // end_ms < start_ms
  RangeTooShort,   // the range holds no loop of min_ms
};

// What makes the search unusable, checked in the order above.
LoopProblem LoopProblemOf(const LoopSearch& search);

// One step of the grid in movie time: "100 ms", or "7.5 ms" at a speed that
// splits a millisecond.
std::string LoopStepText(const LoopSearch& search);

// One line that says what is wrong, in the search's own terms (lengths in
// ms, times as h:mm:ss.mmm); empty for LoopProblem::None.
std::string LoopProblemText(LoopProblem problem, const LoopSearch& search);

// The frames a search reads: the grid's times from start_ms up to the
// furthest end it may judge (0 when the search is unusable).
int64_t LoopFramesToRead(const LoopSearch& search);

// The latest end a loop the search returns may have: the time of the last
// grid index it reads (start_ms when the search is unusable).
int32_t LoopFurthestEnd(const LoopSearch& search);

struct LoopCandidate {
  int32_t start_ms = 0;
  int32_t end_ms = 0;  // the range is [start_ms, end_ms)
  // The mean absolute difference of the 8-bit red, green and blue values
  // over the two thumbnails: 0 for the same picture, 255 for black against
  // white. Ranked by the exact sum behind it; equal sums rank the earlier
  // start, then the shorter range, first.
  double score = 0;
  bool operator==(const LoopCandidate&) const = default;
};

struct LoopResult {
  ExportStatus status = ExportStatus::Done;  // Cancelled or Failed: loops is empty
  std::string error_text;                    // with Failed
  std::vector<LoopCandidate> loops;          // best first, at most search.count
  int64_t frames_read = 0;
};

// The search, on the calling thread. `frames` is called once per grid time,
// in time order, each into a zeroed width × height buffer (a frame it does
// not deliver counts as black, as in the export). Of two candidates whose
// starts and ends both lie within kLoopNearSteps steps of each other, the
// worse is left out; the rest rank by score. Progress: step kLoopSearchStep,
// percent = frames read / LoopFramesToRead; cancel is looked at once per
// frame, and `finished` is set at the end on every path.
LoopResult FindLoops(const FrameSource& frames, int32_t width, int32_t height,
                     const LoopSearch& search, const ProgressVars& progress);

// The search of a fixed start (--seamless) on readers of the movie at once.
// With threads = 1, or a search without a fixed start, it is the call
// above on source.frames. Else only the frames it judges are read: the
// start's and every candidate end's, from start + min_ms on; the ends are
// split into contiguous stretches, one per reader (threads / 4 of them, at
// most 4, each from ChoicesSource::open_reader; a stretch begins after a
// keyframe where keyframes_ms is known, so no reader decodes another's),
// each read forward. A reader that cannot be opened leaves its stretch to
// source.frames. The loops and their scores are the same for every thread
// count; threads below 1: one per processor.
LoopResult FindLoops(const ChoicesSource& source, const LoopSearch& search,
                     const ProgressVars& progress, int threads);

// ---- Parts of the search, for its tests ---------------------------------------

// The search of --seamless for an export: loops that start at the choices'
// start, at their frame step, speed and direction, on the part of the
// picture their crop keeps, with lengths min_ms to max_ms, ending at most at
// movie_end_ms; the best one.
LoopSearch SeamlessSearchFor(const ChoicesSource& source, const ExportChoices& choices,
                             int32_t movie_end_ms, int32_t min_ms, int32_t max_ms);

// The thumbnail's size for a frame of width × height: the frame scaled by
// one factor to fit kLoopThumbWidth × kLoopThumbHeight (never enlarged),
// each side rounded to the nearest pixel and at least 1.
void LoopThumbSize(int32_t width, int32_t height, int32_t* thumb_w, int32_t* thumb_h);

// The thumbnail of `region` (width 0: all) of a raw frame of width × height
// (bytes blue, green, red, x; bottom row first): thumb_w × thumb_h cells of
// red, green, blue (top row first), each the rounded mean of the region's
// pixels that fall in it: column x of the region in cell x·thumb_w / its
// width (rounded down), rows alike. The region must lie in the frame.
std::vector<uint8_t> LoopThumbnail(const uint8_t* frame, int32_t width, int32_t height,
                                   const CropRect& region, int32_t thumb_w, int32_t thumb_h);

// The sum of |a[k] − b[k]| over n bytes: what two thumbnails are compared by.
// `level` names the form (plain, SSE2, AVX2); every level gives the same sum.
uint64_t LoopDifference(const uint8_t* a, const uint8_t* b, size_t n,
                        simd::Level level = simd::Active());

}  // namespace flickerloom
