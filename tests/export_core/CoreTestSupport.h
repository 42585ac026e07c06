#pragma once

// What the export core's tests share: a private set of progress variables
// per test, and synthetic frames.

#include <atomic>
#include <cstddef>
#include <cstdint>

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

}  // namespace exporttest
