// A stand-in for libframewell.so with the same exports, whose answers the
// tests set and whose calls they count. Frames show one of two patterns, and
// a gate can hold one call (a capture at a given time, or ShutDown) until the
// test lets it go, so that a cancel can be placed exactly inside a step of the
// export. Built three times: complete; without GetFrameByMSTime
// (STANDIN_WITHOUT_CAPTURE) for the missing-export path; and with the eleven
// classic exports only, without the keyframe times and the display size
// (STANDIN_CLASSIC_ONLY), as an older library. Every call may come from
// any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

enum class Pattern { Coordinates, Labelled, Solid };

struct State {
  int32_t createResult = 0;
  int32_t width = 320;
  int32_t height = 240;
  int64_t duration = 30000;
  bool writeFrames = true;
  Pattern pattern = Pattern::Coordinates;
  uint32_t solidPixel = 0;
  int shutDowns = 0;
  int creates = 0;
  std::vector<int64_t> captures;  // the time of every capture call
  std::u16string lastName;
  std::u16string lastFile;
  std::vector<int64_t> keyframes;
  int32_t displayWidth = 0;  // 0: the frames' size
  int32_t displayHeight = 0;
  bool open = false;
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

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// --- controls for the tests ---
STANDIN_EXPORT void StandInReset() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g = State();
}
STANDIN_EXPORT void StandInSetCreateResult(int32_t r) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.createResult = r;
}
STANDIN_EXPORT void StandInSetMovie(int32_t w, int32_t h, int64_t durationMS) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.width = w;
  g.height = h;
  g.duration = durationMS;
}
STANDIN_EXPORT void StandInSetWriteFrames(bool write) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.writeFrames = write;
}
// Every pixel of every frame the same (bytes blue, green, red, x).
STANDIN_EXPORT void StandInSetSolid(uint32_t pixel) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.pattern = Pattern::Solid;
  g.solidPixel = pixel;
}
// Frames of StandInLabelledPixel from now on.
STANDIN_EXPORT void StandInSetLabelled() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.pattern = Pattern::Labelled;
}
// The keyframe times the open video lists.
STANDIN_EXPORT void StandInSetKeyFrames(const int64_t* ms, int count) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.keyframes.assign(ms, ms + count);
}
// The display size the open video answers; 0 x 0 for the frames' size.
STANDIN_EXPORT void StandInSetDisplaySize(int32_t w, int32_t h) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.displayWidth = w;
  g.displayHeight = h;
}
STANDIN_EXPORT void StandInHoldCaptureAt(int64_t time) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.holdCaptureAt = time;
}
STANDIN_EXPORT void StandInHoldShutDown() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.holdShutDown = true;
}
// Blocks until a call waits at the gate; false if none came within a minute
// (the test then fails instead of hanging).
STANDIN_EXPORT bool StandInWaitHeld() {
  std::unique_lock<std::mutex> lock(g_Lock);
  return g_Changed.wait_for(lock, std::chrono::seconds(60), [] { return g.held; });
}
STANDIN_EXPORT void StandInRelease() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g.released = true;
  g_Changed.notify_all();
}
STANDIN_EXPORT int StandInShutDownCount() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.shutDowns;
}
STANDIN_EXPORT int StandInCreateCount() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.creates;
}
STANDIN_EXPORT int StandInCaptureCount() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return int(g.captures.size());
}
STANDIN_EXPORT int64_t StandInCaptureTime(int i) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.captures.at(size_t(i));
}
// The time of the last capture call, -1 before the first.
STANDIN_EXPORT int64_t StandInLastTime() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.captures.empty() ? -1 : g.captures.back();
}
STANDIN_EXPORT const char16_t* StandInLastName() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.lastName.c_str();
}
STANDIN_EXPORT const char16_t* StandInLastFile() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g.lastFile.c_str();
}

// The first pattern, the one after a reset: in memory row r (bottom row of
// the picture first), column x: blue = x, green = r, red = time / 100,
// fourth byte 0.
STANDIN_EXPORT uint32_t StandInPixel(int x, int memoryRow, int64_t time) {
  return static_cast<uint32_t>(x & 0xFF) | (static_cast<uint32_t>(memoryRow & 0xFF) << 8) |
         (static_cast<uint32_t>((time / 100) & 0xFF) << 16);
}

