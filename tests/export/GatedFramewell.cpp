// A stand-in for libframewell.so for the animated export's tests: frames that
// name their capture time, and a gate that holds one call (a capture at a
// given time, or ShutDown) until the test lets it go, so that a cancel can be
// placed exactly inside a step of the worker.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct State {
  int32_t width = 16;
  int32_t height = 12;
  int64_t duration = 60000;
  bool open = false;
  int shutDowns = 0;
  std::vector<int64_t> captures;
  int64_t holdCaptureAt = -1;
  bool holdShutDown = false;
  bool held = false;      // a call waits at the gate
  bool released = false;  // the gate was opened
};

std::mutex g_Lock;
std::condition_variable g_Changed;
State g;

bool IsOpen(const char16_t* name) { return g.open && name && std::u16string(name) == u"A"; }

// Holds the calling thread at the gate until it is released.
void WaitAtGate(std::unique_lock<std::mutex>& lock) {
  g.held = true;
  g_Changed.notify_all();
  g_Changed.wait(lock, [] { return g.released; });
}

}  // namespace

#define GATED_EXPORT extern "C" __attribute__((visibility("default")))

// --- controls for the tests ---
GATED_EXPORT void GatedReset() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g = State();
}
GATED_EXPORT void GatedSetMovie(int32_t w, int32_t h, int64_t durationMS) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.width = w;
  g.height = h;
  g.duration = durationMS;
}
GATED_EXPORT void GatedHoldCaptureAt(int64_t time) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.holdCaptureAt = time;
}
GATED_EXPORT void GatedHoldShutDown() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.holdShutDown = true;
}
// Blocks until a call waits at the gate; false if none came within a minute
// (the test then fails instead of hanging).
GATED_EXPORT bool GatedWaitHeld() {
  std::unique_lock<std::mutex> lock(g_Lock);
  return g_Changed.wait_for(lock, std::chrono::seconds(60), [] { return g.held; });
}
GATED_EXPORT void GatedRelease() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.released = true;
  g_Changed.notify_all();
}
GATED_EXPORT int GatedShutDownCount() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.shutDowns;
}
GATED_EXPORT int GatedCaptureCount() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return int(g.captures.size());
}
GATED_EXPORT int64_t GatedCaptureTime(int i) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.captures.at(size_t(i));
}

// The picture of a capture at `time`, as 0xRRGGBB for (x, y), y counted from
// the top: the top row 10,20,30, the left column below it 40,50,60, the rest
// red 200 with green and blue holding time / 10. Three colours, so a GIF
// keeps them exactly.
GATED_EXPORT uint32_t GatedPixel(int x, int y, int64_t time) {
  if (y == 0) return 0x0A141E;
  if (x == 0) return 0x28323C;
  const uint32_t n = uint32_t(time / 10) & 0xFFFF;
  return 200u << 16 | n;
}

// --- the library's exports ---
GATED_EXPORT int32_t StartUp() { return 0; }
GATED_EXPORT void ShutDown() {
  std::unique_lock<std::mutex> lock(g_Lock);
  ++g.shutDowns;
  g.open = false;
  if (g.holdShutDown) {
    g.holdShutDown = false;
    WaitAtGate(lock);
  }
}
GATED_EXPORT int32_t CreateVideoU(const char16_t* VidName, const char16_t*, int32_t) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.open = VidName && std::u16string(VidName) == u"A";
  return g.open ? 0 : static_cast<int32_t>(0x80004005u);
}
GATED_EXPORT void FreeVideo(const char16_t*) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.open = false;
}
GATED_EXPORT int32_t VideoExists(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? 1 : 0;
}
GATED_EXPORT int64_t CountFrames(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.duration / 40 : -1;
}
GATED_EXPORT int64_t GetDurationMS(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.duration : -1;
}
GATED_EXPORT int32_t GetWidth(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.width : -1;
}
GATED_EXPORT int32_t GetHeight(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.height : -1;
}
GATED_EXPORT int32_t GetFrame(const char16_t*, int64_t, uint8_t*) {
  return static_cast<int32_t>(0x80004005u);
}
GATED_EXPORT int32_t GetFrameByMSTime(const char16_t* VidName, int64_t Time, uint8_t* out) {
  std::unique_lock<std::mutex> lock(g_Lock);
  if (!IsOpen(VidName)) return static_cast<int32_t>(0x80004005u);
  g.captures.push_back(Time);
  // Rows bottom row first; bytes blue, green, red, x.
  for (int r = 0; r < g.height; ++r)
    for (int x = 0; x < g.width; ++x) {
      const uint32_t rgb = GatedPixel(x, g.height - 1 - r, Time);
      uint8_t* p = out + (size_t(r) * size_t(g.width) + size_t(x)) * 4;
      p[0] = uint8_t(rgb);
      p[1] = uint8_t(rgb >> 8);
      p[2] = uint8_t(rgb >> 16);
      p[3] = 0;
    }
  if (Time == g.holdCaptureAt) {
    g.holdCaptureAt = -1;
    WaitAtGate(lock);
  }
  return 0;
}
