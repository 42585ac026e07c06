// bench-convert: the classic convert (quantize, dither) and encode stages of
// the animated export on fixed frames, without the decoder, so that a
// profiler (valgrind --tool=callgrind) counts only them, and a checksum of the
// encoded bytes shows that a faster build still writes the same ones.
//
//   bench-convert dump MOVIE START_MS COUNT FRAMES_FILE
//       the frames an export reads at START_MS + k x 100 ms, raw, into a file
//   bench-convert run FRAMES_FILE [REPEAT]
//       converts and encodes every frame REPEAT times (default 1); prints the
//       frames' size, the number of frames and an FNV-1a hash of the bytes
//
// The frames file holds the width, the height and the count as three 32-bit
// numbers, then the frames as the source gives them (blue, green, red, x).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Movie.h"
#include "engine/ExportCore.h"
#include "engine/ExportPipeline.h"

namespace {

int Dump(const char* movie_name, long start, long count, const char* out_name) {
  flickerloom::cli::Movie movie;
  std::string error;
  if (!movie.Open(movie_name, &error)) {
    std::fprintf(stderr, "bench-convert: %s\n", error.c_str());
    return 1;
  }
  const uint32_t head[3] = {uint32_t(movie.Width()), uint32_t(movie.Height()), uint32_t(count)};
  std::FILE* out = std::fopen(out_name, "wb");
  if (out == nullptr) {
    std::perror(out_name);
    return 1;
  }
  std::fwrite(head, sizeof head, 1, out);
  std::vector<uint8_t> frame(size_t(head[0]) * head[1] * 4);
  for (long k = 0; k < count; ++k) {
    std::fill(frame.begin(), frame.end(), 0);  // as the export's source sees it
    if (!movie.FrameAt(int32_t(start + k * flickerloom::kFrameStepMS), frame.data()))
      std::fprintf(stderr, "bench-convert: no frame delivered for frame %ld\n", k);
    std::fwrite(frame.data(), frame.size(), 1, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

int Run(const char* in_name, long repeat) {
  std::FILE* in = std::fopen(in_name, "rb");
  if (in == nullptr) {
    std::perror(in_name);
    return 1;
  }
  uint32_t head[3] = {};
  if (std::fread(head, sizeof head, 1, in) != 1 || head[0] == 0 || head[1] == 0 ||
      head[0] > 65535 || head[1] > 65535) {
    std::fprintf(stderr, "bench-convert: %s is not a frames file\n", in_name);
    return 1;
  }
  const int32_t w = int32_t(head[0]), h = int32_t(head[1]);
  const size_t bytes = size_t(w) * size_t(h) * 4;
  std::vector<std::vector<uint8_t>> frames(head[2], std::vector<uint8_t>(bytes));
  for (auto& f : frames)
    if (std::fread(f.data(), bytes, 1, in) != 1) {
      std::fprintf(stderr, "bench-convert: %s is cut short\n", in_name);
      return 1;
    }
  std::fclose(in);
  uint64_t hash = 1469598103934665603ull;
  for (long r = 0; r < repeat; ++r)
    for (const auto& f : frames) {
      flickerloom::detail::FrameBuffer pixels(new uint8_t[bytes]);
      std::memcpy(pixels.get(), f.data(), bytes);
      flickerloom::detail::ConvertedFrame converted;
      flickerloom::detail::ConvertFrame(std::move(pixels), w, h, converted);
      ZarpGIFFile::EncodedImage encoded;
      GifError error = GifError::None;
      if (!flickerloom::detail::EncodeFrame(converted, w, h, flickerloom::kFrameDelay, encoded,
                                            &error)) {
        std::fprintf(stderr, "bench-convert: %s\n", GifErrorText(error));
        return 1;
      }
      for (uint8_t b : encoded.Bytes) hash = (hash ^ b) * 1099511628211ull;
    }
  std::printf("%dx%d %zu frames x %ld: %016llx\n", w, h, frames.size(), repeat,
              static_cast<unsigned long long>(hash));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "dump") == 0) {
    const long start = std::strtol(argv[3], nullptr, 10);
    const long count = std::strtol(argv[4], nullptr, 10);
    if (start >= 0 && count >= 1 && count <= 100000) return Dump(argv[2], start, count, argv[5]);
  } else if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "run") == 0) {
    const long repeat = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
    if (repeat >= 1) return Run(argv[2], repeat);
  }
  std::fprintf(stderr,
               "usage: bench-convert dump MOVIE START_MS COUNT FRAMES_FILE\n"
               "       bench-convert run FRAMES_FILE [REPEAT]\n");
  return 2;
}
