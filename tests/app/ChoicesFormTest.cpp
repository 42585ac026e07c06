// Export > "Export animated GIF with choices...": the dialog's controls and
// what they choose, the size predicted in the background, the preview and
// the save, each compared with the core call the command line makes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMovie>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/ChoicesForm.h"
#include "app/Form1.h"
#include "app/ProgressForm.h"
#include "engine/ExportChoices.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/GifProbe.h"
#include "tests/support/StandInFramewell.h"

using apptest::Asked;
using apptest::FakeLibrary;
using apptest::TestWindow;

namespace {

// Gives an empty array when the file cannot be opened, the same as for an empty file. Two files
// that are both missing therefore compare equal, so a test that compares contents needs a second
// check that something was written.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tests share one setting: a fake library with a 64 x 48 movie of 20000 ms, opened in a real
// window, and the marks at 1500 and 2750. A test drives the dialog through WithDialog or through
// its own scripted answers, and holds the outcome against CoreExport.
class Choices : public ::testing::Test {
 protected:
  // The remembered choices belong to ChoicesForm and not to one dialog, so a save in one test
  // would otherwise show up in the next. The fake gets its movie before Open, and the marks are
  // set after it.
  void SetUp() override {
    // These cases start from a last save of the classic export (the dialog
    // opens with the choices of its last save).
    ChoicesForm::ForgetChoices();
    ChoicesForm::RememberChoices(flickerloom::ExportChoices{}, 1.0, 0);
    fake.SetMovie(64, 48, 20000);
    ASSERT_TRUE(t.Open("/movies/clip.avi"));
    f.g_Start = 1500;
    f.g_End = 2750;
    // Drops what opening the movie has asked, so that the counts and indexes of asked in the tests
    // start at the dialog.
    t.prompts.asked.clear();
  }

  // Runs the command with the dialog handed to `act`.
  void WithDialog(std::function<void(ChoicesForm&)> act) {
    // The function runs while trigger() below is still busy with the dialog, so the form may be
    // used only inside it. The answer handed back is the result the form itself has reached, which
    // lets a Save click or a cancel take its normal effect.
    t.prompts.AnswerChoices([act](ChoicesForm& d) {
      act(d);
      return DialogResultFromCode(d.result());
    });
    f.ExportChoicesMI->trigger();
  }

  // The file the core writes for `choices` over the window's movie, as the
  // command line's export writes it.
  QByteArray CoreExport(const flickerloom::ExportChoices& choices) {
    // The counter gives each run its own name, core-1.gif, then core-2.gif, so that a run which
    // writes nothing cannot be taken for an earlier one that did.
    const QString file = dir.filePath(QString("core-%1.gif").arg(++coreRuns));
    std::atomic<float> percent{0};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false}, kill{false};
    const flickerloom::ExportResult r =
        flickerloom::RunChoicesExport(f.MovieSource(), choices, Form1::FileNameForWriting(file),
                                      {&percent, &step, &finished, &kill}, 1);
    // An ASSERT cannot stand in a function that returns a value, so a failed export is recorded
    // here and the test goes on with whatever bytes there are.
    EXPECT_EQ(r.status, flickerloom::ExportStatus::Done) << r.error_text;
    return ReadAll(file);
  }

  // The order of these members matters: the fake library is built before the window that loads it
  // and is destroyed after it, and the reference to the form needs the window to exist.
  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  Form1& f = *t.form;
  QTemporaryDir dir;
  int coreRuns = 0;
};

// A negative figure means that no prediction is there yet. The wait keeps the event loop turning
// so that the background result can reach the form, and gives false after 60 seconds, which the
// caller has to check.
bool WaitForEstimate(ChoicesForm& d) {
  return QTest::qWaitFor([&] { return d.EstimateBytes() >= 0; }, 60000);
}

