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
  Palette p =
      DesignPalette(FrameHistogram(frame, w, all, movie.data(), activity.data()), tuning.colors - n,
                    tuning.iterations, nullptr, simd::Active(), tuning.worth2);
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

// Keeps the drawn pixels whose nearest colour in `palette` comes nearer
// their source than what the GIF shows there (`displayed`, a raw frame's
// layout) by a third of the distance at least, or at all on a pixel that
// changed on a smooth area; crops the image to them: `rect`, `indices` and
// `activity` shrink together. False when none is left. The nearest colour
// decides, not the one the dither drew: which pixels of a changing area
// are kept must not depend on the dither's pattern, or the kept ones lean
// to one side of it and a smooth area drifts off as a patch; for that, too,
// a smooth area that changed keeps whatever comes nearer (a drifting
// gradient otherwise gathered stale patches of 4 levels at Q 100). A pixel
// drawn only to refine it (kStillPixel in `mask`) must come nearer with
// the colour drawn too, so that what stands still in the movie changes
// only to come nearer.
// A smaller gain is not worth its bytes: measured at Q 100 on the
// screencasts, a still photograph and the animation, redrawing whatever
// comes nearer at all costs a third more bytes for 0.3 to 0.9 dB, where
// the curve's own slope there pays about 7 % for 0.5 dB.
bool KeepNearer(const uint8_t* frame, int32_t frameWidth, const Palette& palette,
                const uint8_t* displayed, const uint8_t* mask, simd::Level level, Rect& rect,
                std::vector<uint8_t>& indices, std::vector<uint8_t>& activity, bool& transparent) {
  const NearestSearch search(palette, level);
  Bounds b{rect.w, -1, rect.h, -1};
  for (int32_t y = 0; y < rect.h; ++y) {
    const size_t row = (static_cast<size_t>(rect.y + y) * frameWidth + rect.x) * 4;
    for (int32_t x = 0; x < rect.w; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rect.w) + x;
      uint8_t& k = indices[at];
      if (k == kTransparentIndex) continue;
      const Colour want = PixelColour(frame + row + static_cast<size_t>(x) * 4);
      const int32_t shown = Dist2(want, PixelColour(displayed + row + static_cast<size_t>(x) * 4));
      int32_t nearest = 0;
      search.Find(want, &nearest, k);
      // A third of the distance nearer: 4/9 of its square.
      const bool third = int64_t{nearest} * 9 < int64_t{shown} * 4;
      const bool nearer = mask && mask[at] == kStillPixel
                              ? third && Dist2(want, palette.colour[k]) < shown
                              : third || (activity[at] < kRoughFrom && nearest < shown);
      if (!nearer) {
        k = kTransparentIndex;
        continue;
      }
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y);
      b.y1 = y;
    }
  }
  if (b.x1 < 0) return false;
  const Rect kept{rect.x + b.x0, rect.y + b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1};
  std::vector<uint8_t> i2(static_cast<size_t>(kept.w) * static_cast<size_t>(kept.h));
  std::vector<uint8_t> a2(i2.size());
  transparent = false;
  for (int32_t y = 0; y < kept.h; ++y) {
    const size_t from = static_cast<size_t>(y + b.y0) * static_cast<size_t>(rect.w) + b.x0;
    const size_t to = static_cast<size_t>(y) * static_cast<size_t>(kept.w);
    std::copy_n(indices.begin() + from, kept.w, i2.begin() + to);
    std::copy_n(activity.begin() + from, kept.w, a2.begin() + to);
    transparent = transparent || std::find(i2.begin() + to, i2.begin() + to + kept.w,
                                           kTransparentIndex) != i2.begin() + to + kept.w;
  }
  rect = kept;
  indices = std::move(i2);
  activity = std::move(a2);
  return true;
}

