#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <set>
#include <vector>

#include "engine/FramewellBinding.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/StandInFramewell.h"

using flickerloom::BindingError;
using flickerloom::BindingErrorText;
using flickerloom::FramewellBinding;

namespace {

// Runs every export once through `b`: each must come back with the
// library's failure answer instead of crashing.
void ExpectEveryCallFails(FramewellBinding& b) {
  // Small on purpose: the calls fail before a picture is written, so the size is never put to use.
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
  // These two return nothing to compare; they only have to come back without a library behind
  // them.
  b.FreeVideo(u"A");
  b.ShutDown();
}

}  // namespace

// Covers two ways to fail: a file that exists but is no shared object, and a path with no file at
// all.
TEST(Binding, ALibraryThatCannotBeLoadedIsReportedWithFileAndReason) {
  QTemporaryDir dir;
  const std::string emptyFile = QFile::encodeName(dir.filePath("libframewell.so")).toStdString();
  {
    // The inner scope closes the file before the binding tries to load it.
    QFile f(QFile::decodeName(emptyFile.c_str()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const std::string missing = QFile::encodeName(dir.filePath("absent.so")).toStdString();
  for (const std::string& path : {emptyFile, missing}) {
    SCOPED_TRACE(path);
    FramewellBinding b(path);
    EXPECT_FALSE(b.HasError());  // nothing is loaded before the first call
    EXPECT_FALSE(b.Load());
    EXPECT_EQ(b.Error(), BindingError::LoadFailed);
    const std::string error = b.TakeError();
    // The text of the code with the file, then dlerror's reason, not an empty tail.
    const std::string lead = BindingErrorText(BindingError::LoadFailed, path, "");
    // With an empty detail the text stops where the reason would begin, so it serves as the
    // expected prefix; the reason itself depends on the system and is only required to be there.
    EXPECT_EQ(error.substr(0, lead.size()), lead) << error;
    EXPECT_GT(error.size(), lead.size()) << error;
    EXPECT_FALSE(b.HasError());  // taken
    EXPECT_EQ(b.Error(), BindingError::None);
    // The error was taken above, so finding LoadFailed again below shows that the failing calls
    // raise it anew.
    ExpectEveryCallFails(b);
    EXPECT_EQ(b.Error(), BindingError::LoadFailed);
    EXPECT_EQ(b.TakeError(), error);  // every later call reports the same reason
  }
}

TEST(Binding, AMissingExportFailsOnlyThatCall) {
  apptest::FakeLibrary fake;  // the complete one; the partial one is its own copy
  FramewellBinding b(apptest::PartialFakeLibraryPath());
  EXPECT_EQ(b.CreateVideoU(u"A", u"movie.avi", 0), 0);
  EXPECT_FALSE(b.HasError());
  EXPECT_EQ(b.GetWidth(u"A"), 320);
  // Four bytes suffice because the export is missing and nothing is written; a real 320x240
  // picture would need 320 * 240 * 4 = 307200.
  uint8_t frame[4] = {};
  EXPECT_EQ(b.GetFrameByMSTime(u"A", 0, frame), FramewellBinding::kFail);
  EXPECT_EQ(b.Error(), BindingError::MissingExport);
  EXPECT_EQ(b.TakeError(), BindingErrorText(BindingError::MissingExport,
                                            apptest::PartialFakeLibraryPath(), "GetFrameByMSTime"));
  // Asked after the error was taken: one missing export must not mark the whole library as failed.
  EXPECT_EQ(b.GetHeight(u"A"), 240);
  EXPECT_FALSE(b.HasError());
  EXPECT_EQ(b.Error(), BindingError::None);
  EXPECT_EQ(fake.CreateCount(), 0);  // the partial copy has state of its own
}

TEST(Binding, EveryCodeHasItsExactText) {
  const struct {
    BindingError code;
    const char* detail;
    const char* text;
  } cases[] = {
      {BindingError::None, "ignored", ""},
      {BindingError::LoadFailed, "cannot open shared object file",
       "The video library \"/opt/lib/libframewell.so\" could not be loaded: cannot open shared "
       "object file"},
      {BindingError::MissingExport, "GetWidth",
       "The video library \"/opt/lib/libframewell.so\" has no function \"GetWidth\"."},
  };
  // Together with the loop below this makes the table complete: each code from 0 to
  // kLastBindingError must appear exactly once, so a new code needs a row here and
  // kLastBindingError moved up to it.
  std::set<int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(BindingErrorText(c.code, "/opt/lib/libframewell.so", c.detail), c.text);
    EXPECT_TRUE(seen.insert(static_cast<int>(c.code)).second) << "listed twice";
  }
  for (int code = 0; code <= static_cast<int>(flickerloom::kLastBindingError); ++code)
    EXPECT_TRUE(seen.count(code)) << "code " << code << " has no case";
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
  // Video names are case-sensitive: "a" is not "A". The -1 is the library's own answer, so
  // HasError stays false at the end.
  EXPECT_EQ(b.GetWidth(u"a"), -1);
  std::vector<uint8_t> frame(64 * 48 * 4);
  // The time does not fit in 32 bits; cut to its low half it would arrive as 3705032704.
  EXPECT_EQ(b.GetFrameByMSTime(u"A", 8000000000LL, frame.data()), 0);
  EXPECT_EQ(fake.LastTime(), 8000000000LL);  // 64-bit time passes whole
  b.ShutDown();
  // A second ShutDown is passed on as well, not swallowed by the binding, hence the count of 2.
  b.ShutDown();
  EXPECT_EQ(fake.ShutDownCount(), 2);
  EXPECT_EQ(b.GetWidth(u"A"), -1);
  EXPECT_FALSE(b.HasError());
}

TEST(Binding, KeyFrameTimesReachTheLibraryAndComeBackWhole) {
  apptest::FakeLibrary fake;
  const int64_t listed[] = {0, 480, 10000};
  fake.SetKeyFrames(listed, 3);
  FramewellBinding b(apptest::FakeLibraryPath());
  ASSERT_EQ(b.CreateVideoU(u"A", u"movie.mp4", 0), 0);
  // The -7 marks slots nobody wrote, as no list here contains it.
  int64_t out[3] = {-7, -7, -7};
  // The answer is the full count, 3, even though there is room for 2; the third slot must keep its
  // -7. A caller can thus learn the size it needs.
  EXPECT_EQ(b.GetKeyFrameTimesMS(u"A", out, 2), 3);
  EXPECT_EQ(std::vector<int64_t>(out, out + 3), (std::vector<int64_t>{0, 480, -7}));
  EXPECT_EQ(b.KeyFrameTimes(u"A"), (std::vector<int64_t>{0, 480, 10000}));
  EXPECT_EQ(b.GetKeyFrameTimesMS(u"B", out, 3), -1);  // no such video
  EXPECT_TRUE(b.KeyFrameTimes(u"B").empty());
  EXPECT_FALSE(b.HasError());
}

// A list is kept only if its times are not negative and strictly rise, so the repeated 40 fails,
// while a lone 7 passes: the first time need not be 0. A bad list is dropped whole, not trimmed.
TEST(Binding, KeyFrameTimesOutOfOrderAreNotBelieved) {
  const struct {
    std::vector<int64_t> listed;
    bool kept;
  } cases[] = {
      {{}, true},           {{0, 40, 80}, true}, {{40, 0}, false},
      {{0, 40, 40}, false}, {{-40, 0}, false},   {{7}, true},
  };
  apptest::FakeLibrary fake;
  FramewellBinding b(apptest::FakeLibraryPath());
  ASSERT_EQ(b.CreateVideoU(u"A", u"movie.mp4", 0), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.listed));
    // The video stays open while the list changes, so the binding must ask the library each time
    // and not remember an earlier answer.
    fake.SetKeyFrames(c.listed.data(), int(c.listed.size()));
    EXPECT_EQ(b.KeyFrameTimes(u"A"), c.kept ? c.listed : std::vector<int64_t>{});
  }
  EXPECT_FALSE(b.HasError());
}

