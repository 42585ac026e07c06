// flickerloom-cli's edits of time and of the picture (--speed, --reverse,
// --bounce, --crop) as a child process on a fixture movie whose frames show
// their numbers: the frames each GIF shows and their delays, a crop against
// the frame the movie gives, bad edits refused before any file is touched,
// the same bytes for any thread count, and the estimate of them.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/GifProbe.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using clitest::ChildResult;

namespace {

const std::string kCli = FLICKERLOOM_CLI_PATH;

int Luma(uint32_t c) {
  return int(((c >> 16) & 255) * 299 + ((c >> 8) & 255) * 587 + (c & 255) * 114) / 1000;
}

// The frame number each image shows as a viewer draws it (the fine
// encoder's images cover what changed, the rest left transparent and kept
// from before), -1 where unreadable.
std::vector<int> Numbers(const gifprobe::Gif& g) {
  std::vector<uint32_t> canvas(size_t(g.width) * g.height, 0);
  std::vector<int> n;
  for (const gifprobe::Image& im : g.images) {
    EXPECT_LE(im.gce_flags < 0 ? 0 : (im.gce_flags >> 2) & 7, 1) << "a disposal to undo";
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        if (!im.Transparent(x, y)) canvas[size_t(im.top + y) * g.width + im.left + x] = im.At(x, y);
      }
    n.push_back(fixtures::ReadFrameNumberWith(
        g.width, g.height, [&](int x, int y) { return Luma(canvas[size_t(y) * g.width + x]); }));
  }
  return n;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

class CliEdits : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("flickerloom-cli-edits");
    fixtures::MovieSpec spec;
    spec.path = dir_->File("numbers.avi");  // 320x240, 25 fps, 4 s
    spec.frames = 100;
    std::string error;
    ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
    fixtures::MovieSpec scene;
    scene.path = dir_->File("scene.avi");  // 320x240, 25 fps, 12 s
    scene.frames = 300;
    scene.pattern = fixtures::Pattern::Scene;
    ASSERT_TRUE(fixtures::MakeMovie(scene, &error)) << error;
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string Tmp(const std::string& name) { return dir_->File(name); }
  static std::string Movie() { return dir_->File("numbers.avi"); }
  static std::string Scene() { return dir_->File("scene.avi"); }

  static testsupport::TempDir* dir_;
};
testsupport::TempDir* CliEdits::dir_ = nullptr;

