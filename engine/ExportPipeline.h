#pragma once

// Pieces shared by the two-step and the streamed export: the classic stages
// of the road (fetching and halving a frame, turning it into palette +
// indices, encoding it), the GIF file, and the one writer loop that takes the
// road's frames to the file. Internal to the export core.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/ExportCore.h"
#include "engine/ExportRoad.h"
#include "engine/FrameBudget.h"
#include "engine/PutInPlace.h"
#include "gif/ZarpGIFFile.h"

namespace flickerloom::detail {

// The graphic control record of a classic frame: the delay, nothing else.
ZarpGIFFile::GraphicControlExtension FrameControl(uint16_t delay = kFrameDelay);

// Sets the finished flag on every way out of an export, exceptions included.
struct FinishedGuard {
  std::atomic<bool>* finished;
  ~FinishedGuard() { finished->store(true); }
};

// Frame sizes the export can handle: the GIF stores 16-bit sizes, and the
// pixel loops index a frame with 32-bit offsets. False with the failure if not
// (the string form gives its text alone).
bool SizesUsable(const AnimExportJob& job, ExportFailure* why);
bool SizesUsable(const AnimExportJob& job, std::string* why);

// The job's thread count, 0 meaning one per processor.
inline int ThreadsOf(const AnimExportJob& job) {
  return job.threads <= 0 ? DefaultThreadCount() : job.threads;
}

// The road's window for a job's frames (FrameBudget.h): by their bytes.
int64_t WindowOf(const AnimExportJob& job, int threads);

// A zeroed frame of the source's size, filled by the source when it can.
FrameBuffer FetchFrame(const AnimExportJob& job, int32_t ms);

// The frame at the GIF's size: itself, or a new halved copy (the full-size one
// is released).
FrameBuffer PrepareFrame(const AnimExportJob& job, FrameBuffer frame);

// A fresh 256-colour octree palette for this frame alone, then the frame
// dithered onto it. The frame is consumed (its bytes are reordered in place)
// and released before returning.
void ConvertFrame(FrameBuffer frame, int32_t w, int32_t h, ConvertedFrame& out);

// The frame's image as WriteImage writes it (graphic control block with
// `delay`, descriptor, local table, LZW data), encoded apart from the file so
// that compressing can run beside the writer. The indices are released.
// False with the codec's code when it failed.
bool EncodeFrame(ConvertedFrame& f, int32_t w, int32_t h, uint16_t delay,
                 ZarpGIFFile::EncodedImage& out, GifError* error);

// More times than this are not told (SetScheduleMS takes no more).
inline constexpr int64_t kMaxToldTimes = int64_t(1) << 24;

// An export's times told to its movie (ScheduleNotice) while the export
// reads it: `time_of(k)` for the output frames k = 0 .. count − 1 at
// construction, an empty list at Done (or at destruction, if not done
// before). Nothing is told without a notice, or past kMaxToldTimes. Not
// thread-safe: Done and the destructor run one after the other.
class ToldSchedule {
 public:
  ToldSchedule(const ScheduleNotice& notice, int64_t count,
               const std::function<int32_t(int64_t)>& time_of);
  ~ToldSchedule();
  ToldSchedule(const ToldSchedule&) = delete;
  ToldSchedule& operator=(const ToldSchedule&) = delete;
  void Done();