TEST(Binding, AnOlderLibraryWithoutKeyFrameTimesAnswersUnknownAndNoError) {
  testsupport::StandInFramewell classic(apptest::ClassicFakeLibraryPath());
  const int64_t listed[] = {0, 480};
  classic.SetKeyFrames(listed, 2);  // would be listed, had it the export
  FramewellBinding b(apptest::ClassicFakeLibraryPath());
  ASSERT_EQ(b.CreateVideoU(u"A", u"movie.mp4", 0), 0);
  int64_t out[2] = {-7, -7};
  // Without the export the count is 0, not the -1 that stands for an unknown video, and the buffer
  // is left alone.
  EXPECT_EQ(b.GetKeyFrameTimesMS(u"A", out, 2), 0);
  EXPECT_EQ(out[0], -7);
  EXPECT_TRUE(b.KeyFrameTimes(u"A").empty());
  EXPECT_FALSE(b.HasError());
  EXPECT_EQ(b.Error(), BindingError::None);
  // Everything else as before.
  EXPECT_EQ(b.GetWidth(u"A"), 320);
  EXPECT_EQ(b.GetDurationMS(u"A"), 30000);
  std::vector<uint8_t> frame(320 * 240 * 4);
  EXPECT_EQ(b.GetFrameByMSTime(u"A", 40, frame.data()), 0);
  EXPECT_EQ(classic.CaptureCount(), 1);
  EXPECT_FALSE(b.HasError());
}

