#include "engine/SizePrediction.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace flickerloom::detail {

std::vector<Stretch> PlanSamples(int64_t total, int64_t frame_bytes, int64_t length) {
  if (total <= 0) return {};
  if (total <= kWholeRangeFrames) return {{0, total}};
  int64_t count = std::clamp<int64_t>((total + kFramesPerStretch - 1) / kFramesPerStretch,
                                      kMinStretches, kMaxStretches);
  if (frame_bytes > 0) {
    const int64_t affordable = kSampleMemory / (frame_bytes * length);
    count = std::max(kMinStretches, std::min(count, affordable));
  }
  // Stretches never overlap: these constants keep count · length well
  // below total, and the check keeps it so for others.
  const int64_t room = total - length;  // the last stretch starts here
  std::vector<Stretch> plan;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t first = room * i / (count - 1);
    if (!plan.empty() && first < plan.back().first + plan.back().length) continue;
    plan.push_back({first, length});
  }
  return plan;
}

int64_t ScaleSamples(const SampleBytes& bytes, int64_t total, int64_t fixed_bytes,
                     bool independent) {
  int64_t sampled = 0, sum = 0;
  for (const auto& stretch : bytes)
    for (int64_t b : stretch) {
      sum += b;
      ++sampled;
    }
  if (total <= 0 || sampled == 0) return fixed_bytes;
  if (sampled >= total) return fixed_bytes + sum;

  const int64_t first = bytes[0][0];
  int64_t n = 0, rest = 0;
  for (size_t s = 0; s < bytes.size(); ++s)
    for (size_t k = 0; k < bytes[s].size(); ++k) {
      if (s == 0 && k == 0) continue;
      if (!independent && k == 0) continue;
      rest += bytes[s][k];
      ++n;
    }
  if (n == 0) return fixed_bytes + first * total;
  // Rounded to nearest, in 64 bits: rest · (total − 1) stays far below 2^63
  // for any GIF a range can make.
  return fixed_bytes + first + (rest * (total - 1) + n / 2) / n;
}

namespace {
// 2^16 / φ: the fractional part of i·φ in 1/65536 is (i · this) mod 2^16.
constexpr int64_t kGoldenFraction = 40503;
}  // namespace

Bursts FindBursts(const std::vector<int64_t>& frame_ms, const std::vector<int64_t>& packet_ms,
                  const std::vector<int64_t>& packet_bytes) {
  size_t n = std::min(packet_ms.size(), packet_bytes.size());
  if (frame_ms.size() < 2 || n == 0) return {};
  // Only those the range's frames can reach: a short range of a long movie
  // holds no copy of the whole list.
  const auto [first_ms, last_ms] = std::minmax_element(frame_ms.begin(), frame_ms.end());
  std::vector<std::pair<int64_t, int64_t>> packets;
  for (size_t i = 0; i < n; ++i)
    if (packet_ms[i] > *first_ms - kBusyMarginMS && packet_ms[i] <= *last_ms)
      packets.push_back({packet_ms[i], packet_bytes[i]});
  std::sort(packets.begin(), packets.end());
  n = packets.size();
  if (n == 0) return {};
  // Prefix sums of the bytes, to sum any span of time at once.
  std::vector<int64_t> before(n + 1, 0);
  for (size_t i = 0; i < n; ++i) before[i + 1] = before[i] + packets[i].second;
  auto at_or_before = [&](int64_t ms) {  // packets with a time at or before ms
    return size_t(std::upper_bound(packets.begin(), packets.end(),
                                   std::pair<int64_t, int64_t>{ms, INT64_MAX}) -
                  packets.begin());
  };
  // The mean size of the packets after the frame before k (less `margin`)
  // up to k, in whichever direction the schedule plays; -1 when no packet
  // lies there.
  auto activity = [&](size_t k, int64_t margin) {
    const int64_t lo = std::min(frame_ms[k - 1], frame_ms[k]) - margin;
    const int64_t hi = std::max(frame_ms[k - 1], frame_ms[k]);
    const size_t a = at_or_before(lo), b = at_or_before(hi);
    return b > a ? double(before[b] - before[a]) / double(b - a) : -1.0;
  };
  std::vector<double> wide(frame_ms.size(), -1);
  std::vector<double> known;
  for (size_t k = 1; k < frame_ms.size(); ++k) {
    wide[k] = activity(k, kBusyMarginMS);
    if (wide[k] >= 0) known.push_back(wide[k]);
  }
  if (known.empty()) return {};
  std::nth_element(known.begin(), known.begin() + known.size() / 2, known.end());
  const double limit = known[known.size() / 2] * double(kBusyFactor);
  // Runs of busy frames, kept when they last kMinBurstMS of movie time.
  Bursts bursts;
  for (size_t k = 1; k < frame_ms.size();) {
    if (!(wide[k] > limit)) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < frame_ms.size() && wide[end] > limit) ++end;
    if (std::abs(frame_ms[end - 1] - frame_ms[k - 1]) >= kMinBurstMS)
      for (size_t f = k; f < end; ++f) {
        // Those within kBusyMarginMS of either end may show little of it:
        // a burst's packets are decoded before they are shown, in
        // whichever direction the schedule plays.
        const bool inside = std::abs(frame_ms[f] - frame_ms[k]) >= kBusyMarginMS &&
                            std::abs(frame_ms[end - 1] - frame_ms[f]) >= kBusyMarginMS;
        (inside && activity(f, 0) > limit ? bursts.busy : bursts.edge).push_back(int64_t(f));
      }
    k = end;
  }
  return bursts;
}