// A movie whose pixels are not square: the dialog's sizes are those of the
// picture as it is shown, as the core's export with choices makes it.
TEST_F(Choices, TheSizesAreThePicturesAtItsDisplaySize) {
  // The frames stay 64 x 48 and only the display size changes. It is set after the movie was
  // opened, so the dialog has to take it up when the command runs.
  fake.SetDisplaySize(85, 48);
  WithDialog([](ChoicesForm& d) {
    EXPECT_EQ(d.WidthSpin->value(), 85);
    EXPECT_EQ(d.HeightLbl->text(), "× 48 px (aspect kept)");
    d.FineRBtn->click();
    // Width 0 stands for the picture's own width, so the choice stays 0 although the spin box
    // shows 85.
    EXPECT_EQ(d.Choices().width, 0) << "the picture's own width";
    // Half of 85 is 42.5, shown as 43. The height follows from it: 48 x 43 / 85 is 24.3, shown as
    // 24.
    d.PresetBtns[2]->click();  // 50 %
    EXPECT_EQ(d.WidthSpin->value(), 43);
    EXPECT_EQ(d.HeightLbl->text(), "× 24 px (aspect kept)");
    EXPECT_TRUE(d.Problem().isEmpty());
  });
}

}  // namespace

TEST_F(Choices, TheCommandIsBesideTheClassicOnesAndNeedsAMovie) {
  EXPECT_EQ(f.ExportChoicesMI->text(), "Export animated GIF with choices...");
  EXPECT_TRUE(f.exportToGIFToolStripMenuItem->actions().contains(f.ExportChoicesMI));
  // The fixture's window already has a movie, so a second one is made in which nothing is opened.
  // Its only scripted answer is the OK for the message; a dialog would show up as a further
  // prompt.
  TestWindow empty(apptest::FakeLibraryPath());
  empty.prompts.Answer(DialogResult::OK);
  empty.form->ExportChoicesMI->trigger();
  ASSERT_EQ(empty.prompts.asked.size(), 1u);  // no dialog, the reason why not
  EXPECT_EQ(empty.prompts.asked[0].kind, Asked::Message);
  EXPECT_EQ(empty.prompts.asked[0].text, "Open a movie first.");
}

TEST_F(Choices, TheMovieSourceCarriesTheKeyframesTheLibraryLists) {
  const int64_t listed[] = {0, 10000, 19960};
  // The keyframes are listed after the movie was opened, so this passes only if MovieSource takes
  // them from the library when it is called.
  fake.SetKeyFrames(listed, 3);
  EXPECT_EQ(f.MovieSource().keyframes_ms, (std::vector<int64_t>{0, 10000, 19960}));
  EXPECT_TRUE(t.prompts.asked.empty());
}

TEST_F(Choices, TheMovieSourceCarriesTheDisplaySizeWhenItIsNotTheFramesOwn) {
  // A display size equal to the frames' 64 x 48 is passed on as 0 x 0, just like no answer at all,
  // so the source names a display size only where it makes a difference. The last case swaps the
  // sides, which keeps the number of pixels but is still another size.
  const struct {
    int32_t answerW, answerH;  // the library's display size (0 x 0: the frames')
    int32_t sourceW, sourceH;  // in the source
  } cases[] = {{0, 0, 0, 0}, {64, 48, 0, 0}, {85, 48, 85, 48}, {48, 64, 48, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answerW) + "x" + std::to_string(c.answerH));
    fake.SetDisplaySize(c.answerW, c.answerH);
    const flickerloom::ChoicesSource source = f.MovieSource();
    EXPECT_EQ(source.width, 64);
    EXPECT_EQ(source.height, 48);
    EXPECT_EQ(source.display_width, c.sourceW);
    EXPECT_EQ(source.display_height, c.sourceH);
  }
  EXPECT_TRUE(t.prompts.asked.empty());
}

