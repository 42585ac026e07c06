#include "engine/ExportPipeline.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <stdexcept>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "image/ZarpImgFunc.h"

namespace flickerloom::detail {

namespace {
size_t FrameBytes(int32_t w, int32_t h) { return size_t(w) * size_t(h) * 4; }
}  // namespace

bool SizesUsable(const AnimExportJob& job, ExportFailure* why) {
  auto fits = [](int32_t w, int32_t h, int32_t max_side) {
    return w >= 1 && h >= 1 && w <= max_side && h <= max_side &&
           int64_t(w) * h <= int64_t(INT32_MAX) / 4;
  };
  if (fits(job.width, job.height, INT32_MAX) && fits(job.out_width, job.out_height, 65535))
    return true;
  *why = FrameSizeFailure(job.width, job.height, job.out_width, job.out_height);
  return false;
}

bool SizesUsable(const AnimExportJob& job, std::string* why) {
  ExportFailure failure;
  if (SizesUsable(job, &failure)) return true;
  *why = failure.text;
  return false;
}

int64_t WindowOf(const AnimExportJob& job, int threads) {
  return RoadWindow(FrameShape{job.width, job.height, job.out_width, job.out_height, false},
                    threads);
}

FrameBuffer FetchFrame(const AnimExportJob& job, int32_t ms) {
  // Value-initialised: a frame the source cannot deliver is black, never
  // whatever the memory held.
  FrameBuffer frame = std::make_unique<uint8_t[]>(FrameBytes(job.width, job.height));
  if (job.source) job.source(ms, frame.get());
  return frame;
}

FrameBuffer PrepareFrame(const AnimExportJob& job, FrameBuffer frame) {
  if (job.out_width == job.width && job.out_height == job.height) return frame;
  FrameBuffer out(new uint8_t[FrameBytes(job.out_width, job.out_height)]);
  ZarpImgFunc::ResizeBilinear(frame.get(), job.width, job.height, FMT_RGBA32, out.get(),
                              job.out_width, job.out_height);
  return out;
}

void ConvertFrame(FrameBuffer frame, int32_t w, int32_t h, ConvertedFrame& out) {
  CQuantizer quantizer(256, 8);
  quantizer.ProcessRawImg32(frame.get(), w, h);
  std::memset(out.palette, 0, sizeof out.palette);
  uint32_t count = 0;
  quantizer.GetPaletteColors(quantizer.root, out.palette, &count);
  // The quantizer gives red in byte 0; the frame has blue there. Matching
  // and diffusion treat the three components alike, so dithering the frame
  // as it is onto the palette with bytes 0 and 2 exchanged gives the same
  // indices as exchanging them in every pixel, without that pass.
  uint32_t palette[256];
  std::memcpy(palette, out.palette, sizeof palette);
  ZarpImgDither::BGRsToRGBs(palette, 256);
  out.indices.reset(new uint8_t[size_t(w) * size_t(h)]);
  ZarpImgDither::DoDither32(reinterpret_cast<uint32_t*>(frame.get()), w, h, palette,
                            out.indices.get());
  frame.reset();
}

ZarpGIFFile::GraphicControlExtension FrameControl(uint16_t delay) {
  ZarpGIFFile::GraphicControlExtension gce;
  gce.BlockSize = 4;
  gce.Flags = 0;  // no transparency, no disposal, no user input
  gce.DelayTime = delay;
  gce.TransparentIndex = 0;
  return gce;
}

bool EncodeFrame(ConvertedFrame& f, int32_t w, int32_t h, uint16_t delay,
                 ZarpGIFFile::EncodedImage& out, GifError* error) {
  const ZarpGIFFile::GraphicControlExtension gce = FrameControl(delay);
  ZarpGIFFile::ImageLayout layout;
  layout.Width = w;
  layout.Height = h;
  layout.Control = &gce;
  layout.Palette = f.palette;
  if (!ZarpGIFFile::EncodeImage(f.indices.get(), layout, out, error)) return false;
  f.indices.reset();
  return true;
}

ToldSchedule::ToldSchedule(const ScheduleNotice& notice, int64_t count,
                           const std::function<int32_t(int64_t)>& time_of)
    : notice_(notice) {
  if (!notice_ || count <= 0 || count > kMaxToldTimes) return;
  std::vector<int64_t> times(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) times[size_t(k)] = time_of(k);
  notice_(times);
  told_ = true;
}

ToldSchedule::~ToldSchedule() {
  // The end of an export that is failing already: the movie keeps the
  // schedule, and a later call off it ends it there.
  try {
    Done();
  } catch (...) {
  }
}

void ToldSchedule::Done() {
  if (!told_) return;
  told_ = false;
  notice_({});
}

std::function<bool(RoadFrame&)> ClassicFetch(const AnimExportJob& job,
                                             std::function<void(const RoadFrame&)> fetched) {
  return [&job, fetched = std::move(fetched)](RoadFrame& f) {
    if (job.progress.want_kill->load()) return false;
    f.time_ms = ClassicTimeOf(job, f.index);
    f.delay = kFrameDelay;
    f.pixels = FetchFrame(job, f.time_ms);
    // A cancel may have cut the capture short: that frame is not the movie's.
    if (job.progress.want_kill->load()) return false;
    f.width = job.width;
    f.height = job.height;
    if (fetched) fetched(f);
    return true;
  };
}

RoadStages ClassicStages(const AnimExportJob& job) {
  RoadStages stages;
  if (job.out_width != job.width || job.out_height != job.height)
    stages.prepare = [&job](RoadFrame& f) {
      f.pixels = PrepareFrame(job, std::move(f.pixels));
      f.width = job.out_width;
      f.height = job.out_height;
    };
  stages.convert = [](RoadFrame& f) {
    ConvertFrame(std::move(f.pixels), f.width, f.height, f.converted);
  };
  stages.encode = [](RoadFrame& f) {
    GifError failure = GifError::None;
    if (!EncodeFrame(f.converted, f.width, f.height, f.delay, f.encoded, &failure))
      throw GifFailed(failure);
  };
  return stages;
}

// ---------------------------------------------------------------------------

ZarpGIFFile::HeaderOptions ClassicHeader() {
  ZarpGIFFile::HeaderOptions classic;
  classic.LoopCount = 0;
  return classic;
}

AnimWriter::AnimWriter(std::string file_name, int32_t width, int32_t height,
                       const ZarpGIFFile::HeaderOptions& header, Placement placement)
    : file_(std::move(file_name), placement == Placement::Beside),
      width_(width),
      height_(height),
      header_(header) {}

AnimWriter::~AnimWriter() { Discard(); }

bool AnimWriter::Open() {
  const std::string comment = AnimComment();
  if (!gif_.OpenForWriting(file_.path().c_str(), width_, height_, header_)) {
    Fail();
    file_.Discard();
    return false;
  }
  opened_ = true;
  if (!gif_.WriteComment(comment.c_str())) return Fail();
  return true;
}

bool AnimWriter::Write(const ZarpGIFFile::EncodedImage& image) {
  if (!gif_.WriteEncodedImage(image)) return Fail();
  ++written_;
  return true;
}

bool AnimWriter::Close() {
  if (!opened_) return !error_.failed();
  if (error_.failed()) {
    Discard();
    return false;
  }
  opened_ = false;
  if (!gif_.CloseFile()) {
    Fail();
    file_.Discard();
    return false;
  }
  std::string why;
  int err = 0;
  if (!file_.Place(&why, &err)) {
    error_ = PlacingFailure(why, err);
    return false;
  }
  return true;
}

void AnimWriter::Discard() {
  if (opened_) {
    opened_ = false;
    gif_.CloseFile();
  }
  file_.Discard();
}

bool AnimWriter::Fail() {
  if (!error_.failed())
    error_ = gif_.Error != GifError::None ? GifFailure(gif_.Error, gif_.ErrorText, gif_.SystemError)
                                          : FailureOf(ExportError::WriteFailed);
  return false;
}

// ---------------------------------------------------------------------------

void PendingEnd::Settle(int64_t frames) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (frames_) return;
    frames_ = frames;
  }
  settled_.notify_all();
}

