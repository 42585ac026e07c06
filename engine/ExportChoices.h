#pragma once

// The choices of an animated GIF export beyond the classic one: quality (the
// fine encoder), frame rate, output size, loop count and a size limit. One
// plain struct that the command line and the window's choices dialog both
// fill, and the functions both call, so that the same choices give the same
// bytes from either. Choices left at their defaults give the classic export,
// byte for byte.
//
// Qt-free and FFmpeg-free, like the rest of the core.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ExportCore.h"

namespace flickerloom {

// ---- Limits ------------------------------------------------------------------

inline constexpr int kClassicQuality = 0;  // the octree + dither export of old
inline constexpr int kMinQuality = 1;      // fine encoder, smallest files
inline constexpr int kMaxQuality = 100;    // fine encoder, best picture
inline constexpr int kRecommendedQuality = 90;

// Frame delays a GIF stores (hundredths of a second). Below 2 many players
// slow the animation down to 10, so 2 (50 fps) is the fastest rate offered.
inline constexpr int kMinDelay = 2;
inline constexpr int kMaxDelay = 100;

// GIF sides are 16-bit.
inline constexpr int32_t kMaxGifSide = 65535;

// Plays of a finite loop: the loop block's 16-bit count holds the repeats
// after the first play (see NetscapeRepeats).
inline constexpr int kMaxLoopPlays = 65535;

// The progress step while frames are sampled for a size prediction (the
// export's own steps are 1, before the file exists, and 2, writing it).
inline constexpr int kSamplingStep = 3;

// Speed as thousandths: 1000 plays the range at the movie's speed.
inline constexpr int kNormalSpeed = 1000;
inline constexpr int kMinSpeed = 100;    // 0.1×
inline constexpr int kMaxSpeed = 10000;  // 10×

// A caption's text height in pixels, when given (0 picks about a tenth of
// the GIF's height); never above the GIF's height.
inline constexpr int kMinCaptionSize = 6;
inline constexpr int kMaxCaptionSize = 1000;
// The most colours a painted caption may have: the fine encoder keeps a
// palette entry for each, so a caption spends few of the frame's colours.
inline constexpr int kMaxCaptionColours = 16;

// ---- The choices ---------------------------------------------------------------

// A region of the upright picture at its display size (square pixels):
// width × height pixels with the top-left corner at x, y. All four 0 is no
// crop: the whole picture (any other region of width or height 0 is none and
// an error).
struct CropRect {
  int32_t width = 0;
  int32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CropRect&) const = default;
};

// The order the frames of the range are played in.
enum class Direction {
  Forward,
  Reverse,  // backwards
  Bounce,   // forward, then back; the turning frames shown once
};

enum class CaptionPlace { Bottom, Top };

struct ExportChoices {
  // The range: frames from start_ms up to, not including, end_ms.
  int32_t start_ms = 0;
  int32_t end_ms = 0;

  // 0: the classic encoder (a fresh octree palette and Floyd–Steinberg
  // dither per frame). 1..100: the fine encoder at that quality.
  int quality = kClassicQuality;

  // Each frame's delay d in hundredths of a second, kMinDelay..kMaxDelay.
  // The frames are the movie's frames at start + k·10·d ms. The default 10
  // is the classic rate: one frame every 100 ms.
  int delay = kFrameDelay;

  // The GIF's size. 0 keeps the source's side; with only one of the two
  // given, the other follows the source's aspect ratio (see OutputSizeFor).
  int32_t width = 0;
  int32_t height = 0;
  // The classic halving (both sides divided by 2, rounded down, with the
  // classic bilinear filter). Not together with width or height.
  bool half = false;

  // 0: loop forever (the classic loop block). N ≥ 1: the GIF plays N times.
  int loop = 0;

  // Largest file in bytes; 0 means no limit. With a limit, the highest
  // quality (up to `quality`, or up to kMaxQuality when quality is 0) whose
  // file fits is chosen; see RunChoicesExport.
  int64_t max_bytes = 0;

  // ---- Edits of the picture and of time: stages of the same road. ----

  // The region taken before the resize; width and height above then size
  // the crop.
  CropRect crop;
  // kMinSpeed..kMaxSpeed thousandths: the GIF plays the range speed / 1000
  // times as fast (frames every 10·delay·speed/1000 ms of movie time).
  int speed = kNormalSpeed;
  Direction direction = Direction::Forward;
  // UTF-8 text drawn on every frame at the GIF's size, after the resize;
  // empty: none. caption_size is the text's pixel height, 0 for about a
  // tenth of the GIF's height.
  std::string caption;
  CaptionPlace caption_at = CaptionPlace::Bottom;
  int caption_size = 0;
};