// Not a case of the fixture, because this window has to load the classic fake library instead. The
// prompts are cleared after Open, so the check for none at the end speaks of MovieSource alone.
TEST(ChoicesOverAnOlderLibrary, TheMovieSourceHasNoKeyframesAndNothingIsSaid) {
  testsupport::StandInFramewell classic(apptest::ClassicFakeLibraryPath());
  TestWindow t{apptest::ClassicFakeLibraryPath()};
  ASSERT_TRUE(t.Open("/movies/clip.avi"));
  t.prompts.asked.clear();
  const flickerloom::ChoicesSource source = t.form->MovieSource();
  EXPECT_TRUE(source.keyframes_ms.empty());
  EXPECT_EQ(source.width, 320);
  EXPECT_EQ(source.display_width, 0);  // the frames' size
  EXPECT_EQ(source.display_height, 0);
  EXPECT_TRUE(t.prompts.asked.empty());  // no warning about the library
  EXPECT_FALSE(t.video.HasError());
}

TEST_F(Choices, TheDialogStartsClassicWithTheMarksAsRange) {
  // The dialog is classic here because SetUp remembered default choices. The range does not come
  // from there but from the window's marks: 1500 ms shows as 0:00:01.500 and 2750 ms as
  // 0:00:02.750.
  WithDialog([](ChoicesForm& d) {
    EXPECT_EQ(d.windowTitle(), "Export with Choices");
    EXPECT_TRUE(d.ClassicRBtn->isChecked());
    EXPECT_FALSE(d.QualitySpin->isEnabled());
    // The data behind each rate is the frame delay in hundredths of a second, the unit a GIF
    // stores, so 10 is 10 fps and 5 is 20 fps.
    EXPECT_EQ(d.RateCombo->currentData().toInt(), 10);
    EXPECT_EQ(d.WidthSpin->value(), 64);
    EXPECT_EQ(d.HeightLbl->text(), "× 48 px (aspect kept)");
    EXPECT_TRUE(d.LoopForeverRBtn->isChecked());
    EXPECT_EQ(d.StartEdit->text(), "0:00:01.500");
    EXPECT_EQ(d.EndEdit->text(), "0:00:02.750");
    const flickerloom::ExportChoices c = d.Choices();
    EXPECT_TRUE(flickerloom::IsClassic(c));
    EXPECT_EQ(c.start_ms, 1500);
    EXPECT_EQ(c.end_ms, 2750);
    EXPECT_TRUE(d.Problem().isEmpty());
    QStringList presets;
    for (QPushButton* b : d.PresetBtns) presets << b->text();
    EXPECT_EQ(presets, (QStringList{"100 %", "75 %", "50 %", "33 %", "25 %"}));
    // Every rate offered is one a GIF plays exactly.
    for (int i = 0; i < d.RateCombo->count(); ++i) {
      // Goes from delay to rate and back, and must land on the same delay without rounding: 5
      // gives 20 fps, which gives 5 again. A rate of 30 fps would fail, since it needs 3.33
      // hundredths.
      const int delay = d.RateCombo->itemData(i).toInt();
      const flickerloom::FrameRateSnap snap =
          flickerloom::SnapFrameRate(flickerloom::FrameRateOfDelay(delay));
      EXPECT_EQ(snap.delay, delay) << d.RateCombo->itemText(i).toStdString();
      EXPECT_FALSE(snap.rounded) << d.RateCombo->itemText(i).toStdString();
    }
  });
  ASSERT_EQ(t.prompts.asked.size(), 1u);
  EXPECT_EQ(t.prompts.asked[0].kind, Asked::Choices);
}

