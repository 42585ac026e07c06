// The export in one pass: fetch → convert → write, joined by bounded queues,
// so that memory depends on the thread count and the frame size, not on the
// length of the range.

#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "app/core/ExportCore.h"
#include "app/core/ExportPipeline.h"

namespace flickerloom {

namespace {

using detail::AnimWriter;
using detail::ConvertedFrame;
using detail::FrameBuffer;

class StreamedExport {
 public:
  explicit StreamedExport(const AnimExportJob& job)
      : job_(job),
        pv_(job.progress),
        total_(AnimFrameCount(job.start_ms, job.end_ms)),
        writer_(job, total_) {
    result_.frames_total = total_;
  }

  ExportResult Run(int threads) {
    if (threads <= 1)
      RunPlain();
    else
      RunThreaded(threads);
    if (result_.status == ExportStatus::Done && !writer_.opened() && !Open())
      Failed(writer_.error());
    // A file that could not be closed whole is a failure, even after a cancel.
    if (!writer_.Close() && result_.status != ExportStatus::Failed) Failed(writer_.error());
    result_.frames_written = writer_.written();
    return result_;
  }

 private:
  int32_t TimeOf(int64_t k) const { return int32_t(job_.start_ms + k * kFrameStepMS); }
  bool Cancelling() const { return pv_.want_kill->load(); }

  void Failed(const std::string& text) {
    result_.status = ExportStatus::Failed;
    result_.error_text = text;
  }

  // The file is created when the first frame is ready for it, so that a
  // cancel before then leaves nothing behind.
  bool Open() {
    pv_.step->store(2);
    return writer_.Open();
  }

  // A cancel that comes before the file exists leaves no file, even with a
  // frame ready for it.
  bool CancelledBeforeTheFile() {
    if (writer_.opened() || !Cancelling()) return false;
    result_.status = ExportStatus::Cancelled;
    return true;
  }

  bool Write(ConvertedFrame& converted) {
    if (!writer_.opened() && !Open()) return false;
    return writer_.Write(converted);
  }

  void SourceDone() {
    if (job_.source_done) job_.source_done();
  }

  void RunPlain() {
    for (int64_t k = 0; k < total_; ++k) {
      if (Cancelling()) {
        result_.status = ExportStatus::Cancelled;
        return;
      }
      FrameBuffer frame = detail::PrepareFrame(job_, detail::FetchFrame(job_, TimeOf(k)));
      if (k == total_ - 1) SourceDone();
      ConvertedFrame converted;
      detail::ConvertFrame(std::move(frame), job_.out_width, job_.out_height, converted);
      if (CancelledBeforeTheFile()) return;
      if (!Write(converted)) return Failed(writer_.error());
    }
  }

  void RunThreaded(int threads) {
    detail::FrameQueue queue(threads + 1);
    std::string fetch_error;  // read only after the fetcher has been joined
    std::optional<detail::OrderedConverter> converter;
    std::thread fetcher;

    // On every way out, before anything here is destroyed: wake whoever waits
    // on the queue, end the fetcher, then the converting threads.
    struct Shutdown {
      detail::FrameQueue& queue;
      std::optional<detail::OrderedConverter>& converter;
      std::thread& fetcher;
      void operator()() {
        queue.Close();
        if (converter) converter->Stop();
        if (fetcher.joinable()) fetcher.join();
        converter.reset();
      }
      ~Shutdown() { (*this)(); }
    } shutdown{queue, converter, fetcher};

    // The source is called from this one thread, in time order, which lets a
    // decoder run forward instead of seeking for every frame.
    fetcher = std::thread([&] {
      try {
        for (int64_t k = 0; k < total_; ++k) {
          if (Cancelling()) return queue.Close();
          if (!queue.Push(detail::FetchFrame(job_, TimeOf(k)))) return;
        }
        SourceDone();
      } catch (const std::bad_alloc&) {
        fetch_error = detail::kNoMemoryText;
        queue.Close();
      } catch (const std::exception& e) {
        fetch_error = e.what();
        queue.Close();
      }
    });

    // Halving happens on the converting threads, where there is time for it.
    converter.emplace(threads, total_, detail::WindowFor(threads), job_.out_width, job_.out_height,
                      [&](int64_t k) {
                        FrameBuffer frame = queue.Pop(k);
                        if (!frame) return frame;
                        return detail::PrepareFrame(job_, std::move(frame));
                      });

    for (int64_t k = 0; k < total_; ++k) {
      if (Cancelling()) {
        result_.status = ExportStatus::Cancelled;
        return;
      }
      ConvertedFrame converted;
      if (!converter->Next(converted)) {
        const std::string converter_error = converter->error();
        shutdown();
        if (Cancelling())
          result_.status = ExportStatus::Cancelled;
        else
          Failed(!fetch_error.empty() ? fetch_error : converter_error);
        return;
      }
      if (CancelledBeforeTheFile()) return;
      if (!Write(converted)) return Failed(writer_.error());
    }
  }

  const AnimExportJob& job_;
  const ProgressVars& pv_;
  const int64_t total_;
  AnimWriter writer_;
  ExportResult result_;
};

}  // namespace

ExportResult RunAnimExportStreamed(const AnimExportJob& job) {
  detail::FinishedGuard guard{job.progress.finished};
  ExportResult result;
  if (!detail::SizesUsable(job, &result.error_text)) {
    result.status = ExportStatus::Failed;
    return result;
  }
  try {
    StreamedExport run(job);
    return run.Run(detail::ThreadsOf(job));
  } catch (const std::bad_alloc&) {
    result.status = ExportStatus::Failed;
    result.error_text = detail::kNoMemoryText;
    return result;
  } catch (const std::exception& e) {  // e.g. no thread could be started
    result.status = ExportStatus::Failed;
    result.error_text = e.what();
    return result;
  }
}

}  // namespace flickerloom
