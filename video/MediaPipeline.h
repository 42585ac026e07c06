#pragma once

// The media pipeline behind one open video: demuxer, video decoder and the
// converter to raw frames (bytes blue, green, red, x; rows bottom-up).
// Time is counted in 100-ns units.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace framewell {

class MediaPipeline {
 public:
  MediaPipeline();
  ~MediaPipeline();
  MediaPipeline(const MediaPipeline&) = delete;
  MediaPipeline& operator=(const MediaPipeline&) = delete;

  // Opens the file at `path` (UTF-8, a plain file path, never a URL) and
  // decodes its first video frame. 0 on success; 0x80004005 when the file
  // cannot be opened or holds no decodable video; -1 when the decoded
  // pictures cannot be converted to 32-bit frames.
  int32_t Open(const std::string& path);

  // The frames' size: the pictures' own, their sides swapped when the
  // stream is shown turned by a quarter (frames come out upright, turned
  // and mirrored as the stream's display matrix says).
  int32_t Width() const;
  int32_t Height() const;
  // The upright picture's size with square pixels: the width scaled by the
  // sample aspect ratio before turning; the frames' size when the pixels are
  // square or their shape is unknown.
  int32_t DisplayWidth() const;
  int32_t DisplayHeight() const;
  // Length of the video in 100-ns units and in frames; 0 when unknown.
  int64_t DurationHns() const;
  int64_t FrameCount() const;

  // Write the frame shown at the given position (the last frame whose time is
  // at or before it; the first frame for earlier positions; the last frame at
  // or past the end) into `out`, Width() x Height() x 4 bytes. 0 on success.
  int32_t CaptureAtTime(int64_t hns, uint8_t* out);
  int32_t CaptureFrame(int64_t frameNumber, uint8_t* out);

  // The times of the video's keyframes as the container's index lists them,
  // ascending, each once, in movie time (0 is the first frame) rounded up to
  // whole milliseconds, so that a capture at a listed time shows that very
  // keyframe. Empty when the container has no index that can be trusted for
  // this: none (streams such as MPEG-TS), one the demuxer only learns while
  // reading, or one by decoding time for a stream whose keyframes may be
  // shown after frames decoded later. Read from the index only, never by
  // decoding; made at the first call and kept.
  const std::vector<int64_t>& KeyframeTimesMs();

  // The packets of the video that are not keyframes, as the index the file
  // holds lists them (MP4, QuickTime, AVI): their time in whole milliseconds
  // of movie time (rounded down) and their compressed size in bytes, in the
  // index's order. Their times are decoding times, so a frame or two off the
  // times shown where frames are reordered. Empty when the file holds no
  // such index (MPEG program and transport streams, Matroska). Read from the
  // index only; made at the first call and kept.
  struct PacketSize {
    int64_t ms = 0;
    int64_t bytes = 0;
  };
  const std::vector<PacketSize>& PacketSizes();

  // The times the captures to come will ask for (in 100-ns units, as
  // CaptureAtTime takes them; an export's whole schedule): on the way to
  // each, the decoder then also drops unread the frames no other frame
  // refers to that none of these times shows, such as the one after a
  // capture's frame that it would decode to know that frame ends there. The
  // captures may come in any order; each gives the frame it gives without a
  // schedule. A capture at another time (or of a frame number whose time is
  // not among them) ends the schedule, and from a run of decoding that relied
  // on it, finds its frame with a seek. Empty ends it too. False when no
  // video is open (nothing kept).
  bool SetSchedule(const std::vector<int64_t>& hns);
  // The schedule is in force.
  bool HasSchedule() const;

  // Threads for decoding and converting, 0 (the default) to choose by the
  // picture size. Takes effect at the next Open.
  void SetThreads(int threads);

  // For measurements: every capture seeks afresh instead of decoding forward.
  void SetAlwaysSeek(bool on);
  // For comparisons: decode every frame on the way to a target, also those
  // no capture can show and no other frame refers to (by default the decoder
  // drops those unread where that is proven to change no frame handed out).
  // Takes effect at the next Open.
  void SetDecodeEveryFrame(bool on);
  // Counters since the open: seeks made, frames decoded, and frames passed
  // over on the way to a target (neither decoded nor counted as decoded).
  int64_t SeekCount() const;
  int64_t DecodedFrameCount() const;
  int64_t PassedOverFrameCount() const;
  // Bytes read from the file since the open; the most a call reads without a
  // frame coming out (beyond it, reading stops and the call ends as at the
  // end of the file); and how many calls were so stopped.
  int64_t BytesRead() const;
  int64_t BytesWithoutFrameBound() const;
  int64_t ReadStopCount() const;

  // While on, every call of every pipeline ends soon with failure: one
  // reading the file at its next read, later ones at once (opens and
  // captures fail; a capture cut short leaves the next one to seek afresh).
  // A lock-free store and nothing else: safe from a signal handler.
  static void CancelAll(bool on);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_;
};

}  // namespace framewell