TEST_F(Choices, ControlsGiveTheirChoices) {
  // Both sides are odd, so that the presets have to round and the rounding is seen.
  fake.SetMovie(321, 241, 20000);
  ASSERT_TRUE(t.Open("/movies/odd.avi"));
  // Each case works the controls with set, makes the same change to plain choices with want, and
  // names the height to be shown. Half of 321 is 160.5, taken as 161, with 241 x 161 / 321 = 120.9
  // shown as 121. A quarter is 80.25, taken as 80, with a height of 60.
  struct {
    const char* name;
    std::function<void(ChoicesForm&)> set;
    std::function<void(flickerloom::ExportChoices&)> want;  // applied to the defaults
    const char* height;
  } cases[] = {
      {"fine quality",
       [](ChoicesForm& d) {
         d.FineRBtn->click();
         d.QualitySpin->setValue(55);
       },
       [](flickerloom::ExportChoices& c) { c.quality = 55; }, "× 241 px (aspect kept)"},
      {"20 fps", [](ChoicesForm& d) { d.RateCombo->setCurrentIndex(d.RateCombo->findData(5)); },
       [](flickerloom::ExportChoices& c) { c.delay = 5; }, "× 241 px (aspect kept)"},
      {"50 % preset", [](ChoicesForm& d) { d.PresetBtns[2]->click(); },
       [](flickerloom::ExportChoices& c) { c.width = 161; }, "× 121 px (aspect kept)"},
      {"25 % preset", [](ChoicesForm& d) { d.PresetBtns[4]->click(); },
       [](flickerloom::ExportChoices& c) { c.width = 80; }, "× 60 px (aspect kept)"},
      {"100 % is the movie's own width",
       [](ChoicesForm& d) {
         // Another preset goes first so that 100 % has something to undo. The width must then be
         // back at 0, the movie's own, and not at 321 as a number.
         d.PresetBtns[3]->click();
         d.PresetBtns[0]->click();
       },
       [](flickerloom::ExportChoices&) {}, "× 241 px (aspect kept)"},
      {"a width typed", [](ChoicesForm& d) { d.WidthSpin->setValue(642); },
       [](flickerloom::ExportChoices& c) { c.width = 642; }, "× 482 px (aspect kept)"},
      {"plays 4 times",
       [](ChoicesForm& d) {
         d.LoopTimesRBtn->click();
         d.LoopSpin->setValue(4);
       },
       [](flickerloom::ExportChoices& c) { c.loop = 4; }, "× 241 px (aspect kept)"},
      {"a range typed",
       [](ChoicesForm& d) {
         // The hours may be left out and the fraction may be short: .25 is 250 ms, and 1:10.5 is
         // 70.5 seconds. That end lies far beyond the 20000 ms of the movie, and the dialog is
         // still expected to report no problem.
         d.StartEdit->setText("0:00:03.25");
         d.EndEdit->setText("1:10.5");
       },
       [](flickerloom::ExportChoices& c) {
         c.start_ms = 3250;
         c.end_ms = 70500;
       },
       "× 241 px (aspect kept)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithDialog([&](ChoicesForm& d) {
      c.set(d);
      flickerloom::ExportChoices want;
      // No marks are set after the second Open, so these values also depend on the marks of SetUp
      // outlasting it. No case saves, so each new dialog starts from the same remembered choices.
      want.start_ms = 1500;
      want.end_ms = 2750;
      c.want(want);
      const flickerloom::ExportChoices got = d.Choices();
      EXPECT_EQ(got.quality, want.quality);
      EXPECT_EQ(got.delay, want.delay);
      EXPECT_EQ(got.width, want.width);
      // The height is never a choice of its own: it stays 0 and follows from the width, and only
      // the label shows the number.
      EXPECT_EQ(got.height, 0);
      EXPECT_EQ(got.loop, want.loop);
      EXPECT_EQ(got.start_ms, want.start_ms);
      EXPECT_EQ(got.end_ms, want.end_ms);
      EXPECT_EQ(d.HeightLbl->text(), c.height);
      EXPECT_TRUE(d.Problem().isEmpty()) << d.Problem().toStdString();
    });
  }
}

