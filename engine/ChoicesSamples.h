#pragma once

// The sampled frames of a size prediction, fetched and prepared once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ChoicesPlan.h"
#include "engine/ExportRoad.h"
#include "engine/SizePrediction.h"

namespace flickerloom::detail {

// Fetch threads of the samples at most, each with a reader of its own; and
// one for this many threads of the prediction: a reader's decoder has
// threads of its own. Fewer when their decoders and the samples would take
// more than the budget allows (HeldReaders in FrameBudget.h).
constexpr int kMaxReaders = 4;
constexpr int kThreadsPerReader = 4;

// The sampled frames of a plan, fetched and prepared once, at the GIF's size,
// on threads of their own: the first samples are encoded while the last are
// still decoded, and with readers of their own (ChoicesSource::open_reader)
// several threads fetch runs of frames at once, each run in time order. The
// classic encoder codes each frame on its own: stretches of one frame. The
// fine one codes a frame against the history before it: runs with a history
// of their own (see HistoryPlan). Which thread fetched a frame changes
// nothing in it.
class Samples {
 public:
  ~Samples() {
    quit_ = true;  // nobody waits for the rest
    Stop();
  }

  // Starts fetching the samples for encoding at `quality` (the lowest of a
  // search: any fine quality samples alike) for a prediction on `threads`
  // threads; percent runs from 0 to `share` as they arrive. The plan and the
  // progress flags outlive the samples. Held at once, they may take
  // `held_limit` bytes (FrameBudget.h), with fewer readers if need be;
  // when even one reader's take more, nothing is fetched here and each
  // prediction takes its samples along a road of its own (`streamed`).
  void Start(const Plan& plan, int quality, const ProgressVars& pv, float share, int threads,
             int64_t held_limit);

  // Waits for the frames at list indices from..to. False once the fetch
  // stopped before them: after a cancel (nothing in *why) or with the
  // failure in *why.
  bool WaitFor(size_t from, size_t to, std::string* why) const {
    std::unique_lock<std::mutex> lock(m_);
    for (size_t i = from; i <= to && i < ready_.size(); ++i) {
      arrived_.wait(lock, [&] { return ready_[i] || stopped_; });
      if (!ready_[i]) {
        *why = why_;
        return false;
      }
    }
    return true;
  }
  // Waits for the frames of schedule frames first .. last.
  bool WaitForFrames(int64_t first, int64_t last, std::string* why) const {
    return WaitFor(IndexOf(first), IndexOf(last), why);
  }

  // Up to `cap` callers at once between Enter and Leave while the fetch
  // runs, any number once it ended: the fetch is a prediction's longest
  // part, and the decoders' threads need the cores more than encodings that
  // can as well run after it.
  void Enter(int cap) const {
    std::unique_lock<std::mutex> lock(m_);
    arrived_.wait(lock, [&] { return running_ == 0 || busy_ < cap; });
    ++busy_;
  }
  void Leave() const {
    std::lock_guard<std::mutex> lock(m_);
    --busy_;
    arrived_.notify_all();
  }

  // The frame of schedule frame k (one of the list), once waited for.
  const RoadFrame& At(int64_t k) const { return frames_[IndexOf(k)]; }

  // Ends the fetch (it stops at the next frame when cancelled) and waits for it.
  void Stop() {
    for (std::thread& t : fetchers_)
      if (t.joinable()) t.join();
  }

  bool classic = false;
  // Not held: each prediction fetches the samples again along a road.
  bool streamed = false;
  float share = 0;  // the bar's part for fetching them, as Start was given
  // A prediction fetched them along a road already.
  mutable std::atomic<bool> fetched_along_road{false};
  std::vector<detail::Stretch> stretches;  // classic
  detail::HistoryPlan history;             // fine
  int64_t count = 0;                       // frames fetched

 private:
  size_t IndexOf(int64_t k) const {
    return size_t(std::lower_bound(list_.begin(), list_.end(), k) - list_.begin());
  }

  // Splits the pieces into up to `readers` blocks of consecutive pieces,
  // one for each fetch thread, about as many pieces in each, and each
  // block's first piece the first after a keyframe of the movie when the
  // keyframes are known: a reader decodes from the keyframe before its
  // block on, and one that started in the middle of another's stretch
  // between keyframes would decode that stretch again.
  void SplitAmong(const Plan& plan, int readers);

  // Fetch thread `reader`: the pieces of its block in turn, the first
  // thread's from the source's own reader, the others' from readers they
  // open. One that cannot open a reader leaves its block to the first
  // thread, which takes it after its own.
  void Fetch(const Plan& plan, const ProgressVars& pv, float share, size_t reader);

  bool FetchBlock(const Plan& plan, const FrameSource& frames, const ProgressVars& pv, float share,
                  size_t block);

  Plan plan_;  // as Start was given it, the fine encoder's over the frames it samples
  std::vector<int64_t> list_;                      // schedule frames, ascending, each once
  std::vector<std::pair<size_t, size_t>> pieces_;  // list index ranges fetched in one go
  std::vector<std::pair<size_t, size_t>> blocks_;  // list index ranges, one per fetch thread
  // Whether a block's own reader was had: kBlockLeft leaves it to thread 0.
  enum BlockState : uint8_t { kBlockOpening, kBlockTaken, kBlockLeft };
  std::vector<BlockState> block_state_;
  std::vector<RoadFrame> frames_;  // in list order; frame i is whole once ready_[i]
  mutable std::mutex m_;
  mutable std::condition_variable arrived_;
  std::vector<bool> ready_;
  size_t done_ = 0;
  int running_ = 0;       // fetch threads not yet done
  bool stopped_ = false;  // a fetch thread stopped before its last frame
  mutable int busy_ = 0;  // callers between Enter and Leave
  std::string why_;
  std::atomic<bool> quit_{false};
  std::vector<std::thread> fetchers_;
};

}  // namespace flickerloom::detail
