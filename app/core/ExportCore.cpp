#include "app/core/ExportCore.h"

#include <sched.h>

#include <deque>
#include <new>
#include <optional>
#include <thread>

#include "app/core/ExportPipeline.h"
#include "app/core/ExportProgress.h"
#include "app/core/MakerInfo.h"

namespace flickerloom {

ProgressVars ProgressVars::Shared() { return {&g_Percent, &g_Step, &g_Finished, &g_WantKill}; }

int64_t AnimFrameCount(int32_t start_ms, int32_t end_ms) {
  if (end_ms <= start_ms) return 0;
  const int64_t span = int64_t(end_ms) - start_ms;
  // Rounds up, so a step that has begun counts: 0 to 250 ms gives (250 + 99) / 100 = 3 frames, at
  // 0, 100 and 200.
  return (span + kFrameStepMS - 1) / kFrameStepMS;
}

int64_t EstimateFrameBytes(int32_t start_ms, int32_t end_ms, int32_t width, int32_t height) {
  // Counts whole steps only: 0 to 250 ms at 320 x 240 gives 2 * 240 * 320 * 4 = 614400 bytes.
  // Widening the first operand keeps the whole product in 64 bits.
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
  // hardware_concurrency may return 0 when the number is not known.
  return n == 0 ? 1 : int(n);
}

namespace {

using detail::AnimWriter;
using detail::ConvertedFrame;
using detail::FrameBuffer;

ExportResult FailWith(ExportResult r, const std::string& text) {
  r.status = ExportStatus::Failed;
  r.error_text = text;
  return r;
}

// Closes the file and gives the result; a file that could not be closed whole
// is a failure, even after a cancel.
ExportResult Finish(ExportResult r, AnimWriter& writer) {
  r.frames_written = writer.written();
  if (!writer.Close()) return FailWith(r, writer.error());
  return r;
}

ExportResult Cancelled(ExportResult r, AnimWriter& writer) {
  r.status = ExportStatus::Cancelled;
  return Finish(r, writer);
}

// The first failure is what the caller hears of, not the close after it.
ExportResult FailedAfter(ExportResult r, AnimWriter& writer, const std::string& text) {
  r = FailWith(r, text);
  r.frames_written = writer.written();
  writer.Close();
  return r;
}

ExportResult WriteFailed(ExportResult r, AnimWriter& writer) {
  return FailedAfter(r, writer, writer.error());
}

ExportResult RunTwoSteps(const AnimExportJob& job) {
  const ProgressVars& pv = job.progress;
  ExportResult result;
  result.frames_total = AnimFrameCount(job.start_ms, job.end_ms);
  AnimWriter writer(job, result.frames_total);
  std::deque<FrameBuffer> frames;

  // Step 1: every frame of the range, halved when asked, in time order. With
  // threads, the halving runs beside the fetching; the deque keeps its
  // elements in place as it grows, so each result lands in its own slot.
  const int threads = detail::ThreadsOf(job);
  const bool halving = job.out_width != job.width || job.out_height != job.height;
  std::optional<detail::FrameHalver> halver;
  if (halving && threads > 1) halver.emplace(job, threads);
  const float span = float(int64_t(job.end_ms) - job.start_ms);
  for (int64_t t = job.start_ms; t < job.end_ms; t += kFrameStepMS) {
    if (pv.want_kill->load()) return Cancelled(result, writer);  // no file yet
    FrameBuffer frame = detail::FetchFrame(job, int32_t(t));
    if (halver) {
      frames.emplace_back();
      halver->Add(std::move(frame), &frames.back());
    } else {
      frames.push_back(detail::PrepareFrame(job, std::move(frame)));
    }
    pv.percent->store(float(t - job.start_ms) / span);
  }
  if (halver) {
    if (!halver->Finish()) return FailWith(result, halver->error());
    halver.reset();
  }

  if (job.source_done) job.source_done();

  // Step 2: the file, then every frame converted and written in time order.
  pv.step->store(2);
  if (!writer.Open()) return WriteFailed(result, writer);
  const int64_t total = int64_t(frames.size());

  if (threads <= 1 || total <= 1) {
    while (!frames.empty()) {
      if (pv.want_kill->load()) return Cancelled(result, writer);
      ConvertedFrame converted;
      detail::ConvertFrame(std::move(frames.front()), job.out_width, job.out_height, converted);
      frames.pop_front();
      if (!writer.Write(converted)) return WriteFailed(result, writer);
    }
    return Finish(result, writer);
  }

  // Several converters, each taking a distinct frame; this thread writes them
  // in order. The deque is not resized while they run.
  detail::OrderedConverter converter(threads, total, detail::WindowFor(threads), job.out_width,
                                     job.out_height,
                                     [&frames](int64_t k) { return std::move(frames[size_t(k)]); });
  for (int64_t k = 0; k < total; ++k) {
    if (pv.want_kill->load()) return Cancelled(result, writer);
    ConvertedFrame converted;
    if (!converter.Next(converted)) return FailedAfter(result, writer, converter.error());
    if (!writer.Write(converted)) return WriteFailed(result, writer);
  }
  return Finish(result, writer);
}

}  // namespace

ExportResult RunAnimExport(const AnimExportJob& job) {
  detail::FinishedGuard guard{job.progress.finished};
  ExportResult result;
  std::string why;
  if (!detail::SizesUsable(job, &why)) return FailWith(result, why);
  try {
    return RunTwoSteps(job);
  } catch (const std::bad_alloc&) {
    return FailWith(result, detail::kNoMemoryText);
  } catch (const std::exception& e) {  // e.g. no thread could be started
    return FailWith(result, e.what());
  }
}

}  // namespace flickerloom