namespace {

// The longest run of consecutive frames of `frames` (ascending) after
// frame 0, as first and length; length 0 when there is none.
Stretch LongestBurst(const std::vector<int64_t>& frames, int64_t total) {
  Stretch best, cur;
  for (int64_t f : frames) {
    if (f < 1 || f >= total) continue;
    if (cur.length > 0 && f == cur.first + cur.length)
      ++cur.length;
    else
      cur = {f, 1};
    if (cur.length > best.length) best = cur;
  }
  return best;
}

bool Counts(const HistoryRun& run, int64_t from, int64_t to) {
  return run.first < to && from < run.first + run.length;
}

// The movie time a run of `length` counted frames from `first` (and its
// history) reaches back to and on to.
struct Span {
  int64_t lo = 0, hi = 0;
};
Span SpanOf(const MovieReading& r, int64_t first, int64_t length) {
  Span s{INT64_MAX, INT64_MIN};
  for (int64_t k = std::max<int64_t>(1, first - kHistoryFrames); k < first + length; ++k) {
    s.lo = std::min(s.lo, r.frame_ms[size_t(k)]);
    s.hi = std::max(s.hi, r.frame_ms[size_t(k)]);
  }
  return s;
}

// The keyframe at or before ms; the movie's start when none is listed.
int64_t KeyBefore(const MovieReading& r, int64_t ms) {
  const auto it = std::upper_bound(r.keyframes_ms.begin(), r.keyframes_ms.end(), ms);
  return it == r.keyframes_ms.begin() ? 0 : *std::prev(it);
}

// The movie a run decodes, in ms: from the keyframe before its earliest
// frame, or on from `read_to` (where the reading before it ended) when that
// lies between the keyframe and the run.
int64_t ReadCost(const MovieReading& r, Span s, int64_t read_to) {
  const int64_t key = KeyBefore(r, s.lo);
  return s.hi - (key <= read_to && read_to <= s.lo ? read_to : key);
}

// The place in [from, to − length] nearest `near` whose earliest frame
// follows a keyframe with no frame of the range between them, and which
// decodes less than the run at `near`; `near` itself when there is none.
// `sorted_ms` is r.frame_ms in ascending order.
int64_t CheapPlace(const MovieReading& r, const std::vector<int64_t>& sorted_ms, int64_t from,
                   int64_t to, int64_t length, int64_t near, int64_t read_to) {
  const int64_t cost_near = ReadCost(r, SpanOf(r, near, length), read_to);
  int64_t best = near, best_distance = INT64_MAX;
  for (int64_t p = from; p + length <= to; ++p) {
    const Span s = SpanOf(r, p, length);
    const int64_t key = KeyBefore(r, s.lo);
    // No frame of the range shows the movie between the keyframe and the
    // run's earliest frame.
    const bool follows = std::lower_bound(sorted_ms.begin(), sorted_ms.end(), key) ==
                         std::lower_bound(sorted_ms.begin(), sorted_ms.end(), s.lo);
    if (!follows || ReadCost(r, s, read_to) >= cost_near) continue;
    if (std::abs(p - near) < best_distance) {
      best = p;
      best_distance = std::abs(p - near);
    }
  }
  return best;
}

}  // namespace

