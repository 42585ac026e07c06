#include "tests/video/TestMovies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace fwtest {
namespace {

fixtures::MovieSpec Spec(const char* codec, int w, int h, int frames, int gop, bool audio = false,
                         int fpsNum = 25, int fpsDen = 1) {
  fixtures::MovieSpec s;
  s.codec = codec;
  s.width = w;
  s.height = h;
  s.frames = frames;
  s.gop = gop;
  s.audio = audio;
  s.fpsNum = fpsNum;
  s.fpsDen = fpsDen;
  return s;
}

std::string Dir() {
  std::string d = FRAMEWELL_TEST_DIR "/movies";
  mkdir(FRAMEWELL_TEST_DIR, 0755);
  mkdir(d.c_str(), 0755);
  return d;
}

bool Make(const TestMovie& m, const std::string& path, std::string* why) {
  fixtures::MovieSpec spec = m.spec;
  // Written under a name of its own and renamed, so suites running side by
  // side never read a half-written movie.
  std::string ext = path.substr(path.rfind('.'));
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + ext;
  spec.path = tmp;
  std::string error;
  if (!fixtures::MakeMovie(spec, &error)) {
    std::remove(tmp.c_str());
    if (why) *why = std::string(m.key) + ": " + error;
    return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

const std::vector<TestMovie>& Movies() {
  static const std::vector<TestMovie> movies = [] {
    std::vector<TestMovie> v = {
        {"mpeg4.avi", Spec("mpeg4", 320, 240, 50, 12)},
        {"mjpeg.mov", Spec("mjpeg", 320, 240, 30, 1)},
        {"mpeg1.mpg", Spec("mpeg1video", 320, 240, 50, 12, true)},
        {"h264.mp4", Spec("h264", 320, 240, 100, 50)},
        {"odd.avi", Spec("mpeg4", 321, 241, 25, 10, true)},
        {"h264.mkv", Spec("h264", 160, 120, 30, 15)},
        {"ntsc.mp4", Spec("h264", 176, 144, 40, 20, false, 30000, 1001)},
        {"vga.mp4", Spec("h264", 640, 480, 50, 25)},
        {"mjpeg422.mov", Spec("mjpeg", 320, 240, 15, 1)},
        {"hd420.mp4", Spec("h264", 1280, 720, 2, 1)},
        {"hd444.mp4", Spec("h264", 1280, 720, 2, 1)},
        {"audio.mkv", Spec("mpeg4", 320, 240, 25, 12, true)},
        // Small 2 s movies of every container, to be cut and damaged; and
        // longer ones of 6 and 20 s. Keyframes every 12 frames, as the movie tool makes them.
        {"small.avi", Spec("mpeg4", 160, 120, 50, 12)},
        {"small.mov", Spec("mjpeg", 160, 120, 50, 12)},
        {"small.mpg", Spec("mpeg1video", 160, 120, 50, 12)},
        {"small.mp4", Spec("h264", 160, 120, 50, 12)},
        {"small.mkv", Spec("h264", 160, 120, 50, 12)},
        {"small264.mov", Spec("h264", 160, 120, 50, 12)},
        {"front.mp4", Spec("h264", 160, 120, 50, 12)},
        {"front.mov", Spec("mjpeg", 160, 120, 50, 12)},
        {"long.mpg", Spec("mpeg1video", 160, 120, 150, 12)},
        {"long.avi", Spec("mpeg4", 160, 120, 500, 12)},
        // Keyframe indexes: x264's default distance of 250 frames, H.264 in
        // AVI (an index by decoding time), MPEG-4 with B-frames in Matroska
        // (by presentation time) and a transport stream (no index at all).
        {"gop250.mp4", Spec("h264", 160, 120, 520, 250)},
        {"h264.avi", Spec("h264", 160, 120, 50, 12)},
        {"mpeg4.mkv", Spec("mpeg4", 160, 120, 50, 12)},
        {"small.ts", Spec("h264", 160, 120, 50, 12)},
        // MPEG-2 with B-frames in a program and a transport stream.
        {"mpeg2.mpg", Spec("mpeg2video", 320, 240, 50, 12)},
        {"mpeg2.ts", Spec("mpeg2video", 320, 240, 50, 12)},
        // HEVC from x265 (open groups of pictures: leading pictures after
        // each keyframe), and with temporal sub-layers.
        {"hevc.mp4", Spec("hevc", 320, 240, 100, 50)},
        {"hevc.mkv", Spec("hevc", 160, 120, 50, 12)},
        {"hevc.ts", Spec("hevc", 160, 120, 50, 12)},
        {"hevclayers.mp4", Spec("hevc", 160, 120, 50, 12)},
        // Display matrices: turned and mirrored, at odd sizes too; one
        // through swscale (4:2:2).
        {"upright.mp4", Spec("mpeg4", 161, 121, 15, 5)},
        {"turn90.mp4", Spec("h264", 320, 240, 15, 5)},
        {"turn180.mov", Spec("mpeg4", 161, 121, 15, 5)},
        {"turn270.mp4", Spec("mpeg4", 161, 121, 15, 5)},
        {"mirror.mp4", Spec("mpeg4", 161, 121, 15, 5)},
        {"mirror90.mov", Spec("mpeg4", 161, 121, 15, 5)},
        {"turn90j422.mov", Spec("mjpeg", 160, 120, 15, 1)},
        // Pixels that are not square (sample aspect ratios).
        {"sar16x15.mp4", Spec("h264", 720, 576, 2, 1)},
        {"sar64x45.mp4", Spec("h264", 720, 576, 2, 1)},
        {"sar1x1.mp4", Spec("h264", 720, 576, 2, 1)},
        {"sar3x2.avi", Spec("mpeg4", 321, 241, 2, 1)},
        {"sar16x15turn90.mp4", Spec("h264", 720, 576, 2, 1)},
        // 2 s with sound, so that the video lies in many chunks (one per
        // frame, about) and each entry of its tables is one frame's: for
        // damage inside the timeline tables.
        {"table.mp4", Spec("h264", 160, 120, 50, 12, true)},
        {"table4.mp4", Spec("mpeg4", 160, 120, 50, 12, true)},
        {"table.mov", Spec("mjpeg", 160, 120, 50, 12, true)},
        // Frames of uneven lengths (a variable frame rate), with B-frames.
        {"uneven.mp4", Spec("h264", 320, 240, 60, 24)},
        {"uneven.mkv", Spec("mpeg4", 320, 240, 60, 24)},
    };
    auto at = [&v](const char* key) -> fixtures::MovieSpec& {
      for (TestMovie& m : v)
        if (std::string(m.key) == key) return m.spec;
      throw std::invalid_argument(key);
    };
    at("audio.mkv").video = false;
    at("uneven.mp4").uneven = true;
    at("uneven.mkv").uneven = true;
    at("mjpeg422.mov").pixelFormat = "yuvj422p";  // converted by swscale, not the 4:2:0 path
    // One colourful HD picture as 4:2:0 (our converter) and as 4:4:4 (swscale).
    at("hd420.mp4").pattern = fixtures::Pattern::Scene;
    at("hd444.mp4").pattern = fixtures::Pattern::Scene;
    at("hd444.mp4").pixelFormat = "yuv444p";
    // Index before the frames: a cut file keeps its index and still opens.
    at("front.mp4").indexFirst = true;
    at("front.mov").indexFirst = true;
    at("hevclayers.mp4").codecParams = "temporal-layers=1";
    at("turn90.mp4").rotate = 90;
    at("turn180.mov").rotate = 180;
    at("turn270.mp4").rotate = 270;
    at("mirror.mp4").mirror = 'h';
    at("mirror90.mov").rotate = 90;
    at("mirror90.mov").mirror = 'v';
    at("turn90j422.mov").rotate = 90;
    at("turn90j422.mov").pixelFormat = "yuvj422p";
    auto sar = [&](const char* key, int num, int den) {
      at(key).sarNum = num;
      at(key).sarDen = den;
    };
    sar("sar16x15.mp4", 16, 15);
    sar("sar64x45.mp4", 64, 45);
    sar("sar1x1.mp4", 1, 1);
    sar("sar3x2.avi", 3, 2);
    sar("sar16x15turn90.mp4", 16, 15);
    at("sar16x15turn90.mp4").rotate = 90;
    return v;
  }();
  return movies;
}

const TestMovie& Movie(const std::string& key) {
  for (const TestMovie& m : Movies())
    if (key == m.key) return m;
  throw std::invalid_argument("no test movie " + key);
}

std::string Path(const std::string& key, std::string* why) {
  const TestMovie& m = Movie(key);
  if (m.spec.video && !fixtures::HasEncoder(m.spec.codec)) {
    if (why) *why = "no " + m.spec.codec + " encoder in this libavcodec";
    return {};
  }
  std::string path = Dir() + "/" + m.key;
  struct stat sb;
  if (stat(path.c_str(), &sb) == 0 && sb.st_size > 0) return path;
  if (!Make(m, path, why)) return {};
  return path;
}

bool MakeAll() {
  bool ok = true;
  for (const TestMovie& m : Movies()) {
    if (m.spec.video && !fixtures::HasEncoder(m.spec.codec)) continue;
    std::string path = Dir() + "/" + m.key, why;
    std::remove(path.c_str());
    if (!Make(m, path, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      ok = false;
    }
  }
  return ok;
}

std::string ScratchDir() {
  std::string d = FRAMEWELL_TEST_DIR "/scratch";
  mkdir(FRAMEWELL_TEST_DIR, 0755);
  mkdir(d.c_str(), 0755);
  return d;
}

std::u16string U16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

}  // namespace fwtest
