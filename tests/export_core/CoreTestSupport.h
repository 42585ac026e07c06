#pragma once

// What the export core's tests share: a private set of progress variables
// per test, synthetic frames, and a synthetic movie of them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/ExportChoices.h"
#include "engine/ExportCore.h"

namespace exporttest {

// A private set of progress variables per test, so that nothing depends on
// what another test left in the program's shared ones.
struct Progress {
  std::atomic<float> percent{0.0f};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false};
  std::atomic<bool> want_kill{false};
  flickerloom::ProgressVars vars() { return {&percent, &step, &finished, &want_kill}; }
};

// Pixel (x, y) of a raw frame, y counted from the top of the picture: rows
// are stored bottom row first.
inline void Put(uint8_t* frame, int w, int h, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = frame + (size_t(h - 1 - y) * w + x) * 4;
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = 0x5A;  // carries no colour
}

// Many colours (gradients and noise), so that the quantizer has to merge and
// the dithering has errors to carry: different on every frame.
inline void DrawRich(uint8_t* frame, int w, int h, int32_t ms) {
  uint32_t s = 2166136261u ^ uint32_t(ms);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const uint8_t noise = uint8_t(s >> 24) & 0x3F;
      Put(frame, w, h, x, y, uint8_t(x * 255 / w + noise), uint8_t(y * 255 / h + (ms / 7)),
          uint8_t((x + y + ms / 100) * 5 + noise));
    }
}

// A frame that names its time in two colours: the left half red 200 with
// green and blue holding ms / 10, the right half grey. Few colours survive
// any palette exactly.
inline void DrawLabelled(uint8_t* frame, int w, int h, int32_t ms) {
  const int n = ms / 10;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x < w / 2)
        Put(frame, w, h, x, y, 200, uint8_t(n >> 8), uint8_t(n));
      else
        Put(frame, w, h, x, y, 90, 90, 90);
}

// The colour of DrawLabelled's left half at `ms`, as 0xRRGGBB.
inline uint32_t LabelColour(int32_t ms) {
  const int n = ms / 10;
  return 200u << 16 | uint32_t((n >> 8) & 255) << 8 | uint32_t(n & 255);
}

using Draw = std::function<void(uint8_t*, int, int, int32_t)>;

// A synthetic movie that records the times it was asked for, and the
// schedules it was told (an empty one for each end), in one log with them.
struct Movie {
  Movie(int w_, int h_, Draw draw_) : w(w_), h(h_), draw(std::move(draw_)) {}
  int w, h;
  Draw draw;
  int32_t display_w = 0, display_h = 0;
  std::vector<int64_t> keyframes;
  std::mutex m;
  std::vector<int32_t> asked;
  std::vector<std::vector<int64_t>> told;
  struct Call {
    bool told;   // a schedule told, else a frame asked for
    int64_t ms;  // the frame's time, or how many times were told
  };
  std::vector<Call> log;

  flickerloom::ChoicesSource Source() {
    flickerloom::ChoicesSource s;
    s.width = w;
    s.height = h;
    s.display_width = display_w;
    s.display_height = display_h;
    s.keyframes_ms = keyframes;
    s.frames = [this](int32_t ms, uint8_t* frame) {
      {
        std::lock_guard<std::mutex> lock(m);
        asked.push_back(ms);
        log.push_back({false, ms});
      }
      draw(frame, w, h, ms);
      return true;
    };
    s.tell_schedule = [this](const std::vector<int64_t>& times_ms) {
      std::lock_guard<std::mutex> lock(m);
      told.push_back(times_ms);
      log.push_back({true, int64_t(times_ms.size())});
    };
    return s;
  }
};

inline flickerloom::ExportChoices Range(int32_t start, int32_t end) {
  flickerloom::ExportChoices c;
  c.start_ms = start;
  c.end_ms = end;
  return c;
}

}  // namespace exporttest
