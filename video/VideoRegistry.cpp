// The exported functions and the registry of open videos.

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "video/Framewell.h"
#include "video/MediaPipeline.h"

namespace framewell {
namespace {

struct VideoObject {
  std::u16string name;  // empty: the video was opened under the empty name
  MediaPipeline pipeline;
  int32_t width = 0;
  int32_t height = 0;
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
};

// A lock readers share and writers hold alone, preferring writers: a writer
// waiting keeps new readers out, so that a FreeVideo or CreateVideoU is not
// put off for as long as other threads keep decoding back to back (the
// default read-write lock would let them).
class RegistryLock {
 public:
  RegistryLock() = default;
  ~RegistryLock() { pthread_rwlock_destroy(&lock_); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

// Calls on different videos may run at once. Whatever adds, removes or
// clears entries holds the lock alone; a call on a video holds it shared
// from the lookup to its end, so no video is freed under a running call.
RegistryLock& Lock() {
  static RegistryLock lock;
  return lock;
}

using Shared = std::shared_lock<RegistryLock>;
using Sole = std::unique_lock<RegistryLock>;

// In the order the videos were opened; lookups scan from the front. Videos
// still open when the library is unloaded are freed with it.
std::vector<std::unique_ptr<VideoObject>>& Registry() {
  static std::vector<std::unique_ptr<VideoObject>> videos;
  return videos;
}

// Index of the first video named `name`, or -1. Names compare code unit by
// code unit up to the terminator; a null name matches nothing. The caller
// holds the lock.
long Find(const char16_t* name) {
  if (!name) return -1;
  std::u16string_view wanted(name);
  auto& videos = Registry();
  for (size_t i = 0; i < videos.size(); ++i)
    if (videos[i]->name == wanted) return long(i);
  return -1;
}

VideoObject* Lookup(const char16_t* name) {
  long i = Find(name);
  return i < 0 ? nullptr : Registry()[size_t(i)].get();
}

// Takes the video named `name` out of the registry and hands it back (null
// when there is none), for the caller to close once the lock is let go. The
// caller holds the lock alone.
std::unique_ptr<VideoObject> TakeOut(const char16_t* name) {
  long i = Find(name);
  if (i < 0) return nullptr;
  std::unique_ptr<VideoObject> video = std::move(Registry()[size_t(i)]);
  Registry().erase(Registry().begin() + i);
  return video;
}

// As TakeOut, taking the lock itself.
std::unique_ptr<VideoObject> Remove(const char16_t* name) {
  Sole sole(Lock());
  return TakeOut(name);
}

// UTF-16 to the file system's UTF-8. False on an unpaired surrogate: such a
// name cannot denote a file exactly.
bool ToUtf8(const char16_t* s, std::string* out) {
  out->clear();
  for (; *s; ++s) {
    uint32_t c = *s;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (s[1] < 0xDC00 || s[1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[1]) - 0xDC00);
      ++s;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(char(c));
    } else if (c < 0x800) {
      out->push_back(char(0xC0 | (c >> 6)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(char(0xE0 | (c >> 12)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (c >> 18)));
      out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// More scheduled times than this are refused: 16 million, 128 MB, over three
// days of frames at 50 a second.
constexpr int64_t kMaxScheduleTimes = int64_t(1) << 24;

// No C++ exception may leave an export: the caller binds C functions and
// may not be C++ at all, and one unwinding through it ends the process. An
// exception (an allocation failure, in practice) becomes the export's
// failure result instead.
template <typename R, typename Body>
R Guarded(R onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

template <typename Body>
void Guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// A capture into `out` for video `v`; on an exception the frame is cleared,
// as after any failed capture.
template <typename Body>
int32_t GuardedCapture(VideoObject* v, uint8_t* out, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    std::memset(out, 0, size_t(v->width) * size_t(v->height) * 4);
    return kFail;
  }
}

}  // namespace
}  // namespace framewell

using namespace framewell;

extern "C" {

int32_t StartUp() { return 0; }

void ShutDown() {
  Guarded([] {
    Sole sole(Lock());
    auto& videos = Registry();
    // Close in registry order, then empty it.
    for (auto& v : videos) v.reset();
    videos.clear();
  });
}

int32_t CreateVideoU(const char16_t* VidName, const char16_t* FileName, int32_t /*Flags*/) {
  return Guarded(kFail, [&]() -> int32_t {
    if (!VidName) return kFail;
    Remove(VidName);
    if (!FileName) return kFail;
    // Opened without the lock, so that calls on other videos go on meanwhile.
    auto video = std::make_unique<VideoObject>();
    video->name = VidName;
    std::string path;
    if (!ToUtf8(FileName, &path)) return kFail;
    int32_t status = video->pipeline.Open(path);
    if (status != 0) return status;
    video->width = video->pipeline.Width();
    video->height = video->pipeline.Height();
    video->displayWidth = video->pipeline.DisplayWidth();
    video->displayHeight = video->pipeline.DisplayHeight();
    // Another thread may have opened a video of this name meanwhile: the
    // later open replaces it, as it would have one after the other.
    std::unique_ptr<VideoObject> replaced;
    {
      Sole sole(Lock());
      replaced = TakeOut(VidName);
      Registry().push_back(std::move(video));
    }
    return 0;
  });
}

void FreeVideo(const char16_t* VidName) {
  Guarded([&] { Remove(VidName); });
}

int32_t VideoExists(const char16_t* VidName) {
  return Guarded(int32_t(0), [&] {
    Shared shared(Lock());
    return int32_t(Find(VidName) + 1);
  });
}

int64_t CountFrames(const char16_t* VidName) {
  return Guarded(int64_t(-1), [&]() -> int64_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    return v ? v->pipeline.FrameCount() : -1;
  });
}

int64_t GetDurationMS(const char16_t* VidName) {
  return Guarded(int64_t(-1), [&]() -> int64_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    return v ? v->pipeline.DurationHns() / 10000 : -1;
  });
}

int32_t GetFrame(const char16_t* VidName, int64_t FrameNum, uint8_t* out) {
  return Guarded(kFail, [&]() -> int32_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    if (!v || !out) return kFail;
    return GuardedCapture(v, out, [&] { return v->pipeline.CaptureFrame(FrameNum, out); });
  });
}

int32_t GetFrameByMSTime(const char16_t* VidName, int64_t Time, uint8_t* out) {
  return Guarded(kFail, [&]() -> int32_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    if (!v || !out) return kFail;
    // Milliseconds to 100-ns units, saturating instead of wrapping.
    constexpr int64_t kLimit = INT64_MAX / 10000;
    return GuardedCapture(v, out, [&] {
      return v->pipeline.CaptureAtTime(std::clamp(Time, -kLimit, kLimit) * 10000, out);
    });
  });
}

int32_t GetWidth(const char16_t* VidName) {
  return Guarded(int32_t(-1), [&]() -> int32_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    return v ? v->width : -1;
  });
}

int32_t GetHeight(const char16_t* VidName) {
  return Guarded(int32_t(-1), [&]() -> int32_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    return v ? v->height : -1;
  });
}

int64_t GetKeyFrameTimesMS(const char16_t* VidName, int64_t* out, int64_t capacity) {
  // Failing to make the list (out of memory) is the same as having none.
  return Guarded(int64_t(0), [&]() -> int64_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    if (!v) return -1;
    const std::vector<int64_t>& times = v->pipeline.KeyframeTimesMs();
    const int64_t count = int64_t(times.size());
    if (out && capacity > 0) std::copy_n(times.begin(), std::min(count, capacity), out);
    return count;
  });
}

