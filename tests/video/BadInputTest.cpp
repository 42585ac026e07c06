// Files that are not movies, or damaged movies: each fails to open or opens
// and delivers whole frames; nothing crashes, hangs or writes past a frame.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "tests/support/Files.h"
#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

using framewell::kFail;

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Everything written to the process's stderr while it lives: a library
// inside a GUI or a CLI with one-line errors must not talk there.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    // Text buffered before the capture goes to the real stderr, not into the file.
    std::fflush(stderr);
    // Redirecting descriptor 2 itself also catches C code that writes past the C++ streams; the
    // duplicate keeps the real stderr for Restore.
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  // Ends the capture before reading, so output written after the first call is not seen.
  std::string Text() {
    Restore();
    return testsupport::ReadText(path_);
  }

 private:
  // Runs from both Text and the destructor; saved_ at -1 marks the work as done, so the second run
  // does nothing.
  void Restore() {
    if (saved_ < 0) return;
    // Must come before dup2, or buffered text would reach the real stderr and be missed by the
    // check.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Fails demands a nonzero status and no video left behind; OpensOrFails also accepts an open,
// which then has to pass the size and capture checks.
enum class Expect { Fails, OpensOrFails };

struct BadCase {
  const char* name;
  Expect expect;
  // Makes the file in `dir` and returns its path; empty to skip the case.
  std::string (*make)(const std::string& dir);
};

std::string Truncated(const std::string& dir, const char* movie, int percent) {
  std::string src = fwtest::Path(movie);
  if (src.empty()) return {};
  Bytes bytes = ReadFile(src);
  // Multiplies before dividing, since percent / 100 alone would be 0: 1001 bytes at 50 percent
  // leave 500.
  bytes.resize(bytes.size() * size_t(percent) / 100);
  std::string path = dir + "/cut" + std::to_string(percent) + "_" + movie;
  WriteFile(path, bytes);
  return path;
}

// Overwrites a stretch from the middle on, at most 4096 bytes and at most an eighth of the file:
// 16000 bytes get 8000 to 9999 replaced. Half plus an eighth stays inside the file, and the fixed
// seed gives the same damage on each run.
std::string Corrupted(const std::string& dir, const char* movie) {
  std::string src = fwtest::Path(movie);
  if (src.empty()) return {};
  Bytes bytes = ReadFile(src);
  std::mt19937 rng(7);
  size_t from = bytes.size() / 2, len = std::min<size_t>(4096, bytes.size() / 8);
  for (size_t i = from; i < from + len; ++i) bytes[i] = uint8_t(rng());
  std::string path = dir + "/corrupt_" + movie;
  WriteFile(path, bytes);
  return path;
}

std::string RandomBytes(const std::string& dir, const char* name) {
  Bytes bytes(50000);
  std::mt19937 rng(42);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  std::string path = dir + "/" + name;
  WriteFile(path, bytes);
  return path;
}

// The names become test names, so they keep to letters, digits and underscores, and "_cut_" in a
// name turns on the frame time check in the test. The lambdas capture nothing, which lets them
// convert to the plain function pointer in BadCase.
const BadCase kCases[] = {
    {"missing_file", Expect::Fails, [](const std::string& d) { return d + "/no-such-movie.avi"; }},
    {"directory", Expect::Fails,
     [](const std::string& d) {
       std::string p = d + "/a-folder.avi";
       mkdir(p.c_str(), 0755);
       return p;
     }},
    {"empty_file", Expect::Fails,
     [](const std::string& d) {
       std::string p = d + "/empty.avi";
       WriteFile(p, {});
       return p;
     }},
    {"random_bytes_avi", Expect::Fails,
     [](const std::string& d) { return RandomBytes(d, "random.avi"); }},
    {"text_named_mov", Expect::Fails,
     [](const std::string& d) {
       std::string p = d + "/notes.mov";
       std::string text = "This is not a movie.\nJust some lines of text.\n";
       WriteFile(p, Bytes(text.begin(), text.end()));
       return p;
     }},
    {"audio_only", Expect::Fails, [](const std::string&) { return fwtest::Path("audio.mkv"); }},
    {"named_pipe", Expect::Fails,
     [](const std::string& d) {
       std::string p = d + "/fifo.avi";
       // mkfifo fails when the name already exists, so a leftover is removed first.
       unlink(p.c_str());
       // Nobody writes to this pipe, so a plain blocking open for reading would hang the test
       // instead of failing.
       mkfifo(p.c_str(), 0644);
       return p;
     }},
    {"device", Expect::Fails, [](const std::string&) { return std::string("/dev/zero"); }},
    {"avi_cut_10", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "mpeg4.avi", 10); }},
    {"avi_cut_50", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "mpeg4.avi", 50); }},
    {"avi_cut_90", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "mpeg4.avi", 90); }},
    {"mpg_cut_10", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "mpeg1.mpg", 10); }},
    {"mpg_cut_50", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "mpeg1.mpg", 50); }},
    {"mpg_cut_90", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "mpeg1.mpg", 90); }},
    {"mov_cut_50", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "mjpeg.mov", 50); }},
    {"mp4_cut_50", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "h264.mp4", 50); }},
    {"mp4_cut_90", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "h264.mp4", 90); }},
    {"mkv_cut_50", Expect::OpensOrFails,
     [](const std::string& d) { return Truncated(d, "h264.mkv", 50); }},
    {"avi_corrupt", Expect::OpensOrFails,
     [](const std::string& d) { return Corrupted(d, "mpeg4.avi"); }},
    {"mpg_corrupt", Expect::OpensOrFails,
     [](const std::string& d) { return Corrupted(d, "mpeg1.mpg"); }},
    {"mp4_corrupt", Expect::OpensOrFails,
     [](const std::string& d) { return Corrupted(d, "h264.mp4"); }},
    {"mov_corrupt", Expect::OpensOrFails,
     [](const std::string& d) { return Corrupted(d, "mjpeg.mov"); }},
    {"mkv_corrupt", Expect::OpensOrFails,
     [](const std::string& d) { return Corrupted(d, "h264.mkv"); }},
};

