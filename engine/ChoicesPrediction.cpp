// The size prediction from samples: the classic encoder's stretches and the
// fine encoder's runs with their histories, encoded side by side and scaled
// to the whole range.

#include "engine/ChoicesPrediction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "engine/ChoicesCaption.h"
#include "engine/ChoicesStages.h"
#include "engine/ExportPipeline.h"

namespace flickerloom::detail {

namespace {

// An image of one transparent pixel that carries the time on: its control
// block (8), descriptor (10) and data (7), as the fine encoder writes it.
constexpr int64_t kDelayPixelBytes = 25;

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
  // Copies of samples at the GIF's size, classic.
  const FrameShape shape{plan.size.width, plan.size.height, plan.size.width, plan.size.height,
                         false};
  FrameRoad road(std::move(stages), int64_t(kept.size()), threads, RoadWindow(shape, threads));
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

// Whether the runs of a fine prediction go through one sequencer one after
// the other instead of each from the range's first frame. Where images
// refine what the GIF shows (Tuning::refine), a still picture comes nearer
// its colours image by image, and the images after twenty frames cost half
// what the fifth does: runs that each began again from the first frame were
// up to 45 % over at quality 100 on a still photograph.
bool Chained(const fine::Settings& settings) { return fine::TuningFor(settings).refine > 0; }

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
  const fine::Settings settings = FineSettingsFor(plan, quality);
  const detail::HistoryPlan& history = samples.history;
  if (history.frames.empty()) return FixedBytes(plan);  // an empty range
  if (!samples.WaitForFrames(0, 0, why)) return std::nullopt;
  const RoadFrame& first = samples.At(0);
  fine::Sequencer seed(settings);
  const fine::Plan first_plan = seed.Next(first.pixels.get(), first.delay);

