// "Export to animated GIF..." end to end: the command with scripted answers,
// the real worker thread and progress dialog, the file read back by giflib.
// Most cases run over a stand-in video library whose frames name their
// capture time and which can hold the worker at a chosen call; the last ones
// export fixture movies through the real libframewell.so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Form1.h"
#include "app/OptionsForm.h"
#include "app/ProgressForm.h"
#include "engine/ExportCore.h"
#include "engine/ExportProgress.h"
#include "engine/FramewellBinding.h"
#include "engine/MakerInfo.h"
#include "gif/GifError.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/GifProbe.h"

namespace fs = std::filesystem;
using apptest::Asked;
using apptest::TestWindow;

namespace {

// The stand-in library drawing labelled frames, its controls from the same
// loaded copy the window uses.
struct Gated : testsupport::StandInFramewell {
  // Labelling is switched on before any test body runs, because the pixel checks compare exported
  // images with LabelledPixel.
  Gated() : StandInFramewell(apptest::FakeLibraryPath()) { SetLabelled(); }
};

// The options dialog answered OK with these choices.
std::function<void(OptionsForm&)> Choose(bool half, bool closeWhenDone) {
  // The closure runs later, when the options dialog comes up, so it copies both flags instead of
  // referring to parameters that are gone by then.
  return [=](OptionsForm& o) {
    (half ? o.Size50RBtn : o.Size100RBtn)->setChecked(true);
    // The box is set for false as well as true, so a test does not depend on the state the dialog
    // starts with.
    o.CloseWhenDoneCBox->setChecked(closeWhenDone);
  };
}

// A test opens a movie, sets g_Start and g_End on the form, then calls Export. The output is read
// straight after Export returns, so the tests rely on the command not returning before the worker
// has ended.
class AnimExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no case goes on to write
    // without a folder.
    ASSERT_TRUE(dir.isValid());
    // The window has to be visible beforehand, or the later isVisible checks could not tell
    // whether the export brought it back.
    window.form->show();
  }

  // Opens the stand-in movie of w x h.
  void OpenMovie(int32_t w, int32_t h, int64_t durationMS = 60000) {
    gated.SetMovie(w, h, durationMS);
    ASSERT_TRUE(window.Open("movie.avi"));
    // Tests index the questions from 0, so the one asked while opening must not stay in the list.
    window.prompts.asked.clear();  // the open dialog
    // Captures made up to here belong to opening the movie. Taking the count now lets
    // ExportCaptures leave them out.
    captures_before = gated.CaptureCount();
  }

  // Capture times in the order the library was called, from the captures_before mark on. A test
  // that runs several exports on one movie has to move the mark itself, or earlier exports are
  // counted again.
  std::vector<int64_t> ExportCaptures() const {
    std::vector<int64_t> t;
    for (int i = captures_before; i < gated.CaptureCount(); ++i) t.push_back(gated.CaptureTime(i));
    return t;
  }

  // Scripts save -> options -> progress and runs the command.
  void Export(
      const QString& file, bool half, bool closeWhenDone,
      std::function<DialogResult(ProgressForm&)> progress = apptest::ScriptedPrompts::RunForReal) {
    window.prompts.AnswerFile(file)
        .AnswerOptions(DialogResult::OK, Choose(half, closeWhenDone))
        .AnswerProgress(std::move(progress));
    window.form->ExportAnimMI_Click();
    // An answer left over means that a dialog the script expected never came up.
    EXPECT_EQ(window.prompts.Pending(), 0u);
  }

  QString Out(const char* name = "out.gif") const { return dir.filePath(name); }
  // File names go to the POSIX calls, std::filesystem and gifprobe as bytes in the encoding Qt
  // uses for files, so names beyond ASCII reach the same file that Qt sees.
  static std::string Path(const QString& q) { return QFile::encodeName(q).toStdString(); }

  // Members are destroyed in reverse order, so gated outlives the window that uses the same loaded
  // library.
  Gated gated;
  TestWindow window{apptest::FakeLibraryPath()};
  QTemporaryDir dir;
  int captures_before = 0;
};

// ---------------------------------------------------------------------------
// The questions before the export.

TEST_F(AnimExport, WithoutAMovieNothingIsAsked) {
  window.form->ExportAnimMI_Click();
  EXPECT_TRUE(window.prompts.asked.empty());
  // A thread that is not joinable shows that no worker was left running or waiting to be joined.
  EXPECT_FALSE(window.form->ExportThread.joinable());
}

