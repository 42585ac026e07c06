#include "fine/FineEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "fine/LossyLzw.h"

namespace fine {
namespace {

size_t FrameBytes(const Settings& s) {
  return static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4;
}

// A pixel's change, weighted roughly as the eye weighs the three primaries.
inline int32_t Change(const uint8_t* p, const uint8_t* q) {
  const int32_t db = p[0] - q[0], dg = p[1] - q[1], dr = p[2] - q[2];
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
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

}  // namespace

Tuning TuningFor(int quality) {
  const int q = std::clamp(quality, 1, 100);
  Tuning t;
  t.colors = q >= 70 ? kMaxColors : 64 + (q - 1) * (kMaxColors - 64) / 69;
  t.iterations = 2 + q / 16;
  // Tolerated change per primary in quarter levels: 1 level at 100, about
  // 4 at 50 and 16 at 1. The weights of Change sum to 9.
  const int32_t quarter = 4 + (100 - q) * 6 / 10;
  t.keep = 9 * quarter * quarter / 16;
  t.dither = q >= 50 ? 64 + (q - 50) * 192 / 50 : q * 64 / 50;
  const int32_t radius = (100 - q) * 8;
  t.lossy = radius * radius;
  t.reuse_permille = 20 + (100 - q) * 20;
  return t;
}

Analysis Analyze(const Settings& settings, const uint8_t* frame, const uint8_t* previous) {
  const Tuning tuning = TuningFor(settings.quality);
  Analysis a;
  a.bins = FrameHistogram(frame, previous, settings.width, settings.height);
  PaletteSummary summary;
  a.palette = DesignPalette(a.bins, tuning.colors, tuning.iterations, &summary);
  a.error = summary.error;
  return a;
}

Sequencer::Sequencer(const Settings& settings)
    : settings_(settings), tuning_(TuningFor(settings.quality)) {}

Plan Sequencer::Next(const uint8_t* frame, uint16_t delay, Analysis&& analysis) {
  Plan plan;
  plan.number = count_++;
  plan.delay = delay;
  const int32_t w = settings_.width, h = settings_.height;
  if (!global_) {
    shown_.assign(frame, frame + FrameBytes(settings_));
    global_ = std::make_shared<const Palette>(analysis.palette);
    plan.rect = Rect{0, 0, w, h};
    plan.first = true;
    plan.own = std::move(analysis);
    plan.global = global_;
    lastDelay_ = delay;
    return plan;
  }
  plan.global = global_;

  // Which pixels changed visibly since they were drawn, and their bounds.
  int32_t x0 = w, x1 = -1, y0 = h, y1 = -1;
  std::vector<uint8_t> changed(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    const uint8_t* p = frame + row * 4;
    const uint8_t* s = shown_.data() + row * 4;
    uint8_t* c = changed.data() + row;
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < w; ++x) {
      const bool ch = Change(p + x * 4, s + x * 4) > tuning_.keep;
      c[x] = ch;
      if (ch) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first >= 0) {
      x0 = std::min(x0, first);
      x1 = std::max(x1, last);
      y0 = std::min(y0, y);
      y1 = y;
    }
  }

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
    const uint8_t* c = changed.data() + row + x0;
    uint8_t* m = plan.mask.data() + static_cast<size_t>(y - y0) * rw;
    std::memcpy(m, c, rw);
    for (size_t x = 0; x < rw; ++x) {
      if (!c[x]) {
        plan.transparent = true;
        continue;
      }
      std::memcpy(shown_.data() + (row + x0 + x) * 4, frame + (row + x0 + x) * 4, 4);
    }
  }

  plan.own = std::move(analysis);
  lastDelay_ = delay;
  return plan;
}