// The movie has 25 frames a second: the frame shown at t ms is ⌊t / 40⌋.
TEST_F(CliEdits, SpeedReverseAndBounceShowTheseFrames) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int delay;
    std::vector<int> numbers;
  } cases[] = {
      // Every 200 ms of the movie, shown for 100.
      {"speed 2", {"--speed", "2", "--end", "2000"}, 10, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}},
      // Every 25 ms at 20 fps.
      {"speed 0.5 at 20 fps",
       {"--speed", "0.5", "--fps", "20", "--end", "200"},
       5,
       {0, 0, 1, 1, 2, 3, 3, 4}},
      // Every 120 ms at 25 fps.
      {"speed 3 at 25 fps, fine",
       {"--speed", "3", "--fps", "25", "--end", "1000", "--quality", "90"},
       4,
       {0, 3, 6, 9, 12, 15, 18, 21, 24}},
      {"reverse", {"--reverse", "--end", "1000"}, 10, {22, 20, 17, 15, 12, 10, 7, 5, 2, 0}},
      {"reverse, from 2 s, fine",
       {"--reverse", "--start", "2000", "--end", "2500", "--quality", "90"},
       10,
       {60, 57, 55, 52, 50}},
      {"reverse at speed 1.5 and 50 fps",
       {"--reverse", "--speed", "1.5", "--fps", "50", "--end", "300"},
       2,
       {6, 6, 5, 4, 3, 3, 2, 1, 0, 0}},
      {"bounce", {"--bounce", "--end", "500"}, 10, {0, 2, 5, 7, 10, 7, 5, 2}},
      {"bounce at speed 2, fine",
       {"--bounce", "--speed", "2", "--end", "1000", "--quality", "90"},
       10,
       {0, 5, 10, 15, 20, 15, 10, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Tmp("edits.gif");
    std::vector<std::string> args = {"export", Movie(), "-o", out, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = clitest::Run(kCli, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const gifprobe::Gif g = gifprobe::Read(out);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(Numbers(g), c.numbers);
    for (const gifprobe::Image& im : g.images) EXPECT_EQ(im.delay, c.delay);
  }
}

// A crop at quality 100 shows the region of the frame the movie gives (the
// still export's PNG of it), to within the fine encoder's error.
TEST_F(CliEdits, ACropShowsTheRegionOfTheMoviesFrame) {
  const std::string png = Tmp("frame.png");
  ASSERT_EQ(clitest::Run(kCli, {"still", Movie(), "--at", "1000", "-o", png}).exitCode, 0);
  QImage frame(QString::fromStdString(png));
  ASSERT_FALSE(frame.isNull());
  frame = frame.convertToFormat(QImage::Format_RGB32);
  const struct {
    int w, h, x, y;
  } crops[] = {{200, 100, 20, 30}, {320, 240, 0, 0}, {50, 200, 270, 40}};
  for (const auto& c : crops) {
    const std::string spec = std::to_string(c.w) + ":" + std::to_string(c.h) + ":" +
                             std::to_string(c.x) + ":" + std::to_string(c.y);
    SCOPED_TRACE(spec);
    const std::string out = Tmp("crop.gif");
    const ChildResult r =
        clitest::Run(kCli, {"export", Movie(), "-o", out, "--quiet", "--start", "1000", "--end",
                            "1100", "--quality", "100", "--crop", spec});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const gifprobe::Gif g = gifprobe::Read(out);
    ASSERT_TRUE(g.ok) << g.error;
    ASSERT_EQ(g.images.size(), 1u);
    ASSERT_EQ(g.width, c.w);
    ASSERT_EQ(g.height, c.h);
    const gifprobe::Image& im = g.images[0];
    double squares = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const QRgb p = frame.pixel(c.x + x, c.y + y);
        const uint32_t got = im.At(x, y);
        const int d[3] = {int(qRed(p)) - int(got >> 16 & 255), int(qGreen(p)) - int(got >> 8 & 255),
                          int(qBlue(p)) - int(got & 255)};
        for (int v : d) squares += double(v) * v;
      }
    const double mse = squares / (3.0 * c.w * c.h);
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 40) << "the region is not the frame's";
  }
}