TEST_F(AnimExport, LargeRangesAskFirstAndNoStopsEverything) {
  struct Case {
    int32_t w, h, start, end;
    const char* mb;  // nullptr: no question
  };
  // The sizes follow from 4 bytes a pixel, one frame per 100 ms and 1048576 bytes to the MB,
  // truncated. 640 x 480 over 10000 ms is 1228800 bytes x 100 frames = 117.19, shown as 117. 1024
  // x 1280 is exactly 5 MB a frame, so 10 frames make 50 and pass, while 11 make 55 and ask. 640 x
  // 480 over 4000 ms is 46.9 and passes.
  const Case cases[] = {
      {640, 480, 0, 10000, "117"},    {640, 480, 0, 100000, "1171"},
      {1024, 1280, 0, 1000, nullptr},  // exactly 50 MB: not over
      {1024, 1280, 0, 1100, "55"},    {640, 480, 0, 4000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.end));
    // The movie lasts 200 seconds, so even the range ending at 100000 ms lies inside it.
    OpenMovie(c.w, c.h, 200000);
    window.form->g_Start = c.start;
    window.form->g_End = c.end;
    // Either answer ends the command at its first question, which is why exactly one entry is
    // expected in both branches.
    if (c.mb)
      window.prompts.Answer(DialogResult::No);
    else
      window.prompts.Answer(DialogResult::Cancel);  // the save dialog
    window.form->ExportAnimMI_Click();
    ASSERT_EQ(window.prompts.asked.size(), 1u);
    const Asked& a = window.prompts.asked[0];
    if (c.mb) {
      EXPECT_EQ(a.kind, Asked::Message);
      EXPECT_EQ(a.caption, "Continue With Export?");
      EXPECT_EQ(a.buttons, MessageButtons::YesNo);
      EXPECT_EQ(a.icon, MessageIcon::Warning);
      EXPECT_EQ(
          a.text.toStdString(),
          "You have chosen an export range that involves over 50 megabytes of uncompressed frame "
          "data (~" +
              std::string(c.mb) +
              " MB).  It is strongly recommended that you choose a shorter range so that your "
              "animated GIF will not put a burden on systems that attempt to render it.\r\n\r\n"
              "Do you wish to continue exporting the animated GIF anyway?");
    } else {
      EXPECT_EQ(a.kind, Asked::Save);
    }
    // The size is judged from the range and dimensions alone: no frame may be fetched before the
    // user has agreed.
    EXPECT_TRUE(ExportCaptures().empty());
    EXPECT_TRUE(window.form->isVisible());
  }
}

TEST_F(AnimExport, YesToTheQuestionGoesOnToTheSaveDialog) {
  OpenMovie(640, 480);
  // 100 frames of 640 x 480 come to about 117 MB, enough to bring up the size question first.
  window.form->g_End = 10000;
  window.prompts.Answer(DialogResult::Yes).Answer(DialogResult::Cancel);
  window.form->ExportAnimMI_Click();
  ASSERT_EQ(window.prompts.asked.size(), 2u);
  EXPECT_EQ(window.prompts.asked[1].kind, Asked::Save);
}

TEST_F(AnimExport, SaveDialogAsksForAGifAndCancelEnds) {
  OpenMovie(32, 24);
  window.prompts.Answer(DialogResult::Cancel);
  window.form->ExportAnimMI_Click();
  ASSERT_EQ(window.prompts.asked.size(), 1u);
  EXPECT_EQ(window.prompts.asked[0].kind, Asked::Save);
  EXPECT_EQ(window.prompts.asked[0].filter, "GIF Files|*.gif");
  EXPECT_EQ(window.prompts.asked[0].defaultExt, "gif");
  EXPECT_FALSE(window.form->ExportThread.joinable());
}

TEST_F(AnimExport, CancelledOptionsEndWithoutAFile) {
  OpenMovie(32, 24);
  window.prompts.AnswerFile(Out()).AnswerOptions(DialogResult::Cancel);
  window.form->ExportAnimMI_Click();
  EXPECT_EQ(window.prompts.asked.size(), 2u);
  // Choosing a name in the save dialog must not create the file; the options can still be
  // cancelled after it.
  EXPECT_FALSE(fs::exists(Path(Out())));
  EXPECT_TRUE(ExportCaptures().empty());
  EXPECT_TRUE(window.form->isVisible());
}

