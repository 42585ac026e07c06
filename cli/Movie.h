#pragma once

// The one movie a command works on, opened through the same Framewell
// binding as the GUI, under the same video name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ExportCore.h"
#include "engine/FramewellBinding.h"

namespace flickerloom::cli {

class Movie {
 public:
  static constexpr const char16_t* kVideoName = u"A";

  // Binds the library beside the executable; nothing is loaded yet.
  Movie();
  ~Movie();

  // Called once the library is loaded, before the movie is opened in it,
  // with the library's CancelCalls (null when it lacks it): for a signal
  // handler to end the calls into it.
  using LoadedHook = void (*)(FramewellBinding::CancelCallsFn);

  // Opens `path`; false with a one-line reason.
  bool Open(const std::string& path, std::string* error, LoadedHook loaded = nullptr);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The size a player shows the movie at, with square pixels
  // (FramewellBinding::GetDisplaySize): Width × Height unless the pixels are
  // not square.
  int32_t DisplayWidth() const { return displayWidth_; }
  int32_t DisplayHeight() const { return displayHeight_; }
  int32_t DurationMS() const { return durationMs_; }
  int64_t DurationMS64() const { return durationMs64_; }
  int64_t CountFrames();
  // The keyframe times of the movie's index (FramewellBinding::KeyFrameTimes);
  // empty when unknown.
  std::vector<int64_t> KeyFrameTimes();
  // The sizes of the packets of the movie's index
  // (FramewellBinding::PacketSizes); empty when unknown.
  void PacketSizes(std::vector<int64_t>* times_ms, std::vector<int64_t>* bytes);

  // The raw frame at `ms` into `frame` (Width × Height × 4 bytes, bottom row
  // first). The buffer is left as it was when the library delivers nothing.
  bool FrameAt(int32_t ms, uint8_t* frame);
  // Tells the library the times FrameAt will be asked for from now on
  // (FramewellBinding::TellSchedule); an empty list ends that.
  void TellSchedule(const std::vector<int64_t>& times_ms);

  // Another reader of the open movie under a name of its own, with a
  // decoder of its own: frames from it may be asked for while FrameAt's are.
  // Freed with the last copy of the source; empty when it cannot be opened.
  FrameSource OpenReader();

 private:
  FramewellBinding video_;
  std::u16string path_;
  bool open_ = false;
  int32_t width_ = 0, height_ = 0, durationMs_ = 0;
  int32_t displayWidth_ = 0, displayHeight_ = 0;
  int64_t durationMs64_ = 0;
};

}  // namespace flickerloom::cli
