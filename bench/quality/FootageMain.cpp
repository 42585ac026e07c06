// bench-footage: renders natural-looking test footage from a photograph, as
// raw RGB frames (3 bytes a pixel, top row first) on standard output, for
// ffmpeg to encode. The same arguments give the same bytes on every run.
//
//   bench-footage camera|film|still WIDTH HEIGHT FRAMES FPS PHOTO [OBJECT_PHOTO]
//
// camera: a slow pan and zoom over the photograph with a little hand shake,
//         sensor noise that grows with brightness and a slight exposure drift.
// film:   a slow pan with gate weave, per-frame flicker, vignetting and
//         clumped grain strongest in the mid-tones.
// still:  the photograph fixed and noise-free; a round object cut from
//         OBJECT_PHOTO moves across it, mildly noisy, so only where it passes
//         do pixels change.

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Planar float picture, values 0..255.
struct Plane3 {
  int w = 0, h = 0;
  std::vector<float> c[3];
  float At(int ch, int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return c[ch][size_t(y) * w + x];
  }
};

bool LoadPhoto(const char* path, int w, int h, Plane3* out) {
  QImage img(QString::fromLocal8Bit(path));
  if (img.isNull()) return false;
  // Qt's smooth scaling averages the source pixels on a downscale: the
  // working picture carries no aliasing into the resampled frames.
  img = img.convertToFormat(QImage::Format_RGB888)
            .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  out->w = w;
  out->h = h;
  for (auto& p : out->c) p.assign(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = img.constScanLine(y);
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) out->c[ch][size_t(y) * w + x] = row[x * 3 + ch];
  }
  return true;
}

// Catmull-Rom weights for a sample at fraction f past the second tap.
void CubicWeights(double f, double wt[4]) {
  const double f2 = f * f, f3 = f2 * f;
  wt[0] = -0.5 * f3 + f2 - 0.5 * f;
  wt[1] = 1.5 * f3 - 2.5 * f2 + 1.0;
  wt[2] = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
  wt[3] = 0.5 * f3 - 0.5 * f2;
}

void SampleCubic(const Plane3& p, double sx, double sy, float rgb[3]) {
  const double fx = std::floor(sx), fy = std::floor(sy);
  double wx[4], wy[4];
  CubicWeights(sx - fx, wx);
  CubicWeights(sy - fy, wy);
  const int x0 = int(fx) - 1, y0 = int(fy) - 1;
  for (int ch = 0; ch < 3; ++ch) {
    double acc = 0;
    for (int j = 0; j < 4; ++j) {
      double row = 0;
      for (int i = 0; i < 4; ++i) row += wx[i] * p.At(ch, x0 + i, y0 + j);
      acc += wy[j] * row;
    }
    rgb[ch] = float(acc);
  }
}

// Counter-based random numbers: a value depends only on its coordinates, so
// the rows can be rendered on any number of threads with the same result.
uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
uint64_t Key(uint64_t stream, uint64_t frame, uint64_t x, uint64_t y) {
  return Mix(stream * 0x100000001B3ull ^ Mix(frame << 40 ^ y << 20 ^ x));
}
// Roughly normal, mean 0, variance 1: the sum of four uniforms, rescaled.
float Gauss(uint64_t key) {
  const uint64_t r = Mix(key);
  double s = 0;
  for (int i = 0; i < 4; ++i) s += double((r >> (16 * i)) & 0xFFFF) / 65535.0;
  return float((s - 2.0) * std::sqrt(3.0));
}
double Uniform(uint64_t key) { return double(Mix(key) >> 11) / double(1ull << 53); }

uint8_t ToByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 255.0f))); }

void ForRows(int h, const auto& body) {
  const int n = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
  std::vector<std::thread> pool;
  for (int t = 0; t < n; ++t)
    pool.emplace_back([&, t] {
      for (int y = t; y < h; y += n) body(y);
    });
  for (auto& th : pool) th.join();
}

struct Args {
  std::string kind;
  int w = 0, h = 0, frames = 0;
  double fps = 0;
  const char* photo = nullptr;
  const char* object = nullptr;
};

// Working picture 1.5 times the frame's width, in the photo's aspect: room
// to pan and zoom without leaving the picture or upscaling much.
bool LoadWorking(const Args& a, Plane3* p) {
  QImage probe(QString::fromLocal8Bit(a.photo));
  if (probe.isNull()) return false;
  const int pw = int(std::lround(a.w * 1.5));
  const int ph = int(std::lround(pw * double(probe.height()) / probe.width()));
  if (ph < a.h + 8) return false;
  return LoadPhoto(a.photo, pw, ph, p);
}

