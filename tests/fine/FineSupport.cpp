/*
 * Builds small synthetic movies, runs them through the fine encoder into a GIF file and reads that
 * file back as composited pictures, by three independent decoders. Movies hold raw frames, bottom
 * row first in blue, green, red, x order, while decoded frames are RGB with the top row first, so
 * comparisons pass through ToShownLayout or Distance2. Fixed seeds make each movie the same on
 * every run. Failures come back as empty bytes or as text in `error`, leaving the calling test to
 * assert on them.
 */
#include "tests/fine/FineSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fine/GifSink.h"
#include "tests/color/SyntheticFrame.h"
#include "tests/support/Files.h"
#include "tests/support/Giflib.h"
#include "tests/support/TempDir.h"

namespace finetest {

Bytes PaintedFrame(int32_t w, int32_t h,
                   const std::function<void(int32_t, int32_t, uint8_t*)>& paint) {
  // The vector starts zeroed, so whatever `paint` leaves alone, the x byte included, stays 0.
  Bytes f(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) paint(x, y, &f[(static_cast<size_t>(y) * w + x) * 4]);
  return f;
}

// Shifts take each pixel apart lowest byte first, whatever the host's byte order: 0x00112233
// becomes 33 22 11 00.
Bytes NaturalFrame(int32_t w, int32_t h, uint32_t seed, int noise) {
  const std::vector<uint32_t> px = synthetic::NaturalFrame(w, h, seed, noise);
  Bytes out(px.size() * 4);
  for (size_t i = 0; i < px.size(); ++i)
    for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<uint8_t>(px[i] >> (8 * k));
  return out;
}

// Each frame is a window onto one wide scene, starting `step` columns further right. With w 64,
// step 9 and 2 frames the scene is 82 wide and the windows start at columns 0 and 9, so no window
// runs past the edge.
Movie Pan(int32_t w, int32_t h, int frames, int step, int noise) {
  const int32_t bigW = w + step * frames;
  // The scene itself has no noise; it is added per frame below, so it doesn't travel with the
  // picture.
  const Bytes scene = NaturalFrame(bigW, h, 7, 0);
  Movie m;
  m.w = w;
  m.h = h;
  // One generator runs through all frames, so their noise differs, and changing the loop order
  // would change the movie's bytes.
  synthetic::Rng rng(11);
  for (int f = 0; f < frames; ++f) {
    Bytes frame(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) {
          int v = scene[(static_cast<size_t>(y) * bigW + x + f * step) * 4 + k];
          if (k < 3) v += static_cast<int>(rng.Below(2 * noise + 1)) - noise;
          frame[(static_cast<size_t>(y) * w + x) * 4 + k] = synthetic::Clamp255(v);
        }
    m.Add(std::move(frame));
  }
  return m;
}

// Every frame starts as a copy of one background, so pixels outside the square's old and new
// places are byte for byte equal between frames. Tests of still areas rely on this.
Movie StillWithMover(int32_t w, int32_t h, int frames) {
  const Bytes background = NaturalFrame(w, h, 3, 10);
  Movie m;
  m.w = w;
  m.h = h;
  const int32_t side = std::max(2, h / 6);
  for (int f = 0; f < frames; ++f) {
    Bytes frame = background;
    // The square moves 5 pixels a frame and wraps: at 64 x 48 its side is 8, and left runs 0, 5,
    // 10 and so on, modulo 56. The max keeps the divisor above zero when the square is as wide as
    // the frame.
    const int32_t left = (f * 5) % std::max(1, w - side), bottom = h / 3;
    for (int32_t y = bottom; y < bottom + side && y < h; ++y)
      for (int32_t x = left; x < left + side && x < w; ++x) {
        uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = 30;
        p[1] = 200;
        p[2] = 240;
      }
    m.Add(std::move(frame));
  }
  return m;
}

// Repeats a picture once per started `delay`: 30 hundredths at 10 give three copies, 25 also
// three, 0 none. `delay` must be above zero, and `shown` needs a delay for each frame.
std::vector<Bytes> PerSourceFrame(const Shown& shown, int delay) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < shown.frames.size(); ++i)
    for (int d = 0; d < shown.delays[i]; d += delay) out.push_back(shown.frames[i]);
  return out;
}

fine::Settings SettingsFor(const Movie& movie, int quality) {
  fine::Settings s;
  s.width = movie.w;
  s.height = movie.h;
  s.quality = quality;
  return s;
}

int32_t Distance2(const uint8_t* rgb, const uint8_t* bgrx) {
  return fine::Dist2(fine::ToColour(rgb[0], rgb[1], rgb[2]), fine::PixelColour(bgrx));
}

Bytes EncodeMovie(const Movie& movie, int quality, int threads, const std::string& path,
                  std::vector<fine::Image>* imagesOut) {
  return EncodeMovie(movie, SettingsFor(movie, quality), threads, path, imagesOut);
}

// Collects all images before writing any. When the sink fails, the result is empty and `imagesOut`
// is left as it was.
Bytes EncodeMovie(const Movie& movie, const fine::Settings& s, int threads, const std::string& path,
                  std::vector<fine::Image>* imagesOut) {
  std::vector<fine::Image> images;
  if (threads == 0) {
    fine::Encoder enc(s);
    for (size_t i = 0; i < movie.frames.size(); ++i)
      enc.Push(movie.frames[i].data(), movie.delays[i], images);
    enc.Finish(images);
  } else {
    fine::ThreadedEncoder enc(s, threads);
    for (size_t i = 0; i < movie.frames.size(); ++i)
      enc.Push(movie.frames[i].data(), movie.delays[i], images);
    enc.Finish(images);
  }
  fine::GifSink sink(path, movie.w, movie.h, 0, "fine test");
  for (const fine::Image& img : images)
    if (!sink.Put(img)) return {};
  if (!sink.Close()) return {};
  // Moved only now, because the sink's loop above still reads the images.
  if (imagesOut) *imagesOut = std::move(images);
  return testsupport::ReadFile(path);
}