TEST_F(Choices, UnusableChoicesAreSaidAndCannotBeSavedOrPreviewed) {
  // The first two texts cannot be read as times, and the last two ranges can be read but hold
  // nothing. The end is not part of the range, so an end equal to the start is already empty.
  struct {
    const char* start;
    const char* end;
    const char* problem;
  } cases[] = {
      {"1:2", "0:00:05", "The start is not a time: write it as h:mm:ss.mmm."},
      {"0:00:01", "soon", "The end is not a time: write it as h:mm:ss.mmm."},
      {"0:00:05", "0:00:05", "The range is empty: the end must come after the start."},
      {"0:00:06", "0:00:05", "The range is empty: the end must come after the start."},
  };
  for (const auto& c : cases) {
    WithDialog([&](ChoicesForm& d) {
      d.StartEdit->setText(c.start);
      d.EndEdit->setText(c.end);
      EXPECT_EQ(d.Problem(), c.problem);
      EXPECT_EQ(d.ProblemLbl->text(), c.problem);
      EXPECT_FALSE(d.SaveBtn->isEnabled()) << c.start;
      EXPECT_FALSE(d.PreviewBtn->isEnabled()) << c.start;
      // A disabled button ignores clicks, so the handler is called directly. The count after the
      // loop then allows one prompt for each case, the dialog itself, and leaves no room for a
      // save dialog.
      d.SaveBtn_Click();  // even when reached another way, nothing is asked
    });
  }
  EXPECT_EQ(t.prompts.asked.size(), std::size(cases));
}

TEST_F(Choices, ThePredictedSizeIsTheCoresAndFollowsTheChoices) {
  WithDialog([&](ChoicesForm& d) {
    // The ASSERT leaves only this function and not the test, so the dialog is still closed in the
    // normal way after a failure.
    ASSERT_TRUE(WaitForEstimate(d));
    std::atomic<float> percent{0};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false}, kill{false};
    flickerloom::SizeEstimate direct = flickerloom::EstimateChoicesSize(
        f.MovieSource(), d.Choices(), {&percent, &step, &finished, &kill}, 1);
    EXPECT_EQ(d.EstimateBytes(), direct.bytes);
    // The label shows the bytes with English digit grouping, 12345 as 12,345, so the expected text
    // is made with the same locale and not with the one of the machine.
    EXPECT_NE(d.EstimateLbl->text().indexOf(QLocale(QLocale::English).toString(direct.bytes)), -1)
        << d.EstimateLbl->text().toStdString();

    // A change drops the figure at once, and a new one comes for the new choices.
    d.FineRBtn->click();
    EXPECT_EQ(d.EstimateBytes(), -1);
    EXPECT_EQ(d.EstimateLbl->text(), "Predicted size: working...");
    ASSERT_TRUE(WaitForEstimate(d));
    // The same flags serve a second direct run, and the first one may have left this one set.
    finished = false;
    direct = flickerloom::EstimateChoicesSize(f.MovieSource(), d.Choices(),
                                              {&percent, &step, &finished, &kill}, 1);
    EXPECT_EQ(d.EstimateBytes(), direct.bytes);

    // Unusable choices predict nothing.
    d.EndEdit->setText("0:00:00.000");
    EXPECT_EQ(d.EstimateLbl->text(), "Predicted size: -");
    EXPECT_FALSE(d.EstimateRunning());
  });
}

TEST_F(Choices, APreviewPlaysTheCoresBytesForTheFirstSecondsOfTheRange) {
  f.g_Start = 1000;
  f.g_End = 19000;  // longer than a preview
  WithDialog([&](ChoicesForm& d) {
    d.FineRBtn->click();
    d.RateCombo->setCurrentIndex(d.RateCombo->findData(4));
    QTest::mouseClick(d.PreviewBtn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.PreviewFile().isEmpty(); }, 60000));
    flickerloom::ExportChoices choices = d.Choices();
    // The choices hold the whole range up to 19000, but a preview covers only its first
    // kPreviewMS. The end is cut in the same way here, or the core's file would be far longer than
    // the preview.
    choices.end_ms = 1000 + ChoicesForm::kPreviewMS;
    const QByteArray bytes = ReadAll(d.PreviewFile());
    EXPECT_EQ(bytes, CoreExport(choices));
    EXPECT_EQ(d.PreviewBytes(), bytes.size());
    ASSERT_NE(d.PreviewMovie(), nullptr);
    EXPECT_EQ(d.PreviewMovie()->state(), QMovie::Running);
    // It plays as long as the stretch it encodes (still frames may be merged).
    const gifprobe::Gif g = gifprobe::Read(QFile::encodeName(d.PreviewFile()).toStdString());
    ASSERT_TRUE(g.ok) << g.error;
    int hundredths = 0;
    for (const gifprobe::Image& img : g.images) hundredths += img.delay;
    // GIF delays are hundredths of a second, hence the division by 10. The delays are added up
    // because the number of images is not fixed: two equal frames of 4 may become one image of 8,
    // while the sum stays the same.
    EXPECT_EQ(hundredths, ChoicesForm::kPreviewMS / 10);
    EXPECT_EQ(d.PreviewMovie()->frameCount(), int(g.images.size()));
    EXPECT_NE(d.PreviewInfoLbl->text().indexOf(QLocale(QLocale::English).toString(bytes.size())),
              -1)
        << d.PreviewInfoLbl->text().toStdString();
    // The prediction still comes, after the preview.
    EXPECT_TRUE(WaitForEstimate(d));
  });
}

