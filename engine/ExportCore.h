#pragma once

// The animated GIF export without any GUI: the two steps of the export worker
// (gather every frame of the range, then quantize, dither and write them), and
// a streamed variant for the command line whose memory does not grow with the
// range. Both write exactly the same bytes for the same frames, whatever the
// thread count.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ExportError.h"

namespace flickerloom {

// Milliseconds of movie time between two gathered frames, and the GIF delay
// that plays them back at the movie's speed (hundredths of a second).
inline constexpr int32_t kFrameStepMS = 100;
inline constexpr uint16_t kFrameDelay = 10;
// Above this estimate of uncompressed frame data the user is warned.
inline constexpr int64_t kLargeExportBytes = 50LL * 1024 * 1024;

// Fills `frame` (width × height × 4 bytes, bottom row first, bytes blue,
// green, red, x) with the movie's frame at `ms`. The buffer arrives zeroed;
// returning false means nothing was delivered and the zeros are kept.
using FrameSource = std::function<bool(int32_t ms, uint8_t* frame)>;

// Tells the movie behind a FrameSource the times (its milliseconds) an
// export will ask it for from now on, in the order of the export's
// schedule, so that its decoder can leave undecoded the frames none of them
// shows; the frames it gives are the same either way. An empty list: the
// export is done with it. Called on the thread that then fetches, never
// while a frame is fetched.
using ScheduleNotice = std::function<void(const std::vector<int64_t>& times_ms)>;

// Where the export reports its progress and looks for a cancel request. The
// defaults are the program's shared variables.
struct ProgressVars {
  std::atomic<float>* percent;
  std::atomic<int>* step;
  std::atomic<bool>* finished;
  std::atomic<bool>* want_kill;
  static ProgressVars Shared();
};

struct AnimExportJob {
  FrameSource source;
  // Told the range's times before its first frame is fetched, and an empty
  // list after the last one or when the export ends before. May be empty.
  ScheduleNotice tell_schedule;
  int32_t start_ms = 0;
  int32_t end_ms = 0;
  int32_t width = 0;  // size of the source frames
  int32_t height = 0;
  int32_t out_width = 0;  // size of the GIF: the same, or halved
  int32_t out_height = 0;
  // Taken byte for byte. The GIF is written beside it and put in its place
  // once whole (PartFile, engine/PutInPlace.h): a failed export leaves the
  // name as it was, and a cancel puts the whole GIF of the frames written
  // so far in place.
  std::string file_name;
  ProgressVars progress = ProgressVars::Shared();
  // Frames quantized and dithered at once. 1 runs the plain loop on the
  // calling thread; 0 means one per processor.
  int threads = 1;
  // Run once the source is no longer needed: between the two steps, or in the
  // streamed export after the last frame was fetched. Not run after a cancel
  // that came first.
  std::function<void()> source_done;
  // Run on the writing thread after each frame was written, with the number
  // written so far (for frame rates in a progress display).
  std::function<void(int64_t written)> frame_written;
};

enum class ExportStatus {
  Done,       // every frame written and the file closed
  Cancelled,  // the cancel request was seen; see the note at RunAnimExport
  Failed,     // nothing (more) could be written; error_text says why
};

struct ExportResult {
  ExportStatus status = ExportStatus::Done;
  ExportError error = ExportError::None;  // why it failed
  GifError gif_error = GifError::None;    // with ExportError::Gif
  std::string error_text;                 // the text shown for it
  int system_error = 0;                   // as ExportFailure::system_error
  int64_t frames_written = 0;
  int64_t frames_total = 0;

  // Marks the export failed with `failure`'s code and text.
  void Fail(const ExportFailure& failure) {
    status = ExportStatus::Failed;
    error = failure.code;
    gif_error = failure.gif;
    error_text = failure.text;
    system_error = failure.system_error;
  }
};

// Number of frames of the range: one every 100 ms from start up to, not
// including, end.
int64_t AnimFrameCount(int32_t start_ms, int32_t end_ms);

// The estimate of uncompressed frame data that decides whether the user is
// warned: ((end − start) / 100) × h × w × 4, in 64 bits.
int64_t EstimateFrameBytes(int32_t start_ms, int32_t end_ms, int32_t width, int32_t height);

// The text of the question asked when the estimate is above kLargeExportBytes.
std::string LargeExportQuestion(int64_t estimate_bytes);
inline constexpr const char* kLargeExportCaption = "Continue With Export?";

// The comment written into every animated GIF.
std::string AnimComment();

// Processors to use for threads = 0 (at least 1).
int DefaultThreadCount();

// The export in two steps, on the calling thread (plus job.threads − 1 helpers
// in step 2 when job.threads > 1). Step 1 (progress step 1) fetches every frame
// and halves it when out_width/out_height differ from width/height; step 2
// (progress step 2) creates the file, writes the comment and converts and
// writes the frames in time order, each freed once converted.
// Progress: percent is 0 after the first gathered frame, (t − start) /
// (end − start) after the frame at t, and done / total in step 2, exactly 1
// after the last frame. Cancel is looked at once per frame in both steps: a
// cancel in step 1 leaves no file, one in step 2 a complete GIF of the frames
// written so far. `finished` is set at the very end, on every path.
// Memory: step 1 keeps every frame of the range, so it grows with the range
// (the window's export is made so, and the user is warned above
// kLargeExportBytes); only the frames being halved or converted at once are
// bounded by their bytes (FrameBudget.h).
ExportResult RunAnimExport(const AnimExportJob& job);

// The same bytes in one pass: one stage fetches frames in time order (the
// source is called from one thread at a time, in time order), job.threads
// convert them, and the calling thread writes them in order. The frames held
// at once are a window counted by their bytes, whatever the thread count
// (FrameBudget.h). The file is created when the
// first frame is ready to be written (or at the end for an empty range), so a
// cancel before that leaves no file. Progress step is 1 until then, 2 after,
// with percent = frames written / total.
ExportResult RunAnimExportStreamed(const AnimExportJob& job);

}  // namespace flickerloom
