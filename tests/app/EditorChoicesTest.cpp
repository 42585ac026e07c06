// The editor's choices beyond the picture: caption, speed, direction, size
// limit, the loop finder's ranges, and the preview that follows the choices.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ChoicesForm.h"
#include "app/CropView.h"
#include "app/Form1.h"
#include "app/Timeline.h"
#include "engine/ExportChoices.h"
#include "engine/LoopFinder.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"

using apptest::FakeLibrary;
using apptest::TestWindow;

namespace {

// A file that cannot be opened reads as empty bytes and not as a failure, so the tests that
// compare files also check the export's status or that something was written.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Differs from the other fixture in three ways: no choices are remembered, so the dialog shows its
// first ones; the range is half a second, five frames of 100 ms; and the prompts are not cleared,
// so opening the movie counts as the first entry in asked.
class EditorChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved choices go to a settings file, so without this a save in an earlier test, or an
    // earlier run, would decide what the dialog starts with.
    ChoicesForm::ForgetChoices();  // the first choices
    fake.SetMovie(64, 48, 20000);
    ASSERT_TRUE(t.Open("/movies/clip.avi"));
    f.g_Start = 1500;
    f.g_End = 2000;
  }
  void WithDialog(std::function<void(ChoicesForm&)> act) {
    t.prompts.AnswerChoices([act](ChoicesForm& d) {
      act(d);
      return DialogResultFromCode(d.result());
    });
    f.ExportChoicesMI->trigger();
  }
  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  Form1& f = *t.form;
};

