#pragma once

// Reads the movie frames of a schedule in output order (k = 0, 1, 2, …) from
// a decoder that runs forward fast and goes back slowly (a seek to the
// keyframe before, then decoding on from there). Forward stretches are read
// as they come. A backward stretch is read in blocks: a block of frames is
// decoded forward once, into memory, and handed out in reverse; while one
// block is handed out, the next one back is decoded, two frames for each
// frame handed out, so that the decoder keeps pace with the road as it does
// going forward, with one seek per block instead of one per frame. Blocks
// start small (the first frame waits for its block) and double up to a
// bound in bytes, so memory stays bounded at any frame size: the block handed
// out and the one decoded hold at most 2 × block_bytes (at least two frames).
// Where the movie's keyframes are known, a block ends at one when it can (its
// earliest frame the first at or after a keyframe): the seek back lands on
// that keyframe, with no frames before the block to decode on the way.
// A bounce keeps copies of the last frames of its forward half, the first
// block of its backward half, so that the turn needs no decoding at all.
//
// Not thread-safe: one caller, as the road's fetch stage is.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ExportChoices.h"
#include "engine/ExportRoad.h"

namespace flickerloom::detail {

// Bytes of frames in one block of a backward stretch. Each block costs a
// seek and the decoder's restart from a keyframe. At 1280×720 32 MB held 9
// frames, which the cut at a keyframe left at one 12-frame group of pictures
// (5 frames at 10 fps from 25): a seek for every group, a seventh more time
// per frame on every processor. 64 MB holds 18, two groups or more.
inline constexpr size_t kBackBlockBytes = 64u << 20;
// Frames of the first block: what the first frame of a backward stretch
// waits for.
inline constexpr int64_t kFirstBackBlock = 4;

class ScheduleReader {
 public:
  // Frames of frame_w × frame_h from `frames` (which may be empty: every
  // frame then black).
  // `keyframes_ms` as ChoicesSource's: ascending, empty when unknown.
  ScheduleReader(const FrameSchedule& schedule, FrameSource frames, int32_t frame_w,
                 int32_t frame_h, std::vector<int64_t> keyframes_ms = {},
                 size_t block_bytes = kBackBlockBytes);

  // The frame of output frame k, zeroed where the source delivers nothing.
  // k is the one after the last read, or any other (read on its own then).
  // Null when `cancel` was seen before a frame had to be decoded.
  FrameBuffer Read(int64_t k, const std::atomic<bool>& cancel);

 private:
  // A block of output frames first .. first + size − 1, all in one backward
  // stretch; frames[i] is that of first + i once decoded (from the last
  // output frame down: ascending movie time).
  struct Block {
    int64_t first = 0;
    int64_t size = 0;
    int64_t decoded = 0;  // frames decoded, from first + size − 1 down
    std::vector<FrameBuffer> frames;
    bool Holds(int64_t k) const { return k >= first && k < first + size; }
    bool Whole() const { return decoded == size; }
  };

  FrameBuffer Fetch(int64_t k) const;
  // Decodes the next frame of `b`; false when a cancel came first.
  bool DecodeOne(Block& b, const std::atomic<bool>& cancel) const;
  // A block from `first` of at most `size` frames, ended at a keyframe when
  // one lies within it.
  Block Sized(int64_t first, int64_t size) const;
  // Starts the block after `after` in its backward stretch, at most twice its size.
  Block Following(const Block& after) const;
  // A bounce's first backward block from the copies of the forward half.
  bool FromTurn(int64_t k);

  const FrameSchedule schedule_;
  const FrameSource frames_;
  const int32_t w_, h_;
  const std::vector<int64_t> keys_;
  const int64_t max_block_;  // frames
  Block current_;            // being handed out
  Block next_;               // being decoded
  // A bounce's forward frames that its first backward block shows again,
  // by movie frame: those from turn_first_ on.
  std::vector<FrameBuffer> turn_;
  int64_t turn_first_ = 0;
};

}  // namespace flickerloom::detail