TEST_F(Choices, SaveAsksForTheNameAndWritesTheCoresBytes) {
  const QString out = dir.filePath("saved.gif");
  flickerloom::ExportChoices chosen;
  // The answers are queued in the order in which the prompts come. The click on Save asks for the
  // file and shows the progress while the dialog's own answer is still running, so these are
  // prompts 1 and 2 after the dialog at 0.
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        d.FineRBtn->click();
        d.QualitySpin->setValue(70);
        d.PresetBtns[2]->click();
        d.LoopTimesRBtn->click();
        d.LoopSpin->setValue(3);
        // Read before the click, since the dialog is gone by the time the core's export is made
        // for comparison.
        chosen = d.Choices();
        QTest::mouseClick(d.SaveBtn, Qt::LeftButton);
        return DialogResultFromCode(d.result());
      })
      .AnswerFile(out)
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  f.ExportChoicesMI->trigger();
  EXPECT_EQ(t.prompts.Pending(), 0u);
  ASSERT_EQ(t.prompts.asked.size(), 3u);
  EXPECT_EQ(t.prompts.asked[1].kind, Asked::Save);
  EXPECT_EQ(t.prompts.asked[1].filter, "GIF Files|*.gif");
  // The suggestion is the movie's own path with its ending changed to .gif.
  EXPECT_EQ(t.prompts.asked[1].suggested, "/movies/clip.gif");
  EXPECT_EQ(t.prompts.asked[2].kind, Asked::Progress);
  EXPECT_EQ(t.prompts.asked[2].caption, "Animated GIF Export Progress");
  EXPECT_EQ(ReadAll(out), CoreExport(chosen));
  EXPECT_FALSE(ReadAll(out).isEmpty());
}

