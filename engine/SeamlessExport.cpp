#include "engine/SeamlessExport.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "engine/ChoicesPlan.h"
#include "engine/ChoicesStages.h"
#include "engine/ExportPipeline.h"
#include "engine/FrameBudget.h"

namespace flickerloom {

namespace {

// The choices with the range ending where the loop does.
ExportChoices EndingAt(ExportChoices choices, const LoopCandidate& loop) {
  choices.end_ms = loop.end_ms;
  return choices;
}

// What an export that never began says: the search's status and reason.
ExportResult NotWritten(const LoopResult& search) {
  ExportResult r;
  r.status = search.status;
  r.error_text = search.error_text;
  return r;
}

// The search ran to its end: `found` hears of the loop (while the bar still
// shows the search done), then the export's progress starts. False when
// there is no loop to export.
bool Found(const LoopResult& search, const ProgressVars& progress,
           const std::function<void(const LoopCandidate&)>& found) {
  if (search.status != ExportStatus::Done || search.loops.empty()) return false;
  if (found) found(search.loops.front());
  progress.step->store(1);
  progress.percent->store(0);
  return true;
}

// The movie's frames read once for both: the search reads every frame of
// the grid forward on the movie's reader (FindLoops on Read), and each is
// kept for the export, whose road asks for the same times in the same order
// (Take). Decoding is most of the search's work, and the export's own
// decoding of the same frames came on top of it; the copies cost a tenth of
// a decode. The frames kept wait for the export, which is the slower, up to
// `budget` bytes; from the first frame that does not fit on, the export
// reads on a reader of its own (or on the movie's once the search is done
// with it), so that the search never waits for the export.
class HandOff {
 public:
  HandOff(const ChoicesSource& source, int64_t budget)
      : source_(source),
        frame_bytes_(detail::FrameBytes(source.width, source.height)),
        budget_(budget) {}