bool PendingEnd::Settled() const {
  std::lock_guard<std::mutex> lock(m_);
  return frames_.has_value();
}

int64_t PendingEnd::Wait() const {
  std::unique_lock<std::mutex> lock(m_);
  settled_.wait(lock, [&] { return frames_.has_value(); });
  return *frames_;
}

namespace {

class WriterLoop {
 public:
  WriterLoop(FrameRoad& road, AnimWriter& writer, const WriteLoop& loop)
      : road_(road), writer_(writer), loop_(loop), total_(loop.total) {
    result_.frames_total = loop.total;
  }

  ExportResult Run() {
    Go();
    // A failed export leaves nothing under the name but what was there. A
    // file that could not be closed whole (or put in place) is a failure,
    // even after a cancel.
    if (result_.status == ExportStatus::Failed)
      writer_.Discard();
    else if (!writer_.Close())
      Failed(writer_.error());
    result_.frames_written = writer_.written();
    return result_;
  }

 private:
  bool Cancelling() const { return loop_.progress->want_kill->load(); }
  void Failed(const ExportFailure& failure) { result_.Fail(failure); }
  void Cancelled() { result_.status = ExportStatus::Cancelled; }

  bool Open() {
    if (writer_.opened()) return true;
    loop_.progress->step->store(2);
    if (writer_.Open()) return true;
    Failed(writer_.error());
    return false;
  }