HistoryPlan PlanHistorySamples(int64_t total, int64_t frame_bytes, const Bursts& bursts,
                               const MovieReading& reading) {
  HistoryPlan plan;
  if (total <= 0) return plan;
  plan.bursts = bursts;
  const std::vector<int64_t>& busy = bursts.busy;
  if (total <= kWholeRangeFrames) {
    for (int64_t k = 0; k < total; ++k) plan.frames.push_back(k);
    if (total > 1) plan.runs.push_back({{}, 1, total - 1});
    return plan;
  }
  const int64_t length = kRunFrames;
  const int64_t per_run = length + kHistoryFrames;
  int64_t count = std::clamp<int64_t>(total / kFramesPerRun, kMinRuns, kMaxRuns);
  // A short range read by kMinRuns runs is read nearly whole: at most half of
  // it (still a run for each 16 frames), so that the estimate costs less than
  // the export (50 frames, 10 s at speed 2, took 1.1 times the export's time
  // with 6 runs reading 49 of them).
  count = std::min(count, std::max<int64_t>(3, (total - 1) / (2 * per_run)));
  if (frame_bytes > 0)
    count = std::max<int64_t>(2, std::min(count, (kSampleMemory / frame_bytes - 1) / per_run));
  std::vector<int64_t> all = bursts.busy;
  all.insert(all.end(), bursts.edge.begin(), bursts.edge.end());
  std::sort(all.begin(), all.end());
  const Stretch burst = LongestBurst(all, total);
  const bool aligned = int64_t(reading.frame_ms.size()) == total && !reading.keyframes_ms.empty();
  std::vector<int64_t> sorted_ms;
  if (aligned) {
    sorted_ms = reading.frame_ms;
    std::sort(sorted_ms.begin(), sorted_ms.end());
  }
  auto spread = [&](int64_t runs) {
    plan.runs.clear();
    int64_t read_to = aligned ? reading.frame_ms[0] : 0;  // the first frame is read first
    for (int64_t i = 0; i < runs; ++i) {
      HistoryRun run;
      // Each run somewhere in its share of frames 1 .. total − 1, at the
      // fraction (i + 1)·φ (mod 1) of the room: runs at the same place in
      // every share would fall on the same phase of a movement that repeats
      // (a hand's shake, the pattern of source frames), and the fractions of
      // the golden ratio spread them over every phase.
      const int64_t from = 1 + i * (total - 1) / runs, to = 1 + (i + 1) * (total - 1) / runs;
      const int64_t room = std::max<int64_t>(0, to - from - length);
      run.first = from + room * (((i + 1) * kGoldenFraction) & 0xFFFF) / 0x10000;
      run.length = length;
      if (aligned && to - from >= length) {
        // Near that place, where the movie is cheaper to reach: over 30 s
        // with a keyframe every 2 s a run at its place decoded about 50
        // pictures, one that begins after a keyframe the 20 it shows.
        run.first =
            CheapPlace(reading, sorted_ms, from + kHistoryFrames, to, length, run.first, read_to);
        read_to = std::max(read_to, SpanOf(reading, run.first, length).hi);
      }
      if (!plan.runs.empty() && run.first < plan.runs.back().first + plan.runs.back().length)
        continue;
      plan.runs.push_back(std::move(run));
    }
    if (!aligned || plan.runs.empty()) return;
    // A run that begins after a keyframe never counts the frame that first
    // shows it, whose fresh noise and detail a fine frame redraws at high
    // qualities: the middle run counts one, with the history before it.
    const std::vector<int64_t>& keys = reading.key_frames;
    for (const HistoryRun& r : plan.runs)
      for (int64_t k = r.first; k < r.first + r.length; ++k)
        if (std::binary_search(keys.begin(), keys.end(), k)) return;
    const size_t middle = plan.runs.size() / 2;
    const int64_t lo = middle == 0 ? 1 : plan.runs[middle - 1].first + length;
    const int64_t hi = middle + 1 < plan.runs.size() ? plan.runs[middle + 1].first - kHistoryFrames
                                                     : total - length + 1;
    const int64_t at = plan.runs[middle].first;
    int64_t best = -1;
    for (int64_t k : keys)
      if (k >= std::max<int64_t>(lo, 1 + kHistoryFrames) && k + length <= hi &&
          (best < 0 || std::abs(k - at) < std::abs(best - at)))
        best = k;
    if (best >= 0) plan.runs[middle].first = best;
  };
  spread(count);
  auto counts_busy = [&] {
    for (const HistoryRun& run : plan.runs)
      for (int64_t k = 0; k < run.length; ++k)
        if (std::binary_search(busy.begin(), busy.end(), run.first + k)) return true;
    return false;
  };
  if (burst.length > 0 && !counts_busy()) {
    if (count > 1) spread(count - 1);
    // Its counted frames in the middle of the burst, inside the range.
    HistoryRun run;
    run.first = std::clamp<int64_t>(burst.first + (burst.length - length) / 2, 1,
                                    std::max<int64_t>(1, total - length));
    run.length = std::min(length, total - run.first);
    const auto at = std::find_if(plan.runs.begin(), plan.runs.end(),
                                 [&](const HistoryRun& r) { return r.first > run.first; });
    const bool clash =
        (at != plan.runs.end() && Counts(*at, run.first, run.first + run.length)) ||
        (at != plan.runs.begin() && Counts(*std::prev(at), run.first, run.first + run.length));
    if (clash)
      spread(count);
    else
      plan.runs.insert(at, run);
  }
  for (HistoryRun& run : plan.runs)
    for (int64_t k = std::max<int64_t>(1, run.first - kHistoryFrames); k < run.first; ++k)
      run.warm.push_back(k);
  plan.frames.push_back(0);
  for (const HistoryRun& run : plan.runs) {
    plan.frames.insert(plan.frames.end(), run.warm.begin(), run.warm.end());
    for (int64_t k = 0; k < run.length; ++k) plan.frames.push_back(run.first + k);
  }
  std::sort(plan.frames.begin(), plan.frames.end());
  plan.frames.erase(std::unique(plan.frames.begin(), plan.frames.end()), plan.frames.end());
  return plan;
}