// Stage 2 of a plan. With `displayed` (see KeepNearer) the image draws
// only the pixels that come nearer, and has width 0 when none does. `indices`
// and `place` (may be null) receive the image's indices, rows as in the
// frame, and its rectangle in raw-frame coordinates.
Image EncodePlan(const Settings& settings, const uint8_t* frame, const Plan& plan,
                 simd::Level level, const uint8_t* displayed, std::vector<uint8_t>* indicesOut,
                 Rect* place) {
  Image img;
  img.number = plan.number;
  img.merged = plan.merged;
  img.delay = plan.delay;
  if (plan.merged) return img;
  const Tuning tuning = TuningFor(settings);
  img.transparent = plan.transparent;
  img.palette = plan.global;
  const uint8_t* mask = plan.mask.empty() ? nullptr : plan.mask.data();
  std::vector<uint8_t> activity =
      ActivityMap(frame, settings.width, settings.height, plan.rect, level);
  if (plan.first) {
    img.global = plan.global;
  } else if (plan.drawn > 0) {
    // The global table serves while its error on the drawn colours stays
    // within the quality's share above a palette of their own, plus what
    // the 768 bytes of a local table are worth: the error of four pixels
    // at the edge of visibility per byte.
    const std::vector<Bin> bins =
        tuning.refine > 0
            ? ExactHistogram(frame, settings.width, plan.rect, mask, activity.data(), displayed)
            : FrameHistogram(frame, settings.width, plan.rect, mask, activity.data(), level);
    uint64_t ownError = 0;
    Palette own =
        DesignPalette(bins, tuning.colors, tuning.iterations, &ownError, level, tuning.worth2);
    const uint64_t globalError = PaletteError(bins, *plan.global, level);
    const uint64_t allowed = ownError +
                             ownError * static_cast<uint64_t>(tuning.reuse_permille) / 1000 +
                             kTableBytes * 4 * static_cast<uint64_t>(tuning.reuse_distance2);
    if (globalError > allowed) {
      img.palette = std::make_shared<const Palette>(std::move(own));
      img.local = true;
    }
  }
  Rect rect = plan.rect;
  std::vector<uint8_t> indices(static_cast<size_t>(rect.w) * static_cast<size_t>(rect.h));
  Remap(frame, settings.width, rect, mask, *img.palette, tuning.dither, indices.data(),
        activity.data(), level);
  // Only the first image draws fixed pixels (they never change), and it has
  // the palette with their entries; their activity becomes that of a smooth
  // pixel, on which lossy LZW exchanges nothing.
  if (settings.fixed && plan.first)
    PinFixed(*settings.fixed, *img.palette, settings.width, rect, indices.data(), activity);
  if (displayed && !KeepNearer(frame, settings.width, *img.palette, displayed, mask, level, rect,
                               indices, activity, img.transparent))
    return img;  // width 0: nothing to draw
  img.left = static_cast<uint16_t>(rect.x);
  img.top = static_cast<uint16_t>(settings.height - (rect.y + rect.h));
  img.width = static_cast<uint16_t>(rect.w);
  img.height = static_cast<uint16_t>(rect.h);
  // Above the plain level the rewrite's walk, which is the compressor's,
  // writes the codes too, and the image is not compressed a second time.
  std::vector<uint8_t> codes;
  LossyRewrite(indices.data(), rect.w, rect.h, *img.palette, tuning.lossy, frame, settings.width,
               rect.x, rect.y, activity.data(), level > simd::Level::Plain ? &codes : nullptr,
               level, settings.height);

  ZarpGIFFile::GraphicControlExtension gce;
  gce.Flags = static_cast<uint8_t>(kDoNotDispose << 2 | (img.transparent ? 1 : 0));
  gce.DelayTime = plan.delay;
  gce.TransparentIndex = kTransparentIndex;
  ZarpGIFFile::ImageLayout layout;
  layout.Left = img.left;
  layout.Top = img.top;
  layout.Width = rect.w;
  layout.Height = rect.h;
  layout.Control = &gce;
  layout.Palette = img.local ? img.palette->rgb.data() : nullptr;
  GifError why = GifError::None;
  // The sizes were checked by the sequencer's frame; only memory can fail.
  const bool encoded = codes.empty()
                           ? ZarpGIFFile::EncodeImage(indices.data(), layout, img.encoded, &why)
                           : ZarpGIFFile::EncodeCompressedImage(codes.data(), codes.size(), 8,
                                                                layout, img.encoded, &why);
  if (!encoded) throw std::bad_alloc();
  if (indicesOut) *indicesOut = std::move(indices);
  if (place) *place = rect;
  return img;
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
  // Q 100, one and three quarters at Q 90, five and a half at Q 40, in
  // quarter levels. Half as much again as it once was from Q 40 up: on
  // camera footage a block redrawn for a smaller drift cost more bytes than
  // the quality it won (bench/compare-curves at equal PSNR against gifski:
  // the hand-held clip from −17 to −20 %, the webcam from −13.5 to −17 %,
  // the synthetic scene from −10 to −19 %; only the film's SSIM lost, a
  // point); the stale patches stay below two levels at Q 90. Below Q 40 the
  // extra fades out to none at Q 1, whose drift the bottom's own spread
  // (below) is measured against.
  const int32_t extra = q >= 40 ? (100 - q) / 10 : 6 * (q - 1) / 39;
  t.drift = 4 + (100 - q) / 5 + extra;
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
  // Above Q 90 every image refines what the GIF shows (see Tuning::refine):
  // at Q 100 on the screencasts 4 to 5 dB of PSNR for fewer bytes. From
  // about one and a half levels at Q 100: nearer, it would chase the
  // movie's noise around the colours shown (measured at Q 100 on the
  // screencasts and a still photograph, fewer bytes for as much PSNR or
  // more than from 9).
  if (q > 90) t.refine = 20 + static_cast<int32_t>(20 * (100 - q) * scale / 1000);
  // Below Q 40 the scale goes on down to the small files gifski's lowest
  // settings make (measured on bench/compare-curves' footage: Q 1 writes
  // 0.55 to 0.98 of gifski -Q 10's bytes, was 1.04 to 4.94). What pays
  // most there: a drifting block left alone longer (a hand-held camera's
  // shake drifts every block a little; at Q 1 a mean of 32 to 50 levels
  // redraws) and a changed pixel too (at Q 1 until about 39 levels; more
  // and a slow pan stands still for frames); no palette colour worth less
  // than 3.5 grey levels² to the frame's pixels (a screen's few flat
  // colours need few; a smooth gradient keeps its many, where fewer colours
  // outright cost 5 dB); lossy LZW more tolerant; at Q 1 a quarter fewer
  // colours. Each grows with the square of the distance below Q 40, the
  // drift with its cube, so the curve bends down smoothly from where it was
  // (with the square, the synthetic scene's Q 20 came out larger than Q 30).
  // The blocks' drift tolerances are spread over SequenceForms' 4 × 4
  // pattern (DriftOf), the lowest at about 2/3 of the highest: with one
  // tolerance for all, a slow even drift reaches every block at once, so
  // the picture stands still for frames and then redraws whole, and the
  // size prediction's short runs, which start from a picture drawn whole,
  // saw two thirds of the bytes (a drifting gradient at Q 1); spread, the
  // redraws come a few blocks a frame, and the prediction stays within
  // about 12 %.
  if (q < 40) {
    const int32_t below = 40 - q, below2 = below * below;
    t.keep += static_cast<int32_t>(int64_t{below2} * scale * 15 / 2000);
    const int32_t drift = below2 * below / 326;
    t.drift += drift;
    t.spread = drift * 42 / 100;
    t.lossy += below2 * 200;
    t.worth2 = below2;
    t.colors -= below2 * 16 / 1521;
  }
  return t;
}

