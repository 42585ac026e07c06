// libFuzzer entry: the movie library's whole path over arbitrary bytes. The
// input is written to a file and opened as a movie through the exports a
// program binds: the queries (size, display size, length, frames,
// keyframes), then a schedule of the captures' times, the captures forward,
// back, past the end and by frame number, then the video is freed. Every call must return, without
// touching memory it does not own and without leaving anything allocated.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "video/Framewell.h"

namespace {

// The file the input is written to: in memory where there is a tmpfs, one
// per fuzzing process (jobs run side by side).
std::string g_Path;
std::u16string g_Path16;

bool WriteInput(const uint8_t* data, size_t size) {
  int fd = ::open(g_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  return done == size;
}

// Frames above this many pixels are opened and queried but not captured: the
// frame buffer alone would take most of the fuzzer's memory limit.
constexpr int64_t kMaxCapturedPixels = int64_t(4096) * 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library keeps FFmpeg quiet at its first open already; quiet from the
  // start, nothing the decoders say can flood the fuzzer's output.
  av_log_set_level(AV_LOG_QUIET);
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
  g_Path = std::string(dir ? dir : "/tmp") + "/fuzz_framewell." + std::to_string(getpid());
  for (char c : g_Path) g_Path16.push_back(char16_t(static_cast<unsigned char>(c)));
  std::atexit([] { ::unlink(g_Path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteInput(data, size)) return 0;
  const char16_t* name = u"fuzz";
  StartUp();
  if (CreateVideoU(name, g_Path16.c_str(), 0) != 0) {
    if (VideoExists(name) != 0) std::abort();  // a failed open leaves no video
    ShutDown();
    return 0;
  }
  const int32_t w = GetWidth(name), h = GetHeight(name);
  const int64_t duration = GetDurationMS(name);
  const int64_t frames = CountFrames(name);
  int32_t shownW = 0, shownH = 0;
  GetDisplaySize(name, &shownW, &shownH);
  if (w <= 0 || h <= 0 || duration < 0 || frames < 0) std::abort();  // an open video has a size
  // The first few keyframes, each a capture below.
  std::vector<int64_t> keys(
      size_t(std::clamp<int64_t>(GetKeyFrameTimesMS(name, nullptr, 0), 0, 8)));
  GetKeyFrameTimesMS(name, keys.data(), int64_t(keys.size()));

  if (int64_t(w) * h <= kMaxCapturedPixels) {
    std::vector<uint8_t> frame(size_t(w) * size_t(h) * 4);
    // The last two bytes pick one more time, so the fuzzer can steer a
    // capture anywhere in the first ten minutes.
    const int64_t picked = size >= 2 ? int64_t(data[size - 1] << 8 | data[size - 2]) * 10 : 0;
    const int64_t times[] = {0,      40,       duration / 2,    duration / 4,
                             picked, duration, duration + 1000, -5};
    // Told first, as an export tells its schedule: the captures by time are
    // on it, those by frame number leave it.
    std::vector<int64_t> scheduled(std::begin(times), std::end(times));
    scheduled.insert(scheduled.end(), keys.begin(), keys.end());
    SetScheduleMS(name, scheduled.data(), int64_t(scheduled.size()));
    for (int64_t t : times) GetFrameByMSTime(name, t, frame.data());
    for (int64_t t : keys) GetFrameByMSTime(name, t, frame.data());
    const int64_t numbers[] = {0, frames / 2, 1, frames + 3, picked / 40};
    for (int64_t n : numbers) GetFrame(name, n, frame.data());
  }
  FreeVideo(name);
  if (VideoExists(name) != 0) std::abort();
  ShutDown();
  return 0;
}