TEST_F(EditorChoices, EachControlGivesItsChoiceAndPlayFollowsTime) {
  // The play times show how speed and direction pick frames from 1500 up to but not including
  // 2000. A frame lasts 100 ms and covers 200 ms of the movie at double speed, so 1500, 1700,
  // 1900, or 50 ms at half speed. Bounce runs back without repeating either end, which gives 8
  // frames and not 10. Sizes count in thousands, so 1.5M is 1500000, and spaces around them do not
  // matter.
  struct {
    const char* name;
    std::function<void(ChoicesForm&)> set;
    std::function<void(flickerloom::ExportChoices&)> want;  // applied to the dialog's start
    std::vector<int32_t> plays;                             // the movie times Play shows
  } cases[] = {
      {"as it starts",
       [](ChoicesForm&) {},
       [](flickerloom::ExportChoices&) {},
       {1500, 1600, 1700, 1800, 1900}},
      {"caption at the top, 12 px",
       [](ChoicesForm& d) {
         d.CaptionEdit->setText("Grüße");
         d.CaptionAtCombo->setCurrentIndex(d.CaptionAtCombo->findText("Top"));
         d.CaptionSizeSpin->setValue(12);
       },
       [](flickerloom::ExportChoices& c) {
         // The core takes the caption as UTF-8. The text is split before its last letter because a
         // hex escape takes in all hex digits that follow, and e is one of them.
         c.caption =
             "Gr\xC3\xBC\xC3\x9F"
             "e";
         c.caption_at = flickerloom::CaptionPlace::Top;
         c.caption_size = 12;
       },
       {1500, 1600, 1700, 1800, 1900}},
      {"caption size back to auto",
       [](ChoicesForm& d) {
         d.CaptionEdit->setText("x");
         d.CaptionSizeSpin->setValue(12);
         // The lowest value of the spin box stands for auto, so the size must return to what it
         // was before 12 was set.
         d.CaptionSizeSpin->setValue(d.CaptionSizeSpin->minimum());
       },
       [](flickerloom::ExportChoices& c) { c.caption = "x"; },
       {1500, 1600, 1700, 1800, 1900}},
      {"twice as fast",
       [](ChoicesForm& d) { d.SpeedSpin->setValue(2.0); },
       [](flickerloom::ExportChoices& c) { c.speed = 2000; },
       {1500, 1700, 1900}},
      {"half as fast",
       [](ChoicesForm& d) { d.SpeedSpin->setValue(0.5); },
       [](flickerloom::ExportChoices& c) { c.speed = 500; },
       {1500, 1550, 1600, 1650, 1700, 1750, 1800, 1850, 1900, 1950}},
      {"reverse",
       [](ChoicesForm& d) { d.DirectionCombo->setCurrentIndex(1); },
       [](flickerloom::ExportChoices& c) { c.direction = flickerloom::Direction::Reverse; },
       {1900, 1800, 1700, 1600, 1500}},
      {"bounce",
       [](ChoicesForm& d) { d.DirectionCombo->setCurrentIndex(2); },
       [](flickerloom::ExportChoices& c) { c.direction = flickerloom::Direction::Bounce; },
       {1500, 1600, 1700, 1800, 1900, 1800, 1700, 1600}},
      {"size limit 1.5M",
       [](ChoicesForm& d) { d.SizeLimitEdit->setText("1.5M"); },
       [](flickerloom::ExportChoices& c) { c.max_bytes = 1500000; },
       {1500, 1600, 1700, 1800, 1900}},
      {"size limit 500k",
       [](ChoicesForm& d) { d.SizeLimitEdit->setText(" 500k "); },
       [](flickerloom::ExportChoices& c) { c.max_bytes = 500000; },
       {1500, 1600, 1700, 1800, 1900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithDialog([&](ChoicesForm& d) {
      // Taken before the controls are touched, so a case has to describe only its own change.
      // Comparing the other choices too shows that a control did not move one that is not its own.
      flickerloom::ExportChoices want = d.Choices();
      c.set(d);
      c.want(want);
      const flickerloom::ExportChoices got = d.Choices();
      EXPECT_EQ(got.caption, want.caption);
      EXPECT_EQ(got.caption_at, want.caption_at);
      EXPECT_EQ(got.caption_size, want.caption_size);
      EXPECT_EQ(got.speed, want.speed);
      EXPECT_EQ(got.direction, want.direction);
      EXPECT_EQ(got.max_bytes, want.max_bytes);
      EXPECT_EQ(got.quality, want.quality);
      EXPECT_EQ(got.start_ms, 1500);
      EXPECT_EQ(got.end_ms, 2000);
      EXPECT_TRUE(d.Problem().isEmpty()) << d.Problem().toStdString();
      EXPECT_EQ(d.PlayTimes(), c.plays);
      // The form and its timeline each give the times to play, and both must have followed the
      // change.
      EXPECT_EQ(d.TimelineBar->PlayTimes(), c.plays);
    });
  }
}

TEST_F(EditorChoices, ASizeLimitThatIsNoSizeIsSaidAndCannotBeSaved) {
  // A word, a zero, a point with no digits after it, an unknown unit and a negative number. Typing
  // 0 is refused although 0 is how the choices say that there is no limit; that is chosen by
  // leaving the field empty, as the end of the loop shows.
  for (const char* text : {"big", "0", "5.", "1.5G", "-3K"}) {
    SCOPED_TRACE(text);
    WithDialog([&](ChoicesForm& d) {
      d.SizeLimitEdit->setText(text);
      EXPECT_NE(d.Problem().indexOf("The size limit is not a size"), -1)
          << d.Problem().toStdString();
      EXPECT_EQ(d.ProblemLbl->text(), d.Problem());
      EXPECT_FALSE(d.SaveBtn->isEnabled());
      EXPECT_FALSE(d.PreviewTimer()->isActive());  // no preview of what cannot be made
      d.SizeLimitEdit->clear();
      EXPECT_TRUE(d.Problem().isEmpty());
      EXPECT_EQ(d.Choices().max_bytes, 0);
    });
  }
}

// After a change the preview is said to be out of date at once, and a new
// one is encoded after the pause (the timer's slot is called here).
TEST_F(EditorChoices, ThePreviewFollowsTheChoices) {
  WithDialog([&](ChoicesForm& d) {
    // A dialog that has just been opened owes no preview: nothing is marked as out of date and the
    // timer rests until the first change.
    EXPECT_FALSE(d.PreviewStale());
    EXPECT_FALSE(d.PreviewTimer()->isActive());
    EXPECT_EQ(d.PreviewTimer()->interval(), ChoicesForm::kPreviewDelayMS);
    d.DirectionCombo->setCurrentIndex(2);
    d.FineRBtn->click();
    EXPECT_TRUE(d.PreviewStale());
    EXPECT_FALSE(d.PreviewStaleLbl->isHidden());
    ASSERT_TRUE(d.PreviewTimer()->isActive());

    // Stopping the timer saves the wait and keeps it from firing later, during the waits below,
    // and starting a second preview.
    d.PreviewTimer()->stop();
    d.PreviewBtn_Click();  // what the timer runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.PreviewFile().isEmpty(); }, 60000));
    EXPECT_FALSE(d.PreviewStale());
    EXPECT_TRUE(d.PreviewStaleLbl->isHidden());
    // The bytes are kept now, because the form moves on to another preview file further down.
    const QByteArray first = ReadAll(d.PreviewFile());

    // The preview is the core's file for the choices on show.
    QTemporaryDir dir;
    const QString core = dir.filePath("core.gif");
    std::atomic<float> percent{0};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false}, kill{false};
    // The choices go to the core whole, with no cut to the length of a preview, since the range is
    // only half a second long.
    const flickerloom::ExportResult r =
        flickerloom::RunChoicesExport(f.MovieSource(), d.Choices(), Form1::FileNameForWriting(core),
                                      {&percent, &step, &finished, &kill}, 1);
    ASSERT_EQ(r.status, flickerloom::ExportStatus::Done) << r.error_text;
    EXPECT_EQ(first, ReadAll(core));

    // Another change: out of date again, and the next preview differs.
    d.SpeedSpin->setValue(2.0);
    EXPECT_TRUE(d.PreviewStale());
    EXPECT_TRUE(d.PreviewTimer()->isActive());
    const QString before = d.PreviewFile();
    d.PreviewTimer()->stop();
    d.PreviewBtn_Click();
    // The first preview has already left a file name, so waiting for one that is not empty would
    // end at once. The wait is for a name that differs from the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.PreviewFile() != before; }, 60000));
    EXPECT_FALSE(d.PreviewStale());
    EXPECT_NE(ReadAll(d.PreviewFile()), first);
  });
}

// A movie that repeats every 40 frames (1.6 s at 25 fps): from its start the
// finder's best loop is one period, and choosing it sets the range.
TEST(EditorFindLoop, ListsTheFindersRangesForTheStartAndAChoiceSetsTheRange) {
  // Unlike the fixture's cases, this one writes a real movie and opens it with the real library,
  // since the finder has to compare actual pictures. The 150 frames at 40 ms each last 6000 ms,
  // which holds the period of 1600 ms more than three times.
  QTemporaryDir dir;
  fixtures::MovieSpec spec;
  spec.path = QFile::encodeName(dir.filePath("repeats.avi")).toStdString();
  spec.codec = "mjpeg";
  spec.width = 160;
  spec.height = 120;
  spec.frames = 150;
  spec.period = 40;
  std::string error;
  ASSERT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
  TestWindow t(apptest::RealLibraryPath());
  ASSERT_TRUE(t.Open(QFile::decodeName(spec.path.c_str())));
  t.form->g_Start = 0;
  // The end mark is no loop of this movie, so the range seen after the click can only come from
  // the chosen row.
  t.form->g_End = 500;
  t.prompts.AnswerChoices([&](ChoicesForm& d) {
    QTest::mouseClick(d.FindLoopBtn, Qt::LeftButton);
    // This function returns a DialogResult, so an ASSERT cannot be used. A failed wait is
    // recorded, and the test for an empty list further down leaves before the first row is read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Loops().empty(); }, 60000))
        << d.LoopInfoLbl->text().toStdString();
    // The finder's own answer for the same search.
    flickerloom::LoopSearch search;
    // The search begins at the start mark and keeps it fixed, but it runs to the end of the movie
    // at 6000 and not to the end mark at 500, which would leave no room for a loop of 1600.
    search.start_ms = 0;
    search.end_ms = 6000;
    search.fixed_start = true;
    std::atomic<float> percent{0};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false}, kill{false};
    const flickerloom::ChoicesSource source = t.form->MovieSource();
    const flickerloom::LoopResult direct = flickerloom::FindLoops(
        source.frames, source.width, source.height, search, {&percent, &step, &finished, &kill});
    EXPECT_EQ(d.Loops(), direct.loops);
    EXPECT_EQ(d.LoopList->count(), int(d.Loops().size()));
    if (d.Loops().empty()) return DialogResult::Cancel;
    EXPECT_EQ(d.Loops()[0].start_ms, 0);
    EXPECT_EQ(d.Loops()[0].end_ms, 1600);
    EXPECT_TRUE(d.LoopList->item(0)->text().startsWith("0:00:00.000 to 0:00:01.600"))
        << d.LoopList->item(0)->text().toStdString();

    // A list view takes its mouse events in its viewport, so the click is sent there, at the
    // middle of the first row in the viewport's own coordinates.
    QTest::mouseClick(d.LoopList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      d.LoopList->visualItemRect(d.LoopList->item(0)).center());
    EXPECT_EQ(d.StartEdit->text(), "0:00:00.000");
    EXPECT_EQ(d.EndEdit->text(), "0:00:01.600");
    EXPECT_EQ(d.Choices().end_ms, 1600);
    // The timeline has to move together with the two fields, or it would go on showing the old
    // range.
    EXPECT_EQ(d.TimelineBar->RangeEnd(), 1600);
    return DialogResult::Cancel;
  });
  t.form->ExportChoicesMI->trigger();
  EXPECT_EQ(t.prompts.Pending(), 0u);
}

