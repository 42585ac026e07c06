// The fine encoder: small, steady, good-looking animated GIFs.
//
// Input frames are raw frames: width × height × 4 bytes, bottom row first,
// bytes blue, green, red, x. Output is a sequence of Images, each one GIF
// image block ready for the writer (see GifSink).
//
// Three stages, so that an export can run the costly ones on many threads
// and still write the same bytes as the plain driver:
//   1. Analyze (any thread, any order): the frame's own palette, designed
//      from the frame and its predecessor in the source.
//   2. Sequencer::Next (one thread, frame order): which pixels the frame
//      must draw (those that changed visibly since they were last drawn;
//      the rest stay transparent, disposal "do not dispose"), the rectangle
//      around them, and whether there is nothing to draw (the frame's delay
//      is then added to the image before it). Cheap: one comparison a pixel.
//   3. Encode (any thread, any order): whether the global table (the first
//      frame's palette) still serves the frame's colours, so that no local
//      table is written; dither the drawn pixels into the palette; rewrite
//      them for lossy LZW.
// Encoder runs them one after another on the calling thread and is the
// reference; ThreadedEncoder runs stages 1 and 3 on several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fine/Dither.h"
#include "fine/Palette.h"
#include "fine/Quantize.h"

namespace fine {

inline constexpr int kRecommendedQuality = 90;

struct Settings {
  int32_t width = 0;  // of every frame
  int32_t height = 0;
  int quality = kRecommendedQuality;  // 1..100; 100 is the finest (no lossy LZW)
};

// What a quality means for each stage.
struct Tuning {
  int colors = kMaxColors;     // per palette
  int iterations = 0;          // of k-means
  int32_t keep = 0;            // a pixel redraws when its weighted squared change exceeds this
  int dither = 0;              // error carried on, 0..256
  int32_t lossy = 0;           // squared Oklab tolerance of the LZW stand-ins
  int32_t reuse_permille = 0;  // the global table serves while its error ≤ own · (1 + this/1000)
};
Tuning TuningFor(int quality);

struct Analysis {
  Palette palette;
  std::vector<Bin> bins;  // the weighted colours it was designed for
  uint64_t error = 0;     // its weighted squared error on them
};

// Stage 1. `previous` is the source frame before this one, or null for the
// first.
Analysis Analyze(const Settings& settings, const uint8_t* frame, const uint8_t* previous);

struct Plan {
  int64_t number = 0;   // of the source frame, from 0
  bool merged = false;  // nothing to draw: add `delay` to the image before
  uint16_t delay = 0;
  Rect rect;                  // in raw-frame coordinates
  std::vector<uint8_t> mask;  // rect.w × rect.h, 1 where the pixel is drawn
  bool transparent = false;   // some pixel of the rect is left alone
  bool first = false;         // the frame's own palette is the global table
  Analysis own;               // the frame's own palette
  std::shared_ptr<const Palette> global;
};

// Stage 2: keeps what the GIF shows so far.
class Sequencer {
 public:
  explicit Sequencer(const Settings& settings);
  // Frames in order (the sequencer keeps what it needs of them).
  Plan Next(const uint8_t* frame, uint16_t delay, Analysis&& analysis);

 private:
  Settings settings_;
  Tuning tuning_;
  int64_t count_ = 0;
  std::vector<uint8_t> shown_;  // the source colour each pixel was last drawn from
  std::shared_ptr<const Palette> global_;
  uint32_t lastDelay_ = 0;  // of the image merged frames add to
};

// One GIF image block. Coordinates are the GIF's (top row 0).
struct Image {
  int64_t number = 0;   // source frame it shows (the first, when frames merged into it)
  bool merged = false;  // no block: add `delay` to the image before
  uint16_t delay = 0;
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool local = false;  // `table` goes out as a local colour table
  std::shared_ptr<const Palette> palette;
  std::shared_ptr<const Palette> global;  // the first image only: the global table
  bool transparent = false;               // index kTransparentIndex is transparent
  uint8_t disposal = 1;                   // do not dispose
  std::vector<uint8_t> indices;           // width × height, bottom row first
};

// Stage 3.
Image Encode(const Settings& settings, const uint8_t* frame, const Plan& plan);

// Adds merged images to the one before and hands out finished images in
// order, one behind (an image is finished once the next one is known).
class Merger {
 public:
  void Add(Image&& image, std::vector<Image>& out);
  void Finish(std::vector<Image>& out);

 private:
  bool holding_ = false;
  Image held_;
};

// The plain driver: the three stages one after another on this thread.
class Encoder {
 public:
  explicit Encoder(const Settings& settings);
  // Frames in order; finished images are appended to `out`.
  void Push(const uint8_t* frame, uint16_t delay, std::vector<Image>& out);
  void Finish(std::vector<Image>& out);

 private:
  Settings settings_;
  Sequencer sequencer_;
  Merger merger_;
  std::vector<uint8_t> previous_;
};

// The same images from `threads` threads (stages 1 and 3 of a batch of
// frames at once; 0 means one per processor).
class ThreadedEncoder {
 public:
  ThreadedEncoder(const Settings& settings, int threads);
  void Push(const uint8_t* frame, uint16_t delay, std::vector<Image>& out);
  void Finish(std::vector<Image>& out);

 private:
  void RunBatch(std::vector<Image>& out);
  Settings settings_;
  int threads_;
  Sequencer sequencer_;
  Merger merger_;
  std::vector<std::vector<uint8_t>> frames_;  // the batch, after the last frame of the one before
  std::vector<uint16_t> delays_;
  std::vector<uint8_t> previous_;
};

}  // namespace fine