// The second pattern, as 0xRRGGBB for (x, y), y counted from the top: the
// top row 10,20,30, the left column below it 40,50,60, the rest red 200 with
// green and blue holding time / 10. Three colours, so a GIF keeps them
// exactly.
STANDIN_EXPORT uint32_t StandInLabelledPixel(int x, int y, int64_t time) {
  if (y == 0) return 0x0A141E;
  if (x == 0) return 0x28323C;
  const uint32_t n = uint32_t(time / 10) & 0xFFFF;
  return 200u << 16 | n;
}

// --- the library's exports ---
STANDIN_EXPORT int32_t StartUp() { return 0; }
STANDIN_EXPORT void ShutDown() {
  std::unique_lock<std::mutex> lock(g_Lock);
  ++g.shutDowns;
  g.open = false;
  if (g.holdShutDown) {
    g.holdShutDown = false;
    WaitAtGate(lock);
  }
}
STANDIN_EXPORT int32_t CreateVideoU(const char16_t* VidName, const char16_t* FileName, int32_t) {
  std::lock_guard<std::mutex> lock(g_Lock);
  // One video, "A": another name (a second reader of the movie) cannot be
  // opened and leaves A as it is.
  if (VidName && std::u16string(VidName) != u"A") return kFail;
  ++g.creates;
  g.lastName = VidName ? VidName : u"";
  g.lastFile = FileName ? FileName : u"";
  g.open = g.createResult == 0;
  return g.createResult;
}
STANDIN_EXPORT void FreeVideo(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  if (VidName && std::u16string(VidName) != u"A") return;
  g.open = false;
}
STANDIN_EXPORT int32_t VideoExists(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? 1 : 0;
}
STANDIN_EXPORT int64_t CountFrames(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.duration / 40 : -1;
}
STANDIN_EXPORT int64_t GetDurationMS(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.duration : -1;
}
STANDIN_EXPORT int32_t GetWidth(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.width : -1;
}
STANDIN_EXPORT int32_t GetHeight(const char16_t* VidName) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return IsOpen(VidName) ? g.height : -1;
}
STANDIN_EXPORT int32_t GetFrame(const char16_t*, int64_t, uint8_t*) { return kFail; }

#ifndef STANDIN_CLASSIC_ONLY
STANDIN_EXPORT int64_t GetKeyFrameTimesMS(const char16_t* VidName, int64_t* out, int64_t capacity) {
  std::lock_guard<std::mutex> lock(g_Lock);
  if (!IsOpen(VidName)) return -1;
  const int64_t count = int64_t(g.keyframes.size());
  for (int64_t i = 0; out && i < count && i < capacity; ++i) out[i] = g.keyframes[size_t(i)];
  return count;
}
STANDIN_EXPORT int32_t GetDisplaySize(const char16_t* VidName, int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> lock(g_Lock);
  if (!IsOpen(VidName) || !width || !height) return -1;
  const bool set = g.displayWidth != 0 || g.displayHeight != 0;
  *width = set ? g.displayWidth : g.width;
  *height = set ? g.displayHeight : g.height;
  return 0;
}
#endif

#ifndef STANDIN_WITHOUT_CAPTURE
STANDIN_EXPORT int32_t GetFrameByMSTime(const char16_t* VidName, int64_t Time, uint8_t* out) {
  std::unique_lock<std::mutex> lock(g_Lock);
  g.captures.push_back(Time);
  if (!IsOpen(VidName) || !g.writeFrames) return kFail;
  for (int r = 0; r < g.height; ++r)
    for (int x = 0; x < g.width; ++x) {
      uint32_t p = g.solidPixel;
      if (g.pattern == Pattern::Coordinates) p = StandInPixel(x, r, Time);
      if (g.pattern == Pattern::Labelled) p = StandInLabelledPixel(x, g.height - 1 - r, Time);
      std::memcpy(out + (size_t(r) * size_t(g.width) + size_t(x)) * 4, &p, 4);
    }
  if (Time == g.holdCaptureAt) {
    g.holdCaptureAt = -1;
    WaitAtGate(lock);
  }
  return 0;
}
#endif
