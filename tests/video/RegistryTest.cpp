// The registry of open videos: names, order, re-opening, freeing, shutting down.

#include <gtest/gtest.h>

#include "tests/video/TestMovies.h"
#include "video/Framewell.h"

namespace {

using framewell::kFail;

// Opens real movies under names through the exported calls and checks what each name answers
// afterwards. The calls share one list of open videos, so the fixture empties it before and after
// each test; a video left over would shift the positions the tests expect. VideoExists is the main
// probe: 0 for a name that is not open, otherwise its place in opening order, counted from 1.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    ShutDown();
    std::string why;
    // A movie that cannot be had fails the test here instead of skipping it, and the body does not
    // run.
    path_ = fwtest::U16(fwtest::Path("mpeg4.avi", &why));
    ASSERT_FALSE(path_.empty()) << why;
    other_ = fwtest::U16(fwtest::Path("mjpeg.mov", &why));
    ASSERT_FALSE(other_.empty()) << why;
  }
  void TearDown() override { ShutDown(); }
  std::u16string path_, other_;  // 320x240, 50 and 30 frames
};

TEST_F(Registry, NullNameFailsAndChangesNothing) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  EXPECT_EQ(CreateVideoU(nullptr, path_.c_str(), 0), kFail);
  EXPECT_EQ(VideoExists(u"A"), 1);
  // A null name is answered like an unknown one: 0 here, -1 from the size query.
  EXPECT_EQ(VideoExists(nullptr), 0);
  EXPECT_EQ(GetWidth(nullptr), -1);
  FreeVideo(nullptr);
  EXPECT_EQ(VideoExists(u"A"), 1);
}

TEST_F(Registry, NullFileNameFreesTheVideoOfThatName) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  // The call reports failure and still has an effect: the video open under the name is gone.
  EXPECT_EQ(CreateVideoU(u"A", nullptr, 0), kFail);
  EXPECT_EQ(VideoExists(u"A"), 0);
  EXPECT_EQ(GetWidth(u"A"), -1);
}

TEST_F(Registry, FailedOpenLeavesNoVideoUnderItsName) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  // The earlier video is not kept or restored when its replacement cannot be opened.
  EXPECT_EQ(CreateVideoU(u"A", u"/nonexistent/movie.avi", 0), kFail);
  EXPECT_EQ(VideoExists(u"A"), 0);
}

TEST_F(Registry, ReopeningMovesTheNameToTheEndWithTheNewMovie) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  ASSERT_EQ(CreateVideoU(u"B", path_.c_str(), 0), 0);
  EXPECT_EQ(CountFrames(u"A"), 50);
  // A gives up place 1, B closes up from 2 to 1, and A joins again at 2.
  ASSERT_EQ(CreateVideoU(u"A", other_.c_str(), 0), 0);
  EXPECT_EQ(VideoExists(u"B"), 1);
  EXPECT_EQ(VideoExists(u"A"), 2);
  EXPECT_EQ(CountFrames(u"A"), 30);  // the new movie, not the old one
}

TEST_F(Registry, PositionsCloseUpAfterAFree) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  ASSERT_EQ(CreateVideoU(u"B", path_.c_str(), 0), 0);
  ASSERT_EQ(CreateVideoU(u"C", other_.c_str(), 0), 0);
  EXPECT_EQ(VideoExists(u"A"), 1);
  EXPECT_EQ(VideoExists(u"B"), 2);
  EXPECT_EQ(VideoExists(u"C"), 3);
  FreeVideo(u"A");
  EXPECT_EQ(VideoExists(u"A"), 0);
  EXPECT_EQ(VideoExists(u"B"), 1);
  EXPECT_EQ(VideoExists(u"C"), 2);
  // Freeing a name that is not open leaves the places as they are.
  FreeVideo(u"nobody");
  EXPECT_EQ(VideoExists(u"B"), 1);
  EXPECT_EQ(VideoExists(u"C"), 2);
}

TEST_F(Registry, NamesCompareExactly) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  // Near misses of "A" by case, space, length or accent: no folding, trimming or prefix match.
  for (const char16_t* name : {u"a", u"A ", u" A", u"AA", u"", u"\u00C4"})
    EXPECT_EQ(VideoExists(name), 0) << "lookup " << int(name[0]);
  // Beyond Latin-1 and beyond the basic plane, names are still code units.
  ASSERT_EQ(CreateVideoU(u"\u6F22\U0001F3AC", other_.c_str(), 0), 0);
  EXPECT_EQ(VideoExists(u"\u6F22\U0001F3AC"), 2);
  // The first of the name's three code units (one, then a surrogate pair) does not find it.
  EXPECT_EQ(VideoExists(u"\u6F22"), 0);
}

TEST_F(Registry, EmptyNameIsAVideoOfItsOwn) {
  ASSERT_EQ(CreateVideoU(u"", path_.c_str(), 0), 0);
  ASSERT_EQ(CreateVideoU(u"A", other_.c_str(), 0), 0);
  EXPECT_EQ(VideoExists(u""), 1);
  EXPECT_EQ(VideoExists(u"A"), 2);
  EXPECT_EQ(CountFrames(u""), 50);
  EXPECT_EQ(CountFrames(u"A"), 30);
  FreeVideo(u"");
  EXPECT_EQ(VideoExists(u""), 0);
  EXPECT_EQ(VideoExists(u"A"), 1);
}

TEST_F(Registry, UnknownNamesGiveTheNotFoundAnswers) {
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  std::vector<uint8_t> buf(320 * 240 * 4);
  EXPECT_EQ(GetWidth(u"B"), -1);
  EXPECT_EQ(GetHeight(u"B"), -1);
  EXPECT_EQ(GetDurationMS(u"B"), -1);
  EXPECT_EQ(CountFrames(u"B"), -1);
  // Captures answer an unknown name with kFail, where the queries above give -1.
  EXPECT_EQ(GetFrame(u"B", 0, buf.data()), kFail);
  EXPECT_EQ(GetFrameByMSTime(u"B", 0, buf.data()), kFail);
}

TEST_F(Registry, ShutDownClosesEverythingAndMayRepeat) {
  EXPECT_EQ(StartUp(), 0);
  ShutDown();  // nothing open
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  ASSERT_EQ(CreateVideoU(u"B", other_.c_str(), 0), 0);
  ShutDown();
  EXPECT_EQ(VideoExists(u"A"), 0);
  EXPECT_EQ(VideoExists(u"B"), 0);
  ShutDown();
  // Usable again afterwards.
  EXPECT_EQ(StartUp(), 0);
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0), 0);
  EXPECT_EQ(VideoExists(u"A"), 1);
  EXPECT_EQ(GetWidth(u"A"), 320);
}

TEST_F(Registry, FlagsHaveNoEffect) {
  // Every bit but the sign here, and all 32 with -1 below.
  ASSERT_EQ(CreateVideoU(u"A", path_.c_str(), 0x7FFFFFFF), 0);
  ASSERT_EQ(CreateVideoU(u"B", path_.c_str(), -1), 0);
  EXPECT_EQ(GetWidth(u"A"), 320);
  EXPECT_EQ(GetWidth(u"B"), 320);
}

}  // namespace
