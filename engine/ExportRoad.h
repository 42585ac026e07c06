#pragma once

// The road every animated export takes: the frames of a range go through
//
//   fetch → prepare → convert → [ordered] → encode → Next (in frame order)
//
// on a bounded window of frames, and one writer loop (WriteRoad in
// ExportPipeline.h) takes them out in frame order. The export's schedules are
// made of it: the streamed export is one road from the movie to the file; the
// two-step export is a road from the movie into memory (fetch and prepare),
// then a road from memory to the file (convert and encode).
//
// Where each stage runs, with `threads` > 1:
//   fetch    on the road's own fetching thread, one frame at a time, in frame
//            order k = 0, 1, 2, … : the only stage that may read the movie, so
//            a decoder can run forward instead of seeking.
//   prepare  on any of the `threads` workers, several frames at once.
//   convert  the same, right after prepare, on the same worker.
//   ordered  on any worker, one frame at a time in frame order: frame k is
//            begun only after frame k − 1 was finished, so the stage may keep
//            state from frame to frame without locks of its own. It may drop
//            a frame (see RoadFrame::dropped).
//   encode   on any worker, several frames at once; skipped for dropped frames.
//   Next     on the caller's thread.
// With `threads` ≤ 1 every stage runs inside Next on the caller's thread, one
// frame after the other: the plain path, with the same results.
//
// Any stage may be left empty. A stage that throws ends the road: Next then
// returns false and failure() gives the reason (GifFailed as the codec's
// code, std::bad_alloc as ExportError::NoMemory, any other std::exception as
// ExportError::Stage with its what()); error() is its text. Only the first
// failure is kept. A fetch that returns false ends the road after the
// frames before it (a cancel); error() is then empty.
//
// At most `window` frames are on the road at once: fetched (or being
// fetched) and not yet handed out by Next; and no more than `window`
// workers run, since each works on one of them. The destructor stops the stages
// and waits for the threads; a stage that is running is finished first.
//
// A road whose length is known only while it runs (the loop search of
// --seamless chooses the end beside the export) is made for the most frames
// it may come to and shortened with EndAt once the length is known.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ExportError.h"
#include "gif/ZarpGIFFile.h"

namespace flickerloom::detail {

using FrameBuffer = std::unique_ptr<uint8_t[]>;

// A frame turned into GIF colours: a palette and one index per pixel (bottom
// row first).
struct ConvertedFrame {
  uint32_t palette[256];
  std::unique_ptr<uint8_t[]> indices;
};

// One frame on the road. The road sets `index`; the stages fill the rest.
struct RoadFrame {
  int64_t index = 0;    // position in the schedule, from 0
  int32_t time_ms = 0;  // movie time it shows (set by the fetch stage)
  // Hundredths of a second it is shown. The writer loop puts this value into
  // the encoded image when it writes it, after adding the delays of the
  // dropped frames that follow it.
  uint16_t delay = 0;
  // Merged into the frame before: nothing is encoded or written for it and
  // its delay is added to that frame's. The first frame is never dropped.
  bool dropped = false;

  FrameBuffer pixels;  // width × height × 4 bytes, bottom row first, blue green red x
  int32_t width = 0;
  int32_t height = 0;
  ConvertedFrame converted;
  ZarpGIFFile::EncodedImage encoded;  // what the writer puts into the file

  // A stage's own data for this frame (a crop, a mask, …), passed on with it.
  struct Extra {
    virtual ~Extra() = default;
  };
  std::unique_ptr<Extra> extra;
};

struct RoadStages {
  using Stage = std::function<void(RoadFrame&)>;
  // Fills the frame with `index` set; false ends the road before this frame.
  std::function<bool(RoadFrame&)> fetch;
  Stage prepare;
  Stage convert;
  Stage ordered;
  Stage encode;
};

class FrameRoad {
 public:
  // Starts the threads (none when threads ≤ 1) for frames 0 .. total − 1.
  // Throws what std::thread throws when a thread cannot be started, after
  // ending those that did start.
  FrameRoad(RoadStages stages, int64_t total, int threads, int64_t window);
  ~FrameRoad();
  FrameRoad(const FrameRoad&) = delete;
  FrameRoad& operator=(const FrameRoad&) = delete;

  // The next frame in order, with every stage done; false at the end of the
  // frames, after a fetch that returned false, or after a failure.
  bool Next(RoadFrame& out);
  // The first failure's text, or empty.
  std::string error() const;
  // The first failure, or none.
  ExportFailure failure() const;
  // Every frame 0 .. total − 1 was handed out.
  bool complete() const;
  // The road ends before frame `total` (a total above the one it was made
  // for changes nothing): frames from there on are not handed out, and no
  // more of them are fetched or worked on; complete() is true once those
  // before it were handed out, also when Next already handed out more.
  void EndAt(int64_t total);

 private:
  enum class State {
    Free,       // the slot holds no frame
    Fetched,    // waiting for prepare and convert
    Busy,       // a worker has it
    Converted,  // waiting for the ordered stage
    Ordered,    // waiting for encode
    Ready,      // waiting for Next
  };
  struct Slot {
    State state = State::Free;
    RoadFrame frame;
  };

  void RunSerial(RoadFrame& f);
  bool NextSerial(RoadFrame& out);
  void Fetch();
  void Work();
  // Under the lock: the frame a worker should take now and what to do with
  // it, or false when there is nothing to do.
  bool PickTask(int64_t* k, State* from);
  void Fail(ExportFailure failure);  // under the lock
  Slot& SlotOf(int64_t k) { return slots_[size_t(k % window_)]; }

  const RoadStages stages_;
  int64_t total_;  // under the lock: EndAt lowers it
  const int64_t window_;
  const bool threaded_;

  mutable std::mutex m_;
  std::condition_variable work_cv_;  // workers and the fetcher wait here
  std::condition_variable out_cv_;   // Next waits here
  std::vector<Slot> slots_;          // frame k lives in slot k % window
  int64_t fetched_ = 0;              // frames below this one were fetched
  int64_t fetch_end_;                // frames at or after this one never come (≤ total_)
  int64_t next_order_ = 0;           // next frame for the ordered stage
  bool ordering_ = false;            // a worker is in the ordered stage
  int64_t next_out_ = 0;             // next frame for Next
  bool stop_ = false;
  ExportFailure error_;
  std::vector<std::thread> threads_;
};

}  // namespace flickerloom::detail
