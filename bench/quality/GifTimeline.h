#pragma once

// What a GIF shows over time, as a viewer composites it, decoded by giflib (a
// decoder none of the encoders under comparison wrote): each image is drawn
// over what the previous ones left, transparent pixels let it through, and
// the disposal method of an image decides what the next one is drawn over.
// Used to compare GIFs from different encoders frame by frame with the
// pictures they were made from.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {
struct GiflibFile;
}

namespace benchgif {

class GifTimeline {
 public:
  GifTimeline();
  ~GifTimeline();
  GifTimeline(const GifTimeline&) = delete;
  GifTimeline& operator=(const GifTimeline&) = delete;

  // Reads the whole file; false with a reason.
  bool Open(const std::string& path, std::string* error);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int ImageCount() const;
  // Sum of all delays, in hundredths of a second.
  int64_t DurationCs() const;
  // Number of images whose delay is below 2 cs (viewers disagree on those).
  int ShortDelays() const;

  // The picture on screen at time `cs` (hundredths of a second from the
  // start): RGB, 3 bytes a pixel, top row first. The canvas starts black,
  // and "restore to background" restores black. Times must not decrease
  // from one call to the next; past the end the last picture stays.
  const std::vector<uint8_t>& At(int64_t cs);

 private:
  void DrawNext();

  std::unique_ptr<testsupport::GiflibFile> file_;
  int width_ = 0, height_ = 0;
  std::vector<int> delays_;    // per image, cs
  std::vector<int> disposal_;  // per image
  std::vector<int> transparent_;
  std::vector<uint8_t> canvas_;
  std::vector<uint8_t> saved_;  // the canvas before the last image, for "restore to previous"
  int drawn_ = 0;               // images drawn so far
  int64_t shownAt_ = 0;         // start time of the last image drawn
};

// Steady pixels and crawl: over pairs of consecutive source frames, the
// pixels identical in both (steady) and, of those, the ones whose decoded GIF
// colours differ between the two frames (crawling).
struct Crawl {
  int64_t pixels = 0;  // pixels looked at, over all pairs
  int64_t steady = 0;
  int64_t crawling = 0;
};

// Adds one pair of frames: sources and GIF pictures, RGB, `pixels` each.
void AddCrawl(const uint8_t* sourceBefore, const uint8_t* source, const uint8_t* gifBefore,
              const uint8_t* gif, size_t pixels, Crawl* crawl);

// Banding: the 8 × 8 blocks (whole ones; a partial block at the right or
// bottom edge is left out) whose mean GIF colour is off from the source's
// by more than kBandLevels on some primary. A dither's grain averages out
// over a block; bands, posterized patches and stale areas do not.
inline constexpr int kBandLevels = 2;
struct Banding {
  int64_t blocks = 0;
  int64_t banded = 0;
};

// Adds one frame: source and GIF picture, RGB, top row first, w × h each.
void AddBanding(const uint8_t* source, const uint8_t* gif, int w, int h, Banding* banding);

}  // namespace benchgif
