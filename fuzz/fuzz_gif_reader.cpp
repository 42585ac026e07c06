// libFuzzer entry: LoadFromFile over arbitrary bytes, with an image callback
// that reads everything it is handed, and again without one.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gif/ZarpGIFFile.h"

namespace {

// Large enough for every interesting path, small enough to keep each run
// fast; the limit's own path is taken by images above it.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 16;

volatile uint32_t g_Sink;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void TouchImage(int32_t w, int32_t h, const uint8_t* image, const uint32_t* palette, uint16_t left,
                uint16_t top, const ZarpGIFFile::GraphicControlExtension* gce,
                const char* comment) {
  Check(w >= 0 && h >= 0 && int64_t(w) * h <= kFuzzMaxPixels);
  Check(image != nullptr && palette != nullptr);
  uint32_t sum = left + top;
  const size_t n = size_t(w) * size_t(h);
  for (size_t i = 0; i < n; ++i) sum += palette[image[i]];
  for (int i = 0; i < 256; ++i) Check((palette[i] >> 24) == 0xFF);
  if (gce) sum += gce->BlockSize + gce->Flags + gce->DelayTime + gce->TransparentIndex;
  if (comment) sum += uint32_t(std::strlen(comment));
  g_Sink = sum;
}

// The input lives in a memory file that the reader opens by name.
const std::string& InputPath() {
  static const std::string path = [] {
    const int fd = memfd_create("fuzz-gif", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  const int fd = std::atoi(path.c_str() + std::strlen("/proc/self/fd/"));
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();

  int32_t decoded = -1;
  {
    ZarpGIFFile gif;
    gif.ImageLoadedCallback = &TouchImage;
    gif.MaxImagePixels = kFuzzMaxPixels;
    gif.LoadFromFile(path.c_str(), decoded);
    gif.CloseFile();
  }
  int32_t counted = -1;
  {
    ZarpGIFFile gif;
    gif.LoadFromFile(path.c_str(), counted);
  }
  // Counting alone never stops earlier than decoding.
  Check(decoded >= 0 && counted >= decoded);
  return 0;
}