class BadInput : public testing::TestWithParam<BadCase> {
 protected:
  // Each case opens its video under the same name "A", so the library is shut down before the next
  // one.
  void TearDown() override { ShutDown(); }
};

TEST_P(BadInput, FailsOrDeliversWholeFrames) {
  const BadCase& c = GetParam();
  std::string path = c.make(fwtest::ScratchDir());
  if (path.empty()) GTEST_SKIP() << "source movie cannot be made here";
  // Starts only after the input file is made, so that anything printed while making it is not
  // blamed on the library.
  StderrCapture quiet(fwtest::ScratchDir() + "/stderr_" + c.name + ".txt");
  int32_t status = CreateVideoU(u"A", fwtest::U16(path).c_str(), 0);
  // A failed open is checked here because both failure paths below return before the last stderr
  // check.
  if (status != 0) {
    EXPECT_EQ(quiet.Text(), "") << "the library wrote to stderr";
  }
  if (c.expect == Expect::Fails) {
    EXPECT_NE(status, 0);
    EXPECT_EQ(VideoExists(u"A"), 0);
    return;
  }
  if (status != 0) {
    EXPECT_TRUE(status == kFail || status == -1) << status;
    EXPECT_EQ(VideoExists(u"A"), 0);
    return;
  }
  int w = GetWidth(u"A"), h = GetHeight(u"A");
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  EXPECT_GE(GetDurationMS(u"A"), 0);
  EXPECT_GE(CountFrames(u"A"), 0);
  const size_t bytes = size_t(w) * h * 4;
  // The 64 bytes behind the frame hold 0xA5 as a guard: at 320 x 240 the frame takes 307200 bytes,
  // and a change from there on is a write past its end.
  std::vector<uint8_t> buf(bytes + 64, 0xA5);
  // Forwards, past the end, backwards, by number: whole frames or a failure.
  for (int64_t ms : {0, 500, 1000, 1900, 400, 100000, 40, 0, 1200}) {
    int32_t r = GetFrameByMSTime(u"A", ms, buf.data());
    EXPECT_TRUE(r == 0 || r == kFail) << r;
    for (size_t i = bytes; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << "written past the frame";
    // The frame number is read only at 320 x 240, and only after a successful capture, as a failed
    // one promises no picture.
    if (r == 0 && w == 320 && h == 240) {
      // What reads as a number is a frame of the movie; a cut movie keeps its
      // times, so that frame is at or before the time asked for. (Damage in
      // the middle may cost a frame and shift the rest.)
      int n = fixtures::ReadFrameNumber(buf.data(), w, h, true);
      EXPECT_LT(n, 100) << "at " << ms;
      if (std::string(c.name).find("_cut_") != std::string::npos) {
        // At 40 ms a frame, 500 ms allows frame 12 at most. A lower number passes, since a cut
        // movie may have no later frame to show.
        EXPECT_LE(n, int(ms / 40)) << "at " << ms;
      }
    }
  }
  // The order goes forwards, back and then far on, so captures by number have to seek or fail in a
  // damaged file too.
  for (int64_t n : {0, 10, 5, 1000}) {
    int32_t r = GetFrame(u"A", n, buf.data());
    EXPECT_TRUE(r == 0 || r == kFail) << r;
  }
  // Covers the open and all captures above; the text is read only now because reading it ends the
  // capture.
  EXPECT_EQ(quiet.Text(), "") << "the library wrote to stderr";
}

INSTANTIATE_TEST_SUITE_P(Files, BadInput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BadCase>& i) {
                           return std::string(i.param.name);
                         });

// GoogleTest finds this through the argument's namespace and shows a case by its name instead of
// the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

}  // namespace
