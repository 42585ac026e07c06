// flickerloom-cli's export choices and its estimate, as a child process on a
// fixture movie whose frames show their numbers: frame times, sizes, delays
// and loop blocks read back with giflib, the same bytes for any thread
// count, the estimate against the export, the size limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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

// The frame number each image shows, -1 where unreadable.
std::vector<int> Numbers(const gifprobe::Gif& g) {
  std::vector<int> n;
  for (const gifprobe::Image& im : g.images)
    n.push_back(fixtures::ReadFrameNumberWith(im.width, im.height, [&](int x, int y) {
      const uint32_t c = im.At(x, y);
      return int(((c >> 16) & 255) * 299 + ((c >> 8) & 255) * 587 + (c & 255) * 114) / 1000;
    }));
  return n;
}

// The repeats of the NETSCAPE2.0 block, -1 when there is none.
int LoopRepeats(const std::vector<uint8_t>& gif) {
  for (size_t i = 0; i + 15 < gif.size(); ++i)
    if (std::memcmp(gif.data() + i, "NETSCAPE2.0", 11) == 0 && gif[i + 11] == 3 && gif[i + 12] == 1)
      return gif[i + 13] | gif[i + 14] << 8;
  return -1;
}

// The last line of a text, without its line break.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

class CliChoices : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("flickerloom-cli-choices");
    fixtures::MovieSpec spec;
    spec.path = dir_->File("numbers.avi");  // 320x240, 25 fps, 4 s
    spec.frames = 100;
    std::string error;
    ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
    // Gradients drifting under moving shapes: the fine encoder's frames
    // depend on the history before them.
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
  // The scene of 2 s (320x240, 25 fps), made once, for ranges past its end.
  static fixtures::MovieSpec ShortScene() {
    fixtures::MovieSpec spec;
    spec.path = dir_->File("short-scene.avi");
    spec.frames = 50;
    spec.pattern = fixtures::Pattern::Scene;
    std::string error;
    if (!fs::exists(spec.path)) {
      EXPECT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
    }
    return spec;
  }

  static testsupport::TempDir* dir_;
};
testsupport::TempDir* CliChoices::dir_ = nullptr;

