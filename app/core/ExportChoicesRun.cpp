// The export with choices on the export road: the schedule of the frame
// delay, the resize to the chosen size, the classic or the fine encoder, the
// loop block; the size prediction from samples, and the export under a size
// limit.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/core/ExportChoices.h"
#include "app/core/ExportPipeline.h"
#include "app/core/FineStages.h"
#include "app/core/PutInPlace.h"
#include "app/core/SizePrediction.h"
#include "image/AreaResize.h"

namespace flickerloom {

namespace {

using detail::FrameBuffer;
using detail::FrameRoad;
using detail::RoadFrame;
using detail::RoadStages;

size_t FrameBytes(int32_t w, int32_t h) { return size_t(w) * size_t(h) * 4; }

// Everything a road with choices is built from, worked out once.
struct Plan {
  const ChoicesSource* source = nullptr;
  ExportChoices choices;
  OutputSize size;
  FrameSchedule schedule;
};

// False with the reason when the choices or the sizes cannot be exported.
bool MakePlan(const ChoicesSource& source, const ExportChoices& choices, Plan* plan,
              std::string* why) {
  if (std::string problem = ChoicesProblem(choices); !problem.empty()) {
    *why = problem;
    return false;
  }
  plan->source = &source;
  plan->choices = choices;
  plan->schedule = ScheduleFor(choices);
  if (!OutputSizeFor(source.width, source.height, choices, &plan->size, why)) return false;
  AnimExportJob sizes;  // the classic export's own size rules
  sizes.width = source.width;
  sizes.height = source.height;
  sizes.out_width = plan->size.width;
  sizes.out_height = plan->size.height;
  return detail::SizesUsable(sizes, why);
}

ExportResult Failed(std::string text, int64_t total = 0) {
  ExportResult r;
  r.status = ExportStatus::Failed;
  r.error_text = std::move(text);
  r.frames_total = total;
  return r;
}

ExportResult Failed(const ExportFailure& failure, int64_t total) {
  ExportResult r;
  r.Fail(failure);
  r.frames_total = total;
  return r;
}

// Fetches schedule frame `k` into `f`, at the source's size, with the
// schedule's delay. Zeroed first: a frame the source cannot deliver is black.
void FetchScheduled(const Plan& plan, const FrameSource& frames, int64_t k, RoadFrame& f) {
  const ChoicesSource& source = *plan.source;
  f.time_ms = plan.schedule.TimeOf(k);
  f.delay = plan.schedule.delay;
  f.pixels = std::make_unique<uint8_t[]>(FrameBytes(source.width, source.height));
  if (frames) frames(f.time_ms, f.pixels.get());
  f.width = source.width;
  f.height = source.height;
}

// Fetch: schedule frame `offset` + k for road frame k. A cancel ends the
// road before the source is called again.
std::function<bool(RoadFrame&)> FetchStage(const Plan& plan, const ProgressVars& pv, int64_t offset,
                                           std::function<void(const RoadFrame&)> fetched) {
  return [&plan, &pv, offset, fetched = std::move(fetched)](RoadFrame& f) {
    if (pv.want_kill->load()) return false;
    FetchScheduled(plan, plan.source->frames, offset + f.index, f);
    if (fetched) fetched(f);
    return true;
  };
}

// Prepare: the classic halving for `half`, else the area filter to the
// chosen size; nothing when the size stays.
RoadStages::Stage PrepareStage(const Plan& plan) {
  const OutputSize out = plan.size;
  if (out.width == plan.source->width && out.height == plan.source->height) return {};
  if (plan.choices.half) {
    AnimExportJob job;
    job.width = plan.source->width;
    job.height = plan.source->height;
    job.out_width = out.width;
    job.out_height = out.height;
    return [job](RoadFrame& f) {
      f.pixels = detail::PrepareFrame(job, std::move(f.pixels));
      f.width = job.out_width;
      f.height = job.out_height;
    };
  }
  return [out](RoadFrame& f) {
    FrameBuffer resized(new uint8_t[FrameBytes(out.width, out.height)]);
    if (!zarpimg::AreaResize(f.pixels.get(), f.width, f.height, resized.get(), out.width,
                             out.height))
      throw std::bad_alloc();  // the sizes were checked: only memory can be short
    f.pixels = std::move(resized);
    f.width = out.width;
    f.height = out.height;
  };
}

// The encoder's stages of a plan and what the header and the writer need of
// them: the classic convert and encode, or the fine encoder's ordered and
// encode stages. Outlives the road and the writer that use it, since the
// fine header's global table is filled in by the road.
class EncoderStages {
 public:
  explicit EncoderStages(const Plan& plan) : loop_(plan.choices.loop) {
    if (plan.choices.quality != kClassicQuality)
      fine_ = MakeFineStages(plan.size.width, plan.size.height, plan.choices.quality);
  }
  void AddTo(RoadStages& stages) {
    if (fine_) return fine_->AddTo(stages);
    // The classic stages of a job without a resize: convert and encode only.
    static const AnimExportJob kNoResize;
    RoadStages classic = detail::ClassicStages(kNoResize);
    stages.convert = std::move(classic.convert);
    stages.encode = std::move(classic.encode);
  }
  ZarpGIFFile::HeaderOptions Header() const {
    ZarpGIFFile::HeaderOptions header = fine_ ? fine_->Header() : detail::ClassicHeader();
    header.LoopCount = NetscapeRepeats(loop_);
    return header;
  }
  // The fine encoder merges frames that show no change into the one before.
  bool FramesMayDrop() const { return fine_ != nullptr; }

