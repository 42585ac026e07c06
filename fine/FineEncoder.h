// The fine encoder: small, steady, good-looking animated GIFs.
//
// Input frames are raw frames: width × height × 4 bytes, bottom row first,
// bytes blue, green, red, x. Output is a sequence of Images, each one GIF
// image block encoded for the writer (ZarpGIFFile::WriteEncodedImage; see
// GifSink), behind a header whose global table is the first image's palette.
//
// Two stages, so that an export can run the costly one on many threads and
// still write the same bytes as the plain driver:
//   1. Sequencer::Next (one thread, frame order): which pixels the frame
//      must draw, the rectangle around them, and whether there is nothing
//      to draw (the frame's delay is then added to the image before it).
//      A pixel is drawn when it changed visibly since it was last drawn,
//      or when it changed at all and its 8 × 8 block drifted as a whole
//      (the mean change of a primary above a tolerance, and above what
//      noise explains). The rest stay transparent, disposal "do not
//      dispose". The test on blocks keeps what is on screen within the
//      tolerance of the movie on slow, even changes (a gradient drifting,
//      light fading) and redraws such an area together, so no patch of
//      stale pixels stays among fresh ones; it compares with the colours
//      the pixels were drawn from, which stage 2 shows with an unbiased
//      dither, so that the sequencer need not wait for stage 2. Cheap: a
//      few sums a pixel. The first frame's palette, designed here, is the
//      global table.
//   2. Encode (any thread, any order): a palette for the drawn pixels
//      (histogram weighted by smoothness, variance split, k-means); the
//      global table instead when it still serves them, so that no local
//      table is written; the drawn pixels dithered into it with a fixed
//      blue-noise pattern on smooth areas only (fine/Dither.h); the indices
//      rewritten for lossy LZW, away from smooth areas; the image block
//      encoded.
// Encoder runs them one after the other on the calling thread and is the
// reference; ThreadedEncoder runs stage 2 on several threads.
//
// At the top of the scale (Tuning::refine) the sequencer runs stage 2
// itself, so that it knows the colours the GIF shows: a pixel is drawn too
// when what it shows is off its frame's colour, and any pixel only when
// its new palette's nearest colour comes nearer than what it shows. Each
// image's palette is then spent on what is still wrong, and a still
// picture with more colours than one palette holds approaches its exact
// colours image by image. The palettes there come from histograms of
// exact colours. Frames are then encoded one after the other, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fine/Dither.h"
#include "fine/Palette.h"
#include "gif/ZarpGIFFile.h"
#include "simd/SimdLevel.h"