// ---------------------------------------------------------------------------
// Completed exports.

TEST_F(AnimExport, FramesEvery100msOfTheRangeInTimeOrder) {
  struct Case {
    int32_t start, end;
    int frames;
  };
  // The end is exclusive and a started 100 ms counts as a frame: 0..5000 gives 50 frames, the last
  // at 4900; 10000..10150 gives 10000 and 10100; 10000..10050 gives one; an empty range gives
  // none.
  const Case cases[] = {{0, 5000, 50}, {10000, 10150, 2}, {10000, 10050, 1}, {3000, 3000, 0}};
  OpenMovie(16, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    // One movie stays open for all cases, so the mark moves forward before each export.
    captures_before = gated.CaptureCount();
    window.form->g_Start = c.start;
    window.form->g_End = c.end;
    // Two cases start at 10000 and share a file name. The later, shorter export must replace the
    // earlier file completely, or the image count would be wrong.
    const QString out = Out(("range" + std::to_string(c.start) + ".gif").c_str());
    Export(out, false, false);
    std::vector<int64_t> want;
    for (int k = 0; k < c.frames; ++k) want.push_back(c.start + 100 * k);
    EXPECT_EQ(ExportCaptures(), want);

    const gifprobe::Gif g = gifprobe::Read(Path(out));
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.width, 16);
    EXPECT_EQ(g.height, 12);
    // Each frame brings its own 256-colour table, checked below, so a global table would be dead
    // weight.
    EXPECT_FALSE(g.global_table);
    EXPECT_TRUE(g.loops);
    EXPECT_EQ(g.comments, std::vector<std::string>{std::string("Made with Flickerloom\r\n") +
                                                   flickerloom::kMakerWebAddress});
    // 0x3B is the GIF trailer, so the file was ended properly, even in the case with no images.
    EXPECT_EQ(g.bytes.back(), 0x3B);
    ASSERT_EQ(g.images.size(), size_t(c.frames));
    for (int k = 0; k < c.frames; ++k) {
      const gifprobe::Image& img = g.images[size_t(k)];
      EXPECT_EQ(img.local_colors, 256);
      // GIF delays count hundredths of a second: 10 is the 100 ms between captures, so the
      // animation plays at the movie's speed.
      EXPECT_EQ(img.delay, 10);
      EXPECT_EQ(img.gce_flags, 0);
      // The frame comes back exactly and upright.
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(img.At(x, y), gated.LabelledPixel(x, y, want[size_t(k)]))
              << k << " " << x << "," << y;
    }
    EXPECT_TRUE(window.form->isVisible());
    EXPECT_TRUE(window.form->HasOpenMovie);
    EXPECT_EQ(g_Finished.load(), true);
    // An empty range still finishes, but with no frame to report the progress stays at 0.
    EXPECT_EQ(g_Percent.load(), c.frames ? 1.0f : 0.0f);
  }
  // Without "close when done" the worker keeps the movie loaded, which is what allows one export
  // after another here.
  EXPECT_EQ(gated.ShutDownCount(), 0);
}

TEST_F(AnimExport, HalvingAndTheStepOneLabel) {
  struct Case {
    bool half;
    int w, h;
    const char* label;
  };
  // Halving is an integer division, so the odd column and row are dropped: 321 x 241 becomes 160 x
  // 120.
  const Case cases[] = {
      {true, 160, 120, "Step 1 of 2: Gathering and resizing video frames..."},
      {false, 321, 241, "Step 1 of 2: Gathering and processing video frames..."},
  };
  OpenMovie(321, 241);
  // Three frames, at 0, 100 and 200 ms; images[2] below is therefore the one labelled 200.
  window.form->g_End = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QString label;
    Export(Out(c.half ? "half.gif" : "full.gif"), c.half, false, [&](ProgressForm& dlg) {
      // The text is read before the dialog runs, so it must already match the chosen size at that
      // point.
      label = dlg.label1->text();
      return apptest::ScriptedPrompts::RunForReal(dlg);
    });
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(window.form->g_RWidth, c.w);
    EXPECT_EQ(window.form->g_RHeight, c.h);
    const gifprobe::Gif g = gifprobe::Read(Path(Out(c.half ? "half.gif" : "full.gif")));
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.width, c.w);
    EXPECT_EQ(g.height, c.h);
    ASSERT_EQ(g.images.size(), 3u);
    EXPECT_EQ(g.images[2].width, c.w);
    EXPECT_EQ(g.images[2].height, c.h);
    // Inside the picture the colour naming the time survives the halving.
    EXPECT_EQ(g.images[2].At(c.w / 2, c.h / 2), gated.LabelledPixel(5, 5, 200));
  }
}

