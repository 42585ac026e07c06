// The schedule's frames in output order, backward stretches in blocks.

#include "engine/ScheduleReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace flickerloom::detail {

ScheduleReader::ScheduleReader(const FrameSchedule& schedule, FrameSource frames, int32_t frame_w,
                               int32_t frame_h, std::vector<int64_t> keyframes_ms,
                               size_t block_bytes)
    : schedule_(schedule),
      frames_(std::move(frames)),
      w_(frame_w),
      h_(frame_h),
      keys_(std::move(keyframes_ms)),
      max_block_(std::max<int64_t>(
          1, int64_t(block_bytes / std::max<size_t>(1, size_t(frame_w) * size_t(frame_h) * 4)))) {
  if (schedule_.direction == Direction::Bounce && schedule_.frames >= 3) {
    // The backward half shows movie frames frames − 2 down to 1.
    turn_first_ = std::max<int64_t>(1, schedule_.frames - 1 - max_block_);
    turn_.resize(size_t(schedule_.frames - 1 - turn_first_));
  }
}

FrameBuffer ScheduleReader::Fetch(int64_t k) const {
  // Value-initialised: a frame the source cannot deliver is black.
  FrameBuffer f = std::make_unique<uint8_t[]>(size_t(w_) * size_t(h_) * 4);
  if (frames_) frames_(schedule_.TimeOf(k), f.get());
  return f;
}

bool ScheduleReader::DecodeOne(Block& b, const std::atomic<bool>& cancel) const {
  if (cancel.load()) return false;
  const int64_t i = b.size - 1 - b.decoded;
  b.frames[size_t(i)] = Fetch(b.first + i);
  ++b.decoded;
  return true;
}

ScheduleReader::Block ScheduleReader::Sized(int64_t first, int64_t size) const {
  Block b;
  b.first = first;
  b.size = std::max<int64_t>(size, 0);
  if (b.size > 1 && !keys_.empty()) {
    // Times fall through the block: its first frame is its latest.
    const int64_t latest = schedule_.TimeOf(first), earliest = schedule_.TimeOf(first + size - 1);
    const auto key = std::lower_bound(keys_.begin(), keys_.end(), earliest);
    if (key != keys_.end() && *key > earliest && *key <= latest) {
      // The frames before that keyframe go to the next block, which decodes
      // them from the keyframe before them.
      while (b.size > 1 && schedule_.TimeOf(first + b.size - 1) < *key) --b.size;
    }
  }
  b.frames.resize(size_t(b.size));
  return b;
}

ScheduleReader::Block ScheduleReader::Following(const Block& after) const {
  const int64_t first = after.first + after.size;
  return Sized(first, std::min({max_block_, 2 * after.size, schedule_.count - first}));
}

bool ScheduleReader::FromTurn(int64_t k) {
  if (turn_.empty() || k != schedule_.frames) return false;
  for (const FrameBuffer& f : turn_)
    if (!f) return false;  // the forward half was not read in order
  Block b;
  b.first = k;
  b.size = b.decoded = int64_t(turn_.size());
  // Output frame k + i shows movie frame frames − 2 − i.
  for (int64_t i = 0; i < b.size; ++i)
    b.frames.push_back(std::move(turn_[size_t(schedule_.frames - 2 - i - turn_first_)]));
  turn_.clear();
  current_ = std::move(b);
  return true;
}

FrameBuffer ScheduleReader::Read(int64_t k, const std::atomic<bool>& cancel) {
  if (!schedule_.Backward(k)) {
    if (cancel.load()) return nullptr;
    FrameBuffer f = Fetch(k);
    const int64_t at = k - turn_first_;
    if (!turn_.empty() && at >= 0 && at < int64_t(turn_.size())) {
      const size_t bytes = size_t(w_) * size_t(h_) * 4;
      turn_[size_t(at)].reset(new uint8_t[bytes]);
      std::memcpy(turn_[size_t(at)].get(), f.get(), bytes);
    }
    return f;
  }
  if (!current_.Holds(k)) {
    if (next_.Holds(k)) {
      current_ = std::move(next_);
      next_ = Block{};
    } else if (!FromTurn(k)) {
      next_ = Block{};
      current_ = Sized(k, std::min({kFirstBackBlock, max_block_, schedule_.count - k}));
    }
    // The block's first frame is its latest: all of it is decoded first.
    while (!current_.Whole())
      if (!DecodeOne(current_, cancel)) return nullptr;
  }
  FrameBuffer out = std::move(current_.frames[size_t(k - current_.first)]);
  if (!out) out = Fetch(k);  // read twice
  // The next block back, two of its frames for this one, so that it is
  // whole by the time this one is handed out even at twice the size.
  if (next_.size == 0 && current_.first + current_.size < schedule_.count)
    next_ = Following(current_);
  for (int i = 0; i < 2 && next_.size > 0 && !next_.Whole(); ++i)
    if (!DecodeOne(next_, cancel)) break;
  return out;
}

}  // namespace flickerloom::detail