Sequencer::Sequencer(const Settings& settings) : Sequencer(settings, simd::Active()) {}

Sequencer::Sequencer(const Settings& settings, simd::Level level)
    : settings_(settings),
      level_(level),
      tuning_(TuningFor(settings)),
      forms_(&SequenceFormsTable::At(level)) {}

Plan Sequencer::Next(const uint8_t* frame, uint16_t delay) {
  const uint32_t delayBefore = lastDelay_;
  Plan plan = Sequence(frame, delay);
  if (tuning_.refine > 0 && !plan.merged) Settle(frame, plan, delayBefore);
  return plan;
}

void Sequencer::MarkRefine(const uint8_t* frame, Bounds& bounds) {
  const int32_t w = settings_.width, h = settings_.height;
  refining_.assign(changed_.size(), 0);
  // `refine` is in the sequencer's weights, in which 9 is a level on every
  // primary; Dist2's level is kGreyLevel2.
  const int64_t limit = int64_t{tuning_.refine} * kGreyLevel2 / 9;
  for (int32_t y = 0; y < h; ++y) {
    int32_t first = -1, last = -1;
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) {
      if (changed_[row + x] == kDraw) continue;
      const uint8_t* p = frame + (row + x) * 4;
      const uint8_t* d = displayed_.data() + (row + x) * 4;
      if (Dist2(PixelColour(p), PixelColour(d)) <= limit) continue;
      refining_[row + x] = 1;
      if (first < 0) first = x;
      last = x;
    }
    if (first < 0) continue;
    if (bounds.x1 < 0) bounds = Bounds{first, last, y, y};
    bounds.x0 = std::min(bounds.x0, first);
    bounds.x1 = std::max(bounds.x1, last);
    bounds.y0 = std::min(bounds.y0, y);
    bounds.y1 = std::max(bounds.y1, y);
  }
}