// The two sides are believed or dropped as a pair: 341 x -1 gives 320 x 240, not 341 x 240.
TEST(Binding, TheDisplaySizeComesFromTheLibraryWhenItHasSidesAtAll) {
  const struct {
    const char* name;
    int32_t answerW, answerH;  // what the library answers (0 x 0: its frames' size)
    int32_t w, h;              // what the binding gives
  } cases[] = {
      {"the frames' size", 0, 0, 320, 240},
      {"wider pixels", 341, 240, 341, 240},
      {"turned", 240, 320, 240, 320},
      {"a side of 0 is not believed", 0, 240, 320, 240},
      {"a negative side is not believed", 341, -1, 320, 240},
  };
  apptest::FakeLibrary fake;
  FramewellBinding b(apptest::FakeLibraryPath());
  ASSERT_EQ(b.CreateVideoU(u"A", u"movie.mp4", 0), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.SetDisplaySize(c.answerW, c.answerH);
    int32_t w = -7, h = -7;
    EXPECT_EQ(b.GetDisplaySize(u"A", &w, &h), 0);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  int32_t w = -7, h = -7;
  EXPECT_EQ(b.GetDisplaySize(u"B", &w, &h), -1);  // no such video
  // One null pointer fails the call, and the other side must not be written either.
  EXPECT_EQ(b.GetDisplaySize(u"A", nullptr, &h), -1);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);
  EXPECT_FALSE(b.HasError());
}

// The fallback is the frame size, 720 x 576 here, and it still answers -1 for a name no video has.
TEST(Binding, AnOlderLibraryWithoutTheDisplaySizeAnswersTheFrameSizeAndNoError) {
  testsupport::StandInFramewell classic(apptest::ClassicFakeLibraryPath());
  classic.SetMovie(720, 576, 4000);
  classic.SetDisplaySize(768, 576);  // would be answered, had it the export
  FramewellBinding b(apptest::ClassicFakeLibraryPath());
  ASSERT_EQ(b.CreateVideoU(u"A", u"movie.mp4", 0), 0);
  int32_t w = -7, h = -7;
  EXPECT_EQ(b.GetDisplaySize(u"A", &w, &h), 0);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 576);
  EXPECT_EQ(b.GetDisplaySize(u"B", &w, &h), -1);
  EXPECT_FALSE(b.HasError());
  EXPECT_EQ(b.Error(), BindingError::None);
}

// CancelCalls is for a signal handler: looked up ahead, in a loaded library
// only, and a library without it (an older one) is no error.
TEST(Binding, TheCancelIsFoundInALoadedLibraryAndItsLackIsNoError) {
  // Asking must not load the library as a side effect, so the answer is null even though the real
  // library has the function.
  FramewellBinding unloaded(FramewellBinding::DefaultLibraryPath());
  EXPECT_EQ(unloaded.CancelCallsFunction(), nullptr);
  EXPECT_FALSE(unloaded.HasError());

  apptest::FakeLibrary fake;
  FramewellBinding older(apptest::FakeLibraryPath());
  ASSERT_TRUE(older.Load());
  EXPECT_EQ(older.CancelCallsFunction(), nullptr);
  EXPECT_FALSE(older.HasError());

  FramewellBinding real(FramewellBinding::DefaultLibraryPath());
  ASSERT_TRUE(real.Load()) << real.ErrorText();
  EXPECT_NE(real.CancelCallsFunction(), nullptr);
  EXPECT_FALSE(real.HasError());
}

