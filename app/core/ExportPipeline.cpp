/*
 * Turns source frames into GIF images and moves them between threads. A frame is fetched, resized
 * if needed, reduced to a palette and indices, compressed, and then written by AnimWriter.
 * OrderedConverter, FrameHalver and FrameQueue each guard their state with one mutex and one
 * condition variable, and wake every waiter after a change because producers and consumers share
 * that variable. Both FrameQueue and OrderedConverter place frame k at k modulo their size, which
 * keeps the order without sorting.
 */
#include "app/core/ExportPipeline.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "image/ZarpImgFunc.h"

namespace flickerloom::detail {

namespace {
// Widened before multiplying, so the product is not computed in 32 bits.
size_t FrameBytes(int32_t w, int32_t h) { return size_t(w) * size_t(h) * 4; }
}  // namespace

// The area limit is 536870911 pixels, so that four bytes per pixel still fit a signed 32-bit
// offset. At width 65535 a height of 8192 passes (536862720 pixels) and 8193 does not. Only the
// output is held to 65535 a side.
bool SizesUsable(const AnimExportJob& job, std::string* why) {
  auto fits = [](int32_t w, int32_t h, int32_t max_side) {
    return w >= 1 && h >= 1 && w <= max_side && h <= max_side &&
           int64_t(w) * h <= int64_t(INT32_MAX) / 4;
  };
  if (fits(job.width, job.height, INT32_MAX) && fits(job.out_width, job.out_height, 65535))
    return true;
  *why = "The frame size " + std::to_string(job.width) + " x " + std::to_string(job.height) +
         " (GIF " + std::to_string(job.out_width) + " x " + std::to_string(job.out_height) +
         ") cannot be exported.";
  return false;
}

FrameBuffer FetchFrame(const AnimExportJob& job, int32_t ms) {
  // Value-initialised: a frame the source cannot deliver is black, never
  // whatever the memory held.
  FrameBuffer frame = std::make_unique<uint8_t[]>(FrameBytes(job.width, job.height));
  if (job.source) job.source(ms, frame.get());
  return frame;
}

FrameBuffer PrepareFrame(const AnimExportJob& job, FrameBuffer frame) {
  // At equal sizes the same buffer is handed back, with no copy.
  if (job.out_width == job.width && job.out_height == job.height) return frame;
  FrameBuffer out(new uint8_t[FrameBytes(job.out_width, job.out_height)]);
  ZarpImgFunc::ResizeBilinear(frame.get(), job.width, job.height, FMT_RGBA32, out.get(),
                              job.out_width, job.out_height);
  return out;
}

void ConvertFrame(FrameBuffer frame, int32_t w, int32_t h, ConvertedFrame& out) {
  CQuantizer quantizer(256, 8);
  // Must see the pixels before the swap below, while dithering must come after it, so that frame
  // and palette agree on the byte order.
  quantizer.ProcessRawImg32(frame.get(), w, h);
  // Entries the quantizer leaves unfilled are then zero instead of indeterminate.
  std::memset(out.palette, 0, sizeof out.palette);
  uint32_t count = 0;
  quantizer.GetPaletteColors(quantizer.root, out.palette, &count);
  // The quantizer gives red in byte 0; the frame has blue there.
  ZarpImgDither::BGRsToRGBs(reinterpret_cast<uint32_t*>(frame.get()), w * h);
  out.indices.reset(new uint8_t[size_t(w) * size_t(h)]);
  ZarpImgDither::DoDither32(reinterpret_cast<uint32_t*>(frame.get()), w, h, out.palette,
                            out.indices.get());
  frame.reset();
}

ZarpGIFFile::GraphicControlExtension FrameControl() {
  ZarpGIFFile::GraphicControlExtension gce;
  gce.BlockSize = 4;
  gce.Flags = 0;  // no transparency, no disposal, no user input
  gce.DelayTime = kFrameDelay;
  gce.TransparentIndex = 0;
  return gce;
}

// On success the indices are gone and f.encoded holds the image, which is what makes
// AnimWriter::Write choose the encoded bytes. On failure the indices stay.
bool EncodeFrame(ConvertedFrame& f, int32_t w, int32_t h, std::string* error) {
  const ZarpGIFFile::GraphicControlExtension gce = FrameControl();
  ZarpGIFFile::ImageLayout layout;
  layout.Width = w;
  layout.Height = h;
  layout.Control = &gce;
  layout.Palette = f.palette;
  const char* why = nullptr;
  if (!ZarpGIFFile::EncodeImage(f.indices.get(), layout, f.encoded, &why)) {
    *error = why;
    return false;
  }
  f.indices.reset();
  return true;
}

// ---------------------------------------------------------------------------

OrderedConverter::OrderedConverter(int threads, int64_t total, int64_t window, int32_t w, int32_t h,
                                   Take take)
    : total_(total),
      window_(window < 1 ? 1 : window),
      w_(w),
      h_(h),
      take_(std::move(take)),
      slots_(size_t(window_)) {
  workers_.reserve(size_t(threads));
  try {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    // No thread to be had: end those that started before giving up.
    Stop();
    // A constructor that throws gets no destructor call, and destroying a thread that is still
    // joinable would end the program.
    for (std::thread& t : workers_) t.join();
    throw;
  }
}

OrderedConverter::~OrderedConverter() {
  Stop();
  for (std::thread& t : workers_) t.join();
}

// Only raises the flag. A worker inside take_ is not interrupted, so whatever take_ waits on must
// be released separately before the destructor can join.
void OrderedConverter::Stop() {
  std::lock_guard<std::mutex> lock(m_);
  stop_ = true;
  cv_.notify_all();
}

std::string OrderedConverter::error() const {
  std::lock_guard<std::mutex> lock(m_);
  return error_;
}

void OrderedConverter::Work() {
  for (;;) {
    int64_t k;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [this] {
        // Keeps two live frames out of one slot. With a window of 8, frame 8 shares slot 0 with
        // frame 0 and is not taken until frame 0 has been handed out.
        return stop_ || next_take_ >= total_ || next_take_ < next_out_ + window_;
      });
      if (stop_ || next_take_ >= total_) return;
      // Numbered under the lock, so no two workers get the same frame; the slow work below runs
      // unlocked.
      k = next_take_++;
    }
    ConvertedFrame converted;
    bool stopped = false;  // upstream stopped; it knows why
    std::string failure;
    try {
      FrameBuffer frame = take_(k);
      if (!frame)
        stopped = true;
      else {
        ConvertFrame(std::move(frame), w_, h_, converted);
        if (!EncodeFrame(converted, w_, h_, &failure) && failure.empty())
          failure = "Failed to compress image data.";
      }
    } catch (const std::bad_alloc&) {
      failure = kNoMemoryText;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    std::lock_guard<std::mutex> lock(m_);
    if (stopped || !failure.empty()) {
      // A stop from upstream leaves the text empty, which lets the caller tell it from a failed
      // conversion.
      if (error_.empty()) error_ = failure;
      stop_ = true;
    } else {
      Slot& slot = slots_[size_t(k % window_)];
      slot.frame = std::move(converted);
      slot.ready = true;
    }
    cv_.notify_all();
  }
}