// True when the choices ask for nothing beyond the classic export (range and
// `half` aside): RunChoicesExport then writes the classic bytes, at the
// frames' own size whatever the display size.
bool IsClassic(const ExportChoices& c);

// Empty when the choices are usable, else one line that says what is wrong
// (a quality, delay, size, loop, limit, speed or caption size out of range,
// half together with a width or height, a crop that is empty or negative;
// whether the crop fits the picture is CropProblem's to judge). The range is
// not judged here (an empty range is a GIF without images, as in the classic
// export).
std::string ChoicesProblem(const ExportChoices& c);

// ---- Frame rate ------------------------------------------------------------------

// The frame rate a delay plays at: 100 / d frames per second.
double FrameRateOfDelay(int delay);

struct FrameRateSnap {
  int delay = kFrameDelay;  // kMinDelay..kMaxDelay
  // True when the asked rate is not one a GIF plays: not 100 / d itself, nor
  // 100 / d written with one or two decimals (33.3 and 33.33 both mean d = 3,
  // 16.7 means 6; 30 is rounded to 33.33).
  bool rounded = false;
};

// The GIF rate nearest to `fps` (frames per second, > 0 and finite): the d in
// kMinDelay..kMaxDelay whose 100 / d is closest, the faster one on a tie.
// Rates above 50 give d = 2, rates below 1 give d = 100; both are rounded.
FrameRateSnap SnapFrameRate(double fps);

// ---- Output size ------------------------------------------------------------------

struct OutputSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The GIF's size for a source of src_w × src_h (both ≥ 1):
// - half: src / 2 on both sides, rounded down, as the classic export;
// - width and height both given: exactly those;
// - one of them given: the other is src_other × given / src_given, rounded to
//   the nearest whole pixel (halves up), at least 1;
// - neither: the source's size.
// False with a one-line reason in *why when the choices are unusable or a side
// comes out above kMaxGifSide (a side is never clamped, which would bend the
// aspect ratio) or below 1 (half of a 1-pixel side).
bool OutputSizeFor(int32_t src_w, int32_t src_h, const ExportChoices& c, OutputSize* out,
                   std::string* why);

// ---- Frame times ------------------------------------------------------------------

// The frames of a range at one delay, speed and direction. The range's movie
// frames are j = 0 .. frames − 1, frame j the movie's frame at
// start_ms + ⌊j·step_ms·speed / 1000⌋ (step_ms = 10·delay): at speed 1000
// one every step_ms, at 2000 every other step_ms, so the GIF plays the range
// twice as fast. Output frame k shows movie frame SourceOf(k): forward k;
// reverse frames − 1 − k; bounce 0, 1, …, frames − 1, frames − 2, …, 1, the
// turning frames once, so that the loop neither jumps nor stops. Each is
// shown for `delay` hundredths.
struct FrameSchedule {
  int32_t start_ms = 0;
  int32_t step_ms = kFrameStepMS;
  uint16_t delay = kFrameDelay;
  int32_t speed = kNormalSpeed;  // thousandths, kMinSpeed..kMaxSpeed
  Direction direction = Direction::Forward;
  int64_t frames = 0;  // movie frames of the range: those whose time is before its end
  int64_t count = 0;   // output frames: `frames`, or 2·frames − 2 for a bounce of 2 or more

  // The range's movie frame that output frame k (0 .. count − 1) shows.
  int64_t SourceOf(int64_t k) const {
    switch (direction) {
      case Direction::Reverse:
        return frames - 1 - k;
      case Direction::Bounce:
        return k < frames ? k : 2 * frames - 2 - k;
      default:
        return k;
    }
  }
  // Output frame k shows an earlier movie frame than k − 1 (or, for the
  // first frame of a reverse, than k + 1): a reader of the movie goes back.
  bool Backward(int64_t k) const {
    return direction == Direction::Reverse || (direction == Direction::Bounce && k >= frames);
  }
  // The movie time output frame k shows: the one place that maps the
  // output to the movie.
  int32_t TimeOf(int64_t k) const {
    return int32_t(start_ms + SourceOf(k) * step_ms * speed / kNormalSpeed);
  }
};