TEST_F(AnimExport, CloseWhenDoneClosesAfterACompletedExport) {
  OpenMovie(16, 12);
  window.form->g_End = 500;
  QSignalSpy closed(window.form.get(), &Form1::FormClosed);
  // Starts at -1 so that the check below fails if the progress callback never runs.
  int shutdowns_at_write = -1;
  Export(Out(), false, true, [&](ProgressForm& dlg) {
    const DialogResult r = apptest::ScriptedPrompts::RunForReal(dlg);
    // Read after the dialog has ended but before the command goes on to close the window, which
    // separates the worker's shutdown from the one made by closing.
    shutdowns_at_write = gated.ShutDownCount();
    return r;
  });
  // The worker let the movie go before writing; closing shuts down again.
  EXPECT_EQ(shutdowns_at_write, 1);
  EXPECT_EQ(gated.ShutDownCount(), 2);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window.form->isVisible());
  EXPECT_FALSE(window.form->HasOpenMovie);
  EXPECT_EQ(gifprobe::Read(Path(Out())).images.size(), 5u);
}

// Closing the progress dialog with its close box does not stop the export.
TEST_F(AnimExport, ClosingTheProgressDialogLetsTheExportFinish) {
  OpenMovie(16, 12);
  window.form->g_End = 2000;
  // Holding the worker at 500 ms leaves 15 of the 20 frames, 500 to 1900, still to be fetched, so
  // the export cannot be over before the dialog is dismissed.
  gated.HoldCaptureAt(500);
  Export(Out(), false, false, [&](ProgressForm&) {
    EXPECT_TRUE(gated.WaitHeld()) << "the worker never reached the gate";
    gated.Release();
    return DialogResult::Cancel;
  });
  // Dismissing the dialog must not raise the kill flag; the 20 images below show that the worker
  // ran to the end.
  EXPECT_FALSE(g_WantKill.load());
  EXPECT_EQ(gifprobe::Read(Path(Out())).images.size(), 20u);
  EXPECT_TRUE(window.form->isVisible());
}

// ---------------------------------------------------------------------------
// Cancel.

TEST_F(AnimExport, CancelWhileGatheringLeavesNoFileAndKeepsTheWindow) {
  OpenMovie(16, 12);
  window.form->g_End = 3000;
  gated.HoldCaptureAt(700);
  float percent_at_cancel = -1;
  Export(Out(), false, true, [&](ProgressForm& dlg) {
    EXPECT_TRUE(gated.WaitHeld()) << "the worker never reached the gate";
    // The click comes while the worker is held, so the flag is set before the capture at 700
    // returns. Releasing first would let the worker fetch more frames and make the checks below
    // depend on timing.
    dlg.StopBtn_Click();
    percent_at_cancel = g_Percent.load();
    gated.Release();
    return DialogResult::Abort;
  });
  EXPECT_TRUE(g_WantKill.load());
  // Progress in step 1 is the time of the last frame gathered, relative to the range: with 700
  // still held that is 600 of 3000, or 0.2.
  EXPECT_FLOAT_EQ(percent_at_cancel, 600.0f / 3000);
  // The frame being fetched was the last.
  EXPECT_EQ(ExportCaptures().back(), 700);
  // A cancel in step 1 leaves nothing behind, unlike one in step 2, which leaves a valid GIF.
  EXPECT_FALSE(fs::exists(Path(Out())));
  // A cancel brings the window back even with "Close when export is finished".
  EXPECT_FALSE(window.form->CloseWhenDone);
  EXPECT_TRUE(window.form->isVisible());
  EXPECT_TRUE(window.form->HasOpenMovie);
  // The movie is let go only between the steps, so a cancel this early finds it still loaded
  // although "close when done" was chosen.
  EXPECT_EQ(gated.ShutDownCount(), 0);
  // The three are the save, options and progress dialogs.
  EXPECT_TRUE(window.prompts.asked.size() == 3u) << "no warning after a cancel";
}

