// The classic convert stage against the plain steps it stands for: the
// quantizer's palette of the raw frame, bytes 0 and 2 of every pixel
// exchanged, then the plain dither onto that palette.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/CQuantizer.h"
#include "color/ZarpImgDither.h"
#include "engine/ExportPipeline.h"

namespace flickerloom::detail {
namespace {

struct Frame {
  const char* what;
  int32_t w, h;
  std::vector<uint32_t> px;  // blue, green, red, x
};

uint32_t Next(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Gradients in the three components with noise, flat bands and a
// saturated corner: colours whose order of components matters.
Frame Scene(int32_t w, int32_t h, uint32_t seed) {
  Frame f{"scene", w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t b = uint32_t(x * 255 / (w > 1 ? w - 1 : 1));
      uint32_t g = uint32_t(y * 255 / (h > 1 ? h - 1 : 1)) ^ (Next(seed) & 7);
      uint32_t r = (b + 3 * g) & 0xFF;
      if (y % 16 < 4) b = g = r = 40;  // a flat band
      if (x < w / 4 && y < h / 4) r = 255, g = 0, b = 0;
      f.px[size_t(y) * w + x] = b | (g << 8) | (r << 16) | (Next(seed) << 24);
    }
  return f;
}

Frame Noise(int32_t w, int32_t h, uint32_t seed) {
  Frame f{"noise", w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (auto& p : f.px) p = Next(seed);
  return f;
}

TEST(ConvertStage, GivesThePaletteAndIndicesOfThePlainSteps) {
  for (const Frame& f : {Scene(97, 61, 1), Scene(320, 240, 2), Noise(64, 48, 3), Noise(1, 1, 4),
                         Scene(300, 2, 5), Scene(1, 120, 6)}) {
    CQuantizer q(256, 8);
    q.ProcessRawImg32(f.px.data(), f.w, f.h, simd::Level::Plain);
    uint32_t palette[256] = {};
    uint32_t count = 0;
    CQuantizer::GetPaletteColors(q.root, palette, &count);
    std::vector<uint32_t> swapped = f.px;
    ZarpImgDither::BGRsToRGBs(swapped.data(), int32_t(swapped.size()));
    std::vector<uint8_t> indices(f.px.size());
    ZarpImgDither::DoDither32(swapped.data(), f.w, f.h, palette, indices.data(),
                              simd::Level::Plain);

    FrameBuffer frame(new uint8_t[f.px.size() * 4]);
    std::memcpy(frame.get(), f.px.data(), f.px.size() * 4);
    ConvertedFrame out;
    ConvertFrame(std::move(frame), f.w, f.h, out);
    EXPECT_EQ(std::vector<uint32_t>(out.palette, out.palette + 256),
              std::vector<uint32_t>(palette, palette + 256))
        << f.what << " " << f.w << "x" << f.h;
    EXPECT_EQ(std::vector<uint8_t>(out.indices.get(), out.indices.get() + f.px.size()), indices)
        << f.what << " " << f.w << "x" << f.h;
  }
}

}  // namespace
}  // namespace flickerloom::detail
