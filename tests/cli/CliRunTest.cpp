// The real flickerloom-cli binary on fixture movies: exit statuses, messages,
// the files it writes (decoded by giflib), Ctrl-C, and the progress bar.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ChildProcess.h"
#include "engine/MakerInfo.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/Giflib.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using clitest::ChildResult;

namespace {

// The path comes from a macro set when the tests are built. Besides being run, it is copied and
// linked to below, so it must name a real file and not a command looked up in PATH.
const std::string kCli = FLICKERLOOM_CLI_PATH;

using testsupport::ReadText;

// One decoded GIF, as giflib sees it.
struct DecodedGif {
  // Stays false when giflib cannot read the file. The other fields then hold their defaults, so
  // tests assert this one first.
  bool ok = false;
  int width = 0, height = 0, images = 0;
  // Tells the two kinds of GIF apart: a range export gives each image its own colour table, a
  // single still has one for the whole file.
  bool globalTable = false;
  std::string comment;
  std::vector<int> numbers;  // frame number shown by each image, -1 unreadable
};

// Reads each image by itself, with no canvas carried over from the image before. The numbers are
// therefore right only for GIFs whose every image covers the whole picture, as the exports decoded
// here do.
DecodedGif Decode(const std::string& path) {
  DecodedGif d;
  const testsupport::GiflibFile gif(path);
  if (gif.ok()) {
    d.ok = true;
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    d.images = gif->ImageCount;
    d.globalTable = gif->SColorMap != nullptr;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& im = gif->SavedImages[i];
      for (int e = 0; e < im.ExtensionBlockCount; ++e)
        if (im.ExtensionBlocks[e].Function == COMMENT_EXT_FUNC_CODE)
          d.comment.append(reinterpret_cast<char*>(im.ExtensionBlocks[e].Bytes),
                           im.ExtensionBlocks[e].ByteCount);
      // An image's own table wins over the file's, as in any GIF viewer. Both branches are used:
      // exports bring local tables, the still GIF only the global one.
      const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
      const int w = im.ImageDesc.Width, h = im.ImageDesc.Height;
      // The raster holds one colour index per pixel, row after row: in an image 320 wide, x 5 of
      // row 2 is index 645. The weights add up to 1000, so the brightness stays within 0 to 255.
      d.numbers.push_back(fixtures::ReadFrameNumberWith(w, h, [&](int x, int y) {
        const GifColorType& c = map->Colors[im.RasterBits[y * w + x]];
        return (c.Red * 299 + c.Green * 587 + c.Blue * 114) / 1000;
      }));
    }
  }
  return d;
}

// The movie and folder are made once per suite and shared by its tests, so each test writes under
// names of its own. The suites derived from this one inherit the static set-up, which googletest
// runs again for each of them, giving each a fresh folder and movie.
class CliRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("flickerloom-cli-test");
    fixtures::MovieSpec spec;
    spec.path = dir_->File("numbers.avi");  // 320x240, 25 fps, 3 s
    // Each frame lasts 40 ms, so the frame shown at a time is the time divided by 40, rounded
    // down: 1100 ms gives 27. The frame numbers expected in the tests below all follow from this.
    spec.frames = 75;
    std::string error;
    ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
    // Set only once the movie exists, as a failed assertion above returns early.
    movie_ = new std::string(spec.path);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete movie_;
  }
  static std::string Tmp(const std::string& name) { return dir_->File(name); }
  static const std::string& MoviePath() { return *movie_; }

  static testsupport::TempDir* dir_;
  static std::string* movie_;
};
testsupport::TempDir* CliRun::dir_ = nullptr;
std::string* CliRun::movie_ = nullptr;

// ---- exit statuses and messages --------------------------------------------

struct StatusCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::vector<std::string> args;  // "{movie}" and "{tmp}/" are replaced
  int status;
  // Also used to find the line that must begin with the tool's name, so it should be text that no
  // decoder would log before it.
  const char* errHas;        // in stderr
  const char* mustNotExist;  // a file the command must not leave, or null
};

// googletest finds this by the argument's type and prints the case's name in a failure, where it
// would otherwise dump the struct's bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CliStatus : public CliRun, public testing::WithParamInterface<StatusCase> {};