// Meant for one calling thread and at most total_ calls: a further call would wait for a frame
// that no worker will produce. A frame already in its slot is still handed out after a stop.
bool OrderedConverter::Next(ConvertedFrame& out) {
  std::unique_lock<std::mutex> lock(m_);
  Slot& slot = slots_[size_t(next_out_ % window_)];
  cv_.wait(lock, [&] { return stop_ || slot.ready; });
  if (!slot.ready) return false;
  out = std::move(slot.frame);
  slot.ready = false;
  ++next_out_;
  cv_.notify_all();
  return true;
}

// ---------------------------------------------------------------------------

FrameHalver::FrameHalver(const AnimExportJob& job, int threads)
    : job_(job), max_waiting_(size_t(threads) * 2) {
  workers_.reserve(size_t(threads));
  try {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    throw;
  }
}

FrameHalver::~FrameHalver() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    cv_.notify_all();
  }
  for (std::thread& t : workers_) t.join();
}

// The slot is written later by a worker, so it must stay valid and in place until Finish returns
// true or the halver is destroyed.
void FrameHalver::Add(FrameBuffer frame, FrameBuffer* slot) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return stop_ || waiting_.size() < max_waiting_; });
  waiting_.push_back({std::move(frame), slot});
  cv_.notify_all();
}

bool FrameHalver::Finish() {
  std::unique_lock<std::mutex> lock(m_);
  // An error ends the wait at once, even while other workers are still storing results.
  cv_.wait(lock, [this] { return !error_.empty() || (waiting_.empty() && busy_ == 0); });
  return error_.empty();
}

