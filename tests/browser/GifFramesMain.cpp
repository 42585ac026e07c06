// gif-frames FILE.gif: what a browser shows of the GIF, worked out with
// giflib, as one line of JSON for tests/browser/check-browser to compare with
// what Chromium's ImageDecoder hands out:
//
//   {"width":W,"height":H,"loop":L,"images":[{"delay":CS,"left":X,"top":Y,
//    "width":W,"height":H,"transparent":T,"disposal":D,"rgba":"BASE64"}, ...]}
//
// `loop` is the loop block's count (0 = forever) or -1 without one; `rgba` is
// the whole screen after the image is drawn, 4 bytes a pixel, top row first.
// The screen starts transparent and "restore to background" clears the
// image's rectangle to transparent, as browsers do; transparent pixels leave
// what was there. `transparent` counts the image's pixels left so.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/Giflib.h"

namespace {

std::string Base64(const std::vector<uint8_t>& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t a = in[i], b = i + 1 < in.size() ? in[i + 1] : 0,
                   c = i + 2 < in.size() ? in[i + 2] : 0;
    const uint32_t v = a << 16 | b << 8 | c;
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
  }
  return out;
}

// The NETSCAPE2.0 loop count among `count` blocks, or -1.
int LoopCount(int count, const ExtensionBlock* ext) {
  for (int i = 0; i + 1 < count; ++i) {
    const ExtensionBlock& e = ext[i];
    if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
        std::string(reinterpret_cast<const char*>(e.Bytes), 11) == "NETSCAPE2.0") {
      const ExtensionBlock& d = ext[i + 1];
      if (d.Function == CONTINUE_EXT_FUNC_CODE && d.ByteCount >= 3 && d.Bytes[0] == 1)
        return d.Bytes[1] | d.Bytes[2] << 8;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gif-frames FILE.gif\n");
    return 2;
  }
  const testsupport::GiflibFile file(argv[1]);
  if (!file.ok()) {
    std::fprintf(stderr, "gif-frames: %s: %s\n", argv[1], file.error_text.c_str());
    return 1;
  }
  const GifFileType* f = file.gif;
  const int sw = f->SWidth, sh = f->SHeight;
  int loop = -1;
  for (int i = 0; i < f->ImageCount && loop < 0; ++i)
    loop = LoopCount(f->SavedImages[i].ExtensionBlockCount, f->SavedImages[i].ExtensionBlocks);

  std::vector<uint8_t> screen(size_t(sw) * sh * 4, 0), saved;
  std::string out = "{\"width\":" + std::to_string(sw) + ",\"height\":" + std::to_string(sh) +
                    ",\"loop\":" + std::to_string(loop) + ",\"images\":[";
  for (int i = 0; i < f->ImageCount; ++i) {
    const SavedImage& s = f->SavedImages[i];
    const GifImageDesc& d = s.ImageDesc;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    gcb.DelayTime = 0;
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    DGifSavedExtensionToGCB(const_cast<GifFileType*>(f), i, &gcb);
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : f->SColorMap;
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = screen;
    long transparent = 0;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int idx = s.RasterBits[size_t(y) * d.Width + x];
        if (idx == gcb.TransparentColor) {
          ++transparent;
          continue;
        }
        const int sx = d.Left + x, sy = d.Top + y;
        if (sx >= sw || sy >= sh) continue;  // outside the screen: not shown
        uint8_t* p = &screen[(size_t(sy) * sw + sx) * 4];
        if (map && idx < map->ColorCount) {
          p[0] = map->Colors[idx].Red;
          p[1] = map->Colors[idx].Green;
          p[2] = map->Colors[idx].Blue;
        } else {
          p[0] = p[1] = p[2] = 0;
        }
        p[3] = 255;
      }
    }
    out += std::string(i ? "," : "") + "{\"delay\":" + std::to_string(gcb.DelayTime) +
           ",\"left\":" + std::to_string(d.Left) + ",\"top\":" + std::to_string(d.Top) +
           ",\"width\":" + std::to_string(d.Width) + ",\"height\":" + std::to_string(d.Height) +
           ",\"transparent\":" + std::to_string(transparent) +
           ",\"disposal\":" + std::to_string(gcb.DisposalMode) + ",\"rgba\":\"" + Base64(screen) +
           "\"}";
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < d.Top + d.Height && y < sh; ++y)
        for (int x = d.Left; x < d.Left + d.Width && x < sw; ++x)
          for (int c = 0; c < 4; ++c) screen[(size_t(y) * sw + x) * 4 + c] = 0;
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      screen = saved;
    }
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
