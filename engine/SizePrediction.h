#pragma once

// How the size of an export is predicted from samples: which frames are
// sampled, how their encoded bytes scale to the whole range, and the search
// for the highest quality whose prediction fits a limit. Internal to the
// export core; nothing here fetches or encodes a frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace flickerloom::detail {

// A run of consecutive frames of the schedule: first, first + 1, …
struct Stretch {
  int64_t first = 0;
  int64_t length = 0;
};

// Ranges up to this many frames are encoded whole: the prediction is then
// the size itself, and sampling would save next to nothing.
inline constexpr int64_t kWholeRangeFrames = 12;
// Frames per stretch for an encoder that codes a frame against the one
// before it: it shows its steady cost on all but the first of a stretch.
// Frames coded on their own need no more than one each.
inline constexpr int64_t kStretchFrames = 3;
// About one stretch for this many frames of the range, at least 2, at most
// 16: with 3 frames a stretch that samples a tenth of a short range and
// less of a long one. Each stretch costs a seek in the movie.
inline constexpr int64_t kFramesPerStretch = 30;
inline constexpr int64_t kMinStretches = 2;
inline constexpr int64_t kMaxStretches = 16;
// For a caller that must hold the sampled frames at once: fewer stretches
// for large frames keep them below this (never below the minimum). The
// estimate's samples pass no frame size: they are held only when the held
// limit allows (ChoicesSamples.h), else read along a road, so that their
// places do not depend on the thread count.
inline constexpr int64_t kSampleMemory = 96LL * 1000 * 1000;

// The stretches of `length` frames (1 or kStretchFrames) sampled from
// `total` frames of frame_bytes each: the whole range when total ≤
// kWholeRangeFrames, else stretches spread evenly from the range's first
// frame to its last, in time order, never overlapping.
std::vector<Stretch> PlanSamples(int64_t total, int64_t frame_bytes,
                                 int64_t length = kStretchFrames);

// Encoded bytes of each frame of each stretch, in the plan's order.
using SampleBytes = std::vector<std::vector<int64_t>>;

// The file's predicted size: fixed_bytes (everything but the images) plus
// the images. Samples that cover the whole range are summed. Otherwise the
// range's first frame counts as measured (the first stretch begins with it),
// and each other frame at the mean of the sampled frames that represent it:
// every sampled frame but that first one when frames are encoded on their own
// (`independent`), else only frames that follow another in their stretch, as
// all frames but the first do in the export.
int64_t ScaleSamples(const SampleBytes& bytes, int64_t total, int64_t fixed_bytes,
                     bool independent);

// ---- Encoders that code a frame against the history before it ---------------

// One run of the samples of such an encoder. Its frames go through the
// encoder's sequencer in order after the range's first frame: first the
// `warm` frames, only so that the sequencer holds a history like the one the
// export has built by then (which pixels were drawn from which frame), then
// the `length` counted frames from `first` on, which are encoded and whose
// bytes stand for the frames around them.
struct HistoryRun {
  std::vector<int64_t> warm;  // consecutive, after the range's first frame, up to `first`
  int64_t first = 0;
  int64_t length = 0;
};

// Frames of bursts of change in a range (FindBursts), ascending: `busy`
// those whose own packets are big, `edge` those within kBusyMarginMS of a
// burst's ends or whose packets are big only counting a little further back
// (the packets' decoding times put a burst's start and end a few frames
// either way).
struct Bursts {
  std::vector<int64_t> busy;
  std::vector<int64_t> edge;
};

struct HistoryPlan {
  std::vector<HistoryRun> runs;  // in time order
  // Every schedule frame the runs read, ascending, each once; the range's
  // first frame (0), encoded first as the export encodes it, is always one.
  std::vector<int64_t> frames;
  // The bursts of change (see PlanHistorySamples): shares of their own when
  // scaled.
  Bursts bursts;
};

// Each run's history: the decoded frames right before it, so that pixels
// that change quickly were last drawn about as long ago as in the export.
// What a frame costs varies more from place to place in a movie than a
// longer history changes it, so runs are short and spread. Measured over 68
// ranges of camera pans, film, a still photo with a moving object and
// drifting gradients, at qualities 1 to 100, 10 to 50 fps and two sizes
// (bench/compare-estimate's footage): 4 decoded and 4 counted frames in one
// run for 40 frames, each at its own place in its share, came within 8.1 %
// everywhere (mean 2.5 %). 2 counted frames in one run for 20 or 30 frames
// came within 13.7 % and 12.9 %; 2 decoded frames came out up to 18 % small
// at low qualities; runs in the middle of their shares fell on the same
// phase of a camera's shake, up to 32 % off; the former 8 decoded and 4
// counted frames in 3 to 8 runs were up to 16 % off (45 % with a keyframe,
// below). A straight-line trend of older frames before the history made no
// run better once runs were this many.
inline constexpr int64_t kHistoryFrames = 4;
// Counted frames per run: even, since at many rates the frames' times fall
// on the source frames in a pattern of two (2 and 3 frames apart at 25 fps).
inline constexpr int64_t kRunFrames = 4;
// One run for this many frames of the range, at least kMinRuns, at most
// kMaxRuns: each costs a seek and its history in the movie. Short ranges
// have no more runs than read half of them (at least 3).
inline constexpr int64_t kFramesPerRun = 40;
inline constexpr int64_t kMinRuns = 6;
inline constexpr int64_t kMaxRuns = 16;

