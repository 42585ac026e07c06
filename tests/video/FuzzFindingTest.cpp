// The movies in tests/video/crashers/: inputs the fuzzer (fuzz/fuzz_framewell)
// found to break the library, kept once mended. Each is opened and captured
// as the fuzzer does: the open fails cleanly, or the video answers sound
// queries and every capture returns. A crash or a hang fails the test (the
// sanitizers and the test's timeout).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Findings() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(FRAMEWELL_CRASHERS_DIR))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FuzzFinding : public testing::TestWithParam<std::string> {};

TEST_P(FuzzFinding, FailsCleanlyOrAnswersSoundly) {
  const std::string path = std::string(FRAMEWELL_CRASHERS_DIR) + "/" + GetParam();
  ShutDown();
  if (CreateVideoU(u"F", fwtest::U16(path).c_str(), 0) != 0) {
    EXPECT_EQ(VideoExists(u"F"), 0) << "a failed open leaves no video";
    return;
  }
  const int32_t w = GetWidth(u"F"), h = GetHeight(u"F");
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  const int64_t duration = GetDurationMS(u"F"), frames = CountFrames(u"F");
  EXPECT_GE(duration, 0) << "a length is known (> 0) or unknown (0)";
  EXPECT_GE(frames, 0);
  int32_t shownW = 0, shownH = 0;
  EXPECT_EQ(GetDisplaySize(u"F", &shownW, &shownH), 0);
  EXPECT_GT(shownW, 0);
  EXPECT_GT(shownH, 0);
  EXPECT_GE(GetKeyFrameTimesMS(u"F", nullptr, 0), 0);

  std::vector<uint8_t> frame(size_t(w) * size_t(h) * 4);
  for (int64_t ms : {int64_t(0), int64_t(40), duration / 2, duration / 4, duration, duration + 1000,
                     int64_t(-5)}) {
    const int32_t status = GetFrameByMSTime(u"F", ms, frame.data());
    EXPECT_TRUE(status == 0 || status == framewell::kFail) << ms << " ms: " << status;
  }
  for (int64_t n : {int64_t(0), frames / 2, int64_t(1), frames + 3}) {
    const int32_t status = GetFrame(u"F", n, frame.data());
    EXPECT_TRUE(status == 0 || status == framewell::kFail) << "frame " << n << ": " << status;
  }
  FreeVideo(u"F");
  EXPECT_EQ(VideoExists(u"F"), 0);
}

INSTANTIATE_TEST_SUITE_P(Crashers, FuzzFinding, testing::ValuesIn(Findings()),
                         [](const testing::TestParamInfo<std::string>& i) {
                           std::string name = i.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