  // The search's reads, each frame kept while it fits.
  bool Read(int32_t ms, uint8_t* frame) {
    const bool ok = source_.frames ? source_.frames(ms, frame) : false;
    detail::FrameBuffer copy;
    if (Reserve()) {
      try {
        copy.reset(new uint8_t[frame_bytes_]);
        std::memcpy(copy.get(), frame, frame_bytes_);
      } catch (const std::bad_alloc&) {
        copy.reset();
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      if (copy) {
        kept_.push_back({ms, ok, std::move(copy)});
      } else if (handing_) {
        handing_ = false;
        bytes_ -= int64_t(frame_bytes_);  // what Reserve held for it
      }
      read_until_ = ms;
    }
    changed_.notify_all();
    return ok;
  }

  // The search is done with the movie's reader.
  void SearchEnded() {
    {
      std::lock_guard<std::mutex> lock(m_);
      search_done_ = true;
    }
    changed_.notify_all();
  }

  // Frames at or after the range's end are not the export's.
  void EndAt(int32_t end_ms) {
    std::lock_guard<std::mutex> lock(m_);
    end_ms_ = end_ms;
    while (!kept_.empty() && kept_.back().ms >= end_ms) {
      kept_.pop_back();
      bytes_ -= int64_t(frame_bytes_);
    }
  }

  // The export's reads, in time order.
  bool Take(int32_t ms, uint8_t* frame) {
    {
      std::unique_lock<std::mutex> lock(m_);
      // Past the first frame that did not fit, none is kept.
      changed_.wait(lock, [&] { return search_done_ || read_until_ >= ms || !handing_; });
      // The road may ask for a frame past the end before it hears of it:
      // that frame is never written, so none is read for it.
      if (ms >= end_ms_) return false;
      while (!kept_.empty() && kept_.front().ms < ms) Drop();
      if (!kept_.empty() && kept_.front().ms == ms) {
        Kept k = std::move(kept_.front());
        Drop();
        lock.unlock();
        std::memcpy(frame, k.pixels.get(), frame_bytes_);
        return k.ok;
      }
    }
    return OwnReader()(ms, frame);
  }

 private:
  struct Kept {
    int32_t ms = 0;
    bool ok = false;
    detail::FrameBuffer pixels;
  };

  // Room for one more frame, held; false from the first that does not fit.
  bool Reserve() {
    std::lock_guard<std::mutex> lock(m_);
    if (!handing_) return false;
    if (bytes_ + int64_t(frame_bytes_) > budget_) {
      handing_ = false;
      return false;
    }
    bytes_ += int64_t(frame_bytes_);
    return true;
  }

  void Drop() {  // under the lock
    kept_.pop_front();
    bytes_ -= int64_t(frame_bytes_);
  }

  // The export's reader for the frames not handed over: one of its own,
  // else the movie's once the search is done with it.
  const FrameSource& OwnReader() {
    if (own_) return own_;
    if (source_.open_reader) {
      try {
        own_ = source_.open_reader();
      } catch (...) {
        own_ = FrameSource();
      }
    }
    if (!own_) {
      std::unique_lock<std::mutex> lock(m_);
      changed_.wait(lock, [&] { return search_done_; });
      own_ = source_.frames;
    }
    return own_;
  }

  const ChoicesSource& source_;
  const size_t frame_bytes_;
  const int64_t budget_;
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<Kept> kept_;    // in time order
  int64_t bytes_ = 0;        // of kept_, and of a frame being copied
  bool handing_ = true;      // false from the first frame that did not fit on
  int64_t read_until_ = -1;  // the search has read every grid time up to this one
  bool search_done_ = false;
  int32_t end_ms_ = INT32_MAX;
  FrameSource own_;  // the export's side only
};

// Bytes of frames a hand-off may keep: what the run's budget leaves beside
// the export and the encoded frames its writer holds while it waits
// (FrameBudget.h).
int64_t HandOffBudget(const ChoicesSource& source, const ExportChoices& choices, int threads) {
  detail::FrameShape shape;
  if (IsClassic(choices)) {
    shape = {source.width, source.height, choices.half ? source.width / 2 : source.width,
             choices.half ? source.height / 2 : source.height, false};
  } else {
    // The caption takes no part in the sizes: it is not painted here.
    ExportChoices sized = choices;
    sized.caption.clear();
    detail::Plan plan;
    std::string why;
    if (!detail::MakePlan(source, sized, &plan, &why)) return 0;
    shape = detail::ShapeOf(plan);
  }
  return std::max<int64_t>(
      0, detail::RunBytes(shape) - detail::ExportBytes(shape, threads) - detail::kRoadBytes);
}

}  // namespace

SeamlessResult RunSeamlessExport(const ChoicesSource& source, const ExportChoices& choices,
                                 const LoopSearch& search, const std::string& file_name,
                                 const ProgressVars& progress, int threads,
                                 const ExportHooks& hooks,
                                 const std::function<void(const LoopCandidate&)>& found) {
  return detail::RunSeamlessExport(source, choices, search, file_name, progress, threads, hooks,
                                   found, -1);
}

SeamlessResult detail::RunSeamlessExport(const ChoicesSource& source, const ExportChoices& choices,
                                         const LoopSearch& search, const std::string& file_name,
                                         const ProgressVars& progress, int threads,
                                         const ExportHooks& hooks,
                                         const std::function<void(const LoopCandidate&)>& found,
                                         int64_t hand_off_bytes) {
  detail::FinishedGuard guard{progress.finished};
  // The search ends before the export: `finished` is the export's alone.
  std::atomic<bool> search_finished{false};
  const ProgressVars search_progress{progress.percent, progress.step, &search_finished,
                                     progress.want_kill};
  ExportHooks export_hooks = hooks;
  export_hooks.source_done = nullptr;
  const int n = threads <= 0 ? DefaultThreadCount() : threads;
  SeamlessResult r;

  if (choices.direction == Direction::Forward && choices.max_bytes == 0 && search.fixed_start) {
    ExportChoices furthest = choices;
    furthest.end_ms = LoopFurthestEnd(search);
    HandOff hand_off(source,
                     hand_off_bytes >= 0 ? hand_off_bytes : HandOffBudget(source, furthest, n));
    detail::PendingEnd end;
    auto searching = [&] {
      {
        // The movie's reader reads the grid's times of the search alone:
        // told them, it passes over the frames none of them shows.
        const FrameSchedule grid = ScheduleFor(furthest);
        detail::ToldSchedule told(source.tell_schedule, LoopFramesToRead(search),
                                  [&grid](int64_t k) { return grid.TimeOf(k); });
        r.search = FindLoops([&](int32_t ms, uint8_t* frame) { return hand_off.Read(ms, frame); },
                             source.width, source.height, search, search_progress);
      }
      hand_off.SearchEnded();
      if (!Found(r.search, progress, found)) return end.Settle(-1);
      const ExportChoices chosen = EndingAt(choices, r.search.loops.front());
      hand_off.EndAt(chosen.end_ms);
      end.Settle(ScheduleFor(chosen).count);
    };
    std::thread searcher;
    bool started = true;
    try {
      searcher = std::thread(searching);
    } catch (...) {
      started = false;  // no thread: one after the other
    }
    if (started) {
      ChoicesSource handed = source;
      handed.frames = [&](int32_t ms, uint8_t* frame) { return hand_off.Take(ms, frame); };
      // The schedule is the search's to tell: the movie's reader is its.
      handed.tell_schedule = nullptr;
      r.written =
          detail::RunChoicesExport(handed, furthest, file_name, progress, n, export_hooks, &end);
      searcher.join();
      if (r.search.status != ExportStatus::Done) r.written = NotWritten(r.search);
      if (hooks.source_done) hooks.source_done();
      return r;
    }
  }

  r.search = FindLoops(source, search, search_progress, n);
  if (!Found(r.search, progress, found)) {
    r.written = NotWritten(r.search);
    return r;
  }
  r.written = RunChoicesExport(source, EndingAt(choices, r.search.loops.front()), file_name,
                               progress, n, export_hooks);
  if (hooks.source_done) hooks.source_done();
  return r;
}

}  // namespace flickerloom