TEST_F(Choices, ASaveThatIsNotMadeLeavesTheDialogOpen) {
  struct {
    const char* name;
    bool answerName;  // false: the save dialog is cancelled
    bool failureShown;
  } cases[] = {
      {"save dialog cancelled", false, false},
      {"unwritable folder", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.prompts.asked.clear();
    int result = -1;
    t.prompts.AnswerChoices([&](ChoicesForm& d) {
      d.SaveBtn_Click();
      // The form's own result is taken before the scripted Cancel is returned; the answer alone
      // would not show whether the failed save had accepted the dialog.
      result = d.result();
      EXPECT_TRUE(d.SaveBtn->isEnabled());
      return DialogResult::Cancel;
    });
    if (c.answerName)
      t.prompts.AnswerFile(dir.filePath("no/such/folder/out.gif"))
          .AnswerProgress(apptest::ScriptedPrompts::RunForReal)
          .Answer(DialogResult::OK);
    else
      t.prompts.Answer(DialogResult::Cancel);
    f.ExportChoicesMI->trigger();
    EXPECT_EQ(t.prompts.Pending(), 0u);
    EXPECT_NE(result, QDialog::Accepted);
    const Asked& last = t.prompts.asked.back();
    // When the save dialog is cancelled it is the last prompt, as the user needs no explanation. A
    // failed export adds a warning after the progress.
    EXPECT_EQ(last.kind == Asked::Message, c.failureShown);
    if (c.failureShown) {
      EXPECT_EQ(last.icon, MessageIcon::Warning);
      EXPECT_FALSE(last.text.isEmpty());
    }
  }
}

// A movie the library reads may be a GIF, whose name the save dialog then
// suggests: saving over it, by that name or another spelling of it, is
// refused with a message and the movie stays as it was.
TEST_F(Choices, TheMovieItselfIsRefusedAsTheFileToSave) {
  const QString movie = dir.filePath("loop.gif");
  // These bytes need not play, since the fake library opens the path all the same. They only have
  // to be known, so that any write to the file would show.
  const QByteArray original("GIF89a and the rest of a movie");
  {
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(original), original.size());
  }
  const QString link = dir.filePath("link.gif");
  ASSERT_TRUE(QFile::link(movie, link));
  ASSERT_TRUE(t.Open(movie));
  // The second answer is the same path with a needless step in it, and the third is another name
  // altogether. Comparing the path texts would catch only the first.
  const struct {
    const char* name;
    QString answer;
  } cases[] = {
      {"the suggested name", movie},
      {"another spelling", dir.path() + "/./loop.gif"},
      {"a link to it", link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.prompts.asked.clear();
    int result = -1;
    t.prompts.AnswerChoices([&](ChoicesForm& d) {
      d.SaveBtn_Click();
      result = d.result();
      return DialogResult::Cancel;
    });
    t.prompts.AnswerFile(c.answer).Answer(DialogResult::OK);
    f.ExportChoicesMI->trigger();
    EXPECT_EQ(t.prompts.Pending(), 0u);
    EXPECT_NE(result, QDialog::Accepted);
    // Dialog, save dialog and message, with no progress among them: the refusal comes before an
    // export is started that would write over the movie.
    ASSERT_EQ(t.prompts.asked.size(), 3u);
    EXPECT_EQ(t.prompts.asked[1].suggested, movie);
    EXPECT_EQ(t.prompts.asked[2].kind, Asked::Message);
    EXPECT_NE(t.prompts.asked[2].text.indexOf("is the movie being exported"), -1)
        << t.prompts.asked[2].text.toStdString();
    EXPECT_EQ(ReadAll(movie), original);
  }
}

// A save stops a preview being encoded; the dialog then says so rather than
// go on saying that the preview is being encoded.
TEST_F(Choices, APreviewStoppedByASaveIsSaidToBeStopped) {
  t.prompts.AnswerChoices([&](ChoicesForm& d) {
    // The background prediction reads frames as well, so it has to be done before a capture is
    // held, or it could be the one that stops there instead of the preview. The range starts at
    // 1500 and a frame lasts 100 ms, which puts the second one at 1600.
    EXPECT_TRUE(WaitForEstimate(d));
    fake.HoldCaptureAt(1600);  // the preview's second frame
    QTest::mouseClick(d.PreviewBtn, Qt::LeftButton);
    EXPECT_TRUE(fake.WaitHeld());
    EXPECT_EQ(d.PreviewInfoLbl->text(), "Encoding the preview...");
    // Let the preview go once the save has asked it to stop.
    QTimer::singleShot(0, [&] { fake.Release(); });
    d.SaveBtn_Click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.PreviewInfoLbl->text().contains("stopped"); }))
        << d.PreviewInfoLbl->text().toStdString();
    EXPECT_TRUE(d.PreviewFile().isEmpty());
    return DialogResultFromCode(d.result());
  });
  t.prompts.AnswerFile(dir.filePath("after-preview.gif"))
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  f.ExportChoicesMI->trigger();
  EXPECT_EQ(t.prompts.Pending(), 0u);
  EXPECT_FALSE(ReadAll(dir.filePath("after-preview.gif")).isEmpty());
}
