// The sequencer's forms: every level marks, bounds and draws exactly as the
// plain form does, on frames that reach each kind of mark, and a sequencer
// at any level hands out the plain sequencer's plans frame after frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fine/FineEncoder.h"
#include "fine/SequenceForms.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simd::Level;

size_t Pixels(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// What a block's pixels do between what is shown and the new frame.
enum class Kind { Same, FaintNoise, StrongNoise, Drift, DriftHalfStill, Count };

// One frame against shown and previous pictures, block by block a random
// Kind; the x bytes random everywhere, since no form may look at them.
struct Scene {
  int32_t w, h;
  Bytes frame, shown, previous;
};
Scene MakeScene(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Scene s{w, h, Bytes(Pixels(w, h) * 4), Bytes(Pixels(w, h) * 4), Bytes(Pixels(w, h) * 4)};
  const int32_t across = (w + 7) / 8;
  std::vector<Kind> kinds(static_cast<size_t>(across) * ((h + 7) / 8));
  std::vector<int> drift(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    kinds[i] = static_cast<Kind>(rng() % static_cast<uint32_t>(Kind::Count));
    drift[i] = static_cast<int>(rng() % 7) - 3;
    if (drift[i] == 0) drift[i] = 4;
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(y) * w + x) * 4;
      const size_t b = static_cast<size_t>(y / 8) * across + x / 8;
      const bool still = kinds[b] == Kind::DriftHalfStill && (x + y) % 2 == 0;
      for (int c = 0; c < 4; ++c) {
        // Near black and white too, where a change is clipped.
        const int base =
            c == 3 ? int(rng() % 256) : int((rng() % 3 == 0) ? rng() % 6 : rng() % 256);
        s.shown[i + c] = static_cast<uint8_t>(base);
        int v = base;
        if (c < 3) switch (kinds[b]) {
            case Kind::Same:
              break;
            case Kind::FaintNoise:
              v += static_cast<int>(rng() % 3) - 1;
              break;
            case Kind::StrongNoise:
              v += static_cast<int>(rng() % 41) - 20;
              break;
            case Kind::Drift:
            case Kind::DriftHalfStill:
              v += drift[b] + static_cast<int>(rng() % 3) - 1;
              break;
            case Kind::Count:
              break;
          }
        s.frame[i + c] = c == 3 ? static_cast<uint8_t>(rng()) : Clamp(v);
        // The frame before: the same pixel, or one a level away.
        const bool sameBefore = still || kinds[b] == Kind::Same || rng() % 4 == 0;
        s.previous[i + c] = c == 3       ? static_cast<uint8_t>(rng())
                            : sameBefore ? s.frame[i + c]
                                         : Clamp(v + 1);
      }
    }
  return s;
}

// The scene's input; `previous` is a copy of the scene's, which the form
// overwrites.
fine::MarkInput InputOf(const Scene& s, int quality, Bytes& previous) {
  fine::Settings settings;
  settings.width = s.w;
  settings.height = s.h;
  settings.quality = quality;
  const fine::Tuning t = fine::TuningFor(settings);
  fine::MarkInput in;
  in.frame = s.frame.data();
  in.shown = s.shown.data();
  previous = s.previous;
  in.previous = previous.data();
  in.width = s.w;
  in.height = s.h;
  in.keep = t.keep;
  in.drift = t.drift;
  in.spread = t.spread;
  return in;
}