TEST_P(CliStatus, ExitsWithTheStatusAndOneClearLine) {
  const StatusCase& c = GetParam();
  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a == "{movie}") a = MoviePath();
    // Only a leading "{tmp}/" counts, and 6 is its length: "{tmp}/t.gif" becomes t.gif in the
    // suite's folder. The bare "{tmp}/" leaves no file name, which is how the MovieIsAFolder case
    // passes the folder itself.
    if (a.rfind("{tmp}/", 0) == 0) a = Tmp(a.substr(6));
    args.push_back(a);
  }
  // Both files are written anew for every case, so any case can be run alone. The unnamed streams
  // close at the end of their statements, before the child starts.
  std::ofstream(Tmp("not-a-movie.avi")) << "this is not a movie\n";
  // In UTF-8 the byte E9 opens a sequence of three bytes, but a dot follows it, so the name cannot
  // be decoded.
  std::ofstream(Tmp("latin1-caf\xe9.avi")) << "a name that is not UTF-8\n";

  ChildResult r = clitest::Run(kCli, args);
  EXPECT_EQ(r.exitCode, c.status) << r.err;
  // The message is one line of our own (a decoder may have logged before it).
  size_t at = r.err.find(c.errHas);
  // Must stop the test here: the search for the start of the line below needs a real position.
  ASSERT_NE(at, std::string::npos) << "stderr: " << r.err;
  // Goes back from the match to the start of its line: a message after one logged line "abc" has
  // its newline at 3 and so begins at 4. With no newline before it, the message is the first line
  // and begins at 0.
  size_t begin = r.err.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  // 17 is the length of the prefix, colon and space included.
  EXPECT_EQ(r.err.compare(begin, 17, "flickerloom-cli: "), 0) << r.err;
  if (c.mustNotExist) {
    EXPECT_FALSE(fs::exists(Tmp(c.mustNotExist)));
  }
}