TEST_F(AnimExport, CancelAsWritingBeginsLeavesAGifWithoutImagesAndNoMovie) {
  OpenMovie(16, 12);
  window.form->g_End = 1000;
  gated.HoldShutDown();  // the worker lets the movie go between the steps
  // "Close when done" has to be true here: without it the worker does not shut the library down,
  // and the gate would never be reached.
  Export(Out(), false, true, [&](ProgressForm& dlg) {
    EXPECT_TRUE(gated.WaitHeld()) << "the worker never reached the gate";
    dlg.StopBtn_Click();
    gated.Release();
    return DialogResult::Abort;
  });
  const gifprobe::Gif g = gifprobe::Read(Path(Out()));
  ASSERT_TRUE(g.ok) << g.error;
  // The cancel is seen before the first image, yet the file still gets its loop extension and
  // trailer and can be read.
  EXPECT_TRUE(g.images.empty());
  EXPECT_TRUE(g.loops);
  EXPECT_EQ(g.bytes.back(), 0x3B);
  EXPECT_TRUE(window.form->isVisible());
  // The shutdown went through once released, so the window comes back without a movie, unlike
  // after a cancel in step 1.
  EXPECT_FALSE(window.form->HasOpenMovie);
}

// The output is a pipe that the test drains only after the cancel, so the
// writer cannot run to the end before it: the file holds the frames written
// until then, then the trailer.
TEST_F(AnimExport, CancelWhileWritingLeavesAValidGifOfTheFramesWritten) {
  OpenMovie(64, 48);
  window.form->g_End = 10000;  // 100 frames
  const std::string fifo = Path(Out("pipe.gif"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With O_NONBLOCK, opening the read end returns at once though there is no writer yet; a plain
  // open would wait here for ever. Having a reader in place also lets the writer's own open
  // succeed without waiting.
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  // Each image carries at least its 768-byte colour table, so a 4096-byte pipe holds no more than
  // five. The usual 64 KB could take most of the 100 frames and the writer might finish before the
  // cancel.
  fcntl(rd, F_SETPIPE_SZ, 4096);
  std::vector<uint8_t> bytes;
  Export(Out("pipe.gif"), false, false, [&](ProgressForm& dlg) {
    // Step 2 starts with step 1's last value (0.99) until the first frame
    // is written; the pipe stops the writer within its first few frames.
    auto writing = [] {
      const float p = g_Percent.load();
      // Both bounds matter: the 0.99 left from step 1 fails the upper one, while 0.01 after the
      // first of 100 frames passes.
      return g_Step.load() == 2 && p > 0.0f && p <= 0.5f;
    };
    // The deadline turns an export that never reaches step 2 into a failed check instead of an
    // endless wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(writing()) << "the writer never wrote a frame";
    dlg.StopBtn_Click();
    // Left non-blocking, read would return -1 whenever the pipe is empty for a moment, and the
    // loop would stop before the trailer arrived.
    fcntl(rd, F_SETFL, 0);  // blocking reads until the writer closes
    uint8_t buf[65536];
    // The pipe must be drained inside this callback: the command waits for the worker afterwards,
    // and the worker may be stuck on a full pipe. read returns 0 once the writer has closed its
    // end.
    for (ssize_t n; (n = read(rd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    return DialogResult::Abort;
  });
  close(rd);
  const std::string copy = Path(Out("copy.gif"));
  {
    // What was read from the pipe is gone from it, so the bytes go into an ordinary file for the
    // probe. The enclosing block closes and flushes that file before it is read.
    QFile f(QString::fromStdString(copy));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  const gifprobe::Gif g = gifprobe::Read(copy);
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_GE(g.images.size(), 1u);
  EXPECT_LT(g.images.size(), 100u);
  EXPECT_EQ(g.bytes.back(), 0x3B);
  // In step 2 progress is frames written over frames planned, so the value left by the cancel must
  // agree with the file: 4 images would mean 0.04.
  EXPECT_EQ(g_Percent.load(), float(g.images.size()) / 100.0f);
  EXPECT_TRUE(window.form->isVisible());
}

// ---------------------------------------------------------------------------
// A destination that cannot be written is reported, not passed over.

TEST_F(AnimExport, UnwritableDestinationIsReported) {
  OpenMovie(16, 12);
  window.form->g_End = 300;
  window.prompts.Answer(DialogResult::OK);  // the warning box
  Export(Out("no/such/folder/out.gif"), false, true);
  // Save, options and progress come first, so the warning is the fourth question, at index 3.
  ASSERT_EQ(window.prompts.asked.size(), 4u);
  const Asked& a = window.prompts.asked[3];
  EXPECT_EQ(a.kind, Asked::Message);
  // The codec's text for the open that failed, as it made it.
  EXPECT_EQ(a.text, QString(GifErrorText(GifError::OpenFailed)));
  EXPECT_EQ(a.caption, "Flickerloom");
  EXPECT_EQ(a.icon, MessageIcon::Warning);
  // Not finished, so the program stays open to show it.
  EXPECT_TRUE(window.form->isVisible());
}

TEST_F(AnimExport, NamesBeyondLatin1AreWrittenUnderTheChosenName) {
  OpenMovie(16, 12);
  window.form->g_End = 200;
  const QString out = Out("Ωmega 影.gif");
  Export(out, false, false);
  // Looks the name up through Qt, while the next line opens it by its encoded bytes; both must
  // lead to the same file.
  EXPECT_TRUE(QFile::exists(out));
  EXPECT_EQ(gifprobe::Read(Path(out)).images.size(), 2u);
}

// A movie shown scaled down on a small screen is exported at its own size,
// and the window comes back where it was.
TEST_F(AnimExport, AScaledDownMovieIsExportedAtItsOwnSizeAndTheWindowComesBack) {
  // Twice the available screen in each direction, so the movie cannot be shown at its own size on
  // any screen.
  const QSize movie = window.form->screen()->availableGeometry().size() * 2;
  OpenMovie(movie.width(), movie.height());
  // Without scaling the rest of the test would prove nothing, so it stops here.
  ASSERT_LT(window.form->pictureBox1->width(), movie.width());
  window.form->g_End = 200;
  const QPoint before = window.form->geometry().topLeft();
  Export(Out(), false, false);
  EXPECT_EQ(window.form->geometry().topLeft(), before);
  EXPECT_TRUE(window.form->isVisible());
  const gifprobe::Gif g = gifprobe::Read(Path(Out()));
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(QSize(g.width, g.height), movie);
  ASSERT_EQ(g.images.size(), 2u);
  EXPECT_EQ(QSize(g.images[1].width, g.images[1].height), movie);
}

// ---------------------------------------------------------------------------
// Fixture movies through the real library.

#ifdef FLICKERLOOM_HAVE_FRAMEWELL

// The frame number a decoded GIF image shows.
int ShownNumber(const gifprobe::Image& img) {
  // The probe gives 3 bytes a pixel and the number reader takes 4, so the pixels are copied over
  // with an opaque fourth byte. Widening to size_t before multiplying keeps the size from
  // overflowing int.
  std::vector<uint8_t> rgba(size_t(img.width) * img.height * 4);
  for (size_t p = 0; p < size_t(img.width) * img.height; ++p) {
    rgba[p * 4] = img.rgb[p * 3];
    rgba[p * 4 + 1] = img.rgb[p * 3 + 1];
    rgba[p * 4 + 2] = img.rgb[p * 3 + 2];
    rgba[p * 4 + 3] = 255;
  }
  return fixtures::ReadFrameNumberRGBA(rgba.data(), img.width, img.height);
}

// Here frames are checked by the number drawn into them, not by capture times, since the real
// library has no gates or call records.
class MovieExport : public ::testing::Test {
 protected:
  TestWindow window{apptest::RealLibraryPath()};
  QTemporaryDir dir;
};

TEST_F(MovieExport, FrameKIsTheMoviesFrameAtStartPlus100k) {
  struct Case {
    int32_t start, end;
  };
  const Case cases[] = {{0, 5000}, {10000, 10150}, {10000, 10050}};
  // 25 frames a second, 11 seconds.
  const QString movie = apptest::FixtureMovie("export-numbers.avi", 320, 240, 275);
  ASSERT_FALSE(movie.isEmpty());
  ASSERT_TRUE(window.Open(movie));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    window.form->g_Start = c.start;
    window.form->g_End = c.end;
    const QString out = dir.filePath(QString("movie%1.gif").arg(c.start));
    window.prompts.AnswerFile(out)
        .AnswerOptions(DialogResult::OK, Choose(false, false))
        .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
    window.form->ExportAnimMI_Click();
    const gifprobe::Gif g = gifprobe::Read(QFile::encodeName(out).toStdString());
    ASSERT_TRUE(g.ok) << g.error;
    // The expected count comes from the export core's own rule for the range, so this checks that
    // the file agrees with it.
    ASSERT_EQ(int64_t(g.images.size()), flickerloom::AnimFrameCount(c.start, c.end));
    // At 25 frames a second a 100 ms step is 2.5 movie frames, and the division truncates: times
    // 0, 100, 200 and 300 show frames 0, 2, 5 and 7.
    for (size_t k = 0; k < g.images.size(); ++k)
      EXPECT_EQ(ShownNumber(g.images[k]), (c.start + 100 * int(k)) * 25 / 1000) << "image " << k;
  }
}

TEST_F(MovieExport, HalvedOddSizedMovie) {
  const QString movie = apptest::FixtureMovie("export-odd.avi", 321, 241, 25);
  // 25 frames last one second. The last capture, at 900 ms, needs frame 22, which is still inside
  // the movie.
  ASSERT_FALSE(movie.isEmpty());
  ASSERT_TRUE(window.Open(movie));
  window.form->g_End = 1000;
  const QString out = dir.filePath("half.gif");
  window.prompts.AnswerFile(out)
      .AnswerOptions(DialogResult::OK, Choose(true, false))
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  window.form->ExportAnimMI_Click();
  const gifprobe::Gif g = gifprobe::Read(QFile::encodeName(out).toStdString());
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.width, 160);
  EXPECT_EQ(g.height, 120);
  ASSERT_EQ(g.images.size(), 10u);
  for (size_t k = 0; k < g.images.size(); ++k)
    EXPECT_EQ(ShownNumber(g.images[k]), int(k) * 100 * 25 / 1000) << "image " << k;
}

// Real decoded frames through the core directly: every thread count and the
// streamed export write the same bytes as the plain single-thread export.
TEST_F(MovieExport, SameBytesWhateverTheWay) {
  const QString movie = apptest::FixtureMovie("export-same.avi", 320, 240, 75);
  ASSERT_FALSE(movie.isEmpty());
  ASSERT_TRUE(window.Open(movie));
  // The frames come from the window's own binding, but the export runs without the form, its
  // worker thread or its dialogs.
  flickerloom::FramewellBinding& video = window.video;
  struct Way {
    bool streamed;
    int threads;
  };
  // The plain single-thread way must stay first: the first file read becomes the reference for the
  // others.
  const Way ways[] = {{false, 1}, {false, 2}, {false, 8}, {true, 1}, {true, 2}, {true, 8}};
  for (const bool half : {false, true}) {
    // Declared inside the outer loop, so each output size gets its own reference.
    QByteArray plain;
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.streamed ? "streamed " : "two-step ") +
                   std::to_string(way.threads) + (half ? " halved" : ""));
      std::atomic<float> percent{0};
      std::atomic<int> step{1};
      std::atomic<bool> finished{false}, kill{false};
      flickerloom::AnimExportJob job;
      // The library reports success as 0, while the job's source returns true for a frame it could
      // deliver.
      job.source = [&video](int32_t ms, uint8_t* frame) {
        return video.GetFrameByMSTime(Form1::kVideoName, ms, frame) == 0;
      };
      // 75 frames last 3 seconds, so 500..2500 lies inside the movie and gives 20 frames; the
      // start other than 0 also brings the offset into play.
      job.start_ms = 500;
      job.end_ms = 2500;
      job.width = 320;
      job.height = 240;
      job.out_width = half ? 160 : 320;
      job.out_height = half ? 120 : 240;
      // All ways write the same file, so its bytes are read before the next way replaces it.
      job.file_name = QFile::encodeName(dir.filePath("same.gif")).toStdString();
      // The job holds only pointers to these locals. They are made anew for each way, so no
      // progress or kill flag carries over.
      job.progress = {&percent, &step, &finished, &kill};
      job.threads = way.threads;
      const flickerloom::ExportResult r =
          way.streamed ? flickerloom::RunAnimExportStreamed(job) : flickerloom::RunAnimExport(job);
      ASSERT_EQ(r.status, flickerloom::ExportStatus::Done) << r.error_text;
      ASSERT_EQ(r.frames_written, 20);
      QFile f(dir.filePath("same.gif"));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray bytes = f.readAll();
      if (plain.isEmpty())
        plain = bytes;
      else
        EXPECT_TRUE(bytes == plain) << "differs from the plain single-thread export";
    }
  }
}

#endif

}  // namespace