TEST_F(EditorChoices, AFindWithNoRoomForALoopSaysWhy) {
  f.g_Start = 19500;  // half a second before the end
  f.g_End = 20000;
  WithDialog([&](ChoicesForm& d) {
    // Only 500 ms are left after the start mark, so no range is expected. The test asks for some
    // text beside the empty list and leaves the wording open.
    d.FindLoopBtn_Click();
    EXPECT_TRUE(d.Loops().empty());
    EXPECT_EQ(d.LoopList->count(), 0);
    EXPECT_FALSE(d.LoopInfoLbl->text().isEmpty());
  });
}

}  // namespace

namespace {

// ---- Remembered choices -----------------------------------------------------------

TEST_F(EditorChoices, TheFirstDialogIsFineAt90) {
  // The fixture has forgotten all choices and remembers none in their place, so these are the
  // values the dialog falls back on when there was no save before.
  WithDialog([&](ChoicesForm& d) {
    EXPECT_TRUE(d.FineRBtn->isChecked());
    EXPECT_EQ(d.QualitySpin->value(), 90);
    EXPECT_EQ(d.Choices().quality, 90);
    EXPECT_EQ(d.Choices().delay, flickerloom::kFrameDelay);
  });
}

// A save leaves its choices (not the range, not the crop) for the next
// dialog, in the settings file, so that they outlast the program.
TEST_F(EditorChoices, TheChoicesOfASaveComeBackAndResetGivesTheFirstOnes) {
  QTemporaryDir dir;
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        d.QualitySpin->setValue(70);
        d.RateCombo->setCurrentIndex(d.RateCombo->findData(5));
        d.LoopTimesRBtn->click();
        d.LoopSpin->setValue(3);
        d.SpeedSpin->setValue(2.0);
        d.DirectionCombo->setCurrentIndex(2);
        d.CaptionEdit->setText("hi");
        d.CaptionAtCombo->setCurrentIndex(1);
        d.CaptionSizeSpin->setValue(12);
        d.SizeLimitEdit->setText("2M");
        // The crop comes before the preset because the percentage is taken of the crop's width and
        // not of the movie's.
        d.AspectCombo->setCurrentIndex(d.AspectCombo->findText("1:1"));  // 48 x 48
        d.PresetBtns[2]->click();                                        // 50 %: 24
        d.SaveBtn_Click();
        return DialogResultFromCode(d.result());
      })
      .AnswerFile(dir.filePath("saved.gif"))
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  f.ExportChoicesMI->trigger();
  ASSERT_EQ(t.prompts.Pending(), 0u);
  ASSERT_TRUE(QFile::exists(dir.filePath("saved.gif")));

  // On disk, where a new start of the program reads them.
  const QString file =
      QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/Flickerloom/Flickerloom.conf";
  ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
  EXPECT_NE(ReadAll(file).indexOf("quality=70"), -1) << ReadAll(file).toStdString();

  // Another movie, other marks: the choices come back, the range is the marks'.
  fake.SetMovie(80, 40, 20000);
  ASSERT_TRUE(t.Open("/movies/other.avi"));
  // The marks are set after Open and differ from those of the save, so a range that had been
  // remembered by mistake would be noticed.
  f.g_Start = 3000;
  f.g_End = 4000;
  WithDialog([&](ChoicesForm& d) {
    const flickerloom::ExportChoices c = d.Choices();
    EXPECT_TRUE(d.FineRBtn->isChecked());
    EXPECT_EQ(c.quality, 70);
    EXPECT_EQ(c.delay, 5);
    EXPECT_EQ(c.loop, 3);
    EXPECT_EQ(c.speed, 2000);
    EXPECT_EQ(c.direction, flickerloom::Direction::Bounce);
    EXPECT_EQ(c.caption, "hi");
    EXPECT_EQ(c.caption_at, flickerloom::CaptionPlace::Top);
    EXPECT_EQ(c.caption_size, 12);
    EXPECT_EQ(c.max_bytes, 2000000);
    EXPECT_EQ(d.AspectCombo->currentText(), "1:1");
    // The aspect is remembered and not the rectangle: the largest square in 80 x 40 is 40 x 40,
    // centred at x = (80 - 40) / 2 = 20. The width likewise comes back as a share, half of 40, and
    // not as the 24 px that were saved.
    EXPECT_EQ(d.Picture->Crop(), QRect(20, 0, 40, 40));  // this movie's square
    EXPECT_EQ(d.WidthSpin->value(), 20);                 // half the crop's width
    EXPECT_EQ(c.start_ms, 3000);
    EXPECT_EQ(c.end_ms, 4000);

    d.ResetBtn->click();
    const flickerloom::ExportChoices r = d.Choices();
    // Plain choices carry the classic quality, so 90 is set by hand to match the dialog's first
    // choices. The range is that of the marks, because a reset leaves it alone.
    flickerloom::ExportChoices first;
    first.quality = 90;
    first.start_ms = 3000;
    first.end_ms = 4000;
    EXPECT_EQ(r.quality, first.quality);
    EXPECT_EQ(r.delay, first.delay);
    EXPECT_EQ(r.loop, first.loop);
    EXPECT_EQ(r.speed, first.speed);
    EXPECT_EQ(r.direction, first.direction);
    EXPECT_EQ(r.caption, first.caption);
    EXPECT_EQ(r.caption_size, first.caption_size);
    EXPECT_EQ(r.max_bytes, first.max_bytes);
    EXPECT_EQ(r.crop, first.crop);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(d.AspectCombo->currentIndex(), 0);
    EXPECT_EQ(r.start_ms, 3000);
  });
}

