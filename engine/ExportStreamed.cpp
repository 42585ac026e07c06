// The export in one pass: one road from the movie to the file, so that memory
// depends on the frame size (FrameBudget.h), not on the length of the range
// or the thread count.

#include <exception>
#include <new>

#include "engine/ExportCore.h"
#include "engine/ExportPipeline.h"

namespace flickerloom {

ExportResult RunAnimExportStreamed(const AnimExportJob& job) {
  return detail::RunStreamed(job, nullptr);
}

ExportResult detail::RunStreamed(const AnimExportJob& job, const PendingEnd* end) {
  detail::FinishedGuard guard{job.progress.finished};
  ExportResult result;
  ExportFailure why;
  if (!detail::SizesUsable(job, &why)) {
    result.Fail(why);
    return result;
  }
  try {
    const int64_t total = AnimFrameCount(job.start_ms, job.end_ms);
    const int threads = detail::ThreadsOf(job);
    detail::RoadStages stages = detail::ClassicStages(job);
    // Outlives the road; done at the last frame, before the source may go.
    detail::ToldSchedule told(job.tell_schedule, total,
                              [&job](int64_t k) { return detail::ClassicTimeOf(job, k); });
    stages.fetch = detail::ClassicFetch(job, [&](const detail::RoadFrame& f) {
      if (f.index != total - 1) return;
      told.Done();
      if (job.source_done) job.source_done();
    });
    detail::AnimWriter writer(job.file_name, job.out_width, job.out_height);
    detail::FrameRoad road(std::move(stages), total, threads, detail::WindowOf(job, threads));
    detail::WriteLoop loop;
    loop.progress = &job.progress;
    loop.total = total;
    loop.frame_written = job.frame_written;
    loop.end = end;
    return detail::WriteRoad(road, writer, loop);
  } catch (const std::bad_alloc&) {
    result.Fail(FailureOf(ExportError::NoMemory));
    return result;
  } catch (const std::exception& e) {  // e.g. no thread could be started
    result.Fail(StageFailure(e.what()));
    return result;
  }
}

}  // namespace flickerloom
