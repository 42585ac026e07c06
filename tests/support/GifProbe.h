#pragma once

// Reads a GIF with giflib, a decoder written elsewhere, into plain values that
// the export tests can compare: screen, loop block, comment, and per image its
// place, colour tables, graphic control values and pixels as RGB, top row first.

#include <cstdint>
#include <string>
#include <vector>

namespace gifprobe {

struct Image {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int local_colors = 0;  // entries of the local table, 0 = none
  int delay = -1;        // from the graphic control block, -1 = none
  int gce_flags = -1;
  int transparent_index = -1;
  std::vector<uint8_t> table;    // local table, 3 bytes per entry
  std::vector<uint8_t> rgb;      // 3 bytes per pixel, top row first
  std::vector<uint8_t> indices;  // 1 byte per pixel, top row first
  // Pixel (x, y) is left transparent (the graphic control block's flag and
  // index), showing what was drawn before.
  bool Transparent(int x, int y) const {
    return gce_flags >= 0 && (gce_flags & 1) && indices[size_t(y) * width + x] == transparent_index;
  }
  // Colour of pixel (x, y), y counted from the top.
  uint32_t At(int x, int y) const {
    const size_t o = (size_t(y) * width + x) * 3;
    return uint32_t(rgb[o]) << 16 | uint32_t(rgb[o + 1]) << 8 | rgb[o + 2];
  }
};

struct Gif {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  bool global_table = false;
  bool loops = false;  // NETSCAPE2.0 block with loop count 0
  int loop_blocks = 0;
  std::vector<std::string> comments;
  std::vector<Image> images;
  std::vector<uint8_t> bytes;  // the whole file
};

// The file at `path`; `ok` false (and `error` set) when giflib cannot read it.
// A file without images is read as long as it goes on to its trailer.
Gif Read(const std::string& path);

}  // namespace gifprobe