// Bad edits are usage errors found before the export starts: no file is
// written, and an old one at the name stays as it was.
TEST_F(CliEdits, BadEditsExitWithTwoAndKeepAnOldFile) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--crop", "321:240:0:0"}, "crop 321:240:0:0 does not fit in the picture (320x240)"},
      {{"--crop", "100:100:250:0", "--quality", "90"}, "does not fit in the picture (320x240)"},
      {{"--crop", "10:10:0:231", "--max-size", "1M"}, "does not fit in the picture"},
      {{"--crop", "0:10:0:0"}, "bad crop '0:10:0:0'"},
      {{"--speed", "0"}, "bad speed '0'"},
      {{"--speed", "20"}, "from 0.1 to 10"},
      {{"--reverse", "--bounce"}, "--reverse cannot be combined with --bounce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const std::string out = Tmp("kept.gif");
    ASSERT_TRUE(testsupport::WriteFile(out, {'o', 'l', 'd'}));
    auto Files = [&] {
      return std::distance(fs::directory_iterator(fs::path(out).parent_path()),
                           fs::directory_iterator{});
    };
    const auto files = Files();
    std::vector<std::string> args = {"export", Movie(), "-o", out, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = clitest::Run(kCli, args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.rfind("flickerloom-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::ReadFile(out), (testsupport::Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Files(), files) << "a file was left beside it";
    std::vector<std::string> estimate = {"estimate", Movie(), "--quiet"};
    estimate.insert(estimate.end(), c.args.begin(), c.args.end());
    const ChildResult e = clitest::Run(kCli, estimate);
    EXPECT_EQ(e.exitCode, 2) << e.err;
    EXPECT_EQ(e.out, "");
  }
}

TEST_F(CliEdits, TheSameBytesForOneThreadAndEight) {
  const std::vector<std::vector<std::string>> edits = {
      {"--reverse", "--crop", "200:150:60:40", "--quality", "90"},
      {"--bounce", "--speed", "1.5", "--width", "160"},
      {"--reverse", "--speed", "0.75", "--fps", "25"},
  };
  for (const auto& e : edits) {
    std::vector<testsupport::Bytes> files;
    for (const char* threads : {"1", "8"}) {
      const std::string out = Tmp(std::string("edits-threads-") + threads + ".gif");
      std::vector<std::string> args = {"export", Movie(),   "-o",        out,    "--end",
                                       "3000",   "--quiet", "--threads", threads};
      args.insert(args.end(), e.begin(), e.end());
      const ChildResult r = clitest::Run(kCli, args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      files.push_back(testsupport::ReadFile(out));
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << e[0] << " " << e[1];
  }
}

// The estimate of an edited export is as close to its file as any other's;
// a reversed range is about the forward one's.
TEST_F(CliEdits, TheEstimateOfEditsWithin15Percent) {
  const std::vector<std::vector<std::string>> edits = {
      {"--reverse"},
      {"--reverse", "--quality", "90"},
      {"--bounce", "--quality", "60", "--fps", "25"},
      {"--speed", "2", "--quality", "90"},
      {"--crop", "160:120:100:60", "--quality", "90"},
  };
  for (const auto& e : edits) {
    std::string name;
    for (const std::string& a : e) name += a + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> estimate = {"estimate", Scene(), "--end", "12000", "--quiet"};
    estimate.insert(estimate.end(), e.begin(), e.end());
    const ChildResult r = clitest::Run(kCli, estimate);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string out = Tmp("edits-estimated.gif");
    std::vector<std::string> exp = {"export", Scene(), "-o", out, "--end", "12000", "--quiet"};
    exp.insert(exp.end(), e.begin(), e.end());
    ASSERT_EQ(clitest::Run(kCli, exp).exitCode, 0);
    const double real = double(fs::file_size(out));
    EXPECT_NEAR(std::strtod(LastLine(r.out).c_str(), nullptr), real, 0.15 * real);
  }
}

// A PAL movie of 720x576 whose pixels are 16:15 is shown 768x576: every
// export with choices is made of that picture, the classic one and --half
// alone of the frames as they are.
TEST_F(CliEdits, SquarePixelsAtTheMoviesDisplaySize) {
  fixtures::MovieSpec spec;
  spec.path = Tmp("pal.avi");
  spec.width = 720;
  spec.height = 576;
  spec.sarNum = 16;
  spec.sarDen = 15;
  spec.frames = 10;
  std::string error;
  ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
  const struct {
    std::vector<std::string> args;
    int width, height;
  } cases[] = {
      {{}, 720, 576},
      {{"--half"}, 360, 288},
      {{"--quality", "90"}, 768, 576},
      {{"--fps", "20"}, 768, 576},
      {{"--quality", "90", "--width", "384"}, 384, 288},
      {{"--reverse"}, 768, 576},
      // The bottom right quarter: x 384..768 of the picture, 360..720 of the frame.
      {{"--crop", "384:288:384:288", "--quality", "90"}, 384, 288},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const std::string out = Tmp("pal.gif");
    std::vector<std::string> args = {"export",  Tmp("pal.avi"), "-o", out,
                                     "--quiet", "--end",        "200"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = clitest::Run(kCli, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const gifprobe::Gif g = gifprobe::Read(out);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
  }
  // A crop is judged against the picture, not the frames.
  const ChildResult wide = clitest::Run(
      kCli, {"estimate", Tmp("pal.avi"), "--quiet", "--crop", "760:576:8:0", "--end", "200"});
  EXPECT_EQ(wide.exitCode, 0) << wide.err;
  const ChildResult wider = clitest::Run(
      kCli, {"estimate", Tmp("pal.avi"), "--quiet", "--crop", "761:576:8:0", "--end", "200"});
  EXPECT_EQ(wider.exitCode, 2);
  EXPECT_NE(wider.err.find("(768x576)"), std::string::npos) << wider.err;
}

}  // namespace
