/*
 * Turns a frame's shape and a thread count into a number of frames, and weighs whether an
 * estimate's samples can be held at once. Sizes are summed per pixel: RoadFrameBytes for one frame
 * in flight, ReserveBytes for what stays beside them, RunBytes for the ceiling, and RoadWindow
 * divides one by the other. The sums are plain integer arithmetic without shared state; the
 * allocator calls alone act on the whole process.
 */
#include "engine/FrameBudget.h"

#include <malloc.h>

#include <algorithm>

namespace flickerloom::detail {

namespace {

// Widened before the multiplication, so the product is taken in 64 bits; a negative side counts as
// 0.
int64_t Pixels(int32_t w, int32_t h) { return int64_t(std::max(w, 0)) * std::max(h, 0); }

}  // namespace

void ReturnFreedMemory() { malloc_trim(0); }

int64_t RoadFrameBytes(const FrameShape& s) {
  const int64_t in = Pixels(s.width, s.height);
  const int64_t out = Pixels(s.out_width, s.out_height);
  const bool cropped = s.crop_width > 0 && s.crop_height > 0;
  const int32_t rw = cropped ? s.crop_width : s.width, rh = cropped ? s.crop_height : s.height;
  // Compared with the region after the crop: 1920×1080 cut to 640×480 for a 640×480 GIF needs no
  // resized buffer.
  const bool resized = s.out_width != rw || s.out_height != rh;
  int64_t bytes = 4 * in + (cropped ? 4 * Pixels(rw, rh) : 0) + (resized ? 4 * out : 0);
  bytes += (s.fine ? 5 : 2) * out;
  // At least 1, since callers divide by it.
  return std::max<int64_t>(bytes, 1);
}

int64_t DecoderBytes(const FrameShape& s);

int64_t ReserveBytes(const FrameShape& s) {
  const int64_t sequencer = s.fine ? 9 * Pixels(s.out_width, s.out_height) : 0;
  return DecoderBytes(s) + s.fetch_bytes + sequencer;
}

int64_t RunBytes(const FrameShape& s) {
  return std::max(kRunBytes, kBudgetFrames * 4 * Pixels(s.width, s.height));
}

int64_t RoadWindow(int64_t frame_bytes, int threads, int64_t reserve, int64_t run_bytes) {
  frame_bytes = std::max<int64_t>(frame_bytes, 1);
  // A reserve above the run's budget leaves no room rather than a negative count; the clamp below
  // still grants one frame. Fine at 7680×4320: (1062 - 697) MB / 299 MB gives 1.
  const int64_t room = std::max<int64_t>(run_bytes - reserve, 0) / frame_bytes;
  const int64_t window = std::max(kRoadBytes / frame_bytes, std::min(kFewFrames, room));
  return std::clamp<int64_t>(window, 1, WindowFor(threads));
}

int64_t DecoderBytes(const FrameShape& s) {
  return kDecoderPictures * Pixels(s.width, s.height) * 3 / 2;
}

int64_t RoadWindow(const FrameShape& shape, int threads) {
  return RoadWindow(RoadFrameBytes(shape), threads, ReserveBytes(shape), RunBytes(shape));
}

int64_t SeekingRoadWindow(const FrameShape& shape, int threads) {
  const int64_t frame = RoadFrameBytes(shape);
  // Rounded up. Fine at 640×480: 7,372,800 bytes over frames of 2,764,800 make 3 fewer, so 32
  // become 29 on 15 threads.
  const int64_t fewer = (2 * DecoderBytes(shape) + frame - 1) / frame;
  return std::max<int64_t>(RoadWindow(shape, threads) - fewer, 1);
}

int64_t ExportBytes(const FrameShape& shape, int threads) {
  return ReserveBytes(shape) + RoadWindow(shape, threads) * RoadFrameBytes(shape);
}

int64_t HeldSampleBytes(const FrameShape& s, const SampleCount& count, int readers, int threads) {
  const int64_t in = Pixels(s.width, s.height);
  const int64_t out = Pixels(s.out_width, s.out_height);
  const int64_t t = std::max(threads, 1);
  int64_t bytes =
      int64_t(std::max(readers, 1)) * (DecoderBytes(s) + 4 * in) + count.frames * 4 * out;
  if (s.fine) {
    // The sequencers (the seed and one a run), the plans' masks, and an
    // encoding's buffers on each thread.
    bytes += (std::min(count.runs, t) + 1) * 9 * out + count.counted * out +
             std::min(t, count.counted + 1) * 5 * out;
  } else {
    // A stretch encoded from copies on each thread.
    bytes += std::min(t, std::max<int64_t>(count.frames, 1)) * 6 * out;
  }
  return bytes;
}

int64_t EstimateHeldLimit(const FrameShape& shape, int threads) {
  return std::max(ExportBytes(shape, threads), kSmallHeldBytes);
}

int HeldReaders(const FrameShape& shape, const SampleCount& count, int readers, int threads,
                int64_t limit) {
  // Bytes grow with the readers, so the first count that fits, going down, is the largest.
  for (int r = std::max(readers, 1); r >= 1; --r)
    if (HeldSampleBytes(shape, count, r, threads) <= limit) return r;
  return 0;
}

}  // namespace flickerloom::detail

namespace flickerloom {

void SetUpAllocatorForFrames() {
  mallopt(M_ARENA_MAX, detail::kAllocatorArenas);
  mallopt(M_MMAP_THRESHOLD, detail::kAllocatorMapBytes);
  mallopt(M_TRIM_THRESHOLD, detail::kAllocatorTrimBytes);
}

}  // namespace flickerloom
