#pragma once

// Pieces shared by the two-step and the streamed export: fetching and halving
// a frame, turning it into palette + indices, converting several frames at
// once in order, a bounded queue of fetched frames, and the GIF writer's side.
// Internal to the export core.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ExportCore.h"
#include "gif/ZarpGIFFile.h"

namespace flickerloom::detail {

using FrameBuffer = std::unique_ptr<uint8_t[]>;

inline constexpr const char* kNoMemoryText = "There is not enough memory for the export.";

// What the writer needs of one frame: its palette and indices, or (once
// encoded) the very bytes the writer would put in the file for it.
struct ConvertedFrame {
  uint32_t palette[256];
  std::unique_ptr<uint8_t[]> indices;
  ZarpGIFFile::EncodedImage encoded;
};

// The graphic control record of every frame: a delay of 10, nothing else.
ZarpGIFFile::GraphicControlExtension FrameControl();

// Sets the finished flag on every way out of an export, exceptions included.
struct FinishedGuard {
  std::atomic<bool>* finished;
  ~FinishedGuard() { finished->store(true); }
};

// Frame sizes the export can handle: the GIF stores 16-bit sizes, and the
// pixel loops index a frame with 32-bit offsets. False with a message if not.
bool SizesUsable(const AnimExportJob& job, std::string* why);

// The job's thread count, 0 meaning one per processor.
inline int ThreadsOf(const AnimExportJob& job) {
  return job.threads <= 0 ? DefaultThreadCount() : job.threads;
}

// Frames converted ahead of the writer: enough to keep every thread busy
// while the writer waits for the oldest, few enough that memory stays low and
// a cancel wastes little.
inline int64_t WindowFor(int threads) { return int64_t(threads) * 2; }

// A zeroed frame of the source's size, filled by the source when it can.
FrameBuffer FetchFrame(const AnimExportJob& job, int32_t ms);

// The frame at the GIF's size: itself, or a new halved copy (the full-size one
// is released).
FrameBuffer PrepareFrame(const AnimExportJob& job, FrameBuffer frame);

// A fresh 256-colour octree palette for this frame alone, then the frame
// dithered onto it. The frame is consumed (its bytes are reordered in place)
// and released before returning.
void ConvertFrame(FrameBuffer frame, int32_t w, int32_t h, ConvertedFrame& out);

// The frame's image as WriteImage writes it (graphic control block,
// descriptor, local table, LZW data), encoded apart from the file so that
// compressing can run beside the writer. The indices are released. False
// with the writer's message when it failed.
bool EncodeFrame(ConvertedFrame& f, int32_t w, int32_t h, std::string* error);

// Converts frames 0 .. total−1 on `threads` threads, encoded as well, and
// hands them out in order. take(k) is called once per k, on a converting
// thread, and gives the frame ready for ConvertFrame, or null to stop. At
// most `window` frames are taken and not yet handed out.
class OrderedConverter {
 public:
  using Take = std::function<FrameBuffer(int64_t k)>;
  OrderedConverter(int threads, int64_t total, int64_t window, int32_t w, int32_t h, Take take);
  ~OrderedConverter();
  OrderedConverter(const OrderedConverter&) = delete;
  OrderedConverter& operator=(const OrderedConverter&) = delete;

  // The next frame in order; false once the converters stopped (take gave
  // null, or a conversion ran out of memory: see error()).
  bool Next(ConvertedFrame& out);
  // Ends the conversion early; frames not handed out are dropped.
  void Stop();
  std::string error() const;

 private:
  struct Slot {
    bool ready = false;
    ConvertedFrame frame;
  };
  void Work();

  const int64_t total_;
  const int64_t window_;
  const int32_t w_, h_;
  Take take_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;  // frame k lives in slot k % window
  int64_t next_take_ = 0;
  int64_t next_out_ = 0;
  bool stop_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
};

// Halves frames on helper threads while the caller goes on fetching. Each
// result is stored where the caller said; the caller reads it after Finish.
class FrameHalver {
 public:
  FrameHalver(const AnimExportJob& job, int threads);
  ~FrameHalver();
  FrameHalver(const FrameHalver&) = delete;
  FrameHalver& operator=(const FrameHalver&) = delete;

  // Queues a full-size frame; blocks while a few per thread already wait.
  void Add(FrameBuffer frame, FrameBuffer* slot);
  // Waits for every queued frame; false when one failed (see error()).
  bool Finish();
  std::string error() const;

 private:
  struct Item {
    FrameBuffer frame;
    FrameBuffer* slot;
  };
  void Work();

  const AnimExportJob& job_;
  const size_t max_waiting_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Item> waiting_;
  int busy_ = 0;
  bool stop_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
};

// Frames handed from the fetching stage to the converters in time order,
// at most `capacity` waiting at once.
class FrameQueue {
 public:
  explicit FrameQueue(int64_t capacity);
  // Blocks while the queue is full; false once closed.
  bool Push(FrameBuffer frame);
  // Frame k: blocks until it was pushed; null once closed before it came.
  FrameBuffer Pop(int64_t k);
  void Close();

 private:
  const int64_t capacity_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<FrameBuffer> ring_;
  int64_t pushed_ = 0;
  int64_t popped_ = 0;  // frames below this one were taken
  bool closed_ = false;
};

// The file with its comment, one image per converted frame, the trailer.
// Reports each written frame (percent = written / total, the job's
// frame_written) and keeps the first failure's text.
class AnimWriter {
 public:
  AnimWriter(const AnimExportJob& job, int64_t total);
  ~AnimWriter();
  AnimWriter(const AnimWriter&) = delete;
  AnimWriter& operator=(const AnimWriter&) = delete;

  bool Open();
  bool opened() const { return opened_; }
  // Writes the frame (its encoded bytes when it has them) and releases it.
  bool Write(ConvertedFrame& f);
  int64_t written() const { return written_; }
  // The trailer is written only if the header was. False when the close
  // showed that the file is not whole.
  bool Close();
  const std::string& error() const { return error_; }

 private:
  bool Fail();

  const AnimExportJob& job_;
  const int64_t total_;
  int64_t written_ = 0;
  ZarpGIFFile gif_;
  ZarpGIFFile::GraphicControlExtension gce_;
  bool opened_ = false;
  std::string error_;
};

}  // namespace flickerloom::detail
