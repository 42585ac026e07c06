#pragma once

// Which frames decoding toward a target time may pass over, and the proof,
// from the frames that come out, that passing them over changed nothing else.
//
// Decoding forward to a target, a packet whose presentation time is below
// that of a packet already read whose time is at or before the target is
// never the frame shown there nor at any later target: that later frame (or
// one after it) is. Such a packet may be sent for the decoder to drop when no
// other frame refers to it (skip_frame = AVDISCARD_NONREF), which leaves every
// other frame as it was. What the pipeline hands out then stays the same as
// long as the frames' times are each frame's own presentation time, strictly
// rising in the order they come out; and the frame that made the skip safe
// must really come out. All of that is checked here, frame by frame. On the
// first frame that breaks it (no time, a time out of order, a frame missing),
// skipping stops for good; when frames were already passed over in this run of
// decoding, NeedsRedo() tells the pipeline to find the frame again without.
// With a schedule (the times every capture to come will ask for), a packet is
// also dropped when a frame read before it, not dropped, is shown after it and
// neither the target nor any scheduled time falls between the two: it is shown
// until that frame at the latest, so no capture on the schedule shows it. The
// same checks prove what was counted on; a capture off the schedule must not
// take a frame from a run whose drops relied on it (ReliedOnSchedule).
// Two things no check here can see, as the dropped frames are never decoded:
// that a dropped frame's own time puts it where the decoder would have put
// it among the others (true for every frame that did come out), and damage
// inside a dropped frame that would have changed what the decoder does next.
//
// Times are in the stream's units; kNoTime is FFmpeg's AV_NOPTS_VALUE.

#include <cstdint>
#include <vector>

namespace framewell {

class SkipPlanner {
 public:
  static constexpr int64_t kNoTime = INT64_MIN;

  // Takes all the memory it needs here: nothing on the decoding path
  // allocates (or throws).
  SkipPlanner();

  // A new run of decoding: after a seek or a flush of the decoder.
  void Reset();

  // The scheduled times, ascending, each once, in the stream's units; null
  // for none. Kept by the caller as long as it is set.
  void SetSchedule(const std::vector<int64_t>* times) { schedule_ = times; }
  // A drop in this run relied on the schedule: a capture at a time off it
  // may be shown a frame that was passed over.
  bool ReliedOnSchedule() const { return onSchedule_; }

  // A packet of presentation time `pts` about to be sent while decoding
  // toward `target` (kNoTime: no target, as at the open). True when it may be
  // sent to be dropped.
  bool OnPacket(int64_t pts, int64_t target);
  // A frame out of the decoder: its own presentation time and the time the
  // pipeline gave it.
  void OnFrame(int64_t pts, int64_t time);
  // The decoder has given its last frame.
  void OnDrained();
  // Damaged data seen: a packet the demuxer marks corrupt, a decoding error,
  // a concealed frame. What a damaged frame does to the decoder can depend on
  // the frames around it: no more drops in this run, and if there were
  // some, skip no more (with a redo).
  void OnDamage();
  // Something skipping cannot be proven safe with (a stream parameter the
  // decoder's output order depends on, say): skip no more.
  void Stop();

  bool Stopped() const { return stopped_; }
  // Frames were passed over in a run of decoding that then broke the rules:
  // the frame found in it may not be what decoding every frame gives.
  bool NeedsRedo() const { return redo_; }
  void RedoDone() { redo_ = false; }
  // Frames sent to be dropped that never came out, since the open.
  int64_t PassedOver() const { return passedOver_; }

 private:
  struct Pending {
    int64_t pts;
    bool mayDrop;    // sent to be dropped
    bool countedOn;  // a drop relied on it coming out
  };
  void Insert(Pending p);
  // A drop of `pts` that the schedule proves: the frame it counts on, or null.
  Pending* ScheduledDrop(int64_t pts, int64_t target);

  bool stopped_ = false, redo_ = false;
  int64_t passedOver_ = 0;
  // The run of decoding since the last Reset.
  bool tainted_ = false;     // a packet was sent to be dropped
  bool runOff_ = false;      // damage seen before any drop: none in this run
  bool onSchedule_ = false;  // a drop relied on the schedule
  const std::vector<int64_t>* schedule_ = nullptr;
  int64_t floor_ = kNoTime;       // latest time read at or before the target
  int64_t lastOut_ = kNoTime;     // time of the last frame out
  std::vector<Pending> pending_;  // sent, not out yet; by time
};

}  // namespace framewell
