#include "fine/FineEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "fine/LossyLzw.h"
#include "fine/Quantize.h"
#include "fine/SequenceForms.h"
#include "fine/Smoothness.h"

namespace fine {
namespace {

size_t FrameBytes(const Settings& s) {
  return static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4;
}

// Runs fn(0..n-1) on up to `threads` threads; the calling thread is one.
template <class Fn>
void ParallelFor(size_t n, int threads, Fn fn) {
  const size_t helpers = std::min<size_t>(n, static_cast<size_t>(std::max(threads, 1))) - (n > 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  std::vector<std::thread> pool;
  for (size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

constexpr uint64_t kTableBytes = 768;

// The first frame's palette with fixed pixels: designed from the others
// with as many colours fewer as there are fixed colours, which follow it.
Palette FixedPalette(const uint8_t* frame, int32_t w, const FixedPixels& fixed,
                     const std::vector<uint8_t>& activity, const Tuning& tuning) {
  std::vector<uint8_t> movie(fixed.which.size());
  for (size_t i = 0; i < movie.size(); ++i) movie[i] = fixed.which[i] == 0;
  const Rect all{0, 0, w, static_cast<int32_t>(movie.size() / static_cast<size_t>(w))};
  const int n = static_cast<int>(fixed.colours.size());
  Palette p = DesignPalette(FrameHistogram(frame, w, all, movie.data(), activity.data()),
                            tuning.colors - n, tuning.iterations);
  for (uint32_t c : fixed.colours)
    p.Add(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
  return p;
}

// The fixed pixels a frame draws take their own entries of the first
// palette (the last ones), and their activity is made that of a smooth
// pixel, on which lossy LZW exchanges nothing.
void PinFixed(const FixedPixels& fixed, const Palette& palette, int32_t frameWidth,
              const Rect& rect, uint8_t* indices, std::vector<uint8_t>& activity) {
  const int first = palette.count - static_cast<int>(fixed.colours.size());
  for (int32_t y = 0; y < rect.h; ++y)
    for (int32_t x = 0; x < rect.w; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rect.w) + x;
      const uint8_t k = fixed.which[static_cast<size_t>(rect.y + y) * frameWidth + rect.x + x];
      if (k == 0 || indices[at] == kTransparentIndex) continue;
      indices[at] = static_cast<uint8_t>(first + k - 1);
      activity[at] = 0;
    }
}

}  // namespace

Tuning TuningFor(const Settings& settings) {
  const int q = std::clamp(settings.quality, 1, 100);
  Tuning t;
  t.colors = q >= 70 ? kMaxColors : 64 + (q - 1) * (kMaxColors - 64) / 69;
  t.iterations = 2 + q / 16;
  // Measured on noisy camera pans: leaving a pixel alone until it changed
  // by about 4 levels at Q 90 costs less PSNR and SSIM for the bytes it
  // saves than any other means, lossy LZW next. On smooth areas the
  // sequencer's block test keeps the drift far smaller (see `drift`).
  // Q 100 redraws every change above one level and codes exactly.
  // A larger frame is seen with more pixels to the degree, so the same
  // change of one pixel shows less: the tolerance grows by a fifth from
  // 640×480 to 1280×720 (measured there, on pans of both sizes), by at
  // most two fifths.
  const int64_t pixels = int64_t{settings.width} * settings.height;
  const int64_t scale = std::clamp<int64_t>(1000 + 200 * (pixels - 307200) / 614400, 1000, 1400);
  // Weighted squared change (the sequencer's); 9 is one level on every primary.
  t.keep = 9 + static_cast<int32_t>(20 * (100 - q) * scale / 1000);
  // Dither only where it helps (fine/Smoothness.h), fully from Q 90,
  // fading out towards Q 30: a lower quality is asked for fewer bytes, and
  // the dither's grain costs bytes.
  t.dither = std::clamp((q - 30) * 256 / 60, 0, 256);
  // A block's mean drift on any primary from what it shows: one level at
  // Q 100, one and a half at Q 90, four at Q 40, in quarter levels.
  t.drift = 4 + (100 - q) / 5;
  // Lossy LZW at a third of the tolerance it once had: on camera footage
  // the stand-ins cost more PSNR and SSIM for their bytes than a finer
  // palette and the sequencer's keep, and grain, where they pay best, grows
  // the tolerance per pixel (fine/LossyLzw.h). Measured over the curves of
  // Q 1 to 100 against gifski (bench/compare-curves): a tenth to a half of
  // the bytes at equal PSNR on the hand-held and webcam clips.
  t.lossy = 350 * (100 - q);
  t.reuse_permille = 20 + (100 - q) * 20;
  // Levels per primary: 1 at 100, 2 at 90, 5 at 60.
  const int32_t levels = 1 + (100 - q) / 10;
  t.reuse_distance2 = levels * levels * kGreyLevel2;
  return t;
}

Sequencer::Sequencer(const Settings& settings) : Sequencer(settings, simd::Active()) {}

Sequencer::Sequencer(const Settings& settings, simd::Level level)
    : settings_(settings), tuning_(TuningFor(settings)), forms_(&SequenceFormsTable::At(level)) {}

Plan Sequencer::Next(const uint8_t* frame, uint16_t delay) {
  Plan plan;
  plan.number = count_++;
  plan.delay = delay;
  const int32_t w = settings_.width, h = settings_.height;
  if (!global_) {
    shown_.assign(frame, frame + FrameBytes(settings_));
    previous_ = shown_;
    plan.rect = Rect{0, 0, w, h};
    const std::vector<uint8_t> activity = ActivityMap(frame, w, h, plan.rect);
    global_ = settings_.fixed ? std::make_shared<const Palette>(
                                    FixedPalette(frame, w, *settings_.fixed, activity, tuning_))
                              : std::make_shared<const Palette>(DesignPalette(
                                    FrameHistogram(frame, w, plan.rect, nullptr, activity.data()),
                                    tuning_.colors, tuning_.iterations));
    plan.drawn = int64_t{w} * h;
    plan.first = true;
    plan.global = global_;
    lastDelay_ = delay;
    return plan;
  }
  plan.global = global_;

  // Which pixels changed visibly since they were drawn, and their bounds: a
  // pixel's own change above `keep`, or any change in a block of pixels
  // that drifted as a whole. Whole blocks are redrawn then, so a slow drift
  // leaves no patches of stale pixels among fresh ones.
  changed_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  MarkInput in;
  in.frame = frame;
  in.shown = shown_.data();
  in.previous = previous_.data();
  in.width = w;
  in.height = h;
  in.keep = tuning_.keep;
  in.drift = tuning_.drift;
  const Bounds bounds = forms_->mark(in, changed_.data());  // and the frame into previous_

  if (bounds.x1 < 0) {
    if (lastDelay_ + delay <= 0xFFFF) {
      plan.merged = true;
      lastDelay_ += delay;
      return plan;
    }
    // The delay field is full: one transparent pixel carries the time on.
    plan.rect = Rect{0, 0, 1, 1};
    plan.mask.assign(1, 0);
    plan.transparent = true;
    lastDelay_ = delay;
    return plan;
  }

  plan.rect = Rect{bounds.x0, bounds.y0, bounds.x1 - bounds.x0 + 1, bounds.y1 - bounds.y0 + 1};
  plan.mask.resize(static_cast<size_t>(plan.rect.w) * static_cast<size_t>(plan.rect.h));
  plan.drawn = forms_->draw(changed_.data(), w, plan.rect, frame, shown_.data(), plan.mask.data());
  plan.transparent = plan.drawn < int64_t{plan.rect.w} * plan.rect.h;

  lastDelay_ = delay;
  return plan;
}

Image Encode(const Settings& settings, const uint8_t* frame, const Plan& plan, simd::Level level) {
  Image img;
  img.number = plan.number;
  img.merged = plan.merged;
  img.delay = plan.delay;
  if (plan.merged) return img;
  const Tuning tuning = TuningFor(settings);
  img.left = static_cast<uint16_t>(plan.rect.x);
  img.top = static_cast<uint16_t>(settings.height - (plan.rect.y + plan.rect.h));
  img.width = static_cast<uint16_t>(plan.rect.w);
  img.height = static_cast<uint16_t>(plan.rect.h);
  img.transparent = plan.transparent;
  img.palette = plan.global;
  const uint8_t* mask = plan.mask.empty() ? nullptr : plan.mask.data();
  const std::vector<uint8_t> activity =
      ActivityMap(frame, settings.width, settings.height, plan.rect, level);
  if (plan.first) {
    img.global = plan.global;
  } else if (plan.drawn > 0) {
    // The global table serves while its error on the drawn colours stays
    // within the quality's share above a palette of their own, plus what
    // the 768 bytes of a local table are worth: the error of four pixels
    // at the edge of visibility per byte.
    const std::vector<Bin> bins =
        FrameHistogram(frame, settings.width, plan.rect, mask, activity.data(), level);
    uint64_t ownError = 0;
    Palette own = DesignPalette(bins, tuning.colors, tuning.iterations, &ownError, level);
    const uint64_t globalError = PaletteError(bins, *plan.global, level);
    const uint64_t allowed = ownError +
                             ownError * static_cast<uint64_t>(tuning.reuse_permille) / 1000 +
                             kTableBytes * 4 * static_cast<uint64_t>(tuning.reuse_distance2);
    if (globalError > allowed) {
      img.palette = std::make_shared<const Palette>(std::move(own));
      img.local = true;
    }
  }
  std::vector<uint8_t> indices(static_cast<size_t>(plan.rect.w) * static_cast<size_t>(plan.rect.h));
  std::vector<uint8_t> activity_kept;  // the lossy rewrite's, with fixed pixels pinned
  Remap(frame, settings.width, plan.rect, mask, *img.palette, tuning.dither, indices.data(),
        activity.data(), level);
  // Only the first image draws fixed pixels (they never change), and it has
  // the palette with their entries.
  if (settings.fixed && plan.first) {
    activity_kept = activity;
    PinFixed(*settings.fixed, *img.palette, settings.width, plan.rect, indices.data(),
             activity_kept);
  }
  const uint8_t* lossy_activity = activity_kept.empty() ? activity.data() : activity_kept.data();
  // Above the plain level the rewrite's walk, which is the compressor's,
  // writes the codes too, and the image is not compressed a second time.
  std::vector<uint8_t> codes;
  LossyRewrite(indices.data(), plan.rect.w, plan.rect.h, *img.palette, tuning.lossy, frame,
               settings.width, plan.rect.x, plan.rect.y, lossy_activity,
               level > simd::Level::Plain ? &codes : nullptr, level, settings.height);

  ZarpGIFFile::GraphicControlExtension gce;
  gce.Flags = static_cast<uint8_t>(kDoNotDispose << 2 | (plan.transparent ? 1 : 0));
  gce.DelayTime = plan.delay;
  gce.TransparentIndex = kTransparentIndex;
  ZarpGIFFile::ImageLayout layout;
  layout.Left = img.left;
  layout.Top = img.top;
  layout.Width = plan.rect.w;
  layout.Height = plan.rect.h;
  layout.Control = &gce;
  layout.Palette = img.local ? img.palette->rgb.data() : nullptr;
  GifError why = GifError::None;
  // The sizes were checked by the sequencer's frame; only memory can fail.
  const bool encoded = codes.empty()
                           ? ZarpGIFFile::EncodeImage(indices.data(), layout, img.encoded, &why)
                           : ZarpGIFFile::EncodeCompressedImage(codes.data(), codes.size(), 8,
                                                                layout, img.encoded, &why);
  if (!encoded) throw std::bad_alloc();
  return img;
}

void Merger::Add(Image&& image, std::vector<Image>& out) {
  if (image.merged) {
    if (holding_) held_.delay = static_cast<uint16_t>(held_.delay + image.delay);
    return;
  }
  Release(out);
  held_ = std::move(image);
  holding_ = true;
}

void Merger::Release(std::vector<Image>& out) {
  if (!holding_) return;
  held_.encoded.SetDelay(held_.delay);
  out.push_back(std::move(held_));
  holding_ = false;
}

void Merger::Finish(std::vector<Image>& out) { Release(out); }

Encoder::Encoder(const Settings& settings) : settings_(settings), sequencer_(settings) {}

void Encoder::Push(const uint8_t* frame, uint16_t delay, std::vector<Image>& out) {
  merger_.Add(Encode(settings_, frame, sequencer_.Next(frame, delay)), out);
}

void Encoder::Finish(std::vector<Image>& out) { merger_.Finish(out); }

ThreadedEncoder::ThreadedEncoder(const Settings& settings, int threads)
    : settings_(settings),
      threads_(threads > 0 ? threads
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
      sequencer_(settings) {}

void ThreadedEncoder::Push(const uint8_t* frame, uint16_t delay, std::vector<Image>& out) {
  plans_.push_back(sequencer_.Next(frame, delay));
  frames_.emplace_back(frame, frame + FrameBytes(settings_));
  if (static_cast<int>(frames_.size()) >= 2 * threads_) RunBatch(out);
}

void ThreadedEncoder::Finish(std::vector<Image>& out) {
  RunBatch(out);
  merger_.Finish(out);
}

void ThreadedEncoder::RunBatch(std::vector<Image>& out) {
  const size_t n = frames_.size();
  std::vector<Image> images(n);
  ParallelFor(n, threads_,
              [&](size_t i) { images[i] = Encode(settings_, frames_[i].data(), plans_[i]); });
  for (Image& img : images) merger_.Add(std::move(img), out);
  frames_.clear();
  plans_.clear();
}

}  // namespace fine
