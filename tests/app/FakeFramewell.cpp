// A stand-in for libframewell.so with the same exports, whose answers the
// tests set and whose calls they count. Built twice: complete, and without
// GetFrameByMSTime (FAKE_WITHOUT_CAPTURE) for the missing-export path.
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct FakeState {
  int32_t createResult = 0;
  int32_t width = 320;
  int32_t height = 240;
  int64_t duration = 30000;
  bool writeFrames = true;
  bool solid = false;
  uint32_t solidPixel = 0;
  int shutDowns = 0;
  int creates = 0;
  int captures = 0;
  int64_t lastTime = -1;
  std::u16string lastName;
  std::u16string lastFile;
  bool open = false;
};

FakeState g;

bool IsOpen(const char16_t* name) { return g.open && name && std::u16string(name) == u"A"; }

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// --- controls for the tests ---
FAKE_EXPORT void FakeReset() { g = FakeState(); }
FAKE_EXPORT void FakeSetCreateResult(int32_t r) { g.createResult = r; }
FAKE_EXPORT void FakeSetMovie(int32_t w, int32_t h, int64_t durationMS) {
  g.width = w;
  g.height = h;
  g.duration = durationMS;
}
FAKE_EXPORT void FakeSetWriteFrames(bool write) { g.writeFrames = write; }
// Every pixel of every frame the same (bytes blue, green, red, x).
FAKE_EXPORT void FakeSetSolid(uint32_t pixel) {
  g.solid = true;
  g.solidPixel = pixel;
}
FAKE_EXPORT int FakeShutDownCount() { return g.shutDowns; }
FAKE_EXPORT int FakeCreateCount() { return g.creates; }
FAKE_EXPORT int FakeCaptureCount() { return g.captures; }
FAKE_EXPORT int64_t FakeLastTime() { return g.lastTime; }
FAKE_EXPORT const char16_t* FakeLastName() { return g.lastName.c_str(); }
FAKE_EXPORT const char16_t* FakeLastFile() { return g.lastFile.c_str(); }

// The pattern a capture writes: in memory row r (bottom row of the picture
// first), column x: blue = x, green = r, red = time / 100, fourth byte 0.
FAKE_EXPORT uint32_t FakePixel(int x, int memoryRow, int64_t time) {
  return static_cast<uint32_t>(x & 0xFF) | (static_cast<uint32_t>(memoryRow & 0xFF) << 8) |
         (static_cast<uint32_t>((time / 100) & 0xFF) << 16);
}

// --- the library's exports ---
FAKE_EXPORT int32_t StartUp() { return 0; }
FAKE_EXPORT void ShutDown() {
  ++g.shutDowns;
  g.open = false;
}
FAKE_EXPORT int32_t CreateVideoU(const char16_t* VidName, const char16_t* FileName, int32_t) {
  ++g.creates;
  g.lastName = VidName ? VidName : u"";
  g.lastFile = FileName ? FileName : u"";
  g.open = g.createResult == 0;
  return g.createResult;
}
FAKE_EXPORT void FreeVideo(const char16_t*) { g.open = false; }
FAKE_EXPORT int32_t VideoExists(const char16_t* VidName) { return IsOpen(VidName) ? 1 : 0; }
FAKE_EXPORT int64_t CountFrames(const char16_t* VidName) {
  return IsOpen(VidName) ? g.duration / 40 : -1;
}
FAKE_EXPORT int64_t GetDurationMS(const char16_t* VidName) {
  return IsOpen(VidName) ? g.duration : -1;
}
FAKE_EXPORT int32_t GetWidth(const char16_t* VidName) { return IsOpen(VidName) ? g.width : -1; }
FAKE_EXPORT int32_t GetHeight(const char16_t* VidName) { return IsOpen(VidName) ? g.height : -1; }
FAKE_EXPORT int32_t GetFrame(const char16_t*, int64_t, uint8_t*) {
  return static_cast<int32_t>(0x80004005u);
}

#ifndef FAKE_WITHOUT_CAPTURE
FAKE_EXPORT int32_t GetFrameByMSTime(const char16_t* VidName, int64_t Time, uint8_t* out) {
  ++g.captures;
  g.lastTime = Time;
  if (!IsOpen(VidName)) return static_cast<int32_t>(0x80004005u);
  if (!g.writeFrames) return static_cast<int32_t>(0x80004005u);
  for (int r = 0; r < g.height; ++r)
    for (int x = 0; x < g.width; ++x) {
      uint32_t p = g.solid ? g.solidPixel : FakePixel(x, r, Time);
      std::memcpy(out + (static_cast<size_t>(r) * g.width + x) * 4, &p, 4);
    }
  return 0;
}
#endif
