#pragma once

// Reads a GIF with giflib, a decoder written elsewhere, into plain values that
// the export tests can compare: screen, loop block, comment, and per image its
// place, colour tables, graphic control values and pixels as RGB, top row first.

#include <gif_lib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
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
  std::vector<uint8_t> table;  // local table, 3 bytes per entry
  std::vector<uint8_t> rgb;    // 3 bytes per pixel, top row first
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

inline void TakeExtensions(Gif& g, Image* img, int count, const ExtensionBlock* ext) {
  for (int i = 0; i < count; ++i) {
    const ExtensionBlock& e = ext[i];
    const std::string data(reinterpret_cast<const char*>(e.Bytes), size_t(e.ByteCount));
    if (e.Function == COMMENT_EXT_FUNC_CODE) {
      g.comments.push_back(data);
    } else if (e.Function == APPLICATION_EXT_FUNC_CODE && data == "NETSCAPE2.0") {
      ++g.loop_blocks;
      if (i + 1 < count && ext[i + 1].Function == CONTINUE_EXT_FUNC_CODE &&
          ext[i + 1].ByteCount == 3 && ext[i + 1].Bytes[0] == 1 && ext[i + 1].Bytes[1] == 0 &&
          ext[i + 1].Bytes[2] == 0)
        g.loops = true;
    } else if (e.Function == GRAPHICS_EXT_FUNC_CODE && img && e.ByteCount == 4) {
      img->gce_flags = e.Bytes[0];
      img->delay = e.Bytes[1] | e.Bytes[2] << 8;
      img->transparent_index = e.Bytes[3];
    }
  }
}

inline Gif Read(const std::string& path) {
  Gif g;
  {
    std::ifstream in(path, std::ios::binary);
    g.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int err = 0;
  GifFileType* f = DGifOpenFileName(path.c_str(), &err);
  if (!f) {
    g.error = std::string("open: ") + GifErrorString(err);
    return g;
  }
  if (DGifSlurp(f) != GIF_OK) {
    // giflib calls a file without images an error; for us it is the export
    // of an empty range, as long as the file went on to its trailer.
    const bool no_images = f->Error == D_GIF_ERR_NO_IMAG_DSCR && f->ImageCount == 0 &&
                           !g.bytes.empty() && g.bytes.back() == 0x3B;
    if (!no_images) {
      g.error = std::string("slurp: ") + GifErrorString(f->Error);
      DGifCloseFile(f, &err);
      return g;
    }
  }
  g.width = f->SWidth;
  g.height = f->SHeight;
  g.global_table = f->SColorMap != nullptr;
  for (int i = 0; i < f->ImageCount; ++i) {
    const SavedImage& s = f->SavedImages[i];
    Image img;
    img.left = s.ImageDesc.Left;
    img.top = s.ImageDesc.Top;
    img.width = s.ImageDesc.Width;
    img.height = s.ImageDesc.Height;
    img.interlaced = s.ImageDesc.Interlace;
    const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : f->SColorMap;
    if (s.ImageDesc.ColorMap) {
      img.local_colors = s.ImageDesc.ColorMap->ColorCount;
      for (int c = 0; c < img.local_colors; ++c) {
        const GifColorType& col = s.ImageDesc.ColorMap->Colors[c];
        img.table.insert(img.table.end(), {col.Red, col.Green, col.Blue});
      }
    }
    TakeExtensions(g, &img, s.ExtensionBlockCount, s.ExtensionBlocks);
    const size_t n = size_t(img.width) * img.height;
    img.rgb.resize(n * 3);
    for (size_t p = 0; p < n && map; ++p) {
      const int idx = s.RasterBits[p];
      if (idx >= map->ColorCount) continue;
      const GifColorType& col = map->Colors[idx];
      img.rgb[p * 3] = col.Red;
      img.rgb[p * 3 + 1] = col.Green;
      img.rgb[p * 3 + 2] = col.Blue;
    }
    g.images.push_back(std::move(img));
  }
  TakeExtensions(g, nullptr, f->ExtensionBlockCount, f->ExtensionBlocks);
  DGifCloseFile(f, &err);
  g.ok = true;
  return g;
}

}  // namespace gifprobe
