// The export with choices, its size estimate and the quality search under a
// size limit: the entry points of ExportChoices.h over the plan, the road's
// stages, the samples and the size limit.

#include <optional>
#include <string>

#include "engine/ChoicesPlan.h"
#include "engine/ChoicesPrediction.h"
#include "engine/ChoicesSamples.h"
#include "engine/ChoicesSizeLimit.h"
#include "engine/ChoicesStages.h"
#include "engine/ExportChoices.h"

namespace flickerloom {

using detail::Failed;
using detail::Guarded;
using detail::MakePlan;
using detail::Plan;
using detail::PredictFromSamples;
using detail::RunPlan;
using detail::RunWithinLimit;
using detail::Samples;
using detail::SearchShare;

ExportResult RunChoicesExport(const ChoicesSource& source, const ExportChoices& choices,
                              const std::string& file_name, const ProgressVars& progress,
                              int threads, const ExportHooks& hooks) {
  // No pending end is passed: the range in choices is final, which a size limit also requires.
  return detail::RunChoicesExport(source, choices, file_name, progress, threads, hooks, nullptr);
}

// Classic choices become an AnimExportJob for the streamed export; everything else becomes a Plan,
// run directly or, with a size limit, through RunWithinLimit. A null end means the range is
// already settled.
ExportResult detail::RunChoicesExport(const ChoicesSource& source, const ExportChoices& choices,
                                      const std::string& file_name, const ProgressVars& progress,
                                      int threads, const ExportHooks& hooks,
                                      const PendingEnd* end) {
  if (IsClassic(choices)) {
    AnimExportJob job;
    job.source = source.frames;
    job.tell_schedule = source.tell_schedule;
    job.start_ms = choices.start_ms;
    job.end_ms = choices.end_ms;
    job.width = source.width;
    job.height = source.height;
    // Integer division rounds an odd side down: 641 x 359 gives 320 x 179. The job has no halving
    // flag; frames are resized because the output size differs from the source size.
    job.out_width = choices.half ? source.width / 2 : source.width;
    job.out_height = choices.half ? source.height / 2 : source.height;
    job.file_name = file_name;
    job.progress = progress;
    job.threads = threads;
    job.source_done = hooks.source_done;
    job.frame_written = hooks.frame_written;
    return detail::RunStreamed(job, end);
  }
  // Made before the plan, so that finished is set even when no plan can be made.
  detail::FinishedGuard guard{progress.finished};
  Plan plan;
  std::string why;
  if (!MakePlan(source, choices, &plan, &why)) return Failed(why);
  const int n = threads <= 0 ? DefaultThreadCount() : threads;
  return Guarded<ExportResult>([&] {
    if (choices.max_bytes > 0) {
      // A range whose end is still pending is refused here, not waited for.
      if (end) return Failed("a size limit needs the range's end before the export");
      return RunWithinLimit(plan, file_name, progress, n, hooks);
    }
    return RunPlan(plan, file_name, progress, n, hooks, detail::Placement::Beside, end);
  });
}

// Gets the size in two steps, samples at the chosen quality and then a prediction from them. It
// takes no file name, and a failed plan returns before step or percent is touched.
SizeEstimate EstimateChoicesSize(const ChoicesSource& source, const ExportChoices& choices,
                                 const ProgressVars& progress, int threads) {
  detail::FinishedGuard guard{progress.finished};
  SizeEstimate e;
  Plan plan;
  if (!MakePlan(source, choices, &plan, &e.error_text)) {
    e.status = ExportStatus::Failed;
    return e;
  }
  // Set before sampling, so that an estimate stopped by a cancel or a failure still reports the
  // schedule's length.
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
    // The estimate holds no more than the export it predicts.
    samples.Start(plan, choices.quality, progress, 0.8f, n,
                  detail::EstimateHeldLimit(detail::ShapeOf(plan), n));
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
  // Checked after the plan, so a plan that cannot be made is reported first. That failure carries
  // only a text, while this one also sets a code that callers can test.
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
    // Started once, before the search: each quality tried below is predicted from this same set of
    // samples.
    samples.Start(plan, kMinQuality, progress, 0.5f, n, detail::RunBytes(detail::ShapeOf(plan)));
    int predictions = 0;
    // The chosen quality is the ceiling of the search: a choice of 70 is never raised above 70.
    // The classic value is not a point on that scale, so it opens the search up to kMaxQuality.
    const int top = choices.quality == kClassicQuality ? kMaxQuality : choices.quality;
    detail::QualitySearch found =
        detail::HighestFittingQuality(kMinQuality, top, choices.max_bytes, [&](int q) {
          std::optional<int64_t> p = PredictFromSamples(plan, samples, q, progress, n, &why);
          // Counts predictions, not qualities: the first stores SearchShare(1), the second
          // SearchShare(2), whatever q was, and also when the prediction gave nothing.
          progress.percent->store(SearchShare(++predictions));
          return p;
        });
    // The reason was left in why by the prediction, so stopped() can tell a cancel from a failure
    // only after the search.
    if (found.gave_up) return stopped();
    progress.percent->store(1.0f);
    // Whether a quality fits is told by fits alone; status keeps its default here, so callers must
    // look at both.
    fit.fits = found.fits;
    fit.quality = found.quality;
    fit.predicted_bytes = found.predicted;
    return fit;
  });
}

}  // namespace flickerloom