int64_t ScaleHistory(const HistoryPlan& plan, int64_t first_bytes, const SampleBytes& counted,
                     int64_t total, int64_t fixed_bytes, const std::vector<int64_t>& key_frames) {
  if (total <= 0) return fixed_bytes;
  // Shares: 0 the quiet frames, 1 the keyframes, 2 the busy ones, 3 the
  // edges of bursts. A keyframe in a burst costs what the burst's motion
  // makes it cost.
  constexpr int kShares = 4;
  const std::vector<int64_t>& busy = plan.bursts.busy;
  const std::vector<int64_t>& edge = plan.bursts.edge;
  auto in = [](const std::vector<int64_t>& list, int64_t frame) {
    return std::binary_search(list.begin(), list.end(), frame);
  };
  auto share_of = [&](int64_t frame) {
    if (in(busy, frame)) return 2;
    if (in(edge, frame)) return 3;
    return in(key_frames, frame) ? 1 : 0;
  };
  int64_t n[kShares] = {}, sum[kShares] = {};
  for (size_t r = 0; r < counted.size() && r < plan.runs.size(); ++r)
    for (size_t k = 0; k < counted[r].size(); ++k) {
      const int s = share_of(plan.runs[r].first + int64_t(k));
      n[s] += 1;
      sum[s] += counted[r][k];
    }
  int64_t n_all = 0, sum_all = 0;
  for (int s = 0; s < kShares; ++s) {
    n_all += n[s];
    sum_all += sum[s];
  }
  if (n_all == 0) return fixed_bytes + first_bytes * total;
  if (n_all >= total - 1) return fixed_bytes + first_bytes + sum_all;
  // Frames 1 .. total − 1 of each share.
  int64_t share[kShares] = {total - 1, 0, 0, 0};
  for (const std::vector<int64_t>* list : {&busy, &edge, &key_frames}) {
    const int own = list == &busy ? 2 : list == &edge ? 3 : 1;
    for (int64_t f : *list)
      if (f >= 1 && f < total && share_of(f) == own) {
        ++share[own];
        --share[0];
      }
  }
  // The edges of the bursts, where the packets cannot tell whether the
  // picture changes yet (or still), each half busy, half quiet: a frame or
  // two counted there says no more of the others.
  int64_t halves = 0;
  if (n[2] > 0 && n[0] > 0) {
    halves = share[3];
    share[3] = 0;
  }
  // A busy share with nothing counted goes with the quiet frames, as it
  // would without packets to tell it; any other share with nothing counted
  // at the mean of all counted frames.
  if (n[2] == 0 && n[0] > 0) {
    share[0] += share[2];
    share[2] = 0;
  }
  int64_t pooled = 0;
  for (int s = 0; s < kShares; ++s)
    if (n[s] == 0) {
      pooled += share[s];
      share[s] = 0;
    }
  // When only one share was counted, the pooled frames are simply its own.
  int counted_shares = 0, only = 0;
  for (int s = 0; s < kShares; ++s)
    if (n[s] > 0) {
      ++counted_shares;
      only = s;
    }
  if (counted_shares == 1) {
    share[only] += pooled;
    pooled = 0;
  }
  // Σ share[s]·sum[s]/n[s] + pooled·sum_all/n_all, rounded to nearest over
  // the whole; in 128 bits, since a range of millions of frames times the
  // bytes of large frames passes 2^63.
  using Wide = __int128;
  Wide num = 0, den = 1;
  auto add = [&](int64_t weight, int64_t s_bytes, int64_t s_n) {
    num = num * s_n + Wide(weight) * s_bytes * den;
    den *= s_n;
  };
  for (int s = 0; s < kShares; ++s)
    if (n[s] > 0) add(share[s], sum[s], n[s]);
  if (pooled > 0) add(pooled, sum_all, n_all);
  if (halves > 0) {
    add(halves, sum[2], 2 * n[2]);
    add(halves, sum[0], 2 * n[0]);
  }
  return fixed_bytes + first_bytes + int64_t((num + den / 2) / den);
}