// Status 2 stands for a command line that is wrong in itself, such as a bad time or a range that
// ends before it starts. Status 1 stands for a sound command that fails on the files it names.
// Linux's /dev/full opens like a file but refuses every write for lack of space, which plays the
// full disk.
INSTANTIATE_TEST_SUITE_P(
    Table, CliStatus,
    testing::Values(
        StatusCase{"NoCommand", {}, 2, "no command", nullptr},
        StatusCase{"BadTime",
                   {"export", "{movie}", "-o", "{tmp}/t.gif", "--end", "5x"},
                   2,
                   "bad time '5x'",
                   "t.gif"},
        StatusCase{
            "BackwardRange",
            {"export", "{movie}", "-o", "{tmp}/t.gif", "--start", "0:00:02", "--end", "1000"},
            2,
            "ends before",
            "t.gif"},
        StatusCase{"MissingMovie",
                   {"export", "{tmp}/nothing.avi", "-o", "{tmp}/t.gif"},
                   1,
                   "No such file",
                   "t.gif"},
        StatusCase{
            "NameNotUtf8", {"info", "{tmp}/latin1-caf\xe9.avi"}, 1, "not valid UTF-8", nullptr},
        StatusCase{"NotAMovie",
                   {"info", "{tmp}/not-a-movie.avi"},
                   1,
                   "format may not be supported",
                   nullptr},
        StatusCase{"MovieIsAFolder",
                   {"still", "{tmp}/", "--at", "0", "-o", "{tmp}/s.png"},
                   1,
                   "folder",
                   "s.png"},
        StatusCase{"MissingFolder",
                   {"export", "{movie}", "-o", "{tmp}/no/such/t.gif", "--end", "300"},
                   1,
                   "Could not open GIF file for writing. The destination",
                   nullptr},
        StatusCase{"FullDisk",
                   {"export", "{movie}", "-o", "/dev/full", "--end", "300"},
                   1,
                   "The destination disk may be full",
                   nullptr},
        StatusCase{"StillPngMissingFolder",
                   {"still", "{movie}", "--at", "0", "-o", "{tmp}/no/s.png"},
                   1,
                   "could not write the PNG file",
                   nullptr}),
    [](const testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST_F(CliRun, StillGifToAFullDiskFails) {
  // /dev/full opens fine; only the writes fail.
  ChildResult r = clitest::Run(kCli, {"still", MoviePath(), "--at", "0", "-o", "/dev/full"});
  EXPECT_EQ(r.exitCode, 2) << "no extension: the format cannot be told";
  // The link gives the device a name ending in .gif, so the command gets past the choice of format
  // and fails at the writing instead.
  fs::create_symlink("/dev/full", Tmp("full.gif"));
  r = clitest::Run(kCli, {"still", MoviePath(), "--at", "0", "-o", Tmp("full.gif")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("The destination disk may be full"), std::string::npos) << r.err;
}

TEST_F(CliRun, RefusesToWriteOverTheMovie) {
  std::string before = ReadText(MoviePath());
  ChildResult r = clitest::Run(kCli, {"export", MoviePath(), "-o", MoviePath(), "--end", "300"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("is the movie itself"), std::string::npos) << r.err;
  // The status alone would not do: a tool that emptied the file and then complained would also
  // exit with 1.
  EXPECT_EQ(ReadText(MoviePath()), before);
}

TEST_F(CliRun, MissingVideoLibraryIsNamed) {
  // The tool alone in a folder, without libframewell.so beside it.
  const std::string lonely = Tmp("lonely-cli");
  // A copy and not a link, since a link would lead back to the real folder and the library in it,
  // as the next test shows.
  fs::copy_file(kCli, lonely, fs::copy_options::overwrite_existing);
  ChildResult r = clitest::Run(lonely, {"info", MoviePath()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("libframewell.so"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Usage needs no library.
  EXPECT_EQ(clitest::Run(lonely, {"--help"}).exitCode, 0);
}

TEST_F(CliRun, StartedThroughALinkFindsTheLibraryBesideItsRealPath) {
  // As installed: bin/flickerloom-cli links to the tool in the library's
  // folder; links to links resolve the same way.
  const fs::path bin = Tmp("bin");
  fs::create_directories(bin);
  const fs::path link = bin / "flickerloom-cli", chained = bin / "fl";
  // Creating a link throws if the name is taken, while removing a missing one is no error, so
  // clearing both first lets the test run again in the same folder.
  fs::remove(link);
  fs::remove(chained);
  fs::create_symlink(kCli, link);
  // A relative target is resolved from the link's own folder, so fl leads to bin/flickerloom-cli
  // and from there to the tool.
  fs::create_symlink("flickerloom-cli", chained);  // relative, as the installed links are
  // With a library here, a tool that looked only beside the link would pass too, and the test
  // would prove nothing.
  ASSERT_FALSE(fs::exists(bin / "libframewell.so"));
  for (const fs::path& start : {link, chained}) {
    ChildResult r = clitest::Run(start.string(), {"info", MoviePath()});
    EXPECT_EQ(r.exitCode, 0) << start << ": " << r.err;
    // The frame count can only come from an opened movie, so it shows that the library was found
    // and loaded.
    EXPECT_NE(r.out.find("frames:   75"), std::string::npos) << start << ": " << r.out;
  }
}

TEST_F(CliRun, HelpAndVersionGoToStdout) {
  ChildResult help = clitest::Run(kCli, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("flickerloom-cli export MOVIE -o OUT.gif"), std::string::npos);
  EXPECT_EQ(help.err, "");
  ChildResult version = clitest::Run(kCli, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Finding the text at 0 with a search that starts at 0 means the output begins with it; the
  // version itself is left open.
  EXPECT_EQ(version.out.rfind("flickerloom-cli ", 0), 0u);
}

TEST_F(CliRun, OutputThatCannotBeWrittenIsAFailure) {
  // These commands go through a shell for the sake of the redirection, hence the quotes around the
  // movie's path.
  for (const std::string& args : std::vector<std::string>{"--help", "info '" + MoviePath() + "'"}) {
    int status = std::system((kCli + " " + args + " >/dev/full 2>/dev/null").c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked before it is
    // compared.
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 1) << args;
  }
}

TEST_F(CliRun, NamesBeyondAsciiReachTheLibrary) {
  // UTF-8 on the command line, UTF-16 into the library, the same file opened.
  const std::string named = Tmp("m\xc3\xbcvie-\xe6\x98\xa0\xe7\x94\xbb-\xf0\x9f\x8e\xac.avi");
  fs::copy_file(MoviePath(), named, fs::copy_options::overwrite_existing);
  ChildResult r = clitest::Run(kCli, {"info", named});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("frames:   75\n"), std::string::npos) << r.out;
}

TEST_F(CliRun, InfoGivesSizeDurationAndFrames) {
  ChildResult r = clitest::Run(kCli, {"info", MoviePath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("width:    320\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("height:   240\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("duration: 3000 ms (0:00:03)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames:   75\n"), std::string::npos) << r.out;
}

TEST_F(CliRun, InfoGivesTheSizeAPlayerShows) {
  // The display size stretches the pixels' longer side: 720 * 16 / 15 = 768. In the turned movie
  // that side is upright, so the height grows from 720 to 768 and the width stays 576.
  const struct {
    const char* name;
    int width, height;
    int sarNum, sarDen;
    int rotate;
    const char* lines;  // the size's lines
  } cases[] = {
      {"square.avi", 320, 240, 0, 0, 0, "width:    320\nheight:   240\ndisplay:  320x240\n"},
      {"pal.avi", 720, 576, 16, 15, 0, "width:    720\nheight:   576\ndisplay:  768x576\n"},
      // Frames upright, and the pixels' shape turned with them.
      {"turned.mp4", 720, 576, 16, 15, 90, "width:    576\nheight:   720\ndisplay:  576x768\n"},
  };
  for (const auto& c : cases) {
    fixtures::MovieSpec spec;
    spec.path = Tmp(c.name);
    spec.width = c.width;
    spec.height = c.height;
    spec.sarNum = c.sarNum;
    spec.sarDen = c.sarDen;
    spec.rotate = c.rotate;
    spec.frames = 3;
    std::string error;
    ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << c.name << ": " << error;
    ChildResult r = clitest::Run(kCli, {"info", spec.path});
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    // The three lines are searched for as one string, so their order and the absence of lines
    // between them are checked too.
    EXPECT_NE(r.out.find(c.lines), std::string::npos) << c.name << ":\n" << r.out;
  }
}

TEST_F(CliRun, InfoCountsTheKeyframesTheIndexLists) {
  fixtures::MovieSpec keyed;
  keyed.path = Tmp("keyed.mp4");
  keyed.codec = "h264";
  keyed.frames = 50;
  keyed.gop = 12;
  // Skips the whole test, the AVI case included, as the H.264 movie has to be made first.
  if (!fixtures::HasEncoder(keyed.codec)) GTEST_SKIP() << "no H.264 encoder";
  std::string error;
  ASSERT_TRUE(fixtures::MakeMovie(keyed, &error)) << error;
  const struct {
    std::string movie;
    const char* lines;  // the frame count's line and the one after it
  } cases[] = {
      {keyed.path, "frames:   50\nkeyframes: 5\n"},  // frames 0, 12, 24, 36 and 48
      // MPEG-4 with B-frames in AVI: an index by decoding time that could
      // list a keyframe before the frames shown ahead of it.
      {MoviePath(), "frames:   75\nkeyframes: unknown\n"},
  };
  for (const auto& c : cases) {
    ChildResult r = clitest::Run(kCli, {"info", c.movie});
    ASSERT_EQ(r.exitCode, 0) << c.movie << ": " << r.err;
    EXPECT_NE(r.out.find(c.lines), std::string::npos) << r.out;
  }
}

// ---- what export and still write ---------------------------------------------

TEST_F(CliRun, ExportWritesTheRangeOneFrameEvery100ms) {
  const std::string out = Tmp("range.gif");
  // 1000 ms to 1500 ms: frames at 1000..1400, i.e. movie frames 25, 27, 30, 32, 35.
  ChildResult r = clitest::Run(
      kCli, {"export", MoviePath(), "-o", out, "--start", "0:00:01", "--end", "0:01.5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no bar and no warning when stderr is not a terminal";
  EXPECT_NE(r.out.find("5 frames, 320x240"), std::string::npos) << r.out;
  DecodedGif gif = Decode(out);
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.width, 320);
  EXPECT_EQ(gif.height, 240);
  EXPECT_FALSE(gif.globalTable);
  // The end is not part of the range: the image at 1500 ms would show frame 37.
  EXPECT_EQ(gif.numbers, (std::vector<int>{25, 27, 30, 32, 35}));
  EXPECT_EQ(gif.comment, std::string("Made with Flickerloom\r\n") + flickerloom::kMakerWebAddress);
}

TEST_F(CliRun, HalfAndQuiet) {
  const std::string out = Tmp("half.gif");
  ChildResult r = clitest::Run(kCli, {"export", MoviePath(), "-o", out, "--start", "2000", "--end",
                                      "2250", "--half", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  DecodedGif gif = Decode(out);
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.width, 160);
  EXPECT_EQ(gif.height, 120);
  // Images fall at 2000, 2100 and 2200 ms. The last 50 ms of the range still get an image, so the
  // count is rounded up.
  EXPECT_EQ(gif.numbers, (std::vector<int>{50, 52, 55}));
}

TEST_F(CliRun, EmptyRangeGivesAGifWithoutImages) {
  const std::string out = Tmp("empty.gif");
  ChildResult r =
      clitest::Run(kCli, {"export", MoviePath(), "-o", out, "--start", "1000", "--end", "1000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string bytes = ReadText(out);
  // 13 bytes are the signature (6) and the screen descriptor (7) that open every GIF.
  ASSERT_GT(bytes.size(), 13u);
  EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
  EXPECT_EQ(bytes.back(), ';');
  // An image descriptor starts with the byte 2C, a comma. The whole file is searched, so this
  // holds only while no other part, such as a comment's text, contains a comma.
  EXPECT_EQ(bytes.find('\x2c'), std::string::npos) << "no image descriptor";
}

TEST_F(CliRun, ThreadCountsGiveTheSameBytes) {
  std::string first;
  for (const char* threads : {"1", "2", "8"}) {
    const std::string out = Tmp(std::string("threads-") + threads + ".gif");
    ChildResult r = clitest::Run(kCli, {"export", MoviePath(), "-o", out, "--start", "500", "--end",
                                        "2500", "--threads", threads, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string bytes = ReadText(out);
    ASSERT_FALSE(bytes.empty());
    // The run with one thread sets the bytes the others must match. The assertion above rules out
    // an empty file, so an empty string here can only mean the first run.
    if (first.empty())
      first = bytes;
    else
      EXPECT_TRUE(bytes == first) << "--threads " << threads << " differs from --threads 1";
  }
}

TEST_F(CliRun, StillsShowTheFrameAtTheTimeTheRightWayUp) {
  // 2000 ms is frame 50.
  for (const char* name : {"still.gif", "still.png", "still.jpg"}) {
    ChildResult r = clitest::Run(kCli, {"still", MoviePath(), "--at", "0:00:02", "-o", Tmp(name)});
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
  }
  DecodedGif gif = Decode(Tmp("still.gif"));
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.images, 1);
  EXPECT_TRUE(gif.globalTable);
  EXPECT_EQ(gif.comment, "");
  EXPECT_EQ(gif.numbers, std::vector<int>{50});
  for (const char* name : {"still.png", "still.jpg"}) {
    QImage image(QString::fromStdString(Tmp(name)));
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_EQ(image.size(), QSize(320, 240)) << name;
    // Four bytes per pixel leave no padding at the end of a row, so the reader can take the bits
    // as one plain 320x240 block.
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(fixtures::ReadFrameNumberRGBA(rgba.constBits(), 320, 240), 50) << name;
  }
}

TEST_F(CliRun, LargeRangeIsAWarningNotAQuestion) {
  // 320x240x4 bytes x 700 frames is above 50 MB; the range ends past the
  // movie, as the GUI's range may.
  const std::string out = Tmp("large.gif");
  // 70000 ms at one image per 100 ms are 700 images, and 320 * 240 * 4 * 700 bytes are about 205
  // MB of 1048576 bytes. So the sum uses full-size frames in spite of --half, and the warning
  // appears in spite of --quiet.
  ChildResult r = clitest::Run(kCli, {"export", MoviePath(), "-o", out, "--start", "2900", "--end",
                                      "72900", "--half", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(
      r.err.find(
          "warning: this range involves over 50 megabytes of uncompressed frame data (~205 MB)"),
      std::string::npos)
      << r.err;
  // The movie ends 100 ms into this range, yet the GIF has an image for every step of it.
  EXPECT_EQ(Decode(out).images, 700);
}

// ---- Ctrl-C ------------------------------------------------------------------

// A range long enough that the export is still running when the signal comes.
std::vector<std::string> LongExport(const std::string& movie, const std::string& out) {
  // 4000000 ms make 40000 images, the number a cancelled export must stay below.
  return {"export", movie,     "-o",     out,         "--start", "0",
          "--end",  "4000000", "--half", "--threads", "2",       "--quiet"};
}

struct SignalCase {
  int sig;
  // 128 plus the signal's number, as shells report it: SIGINT is 2 and gives 130.
  int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << strsignal(c.sig); }

class CliCancel : public CliRun, public testing::WithParamInterface<SignalCase> {};

// Ctrl-C (and a kill or hang-up alike) cancels through the cancel flag.
TEST_P(CliCancel, WhileWritingLeavesAValidGifAndTheSignalsStatus) {
  // The three signals share one folder, so each needs its own file name. sigabbrev_np, a glibc
  // extension, gives the short form, such as INT.
  const std::string out =
      Tmp(std::string("cancel-writing-") + sigabbrev_np(GetParam().sig) + ".gif");
  clitest::Child child(kCli, LongExport(MoviePath(), out));
  // Wait until a few frames are in the file, which is written beside its
  // name until it is whole.
  for (int i = 0; i < 3000 && testsupport::PartBytes(out) < 20000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait gives up after about 30 seconds, so this separates enough bytes written from time run
  // out.
  ASSERT_GE(testsupport::PartBytes(out), 20000);
  ASSERT_FALSE(fs::exists(out)) << "nothing under the name before it is whole";
  // Without a handler in place the signal would simply kill the tool, and the cancelling would not
  // be tested.
  ASSERT_TRUE(child.Catches(GetParam().sig));
  child.Signal(GetParam().sig);
  ChildResult r = child.Wait();
  EXPECT_EQ(r.exitCode, GetParam().status) << r.err;
  EXPECT_NE(r.err.find("cancelled: '" + out + "' holds the first"), std::string::npos) << r.err;
  EXPECT_TRUE(testsupport::PartsBeside(out).empty()) << "the whole GIF was put in place";
  DecodedGif gif = Decode(out);
  ASSERT_TRUE(gif.ok) << "the file must be a complete GIF";
  EXPECT_GT(gif.images, 0);
  // The full range would have 40000 images, so fewer show that the export really was cut short.
  EXPECT_LT(gif.images, 40000);
  EXPECT_EQ(ReadText(out).back(), ';');
  // Image i shows the movie at i * 100 ms, in whole numbers frames 0, 2, 5, 7 and so on. Only the
  // first 30 are compared: image 29 is at 2900 ms, frame 72, and from 3000 ms on the movie is
  // over.
  for (size_t i = 0; i < gif.numbers.size() && i < 30; ++i)
    EXPECT_EQ(gif.numbers[i], int(i * 100 / 40)) << i;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliCancel,
                         testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143},
                                         SignalCase{SIGHUP, 129}),
                         [](const testing::TestParamInfo<SignalCase>& i) {
                           return std::string(sigabbrev_np(i.param.sig));
                         });

TEST_F(CliRun, CtrlCAtOnceLeavesNoFileOrAValidOne) {
  const std::string out = Tmp("cancel-early.gif");
  clitest::Child child(kCli, LongExport(MoviePath(), out));
  // Polls every millisecond so that the signal comes as soon as the tool can catch it, when it may
  // have written nothing yet.
  for (int i = 0; i < 3000 && !child.Catches(SIGINT); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(child.Catches(SIGINT));
  child.Signal(SIGINT);
  ChildResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_TRUE(testsupport::PartsBeside(out).empty());
  // How far the export got before the signal depends on timing, so both outcomes are accepted: a
  // complete GIF, or no file and a message that says so.
  if (fs::exists(out)) {
    EXPECT_TRUE(Decode(out).ok) << "a file left behind must be a complete GIF";
  } else {
    EXPECT_NE(r.err.find("cancelled: no file written"), std::string::npos) << r.err;
  }
}

// ---- the progress bar --------------------------------------------------------

TEST_F(CliRun, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
  const std::string out = Tmp("bar.gif");
  // What the tool draws on the terminal is collected in out, so the bar is looked for there and
  // not in err.
  ChildResult shown =
      clitest::RunOnTerminal(kCli, {"export", MoviePath(), "-o", out, "--end", "3000"});
  EXPECT_EQ(shown.exitCode, 0) << shown.out;
  EXPECT_NE(shown.out.find("100%"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\r"), std::string::npos) << "redrawn in place";

  ChildResult quiet =
      clitest::RunOnTerminal(kCli, {"export", MoviePath(), "-o", out, "--end", "3000", "--quiet"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out;
  // Quiet drops the closing summary as well as the bar, so nothing at all may appear.
  EXPECT_EQ(quiet.out, "");
}

}  // namespace
