#include "tests/support/GifProbe.h"

#include "tests/support/Files.h"
#include "tests/support/Giflib.h"

namespace gifprobe {

namespace {

// `img` is null for blocks after the last image; a control block there has no image to describe
// and is passed over.
void TakeExtensions(Gif& g, Image* img, int count, const ExtensionBlock* ext) {
  for (int i = 0; i < count; ++i) {
    const ExtensionBlock& e = ext[i];
    const std::string data(reinterpret_cast<const char*>(e.Bytes), size_t(e.ByteCount));
    if (e.Function == COMMENT_EXT_FUNC_CODE) {
      g.comments.push_back(data);
    } else if (e.Function == APPLICATION_EXT_FUNC_CODE && data == "NETSCAPE2.0") {
      ++g.loop_blocks;
      // giflib stores the loop count as a separate continuation record after the name. Only a
      // count of 0, meaning forever, sets `loops`.
      if (i + 1 < count && ext[i + 1].Function == CONTINUE_EXT_FUNC_CODE &&
          ext[i + 1].ByteCount == 3 && ext[i + 1].Bytes[0] == 1 && ext[i + 1].Bytes[1] == 0 &&
          ext[i + 1].Bytes[2] == 0)
        g.loops = true;
    } else if (e.Function == GRAPHICS_EXT_FUNC_CODE && img && e.ByteCount == 4) {
      img->gce_flags = e.Bytes[0];
      // Low byte first: 0x2C 0x01 gives 300 hundredths of a second.
      img->delay = e.Bytes[1] | e.Bytes[2] << 8;
      img->transparent_index = e.Bytes[3];
    }
  }
}

}  // namespace

Gif Read(const std::string& path) {
  Gif g;
  g.bytes = testsupport::ReadFile(path);
  const testsupport::GiflibFile file(path);
  // giflib calls a file without images an error; for us it is the export
  // of an empty range, as long as the file went on to its trailer.
  const bool no_images = file.gif && file.error == D_GIF_ERR_NO_IMAG_DSCR &&
                         file.gif->ImageCount == 0 && !g.bytes.empty() && g.bytes.back() == 0x3B;
  if (!file.ok() && !no_images) {
    g.error = file.error_text;
    return g;
  }
  const GifFileType* f = file.gif;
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
    img.indices.assign(s.RasterBits, s.RasterBits + (s.RasterBits ? n : 0));
    img.indices.resize(n);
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
  g.ok = true;
  return g;
}

}  // namespace gifprobe
