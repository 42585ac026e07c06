// The export under a size limit: the highest quality predicted to fit is
// written beside the file and put in its place only when it fits; a file
// that came out too large sends the search below it.

#include "engine/ChoicesSizeLimit.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>

#include "engine/ChoicesPrediction.h"
#include "engine/ChoicesSamples.h"
#include "engine/ChoicesStages.h"
#include "engine/PutInPlace.h"
#include "engine/SizePrediction.h"

namespace flickerloom::detail {

namespace {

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

}  // namespace

ExportResult RunWithinLimit(const Plan& base, const std::string& file_name, const ProgressVars& pv,
                            int threads, const ExportHooks& hooks) {
  // A folder cannot take the file: said before the work, as the export
  // without a limit says it.
  struct stat target {};
  if (stat(file_name.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    return Failed(GifFailure(GifError::OpenFailed, nullptr, EISDIR), base.schedule.count);

  // The attempts and the fit run on private progress flags, so that the
  // caller sees `finished` only at the very end.
  std::atomic<bool> inner_finished{false};
  ProgressVars inner = pv;
  inner.finished = &inner_finished;

  pv.step->store(kSamplingStep);
  pv.percent->store(0);
  Samples samples;
  std::string why;
  // The samples stay beside each attempt's road, whose encoder is the fine
  // one below the top quality.
  FrameShape shape = ShapeOf(base);
  shape.fine = true;
  samples.Start(base, kMinQuality, inner, 0.5f, threads,
                RunBytes(shape) - ExportBytes(shape, threads));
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
    ExportResult r = RunPlan(plan, part, inner, threads, hooks, Placement::Direct);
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
      int put_err = 0;
      if (!PutInPlace(part, file_name, &put_why, &put_err))
        return Failed(PlacingFailure(put_why, put_err), r.frames_total);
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
}  // namespace flickerloom::detail
