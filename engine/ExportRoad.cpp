#include "engine/ExportRoad.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

namespace flickerloom::detail {

namespace {

// Runs one stage, if there is one.
void Run(const RoadStages::Stage& stage, RoadFrame& f) {
  if (stage) stage(f);
}

// A stage's failure as the export reports it; empty when it did not fail.
template <typename F>
ExportFailure Failure(F&& run) {
  try {
    run();
  } catch (const GifFailed& e) {
    return GifFailure(e.code());
  } catch (const std::bad_alloc&) {
    return FailureOf(ExportError::NoMemory);
  } catch (const std::exception& e) {
    return StageFailure(e.what());
  }
  return {};
}

}  // namespace

FrameRoad::FrameRoad(RoadStages stages, int64_t total, int threads, int64_t window)
    : stages_(std::move(stages)),
      total_(total < 0 ? 0 : total),
      window_(window < 1 ? 1 : window),
      threaded_(threads > 1),
      fetch_end_(total_) {
  if (!threaded_) return;
  slots_.resize(size_t(window_));
  // No more workers than frames in the window: one more would find no frame
  // to work on, and each thread that works keeps memory of its own (the
  // allocator's arena holds what its frames freed).
  const int workers = int(std::min<int64_t>(threads, window_));
  threads_.reserve(size_t(workers) + 1);
  try {
    threads_.emplace_back([this] { Fetch(); });
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // No thread to be had: end those that started before giving up.
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

FrameRoad::~FrameRoad() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::string FrameRoad::error() const {
  std::lock_guard<std::mutex> lock(m_);
  return error_.text;
}

ExportFailure FrameRoad::failure() const {
  std::lock_guard<std::mutex> lock(m_);
  return error_;
}

bool FrameRoad::complete() const {
  std::lock_guard<std::mutex> lock(m_);
  return next_out_ >= total_;
}

void FrameRoad::EndAt(int64_t total) {
  std::lock_guard<std::mutex> lock(m_);
  total = std::max<int64_t>(total, 0);
  if (total >= total_) return;
  total_ = total;
  fetch_end_ = std::min(fetch_end_, total);
  // The fetcher may stop, and Next may end.
  work_cv_.notify_all();
  out_cv_.notify_all();
}

void FrameRoad::Fail(ExportFailure failure) {
  if (!error_.failed()) error_ = std::move(failure);
  stop_ = true;
  work_cv_.notify_all();
  out_cv_.notify_all();
}

// ---- the plain path ------------------------------------------------------------

void FrameRoad::RunSerial(RoadFrame& f) {
  Run(stages_.prepare, f);
  Run(stages_.convert, f);
  Run(stages_.ordered, f);
  if (!f.dropped) Run(stages_.encode, f);
}

bool FrameRoad::NextSerial(RoadFrame& out) {
  if (stop_ || next_out_ >= fetch_end_) return false;
  RoadFrame f;
  f.index = next_out_;
  bool fetched = false;
  ExportFailure failure = Failure([&] {
    fetched = !stages_.fetch || stages_.fetch(f);
    if (fetched) RunSerial(f);
  });
  std::lock_guard<std::mutex> lock(m_);
  if (failure.failed()) {
    Fail(std::move(failure));
    return false;
  }
  if (!fetched) {
    fetch_end_ = next_out_;
    return false;
  }
  ++next_out_;
  out = std::move(f);
  return true;
}

// ---- the threaded path ---------------------------------------------------------

void FrameRoad::Fetch() {
  for (int64_t k = 0;; ++k) {
    {
      std::unique_lock<std::mutex> lock(m_);
      work_cv_.wait(lock, [&] { return stop_ || k >= total_ || k < next_out_ + window_; });
      if (stop_ || k >= total_) return;
    }
    // The slot of frame k is free: the frame window places before it left.
    RoadFrame f;
    f.index = k;
    bool fetched = false;
    ExportFailure failure = Failure([&] { fetched = !stages_.fetch || stages_.fetch(f); });
    std::lock_guard<std::mutex> lock(m_);
    // Past an end that EndAt set meanwhile the frame is none of the road's.
    if (k >= total_) return;
    if (failure.failed()) return Fail(std::move(failure));
    if (!fetched) {
      fetch_end_ = k;
      out_cv_.notify_all();
      return;
    }
    Slot& slot = SlotOf(k);
    slot.frame = std::move(f);
    slot.state = State::Fetched;
    fetched_ = k + 1;
    work_cv_.notify_all();
  }
}

bool FrameRoad::PickTask(int64_t* k, State* from) {
  // Frames past an end set by EndAt are not worked on.
  const int64_t fetched = std::min(fetched_, fetch_end_);
  // The ordered stage first: it is the one that cannot be shared out.
  if (stages_.ordered && !ordering_ && next_order_ < fetched &&
      SlotOf(next_order_).state == State::Converted) {
    *k = next_order_;
    *from = State::Converted;
    return true;
  }
  // Else the oldest frame with work left, so that Next waits as little as
  // possible.
  for (int64_t i = next_out_; i < fetched; ++i) {
    const State s = SlotOf(i).state;
    if (s == State::Fetched || s == State::Ordered) {
      *k = i;
      *from = s;
      return true;
    }
  }
  return false;
}

void FrameRoad::Work() {
  for (;;) {
    int64_t k = 0;
    State from = State::Free;
    RoadFrame f;
    {
      std::unique_lock<std::mutex> lock(m_);
      work_cv_.wait(lock, [&] { return stop_ || PickTask(&k, &from); });
      if (stop_) return;
      Slot& slot = SlotOf(k);
      f = std::move(slot.frame);
      slot.state = State::Busy;
      if (from == State::Converted) ordering_ = true;
    }
    State to = State::Ready;
    ExportFailure failure = Failure([&] {
      switch (from) {
        case State::Fetched:
          Run(stages_.prepare, f);
          Run(stages_.convert, f);
          if (stages_.ordered)
            to = State::Converted;
          else
            Run(stages_.encode, f);
          break;
        case State::Converted:
          Run(stages_.ordered, f);
          if (!f.dropped) to = State::Ordered;
          break;
        default:  // Ordered
          Run(stages_.encode, f);
          break;
      }
    });
    std::lock_guard<std::mutex> lock(m_);
    if (from == State::Converted) {
      ordering_ = false;
      ++next_order_;
    }
    // Past an end that EndAt set meanwhile the frame is dropped, and so is
    // what befell it. Its slot is one no frame before the end needs.
    if (k >= total_) continue;
    if (failure.failed()) return Fail(std::move(failure));
    Slot& slot = SlotOf(k);
    slot.frame = std::move(f);
    slot.state = to;
    if (to == State::Ready) {
      if (k == next_out_) out_cv_.notify_all();
    } else {
      work_cv_.notify_all();
    }
    // The ordered stage passes on to the next frame.
    if (from == State::Converted) work_cv_.notify_all();
  }
}

bool FrameRoad::Next(RoadFrame& out) {
  if (!threaded_) return NextSerial(out);
  std::unique_lock<std::mutex> lock(m_);
  out_cv_.wait(lock, [&] {
    return stop_ || next_out_ >= fetch_end_ || SlotOf(next_out_).state == State::Ready;
  });
  if (stop_ || next_out_ >= fetch_end_) return false;
  Slot& slot = SlotOf(next_out_);
  out = std::move(slot.frame);
  slot.frame = RoadFrame{};
  slot.state = State::Free;
  ++next_out_;
  // A place in the window came free.
  work_cv_.notify_all();
  return true;
}

}  // namespace flickerloom::detail