std::string FrameHalver::error() const {
  std::lock_guard<std::mutex> lock(m_);
  return error_;
}

void FrameHalver::Work() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
      // Stopping drops the frames still queued.
      if (stop_) return;
      item = std::move(waiting_.front());
      waiting_.erase(waiting_.begin());
      // Counted under the same lock that removes the item, otherwise Finish could see an empty
      // list and no busy worker while a frame is still in hand.
      ++busy_;
      cv_.notify_all();
    }
    std::string failure;
    try {
      *item.slot = PrepareFrame(job_, std::move(item.frame));
    } catch (const std::bad_alloc&) {
      failure = kNoMemoryText;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    std::lock_guard<std::mutex> lock(m_);
    --busy_;
    if (!failure.empty() && error_.empty()) error_ = failure;
    cv_.notify_all();
  }
}

// ---------------------------------------------------------------------------

FrameQueue::FrameQueue(int64_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity), ring_(size_t(capacity_)) {}

// For a single pushing thread, since the slot is chosen before the wait. A null pointer marks a
// free slot, so the frame must not be null. With a capacity of 5, frame 5 waits until frame 0 has
// left slot 0.
bool FrameQueue::Push(FrameBuffer frame) {
  std::unique_lock<std::mutex> lock(m_);
  FrameBuffer& slot = ring_[size_t(pushed_ % capacity_)];
  // The slot is free once the frame capacity places earlier was taken.
  cv_.wait(lock, [&] { return closed_ || !slot; });
  if (closed_) return false;
  slot = std::move(frame);
  ++pushed_;
  cv_.notify_all();
  return true;
}

// Converters may ask out of order, but each k only once, because taking a frame empties its slot.
FrameBuffer FrameQueue::Pop(int64_t k) {
  std::unique_lock<std::mutex> lock(m_);
  FrameBuffer& slot = ring_[size_t(k % capacity_)];
  cv_.wait(lock, [&] { return closed_ || pushed_ > k; });
  // Closing wins over a frame already pushed, so a producer that finishes normally must leave the
  // queue open for the converters to drain.
  if (closed_) return nullptr;
  FrameBuffer frame = std::move(slot);
  cv_.notify_all();
  return frame;
}

void FrameQueue::Close() {
  std::lock_guard<std::mutex> lock(m_);
  closed_ = true;
  cv_.notify_all();
}

// ---------------------------------------------------------------------------

AnimWriter::AnimWriter(const AnimExportJob& job, int64_t total)
    : job_(job), total_(total), gce_(FrameControl()) {}

// The result is lost here; a caller that needs to know whether the file is whole calls Close
// itself first.
AnimWriter::~AnimWriter() { Close(); }

bool AnimWriter::Open() {
  const std::string comment = AnimComment();
  if (!gif_.OpenForWriting(job_.file_name.c_str(), job_.out_width, job_.out_height, nullptr, false,
                           true, true))
    return Fail();
  // Set before the comment is written, so that a failure there still leads Close to close the
  // file.
  opened_ = true;
  if (!gif_.WriteComment(comment.c_str())) return Fail();
  return true;
}

bool AnimWriter::Write(ConvertedFrame& f) {
  if (!f.encoded.Bytes.empty()) {
    if (!gif_.WriteEncodedImage(f.encoded)) return Fail();
    f.encoded = {};
  } else {
    if (!gif_.WriteImage(f.indices.get(), job_.out_width, job_.out_height, f.palette, 0, 0, false,
                         &gce_))
      return Fail();
    f.indices.reset();
  }
  ++written_;
  // A fraction, not a percentage: 30 of 120 frames stores 0.25.
  job_.progress.percent->store(float(written_) / float(total_));
  if (job_.frame_written) job_.frame_written(written_);
  return true;
}

bool AnimWriter::Close() {
  if (!opened_) return true;
  // Cleared first, so the destructor does not close the file a second time, even when this close
  // fails.
  opened_ = false;
  if (!gif_.CloseFile()) return Fail();
  return true;
}

bool AnimWriter::Fail() {
  // Later failures keep the first text, which is nearest the cause.
  if (error_.empty())
    error_ = gif_.ErrorText[0] ? std::string(gif_.ErrorText) : "Could not write the GIF file.";
  return false;
}

}  // namespace flickerloom::detail