 private:
  const ScheduleNotice& notice_;
  bool told_ = false;
};

// The movie time of the classic schedule's frame k: start + 100·k.
inline int32_t ClassicTimeOf(const AnimExportJob& job, int64_t k) {
  return int32_t(job.start_ms + k * kFrameStepMS);
}

// The classic schedule's fetch stage: frame k is the source's frame at
// start + 100·k, at the source's size, with the classic delay; `fetched`
// runs after each fetch. A cancel asked for before a frame ends the road
// there, before the source is called.
std::function<bool(RoadFrame&)> ClassicFetch(const AnimExportJob& job,
                                             std::function<void(const RoadFrame&)> fetched);

// The classic stages on road frames: prepare halves (PrepareFrame), convert
// quantizes and dithers (ConvertFrame), encode encodes at the frame's delay
// (EncodeFrame, throwing its failure as GifFailed). The fetch
// stage is the schedule's own.
RoadStages ClassicStages(const AnimExportJob& job);

// The classic header: no global table, looping forever.
ZarpGIFFile::HeaderOptions ClassicHeader();

// Where the writer's bytes go until the file is whole.
enum class Placement {
  Beside,  // a PartFile: beside the name, put in place by Close
  Direct,  // the name itself (an attempt that its caller puts in place)
};

// The file with its comment and, after the images, the trailer. Keeps the
// first failure.
class AnimWriter {
 public:
  AnimWriter(std::string file_name, int32_t width, int32_t height,
             const ZarpGIFFile::HeaderOptions& header = ClassicHeader(),
             Placement placement = Placement::Beside);
  // Discards a file that was not closed.
  ~AnimWriter();
  AnimWriter(const AnimWriter&) = delete;
  AnimWriter& operator=(const AnimWriter&) = delete;

  // Creates the file; nothing of it is left when that fails.
  bool Open();
  bool opened() const { return opened_; }
  bool Write(const ZarpGIFFile::EncodedImage& image);
  int64_t written() const { return written_; }
  // The trailer is written only if the header was; the whole file is then
  // put at its name. False, with nothing put in place, when a write failed
  // or the close showed that the file is not whole, or when it could not be
  // put there.
  bool Close();
  // Closes after a failure: what was written beside the name is removed, and
  // the name keeps what it held.
  void Discard();
  const ExportFailure& error() const { return error_; }

 private:
  bool Fail();

  PartFile file_;
  const int32_t width_, height_;
  const ZarpGIFFile::HeaderOptions header_;
  int64_t written_ = 0;
  ZarpGIFFile gif_;
  bool opened_ = false;
  ExportFailure error_;
};

// The length of a road that is known only once it runs (the loop search of
// --seamless, which runs beside the export it chooses the end of): the road
// is made for the most frames it may come to, and the writer loop takes its
// frames into memory, encoded, until the length is settled, creating no file
// before.
class PendingEnd {
 public:
  // The first `frames` of the road are the GIF's; -1: none, and no file is
  // made (the search failed or was cancelled). Once; any thread.
  void Settle(int64_t frames);
  bool Settled() const;
  // Waits until it is settled; the frames, or -1.
  int64_t Wait() const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable settled_;
  std::optional<int64_t> frames_;
};

// How the writer loop reports and when it creates the file.
struct WriteLoop {
  const ProgressVars* progress = nullptr;
  int64_t total = 0;  // frames of the schedule, for the percent
  // Run after each written image with the number written so far.
  std::function<void(int64_t written)> frame_written;
  // The road may drop frames: each image waits until the next frame shows
  // whether its delay grows. Without drops every image goes out at once.
  bool frames_may_drop = false;
  // The road's length, when it is known only later; `total` is then the
  // most it may come to. The frames taken into memory meanwhile are held
  // up to kRoadBytes of their encoded bytes; past that the road waits.
  const PendingEnd* end = nullptr;
};

// The one writer loop: takes the road's frames in order and writes them,
// creating the file (when not yet open) once the first frame is ready, or at
// the end when none came, so that a cancel before then leaves no file.
// Cancel is looked at before each frame; a cancel after the file exists
// leaves a whole GIF of the frames written. After each image percent is
// (frames done) / total, step 2 once the file exists. The file is closed on
// every way out, and put at its name unless the export failed; the first
// failure is the one reported, and a file that could not be closed whole is a
// failure even after a cancel. With a pending end the file is created only
// once it is settled: settled at -1, the result is Cancelled with no file.
ExportResult WriteRoad(FrameRoad& road, AnimWriter& writer, const WriteLoop& loop);

// The classic streamed export (RunAnimExportStreamed), its length pending
// when `end` is given (job.end_ms is then the furthest it may come to).
ExportResult RunStreamed(const AnimExportJob& job, const PendingEnd* end);

}  // namespace flickerloom::detail
