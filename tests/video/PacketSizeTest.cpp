// The sizes of the packets a movie's index lists: which movies give them,
// that they are the packets between the keyframes, and how they are handed
// out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

struct PacketCase {
  const char* movie;
  bool listed;  // false: the file holds no index of its packets
};

class PacketSizes : public testing::TestWithParam<PacketCase> {
 protected:
  void SetUp() override {
    ShutDown();
    std::string why;
    path_ = fwtest::Path(GetParam().movie, &why);
    if (path_.empty()) GTEST_SKIP() << why;
    spec_ = fwtest::Movie(GetParam().movie).spec;
    ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path_).c_str(), 0), 0);
  }
  void TearDown() override { ShutDown(); }

  std::string path_;
  fixtures::MovieSpec spec_;
};

TEST_P(PacketSizes, EveryFrameButTheKeyframesWithItsSize) {
  const int64_t count = GetPacketSizes(u"A", nullptr, nullptr, 0);
  if (!GetParam().listed) {
    EXPECT_EQ(count, 0);
    return;
  }
  const int64_t keyframes = (spec_.frames + spec_.gop - 1) / spec_.gop;
  ASSERT_EQ(count, spec_.frames - keyframes);
  std::vector<int64_t> ms(size_t(count) + 1, -7), bytes(size_t(count) + 1, -7);
  ASSERT_EQ(GetPacketSizes(u"A", ms.data(), bytes.data(), count), count);
  EXPECT_EQ(ms.back(), -7);
  EXPECT_EQ(bytes.back(), -7);
  ms.pop_back();
  bytes.pop_back();
  const int64_t duration = GetDurationMS(u"A");
  for (size_t i = 0; i < ms.size(); ++i) {
    EXPECT_GE(ms[i], 0) << i;
    EXPECT_LE(ms[i], duration) << i;
    EXPECT_GE(bytes[i], 1) << i;
  }
  // The frames' compressed data, inside the file.
  EXPECT_LT(std::accumulate(bytes.begin(), bytes.end(), int64_t{0}),
            int64_t(std::filesystem::file_size(path_)));
  // A short buffer gets the first ones and the whole count; a missing one
  // nothing.
  std::vector<int64_t> few_ms(3, -7), few_bytes(3, -7);
  EXPECT_EQ(GetPacketSizes(u"A", few_ms.data(), few_bytes.data(), 2), count);
  EXPECT_EQ(few_ms, (std::vector<int64_t>{ms[0], ms[1], -7}));
  EXPECT_EQ(few_bytes, (std::vector<int64_t>{bytes[0], bytes[1], -7}));
  EXPECT_EQ(GetPacketSizes(u"A", nullptr, few_bytes.data(), 3), count);
  EXPECT_EQ(few_bytes[2], -7);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, PacketSizes,
    testing::Values(PacketCase{"small.mp4", true}, PacketCase{"gop250.mp4", true},
                    PacketCase{"small264.mov", true}, PacketCase{"h264.avi", true},
                    // Cues list keyframes only; program and transport streams
                    // have no index.
                    PacketCase{"small.mkv", false}, PacketCase{"small.mpg", false},
                    PacketCase{"small.ts", false}),
    [](const testing::TestParamInfo<PacketCase>& i) {
      std::string n = i.param.movie;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

TEST(PacketSizeNames, ANameNoVideoHasGetsMinusOne) {
  ShutDown();
  std::string why, path = fwtest::Path("small.mp4", &why);
  if (path.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(CreateVideoU(u"A", fwtest::U16(path).c_str(), 0), 0);
  int64_t ms[2] = {-7, -7}, bytes[2] = {-7, -7};
  for (const char16_t* name : {u"a", u"", static_cast<const char16_t*>(nullptr)})
    EXPECT_EQ(GetPacketSizes(name, ms, bytes, 2), -1);
  EXPECT_EQ(ms[0], -7);
  FreeVideo(u"A");
  EXPECT_EQ(GetPacketSizes(u"A", ms, bytes, 2), -1);
  ShutDown();
}

}  // namespace