Image Encode(const Settings& settings, const uint8_t* frame, const Plan& plan) {
  Image img;
  img.number = plan.number;
  img.merged = plan.merged;
  img.delay = plan.delay;
  if (plan.merged) return img;
  const Tuning tuning = TuningFor(settings.quality);
  img.left = static_cast<uint16_t>(plan.rect.x);
  img.top = static_cast<uint16_t>(settings.height - (plan.rect.y + plan.rect.h));
  img.width = static_cast<uint16_t>(plan.rect.w);
  img.height = static_cast<uint16_t>(plan.rect.h);
  img.transparent = plan.transparent;
  img.palette = plan.global;
  if (plan.first) {
    img.global = plan.global;
  } else if (!plan.own.bins.empty()) {
    // The global table serves while its error on the colours this frame
    // wants stays within the quality's share above the frame's own palette.
    const NearestSearch search(*plan.global);
    uint64_t error = 0;
    for (const Bin& b : plan.own.bins) {
      int32_t d = 0;
      search.Find(b.lab, &d);
      error += b.weight * static_cast<uint64_t>(d);
    }
    if (error * 1000 > plan.own.error * static_cast<uint64_t>(1000 + tuning.reuse_permille)) {
      img.palette = std::make_shared<const Palette>(plan.own.palette);
      img.local = true;
    }
  }
  img.indices.resize(static_cast<size_t>(plan.rect.w) * static_cast<size_t>(plan.rect.h));
  Remap(frame, settings.width, plan.rect, plan.mask.empty() ? nullptr : plan.mask.data(),
        *img.palette, tuning.dither, img.indices.data());
  LossyRewrite(img.indices.data(), plan.rect.w, plan.rect.h, *img.palette, tuning.lossy);
  return img;
}

void Merger::Add(Image&& image, std::vector<Image>& out) {
  if (image.merged) {
    if (holding_) held_.delay = static_cast<uint16_t>(held_.delay + image.delay);
    return;
  }
  if (holding_) out.push_back(std::move(held_));
  held_ = std::move(image);
  holding_ = true;
}

void Merger::Finish(std::vector<Image>& out) {
  if (holding_) out.push_back(std::move(held_));
  holding_ = false;
}

Encoder::Encoder(const Settings& settings) : settings_(settings), sequencer_(settings) {}

void Encoder::Push(const uint8_t* frame, uint16_t delay, std::vector<Image>& out) {
  Analysis a = Analyze(settings_, frame, previous_.empty() ? nullptr : previous_.data());
  const Plan plan = sequencer_.Next(frame, delay, std::move(a));
  merger_.Add(Encode(settings_, frame, plan), out);
  previous_.assign(frame, frame + FrameBytes(settings_));
}

void Encoder::Finish(std::vector<Image>& out) { merger_.Finish(out); }

ThreadedEncoder::ThreadedEncoder(const Settings& settings, int threads)
    : settings_(settings),
      threads_(threads > 0 ? threads
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
      sequencer_(settings) {}

void ThreadedEncoder::Push(const uint8_t* frame, uint16_t delay, std::vector<Image>& out) {
  frames_.emplace_back(frame, frame + FrameBytes(settings_));
  delays_.push_back(delay);
  if (static_cast<int>(frames_.size()) >= 2 * threads_) RunBatch(out);
}

void ThreadedEncoder::Finish(std::vector<Image>& out) {
  RunBatch(out);
  merger_.Finish(out);
}

void ThreadedEncoder::RunBatch(std::vector<Image>& out) {
  const size_t n = frames_.size();
  if (n == 0) return;
  std::vector<Analysis> analyses(n);
  ParallelFor(n, threads_, [&](size_t i) {
    const uint8_t* prev =
        i > 0 ? frames_[i - 1].data() : (previous_.empty() ? nullptr : previous_.data());
    analyses[i] = Analyze(settings_, frames_[i].data(), prev);
  });
  std::vector<Plan> plans;
  plans.reserve(n);
  for (size_t i = 0; i < n; ++i)
    plans.push_back(sequencer_.Next(frames_[i].data(), delays_[i], std::move(analyses[i])));
  std::vector<Image> images(n);
  ParallelFor(n, threads_,
              [&](size_t i) { images[i] = Encode(settings_, frames_[i].data(), plans[i]); });
  for (Image& img : images) merger_.Add(std::move(img), out);
  previous_ = std::move(frames_.back());
  frames_.clear();
  delays_.clear();
}

}  // namespace fine