// An even drift of every pixel by `levels` on red, the frame before as
// shown (so every pixel moved), over a 32 × 32 frame of 4 × 4 blocks: which
// blocks it redraws. One tolerance for all redraws all blocks or none; a
// spread one redraws those whose tolerance the drift passes, in the 4 × 4
// pattern, and a drift past the highest redraws them all.
TEST(SequenceForms, ASpreadToleranceRedrawsAnEvenDriftBlockByBlock) {
  struct Case {
    const char* name;
    int32_t drift, spread, levels;
    int fewest, most;  // of the 16 blocks
  };
  const Case cases[] = {
      {"one tolerance, drift below it", 200, 0, 49, 0, 0},
      {"one tolerance, drift above it", 200, 0, 51, 16, 16},
      {"spread, drift below the lowest", 200, 80, 29, 0, 0},
      {"spread, drift between lowest and highest", 200, 80, 40, 4, 12},
      {"spread, drift above the highest", 200, 80, 50, 16, 16},
  };
  const int32_t w = 32, h = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes shown(Pixels(w, h) * 4, 100), frame = shown;
    for (size_t i = 0; i < Pixels(w, h); ++i)
      frame[i * 4 + 2] = static_cast<uint8_t>(100 + c.levels);
    for (Level level : simd::UsableLevels()) {
      SCOPED_TRACE(simd::Name(level));
      Bytes previous = shown, marks(Pixels(w, h), 0xEE);
      fine::MarkInput in;
      in.frame = frame.data();
      in.shown = shown.data();
      in.previous = previous.data();
      in.width = w;
      in.height = h;
      in.keep = 1 << 30;  // no pixel on its own
      in.drift = c.drift;
      in.spread = c.spread;
      fine::SequenceFormsTable::At(level).mark(in, marks.data());
      int blocks = 0;
      for (int32_t by = 0; by < h; by += fine::kBlock)
        for (int32_t bx = 0; bx < w; bx += fine::kBlock) {
          const uint8_t first = marks[Pixels(w, by) + static_cast<size_t>(bx)];
          for (int32_t y = by; y < by + fine::kBlock; ++y)
            for (int32_t x = bx; x < bx + fine::kBlock; ++x)
              ASSERT_EQ(marks[Pixels(w, y) + static_cast<size_t>(x)], first) << "a block is one";
          blocks += first == fine::kDraw;
        }
      EXPECT_GE(blocks, c.fewest);
      EXPECT_LE(blocks, c.most);
    }
  }
}

TEST(SequenceForms, EveryLevelMarksAndDrawsAsThePlainForm) {
  struct Size {
    int32_t w, h;
  };
  // Odd sizes (no multiple of a block or a register), single rows and
  // columns, a frame of one pixel, and a whole number of blocks.
  const Size sizes[] = {{1, 1},  {1, 19},  {19, 1},  {7, 7},    {8, 8},
                        {9, 17}, {64, 48}, {37, 29}, {203, 57}, {12, 33}};
  // How often each mark came up over all scenes, and how often a block's
  // drift raised a pixel to kDraw: the scenes must reach them all.
  int64_t seen[3] = {0, 0, 0}, raised = 0;
  for (const Size& size : sizes)
    for (int quality : {1, 40, 90, 100})
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " q" +
                     std::to_string(quality) + " seed " + std::to_string(seed));
        const Scene scene = MakeScene(size.w, size.h, seed * 7919u + static_cast<uint32_t>(size.w));
        Bytes previous;
        const fine::MarkInput in = InputOf(scene, quality, previous);
        Bytes plainMarks(Pixels(size.w, size.h), 0xEE);
        const fine::Bounds plainBounds = fine::MarkPlain(in, plainMarks.data());
        ASSERT_EQ(previous, scene.frame) << "the frame is the next one's frame before";
        for (uint8_t m : plainMarks) ASSERT_LE(m, fine::kDraw);
        for (size_t i = 0; i < plainMarks.size(); ++i) {
          ++seen[plainMarks[i]];
          const int db = scene.frame[i * 4] - scene.shown[i * 4],
                    dg = scene.frame[i * 4 + 1] - scene.shown[i * 4 + 1],
                    dr = scene.frame[i * 4 + 2] - scene.shown[i * 4 + 2];
          raised +=
              plainMarks[i] == fine::kDraw && 2 * dr * dr + 4 * dg * dg + 3 * db * db <= in.keep;
        }
        // The rectangle the plain marks span, drawn by the plain form.
        fine::Rect rect{plainBounds.x0, plainBounds.y0, plainBounds.x1 - plainBounds.x0 + 1,
                        plainBounds.y1 - plainBounds.y0 + 1};
        if (plainBounds.x1 < 0) rect = fine::Rect{0, 0, size.w, size.h};
        Bytes plainShown = scene.shown, plainMask(Pixels(rect.w, rect.h), 0xEE);
        const int64_t plainDrawn =
            fine::DrawPlain(plainMarks.data(), size.w, rect, scene.frame.data(), plainShown.data(),
                            plainMask.data());
        for (Level level : simd::UsableLevels()) {
          SCOPED_TRACE(simd::Name(level));
          const fine::SequenceForms& forms = fine::SequenceFormsTable::At(level);
          Bytes marks(plainMarks.size(), 0xEE);
          const fine::MarkInput levelIn = InputOf(scene, quality, previous);
          EXPECT_EQ(forms.mark(levelIn, marks.data()), plainBounds);
          ASSERT_EQ(marks, plainMarks);
          EXPECT_EQ(previous, scene.frame);
          Bytes shown = scene.shown, mask(plainMask.size(), 0xEE);
          EXPECT_EQ(
              forms.draw(marks.data(), size.w, rect, scene.frame.data(), shown.data(), mask.data()),
              plainDrawn);
          EXPECT_EQ(mask, plainMask);
          EXPECT_EQ(shown, plainShown);
        }
      }
  EXPECT_GT(seen[fine::kSame], 0);
  EXPECT_GT(seen[fine::kDiffers], 0);
  EXPECT_GT(seen[fine::kDraw], 0);
  EXPECT_GT(raised, 0) << "no block drifted";
}

