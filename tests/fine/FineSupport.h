// Helpers for the fine encoder's tests: small movies, encoding them to a
// file, and decoding GIFs to the frames a viewer shows (composited), by
// giflib, ImageMagick or ffmpeg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fine/FineEncoder.h"

namespace finetest {

using Bytes = std::vector<uint8_t>;

// Raw frames (bottom row first, blue, green, red, x) with their delays.
struct Movie {
  int32_t w = 0, h = 0;
  std::vector<Bytes> frames;
  std::vector<uint16_t> delays;
  void Add(Bytes frame, uint16_t delay = 10) {
    frames.push_back(std::move(frame));
    delays.push_back(delay);
  }
};

// A frame whose pixel at (x, y), rows as in a raw frame, `paint` sets
// (blue, green, red; x stays 0).
Bytes PaintedFrame(int32_t w, int32_t h,
                   const std::function<void(int32_t, int32_t, uint8_t*)>& paint);

// A natural-looking frame (gradients, shapes, noise) of `noise` half-width.
Bytes NaturalFrame(int32_t w, int32_t h, uint32_t seed, int noise);
// A camera panning over a noisy scene: every frame moves `step` pixels.
Movie Pan(int32_t w, int32_t h, int frames, int step, int noise);
// A still noisy background with a flat square moving across it.
Movie StillWithMover(int32_t w, int32_t h, int frames);

// Composited frames as a viewer shows them: RGB, top row first.
struct Shown {
  std::vector<Bytes> frames;
  std::vector<int> delays;  // hundredths of a second
  std::string error;        // empty when decoded
};

// Frames shown, one per source frame of `delay` hundredths: a merged frame
// repeats the one before.
std::vector<Bytes> PerSourceFrame(const Shown& shown, int delay = 10);

// Encodes with the plain driver (threads 0) or ThreadedEncoder; writes to
// `path` and returns the file's bytes (empty on failure).
Bytes EncodeMovie(const Movie& movie, int quality, int threads, const std::string& path,
                  std::vector<fine::Image>* images = nullptr);
// With settings of one's own (the movie's size among them).
Bytes EncodeMovie(const Movie& movie, const fine::Settings& settings, int threads,
                  const std::string& path, std::vector<fine::Image>* images = nullptr);

Shown DecodeWithGiflib(const std::string& path);
// Empty `error` and no frames, with `skipped` set, when the tool is missing.
Shown DecodeWithImageMagick(const std::string& path, bool& skipped);
Shown DecodeWithFfmpeg(const std::string& path, int32_t w, int32_t h, bool& skipped);

// The settings EncodeMovie uses for `movie` at `quality`.
fine::Settings SettingsFor(const Movie& movie, int quality);

// The encoder's squared distance (fine/Colour.h) of a shown pixel (RGB)
// from a raw frame's pixel (blue, green, red, x).
int32_t Distance2(const uint8_t* rgb, const uint8_t* bgrx);

// The source frame as RGB, top row first, to compare with Shown frames.
Bytes ToShownLayout(const Bytes& frame, int32_t w, int32_t h);
double Psnr(const Bytes& a, const Bytes& b);

// A path in the suite's temporary folder, which is removed at exit.
std::string TempName(const std::string& stem);

// A file there, removed when the test is done with it.
struct TempFile {
  explicit TempFile(const std::string& stem) : path(TempName(stem)) {}
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string path;
};

}  // namespace finetest
