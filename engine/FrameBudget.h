#pragma once

// How many frames an export, an estimate or a preview holds at once: by the
// bytes a frame holds against one budget, not by a count per core. Every
// road (ExportRoad.h) takes its window from RoadWindow, and the estimate's
// samples take their count of readers and whether they are held at once
// from here too.
//
// The budget, and why. A run is meant to peak at no more than 1 GB, or 8
// source frames when a frame is larger than an eighth of that (7680×4320:
// 133 MB a frame, 1.06 GB for 8), whatever the thread count. Measured on
// H.264 at 7680×4320 with 15 threads, when the window was 2 × threads + 2
// frames: the classic export peaked at 2.4 GB, at quality 90 at 3.1 GB, its
// estimate at 3.9 GB; 60 s of 1280×720 at quality 90 at 298 MB. What a run
// holds besides its frames in flight (its reserve, ReserveBytes):
//   - the decoder: about 8 pictures of w × h × 1.5 bytes (4:2:0) with the one
//     decoder thread Framewell gives a frame that large (400 MB at
//     7680×4320), fewer bytes for small frames even with 8 threads;
//   - what the fetch stage keeps between frames (a backward stretch's blocks);
//   - the fine encoder's sequencer: what each pixel shows, the frame before
//     and each pixel's mark, 9 bytes a pixel of the GIF (300 MB at 8K).
// The frames in flight get kRoadBytes: 128 MB keeps 15 frames of 1280×720
// at quality 90 in flight, one for each of 15 threads (the peak stays near
// 200 MB however many threads there are; 19 frames took 245 MB),
// and the full 2 × threads + 2 of 640×480 up to 22 threads. Larger frames
// get kFewFrames at least, as long as they and the reserve fit in the run's
// budget (3840×2160 at quality 90: 4 frames), else as many as fit, at least
// one (7680×4320 at quality 90: one; classic: three): a wide frame runs with
// fewer frames in flight, and more slowly (8K at quality 90 on 15 threads:
// 12 s where 32 frames took 7 s, and 0.94 GB where they took 3 GB).

#include <cstdint>