// Frame t of a movie w × h.
using MovieFn = std::function<Bytes(int32_t w, int32_t h, int t)>;

Bytes Fill(int32_t w, int32_t h, const std::function<void(int32_t x, int32_t y, uint8_t* p)>& fn) {
  Bytes f(Pixels(w, h) * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) fn(x, y, &f[(static_cast<size_t>(y) * w + x) * 4]);
  return f;
}

// A fixed noise of ±`amp` levels at pixel (x, y) in frame t, channel c.
int Noise(int32_t x, int32_t y, int t, int c, int amp) {
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(t) * 83492791u ^ static_cast<uint32_t>(c) * 2654435761u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<int>(v % static_cast<uint32_t>(2 * amp + 1)) - amp;
}

uint8_t Base(int32_t x, int32_t y, int c) {
  return static_cast<uint8_t>((x * 37 + y * 11 + c * 80) % 200 + 20);
}

struct MovieCase {
  const char* name;
  MovieFn frame;
};

const MovieCase kMovies[] = {
    {"still",
     [](int32_t w, int32_t h, int) {
       return Fill(w, h, [](int32_t x, int32_t y, uint8_t* p) {
         for (int c = 0; c < 3; ++c) p[c] = Base(x, y, c);
         p[3] = 0;
       });
     }},
    {"noise below the tolerance",
     [](int32_t w, int32_t h, int t) {
       return Fill(w, h, [t](int32_t x, int32_t y, uint8_t* p) {
         for (int c = 0; c < 3; ++c) p[c] = Clamp(Base(x, y, c) + Noise(x, y, t, c, 2));
         p[3] = static_cast<uint8_t>(t);
       });
     }},
    {"noise above the tolerance, the light flashing",
     [](int32_t w, int32_t h, int t) {
       return Fill(w, h, [t](int32_t x, int32_t y, uint8_t* p) {
         const int flash = t % 3 == 0 ? 0 : t % 3 == 1 ? 60 : -60;
         for (int c = 0; c < 3; ++c) p[c] = Clamp(Base(x, y, c) + flash + Noise(x, y, t, c, 14));
         p[3] = 255;
       });
     }},
    {"gradient drifting by two fifths of a level a frame",
     [](int32_t w, int32_t h, int t) {
       return Fill(w, h, [t, w, h](int32_t x, int32_t y, uint8_t* p) {
         p[2] = Clamp(30 + (x * 150 + t * 2 * w / 5) / std::max(w, 1) + Noise(x, y, t, 2, 1));
         p[1] = Clamp(40 + y * 150 / std::max(h, 1));
         p[0] = Clamp(200 - (x + y) / 2);
         p[3] = 0;
       });
     }},
    {"square moving over grain",
     [](int32_t w, int32_t h, int t) {
       return Fill(w, h, [t](int32_t x, int32_t y, uint8_t* p) {
         const bool in = x >= 3 * t && x < 3 * t + 11 && y >= 2 * t && y < 2 * t + 9;
         for (int c = 0; c < 3; ++c)
           p[c] =
               in ? static_cast<uint8_t>(40 * c + 30) : Clamp(Base(x, y, c) + Noise(x, y, t, c, 1));
         p[3] = 0;
       });
     }},
};