// A frame is busy when the movie's packets around it are on average more
// than this many times as big as around the median frame of the range: a
// burst of change (a window dragged over a still screen, a cut to motion)
// that a few runs spread over the range would likely miss. Camera pans,
// film and a still photo with a moving object, whose packets vary with the
// pattern of frame types (about 1 to 3 times the median), have next to no
// busy frames; a screen's still stretches make packets of a few bytes, a
// burst on it hundreds of times that.
inline constexpr int64_t kBusyFactor = 4;
// A frame's packets reach back this much further than the frame before it:
// their times are decoding times, which come up to four frames at 25 fps
// before the pictures are shown where frames are reordered (x264's
// B-frames). Without it the frame that shows a burst's last change looked
// quiet. The frames of a burst this near either of its ends are its edges.
inline constexpr int64_t kBusyMarginMS = 160;
// A burst lasts at least this much of the movie: the big packets right after
// a keyframe (an encoder that refines a still picture, up to a few frames)
// are no burst, and the keyframes are a share of their own already.
inline constexpr int64_t kMinBurstMS = 500;

// The bursts of a range whose frame k shows the movie at frame_ms[k]: the
// frames after the first whose packets (packet_ms[i] the time of packet i,
// packet_bytes[i] its size; keyframes left out), from the frame before up to
// this one, are kBusyFactor times as big on average as the median frame's
// (counting kBusyMarginMS further back for that median and for the edges),
// in runs that span kMinBurstMS of the movie. Empty without packets. The
// packets only tell where the picture changes much, never how many bytes
// its GIF frames take: their sizes follow the movie's coding (frame types,
// noise), not the GIF's.
Bursts FindBursts(const std::vector<int64_t>& frame_ms, const std::vector<int64_t>& packet_ms,
                  const std::vector<int64_t>& packet_bytes);

// Where the movie is cheap to read: a run's frames are decoded from the
// keyframe before the earliest of them (or on from the run before, when that
// ended after this keyframe), so a run whose earliest frame is the first
// after a keyframe decodes only its own frames. Empty: unknown.
struct MovieReading {
  std::vector<int64_t> frame_ms;      // the movie time of each frame of the range
  std::vector<int64_t> keyframes_ms;  // the movie's keyframes, ascending
  std::vector<int64_t> key_frames;    // frames first to show one (as in ScaleHistory)
};

// The runs sampled from `total` frames of frame_bytes each: the whole range
// in one run from frame 1 when total ≤ kWholeRangeFrames (the prediction is
// then exact), else one run in each of equal shares of frames 1 .. total − 1,
// fewer when the frames to hold would pass kSampleMemory (never below 2).
// Each run's warm frames are the kHistoryFrames before it, from frame 1 on.
// When none of the runs counts a busy frame of `bursts`, one run less is
// spread and the last run's place goes to the middle of the longest burst
// (its busy frames and edges), so that the busy share is measured (with as many runs as
// without a burst, so no more time and memory). The plan keeps `bursts` for
// ScaleHistory. With `reading`, a run goes to the place in its share nearest
// its own whose earliest frame is the first after a keyframe, when reading
// it from there decodes less of the movie; and when no run counts one of
// reading.key_frames, the middle run's counted frames begin at the key
// frame of its share nearest its place (its history before it, as the
// export's), so that the keyframes' share is measured.
HistoryPlan PlanHistorySamples(int64_t total, int64_t frame_bytes, const Bursts& bursts = {},
                               const MovieReading& reading = {});

// The file's predicted size from a HistoryPlan's bytes: fixed_bytes, the
// first frame as measured, and the others at the mean of the counted frames
// (their sum, when they are all the others). `key_frames` (ascending) are
// the frames that first show a picture the movie coded on its own, a
// keyframe: its noise and detail are new at once, and at high qualities
// such a frame redraws far more than the others. They are a share of their
// own, at the mean of the counted ones among them, or with the others when
// none was counted: so one such frame among the counted ones stands for
// itself, not for a share of the range. The plan's busy frames, keyframes
// among them (a burst's motion is what they cost), are a share of their own
// too (stratified: each share at the mean of its own counted frames), with
// the quiet ones when none was counted; the edges of the bursts go half at
// the busy mean and half at the quiet one (at the mean of all counted
// frames when either is unknown, as does the quiet share with nothing
// counted).
int64_t ScaleHistory(const HistoryPlan& plan, int64_t first_bytes, const SampleBytes& counted,
                     int64_t total, int64_t fixed_bytes,
                     const std::vector<int64_t>& key_frames = {});

struct QualitySearch {
  bool gave_up = false;   // `predict` gave up (cancelled or failed)
  bool fits = false;      // some quality in lo..hi is predicted to fit
  int quality = 0;        // the highest that fits; lo when none does
  int64_t predicted = 0;  // its predicted size
};

// Predictions a quality search may take beyond a binary search's worst case,
// ⌈log2(hi − lo + 2)⌉, so that it can aim at the limit instead of halving.
inline constexpr int kExtraPredictions = 2;

// The highest quality in lo..hi whose predicted size is at most `limit`,
// for sizes that do not shrink as the quality rises, each quality predicted
// at most once; `predict` gives nullopt to give up. The top quality is
// tried first (a generous limit costs one prediction, a far too small one
// two), then each quality is aimed where the limit falls between the sizes
// seen, the log of the size against the quality: on measured sizes about
// five predictions where halving takes seven, never more than
// kExtraPredictions beyond halving's worst case, and the same answer as
// BisectFittingQuality.
QualitySearch HighestFittingQuality(int lo, int hi, int64_t limit,
                                    const std::function<std::optional<int64_t>(int)>& predict);

// The same search by plain halving: about log2(hi − lo + 1) + 1 predictions
// whatever the sizes.
QualitySearch BisectFittingQuality(int lo, int hi, int64_t limit,
                                   const std::function<std::optional<int64_t>(int)>& predict);

}  // namespace flickerloom::detail