namespace flickerloom::detail {

inline constexpr int64_t kRunBytes = 1000LL * 1000 * 1000;  // the run's peak, at most
inline constexpr int64_t kBudgetFrames = 8;                 // ... or this many source frames
inline constexpr int64_t kRoadBytes = 128LL * 1000 * 1000;  // frames in flight, small frames
inline constexpr int64_t kFewFrames = 4;                    // frames in flight, large frames
// Decoded pictures a decoder holds (see above), in 4:2:0 bytes.
inline constexpr int64_t kDecoderPictures = 8;

// Frames on the road that keep every thread busy while the writer waits for
// the oldest: the most a window holds, however small the frames.
inline int64_t WindowFor(int threads) { return int64_t(threads < 1 ? 1 : threads) * 2 + 2; }

// The allocator, set up for frames by the programs at start-up, before any
// thread runs (SetUpAllocatorForFrames). Each thread that frees frames keeps
// an arena of its own, with the pages of what it freed, unless arenas are
// shared: 60 s of 1280×720 at quality 90 on 15 threads peaked at 249 MB with
// an arena per thread and 198 MB with 4, for the same processor time (the
// frames' buffers are few and large: the arenas' locks are seldom waited
// for). And buffers of 16 MiB and more come from and go back to the system
// each time, where the allocator would otherwise keep the per-pixel buffers
// of a frame up to 32 MiB (7680×4320: 33 MB a byte a pixel) once it had seen
// a larger one freed: 140 MB less at 8K. Fixing that threshold fixes the
// one past which the top of a heap goes back to the system, at 128 KB: a
// frame's buffers would go and come again each time (0.25 s more system
// time in 200 frames of 1280×720 on one thread); past 8 MiB they stay about
// (0.07 s, as with the thresholds left to move; 32 MiB kept 9 MB more).
inline constexpr int kAllocatorArenas = 4;
inline constexpr int kAllocatorMapBytes = 16 << 20;
inline constexpr int kAllocatorTrimBytes = 8 << 20;

// Gives the pages the allocator keeps of freed buffers back to the system:
// where a run of frames ends and another begins that holds nothing of it
// (the estimate's runs, which each start from the range's first frame).
void ReturnFreedMemory();

// The shape of a run's frames: the source's size, the GIF's, and the encoder.
struct FrameShape {
  int32_t width = 0;  // of the source frames
  int32_t height = 0;
  int32_t out_width = 0;  // of the GIF's frames
  int32_t out_height = 0;
  bool fine = false;  // the fine encoder, else the classic one
  // The region cut out of the source before the resize; 0: no crop.
  int32_t crop_width = 0;
  int32_t crop_height = 0;
  // Bytes the fetch stage keeps between frames (the blocks of a backward
  // stretch, ScheduleReader.h).
  int64_t fetch_bytes = 0;
};

// Every full-size buffer one frame may hold on its way along the road: the
// source frame (4 bytes a pixel), the cropped one (4 bytes a pixel of the
// region) with a crop, the resized one (4 bytes a pixel of the GIF) when the
// size changes; then, at the GIF's size, for the classic
// encoder the indices and the encoded image (1 byte a pixel each), for the
// fine one the mask of drawn pixels, the activity map, the indices, the
// lossy LZW's codes and the encoded image (1 byte a pixel each).
int64_t RoadFrameBytes(const FrameShape& shape);

// What a run holds besides its frames in flight: the decoder's pictures of
// the source, what the fetch stage keeps, and the fine encoder's sequencer.
int64_t ReserveBytes(const FrameShape& shape);

// The most a run of these frames may hold: max(kRunBytes, kBudgetFrames source
// frames).
int64_t RunBytes(const FrameShape& shape);

// Frames on a road at once for frames of `frame_bytes` (RoadFrameBytes) on
// `threads` threads, with `reserve` (ReserveBytes) held beside them: as many
// as kRoadBytes holds, at least kFewFrames while they fit in the run's
// budget beside the reserve (run_bytes, RunBytes), at least one, and never
// more than WindowFor(threads).
int64_t RoadWindow(int64_t frame_bytes, int threads, int64_t reserve = 0,
                   int64_t run_bytes = kRunBytes);
// The same for a shape.
int64_t RoadWindow(const FrameShape& shape, int threads);

// The window of a road that reads the movie by seeking from place to place,
// as the estimate's samples along a road do: a decoder that has just
// sought holds more pictures than one decoding on (at 640×480 two
// decoders' worth by kDecoderPictures: 7.5 MB), so the road holds that many
// bytes of frames fewer than RoadWindow, at least one, and takes no more
// than the export.
int64_t SeekingRoadWindow(const FrameShape& shape, int threads);

// What an export of these frames holds at most on `threads` threads: its
// reserve and its window of frames.
int64_t ExportBytes(const FrameShape& shape, int threads);

// The estimate's samples held at once (ChoicesSamples.h), for the reader
// count the bytes allow.
struct SampleCount {
  int64_t frames = 0;   // sampled frames, held at the GIF's size
  int64_t runs = 0;     // fine: runs sequenced side by side, each with a sequencer of its own
  int64_t counted = 0;  // fine: counted frames, each with its plan's mask until encoded
};

// What the samples take when held at once, fetched by `readers` threads
// each with a decoder of its own and the source frame it is fetching, and
// encoded on `threads` threads.
int64_t HeldSampleBytes(const FrameShape& shape, const SampleCount& count, int readers,
                        int threads);

// Samples of at most this many bytes may always be held: a small part of
// what the program itself takes (about 60 MB with a movie open).
inline constexpr int64_t kSmallHeldBytes = 8LL * 1000 * 1000;

// The estimate's samples may take what the export they predict takes, or
// kSmallHeldBytes when that is more.
int64_t EstimateHeldLimit(const FrameShape& shape, int threads);

// The most readers, up to `readers`, whose held samples stay within
// `limit` bytes; 0 when even one reader's do not: the samples then go along
// a road instead, a few at a time (ChoicesPrediction.h).
int HeldReaders(const FrameShape& shape, const SampleCount& count, int readers, int threads,
                int64_t limit);

}  // namespace flickerloom::detail

namespace flickerloom {

// Sets the allocator up for frames (detail::kAllocatorArenas and
// detail::kAllocatorMapBytes): once, at the start of a program.
void SetUpAllocatorForFrames();

}  // namespace flickerloom