TEST_F(EditorChoices, ASaveNotMadeLeavesTheRememberedChoicesAsTheyWere) {
  // Replaces the empty memory of SetUp with classic, so that the switch to fine in the dialog
  // would be visible if a cancelled save were remembered after all.
  ChoicesForm::RememberChoices(flickerloom::ExportChoices{}, 1.0, 0);  // classic
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        EXPECT_TRUE(d.ClassicRBtn->isChecked());
        d.FineRBtn->click();
        d.SaveBtn_Click();
        return DialogResult::Cancel;
      })
      .Answer(DialogResult::Cancel);  // the save dialog
  f.ExportChoicesMI->trigger();
  EXPECT_EQ(ChoicesForm::RememberedChoices().choices.quality, flickerloom::kClassicQuality);
}

// ---- Keyboard and screen readers -------------------------------------------------------

TEST_F(EditorChoices, EveryControlIsNamedAsItsLabel) {
  // The names are what a screen reader reads out. The table fixes them for the main controls, and
  // the loops after it check the rule itself for whatever labels and buttons the dialog holds.
  WithDialog([&](ChoicesForm& d) {
    const std::pair<QWidget*, const char*> named[] = {
        {d.QualitySpin, "Quality"},
        {d.RateCombo, "Frame rate"},
        {d.WidthSpin, "Width"},
        {static_cast<QWidget*>(d.Picture), "Crop"},
        {d.CaptionEdit, "Caption"},
        {d.SpeedSpin, "Speed"},
        {d.DirectionCombo, "Direction"},
        {d.SizeLimitEdit, "Size limit"},
        {d.FindLoopBtn, "Find loop"},
        {d.PreviewBtn, "Preview"},
        {d.SaveBtn, "Save"},
        {static_cast<QWidget*>(d.TimelineBar), "Timeline"},
        {d.AspectCombo, "Aspect"},
        {d.CropWSpin, "W"},
        {d.StartEdit, "From"},
        {d.EndEdit, "to"},
        {d.ResetBtn, "Reset to defaults"},
    };
    for (const auto& [w, name] : named) EXPECT_EQ(w->accessibleName(), name) << name;
    // Every label names a control, with a mnemonic, and gives it its name.
    int labels = 0;
    // A label's buddy is the control that gets the focus when the label's mnemonic is pressed. The
    // expected name is the label's text without the & and a final colon, so &Width: would name its
    // control Width.
    for (QLabel* label : d.findChildren<QLabel*>()) {
      if (!label->buddy()) continue;
      ++labels;
      EXPECT_TRUE(label->text().contains('&')) << label->text().toStdString();
      QString text = label->text().remove('&');
      if (text.endsWith(':')) text.chop(1);
      EXPECT_EQ(label->buddy()->accessibleName(), text);
    }
    // Keeps the loop above from passing with nothing to check: of the 17 entries in the table at
    // least 9 must come from labels. The slack is there because buttons such as Save carry their
    // own text.
    EXPECT_GE(labels, int(std::size(named)) - 8);
    // No two mnemonics alike, so that each reaches its own control.
    std::map<QChar, QString> taken;
    // Takes the letter after the & in lower case, since Alt with a letter does not tell S from s.
    // Labels and buttons share one map because they share one window, and two alike would leave
    // neither reaching its control directly.
    auto mnemonic = [&](const QString& text) {
      const int at = text.indexOf('&');
      if (at < 0 || at + 1 >= text.size()) return;
      const QChar key = text[at + 1].toLower();
      EXPECT_FALSE(taken.count(key)) << text.toStdString() << " and " << taken[key].toStdString();
      taken[key] = text;
    };
    for (QLabel* label : d.findChildren<QLabel*>())
      if (label->buddy()) mnemonic(label->text());
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) mnemonic(b->text());
    // Every label with text that is not a buddy's is a read-out, not a name.
    for (QLabel* label : d.findChildren<QLabel*>())
      if (!label->buddy() && label->text().endsWith(':'))
        ADD_FAILURE() << "a label without its control: " << label->text().toStdString();
  });
}