namespace fine {

inline constexpr int kRecommendedQuality = 90;
inline constexpr uint8_t kDoNotDispose = 1;  // the GIF disposal method

// Pixels every frame shows in fixed colours, such as a caption drawn over
// the movie, that the GIF must show exactly and steadily. The frames must
// hold those colours there, the same in each. The first frame's palette
// (the global table) keeps an entry for each colour, designed from the
// other pixels only; the first image gives those pixels that entry, neither
// dithered nor exchanged by lossy LZW; since they never change, no later
// image draws them again, so what a viewer sees there never changes.
struct FixedPixels {
  // width × height entries, rows as in the frame (bottom row first): 0 for
  // a pixel of the movie, k ≥ 1 for one showing colours[k − 1].
  std::vector<uint8_t> which;
  // Red in bits 0-7, green 8-15, blue 16-23; distinct, at most kMaxFixedColours.
  std::vector<uint32_t> colours;
};
inline constexpr int kMaxFixedColours = 32;

struct Settings {
  int32_t width = 0;  // of every frame
  int32_t height = 0;
  int quality = kRecommendedQuality;         // 1..100; 100 is the finest (no lossy LZW)
  std::shared_ptr<const FixedPixels> fixed;  // none: every pixel is the movie's
};

// What a quality means for each stage.
struct Tuning {
  int colors = kMaxColors;  // per palette
  int iterations = 0;       // of k-means
  int32_t worth2 = 0;       // what a palette colour must be worth (DesignPalette); 0: all `colors`
  int32_t keep = 0;         // a pixel redraws when its weighted squared change exceeds this
  int32_t drift = 0;        // ... or its block's mean change does, in quarter levels
  int32_t spread = 0;       // ... up to this much less for some blocks (MarkInput::spread)
  int dither = 0;           // strength of the dither on smooth areas, 0..256
  int32_t lossy = 0;        // squared colour tolerance of the LZW stand-ins
  // The global table serves while its error ≤ own · (1 + reuse_permille/1000)
  // + what a local table's bytes are worth (see Encode).
  int32_t reuse_permille = 0;
  int32_t reuse_distance2 = 0;
  // Above 0, images refine what the GIF shows: a pixel that need not be
  // drawn but whose shown colour (the palette's, dithered) is farther from
  // the frame than this (in the units of `keep`) is drawn too; and every
  // pixel is drawn only where its new colour comes nearer than the one
  // shown. The sequencer then keeps what the GIF shows and runs stage 2
  // itself, frame after frame; a still picture approaches its exact
  // colours image by image.
  int32_t refine = 0;
};
Tuning TuningFor(const Settings& settings);

struct Image;

// In a plan's mask: drawn only to refine it (see ExactHistogram).
inline constexpr uint8_t kStillPixel = 2;

struct Plan {
  int64_t number = 0;   // of the source frame, from 0
  bool merged = false;  // nothing to draw: add `delay` to the image before
  uint16_t delay = 0;
  Rect rect;  // in raw-frame coordinates
  // rect.w × rect.h, 1 where the pixel is drawn (kStillPixel where it is
  // drawn only to refine it); empty: all.
  std::vector<uint8_t> mask;
  bool transparent = false;  // some pixel of the rect is left alone
  int64_t drawn = 0;         // pixels of the rect drawn
  bool first = false;        // the first image: it carries the global table
  std::shared_ptr<const Palette> global;
  // Encoded already, by a sequencer that refines (Tuning::refine).
  std::shared_ptr<const Image> image;
};

struct SequenceForms;
struct Bounds;

// Stage 1: keeps what the GIF shows so far.
class Sequencer {
 public:
  explicit Sequencer(const Settings& settings);
  // With the per-pixel forms of `level` (fine/SequenceForms.h); every
  // level gives the same plans.
  Sequencer(const Settings& settings, simd::Level level);
  // Frames in order (the sequencer keeps what it needs of them).
  Plan Next(const uint8_t* frame, uint16_t delay);

 private:
  Plan Sequence(const uint8_t* frame, uint16_t delay);
  // Refining: marks the pixels to draw if they come nearer in refining_.
  void MarkRefine(const uint8_t* frame, Bounds& bounds);
  // Refining: encodes the plan, keeps what the GIF now shows, and merges
  // the frame into the one before when it draws nothing.
  void Settle(const uint8_t* frame, Plan& plan, uint32_t delayBefore);
  Settings settings_;
  simd::Level level_;
  Tuning tuning_;
  int64_t count_ = 0;
  std::vector<uint8_t> shown_;      // the source colour each pixel was last drawn from
  std::vector<uint8_t> previous_;   // the frame before
  std::vector<uint8_t> changed_;    // each pixel's mark
  std::vector<uint8_t> displayed_;  // refining: the colour the GIF shows at each pixel
  std::vector<uint8_t> refining_;   // refining: 1 where a pixel is drawn if it comes nearer
  const SequenceForms* forms_;
  std::shared_ptr<const Palette> global_;
  uint32_t lastDelay_ = 0;  // of the image merged frames add to
};

// One GIF image block. Coordinates are the GIF's (top row 0).
struct Image {
  int64_t number = 0;   // source frame it shows (the first, when frames merged into it)
  bool merged = false;  // no block: add `delay` to the image before
  uint16_t delay = 0;
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool local = false;  // `palette` goes out as a local colour table
  std::shared_ptr<const Palette> palette;
  std::shared_ptr<const Palette> global;  // the first image only: the global table
  bool transparent = false;               // index kTransparentIndex is transparent
  ZarpGIFFile::EncodedImage encoded;      // the block, with `delay` in its control block
};

// Stage 2. Throws std::bad_alloc when memory runs out. `level` names the
// fast paths' forms; every level gives the same image.
Image Encode(const Settings& settings, const uint8_t* frame, const Plan& plan,
             simd::Level level = simd::Active());

// Adds merged images to the one before and hands out finished images in
// order, one behind (an image is finished once the next one is known).
class Merger {
 public:
  void Add(Image&& image, std::vector<Image>& out);
  void Finish(std::vector<Image>& out);

 private:
  void Release(std::vector<Image>& out);
  bool holding_ = false;
  Image held_;
};

// The plain driver: both stages one after the other on this thread.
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
};

// The same images from `threads` threads (stage 2 of a batch of frames at
// once; 0 means one per processor).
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
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<Plan> plans_;
};

}  // namespace fine
