/*
 * Opens a movie again under a unique name, checks its frame size, and hands the name to a shared
 * owner that the returned lambda keeps alive and fetches frames through.
 */
#include "engine/FramewellReader.h"

#include <atomic>
#include <memory>
#include <utility>

namespace flickerloom {

namespace {

// Owns one reader's video name in the library.
class Reader {
 public:
  Reader(FramewellBinding& video, std::u16string name) : video_(video), name_(std::move(name)) {}
  // A copy would free the same name twice.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { video_.FreeVideo(name_.c_str()); }

  bool FrameAt(int32_t ms, uint8_t* frame) {
    return video_.GetFrameByMSTime(name_.c_str(), ms, frame) == 0;
  }

 private:
  FramewellBinding& video_;
  std::u16string name_;
};

}  // namespace

FrameSource OpenFramewellReader(FramewellBinding& video, const std::u16string& base,
                                const std::u16string& path, int32_t width, int32_t height) {
  // Atomic, so that opens on several threads at once still draw different numbers.
  static std::atomic<unsigned> readers{0};
  std::u16string name = base + u"-reader-";
  for (char c : std::to_string(readers.fetch_add(1))) name += char16_t(c);
  // The size is asked for only once the open has returned 0.
  if (video.CreateVideoU(name.c_str(), path.c_str(), 0) != 0 ||
      video.GetWidth(name.c_str()) != width || video.GetHeight(name.c_str()) != height) {
    // No Reader owns the name yet, so no destructor would free it.
    video.FreeVideo(name.c_str());
    video.TakeError();  // a reader less is no failure of the movie
    return {};
  }
  auto reader = std::make_shared<Reader>(video, std::move(name));
  return [reader](int32_t ms, uint8_t* frame) { return reader->FrameAt(ms, frame); };
}

}  // namespace flickerloom