TEST_F(CliChoices, FrameTimesSizesDelaysAndLoopAsAsked) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int width, height, delay, repeats;
    std::vector<int> numbers;  // of the movie's frames (25 a second)
    const char* err;           // a line stderr must hold, or ""
  } cases[] = {
      {"fps 25",
       {"--fps", "25", "--end", "400"},
       320,
       240,
       4,
       0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       ""},
      // 30 is not a GIF rate: 33.33 (a delay of 3) plays at 0, 30, 60, … ms.
      {"fps 30 rounded",
       {"--fps", "30", "--start", "1000", "--end", "1300"},
       320,
       240,
       3,
       0,
       {25, 25, 26, 27, 28, 28, 29, 30, 31, 31},
       "using 33.33 frames per second (a delay of 3/100 s)"},
      {"fps 12.5",
       {"--fps", "12.5", "--end", "640"},
       320,
       240,
       8,
       0,
       {0, 2, 4, 6, 8, 10, 12, 14},
       ""},
      {"width", {"--width", "160", "--end", "500"}, 160, 120, 10, 0, {0, 2, 5, 7, 10}, ""},
      {"height", {"--height", "180", "--end", "300"}, 240, 180, 10, 0, {0, 2, 5}, ""},
      {"both sides",
       {"--width", "200", "--height", "200", "--end", "200"},
       200,
       200,
       10,
       0,
       {0, 2},
       ""},
      {"loop 3", {"--loop", "3", "--end", "300"}, 320, 240, 10, 2, {0, 2, 5}, ""},
      {"loop once", {"--loop", "1", "--end", "300"}, 320, 240, 10, -1, {0, 2, 5}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Tmp(std::string("case-") + c.name + ".gif");
    std::vector<std::string> args = {"export", Movie(), "-o", out, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = clitest::Run(kCli, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (*c.err)
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    const gifprobe::Gif g = gifprobe::Read(out);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(Numbers(g), c.numbers);
    for (const gifprobe::Image& im : g.images) EXPECT_EQ(im.delay, c.delay);
    EXPECT_EQ(LoopRepeats(g.bytes), c.repeats);
  }
}

TEST_F(CliChoices, TheSameBytesForOneThreadAndEight) {
  std::vector<testsupport::Bytes> files;
  for (const char* threads : {"1", "8"}) {
    const std::string out = Tmp(std::string("threads-") + threads + ".gif");
    const ChildResult r =
        clitest::Run(kCli, {"export", Movie(), "-o", out, "--fps", "20", "--width", "200", "--loop",
                            "2", "--end", "2000", "--threads", threads, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    files.push_back(testsupport::ReadFile(out));
  }
  ASSERT_FALSE(files[0].empty());
  EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(CliChoices, EstimatePrintsABareIntegerCloseToTheExport) {
  const std::vector<std::vector<std::string>> choices = {
      {"--end", "4000"},
      {"--end", "4000", "--fps", "25", "--width", "240"},
      {"--start", "500", "--end", "900", "--half"},  // short: exact
  };
  for (const auto& c : choices) {
    std::vector<std::string> estimate = {"estimate", Movie(), "--quiet"};
    estimate.insert(estimate.end(), c.begin(), c.end());
    const ChildResult e = clitest::Run(kCli, estimate);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    const std::string line = LastLine(e.out);
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;

    const std::string out = Tmp("estimated.gif");
    std::vector<std::string> exp = {"export", Movie(), "-o", out, "--quiet"};
    exp.insert(exp.end(), c.begin(), c.end());
    ASSERT_EQ(clitest::Run(kCli, exp).exitCode, 0);
    const double real = double(fs::file_size(out));
    EXPECT_NEAR(std::strtod(line.c_str(), nullptr), real, 0.15 * real) << c.back();
  }
}

// The warning on long ranges measures the GIF the choices make: its frames
// at the chosen rate and its size, not one frame every 100 ms at the
// movie's size. The movie is 320x240; the ranges run past its end, as the
// window's may.
TEST_F(CliChoices, LargeRangeWarningMeasuresTheFramesWritten) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* warning;  // "" for none
  } cases[] = {
      // 700 frames of 320x240: 205 MB, though 14 s at 10 a second are 41 MB.
      {"fast rate", {"--fps", "50", "--end", "14000"}, "(~205 MB)"},
      // 729 frames of 32x24: 2 MB, though 729 of 320x240 would be 213 MB.
      {"small size", {"--width", "32", "--end", "72900"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"export", Movie(), "-o", Tmp("long.gif"), "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = clitest::Run(kCli, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t at = r.err.find("over 50 megabytes of uncompressed frame data");
    if (*c.warning)
      EXPECT_TRUE(at != std::string::npos && r.err.find(c.warning) != std::string::npos) << r.err;
    else
      EXPECT_EQ(at, std::string::npos) << r.err;
  }
}

TEST_F(CliChoices, EstimateOfTheFineEncoderWithin15Percent) {
  const std::vector<std::vector<std::string>> choices = {
      {"--quality", "1"},
      {"--quality", "40"},
      {"--quality", "90"},
      {"--quality", "60", "--fps", "25", "--width", "160"},
  };
  for (const auto& c : choices) {
    std::vector<std::string> estimate = {"estimate", Scene(), "--end", "12000", "--quiet"};
    estimate.insert(estimate.end(), c.begin(), c.end());
    const ChildResult e = clitest::Run(kCli, estimate);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    const std::string out = Tmp("fine-estimated.gif");
    std::vector<std::string> exp = {"export", Scene(), "-o", out, "--end", "12000", "--quiet"};
    exp.insert(exp.end(), c.begin(), c.end());
    ASSERT_EQ(clitest::Run(kCli, exp).exitCode, 0);
    const double real = double(fs::file_size(out));
    EXPECT_NEAR(std::strtod(LastLine(e.out).c_str(), nullptr), real, 0.15 * real)
        << "quality " << c[1] << (c.size() > 2 ? " with fps and width" : "");
  }
}

// A range whose end lies past the movie's: the frames after it show the
// last picture, which the fine encoder merges into the image before. The
// estimate sampled them as if each cost a frame's share, and came out far
// too low; going back they come first, in a bounce in the middle. With
// --fps 1 the range past the end holds more than one image's delay.
TEST_F(CliChoices, EstimateOfARangePastTheMoviesEndWithin15Percent) {
  const fixtures::MovieSpec spec = ShortScene();
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"inside, forward, q40", {"--end", "1800", "--quality", "40"}},
      {"inside, reverse, q90", {"--end", "1800", "--quality", "90", "--reverse"}},
      {"inside, bounce, q40", {"--end", "1800", "--quality", "40", "--bounce"}},
      {"a little past, forward, q90", {"--end", "3000", "--quality", "90"}},
      {"far past, forward, q40", {"--end", "20000", "--quality", "40"}},
      {"far past, forward, q90", {"--end", "20000", "--quality", "90"}},
      {"far past, reverse, q40", {"--end", "20000", "--quality", "40", "--reverse"}},
      {"far past, reverse, q90", {"--end", "20000", "--quality", "90", "--reverse"}},
      {"far past, bounce, q40", {"--end", "20000", "--quality", "40", "--bounce"}},
      {"far past, bounce, q90", {"--end", "20000", "--quality", "90", "--bounce"}},
      {"from 1 s, far past, bounce, q90",
       {"--start", "1000", "--end", "20000", "--quality", "90", "--bounce"}},
      {"past the delay field, 1 fps, q40", {"--end", "700000", "--quality", "40", "--fps", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> estimate = {"estimate", spec.path, "--quiet"};
    estimate.insert(estimate.end(), c.args.begin(), c.args.end());
    const ChildResult e = clitest::Run(kCli, estimate);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    const std::string out = Tmp("past-end.gif");
    std::vector<std::string> exp = {"export", spec.path, "-o", out, "--quiet"};
    exp.insert(exp.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(clitest::Run(kCli, exp).exitCode, 0);
    const double real = double(fs::file_size(out));
    EXPECT_NEAR(std::strtod(LastLine(e.out).c_str(), nullptr), real, 0.15 * real);
  }
}

// Past the movie's end at 1 fps the last picture's image holds 655 frames
// of delay, and each 655 after them take an image of one transparent pixel:
// what a longer range adds to the file the estimate adds to its own, byte
// for byte, since the frames that show the movie are the same.
TEST_F(CliChoices, EstimateAddsWhatTheDelayImagesPastTheEndCost) {
  const fixtures::MovieSpec spec = ShortScene();
  struct Sizes {
    int64_t estimated = 0, real = 0;
  };
  auto sizes = [&](const std::string& end, const char* direction) {
    std::vector<std::string> args = {"--end", end, "--fps", "1", "--quality", "40"};
    if (*direction) args.push_back(direction);
    std::vector<std::string> estimate = {"estimate", spec.path, "--quiet"};
    estimate.insert(estimate.end(), args.begin(), args.end());
    const ChildResult e = clitest::Run(kCli, estimate);
    EXPECT_EQ(e.exitCode, 0) << e.err;
    const std::string out = Tmp("still-tail.gif");
    std::vector<std::string> exp = {"export", spec.path, "-o", out, "--quiet"};
    exp.insert(exp.end(), args.begin(), args.end());
    EXPECT_EQ(clitest::Run(kCli, exp).exitCode, 0);
    return Sizes{std::strtoll(LastLine(e.out).c_str(), nullptr, 10), int64_t(fs::file_size(out))};
  };
  for (const char* direction : {"", "--reverse", "--bounce"}) {
    const Sizes within = sizes("300000", direction);  // one image's delay
    for (const char* end : {"700000", "2000000"}) {
      SCOPED_TRACE(std::string(direction) + " to " + end);
      const Sizes longer = sizes(end, direction);
      EXPECT_GT(longer.real, within.real);
      EXPECT_EQ(longer.estimated - within.estimated, longer.real - within.real);
    }
  }
}

// A screen recording whose picture changes in one burst (a window dragged
// for 1.5 s of the 10, still before and after): runs spread over the range
// see it only by luck, the packet sizes of the movie's index show where it
// is. Beside it, footage that changes all the time.
TEST_F(CliChoices, EstimateOfBurstsAndSteadyFootageWithin15Percent) {
  struct Footage {
    const char* name;
    const char* file;
    const char* codec;
    int gop;
    fixtures::Pattern pattern;
    int frames;
  };
  const Footage footage[] = {
      {"burst, H.264", "burst.mp4", "h264", 250, fixtures::Pattern::Burst, 250},
      {"burst, H.264, a keyframe every 12", "burst12.mp4", "h264", 12, fixtures::Pattern::Burst,
       250},
      {"burst, MPEG-4 in AVI", "burst.avi", "mpeg4", 12, fixtures::Pattern::Burst, 250},
      {"steady scene, H.264", "scene.mp4", "h264", 250, fixtures::Pattern::Scene, 300},
  };
  const std::vector<std::vector<std::string>> choices = {
      {"--quality", "40"},
      {"--quality", "90"},
      {"--quality", "90", "--fps", "20"},
      {"--quality", "60", "--bounce"},
      {"--quality", "60", "--start", "1000", "--reverse"},
  };
  if (!fixtures::HasEncoder("h264")) GTEST_SKIP() << "no H.264 encoder";
  for (const Footage& f : footage) {
    fixtures::MovieSpec spec;
    spec.path = Tmp(f.file);
    spec.codec = f.codec;
    spec.frames = f.frames;
    spec.gop = f.gop;
    spec.pattern = f.pattern;
    std::string error;
    ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
    for (const auto& c : choices) {
      std::string what = f.name;
      for (const std::string& a : c) what += " " + a;
      SCOPED_TRACE(what);
      std::vector<std::string> estimate = {"estimate", spec.path, "--end", "10000", "--quiet"};
      estimate.insert(estimate.end(), c.begin(), c.end());
      const ChildResult e = clitest::Run(kCli, estimate);
      ASSERT_EQ(e.exitCode, 0) << e.err;
      const std::string out = Tmp("burst-estimated.gif");
      std::vector<std::string> exp = {"export", spec.path, "-o", out, "--end", "10000", "--quiet"};
      exp.insert(exp.end(), c.begin(), c.end());
      ASSERT_EQ(clitest::Run(kCli, exp).exitCode, 0);
      const double real = double(fs::file_size(out));
      EXPECT_NEAR(std::strtod(LastLine(e.out).c_str(), nullptr), real, 0.15 * real);
    }
  }
}

// With many threads the samples are fetched by several readers of the movie
// at once (the same file under other video names); with one, by the movie's
// own reader alone. Which reader decoded a frame changes nothing.
TEST_F(CliChoices, TheEstimateIsTheSameFromOneReaderAndFromSeveral) {
  for (const char* quality : {"", "1", "90"}) {
    std::vector<std::string> base = {"estimate", Scene(), "--end", "12000", "--quiet"};
    if (*quality) base.insert(base.end(), {"--quality", quality});
    std::vector<std::string> one = base, many = base;
    one.insert(one.end(), {"--threads", "1"});
    many.insert(many.end(), {"--threads", "16"});
    const ChildResult a = clitest::Run(kCli, one), b = clitest::Run(kCli, many);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(LastLine(a.out), LastLine(b.out)) << "quality " << (*quality ? quality : "classic");
  }
}

// Ctrl-C: the shell's 130, and a file only when it is a whole GIF.
TEST_F(CliChoices, CtrlCDuringAFineExportOrAnEstimate) {
  // Long past the movie's end, so that the work is still going when the
  // signal comes.
  const std::vector<std::string> range = {"--end", "4000000", "--quality", "90", "--threads", "2"};
  auto start = [&](std::vector<std::string> args) {
    args.insert(args.end(), range.begin(), range.end());
    return std::make_unique<clitest::Child>(kCli, args);
  };
  auto interrupt = [](clitest::Child& child) {
    for (int i = 0; i < 3000 && !child.Catches(SIGINT); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(child.Catches(SIGINT));
    child.Signal(SIGINT);
    return child.Wait();
  };

  {  // At once: before the first frame is written there is no file at all.
    const std::string out = Tmp("fine-cancel-early.gif");
    auto child = start({"export", Movie(), "-o", out, "--quiet"});
    const ChildResult r = interrupt(*child);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_TRUE(testsupport::PartsBeside(out).empty());
    if (fs::exists(out)) {
      EXPECT_TRUE(gifprobe::Read(out).ok) << "a file left behind must be a complete GIF";
    } else {
      EXPECT_NE(r.err.find("cancelled: no file written"), std::string::npos) << r.err;
    }
  }
  {  // While writing: the frames written so far, as a whole GIF.
    const std::string out = Tmp("fine-cancel-writing.gif");
    auto child = start({"export", Movie(), "-o", out, "--quiet"});
    for (int i = 0; i < 3000 && testsupport::PartBytes(out) < 20000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(testsupport::PartBytes(out), 20000);
    ASSERT_FALSE(fs::exists(out)) << "nothing under the name before it is whole";
    const ChildResult r = interrupt(*child);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("cancelled: '" + out + "' holds the first"), std::string::npos) << r.err;
    EXPECT_TRUE(testsupport::PartsBeside(out).empty()) << "the whole GIF was put in place";
    const gifprobe::Gif gif = gifprobe::Read(out);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_GT(gif.images.size(), 0u);
    EXPECT_EQ(testsupport::ReadFile(out).back(), ';');
  }
  {  // An estimate says it was cancelled and prints no size.
    auto child = start({"estimate", Movie(), "--quiet"});
    const ChildResult r = interrupt(*child);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliChoices, MaxSizeFitsOrWritesNothing) {
  const std::string out = Tmp("limited.gif");
  ChildResult r = clitest::Run(
      kCli, {"export", Movie(), "-o", out, "--end", "2000", "--max-size", "3M", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LE(fs::file_size(out), 3000000u);
  EXPECT_EQ(gifprobe::Read(out).images.size(), 20u);

  const std::string none = Tmp("nothing-fits.gif");
  r = clitest::Run(kCli,
                   {"export", Movie(), "-o", none, "--end", "2000", "--max-size", "2K", "--quiet"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("at most 2000 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(none));
}

TEST_F(CliChoices, UsageErrorsExitWithTwoAndOneLine) {
  const std::vector<std::vector<std::string>> bad = {
      {"export", Movie(), "-o", Tmp("u.gif"), "--quality", "0"},
      {"export", Movie(), "-o", Tmp("u.gif"), "--fps", "fast"},
      {"export", Movie(), "-o", Tmp("u.gif"), "--half", "--width", "100"},
      {"export", Movie(), "-o", Tmp("u.gif"), "--loop", "-1"},
      {"export", Movie(), "-o", Tmp("u.gif"), "--max-size", "8 MB"},
      {"estimate", Movie(), "--height", "70000"},
  };
  for (const auto& args : bad) {
    const ChildResult r = clitest::Run(kCli, args);
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_EQ(r.err.rfind("flickerloom-cli: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(Tmp("u.gif")));
  }
}

}  // namespace

// ---- Captions ------------------------------------------------------------------

// Text needs Qt's rendering, and the tool makes it for itself without a
// display; the caption is at the top in white and black, and says nothing
// on stderr.
TEST_F(CliChoices, ACaptionIsDrawnWithoutADisplay) {
  const std::vector<std::string> no_display{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
  const std::string out = Tmp("caption.gif");
  ChildResult r = clitest::Child(kCli,
                                 {"export", Scene(), "-o", out, "--end", "1000", "--quality", "90",
                                  "--caption", "Grüße ✓", "--caption-at", "top", "--quiet"},
                                 no_display)
                      .Wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const gifprobe::Gif g = gifprobe::Read(out);
  ASSERT_TRUE(g.ok) << g.error;
  ASSERT_FALSE(g.images.empty());
  const gifprobe::Image& first = g.images[0];
  int white_top = 0, white_bottom = 0;
  for (int y = 0; y < first.height; ++y)
    for (int x = 0; x < first.width; ++x)
      if (first.At(x, y) == 0xFFFFFF) ++(y < first.height / 4 ? white_top : white_bottom);
  EXPECT_GT(white_top, 100);
  EXPECT_LT(white_bottom, white_top / 10);
  // The estimate of a short range is the file's size: it sees the caption.
  r = clitest::Child(kCli,
                     {"estimate", Scene(), "--end", "1000", "--quality", "90", "--caption",
                      "Grüße ✓", "--caption-at", "top", "--quiet"},
                     no_display)
          .Wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(LastLine(r.out), std::to_string(fs::file_size(out)));
}

// The text rendering starts before the movie opens (its fonts load
// meanwhile): a movie that does not open still ends the command at once with
// one line that names it, and nothing written.
TEST_F(CliChoices, ACaptionOnAMovieThatDoesNotOpenSaysOnlyThat) {
  const std::string missing = Tmp("missing.mp4");
  const std::string out = Tmp("never.gif");
  const std::vector<std::vector<std::string>> commands = {
      {"export", missing, "-o", out, "--quality", "90", "--caption", "Hi"},
      {"estimate", missing, "--quality", "90", "--caption", "Hi"},
  };
  for (const auto& args : commands) {
    const ChildResult r = clitest::Run(kCli, args);
    EXPECT_EQ(r.exitCode, 1) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.rfind("flickerloom-cli: ", 0), 0u) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("missing.mp4"), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args[0] << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << args[0];
  }
}

TEST_F(CliChoices, ACaptionTallerThanTheGifIsAUsageError) {
  const ChildResult r = clitest::Run(kCli, {"export", Movie(), "-o", Tmp("tall.gif"), "--height",
                                            "100", "--caption", "Hi", "--caption-size", "101"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("--caption-size: the GIF is 100 pixels high"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Tmp("tall.gif")));
}
