#pragma once

// The size of the file an export with choices writes, predicted from the
// samples (ChoicesSamples.h) with the real encoder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChoicesPlan.h"
#include "engine/ChoicesSamples.h"

namespace flickerloom::detail {

// Bytes of everything in the file but the images: header, loop block,
// comment, trailer, as the writer writes them.
int64_t FixedBytes(const Plan& plan);

// The schedule frames after the first that are the first to show a
// keyframe of the movie, ascending: those whose movie time and that of the
// frame before lie on either side of a keyframe's (its own time on the
// later side), in whichever direction the schedule plays. Going forward
// that is the frame at or right after the keyframe; going back, the frame
// right before it, the first shown of the stretch the keyframe begins.
std::vector<int64_t> KeyFrames(const Plan& plan);

// The schedule frames in bursts of change by the movie's packet sizes
// (detail::FindBursts); empty when the source has none.
detail::Bursts BurstsOf(const Plan& plan);

// Where the plan's movie is cheap to read (detail::MovieReading); empty
// when its keyframes are unknown.
detail::MovieReading ReadingOf(const Plan& plan);

// The file's size predicted at `quality` from the samples, which are kept.
// nullopt after a cancel or failure.
std::optional<int64_t> PredictFromSamples(const Plan& base, const Samples& samples, int quality,
                                          const ProgressVars& pv, int threads, std::string* why);

// The bar after `done` predictions of a quality search: the samples took the
// first half, the search (about five predictions) comes nearer to the end
// with each one.
inline float SearchShare(int done) { return 0.5f + 0.5f * float(done) / float(done + 3); }

}  // namespace flickerloom::detail
