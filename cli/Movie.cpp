/*
 * Opens one movie through the Framewell binding and passes later requests on to it under a fixed
 * video name. Open first tests the path against the file system, then loads the library, hands its
 * cancel function to the hook, creates the video and caches its sizes and duration for the
 * getters. The open_ flag it sets guards several of the calls and tells the destructor whether to
 * shut the library down.
 */
#include "cli/Movie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "cli/Utf8.h"
#include "engine/FramewellReader.h"

namespace flickerloom::cli {

Movie::Movie() : video_(FramewellBinding::DefaultLibraryPath()) {}

Movie::~Movie() {
  if (open_) video_.ShutDown();
}

bool Movie::Open(const std::string& path, std::string* error, LoadedHook loaded) {
  // The library only says yes or no; the file system knows why a file
  // cannot be read, so ask it first.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open movie '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Opening a folder read-only succeeds, so the descriptor's type has to be tested as well.
  struct stat st {};
  bool isDir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (isDir) {
    *error = "cannot open movie '" + path + "': it is a folder";
    return false;
  }
  std::u16string name;
  if (!Utf8ToUtf16(path, &name)) {
    *error = "cannot open movie '" + path + "': the file name is not valid UTF-8";
    return false;
  }
  if (!video_.Load()) {
    *error = video_.TakeError();
    return false;
  }
  if (loaded) loaded(video_.CancelCallsFunction());
  int32_t status = video_.CreateVideoU(kVideoName, name.c_str(), 0);
  if (video_.HasError()) {
    *error = video_.TakeError();
    return false;
  }
  if (status != 0) {
    *error = "could not load video '" + path + "': the format may not be supported";
    return false;
  }
  // Set before the checks below, so the destructor still shuts the library down when one of them
  // makes Open return false.
  open_ = true;
  path_ = name;
  width_ = video_.GetWidth(kVideoName);
  height_ = video_.GetHeight(kVideoName);
  // Keeps the full value next to the 32-bit one: 2147483648 ms stays positive here but becomes
  // -2147483648 in durationMs_.
  durationMs64_ = video_.GetDurationMS(kVideoName);
  // The program keeps the low 32 bits of the duration, as the window does.
  durationMs_ = static_cast<int32_t>(static_cast<uint32_t>(durationMs64_));
  if (video_.HasError()) {
    *error = video_.TakeError();
    return false;
  }
  if (width_ <= 0 || height_ <= 0) {
    *error = "could not load video '" + path + "': it has no picture of a usable size";
    return false;
  }
  if (video_.GetDisplaySize(kVideoName, &displayWidth_, &displayHeight_) != 0) {
    displayWidth_ = width_;
    displayHeight_ = height_;
  }
  return true;
}

int64_t Movie::CountFrames() { return video_.CountFrames(kVideoName); }

std::vector<int64_t> Movie::KeyFrameTimes() {
  return open_ ? video_.KeyFrameTimes(kVideoName) : std::vector<int64_t>{};
}

void Movie::PacketSizes(std::vector<int64_t>* times_ms, std::vector<int64_t>* bytes) {
  // Cleared first, so the caller gets empty lists, not old contents, when no movie is open.
  times_ms->clear();
  bytes->clear();
  if (open_) video_.PacketSizes(kVideoName, times_ms, bytes);
}

bool Movie::FrameAt(int32_t ms, uint8_t* frame) {
  return video_.GetFrameByMSTime(kVideoName, ms, frame) == 0;
}

void Movie::TellSchedule(const std::vector<int64_t>& times_ms) {
  if (open_) video_.TellSchedule(kVideoName, times_ms);
}

FrameSource Movie::OpenReader() {
  if (!open_) return {};
  return OpenFramewellReader(video_, kVideoName, path_, width_, height_);
}

}  // namespace flickerloom::cli