void Sequencer::Settle(const uint8_t* frame, Plan& plan, uint32_t delayBefore) {
  std::vector<uint8_t> indices;
  Rect rect;
  Image img = EncodePlan(settings_, frame, plan, level_, plan.first ? nullptr : displayed_.data(),
                         &indices, &rect);
  const int32_t w = settings_.width;
  if (img.width == 0) {
    // No pixel came nearer: the frame is as one that draws nothing.
    plan.drawn = 0;
    if (delayBefore + plan.delay <= 0xFFFF) {
      plan.merged = true;
      plan.mask.clear();
      plan.rect = Rect{};
      lastDelay_ = delayBefore + plan.delay;
      return;
    }
    plan.rect = Rect{0, 0, 1, 1};
    plan.mask.assign(1, 0);
    plan.transparent = true;
    img = EncodePlan(settings_, frame, plan, level_, nullptr, nullptr, nullptr);
    plan.image = std::make_shared<const Image>(std::move(img));
    return;
  }
  if (plan.first) displayed_.resize(shown_.size());
  plan.rect = rect;
  plan.mask.resize(indices.size());
  plan.drawn = 0;
  const Palette& palette = *img.palette;
  for (int32_t y = 0; y < rect.h; ++y)
    for (int32_t x = 0; x < rect.w; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rect.w) + x;
      const uint8_t k = indices[at];
      plan.mask[at] = k != kTransparentIndex;
      if (!plan.mask[at]) continue;
      ++plan.drawn;
      const size_t pixel = (static_cast<size_t>(rect.y + y) * w + rect.x + x) * 4;
      std::memcpy(shown_.data() + pixel, frame + pixel, 4);
      const uint32_t c = palette.rgb[k];
      uint8_t* d = displayed_.data() + pixel;
      d[0] = static_cast<uint8_t>(c >> 16);
      d[1] = static_cast<uint8_t>(c >> 8);
      d[2] = static_cast<uint8_t>(c);
      d[3] = 0;
    }
  plan.transparent = img.transparent;
  plan.image = std::make_shared<const Image>(std::move(img));
}

Plan Sequencer::Sequence(const uint8_t* frame, uint16_t delay) {
  Plan plan;
  plan.number = count_++;
  plan.delay = delay;
  const int32_t w = settings_.width, h = settings_.height;
  if (!global_) {
    shown_.assign(frame, frame + FrameBytes(settings_));
    previous_ = shown_;
    plan.rect = Rect{0, 0, w, h};
    const std::vector<uint8_t> activity = ActivityMap(frame, w, h, plan.rect);
    global_ =
        settings_.fixed
            ? std::make_shared<const Palette>(
                  FixedPalette(frame, w, *settings_.fixed, activity, tuning_))
            : std::make_shared<const Palette>(DesignPalette(
                  tuning_.refine > 0
                      ? ExactHistogram(frame, w, plan.rect, nullptr, activity.data())
                      : FrameHistogram(frame, w, plan.rect, nullptr, activity.data()),
                  tuning_.colors, tuning_.iterations, nullptr, simd::Active(), tuning_.worth2));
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
  in.spread = tuning_.spread;
  Bounds bounds = forms_->mark(in, changed_.data());  // and the frame into previous_
  if (tuning_.refine > 0) MarkRefine(frame, bounds);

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
  if (tuning_.refine > 0)
    for (int32_t y = 0; y < plan.rect.h; ++y)
      for (int32_t x = 0; x < plan.rect.w; ++x)
        if (refining_[static_cast<size_t>(plan.rect.y + y) * w + plan.rect.x + x]) {
          plan.mask[static_cast<size_t>(y) * plan.rect.w + x] = kStillPixel;
          ++plan.drawn;
        }
  plan.transparent = plan.drawn < int64_t{plan.rect.w} * plan.rect.h;

  lastDelay_ = delay;
  return plan;
}

Image Encode(const Settings& settings, const uint8_t* frame, const Plan& plan, simd::Level level) {
  if (plan.image) return *plan.image;
  return EncodePlan(settings, frame, plan, level, nullptr, nullptr, nullptr);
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
