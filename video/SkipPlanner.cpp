#include "video/SkipPlanner.h"

#include <algorithm>

namespace framewell {
namespace {

// Frames sent and not out yet beyond any decoder's reordering: something is
// wrong with the stream.
constexpr size_t kMaxPending = 256;

}  // namespace

SkipPlanner::SkipPlanner() { pending_.reserve(kMaxPending); }

void SkipPlanner::Reset() {
  tainted_ = runOff_ = onSchedule_ = false;
  floor_ = lastOut_ = kNoTime;
  pending_.clear();
}

void SkipPlanner::Stop() {
  if (!stopped_ && tainted_) redo_ = true;
  stopped_ = true;
  pending_.clear();
}

void SkipPlanner::Insert(Pending p) {
  auto at = std::upper_bound(pending_.begin(), pending_.end(), p.pts,
                             [](int64_t t, const Pending& e) { return t < e.pts; });
  pending_.insert(at, p);
}

SkipPlanner::Pending* SkipPlanner::ScheduledDrop(int64_t pts, int64_t target) {
  if (!schedule_) return nullptr;
  // The nearest later frame read and still to come: the frame of `pts` is
  // shown until that one at the latest.
  auto after = std::upper_bound(pending_.begin(), pending_.end(), pts,
                                [](int64_t t, const Pending& e) { return t < e.pts; });
  while (after != pending_.end() && after->mayDrop) ++after;
  if (after == pending_.end()) return nullptr;
  const int64_t until = after->pts;
  if (target >= pts && target < until) return nullptr;
  auto shown = std::lower_bound(schedule_->begin(), schedule_->end(), pts);
  if (shown != schedule_->end() && *shown < until) return nullptr;
  return &*after;
}

bool SkipPlanner::OnPacket(int64_t pts, int64_t target) {
  if (stopped_) return false;
  if (pts == kNoTime || pending_.size() >= kMaxPending) {
    Stop();
    return false;
  }
  // Dropped only when a frame read before it is shown after it and still at
  // or before the target, and when it would come out after every frame out so
  // far (else its time would be out of order, which a full decode would see).
  // The floor is then still to come out (a frame after it would be out). Not
  // before the first frame of a run: until then the decoder may be dropping
  // frames it has no reference for (after a seek into a group of pictures),
  // the floor among them.
  const bool mayDrop = !runOff_ && target != kNoTime && lastOut_ != kNoTime && pts > lastOut_;
  bool drop = mayDrop && floor_ != kNoTime && floor_ <= target && pts < floor_;
  if (drop) {
    auto at = std::lower_bound(pending_.begin(), pending_.end(), floor_,
                               [](const Pending& e, int64_t t) { return e.pts < t; });
    if (at == pending_.end() || at->pts != floor_ || at->mayDrop) {
      Stop();  // cannot be: no proof
      return false;
    }
    at->countedOn = true;
    tainted_ = true;
  } else if (Pending* until = mayDrop ? ScheduledDrop(pts, target) : nullptr) {
    until->countedOn = true;
    tainted_ = onSchedule_ = true;
    drop = true;
  } else if (target != kNoTime && pts <= target && (floor_ == kNoTime || pts > floor_)) {
    floor_ = pts;
  }
  Insert({pts, drop, false});
  return drop;
}

void SkipPlanner::OnFrame(int64_t pts, int64_t time) {
  if (stopped_) return;
  if (pts == kNoTime || time != pts || (lastOut_ != kNoTime && pts <= lastOut_)) {
    Stop();
    return;
  }
  // Packets before this frame that gave none: dropped as asked, or lost.
  while (!pending_.empty() && pending_.front().pts < pts) {
    const Pending p = pending_.front();
    pending_.erase(pending_.begin());
    if (p.mayDrop) {
      ++passedOver_;
    } else if (p.countedOn) {
      Stop();  // the frame a drop counted on never came out
      return;
    }
    // Else a frame the decoder dropped itself (no reference to decode it
    // from, after a seek into a group of pictures): the same with or without
    // the frames passed over, which nothing refers to.
  }
  if (pending_.empty() || pending_.front().pts != pts) {
    Stop();  // a frame of a time no packet had
    return;
  }
  pending_.erase(pending_.begin());
  lastOut_ = pts;
}

void SkipPlanner::OnDamage() {
  if (tainted_)
    Stop();
  else
    runOff_ = true;
}

void SkipPlanner::OnDrained() {
  if (stopped_) return;
  for (const Pending& p : pending_) {
    if (p.mayDrop) {
      ++passedOver_;
    } else if (p.countedOn) {
      Stop();
      return;
    }
  }
  pending_.clear();
}

}  // namespace framewell
