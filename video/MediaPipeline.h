#pragma once

// The media pipeline behind one open video: demuxer, video decoder and the
// converter to raw frames (bytes blue, green, red, x; rows bottom-up).
// Time is counted in 100-ns units.

#include <cstdint>
#include <memory>
#include <string>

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

  int32_t Width() const;
  int32_t Height() const;
  // Length of the video in 100-ns units and in frames; 0 when unknown.
  int64_t DurationHns() const;
  int64_t FrameCount() const;

  // Write the frame shown at the given position (the last frame whose time is
  // at or before it; the first frame for earlier positions; the last frame at
  // or past the end) into `out`, Width() x Height() x 4 bytes. 0 on success.
  int32_t CaptureAtTime(int64_t hns, uint8_t* out);
  int32_t CaptureFrame(int64_t frameNumber, uint8_t* out);

  // Threads for decoding and converting, 0 (the default) to choose by the
  // picture size. Takes effect at the next Open.
  void SetThreads(int threads);

  // For measurements: every capture seeks afresh instead of decoding forward.
  void SetAlwaysSeek(bool on);
  // Counters since the open: seeks made and frames decoded.
  int64_t SeekCount() const;
  int64_t DecodedFrameCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_;
};

}  // namespace framewell