  // Writes the held frame, with the delays of the frames merged into it.
  bool WriteHeld() {
    if (!held_) return true;
    held_ = false;
    if (held_delay_ != frame_.delay) frame_.encoded.SetDelay(held_delay_);
    if (!writer_.Write(frame_.encoded)) {
      Failed(writer_.error());
      return false;
    }
    frame_ = RoadFrame{};
    loop_.progress->percent->store(float(done_) / float(total_));
    if (loop_.frame_written) loop_.frame_written(writer_.written());
    return true;
  }

  // Takes the road's frames into memory while its length is pending, so
  // that the road runs on meanwhile, then keeps those before the end. False
  // when the end came to none: no file.
  bool AwaitEnd() {
    int64_t bytes = 0;
    bool more = true;
    while (more && bytes < kRoadBytes && !loop_.end->Settled()) {
      RoadFrame f;
      more = road_.Next(f);
      if (!more) break;
      // Only what the writer needs stays.
      f.pixels.reset();
      f.converted.indices.reset();
      f.extra.reset();
      bytes += int64_t(f.encoded.Bytes.size());
      waiting_.push_back(std::move(f));
    }
    const int64_t frames = loop_.end->Wait();
    if (frames < 0) {
      Cancelled();
      return false;
    }
    road_.EndAt(frames);
    total_ = frames;
    result_.frames_total = frames;
    while (!waiting_.empty() && waiting_.back().index >= frames) waiting_.pop_back();
    return true;
  }

  // The next frame in order: those taken while the end was pending first.
  bool Next(RoadFrame& f) {
    if (waiting_.empty()) return road_.Next(f);
    f = std::move(waiting_.front());
    waiting_.pop_front();
    return true;
  }

  void Go() {
    if (loop_.end && !AwaitEnd()) return;
    for (;;) {
      if (Cancelling()) {
        // The frame held back is whole: it goes into the file.
        if (writer_.opened() && !WriteHeld()) return;
        return Cancelled();
      }
      RoadFrame f;
      if (!Next(f)) break;
      if (f.dropped && held_) {
        held_delay_ = uint16_t(std::min<uint32_t>(0xFFFF, uint32_t(held_delay_) + f.delay));
        done_ = f.index + 1;
        continue;
      }
      // A cancel before the file exists leaves no file, even with a frame
      // ready for it.
      if (!writer_.opened() && Cancelling()) return Cancelled();
      if (!Open() || !WriteHeld()) return;
      frame_ = std::move(f);
      held_ = true;
      held_delay_ = frame_.delay;
      done_ = frame_.index + 1;
      if (!loop_.frames_may_drop && !WriteHeld()) return;
    }
    const ExportFailure failure = road_.failure();
    if (failure.failed()) return Failed(failure);
    if (!road_.complete()) return Cancelled();  // the fetch was stopped by a cancel
    if (Open()) WriteHeld();
  }

  FrameRoad& road_;
  AnimWriter& writer_;
  const WriteLoop& loop_;
  int64_t total_;  // frames of the schedule, once known
  ExportResult result_;
  std::deque<RoadFrame> waiting_;  // taken while the end was pending, in order
  RoadFrame frame_;                // held back until the next frame is known
  bool held_ = false;
  uint16_t held_delay_ = 0;
  int64_t done_ = 0;  // frames of the schedule written or merged
};

}  // namespace

ExportResult WriteRoad(FrameRoad& road, AnimWriter& writer, const WriteLoop& loop) {
  return WriterLoop(road, writer, loop).Run();
}

}  // namespace flickerloom::detail