namespace {

using Predict = std::function<std::optional<int64_t>(int)>;

// The predictions of one search, each quality asked once.
class KnownSizes {
 public:
  explicit KnownSizes(const Predict& predict) : predict_(predict) {}

  std::optional<int64_t> At(int q) {
    if (auto it = sizes_.find(q); it != sizes_.end()) return it->second;
    std::optional<int64_t> p = predict_(q);
    ++asked_;
    if (p) sizes_[q] = *p;
    return p;
  }
  const std::map<int, int64_t>& sizes() const { return sizes_; }
  int asked() const { return asked_; }

 private:
  const Predict& predict_;
  std::map<int, int64_t> sizes_;
  int asked_ = 0;
};

// The end of a search with every quality at or below `good` (of those
// tried) fitting and `bad` the next one tried: `good`'s prediction, or lo's
// when none fits.
QualitySearch Finish(int lo, int good, KnownSizes& known) {
  QualitySearch r;
  r.fits = good >= lo;
  r.quality = r.fits ? good : lo;
  std::optional<int64_t> p = known.At(r.quality);
  if (!p) {
    r.gave_up = true;
    r.fits = false;
    return r;
  }
  r.predicted = *p;
  return r;
}

int CeilLog2(int64_t n) {
  int k = 0;
  while ((int64_t{1} << k) < n) ++k;
  return k;
}

double LogSize(int64_t bytes) { return std::log(double(std::max<int64_t>(bytes, 1))); }

// How steeply the log of the size rises per quality step below the lowest
// quality tried, when nothing tried fits yet: over the whole range of
// qualities, camera pans, film, a still photo with a moving object and a
// cut scene rose by a factor 2.6 to 4.4 (0.010 to 0.015 a step), steeper at
// the top for some, flat at the top for others; so no flatter than this.
constexpr double kLogRisePerQuality = 0.013;
// Such a guess stays this share of the bracket away from its ends: the
// steepness is only a guess, and a probe next to an end of a wide bracket
// leaves nearly all of it.
constexpr double kGuessMargin = 0.2;
// A guess this many qualities below the lowest says that nothing fits:
// trying the lowest then settles it in one prediction.
constexpr double kFarBelow = 10;

// The quality (not rounded) where the parabola through three points, the
// quality as a function of the log size, reaches log size y; nullopt when
// two points share a log size.
std::optional<double> InverseQuadratic(const double q[3], const double s[3], double y) {
  if (s[0] == s[1] || s[0] == s[2] || s[1] == s[2]) return std::nullopt;
  double x = 0;
  for (int i = 0; i < 3; ++i) {
    const double a = s[(i + 1) % 3], b = s[(i + 2) % 3];
    x += q[i] * (y - a) * (y - b) / ((s[i] - a) * (s[i] - b));
  }
  return x;
}

// The next quality to try inside (good, bad), where the log size reaches
// log(limit) by the sizes seen so far; the middle when they tell nothing.
int AimedQuality(const std::map<int, int64_t>& sizes, int lo, int hi, int good, int bad, double y) {
  const int middle = good + (bad - good) / 2;
  if (bad > hi) return middle;
  const double at_bad = LogSize(sizes.at(bad));
  if (good < lo) {
    // Nothing fits yet: down from bad, as steeply as the next size above
    // it shows, at least as kLogRisePerQuality.
    double rise = kLogRisePerQuality;
    if (auto above = sizes.upper_bound(bad); above != sizes.end())
      rise = std::max(rise, (LogSize(above->second) - at_bad) / (above->first - bad));
    const double x = bad - (at_bad - y) / rise;
    if (!std::isfinite(x)) return middle;
    if (x < lo - kFarBelow) return lo;
    const int margin = bad - good > 8 ? int(kGuessMargin * (bad - good)) : 0;
    return std::clamp(int(std::lround(std::clamp(x, double(good), double(bad)))), good + 1 + margin,
                      bad - 1 - margin);
  }
  const double at_good = LogSize(sizes.at(good));
  if (!(at_bad > at_good)) return middle;
  double x = good + (bad - good) * (y - at_good) / (at_bad - at_good);
  // With a third size, the one nearest the bracket, the curve's bend too.
  const std::pair<const int, int64_t>* third = nullptr;
  int nearest = 0;
  for (const auto& known : sizes) {
    if (known.first == good || known.first == bad) continue;
    const int d = std::min(std::abs(known.first - good), std::abs(known.first - bad));
    if (!third || d < nearest) third = &known, nearest = d;
  }
  if (third) {
    const double q[3] = {double(good), double(bad), double(third->first)};
    const double s[3] = {at_good, at_bad, LogSize(third->second)};
    if (std::optional<double> xq = InverseQuadratic(q, s, y); xq && *xq > good && *xq < bad)
      x = *xq;
  }
  if (!std::isfinite(x)) return middle;
  return int(std::lround(std::clamp(x, double(good), double(bad))));
}

}  // namespace