Bytes ToShownLayout(const Bytes& frame, int32_t w, int32_t h) {
  Bytes out(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Output row 0 reads the last stored row, for instance 47 when h is 48.
      const uint8_t* p = &frame[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
    }
  return out;
}

// Averages the squared error over all bytes: a difference of 5 everywhere gives about 34.2 dB.
// Mismatched or empty input gives 0, which fails any positive lower bound.
double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Equal input would divide by zero below, so it gets a fixed high score.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

std::string TempName(const std::string& stem) {
  static const testsupport::TempDir dir("fine-tests");
  return dir.File(stem);
}

// Composites by hand on a canvas that starts black, recording each picture after its image is
// drawn but before its disposal, which affects only later images.
Shown DecodeWithGiflib(const std::string& path) {
  Shown shown;
  const testsupport::GiflibFile file(path);
  if (!file) {
    shown.error = "giflib: " + file.error_text;
    return shown;
  }
  GifFileType* gif = file.gif;
  const int W = gif->SWidth, H = gif->SHeight;
  Bytes canvas(static_cast<size_t>(W) * H * 3, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    // An image without a graphics control block leaves `gcb` as set here; a plain zero would make
    // colour 0 transparent.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    // Taken before drawing, since DISPOSE_PREVIOUS brings this state back.
    const Bytes before = canvas;
    const GifImageDesc& d = im.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int k = im.RasterBits[static_cast<size_t>(y) * d.Width + x];
        if (k == gcb.TransparentColor) continue;
        const int cx = d.Left + x, cy = d.Top + y;
        // Pixels off the screen or without a colour in the table leave the canvas as it was.
        if (cx >= W || cy >= H || !map || k >= map->ColorCount) continue;
        uint8_t* o = &canvas[(static_cast<size_t>(cy) * W + cx) * 3];
        o[0] = map->Colors[k].Red;
        o[1] = map->Colors[k].Green;
        o[2] = map->Colors[k].Blue;
      }
    shown.frames.push_back(canvas);
    shown.delays.push_back(gcb.DelayTime);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x)
          if (d.Left + x < W && d.Top + y < H)
            std::fill_n(&canvas[(static_cast<size_t>(d.Top + y) * W + d.Left + x) * 3], 3, 0);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = before;
    }
  }
  return shown;
}

namespace {

bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Empty text can mean that popen failed or that the command printed nothing.
std::string RunText(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// At 64 x 48 a frame is 9216 bytes, so 27648 bytes split into three. Empty output with a known
// frame size gives no frames and no error.
void SplitFrames(const Bytes& raw, size_t frameBytes, Shown& shown) {
  if (frameBytes == 0 || raw.size() % frameBytes != 0) {
    shown.error = "raw output is not a whole number of frames";
    return;
  }
  for (size_t off = 0; off < raw.size(); off += frameBytes)
    shown.frames.emplace_back(raw.begin() + static_cast<ptrdiff_t>(off),
                              raw.begin() + static_cast<ptrdiff_t>(off + frameBytes));
}

}  // namespace

Shown DecodeWithImageMagick(const std::string& path, bool& skipped) {
  Shown shown;
  skipped = !HaveTool("convert") || !HaveTool("identify");
  if (skipped) return shown;
  const std::string raw = path + ".im.rgb";
  // -coalesce makes convert write full composited pictures instead of the cropped images stored in
  // the file.
  const std::string cmd = "convert '" + path + "' -coalesce -depth 8 rgb:'" + raw + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    shown.error = "convert failed";
    return shown;
  }
  // One line is enough, as %W and %H give the canvas size. If identify prints nothing, both stay 0
  // and SplitFrames reports the error.
  const std::string sizes = RunText("identify -format '%W %H\\n' '" + path + "' | head -n1");
  int W = 0, H = 0;
  std::istringstream(sizes) >> W >> H;
  SplitFrames(testsupport::ReadFile(raw), static_cast<size_t>(W) * H * 3, shown);
  std::remove(raw.c_str());
  std::istringstream delays(RunText("identify -format '%T\\n' '" + path + "'"));
  for (int d; delays >> d;) shown.delays.push_back(d);
  return shown;
}

Shown DecodeWithFfmpeg(const std::string& path, int32_t w, int32_t h, bool& skipped) {
  Shown shown;
  skipped = !HaveTool("ffmpeg") || !HaveTool("ffprobe");
  if (skipped) return shown;
  const std::string raw = path + ".ff.rgb";
  // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so pictures
  // match the GIF's images one for one.
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + path +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + raw + "'";
  if (std::system(cmd.c_str()) != 0) {
    shown.error = "ffmpeg failed";
    return shown;
  }
  // Raw video carries no dimensions, so the caller's size decides where frames divide.
  SplitFrames(testsupport::ReadFile(raw), static_cast<size_t>(w) * h * 3, shown);
  std::remove(raw.c_str());
  // Packet durations are in the stream's time base, hundredths of a second for GIF, and so compare
  // directly with giflib's delays.
  std::istringstream durations(
      RunText("ffprobe -v error -select_streams v:0 -show_entries packet=duration -of csv=p=0 '" +
              path + "'"));
  for (int d; durations >> d;) shown.delays.push_back(d);
  return shown;
}

}  // namespace finetest
