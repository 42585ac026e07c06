#include "app/core/SizePrediction.h"

#include <algorithm>
#include <map>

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

HistoryPlan PlanHistorySamples(int64_t total, int64_t frame_bytes) {
  HistoryPlan plan;
  if (total <= 0) return plan;
  if (total <= kWholeRangeFrames) {
    for (int64_t k = 0; k < total; ++k) plan.frames.push_back(k);
    if (total > 1) plan.runs.push_back({{}, 1, total - 1});
    return plan;
  }
  const int64_t length = kRunFrames;
  const int64_t per_run = length + kHistoryFrames;
  int64_t count = std::clamp<int64_t>(total / kFramesPerRun, kMinRuns, kMaxRuns);
  if (frame_bytes > 0)
    count = std::max<int64_t>(2, std::min(count, (kSampleMemory / frame_bytes - 1) / per_run));
  for (int64_t i = 0; i < count; ++i) {
    HistoryRun run;
    // Each run somewhere in its share of frames 1 .. total − 1, at the
    // fraction (i + 1)·φ (mod 1) of the room: runs at the same place in
    // every share would fall on the same phase of a movement that repeats
    // (a hand's shake, the pattern of source frames), and the fractions of
    // the golden ratio spread them over every phase.
    const int64_t from = 1 + i * (total - 1) / count, to = 1 + (i + 1) * (total - 1) / count;
    const int64_t room = std::max<int64_t>(0, to - from - length);
    run.first = from + room * (((i + 1) * kGoldenFraction) & 0xFFFF) / 0x10000;
    run.length = length;
    if (!plan.runs.empty() && run.first < plan.runs.back().first + plan.runs.back().length)
      continue;
    for (int64_t k = std::max<int64_t>(1, run.first - kHistoryFrames); k < run.first; ++k)
      run.warm.push_back(k);
    plan.runs.push_back(std::move(run));
  }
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
  // Counted frames and their bytes, keyframes apart from the others.
  int64_t n[2] = {0, 0}, sum[2] = {0, 0};
  for (size_t r = 0; r < counted.size() && r < plan.runs.size(); ++r)
    for (size_t k = 0; k < counted[r].size(); ++k) {
      const int64_t frame = plan.runs[r].first + int64_t(k);
      const int key = std::binary_search(key_frames.begin(), key_frames.end(), frame) ? 1 : 0;
      n[key] += 1;
      sum[key] += counted[r][k];
    }
  if (n[0] + n[1] == 0) return fixed_bytes + first_bytes * total;
  if (n[0] + n[1] >= total - 1) return fixed_bytes + first_bytes + sum[0] + sum[1];
  // Frames 1 .. total − 1 of each share.
  const int64_t keys = int64_t(std::lower_bound(key_frames.begin(), key_frames.end(), total) -
                               std::upper_bound(key_frames.begin(), key_frames.end(), int64_t{0}));
  int64_t share[2] = {total - 1 - keys, keys};
  // A share with nothing counted goes at the other's mean.
  for (int key = 0; key < 2; ++key)
    if (n[key] == 0) {
      share[1 - key] += share[key];
      share[key] = 0;
    }
  // share[0]·sum[0]/n[0] + share[1]·sum[1]/n[1], rounded to nearest over
  // the whole; in 128 bits, since a range of millions of frames times the
  // bytes of large frames passes 2^63.
  const int64_t d0 = std::max<int64_t>(n[0], 1), d1 = std::max<int64_t>(n[1], 1);
  using Wide = __int128;
  const Wide num = Wide(share[0]) * sum[0] * d1 + Wide(share[1]) * sum[1] * d0;
  const Wide den = Wide(d0) * d1;
  return fixed_bytes + first_bytes + int64_t((num + den / 2) / den);
}

QualitySearch HighestFittingQuality(int lo, int hi, int64_t limit,
                                    const std::function<std::optional<int64_t>(int)>& predict) {
  QualitySearch r;
  std::map<int, int64_t> known;
  auto size_at = [&](int q) -> std::optional<int64_t> {
    if (auto it = known.find(q); it != known.end()) return it->second;
    std::optional<int64_t> p = predict(q);
    if (p) known[q] = *p;
    return p;
  };
  // Invariant: every quality below `good` + 1 that was tried fits, every
  // quality at `bad` or above does not.
  int good = lo - 1, bad = hi + 1;
  while (bad - good > 1) {
    const int mid = good + (bad - good) / 2;
    std::optional<int64_t> p = size_at(mid);
    if (!p) {
      r.gave_up = true;
      return r;
    }
    (*p <= limit ? good : bad) = mid;
  }
  r.fits = good >= lo;
  r.quality = r.fits ? good : lo;
  std::optional<int64_t> p = size_at(r.quality);
  if (!p) {
    r.gave_up = true;
    return r;
  }
  r.predicted = *p;
  return r;
}

}  // namespace flickerloom::detail