  const size_t runs = history.runs.size();
  std::vector<std::vector<fine::Plan>> plans(runs);
  RunsSequenced sequenced(runs);
  const bool chained = Chained(settings);
  std::optional<fine::Sequencer> chain;  // chained: the runs one after the other
  if (chained) chain.emplace(seed);
  auto sequence = [&](size_t r, std::string* failure) {
    const detail::HistoryRun& run = history.runs[r];
    const int64_t from = run.warm.empty() ? run.first : run.warm.front();
    if (!samples.WaitForFrames(from, run.first + run.length - 1, failure)) return false;
    // Jobs are taken in order: the run before is begun already.
    if (chained && r > 0 && !sequenced.Wait(r - 1)) return false;
    std::optional<fine::Sequencer> own;
    if (!chained) own.emplace(seed);
    fine::Sequencer& sequencer = chained ? *chain : *own;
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

// ---- samples along a road -------------------------------------------------------

// Samples too large to hold at once go along a road of their own, the
// export's window of them at a time (FrameBudget.h), from the source's own
// reader in time order: each prediction fetches them again. What each
// frame goes through is what the held samples go through, so the bytes and
// the prediction are the same.

// One frame on the road of a prediction from samples.
struct SampleStep {
  enum Role : uint8_t {
    kSeed,     // fine: the range's first frame, which every run starts from
    kFirst,    // fine: the same, encoded once as the export encodes it
    kWarm,     // fine: sequenced, not encoded
    kCounted,  // encoded: its bytes go to bytes[group][k]
  };
  int64_t frame = 0;  // of the schedule
  Role role = kCounted;
  size_t group = 0;  // stretch or run
  size_t k = 0;      // within it
};

// The road's frames: for the classic encoder each stretch's frames; for
// the fine one each run after the range's first frame again, so that no
// sequencer is copied or kept beside the one at work (a copy of the one
// after the first frame is the very sequencer that frame makes anew). That
// frame is read from the movie once: its picture, at the GIF's size, is kept
// for the seeds, so that the reads go forward through the movie only (read
// again, each run decoded the movie from the range's start, 3.2 times the
// export's packets over 10 s of a camera pan with one keyframe).
std::vector<SampleStep> StepsOf(const Samples& samples, bool chained) {
  std::vector<SampleStep> steps;
  if (samples.classic) {
    for (size_t s = 0; s < samples.stretches.size(); ++s)
      for (int64_t k = 0; k < samples.stretches[s].length; ++k)
        steps.push_back({samples.stretches[s].first + k, SampleStep::kCounted, s, size_t(k)});
    return steps;
  }
  const HistoryPlan& history = samples.history;
  if (history.frames.empty()) return steps;
  steps.push_back({0, SampleStep::kFirst, 0, 0});
  for (size_t r = 0; r < history.runs.size(); ++r) {
    const HistoryRun& run = history.runs[r];
    if (r > 0 && !chained) steps.push_back({0, SampleStep::kSeed, r, 0});
    for (int64_t k : run.warm) steps.push_back({k, SampleStep::kWarm, r, 0});
    for (int64_t k = 0; k < run.length; ++k)
      steps.push_back({run.first + k, SampleStep::kCounted, r, size_t(k)});
  }
  return steps;
}

// The sequencer's plan of a fine frame, passed on to its encoding.
struct StepPlan : RoadFrame::Extra {
  explicit StepPlan(fine::Plan p) : plan(std::move(p)) {}
  fine::Plan plan;
};

std::optional<int64_t> PredictAlongRoad(const Plan& plan, const Samples& samples, int quality,
                                        const ProgressVars& pv, int threads, std::string* why) {
  fine::Settings settings;
  settings.width = plan.size.width;
  settings.height = plan.size.height;
  settings.quality = quality;
  const std::vector<SampleStep> steps = StepsOf(samples, !samples.classic && Chained(settings));
  const int64_t total = int64_t(steps.size());
  const bool fine_encoder = !samples.classic;
  detail::SampleBytes bytes(fine_encoder ? samples.history.runs.size() : samples.stretches.size());
  for (size_t g = 0; g < bytes.size(); ++g)
    bytes[g].resize(
        size_t(fine_encoder ? samples.history.runs[g].length : samples.stretches[g].length));
  int64_t first_bytes = 0;
  if (fine_encoder && steps.empty()) return FixedBytes(plan);  // an empty range

  std::unique_ptr<fine::Sequencer> sequencer;
  // The bar moves only while the samples are fetched the first time.
  const bool first_pass = !samples.fetched_along_road.exchange(true);
  std::atomic<int64_t> fetched{0};
  RoadStages stages;
  // The range's first frame as prepared, for the seeds (kept by the
  // ordered stage, which takes the frames one at a time in order).
  FrameBuffer seed;
  // A run that goes back through the movie (a reverse, a bounce's second
  // half) is read forward at its first step, all of it, and handed out from
  // here: read one by one, each of its frames was a seek and the decoding up
  // to it (8 seeks a run; 57 in all over 30 s with a keyframe every 2 s,
  // twice the processor time of the forward estimate). It takes the room
  // the export's own reader keeps for going back (FrameShape::fetch_bytes).
  std::map<size_t, RoadFrame> ahead;
  const int64_t ahead_room = ShapeOf(plan).fetch_bytes;
  auto read_ahead = [&](size_t at) {
    const SampleStep& step = steps[at];
    if (!fine_encoder || step.role == SampleStep::kFirst || step.role == SampleStep::kSeed ||
        (at > 0 && steps[at - 1].group == step.group && steps[at - 1].role != SampleStep::kSeed &&
         steps[at - 1].role != SampleStep::kFirst))
      return true;  // not the first read of a run
    std::vector<size_t> run;
    bool back = false;
    for (size_t i = at;
         i < steps.size() && steps[i].group == step.group && steps[i].role != SampleStep::kSeed;
         ++i) {
      run.push_back(i);
      back = back || plan.schedule.Backward(steps[i].frame);
    }
    if (!back ||
        int64_t(run.size()) * int64_t(FrameBytes(plan.source->width, plan.source->height)) >
            ahead_room)
      return true;
    std::stable_sort(run.begin(), run.end(), [&](size_t a, size_t b) {
      return plan.schedule.TimeOf(steps[a].frame) < plan.schedule.TimeOf(steps[b].frame);
    });
    for (size_t i : run) {
      if (pv.want_kill->load()) return false;
      FetchScheduled(plan, plan.source->frames, steps[i].frame, ahead[i]);
    }
    return true;
  };
  stages.fetch = [&](RoadFrame& f) {
    if (pv.want_kill->load()) return false;
    const SampleStep& step = steps[size_t(f.index)];
    if (step.role == SampleStep::kSeed) {
      // No pixels: the ordered stage gives it the kept first frame's.
      f.time_ms = plan.schedule.TimeOf(step.frame);
      f.delay = plan.schedule.delay;
    } else {
      if (!read_ahead(size_t(f.index))) return false;
      if (auto it = ahead.find(size_t(f.index)); it != ahead.end()) {
        f.time_ms = it->second.time_ms;
        f.delay = it->second.delay;
        f.width = it->second.width;
        f.height = it->second.height;
        f.pixels = std::move(it->second.pixels);
        ahead.erase(it);
      } else {
        FetchScheduled(plan, plan.source->frames, step.frame, f);
      }
    }
    if (first_pass) pv.percent->store(samples.share * float(++fetched) / float(total));
    return true;
  };
  const RoadStages::Stage prepare = WithCaption(plan, PrepareStage(plan));
  stages.prepare = [&](RoadFrame& f) {
    if (f.pixels && prepare) prepare(f);
  };
  if (fine_encoder) {
    stages.ordered = [&](RoadFrame& f) {
      const SampleStep& step = steps[size_t(f.index)];
      if (step.role == SampleStep::kFirst || step.role == SampleStep::kSeed) {
        // The run before is done with: what it freed goes back first, so
        // that the runs do not add up (at 8K the estimate kept 200 MB more
        // than the export without).
        sequencer = std::make_unique<fine::Sequencer>(settings);
        ReturnFreedMemory();
      }
      if (step.role == SampleStep::kFirst && steps.size() > 1) {
        const size_t n = FrameBytes(f.width, f.height);
        seed.reset(new uint8_t[n]);
        std::copy(f.pixels.get(), f.pixels.get() + n, seed.get());
      }
      if (step.role == SampleStep::kSeed) {
        sequencer->Next(seed.get(), f.delay);
        f.dropped = true;
        return;
      }
      fine::Plan p = sequencer->Next(f.pixels.get(), f.delay);
      // Only the first frame and the counted ones are encoded; a merged
      // frame adds only its delay to the image before it.
      f.dropped = step.role == SampleStep::kWarm || p.merged;
      if (f.dropped) return f.pixels.reset();
      f.extra = std::make_unique<StepPlan>(std::move(p));
    };
    stages.encode = [&](RoadFrame& f) {
      const SampleStep& step = steps[size_t(f.index)];
      const fine::Plan& p = static_cast<StepPlan*>(f.extra.get())->plan;
      const int64_t n = int64_t(fine::Encode(settings, f.pixels.get(), p).encoded.Bytes.size());
      f.pixels.reset();
      f.extra.reset();
      (step.role == SampleStep::kFirst ? first_bytes : bytes[step.group][step.k]) = n;
    };
  }
  EncoderStages classic(plan);
  if (!fine_encoder) classic.AddTo(stages);
  // The movie is told the times the road reads, so that decoding on to each
  // it leaves undecoded the frames none of them shows.
  std::vector<int32_t> read_ms;
  for (const SampleStep& step : steps)
    if (step.role != SampleStep::kSeed) read_ms.push_back(plan.schedule.TimeOf(step.frame));
  ToldSchedule told(plan.source->tell_schedule, int64_t(read_ms.size()),
                    [&read_ms](int64_t k) { return read_ms[size_t(k)]; });
  // The kept first frame takes the place of one frame on the road.
  const int64_t window = SeekingRoadWindow(ShapeOf(plan), threads) - (fine_encoder ? 1 : 0);
  FrameRoad road(std::move(stages), total, threads, std::max<int64_t>(window, 1));
  for (RoadFrame f; road.Next(f);) {
    const SampleStep& step = steps[size_t(f.index)];
    if (!fine_encoder) bytes[step.group][step.k] = int64_t(f.encoded.Bytes.size());
  }
  if (!road.complete()) {
    *why = road.error();
    return std::nullopt;
  }
  if (!fine_encoder)
    return detail::ScaleSamples(bytes, plan.schedule.count, FixedBytes(plan), true);
  return detail::ScaleHistory(samples.history, first_bytes, bytes, plan.schedule.count,
                              FixedBytes(plan), KeyFrames(plan));
}

}  // namespace

detail::Bursts BurstsOf(const Plan& plan) {
  const ChoicesSource& source = *plan.source;
  if (source.packet_ms.empty() || plan.schedule.count < 2) return {};
  std::vector<int64_t> frame_ms(size_t(plan.schedule.count));
  for (int64_t k = 0; k < plan.schedule.count; ++k) frame_ms[size_t(k)] = plan.schedule.TimeOf(k);
  return detail::FindBursts(frame_ms, source.packet_ms, source.packet_bytes);
}

detail::MovieReading ReadingOf(const Plan& plan) {
  detail::MovieReading r;
  if (plan.source->keyframes_ms.empty()) return r;
  r.frame_ms.resize(size_t(plan.schedule.count));
  for (int64_t k = 0; k < plan.schedule.count; ++k) r.frame_ms[size_t(k)] = plan.schedule.TimeOf(k);
  r.keyframes_ms = plan.source->keyframes_ms;
  r.key_frames = KeyFrames(plan);
  return r;
}

std::vector<int64_t> KeyFrames(const Plan& plan) {
  std::vector<int64_t> frames;
  const FrameSchedule& s = plan.schedule;
  const int64_t per = int64_t(s.step_ms) * s.speed;  // thousandths of a ms per movie frame
  for (int64_t ms : plan.source->keyframes_ms) {
    if (ms <= s.start_ms) continue;
    // The first movie frame j of the range at or after the keyframe.
    const int64_t j = ((ms - s.start_ms) * kNormalSpeed + per - 1) / per;
    if (j >= s.frames) break;
    // The output frames that cross it: forward from j − 1 to j, back from
    // j to j − 1.
    switch (s.direction) {
      case Direction::Forward:
        frames.push_back(j);
        break;
      case Direction::Reverse:
        frames.push_back(s.frames - j);
        break;
      case Direction::Bounce:
        frames.push_back(j);
        if (j <= s.frames - 1 && 2 * s.frames - 1 - j < s.count)
          frames.push_back(2 * s.frames - 1 - j);
        break;
    }
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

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

// The file's size predicted at `quality` from the samples, which are kept.
// nullopt after a cancel or failure.
std::optional<int64_t> PredictFromSamples(const Plan& base, const Samples& samples, int quality,
                                          const ProgressVars& pv, int threads, std::string* why) {
  Plan plan = base;
  plan.choices.quality = quality;
  if (samples.classic) {
    if (samples.streamed) return PredictAlongRoad(plan, samples, quality, pv, threads, why);
    return PredictClassic(plan, samples, pv, threads, why);
  }
  // The samples are the shown part's; the rest adds what it costs.
  plan.schedule = ShownSchedule(base.schedule, base.source->end_ms);
  std::optional<int64_t> bytes = samples.streamed
                                     ? PredictAlongRoad(plan, samples, quality, pv, threads, why)
                                     : PredictFine(plan, samples, quality, pv, threads, why);
  if (bytes) *bytes += PastEndBytes(base.schedule, plan.schedule);
  return bytes;
}

FrameSchedule ShownSchedule(const FrameSchedule& s, int64_t end_ms) {
  if (end_ms <= 0 || s.frames < 2) return s;
  // Movie frame j is before the end when ⌊j·per / 1000⌋ < end − start,
  // that is when j·per < (end − start)·1000.
  const int64_t per = int64_t(s.step_ms) * s.speed;
  const int64_t left = (end_ms - s.start_ms) * kNormalSpeed;
  const int64_t before = left <= 0 ? 0 : (left + per - 1) / per;
  const int64_t frames = before + 1;  // and the first at or past the end
  if (frames >= s.frames) return s;
  FrameSchedule shown = s;
  shown.frames = frames;
  shown.count = s.direction == Direction::Bounce && frames >= 2 ? 2 * frames - 2 : frames;
  return shown;
}

int64_t PastEndBytes(const FrameSchedule& whole, const FrameSchedule& shown) {
  const int64_t repeats = whole.count - shown.count;
  if (repeats <= 0) return 0;
  // The frames one image's delay field holds, the image of the last
  // picture among them.
  const int64_t per_image = std::max<int64_t>(1, 0xFFFF / std::max<int64_t>(whole.delay, 1));
  const int64_t images = (repeats + 1 + per_image - 1) / per_image;
  return (images - 1) * kDelayPixelBytes;
}

}  // namespace flickerloom::detail