// The packet sizes are optional too: a library without them (the stand-in
// has none), or a name no video has, gives none and no error.
TEST(Binding, PacketSizesFromALibraryWithoutThemAreNoneAndNoError) {
  apptest::FakeLibrary fake;
  FramewellBinding older(apptest::FakeLibraryPath());
  ASSERT_EQ(older.CreateVideoU(u"A", u"movie.mp4", 0), 0);
  // Filled beforehand, so the checks show that old contents are cleared and not merely left
  // unextended.
  std::vector<int64_t> ms = {7}, bytes = {7};
  older.PacketSizes(u"A", &ms, &bytes);
  EXPECT_TRUE(ms.empty());
  EXPECT_TRUE(bytes.empty());
  // A missing export counts 0 sizes; the real library, which has it, answers -1 below for an
  // unknown name.
  EXPECT_EQ(older.GetPacketSizes(u"A", nullptr, nullptr, 0), 0);
  EXPECT_FALSE(older.HasError());

  FramewellBinding real(FramewellBinding::DefaultLibraryPath());
  ASSERT_TRUE(real.Load()) << real.ErrorText();
  EXPECT_EQ(real.GetPacketSizes(u"nothing", nullptr, nullptr, 0), -1);
  ms = {7};
  bytes = {7};
  real.PacketSizes(u"nothing", &ms, &bytes);
  EXPECT_TRUE(ms.empty());
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(real.HasError());
}

// The schedule is optional as well: a library without it (the stand-in has
// none), one not loaded yet, or a name no video has takes none, and that is
// no error; the real library takes one for an open video.
TEST(Binding, AScheduleIsTakenOnlyByALibraryThatHasItAndNoErrorElse) {
  const std::vector<int64_t> times = {0, 100, 200};
  FramewellBinding unloaded(FramewellBinding::DefaultLibraryPath());
  EXPECT_FALSE(unloaded.TellSchedule(u"A", times));
  EXPECT_FALSE(unloaded.HasError());

  apptest::FakeLibrary fake;
  FramewellBinding older(apptest::FakeLibraryPath());
  ASSERT_EQ(older.CreateVideoU(u"A", u"movie.mp4", 0), 0);
  EXPECT_FALSE(older.TellSchedule(u"A", times));
  EXPECT_FALSE(older.HasError());

  const QString movie = apptest::FixtureMovie("told.mp4", 64, 48, 10, "h264");
  ASSERT_FALSE(movie.isEmpty());
  FramewellBinding real(FramewellBinding::DefaultLibraryPath());
  // QString's utf16() gives zero-terminated 16-bit units, which the cast passes on unchanged; the
  // pointer belongs to `movie`, which must outlive the call.
  ASSERT_EQ(real.CreateVideoU(u"A", reinterpret_cast<const char16_t*>(movie.utf16()), 0), 0);
  EXPECT_TRUE(real.TellSchedule(u"A", times));
  // An empty schedule is accepted too, as long as the video exists.
  EXPECT_TRUE(real.TellSchedule(u"A", {}));
  EXPECT_FALSE(real.TellSchedule(u"nothing", times));
  EXPECT_FALSE(real.HasError());
  real.ShutDown();
}

// Optional calls stay silent before and after a failed load; the ordinary GetWidth at the end
// raises the same error text again.
TEST(Binding, KeyFrameTimesNeitherLoadTheLibraryNorReportItsFailure) {
  FramewellBinding b("/nonexistent/libframewell.so");
  EXPECT_EQ(b.GetKeyFrameTimesMS(u"A", nullptr, 0), 0);
  EXPECT_FALSE(b.HasError());  // not even tried
  EXPECT_FALSE(b.Load());
  const std::string error = b.TakeError();
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(b.KeyFrameTimes(u"A").empty());
  EXPECT_FALSE(b.HasError());  // taken, and not raised again by the optional call
  EXPECT_EQ(b.GetWidth(u"A"), -1);
  EXPECT_EQ(b.TakeError(), error);
}

TEST(Binding, DefaultPathIsBesideTheExecutable) {
  const std::string folder = FramewellBinding::ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(QFile::exists(QFile::decodeName((folder + "/libfake_framewell.so").c_str())));
  EXPECT_EQ(FramewellBinding::DefaultLibraryPath(), folder + "/libframewell.so");
}
