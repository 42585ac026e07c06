#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/core/FramewellBinding.h"
#include "tests/app/AppTestSupport.h"

using flickerloom::FramewellBinding;

namespace {

// Runs every export once through `b`: each must come back with the
// library's failure answer instead of crashing.
void ExpectEveryCallFails(FramewellBinding& b) {
  uint8_t frame[16] = {};
  EXPECT_EQ(b.CreateVideoU(u"A", u"/nonexistent.avi", 0), FramewellBinding::kFail);
  EXPECT_EQ(b.GetWidth(u"A"), -1);
  EXPECT_EQ(b.GetHeight(u"A"), -1);
  EXPECT_EQ(b.GetDurationMS(u"A"), -1);
  EXPECT_EQ(b.CountFrames(u"A"), -1);
  EXPECT_EQ(b.VideoExists(u"A"), 0);
  EXPECT_EQ(b.GetFrameByMSTime(u"A", 0, frame), FramewellBinding::kFail);
  EXPECT_EQ(b.GetFrame(u"A", 0, frame), FramewellBinding::kFail);
  EXPECT_EQ(b.StartUp(), FramewellBinding::kFail);
  b.FreeVideo(u"A");
  b.ShutDown();
}

}  // namespace

TEST(Binding, ALibraryThatCannotBeLoadedIsReportedWithFileAndReason) {
  QTemporaryDir dir;
  const std::string emptyFile = QFile::encodeName(dir.filePath("libframewell.so")).toStdString();
  {
    QFile f(QFile::decodeName(emptyFile.c_str()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const std::string missing = QFile::encodeName(dir.filePath("absent.so")).toStdString();
  for (const std::string& path : {emptyFile, missing}) {
    SCOPED_TRACE(path);
    FramewellBinding b(path);
    EXPECT_FALSE(b.HasError());  // nothing is loaded before the first call
    EXPECT_FALSE(b.Load());
    const std::string error = b.TakeError();
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("could not be loaded: "), std::string::npos) << error;
    // dlerror's reason follows, not an empty tail.
    EXPECT_GT(error.size(), error.find("loaded: ") + 8) << error;
    EXPECT_FALSE(b.HasError());  // taken
    ExpectEveryCallFails(b);
    EXPECT_EQ(b.TakeError(), error);  // every later call reports the same reason
  }
}

TEST(Binding, AMissingExportFailsOnlyThatCall) {
  apptest::FakeLibrary fake;  // the complete one; the partial one is its own copy
  FramewellBinding b(apptest::PartialFakeLibraryPath());
  EXPECT_EQ(b.CreateVideoU(u"A", u"movie.avi", 0), 0);
  EXPECT_FALSE(b.HasError());
  EXPECT_EQ(b.GetWidth(u"A"), 320);
  uint8_t frame[4] = {};
  EXPECT_EQ(b.GetFrameByMSTime(u"A", 0, frame), FramewellBinding::kFail);
  const std::string error = b.TakeError();
  EXPECT_NE(error.find(apptest::PartialFakeLibraryPath()), std::string::npos) << error;
  EXPECT_NE(error.find("\"GetFrameByMSTime\""), std::string::npos) << error;
  EXPECT_EQ(b.GetHeight(u"A"), 240);
  EXPECT_FALSE(b.HasError());
  EXPECT_EQ(fake.CreateCount(), 0);  // the partial copy has state of its own
}

TEST(Binding, CallsReachTheLibraryWithTheirArguments) {
  apptest::FakeLibrary fake;
  fake.SetMovie(64, 48, 1234);
  FramewellBinding b(apptest::FakeLibraryPath());
  ASSERT_EQ(b.CreateVideoU(u"A", u"/tmp/Ünïcode 名前.avi", 0), 0);
  EXPECT_EQ(std::u16string(fake.LastName()), u"A");
  EXPECT_EQ(std::u16string(fake.LastFile()), u"/tmp/Ünïcode 名前.avi");
  EXPECT_EQ(b.GetWidth(u"A"), 64);
  EXPECT_EQ(b.GetHeight(u"A"), 48);
  EXPECT_EQ(b.GetDurationMS(u"A"), 1234);
  EXPECT_EQ(b.GetWidth(u"a"), -1);
  std::vector<uint8_t> frame(64 * 48 * 4);
  EXPECT_EQ(b.GetFrameByMSTime(u"A", 8000000000LL, frame.data()), 0);
  EXPECT_EQ(fake.LastTime(), 8000000000LL);  // 64-bit time passes whole
  b.ShutDown();
  b.ShutDown();
  EXPECT_EQ(fake.ShutDownCount(), 2);
  EXPECT_EQ(b.GetWidth(u"A"), -1);
  EXPECT_FALSE(b.HasError());
}

TEST(Binding, DefaultPathIsBesideTheExecutable) {
  const std::string folder = FramewellBinding::ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(QFile::exists(QFile::decodeName((folder + "/libfake_framewell.so").c_str())));
  EXPECT_EQ(FramewellBinding::DefaultLibraryPath(), folder + "/libframewell.so");
}