// Smooth, slowly varying shake: a few incommensurate sines.
double Shake(double t, double a, double b, double c) {
  return std::sin(2 * kPi * 0.83 * t + a) + 0.6 * std::sin(2 * kPi * 1.71 * t + b) +
         0.3 * std::sin(2 * kPi * 3.07 * t + c);
}

void RenderCamera(const Args& a, const Plane3& p, int f, std::vector<uint8_t>& out) {
  const double t = f / a.fps, u = double(f) / std::max(1, a.frames - 1);
  const double ease = u * u * (3 - 2 * u);
  const double zoom = 1.0 + 0.18 * ease;  // frame pixels per working pixel
  const double halfW = a.w / (2 * zoom), halfH = a.h / (2 * zoom);
  const double cx = halfW + (p.w - 2 * halfW) * (0.15 + 0.7 * ease) + 1.2 * Shake(t, 0, 1, 2);
  const double cy = halfH + (p.h - 2 * halfH) * (0.6 - 0.2 * ease) + 0.9 * Shake(t, 3, 4, 5);
  const float gain = float(1.0 + 0.05 * std::sin(2 * kPi * t / 9.0) + 0.03 * u);
  ForRows(a.h, [&](int y) {
    for (int x = 0; x < a.w; ++x) {
      float rgb[3];
      SampleCubic(p, cx + (x + 0.5 - a.w / 2.0) / zoom - 0.5,
                  cy + (y + 0.5 - a.h / 2.0) / zoom - 0.5, rgb);
      const float luma = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
      // Shot noise grows with the light a photosite gets; read noise does not.
      const float sigma = std::sqrt(2.0f + 0.03f * std::max(0.0f, luma * gain));
      const float shared = Gauss(Key(1, f, x, y));
      for (int ch = 0; ch < 3; ++ch) {
        const float n = sigma * (0.75f * shared + 0.55f * Gauss(Key(2 + ch, f, x, y)));
        out[(size_t(y) * a.w + x) * 3 + ch] = ToByte(rgb[ch] * gain + n);
      }
    }
  });
}

void RenderFilm(const Args& a, const Plane3& p, int f, std::vector<uint8_t>& out) {
  const double t = f / a.fps, u = double(f) / std::max(1, a.frames - 1);
  const double zoom = 1.2;
  const double halfW = a.w / (2 * zoom), halfH = a.h / (2 * zoom);
  // Gate weave: the film sits a fraction of a pixel differently every frame.
  const double wx = 0.35 * (2 * Uniform(Key(10, f, 0, 0)) - 1);
  const double wy = 0.35 * (2 * Uniform(Key(11, f, 0, 0)) - 1);
  const double cx = halfW + (p.w - 2 * halfW) * (0.8 - 0.6 * u) + wx;
  const double cy = halfH + (p.h - 2 * halfH) * (0.45 + 0.1 * std::sin(kPi * u)) + wy;
  const float flicker = float(1.0 + 0.012 * (2 * Uniform(Key(12, f, 0, 0)) - 1));
  (void)t;
  // Grain clumps: white noise averaged over a 3x3 neighbourhood.
  std::vector<float> grain(size_t(a.w) * a.h);
  ForRows(a.h, [&](int y) {
    for (int x = 0; x < a.w; ++x) {
      float s = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          s += Gauss(Key(13, f, uint64_t(x + dx + 2), uint64_t(y + dy + 2)));
      grain[size_t(y) * a.w + x] = s / 3.0f;  // variance 1 again
    }
  });
  const double diag = std::hypot(a.w / 2.0, a.h / 2.0);
  ForRows(a.h, [&](int y) {
    for (int x = 0; x < a.w; ++x) {
      float rgb[3];
      SampleCubic(p, cx + (x + 0.5 - a.w / 2.0) / zoom - 0.5,
                  cy + (y + 0.5 - a.h / 2.0) / zoom - 0.5, rgb);
      const double r = std::hypot(x + 0.5 - a.w / 2.0, y + 0.5 - a.h / 2.0) / diag;
      const float vignette = float(1.0 - 0.22 * r * r);
      const float luma = (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]) / 255.0f;
      const float amount = 5.0f * (0.35f + 2.6f * luma * (1 - luma));
      const float g = amount * grain[size_t(y) * a.w + x];
      const float chroma = 0.8f * Gauss(Key(14, f, x, y));
      for (int ch = 0; ch < 3; ++ch)
        out[(size_t(y) * a.w + x) * 3 + ch] =
            ToByte(rgb[ch] * flicker * vignette + g + (ch == 1 ? -chroma : chroma));
    }
  });
}

