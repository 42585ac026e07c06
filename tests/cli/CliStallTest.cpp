// The tool on movies whose good second is followed by a long run of zeros,
// as a recording cut off in a preallocated file is: every command returns
// (the ctest timeout catches one that does not) with success or a clear
// failure, and what it writes is whole.
#include <gtest/gtest.h>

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

// Far more than the movie library reads without a frame before it stops:
// a command that read through them all would take minutes, past the test's
// timeout. A hole in the file, they take no disk.
constexpr int64_t kZeroBytes = int64_t(32) << 30;

struct Container {
  const char* ext;
  const char* codec;
};
void PrintTo(const Container& c, std::ostream* os) { *os << c.ext; }

class CliStall : public testing::TestWithParam<Container> {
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
testsupport::TempDir* CliStall::dir_ = nullptr;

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

}  // namespace