int64_t GetPacketSizes(const char16_t* VidName, int64_t* times_ms, int64_t* bytes,
                       int64_t capacity) {
  return Guarded(int64_t(0), [&]() -> int64_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    if (!v) return -1;
    const std::vector<MediaPipeline::PacketSize>& packets = v->pipeline.PacketSizes();
    const int64_t count = int64_t(packets.size());
    if (times_ms && bytes && capacity > 0)
      for (int64_t i = 0; i < std::min(count, capacity); ++i) {
        times_ms[i] = packets[size_t(i)].ms;
        bytes[i] = packets[size_t(i)].bytes;
      }
    return count;
  });
}

int32_t SetScheduleMS(const char16_t* VidName, const int64_t* times_ms, int64_t count) {
  return Guarded(kFail, [&]() -> int32_t {
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    if (!v) return -1;
    // Milliseconds to 100-ns units as GetFrameByMSTime takes them; a list
    // refused still ends the one before.
    constexpr int64_t kLimit = INT64_MAX / 10000;
    std::vector<int64_t> hns;
    if (count < 0 || count > kMaxScheduleTimes || (count > 0 && !times_ms)) {
      v->pipeline.SetSchedule(hns);
      return kFail;
    }
    hns.reserve(size_t(count));
    for (int64_t i = 0; i < count; ++i)
      hns.push_back(std::clamp(times_ms[i], -kLimit, kLimit) * 10000);
    return v->pipeline.SetSchedule(hns) ? 0 : kFail;
  });
}

int32_t GetDisplaySize(const char16_t* VidName, int32_t* width, int32_t* height) {
  return Guarded(int32_t(-1), [&]() -> int32_t {
    if (!width || !height) return -1;
    Shared shared(Lock());
    VideoObject* v = Lookup(VidName);
    if (!v) return -1;
    *width = v->displayWidth;
    *height = v->displayHeight;
    return 0;
  });
}

// No lock and no allocation: callable from a signal handler, and it must not
// wait for the very calls it ends.
void CancelCalls(int32_t on) { MediaPipeline::CancelAll(on != 0); }

}  // extern "C"
