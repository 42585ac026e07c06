#include "engine/ExportCore.h"

#include <sched.h>

#include <deque>
#include <new>
#include <thread>

#include "engine/ExportPipeline.h"
#include "engine/ExportProgress.h"
#include "engine/MakerInfo.h"

namespace flickerloom {

ProgressVars ProgressVars::Shared() { return {&g_Percent, &g_Step, &g_Finished, &g_WantKill}; }

int64_t AnimFrameCount(int32_t start_ms, int32_t end_ms) {
  if (end_ms <= start_ms) return 0;
  const int64_t span = int64_t(end_ms) - start_ms;
  return (span + kFrameStepMS - 1) / kFrameStepMS;
}

int64_t EstimateFrameBytes(int32_t start_ms, int32_t end_ms, int32_t width, int32_t height) {
  return ((int64_t(end_ms) - start_ms) / kFrameStepMS) * height * width * 4;
}

std::string LargeExportQuestion(int64_t estimate_bytes) {
  return std::string("You have chosen an export range that involves over 50 megabytes ") +
         "of uncompressed frame data (~" + std::to_string(estimate_bytes / 1024 / 1024) +
         " MB).  It is strongly recommended that you " +
         "choose a shorter range so that your animated GIF will not put a " +
         "burden on systems that attempt to render it.\r\n\r\nDo you wish " +
         "to continue exporting the animated GIF anyway?";
}

std::string AnimComment() { return std::string("Made with Flickerloom\r\n") + kMakerWebAddress; }

int DefaultThreadCount() {
  // The processors this process may run on (a container or taskset can allow
  // fewer than the machine has), else all of them.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(n);
}

namespace {

using detail::AnimWriter;
using detail::FrameRoad;
using detail::RoadFrame;
using detail::RoadStages;

ExportResult FailWith(ExportResult r, const ExportFailure& failure) {
  r.Fail(failure);
  return r;
}

ExportResult RunTwoSteps(const AnimExportJob& job) {
  const ProgressVars& pv = job.progress;
  ExportResult result;
  const int64_t total = AnimFrameCount(job.start_ms, job.end_ms);
  result.frames_total = total;
  const int threads = detail::ThreadsOf(job);
  std::deque<RoadFrame> frames;

  // Step 1: every frame of the range, halved when asked, in time order; no
  // file yet. The halving runs beside the fetching when there are threads.
  {
    RoadStages gather;
    const float span = float(int64_t(job.end_ms) - job.start_ms);
    gather.fetch = detail::ClassicFetch(job, [&](const RoadFrame& f) {
      pv.percent->store(float(int64_t(f.time_ms) - job.start_ms) / span);
    });
    gather.prepare = detail::ClassicStages(job).prepare;
    // Outlives the road: the movie is told the end once nothing reads it.
    detail::ToldSchedule told(job.tell_schedule, total,
                              [&job](int64_t k) { return detail::ClassicTimeOf(job, k); });
    FrameRoad road(std::move(gather), total, threads, detail::WindowOf(job, threads));
    for (RoadFrame f; road.Next(f);) frames.push_back(std::move(f));
    const ExportFailure failure = road.failure();
    if (failure.failed()) return FailWith(result, failure);
    if (!road.complete()) {
      result.status = ExportStatus::Cancelled;
      return result;
    }
  }

  if (job.source_done) job.source_done();

  // Step 2: the file, then every frame converted and written in time order,
  // each freed once converted.
  pv.step->store(2);
  AnimWriter writer(job.file_name, job.out_width, job.out_height);
  if (!writer.Open()) return FailWith(result, writer.error());
  RoadStages write = detail::ClassicStages(job);
  write.prepare = nullptr;  // done in step 1
  write.fetch = [&frames](RoadFrame& f) {
    f = std::move(frames[size_t(f.index)]);
    return true;
  };
  FrameRoad road(std::move(write), total, threads, detail::WindowOf(job, threads));
  detail::WriteLoop loop;
  loop.progress = &pv;
  loop.total = total;
  loop.frame_written = job.frame_written;
  return detail::WriteRoad(road, writer, loop);
}

}  // namespace

ExportResult RunAnimExport(const AnimExportJob& job) {
  detail::FinishedGuard guard{job.progress.finished};
  ExportResult result;
  ExportFailure why;
  if (!detail::SizesUsable(job, &why)) return FailWith(result, why);
  try {
    return RunTwoSteps(job);
  } catch (const std::bad_alloc&) {
    return FailWith(result, FailureOf(ExportError::NoMemory));
  } catch (const std::exception& e) {  // e.g. no thread could be started
    return FailWith(result, StageFailure(e.what()));
  }
}

}  // namespace flickerloom