// The schedule of the choices' range, delay, speed and direction. At delay
// 10, speed 1000, forward, it is the classic one: AnimFrameCount frames, one
// every kFrameStepMS, each of kFrameDelay.
FrameSchedule ScheduleFor(const ExportChoices& c);

// ---- Loop -------------------------------------------------------------------------

// The count stored in the NETSCAPE2.0 loop block for a GIF that plays `plays`
// times, or −1 when the GIF must have no loop block at all. Browsers (Chrome,
// Firefox), ffmpeg and ImageMagick read the count as repeats after the first
// play, and a GIF without the block as playing once:
//   plays 0 (forever) → 0;  plays 1 → −1 (no block);  plays N → N − 1.
int NetscapeRepeats(int plays);

// ---- Caption --------------------------------------------------------------------

// A caption as painted for a GIF of `width` × some height: the band of rows
// it covers and, in it, which pixels are the caption's and their colours.
// The pixels outside the band, and those of the band with alpha 0, show the
// frame as it is; those with alpha 255 show the caption's colour in every
// frame. No other alpha, and at most kMaxCaptionColours colours.
struct CaptionImage {
  int32_t width = 0;  // the GIF's width
  int32_t top = 0;    // the band's first row, counted from the top of the picture
  int32_t rows = 0;   // the band's height, ≥ 1; top + rows ≤ the GIF's height
  // rows × width pixels, the band's top row first; bytes blue, green, red, alpha.
  std::vector<uint8_t> bgra;
};

// The caption's text height in pixels for a GIF `gif_height` pixels high:
// choices.caption_size when given, else about a tenth of the height (and
// kMinCaptionSize, where the GIF is that high, so that it can be read).
int CaptionPixelSize(const ExportChoices& choices, int32_t gif_height);

// Paints choices.caption (UTF-8, not empty) for a GIF of width × height, with
// choices.caption_at and choices.caption_size; false with a one-line reason
// when it cannot. May be called on any thread.
using CaptionPainter =
    std::function<bool(int32_t width, int32_t height, const ExportChoices& choices,
                       CaptionImage* out, std::string* why)>;

// ---- Running ----------------------------------------------------------------------

// The movie the export reads: frames by time at the source's size.
struct ChoicesSource {
  FrameSource frames;
  // Told the export's schedule of times (ScheduleFor's, in output order)
  // before the export reads `frames`, and an empty list once it is done with
  // them. May be empty.
  ScheduleNotice tell_schedule;
  int32_t width = 0;  // size of the frames `frames` fills
  int32_t height = 0;
  // The picture's size as a player shows it, with square pixels (a movie
  // whose pixels are not square is wider or taller than its frames); 0 when
  // the same as width × height. Every export with choices but the classic
  // ones is made at this size.
  int32_t display_width = 0;
  int32_t display_height = 0;
  // The movie's keyframes as its index lists them, in the milliseconds
  // `frames` takes (a frame asked for at a listed time is that keyframe):
  // ascending, each once; empty when unknown.
  std::vector<int64_t> keyframes_ms;
  // Where the movie ends, in the milliseconds `frames` takes: a frame asked
  // for at or past it shows the movie's last picture. 0 when unknown.
  int64_t end_ms = 0;
  // The movie's packets that are not keyframes as its index lists them:
  // packet_ms[i] the decoding time of one in the milliseconds `frames`
  // takes, packet_bytes[i] its compressed size (the same length; empty when
  // unknown). The estimate looks there for bursts of change, where packets
  // are big, so that its samples see them.
  std::vector<int64_t> packet_ms;
  std::vector<int64_t> packet_bytes;
  // Opens another reader of the movie, with a decoder of its own, so that
  // samples are fetched from several threads at once: its frames may be
  // asked for while `frames` and other readers' are (never two at once from
  // one reader), and the reader closes with the last copy of what it gave.
  // Empty, or giving an empty FrameSource, when there is none to be had.
  std::function<FrameSource()> open_reader;
  // Paints the caption of choices that have one, once per export; a caption
  // asked for without a painter fails the export.
  CaptionPainter paint_caption;
};

// ---- The picture: square pixels and the crop -----------------------------------------

// The picture an export with choices works on: the source's display size
// when both sides are set, else its frames' size.
OutputSize PictureSizeOf(const ChoicesSource& source);

// Empty when the crop (width ≥ 1, see ChoicesProblem for its form) lies
// inside a picture of that size, else one line that says it does not fit.
std::string CropProblem(const CropRect& crop, OutputSize picture);