struct StillScene {
  std::vector<uint8_t> background;  // the photo covering the frame, RGB
  Plane3 object;                    // texture of the moving disc
};

bool PrepareStill(const Args& a, StillScene* s) {
  QImage img(QString::fromLocal8Bit(a.photo));
  if (img.isNull()) return false;
  // Cover the frame and cut the middle, as a fixed camera would frame it.
  img = img.convertToFormat(QImage::Format_RGB888)
            .scaled(a.w, a.h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const int ox = (img.width() - a.w) / 2, oy = (img.height() - a.h) / 2;
  s->background.resize(size_t(a.w) * a.h * 3);
  for (int y = 0; y < a.h; ++y)
    std::copy_n(img.constScanLine(y + oy) + ox * 3, size_t(a.w) * 3,
                s->background.data() + size_t(y) * a.w * 3);
  const int d = std::max(16, a.h / 3);
  return LoadPhoto(a.object, d, d, &s->object);
}

void RenderStill(const Args& a, const StillScene& s, int f, std::vector<uint8_t>& out) {
  const double t = f / a.fps;
  const double radius = s.object.w / 2.0;
  const double ox = a.w / 2.0 + 0.33 * a.w * std::sin(2 * kPi * t / 7.0);
  const double oy = a.h / 2.0 + 0.25 * a.h * std::sin(2 * kPi * t / 4.6 + 0.7);
  const double spin = 0.35 * t;  // radians: the object turns slowly as it goes
  const double cs = std::cos(spin), sn = std::sin(spin);
  out = s.background;
  const int y0 = std::max(0, int(oy - radius) - 2), y1 = std::min(a.h, int(oy + radius) + 3);
  const int x0 = std::max(0, int(ox - radius) - 2), x1 = std::min(a.w, int(ox + radius) + 3);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double dx = x + 0.5 - ox, dy = y + 0.5 - oy;
      // Coverage of the pixel by the disc, with a one-pixel soft edge.
      const double cover = std::clamp(radius - std::hypot(dx, dy) + 0.5, 0.0, 1.0);
      if (cover <= 0) continue;
      float rgb[3];
      SampleCubic(s.object, radius + cs * dx + sn * dy - 0.5, radius - sn * dx + cs * dy - 0.5,
                  rgb);
      const float n = 2.0f * Gauss(Key(20, f, x, y));
      uint8_t* px = &out[(size_t(y) * a.w + x) * 3];
      for (int ch = 0; ch < 3; ++ch)
        px[ch] = ToByte(float(cover * (rgb[ch] + n) + (1 - cover) * px[ch]));
    }
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench-footage camera|film|still WIDTH HEIGHT FRAMES FPS PHOTO "
               "[OBJECT_PHOTO]\n"
               "Writes FRAMES raw RGB frames (3 bytes a pixel, top row first) to standard "
               "output.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return Usage();
  Args a;
  a.kind = argv[1];
  a.w = std::atoi(argv[2]);
  a.h = std::atoi(argv[3]);
  a.frames = std::atoi(argv[4]);
  a.fps = std::atof(argv[5]);
  a.photo = argv[6];
  a.object = argc > 7 ? argv[7] : nullptr;
  if (a.w < 16 || a.h < 16 || a.w > 8192 || a.h > 8192 || a.frames < 1 || !(a.fps > 0))
    return Usage();
  if (a.kind == "still" && !a.object) return Usage();
  if (a.kind != "camera" && a.kind != "film" && a.kind != "still") return Usage();

  Plane3 working;
  StillScene scene;
  const bool loaded = a.kind == "still" ? PrepareStill(a, &scene) : LoadWorking(a, &working);
  if (!loaded) {
    std::fprintf(stderr, "bench-footage: cannot read the photograph(s), or too small\n");
    return 1;
  }
  std::vector<uint8_t> frame(size_t(a.w) * a.h * 3);
  for (int f = 0; f < a.frames; ++f) {
    if (a.kind == "camera")
      RenderCamera(a, working, f, frame);
    else if (a.kind == "film")
      RenderFilm(a, working, f, frame);
    else
      RenderStill(a, scene, f, frame);
    if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) {
      std::fprintf(stderr, "bench-footage: cannot write the frames\n");
      return 1;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