QualitySearch HighestFittingQuality(int lo, int hi, int64_t limit, const Predict& predict) {
  KnownSizes known(predict);
  // Invariant: every quality tried at or below `good` fits, every one at
  // `bad` or above does not.
  int good = lo - 1, bad = hi + 1;
  const int budget = CeilLog2(int64_t(hi) - lo + 2) + kExtraPredictions;
  const double y = LogSize(limit);
  while (bad - good > 1) {
    int q = known.sizes().empty() ? hi : AimedQuality(known.sizes(), lo, hi, good, bad, y);
    // Both sides stay narrow enough for halving to finish within the
    // budget: with n predictions left, halving settles 2^n qualities.
    const int64_t span = int64_t{1} << std::max(budget - known.asked() - 1, 0);
    q = int(std::clamp<int64_t>(q, std::max<int64_t>(good + 1, bad - span),
                                std::min<int64_t>(bad - 1, good + span)));
    std::optional<int64_t> p = known.At(q);
    if (!p) return QualitySearch{.gave_up = true};
    (*p <= limit ? good : bad) = q;
  }
  return Finish(lo, good, known);
}

QualitySearch BisectFittingQuality(int lo, int hi, int64_t limit, const Predict& predict) {
  KnownSizes known(predict);
  int good = lo - 1, bad = hi + 1;
  while (bad - good > 1) {
    const int mid = good + (bad - good) / 2;
    std::optional<int64_t> p = known.At(mid);
    if (!p) return QualitySearch{.gave_up = true};
    (*p <= limit ? good : bad) = mid;
  }
  return Finish(lo, good, known);
}

}  // namespace flickerloom::detail
