// Helpers for the writer and compressor tests: a stream that refuses bytes
// past a budget, temporary files, synthetic index images, and LZW streams
// decoded by giflib and by a plain decoder of the tests' own. Whole files and
// giflib's view of a file come from the shared test support.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Giflib.h"

namespace giftest {

using Bytes = std::vector<uint8_t>;

// A write-only stream that takes `budget` bytes and then fails every write.
// Unbuffered, so each write of the writer reaches it at once.
struct BudgetStream {
  explicit BudgetStream(size_t budget);
  FILE* file = nullptr;  // handed to the writer, which closes it
  size_t budget;
  Bytes written;  // the bytes that made it to the "disk"
  bool closed = false;
};

// A fresh path in the process's temporary folder (the file is removed by the
// destructor, the folder at exit).
struct TempPath {
  explicit TempPath(const std::string& stem);
  ~TempPath();
  std::string path;
};

// Index image with values spread over all 256 indices (a dithered-looking
// gradient with noise), deterministic for a seed.
Bytes NoisyIndices(int w, int h, uint32_t seed);

// Up to 32,768 indices in which no pair of neighbours repeats: each run of
// 256 steps adds its own odd step, so every pixel after the first is a new
// pair for the compressor.
Bytes DistinctPairs(int pixels);

// Plain 256-entry palette with distinct entries, red in bits 0-7.
std::vector<uint32_t> TestPalette(uint32_t seed);

// Decodes an LZW stream (minimum code size 8) with giflib by wrapping it in
// a minimal GIF in memory: w*h indices, or empty on failure.
Bytes DecodeLzwWithGiflib(const Bytes& stream, int w, int h);

// An LZW stream (minimum code size 8) read by a plain decoder of the test's
// own: every code with the width it was read at, and the decoded indices.
struct Code {
  int value;
  int width;
};
struct CodeStream {
  std::vector<Code> codes;
  Bytes pixels;
  bool ended = false;  // an end code was read
};
CodeStream ReadCodes(const uint8_t* data, size_t size);

// Codes packed least significant bit first, each at its given width.
Bytes PackCodes(const std::vector<Code>& codes);

}  // namespace giftest