 private:
  int loop_;
  std::unique_ptr<FineStages> fine_;
};

// The whole export of the plan into `file_name`.
ExportResult RunPlan(const Plan& plan, const std::string& file_name, const ProgressVars& pv,
                     int threads, const ExportHooks& hooks) {
  const int64_t total = plan.schedule.count;
  RoadStages stages;
  stages.fetch = FetchStage(plan, pv, 0, [&](const RoadFrame& f) {
    if (f.index == total - 1 && hooks.source_done) hooks.source_done();
  });
  stages.prepare = PrepareStage(plan);
  EncoderStages encoder(plan);
  encoder.AddTo(stages);
  detail::AnimWriter writer(file_name, plan.size.width, plan.size.height, encoder.Header());
  FrameRoad road(std::move(stages), total, threads, detail::WindowFor(threads));
  detail::WriteLoop loop;
  loop.progress = &pv;
  loop.total = total;
  loop.frame_written = hooks.frame_written;
  loop.frames_may_drop = encoder.FramesMayDrop();
  return detail::WriteRoad(road, writer, loop);
}

// Runs `body`, turning what it throws into a failed result of type R.
template <typename R, typename Body>
R Guarded(Body body) {
  auto failed = [](ExportError code, const char* text) {
    R r;
    r.status = ExportStatus::Failed;
    r.error = code;
    r.error_text = text;
    return r;
  };
  try {
    return body();
  } catch (const GifFailed& e) {
    return failed(ExportError::Gif, e.what());
  } catch (const std::bad_alloc&) {
    return failed(ExportError::NoMemory, ExportErrorText(ExportError::NoMemory));
  } catch (const std::exception& e) {  // e.g. no thread could be started
    return failed(ExportError::Stage, e.what());
  }
}

// ---- Samples -------------------------------------------------------------------

// Fetch threads of the samples at most, each with a reader of its own; and
// one for this many threads of the prediction: a reader's decoder has
// threads of its own.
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
  // progress flags outlive the samples.
  void Start(const Plan& plan, int quality, const ProgressVars& pv, float share, int threads) {
    const int64_t frame_bytes = int64_t(FrameBytes(plan.size.width, plan.size.height));
    classic = quality == kClassicQuality;
    // Runs of frames fetched in one go: a stretch, or frame 0 and each run
    // from its first warm frame.
    std::vector<int64_t> starts;
    if (classic) {
      stretches = detail::PlanSamples(plan.schedule.count, frame_bytes, 1);
      for (const detail::Stretch& st : stretches) {
        starts.push_back(st.first);
        for (int64_t k = 0; k < st.length; ++k) list_.push_back(st.first + k);
      }
    } else {
      history = detail::PlanHistorySamples(plan.schedule.count, frame_bytes);
      list_ = history.frames;
      if (!list_.empty()) starts.push_back(0);
      for (const detail::HistoryRun& run : history.runs)
        starts.push_back(run.warm.empty() ? run.first : run.warm.front());
    }
    count = int64_t(list_.size());
    frames_.resize(list_.size());
    ready_.assign(list_.size(), false);
    // Each piece from its start to the next one's, as list indices.
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t from = i == 0 ? 0 : std::max(pieces_.back().second, IndexOf(starts[i]));
      const size_t to = i + 1 < starts.size() ? IndexOf(starts[i + 1]) : list_.size();
      if (to > from) pieces_.push_back({from, to});
    }
    int readers = std::clamp(threads / kThreadsPerReader, 1, kMaxReaders);
    if (!plan.source->open_reader) readers = 1;
    SplitAmong(plan, readers);
    block_state_.assign(blocks_.size(), kBlockOpening);
    running_ = int(blocks_.size());
    for (size_t r = 0; r < blocks_.size(); ++r) {
      try {
        fetchers_.emplace_back([this, &plan, &pv, share, r] { Fetch(plan, pv, share, r); });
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
  void SplitAmong(const Plan& plan, int readers) {
    const std::vector<int64_t>& keys = plan.source->keyframes_ms;
    auto after_key = [&](size_t p) {  // the keyframe a reader of piece p decodes from
      if (keys.empty()) return int64_t(p);
      const int64_t ms = plan.schedule.TimeOf(list_[pieces_[p].first]);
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

  // Fetch thread `reader`: the pieces of its block in turn, the first
  // thread's from the source's own reader, the others' from readers they
  // open. One that cannot open a reader leaves its block to the first
  // thread, which takes it after its own.
  void Fetch(const Plan& plan, const ProgressVars& pv, float share, size_t reader) {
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

  bool FetchBlock(const Plan& plan, const FrameSource& frames, const ProgressVars& pv, float share,
                  size_t block) {
    const RoadStages::Stage prepare = PrepareStage(plan);
    for (size_t i = blocks_[block].first; i < blocks_[block].second; ++i) {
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

// Bytes of everything in the file but the images: header, loop block,
// comment, trailer, as the writer writes them.
int64_t FixedBytes(const Plan& plan) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&buf, &size);
  if (!mem) throw std::bad_alloc();
  ZarpGIFFile gif;
  const bool ok = gif.OpenStreamForWriting(mem, plan.size.width, plan.size.height,
                                           EncoderStages(plan).Header()) &&
                  gif.WriteComment(AnimComment().c_str());
  // The writer owns the stream from the open on and closes it here.
  const bool closed = gif.CloseFile();
  std::free(buf);
  if (!ok || !closed) throw GifFailed(gif.Error);
  return int64_t(size);
}

// Encodes one stretch of kept samples (from copies) at the plan's quality:
// the bytes of each frame, 0 for a frame merged into the one before. False
// after a cancel (nothing in *why) or a failure.
bool EncodeStretch(const Plan& plan, const std::vector<const RoadFrame*>& kept,
                   const ProgressVars& pv, int threads, std::vector<int64_t>* out,
                   std::string* why) {
  RoadStages stages;
  stages.fetch = [&](RoadFrame& f) {
    if (pv.want_kill->load()) return false;
    const RoadFrame& from = *kept[size_t(f.index)];
    const size_t n = FrameBytes(from.width, from.height);
    f.pixels.reset(new uint8_t[n]);
    std::copy(from.pixels.get(), from.pixels.get() + n, f.pixels.get());
    f.width = from.width;
    f.height = from.height;
    f.time_ms = from.time_ms;
    f.delay = from.delay;
    return true;
  };
  EncoderStages encoder(plan);
  encoder.AddTo(stages);
  FrameRoad road(std::move(stages), int64_t(kept.size()), threads, detail::WindowFor(threads));
  for (size_t k = 0; k < kept.size(); ++k) {
    RoadFrame f;
    if (!road.Next(f)) {
      *why = road.error();
      return false;
    }
    out->push_back(f.dropped ? 0 : int64_t(f.encoded.Bytes.size()));
  }
  return true;
}

// Runs job(i) for i < count on up to `threads` threads (this one among
// them), each job's result its own, so that none depends on which thread did
// it. A job returns false to stop them all (a cancel, nothing in its text,
// or a failure). False with the first failure's text in *why after a stop.
bool RunJobs(size_t count, int threads,
             const std::function<bool(size_t, std::string* failure)>& job, std::string* why) {
  std::mutex m;
  std::atomic<size_t> next{0};
  bool stopped = false;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      std::string failure;
      bool ok = false;
      try {
        ok = job(i, &failure);
      } catch (const std::bad_alloc&) {
        failure = ExportErrorText(ExportError::NoMemory);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (ok) continue;
      std::lock_guard<std::mutex> lock(m);
      if (!stopped || why->empty()) *why = failure;
      stopped = true;
      next.store(count);
      return;
    }
  };
  std::vector<std::thread> helpers;
  const size_t helper_count = count == 0 ? 0 : std::min(count, size_t(std::max(threads, 1))) - 1;
  try {
    for (size_t i = 0; i < helper_count; ++i) helpers.emplace_back(work);
  } catch (...) {  // no thread to be had: end those that started
    next.store(count);
    for (std::thread& t : helpers) t.join();
    throw;
  }
  work();
  for (std::thread& t : helpers) t.join();
  return !stopped;
}

// The classic encoder's prediction: each stretch encoded on the plain road
// of one thread, side by side, as soon as its frames are fetched.
std::optional<int64_t> PredictClassic(const Plan& plan, const Samples& samples,
                                      const ProgressVars& pv, int threads, std::string* why) {
  const size_t count = samples.stretches.size();
  detail::SampleBytes bytes(count);
  if (!RunJobs(
          count, count == 1 ? 1 : threads,
          [&](size_t s, std::string* failure) {
            const detail::Stretch& st = samples.stretches[s];
            if (!samples.WaitForFrames(st.first, st.first + st.length - 1, failure)) return false;
            std::vector<const RoadFrame*> kept;
            for (int64_t k = 0; k < st.length; ++k) kept.push_back(&samples.At(st.first + k));
            return EncodeStretch(plan, kept, pv, count == 1 ? threads : 1, &bytes[s], failure);
          },
          why))
    return std::nullopt;
  return detail::ScaleSamples(bytes, plan.schedule.count, FixedBytes(plan), true);
}

// The schedule frames after the first that are the first to show a
// keyframe of the movie, ascending: those at or right after its time.
std::vector<int64_t> KeyFrames(const Plan& plan) {
  std::vector<int64_t> frames;
  const FrameSchedule& s = plan.schedule;
  for (int64_t ms : plan.source->keyframes_ms) {
    if (ms <= s.start_ms) continue;
    const int64_t k = (ms - s.start_ms + s.step_ms - 1) / s.step_ms;
    if (k >= s.count) break;
    if (frames.empty() || frames.back() != k) frames.push_back(k);
  }
  return frames;
}

// Which runs of a prediction are sequenced, for the encoding that waits for
// them; or that one of them never will be.
class RunsSequenced {
 public:
  explicit RunsSequenced(size_t runs) : done_(runs, false) {}
  void Done(size_t r) {
    std::lock_guard<std::mutex> lock(m_);
    done_[r] = true;
    changed_.notify_all();
  }
  void Stopped() {
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
    changed_.notify_all();
  }
  // False when run r will not be sequenced.
  bool Wait(size_t r) {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return done_[r] || stopped_; });
    return done_[r];
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  bool stopped_ = false;
};

// The fine encoder's prediction. The range's first frame is sequenced and
// encoded as the export does it; every run starts from a copy of the
// sequencer after it (the same global table, the same picture), feeds it its
// history frames, then sequences its counted frames, as soon as they are
// fetched; the costly encoding of each counted frame runs as soon as its run
// is sequenced. All of it side by side: jobs are taken in order, and each
// waits only for the fetch or for a job taken before it, so any number of
// threads gets through them. Each result depends only on its frames, never
// on the thread that made it.
std::optional<int64_t> PredictFine(const Plan& plan, const Samples& samples, int quality,
                                   const ProgressVars& pv, int threads, std::string* why) {
  fine::Settings settings;
  settings.width = plan.size.width;
  settings.height = plan.size.height;
  settings.quality = quality;
  const detail::HistoryPlan& history = samples.history;
  if (history.frames.empty()) return FixedBytes(plan);  // an empty range
  if (!samples.WaitForFrames(0, 0, why)) return std::nullopt;
  const RoadFrame& first = samples.At(0);
  fine::Sequencer seed(settings);
  const fine::Plan first_plan = seed.Next(first.pixels.get(), first.delay);

  const size_t runs = history.runs.size();
  std::vector<std::vector<fine::Plan>> plans(runs);
  RunsSequenced sequenced(runs);
  auto sequence = [&](size_t r, std::string* failure) {
    const detail::HistoryRun& run = history.runs[r];
    const int64_t from = run.warm.empty() ? run.first : run.warm.front();
    if (!samples.WaitForFrames(from, run.first + run.length - 1, failure)) return false;
    fine::Sequencer sequencer = seed;
    for (int64_t k : run.warm) {
      if (pv.want_kill->load()) return false;
      const RoadFrame& f = samples.At(k);
      sequencer.Next(f.pixels.get(), f.delay);
    }
    for (int64_t k = run.first; k < run.first + run.length; ++k) {
      if (pv.want_kill->load()) return false;
      const RoadFrame& f = samples.At(k);
      plans[r].push_back(sequencer.Next(f.pixels.get(), f.delay));
    }
    return true;
  };

  // The runs' sequencing first; then the first frame; then the counted
  // frames, run after run.
  struct Encoding {
    size_t run;  // runs: the first frame, sequenced already
    size_t k;
    int64_t* bytes;
  };
  int64_t first_bytes = 0;
  detail::SampleBytes bytes(runs);
  std::vector<Encoding> encodings{{runs, 0, &first_bytes}};
  for (size_t r = 0; r < runs; ++r) {
    bytes[r].resize(size_t(history.runs[r].length));
    for (size_t k = 0; k < bytes[r].size(); ++k) encodings.push_back({r, k, &bytes[r][k]});
  }
  if (!RunJobs(
          runs + encodings.size(), threads,
          [&](size_t i, std::string* failure) {
            if (i < runs) {
              // Whatever ends the run without its plans, a throw included,
              // frees the encodings that wait for them.
              struct Guard {
                RunsSequenced& s;
                size_t r;
                bool ok = false;
                ~Guard() { ok ? s.Done(r) : s.Stopped(); }
              } guard{sequenced, i};
              guard.ok = sequence(i, failure);
              return guard.ok;
            }
            const Encoding& e = encodings[i - runs];
            if (e.run < runs && !sequenced.Wait(e.run)) return false;
            if (pv.want_kill->load()) return false;
            samples.Enter(std::max(1, threads / 2));
            struct Left {
              const Samples& s;
              ~Left() { s.Leave(); }
            } left{samples};
            const fine::Plan& p = e.run < runs ? plans[e.run][e.k] : first_plan;
            const RoadFrame& f =
                e.run < runs ? samples.At(history.runs[e.run].first + int64_t(e.k)) : first;
            // A merged frame adds only its delay to the image before it.
            *e.bytes =
                p.merged ? 0
                         : int64_t(fine::Encode(settings, f.pixels.get(), p).encoded.Bytes.size());
            return true;
          },
          why))
    return std::nullopt;
  return detail::ScaleHistory(history, first_bytes, bytes, plan.schedule.count, FixedBytes(plan),
                              KeyFrames(plan));
}

// The file's size predicted at `quality` from the samples, which are kept.
// nullopt after a cancel or failure.
std::optional<int64_t> PredictFromSamples(const Plan& base, const Samples& samples, int quality,
                                          const ProgressVars& pv, int threads, std::string* why) {
  Plan plan = base;
  plan.choices.quality = quality;
  if (samples.classic) return PredictClassic(plan, samples, pv, threads, why);
  return PredictFine(plan, samples, quality, pv, threads, why);
}

// The bar after `done` predictions of a quality search: the samples took the
// first half, the search (about five predictions) comes nearer to the end
// with each one.
float SearchShare(int done) { return 0.5f + 0.5f * float(done) / float(done + 3); }

// ---- Under a size limit ------------------------------------------------------------

// A name beside the file for the attempt, so that the file itself appears
// only once it fits.
// A name that is not a plain file (a device, a pipe, a link) gets its attempts
// in the temporary folder instead: /dev is no place for them.
std::string PartName(const std::string& file_name) {
  static std::atomic<unsigned> counter{0};
  struct stat target {};
  std::string base = file_name;
  if (lstat(file_name.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    const char* tmp = std::getenv("TMPDIR");
    base = std::string(tmp && *tmp ? tmp : "/tmp") + "/flickerloom-attempt.gif";
  }
  for (;;) {
    std::string name =
        base + ".part" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return name;
  }
}

int64_t FileSize(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

ExportFailure NothingFits(const ExportChoices& c, int quality, int64_t bytes, bool written) {
  return NothingFitsFailure(c.max_bytes, quality, bytes, written);
}

// The predicted sizes' error seen on a written attempt is within this many
// percent: beyond it at the lowest quality there is no point in trying.
constexpr int64_t kPredictionSlackPercent = 15;

ExportResult RunWithinLimit(const Plan& base, const std::string& file_name, const ProgressVars& pv,
                            int threads, const ExportHooks& hooks) {
  // The attempts and the fit run on private progress flags, so that the
  // caller sees `finished` only at the very end.
  std::atomic<bool> inner_finished{false};
  ProgressVars inner = pv;
  inner.finished = &inner_finished;

  pv.step->store(kSamplingStep);
  pv.percent->store(0);
  Samples samples;
  std::string why;
  samples.Start(base, kMinQuality, inner, 0.5f, threads);
  const int top = base.choices.quality == kClassicQuality ? kMaxQuality : base.choices.quality;
  // Each prediction advances the bar by a share of the rest.
  int predictions = 0;
  double scale = 1.0;  // what the written files showed of the predictions
  // A search below a file that came out too large asks again for
  // qualities the one before predicted: the samples are the same, only
  // the scale is new.
  std::map<int, int64_t> predicted;
  auto predict = [&](int q) -> std::optional<int64_t> {
    auto it = predicted.find(q);
    if (it == predicted.end()) {
      std::optional<int64_t> p = PredictFromSamples(base, samples, q, inner, threads, &why);
      pv.percent->store(SearchShare(++predictions));
      if (!p) return p;
      it = predicted.emplace(q, *p).first;
    }
    return int64_t(double(it->second) * scale + 0.5);
  };

  int hi = top;
  for (;;) {
    detail::QualitySearch found =
        detail::HighestFittingQuality(kMinQuality, hi, base.choices.max_bytes, predict);
    if (found.gave_up) {
      if (!why.empty()) return Failed(why, base.schedule.count);
      ExportResult r;
      r.status = ExportStatus::Cancelled;
      r.frames_total = base.schedule.count;
      return r;
    }
    if (!found.fits &&
        found.predicted * 100 > base.choices.max_bytes * (100 + kPredictionSlackPercent))
      return Failed(NothingFits(base.choices, found.quality, found.predicted, false),
                    base.schedule.count);

    Plan plan = base;
    plan.choices.quality = found.quality;
    if (hooks.quality_chosen) hooks.quality_chosen(found.quality, found.predicted);
    const std::string part = PartName(file_name);
    samples.Stop();  // the attempt reads the source itself
    pv.step->store(1);
    pv.percent->store(0);
    ExportResult r = RunPlan(plan, part, inner, threads, hooks);
    const int64_t bytes = FileSize(part);
    const bool whole = r.status != ExportStatus::Failed && bytes >= 0;
    if (whole && bytes <= base.choices.max_bytes) {
      // A cancelled attempt's frames so far are kept like any cancelled
      // export's, but only within the limit: above it there is no file.
      if (r.status == ExportStatus::Cancelled && r.frames_written == 0) {
        std::remove(part.c_str());
        return r;
      }
      std::string put_why;
      if (!PutInPlace(part, file_name, &put_why)) return Failed(put_why, r.frames_total);
      return r;
    }
    std::remove(part.c_str());
    if (r.status == ExportStatus::Cancelled) r.frames_written = 0;  // nothing of it is left
    if (r.status != ExportStatus::Done) return r;
    if (found.quality <= kMinQuality)
      return Failed(NothingFits(base.choices, found.quality, bytes, true), base.schedule.count);
    // Too large: the predictions were low by bytes / predicted. Scaled by
    // that, the search goes on below the quality that did not fit.
    if (found.predicted > 0) scale *= double(bytes) / double(found.predicted);
    hi = found.quality - 1;
    pv.step->store(kSamplingStep);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

ExportResult RunChoicesExport(const ChoicesSource& source, const ExportChoices& choices,
                              const std::string& file_name, const ProgressVars& progress,
                              int threads, const ExportHooks& hooks) {
  if (IsClassic(choices)) {
    AnimExportJob job;
    job.source = source.frames;
    job.start_ms = choices.start_ms;
    job.end_ms = choices.end_ms;
    job.width = source.width;
    job.height = source.height;
    job.out_width = choices.half ? source.width / 2 : source.width;
    job.out_height = choices.half ? source.height / 2 : source.height;
    job.file_name = file_name;
    job.progress = progress;
    job.threads = threads;
    job.source_done = hooks.source_done;
    job.frame_written = hooks.frame_written;
    return RunAnimExportStreamed(job);
  }
  detail::FinishedGuard guard{progress.finished};
  Plan plan;
  std::string why;
  if (!MakePlan(source, choices, &plan, &why)) return Failed(why);
  const int n = threads <= 0 ? DefaultThreadCount() : threads;
  return Guarded<ExportResult>([&] {
    if (choices.max_bytes > 0) return RunWithinLimit(plan, file_name, progress, n, hooks);
    return RunPlan(plan, file_name, progress, n, hooks);
  });
}

SizeEstimate EstimateChoicesSize(const ChoicesSource& source, const ExportChoices& choices,
                                 const ProgressVars& progress, int threads) {
  detail::FinishedGuard guard{progress.finished};
  SizeEstimate e;
  Plan plan;
  if (!MakePlan(source, choices, &plan, &e.error_text)) {
    e.status = ExportStatus::Failed;
    return e;
  }
  e.frames_total = plan.schedule.count;
  const int n = threads <= 0 ? DefaultThreadCount() : threads;
  return Guarded<SizeEstimate>([&] {
    progress.step->store(kSamplingStep);
    progress.percent->store(0);
    Samples samples;
    std::string why;
    // No reason means the estimate was cancelled.
    auto stopped = [&] {
      e.status = why.empty() ? ExportStatus::Cancelled : ExportStatus::Failed;
      e.error_text = why;
      return e;
    };
    samples.Start(plan, choices.quality, progress, 0.8f, n);
    std::optional<int64_t> bytes =
        PredictFromSamples(plan, samples, choices.quality, progress, n, &why);
    if (!bytes) return stopped();
    progress.percent->store(1.0f);
    e.bytes = *bytes;
    e.frames_sampled = samples.count;
    return e;
  });
}

QualityFit FitQualityToSize(const ChoicesSource& source, const ExportChoices& choices,
                            const ProgressVars& progress, int threads) {
  detail::FinishedGuard guard{progress.finished};
  QualityFit fit;
  Plan plan;
  if (!MakePlan(source, choices, &plan, &fit.error_text)) {
    fit.status = ExportStatus::Failed;
    return fit;
  }
  if (choices.max_bytes <= 0) {
    fit.status = ExportStatus::Failed;
    fit.error = ExportError::NoSizeLimit;
    fit.error_text = ExportErrorText(ExportError::NoSizeLimit);
    return fit;
  }
  const int n = threads <= 0 ? DefaultThreadCount() : threads;
  return Guarded<QualityFit>([&] {
    progress.step->store(kSamplingStep);
    progress.percent->store(0);
    Samples samples;
    std::string why;
    auto stopped = [&] {
      fit.status = why.empty() ? ExportStatus::Cancelled : ExportStatus::Failed;
      fit.error_text = why;
      return fit;
    };
    samples.Start(plan, kMinQuality, progress, 0.5f, n);
    int predictions = 0;
    const int top = choices.quality == kClassicQuality ? kMaxQuality : choices.quality;
    detail::QualitySearch found =
        detail::HighestFittingQuality(kMinQuality, top, choices.max_bytes, [&](int q) {
          std::optional<int64_t> p = PredictFromSamples(plan, samples, q, progress, n, &why);
          progress.percent->store(SearchShare(++predictions));
          return p;
        });
    if (found.gave_up) return stopped();
    progress.percent->store(1.0f);
    fit.fits = found.fits;
    fit.quality = found.quality;
    fit.predicted_bytes = found.predicted;
    return fit;
  });
}

}  // namespace flickerloom
