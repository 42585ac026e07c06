// The sampled frames of a size prediction: spread over fetch threads with
// readers of their own, each run in time order.

#include "engine/ChoicesSamples.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <new>

#include "engine/ChoicesPrediction.h"
#include "engine/ChoicesStages.h"

namespace flickerloom::detail {

void Samples::Start(const Plan& whole, int quality, const ProgressVars& pv, float share,
                    int threads, int64_t held_limit) {
  classic = quality == kClassicQuality;
  // The fine encoder's samples come from the frames that show the movie
  // (ShownSchedule); the classic one writes every frame past its end too.
  plan_ = whole;
  if (!classic) plan_.schedule = ShownSchedule(whole.schedule, whole.source->end_ms);
  const Plan& plan = plan_;
  detail::Bursts bursts;
  detail::MovieReading reading;
  // Runs of frames fetched in one go: a stretch, or frame 0 and each run
  // from its first warm frame. As many places however large the frames:
  // they are held only when they fit in held_limit, else read along a road,
  // so that the plan, and the estimate, is the same on any number of
  // threads (a cap of 96 MB of held frames left 3 runs of 1280x720, which
  // missed a screen recording's busy half by 21 %).
  std::vector<int64_t> starts;
  if (classic) {
    stretches = detail::PlanSamples(plan.schedule.count, 0, 1);
    for (const detail::Stretch& st : stretches) {
      starts.push_back(st.first);
      for (int64_t k = 0; k < st.length; ++k) list_.push_back(st.first + k);
    }
  } else {
    if (plan.schedule.count > detail::kWholeRangeFrames) {
      bursts = BurstsOf(plan);
      reading = ReadingOf(plan);
    }
    history = detail::PlanHistorySamples(plan.schedule.count, 0, bursts, reading);
    list_ = history.frames;
    if (!list_.empty()) starts.push_back(0);
    for (const detail::HistoryRun& run : history.runs)
      starts.push_back(run.warm.empty() ? run.first : run.warm.front());
  }
  count = int64_t(list_.size());
  this->share = share;
  int readers = std::clamp(threads / kThreadsPerReader, 1, kMaxReaders);
  if (!plan.source->open_reader) readers = 1;
  SampleCount held;
  held.frames = count;
  held.runs = int64_t(history.runs.size());
  for (const detail::HistoryRun& run : history.runs) held.counted += run.length;
  FrameShape shape = ShapeOf(plan);
  shape.fine = !classic;
  readers = HeldReaders(shape, held, readers, threads, held_limit);
  if (readers == 0) {
    streamed = true;
    return;
  }
  frames_.resize(list_.size());
  ready_.assign(list_.size(), false);
  // Each piece from its start to the next one's, as list indices.
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t from = i == 0 ? 0 : std::max(pieces_.back().second, IndexOf(starts[i]));
    const size_t to = i + 1 < starts.size() ? IndexOf(starts[i + 1]) : list_.size();
    if (to > from) pieces_.push_back({from, to});
  }
  SplitAmong(plan, readers);
  block_state_.assign(blocks_.size(), kBlockOpening);
  running_ = int(blocks_.size());
  for (size_t r = 0; r < blocks_.size(); ++r) {
    try {
      // The flags by copy: callers may pass a ProgressVars made for the call,
      // while the atomics it points to outlive the samples.
      fetchers_.emplace_back([this, &plan, pv, share, r] { Fetch(plan, pv, share, r); });
    } catch (...) {
      // No thread for blocks r on: the first thread, which waits to hear
      // of each, must not wait for them.
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
      for (size_t b = r; b < blocks_.size(); ++b) block_state_[b] = kBlockLeft;
      running_ -= int(blocks_.size() - r);
      arrived_.notify_all();
      throw;
    }
  }
}

void Samples::SplitAmong(const Plan& plan, int readers) {
  const std::vector<int64_t>& keys = plan.source->keyframes_ms;
  auto after_key = [&](size_t p) {  // the keyframe a reader of piece p decodes from
    if (keys.empty()) return int64_t(p);
    // Its earliest frame: the first, or the last where the schedule goes back.
    int64_t ms = INT64_MAX;
    for (size_t i = pieces_[p].first; i < pieces_[p].second; ++i)
      ms = std::min<int64_t>(ms, plan.schedule.TimeOf(list_[i]));
    return int64_t(std::upper_bound(keys.begin(), keys.end(), ms) - keys.begin());
  };
  const size_t n = pieces_.size();
  // About as many frames in each block.
  const size_t per = (list_.size() + size_t(readers) - 1) / size_t(std::max(readers, 1));
  size_t begin = 0;
  for (size_t p = 1; p <= n; ++p) {
    const size_t frames = pieces_[p - 1].second - pieces_[begin].first;
    if (p < n && (frames < per || after_key(p) == after_key(p - 1))) continue;
    blocks_.push_back({pieces_[begin].first, pieces_[p - 1].second});
    begin = p;
  }
}

void Samples::Fetch(const Plan& plan, const ProgressVars& pv, float share, size_t reader) {
  std::string why;
  bool ok = false;
  try {
    if (reader == 0) {
      ok = FetchBlock(plan, plan.source->frames, pv, share, 0);
      for (size_t b = 1; ok && b < blocks_.size(); ++b) {
        {
          std::unique_lock<std::mutex> lock(m_);
          arrived_.wait(lock, [&] { return block_state_[b] != kBlockOpening; });
          if (block_state_[b] != kBlockLeft) continue;
        }
        ok = FetchBlock(plan, plan.source->frames, pv, share, b);
      }
    } else {
      FrameSource own = plan.source->open_reader();
      {
        std::lock_guard<std::mutex> lock(m_);
        block_state_[reader] = own ? kBlockTaken : kBlockLeft;
        arrived_.notify_all();
      }
      ok = !own || FetchBlock(plan, own, pv, share, reader);
    }
  } catch (const std::bad_alloc&) {
    why = ExportErrorText(ExportError::NoMemory);
  } catch (const std::exception& e) {
    why = e.what();
  }
  std::lock_guard<std::mutex> lock(m_);
  --running_;
  if (block_state_[reader] == kBlockOpening) block_state_[reader] = kBlockLeft;  // it threw
  if (!ok && !stopped_) {
    stopped_ = true;
    why_ = why;
  }
  arrived_.notify_all();
}

bool Samples::FetchBlock(const Plan& plan, const FrameSource& frames, const ProgressVars& pv,
                         float share, size_t block) {
  const RoadStages::Stage prepare = WithCaption(plan, PrepareStage(plan));
  // In movie time order, so that the reader decodes forward where the
  // schedule goes back (reverse, the back half of a bounce); in schedule
  // order otherwise, which is the same.
  std::vector<size_t> order;
  for (size_t i = blocks_[block].first; i < blocks_[block].second; ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return plan.schedule.TimeOf(list_[a]) < plan.schedule.TimeOf(list_[b]);
  });
  for (size_t i : order) {
    if (pv.want_kill->load() || quit_) return false;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stopped_) return true;  // another thread failed: its reason stands
    }
    RoadFrame& f = frames_[i];
    f.index = list_[i];
    FetchScheduled(plan, frames, list_[i], f);
    if (prepare) prepare(f);
    std::lock_guard<std::mutex> lock(m_);
    ready_[i] = true;
    ++done_;
    // Under the lock, so that the bar only moves on.
    pv.percent->store(share * float(done_) / float(list_.size()));
    arrived_.notify_all();
  }
  return true;
}

}  // namespace flickerloom::detail