TEST_F(EditorChoices, EnterInAFieldDoesNotSaveAndEscapeCloses) {
  WithDialog([&](ChoicesForm& d) {
    // The dialog has to be on screen first, since isVisible is false for one that was never shown
    // and the checks below would fail for that reason alone.
    d.show();
    for (QWidget* field : std::initializer_list<QWidget*>{
             d.StartEdit, d.EndEdit, d.CaptionEdit, d.SizeLimitEdit, d.QualitySpin, d.WidthSpin}) {
      // In a Qt dialog an Enter that a field does not use goes to the default button, which could
      // save or close halfway through typing. Return is the main key and Enter the one on the
      // number pad, so both are tried.
      field->setFocus();
      QTest::keyClick(field, Qt::Key_Return);
      QTest::keyClick(field, Qt::Key_Enter);
      EXPECT_TRUE(d.isVisible()) << field->accessibleName().toStdString();
    }
    EXPECT_EQ(t.prompts.asked.size(), 2u);  // the open and the dialog: no save dialog
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
  });
}

TEST_F(EditorChoices, TabGoesDownTheLeftColumnThenDownTheRight) {
  WithDialog([&](ChoicesForm& d) {
    d.show();
    std::vector<QWidget*> chain;
    QWidget* w = d.TimelineBar;
    // The focus chain is a ring, so the walk ends when it is back at the timeline, with a limit of
    // 200 in case it never gets there. Widgets that Tab would pass over, being hidden, disabled or
    // without tab focus, are left out.
    do {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
          d.isAncestorOf(w))
        chain.push_back(w);
      w = w->nextInFocusChain();
    } while (w != d.TimelineBar && chain.size() < 200);
    // A control that is not in the chain gets the chain's length, which is past every real place,
    // so it fails the comparison with the control that should follow it.
    auto at = [&](QWidget* x) { return std::find(chain.begin(), chain.end(), x) - chain.begin(); };
    QWidget* expected[] = {d.TimelineBar,   d.PlayBtn,     d.AspectCombo, d.CropWSpin,
                           d.PreviewBtn,    d.FineRBtn,    d.StartEdit,   d.RateCombo,
                           d.WidthSpin,     d.CaptionEdit, d.SpeedSpin,   d.DirectionCombo,
                           d.SizeLimitEdit, d.FindLoopBtn, d.SaveBtn,     d.CloseBtn};
    // Only the order of neighbours in this list is checked, so other controls may stand between
    // them and a new one needs no change here.
    for (size_t i = 0; i + 1 < std::size(expected); ++i)
      EXPECT_LT(at(expected[i]), at(expected[i + 1]))
          << expected[i]->accessibleName().toStdString() << " before "
          << expected[i + 1]->accessibleName().toStdString();
  });
}

}  // namespace

