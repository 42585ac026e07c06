// bench-frames: writes the frames an animated export of a movie is made from,
// as PNG, for other GIF encoders to read: the frame Framewell gives at
// START + k x 100 ms for k = 0 .. COUNT-1, through the same binding and the
// same PNG writer as flickerloom-cli.
//
//   bench-frames MOVIE START_MS COUNT OUTPUT_FOLDER
//
// The files are named 000.png, 001.png, ... in time order.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Movie.h"
#include "cli/StillImage.h"
#include "engine/ExportCore.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench-frames MOVIE START_MS COUNT OUTPUT_FOLDER\n");
    return 2;
  }
  const long start = std::strtol(argv[2], nullptr, 10);
  const long count = std::strtol(argv[3], nullptr, 10);
  if (start < 0 || count < 1 || count > 100000) {
    std::fprintf(stderr, "bench-frames: START_MS must be >= 0 and COUNT 1 to 100000\n");
    return 2;
  }
  flickerloom::cli::Movie movie;
  std::string error;
  if (!movie.Open(argv[1], &error)) {
    std::fprintf(stderr, "bench-frames: %s\n", error.c_str());
    return 1;
  }
  const int w = movie.Width(), h = movie.Height();
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (long k = 0; k < count; ++k) {
    const long ms = start + k * flickerloom::kFrameStepMS;
    // The export hands a zeroed buffer to its source; do the same so that a
    // frame the library does not deliver looks here as it does there.
    std::fill(frame.begin(), frame.end(), 0);
    if (!movie.FrameAt(int32_t(ms), frame.data()))
      std::fprintf(stderr, "bench-frames: no frame delivered at %ld ms\n", ms);
    char name[32];
    std::snprintf(name, sizeof name, "/%03ld.png", k);
    if (!flickerloom::cli::WriteStillImage(argv[4] + std::string(name), frame.data(), w, h, true,
                                           &error)) {
      std::fprintf(stderr, "bench-frames: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
