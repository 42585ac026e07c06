// The tool on movies whose good second is followed by a long run of zeros,
// as a recording cut off in a preallocated file is: every command returns
// (the ctest timeout catches one that does not) with success or a clear
// failure, and what it writes is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Far more than the movie library reads without a frame before it stops:
// a command that read through them all would take minutes, past the test's
// timeout. A hole in the file, they take no disk.
constexpr int64_t kZeroBytes = int64_t(32) << 30;

struct Container {
  const char* ext;
  const char* codec;
};
void PrintTo(const Container& c, std::ostream* os) { *os << c.ext; }

class StalledMovies : public testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new testsupport::TempDir("flickerloom-cli-stall"); }
  static void TearDownTestSuite() { delete dir_; }

  // One second (25 frames of 160x120) and then the zeros; empty when the
  // codec cannot be encoded here.
  static std::string StalledMovie(const Container& c) {
    if (!fixtures::HasEncoder(c.codec)) return {};
    fixtures::MovieSpec spec;
    spec.path = dir_->File(std::string("stalled.") + c.ext);
    spec.codec = c.codec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 25;
    std::string error;
    EXPECT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
    EXPECT_TRUE(testsupport::AppendJunk(spec.path, kZeroBytes, testsupport::Junk::Zeros));
    return spec.path;
  }
  static std::string Tmp(const std::string& name) { return dir_->File(name); }

  static testsupport::TempDir* dir_;
};
testsupport::TempDir* StalledMovies::dir_ = nullptr;

class CliStall : public StalledMovies, public testing::WithParamInterface<Container> {};

TEST_P(CliStall, EveryCommandReturns) {
  const std::string movie = StalledMovie(GetParam());
  if (movie.empty()) GTEST_SKIP() << "no " << GetParam().codec << " encoder";

  const ChildResult info = clitest::Run(kCli, {"info", movie});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("width:    160"), std::string::npos) << info.out;

  // A still before the damage is the frame there; one past it returns.
  const ChildResult before =
      clitest::Run(kCli, {"still", movie, "-o", Tmp("before.png"), "--at", "400"});
  EXPECT_EQ(before.exitCode, 0) << before.err;
  EXPECT_TRUE(fs::exists(Tmp("before.png")));
  const ChildResult past =
      clitest::Run(kCli, {"still", movie, "-o", Tmp("past.png"), "--at", "5000"});
  EXPECT_TRUE(past.exitCode == 0 || past.exitCode == 1) << past.exitCode << " " << past.err;

  // Across the damage: a whole GIF or a clear failure with none.
  const std::string gif = Tmp(std::string("across-") + GetParam().ext + ".gif");
  const ChildResult across = clitest::Run(
      kCli, {"export", movie, "-o", gif, "--start", "500", "--end", "3000", "--quiet"});
  if (across.exitCode == 0) {
    const gifprobe::Gif read = gifprobe::Read(gif);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_FALSE(read.images.empty());
  } else {
    EXPECT_EQ(across.exitCode, 1) << across.err;
    EXPECT_FALSE(fs::exists(gif));
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, CliStall,
                         testing::Values(Container{"mpg", "mpeg1video"}, Container{"mkv", "h264"},
                                         Container{"avi", "mpeg4"}),
                         [](const testing::TestParamInfo<Container>& i) {
                           return std::string(i.param.ext);
                         });

// Bytes the process has read from files so far (the kernel's count); -1
// when that cannot be read.
int64_t BytesReadBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t value = -1;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

struct StopCase {
  int sig;
  int status;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << strsignal(c.sig); }

class CliStallStop : public StalledMovies, public testing::WithParamInterface<StopCase> {};

// A signal while a call into the movie library reads the damage: the tool
// ends with the signal's status and leaves no file but a whole GIF.
TEST_P(CliStallStop, ASignalEndsACommandReadingTheDamage) {
  const std::string movie = StalledMovie({"mpg", "mpeg1video"});
  if (movie.empty()) GTEST_SKIP() << "no MPEG-1 encoder";
  // Past the good second: each capture seeks into the zeros.
  const std::string out = Tmp(std::string("stopped-") + sigabbrev_np(GetParam().sig) + ".gif");
  clitest::Child child(
      kCli, {"export", movie, "-o", out, "--start", "2000", "--end", "600000", "--quiet"});
  for (int i = 0; i < 3000 && !child.Catches(GetParam().sig); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(child.Catches(GetParam().sig));
  // Deep in the zeros: the good second is 30 KB.
  for (int i = 0; i < 30000 && BytesReadBy(child.Pid()) < (8 << 20); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  EXPECT_GE(BytesReadBy(child.Pid()), 8 << 20);
  child.Signal(GetParam().sig);
  const ChildResult r = child.Wait();
  EXPECT_EQ(r.exitCode, GetParam().status) << r.err;
  if (fs::exists(out)) {
    const gifprobe::Gif gif = gifprobe::Read(out);
    EXPECT_TRUE(gif.ok) << "a file left behind must be a complete GIF: " << gif.error;
  } else {
    EXPECT_NE(r.err.find("cancelled: no file written"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStallStop,
                         testing::Values(StopCase{SIGTERM, 143}, StopCase{SIGINT, 130}),
                         [](const testing::TestParamInfo<StopCase>& i) {
                           return std::string(sigabbrev_np(i.param.sig));
                         });

}  // namespace