namespace {

// Every edit at once, saved from the dialog: the very bytes of the core's
// export (the command line's) with the same choices.
TEST_F(EditorChoices, ASaveWithEveryEditIsTheCoresFile) {
  QTemporaryDir dir;
  const QString out = dir.filePath("edited.gif");
  flickerloom::ExportChoices chosen;
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        d.QualitySpin->setValue(70);
        d.RateCombo->setCurrentIndex(d.RateCombo->findData(5));
        // The size is set before the position: a crop as large as the 64 x 48 picture has no room
        // to move, while one of 40 x 30 can go up to x = 24 and y = 18.
        d.CropWSpin->setValue(40);
        d.CropHSpin->setValue(30);
        d.CropXSpin->setValue(12);
        d.CropYSpin->setValue(9);
        d.PresetBtns[1]->click();  // 75 % of the crop
        d.LoopTimesRBtn->click();
        d.LoopSpin->setValue(2);
        d.SpeedSpin->setValue(1.5);
        d.DirectionCombo->setCurrentIndex(2);  // bounce
        d.CaptionEdit->setText("Hi");
        d.CaptionAtCombo->setCurrentIndex(1);  // top
        // Taken before the save, so that the core's run further down gets exactly what the dialog
        // was showing when Save was pressed.
        chosen = d.Choices();
        d.SaveBtn_Click();
        return DialogResultFromCode(d.result());
      })
      .AnswerFile(out)
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  f.ExportChoicesMI->trigger();
  ASSERT_EQ(t.prompts.Pending(), 0u);
  // The rectangle is written as width, height, x, y. The chosen width of 30 is 75 % of the crop's
  // 40 and not of the movie's 64, which would give 48.
  EXPECT_EQ(chosen.crop, (flickerloom::CropRect{40, 30, 12, 9}));
  EXPECT_EQ(chosen.width, 30);
  EXPECT_EQ(chosen.speed, 1500);
  EXPECT_EQ(chosen.direction, flickerloom::Direction::Bounce);
  EXPECT_EQ(chosen.caption, "Hi");

  const QString core = dir.filePath("core.gif");
  std::atomic<float> percent{0};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false}, kill{false};
  const flickerloom::ExportResult r =
      flickerloom::RunChoicesExport(f.MovieSource(), chosen, Form1::FileNameForWriting(core),
                                    {&percent, &step, &finished, &kill}, 1);
  ASSERT_EQ(r.status, flickerloom::ExportStatus::Done) << r.error_text;
  const QByteArray saved = ReadAll(out);
  // Checked apart from the comparison, which two empty files would also pass.
  EXPECT_FALSE(saved.isEmpty());
  EXPECT_EQ(saved, ReadAll(core));
}

}  // namespace