// The GIF's size for the choices on this source. The classic export (see
// IsClassic) keeps the frames' size (halved with `half`); every other export
// takes OutputSizeFor of the crop's size, or of the picture's
// (PictureSizeOf) without a crop. False with the reason, a crop that does not
// fit the picture among them.
bool ExportSizeFor(const ChoicesSource& source, const ExportChoices& c, OutputSize* out,
                   std::string* why);

// Callbacks of a run; each may be left empty.
struct ExportHooks {
  // Run once the source is no longer needed (as AnimExportJob::source_done).
  std::function<void()> source_done;
  // Run on the writing thread after each frame was written, with the number
  // written so far in this attempt.
  std::function<void(int64_t written)> frame_written;
  // With a size limit: run before each attempt with the quality about to be
  // written and the size predicted for it.
  std::function<void(int quality, int64_t predicted_bytes)> quality_chosen;
};

// The export with choices, streamed (memory flat in the range's length), the
// same bytes for every thread count (threads as AnimExportJob::threads: 1 is
// the plain path, 0 one per processor).
// - With IsClassic(choices), the classic streamed export: the very bytes of
//   RunAnimExportStreamed with the same range, size and file.
// - Otherwise the frames of ScheduleFor(choices), resized to OutputSizeFor
//   with an area filter when the size changes (the classic bilinear halving
//   for `half`), with the caption drawn over them (painted once by
//   source.paint_caption; the fine encoder keeps its colours exact and
//   steady), converted by the classic or the fine encoder by quality, and
//   written with the loop block of NetscapeRepeats(choices.loop).
// - With max_bytes: FitQualityToSize picks the quality first; the file is
//   written beside `file_name` and renamed onto it only when it fits. When it
//   does not, the next lower quality is tried; when no quality fits, the
//   result is Failed with a message that says so and no file is written.
// Progress: step kSamplingStep while sampling (size limit only), 1 before the
// first frame is written, 2 while writing, percent of the step 0..1. Cancel is
// looked at once per frame: before the file exists it leaves no file, after
// that a whole GIF of the frames written so far (renamed into place even
// under a size limit, since it is smaller than what was predicted to fit).
// `finished` is set at the very end, on every path.
ExportResult RunChoicesExport(const ChoicesSource& source, const ExportChoices& choices,
                              const std::string& file_name, const ProgressVars& progress,
                              int threads, const ExportHooks& hooks = {});

struct SizeEstimate {
  ExportStatus status = ExportStatus::Done;  // Cancelled or Failed: bytes is 0
  ExportError error = ExportError::None;     // when the code is known; else error_text alone
  std::string error_text;
  int64_t bytes = 0;           // predicted size of the file RunChoicesExport writes
  int64_t frames_sampled = 0;  // frames read for the prediction (a run's history included)
  int64_t frames_total = 0;    // frames of the whole export
};

// Predicts the size of the file RunChoicesExport would write for these
// choices (max_bytes aside: at choices.quality), without writing anything:
// a few short runs of frames spread over the range are fetched and encoded
// with the real encoder, and their bytes scaled to the whole range. For the
// fine encoder each run is encoded after a history like the export's by then
// (see HistoryPlan in SizePrediction.h).
// Small ranges are encoded whole, so the figure is then exact. Progress:
// step kSamplingStep, percent of the samples done; cancel is looked at once per frame.
// `finished` is set at the end.
SizeEstimate EstimateChoicesSize(const ChoicesSource& source, const ExportChoices& choices,
                                 const ProgressVars& progress, int threads);

struct QualityFit {
  ExportStatus status = ExportStatus::Done;  // Cancelled or Failed as above
  ExportError error = ExportError::None;     // when the code is known; else error_text alone
  std::string error_text;
  bool fits = false;  // some quality is predicted to fit
  int quality = 0;    // the highest that fits (or the lowest tried, when none)
  int64_t predicted_bytes = 0;
};

// The highest quality up to choices.quality (kMaxQuality when 0) whose
// predicted size is at most choices.max_bytes (which must be > 0), found by a
// search over the same samples EstimateChoicesSize encodes (fetched once).
// Progress and cancel as for EstimateChoicesSize.
QualityFit FitQualityToSize(const ChoicesSource& source, const ExportChoices& choices,
                            const ProgressVars& progress, int threads);

}  // namespace flickerloom
