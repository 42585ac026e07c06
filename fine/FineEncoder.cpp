#include "fine/FineEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "fine/LossyLzw.h"
#include "fine/Quantize.h"
#include "fine/Smoothness.h"

namespace fine {
namespace {

// The sequencer's marks: a pixel as it was drawn, one that changed a
// little, one to draw.
constexpr uint8_t kSame = 0, kDiffers = 1, kDraw = 2;  // in this order: see Sequencer::Next
// The side of the blocks whose drift is tested (Drifted).
constexpr int32_t kBlock = 8;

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

// Whether a block's pixels, as a whole, drifted visibly from what they were
// drawn from: on some primary, the mean of their signed changes above
// `quarters` quarter levels, and above the chance spread of the mean of
// noise, three standard errors. The test on the mean sees a slow, even
// drift (a gradient moving, light changing) that no single pixel's change
// reveals, and passes over grain, whose changes cancel. With n pixels, S
// the sum of a primary's signed changes and Q the sum of their squares,
// the mean's square is S²/n² and the changes' variance about it
// (Q - S²/n)/n; so the test, times 16n³, reads
// 16·S²·(n + 9) > n³·quarters² + 16·9·n·Q.
struct BlockSums {
  int64_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
};
bool Drifted(const BlockSums& s, int64_t n, int32_t quarters) {
  constexpr int64_t kZ2 = 9;
  for (int c = 0; c < 3; ++c)
    if (16 * s.sum[c] * s.sum[c] * (n + kZ2) >
        n * n * n * quarters * quarters + 16 * kZ2 * n * s.squares[c])
      return true;
  return false;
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
  t.lossy = 1000 * (100 - q);
  t.reuse_permille = 20 + (100 - q) * 20;
  // Levels per primary: 1 at 100, 2 at 90, 5 at 60.
  const int32_t levels = 1 + (100 - q) / 10;
  t.reuse_distance2 = levels * levels * kGreyLevel2;
  return t;
}

Sequencer::Sequencer(const Settings& settings)
    : settings_(settings), tuning_(TuningFor(settings)) {}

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
    global_ = std::make_shared<const Palette>(
        DesignPalette(FrameHistogram(frame, w, plan.rect, nullptr, activity.data()), tuning_.colors,
                      tuning_.iterations));
    plan.drawn = int64_t{w} * h;
    plan.first = true;
    plan.global = global_;
    lastDelay_ = delay;
    return plan;
  }
  plan.global = global_;

  // Which pixels changed visibly since they were drawn, and their bounds: a
  // pixel's own change above `keep`, or any change in a block of pixels
  // that drifted as a whole (Drifted). Whole blocks are redrawn then, so a
  // slow drift leaves no patches of stale pixels among fresh ones.
  int32_t x0 = w, x1 = -1, y0 = h, y1 = -1;
  changed_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  const size_t blocksAcross = static_cast<size_t>((w + kBlock - 1) / kBlock);
  std::vector<BlockSums> blocks(blocksAcross);
  for (int32_t by = 0; by < h; by += kBlock) {
    const int32_t ey = std::min(h, by + kBlock);
    std::fill(blocks.begin(), blocks.end(), BlockSums{});
    for (int32_t y = by; y < ey; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
      const uint8_t* p = frame + row * 4;
      const uint8_t* s = shown_.data() + row * 4;
      const uint8_t* before = previous_.data() + row * 4;
      uint8_t* c = changed_.data() + row;
      for (size_t i = 0; i < blocksAcross; ++i) {
        const int32_t bx = static_cast<int32_t>(i) * kBlock, ex = std::min(w, bx + kBlock);
        int32_t sr = 0, sg = 0, sb = 0, qr = 0, qg = 0, qb = 0;
        for (int32_t x = bx; x < ex; ++x) {
          const int32_t db = p[x * 4] - s[x * 4], dg = p[x * 4 + 1] - s[x * 4 + 1],
                        dr = p[x * 4 + 2] - s[x * 4 + 2];
          // Weighted roughly as the eye weighs the three primaries.
          const int32_t ch = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
          // A pixel as it was in the frame before is left alone however
          // its block drifted: redrawing it would make it flicker where the
          // movie stands still. (One above `keep` always moved: it would
          // have been drawn from the frame before otherwise.)
          const bool moved = p[x * 4] != before[x * 4] || p[x * 4 + 1] != before[x * 4 + 1] ||
                             p[x * 4 + 2] != before[x * 4 + 2];
          c[x] = ch > tuning_.keep ? kDraw : ch > 0 && moved ? kDiffers : kSame;
          sr += dr;
          sg += dg;
          sb += db;
          qr += dr * dr;
          qg += dg * dg;
          qb += db * db;
        }
        BlockSums& b = blocks[i];
        b.sum[0] += sr;
        b.sum[1] += sg;
        b.sum[2] += sb;
        b.squares[0] += qr;
        b.squares[1] += qg;
        b.squares[2] += qb;
      }
    }
    for (size_t i = 0; i < blocksAcross; ++i) {
      const int32_t bx = static_cast<int32_t>(i) * kBlock, ex = std::min(w, bx + kBlock);
      if (!Drifted(blocks[i], int64_t{ex - bx} * (ey - by), tuning_.drift)) continue;
      for (int32_t y = by; y < ey; ++y) {
        uint8_t* c = changed_.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = bx; x < ex; ++x)
          if (c[x] == kDiffers) c[x] = kDraw;
      }
    }
    for (int32_t y = by; y < ey; ++y) {
      const uint8_t* c = changed_.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      int32_t first = -1, last = -1;
      for (int32_t x = 0; x < w; ++x)
        if (c[x] == kDraw) {
          if (first < 0) first = x;
          last = x;
        }
      if (first >= 0) {
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        y0 = std::min(y0, y);
        y1 = y;
      }
    }
  }

  previous_.assign(frame, frame + FrameBytes(settings_));

  if (x1 < 0) {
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

  plan.rect = Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  const size_t rw = static_cast<size_t>(plan.rect.w);
  plan.mask.resize(rw * static_cast<size_t>(plan.rect.h));
  for (int32_t y = y0; y <= y1; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    const uint8_t* c = changed_.data() + row + x0;
    uint8_t* m = plan.mask.data() + static_cast<size_t>(y - y0) * rw;
    for (size_t x = 0; x < rw; ++x) {
      m[x] = c[x] == kDraw;
      if (!m[x]) {
        plan.transparent = true;
        continue;
      }
      ++plan.drawn;
      std::memcpy(shown_.data() + (row + x0 + x) * 4, frame + (row + x0 + x) * 4, 4);
    }
  }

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
      ActivityMap(frame, settings.width, settings.height, plan.rect);
  if (plan.first) {
    img.global = plan.global;
  } else if (plan.drawn > 0) {
    // The global table serves while its error on the drawn colours stays
    // within the quality's share above a palette of their own, plus what
    // the 768 bytes of a local table are worth: the error of four pixels
    // at the edge of visibility per byte.
    const std::vector<Bin> bins =
        FrameHistogram(frame, settings.width, plan.rect, mask, activity.data());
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
  Remap(frame, settings.width, plan.rect, mask, *img.palette, tuning.dither, indices.data(),
        activity.data(), level);
  LossyRewrite(indices.data(), plan.rect.w, plan.rect.h, *img.palette, tuning.lossy, frame,
               settings.width, plan.rect.x, plan.rect.y, activity.data());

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
  if (!ZarpGIFFile::EncodeImage(indices.data(), layout, img.encoded, &why)) throw std::bad_alloc();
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
