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

// The part of a fine export's schedule that shows distinct movie frames,
// for a movie that ends at `end_ms` (0: unknown, the whole schedule): the
// range's movie frames before the end and the first one at or past it.
// The frames after those show the last picture again, which the fine
// encoder merges into the image before; sampled, they made the cost per
// frame far too low (a third of the frames of a range 8 times the movie's
// length predicted 6 % of the file).
FrameSchedule ShownSchedule(const FrameSchedule& s, int64_t end_ms);

// What the schedule's frames after `shown`'s add to a fine export: only
// delay on the image of the last picture, and one image of a transparent
// pixel each time its merged delay would pass the field's 655.35 s.
int64_t PastEndBytes(const FrameSchedule& whole, const FrameSchedule& shown);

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