void ExpectSamePlan(const fine::Plan& got, const fine::Plan& want) {
  EXPECT_EQ(got.number, want.number);
  EXPECT_EQ(got.merged, want.merged);
  EXPECT_EQ(got.delay, want.delay);
  EXPECT_EQ(got.rect, want.rect);
  EXPECT_EQ(got.mask, want.mask);
  EXPECT_EQ(got.transparent, want.transparent);
  EXPECT_EQ(got.drawn, want.drawn);
  EXPECT_EQ(got.first, want.first);
  ASSERT_TRUE(got.global && want.global);
  EXPECT_EQ(got.global->rgb, want.global->rgb);
}

TEST(SequenceForms, EveryLevelPlansEveryFrameAsThePlainSequencer) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 23}, {23, 1}, {41, 27}, {96, 64}};
  constexpr int kFrames = 10;
  for (const MovieCase& movie : kMovies)
    for (const Size& size : sizes)
      for (int quality : {1, 50, 90}) {
        SCOPED_TRACE(std::string(movie.name) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " q" + std::to_string(quality));
        fine::Settings settings;
        settings.width = size.w;
        settings.height = size.h;
        settings.quality = quality;
        std::vector<fine::Plan> want;
        fine::Sequencer plain(settings, Level::Plain);
        for (int t = 0; t < kFrames; ++t)
          want.push_back(plain.Next(movie.frame(size.w, size.h, t).data(), 10));
        for (Level level : simd::UsableLevels()) {
          SCOPED_TRACE(simd::Name(level));
          fine::Sequencer seq(settings, level);
          for (int t = 0; t < kFrames; ++t) {
            SCOPED_TRACE("frame " + std::to_string(t));
            ExpectSamePlan(seq.Next(movie.frame(size.w, size.h, t).data(), 10), want[t]);
          }
        }
      }
}

// The movies reach what they are named for at 90: some frames merge, some
// draw only part of their rectangle, some draw all of it.
TEST(SequenceForms, TheMoviesReachEveryKindOfPlan) {
  const int32_t w = 96, h = 64;
  fine::Settings settings;
  settings.width = w;
  settings.height = h;
  settings.quality = 90;
  int merged = 0, partial = 0, whole = 0;
  for (const MovieCase& movie : kMovies) {
    fine::Sequencer seq(settings, Level::Plain);
    for (int t = 0; t < 10; ++t) {
      const fine::Plan p = seq.Next(movie.frame(w, h, t).data(), 10);
      if (p.first) continue;
      merged += p.merged;
      partial += !p.merged && p.transparent;
      whole += !p.merged && !p.transparent;
    }
  }
  EXPECT_GT(merged, 0);
  EXPECT_GT(partial, 0);
  EXPECT_GT(whole, 0);
}

}  // namespace
