/*
 * Tests the options dialog, the progress dialog and the translation of file filters, each without
 * a main window. The progress tests play the part of the export worker: they hand four atomics to
 * the dialog, write to them, and call the timer's handler directly instead of waiting for its 100
 * ms interval. Only the modal run depends on the real timer. Dialogs that must be open are shown
 * with open(), which returns at once, so that a test can act on them and then read the result they
 * closed with.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "app/OptionsForm.h"
#include "app/ProgressForm.h"
#include "app/Prompts.h"

namespace {

QRect Geometry(int x, int y, int w, int h) { return QRect(x, y, w, h); }

}  // namespace

TEST(OptionsDialog, ShowsItsDefaultsEveryTime) {
  // The second round builds a new dialog after the first one was changed, so settings kept in a
  // static or saved somewhere would show up as wrong defaults.
  for (int round = 0; round < 2; ++round) {
    OptionsForm dlg;
    EXPECT_EQ(dlg.windowTitle(), "Animated GIF Export Options");
    EXPECT_EQ(dlg.size(), QSize(248, 154));
    EXPECT_TRUE(dlg.Size100RBtn->isChecked());
    EXPECT_FALSE(dlg.Size50RBtn->isChecked());
    EXPECT_TRUE(dlg.CloseWhenDoneCBox->isChecked());
    EXPECT_FALSE(dlg.WantResize());
    EXPECT_TRUE(dlg.CloseWhenFinished());
    // What the user picks stays with this dialog only.
    dlg.Size50RBtn->setChecked(true);
    dlg.CloseWhenDoneCBox->setChecked(false);
    EXPECT_TRUE(dlg.WantResize());
    // Only the 50% button was set. The 100% button goes off by itself, because radio buttons with
    // the same parent exclude each other.
    EXPECT_FALSE(dlg.Size100RBtn->isChecked());
    EXPECT_FALSE(dlg.CloseWhenFinished());
  }
}

TEST(OptionsDialog, ControlsSitAtTheirDesignPlaces) {
  OptionsForm dlg;
  struct {
    QWidget* w;
    QWidget* parent;
    QRect r;
    QString text;
  } controls[] = {
      {dlg.groupBox1, &dlg, Geometry(12, 12, 224, 50), "Resize"},
      {dlg.Size50RBtn, dlg.groupBox1, Geometry(20, 19, 45, 17), "50%"},
      {dlg.Size100RBtn, dlg.groupBox1, Geometry(94, 19, 102, 17), "100% (no resize)"},
      {dlg.groupBox2, &dlg, Geometry(12, 68, 224, 48), "Application"},
      {dlg.CloseWhenDoneCBox, dlg.groupBox2, Geometry(20, 19, 162, 17),
       "Close when export is finished"},
      {dlg.OKBtn, &dlg, Geometry(80, 122, 75, 23), "OK"},
      {dlg.CancelBtn, &dlg, Geometry(161, 122, 75, 23), "Cancel"},
  };
  for (const auto& c : controls) {
    // Design place and height; at least the design width, and room for the text.
    EXPECT_EQ(c.w->pos(), c.r.topLeft()) << c.text.toStdString();
    EXPECT_EQ(c.w->height(), c.r.height()) << c.text.toStdString();
    EXPECT_GE(c.w->width(), c.r.width()) << c.text.toStdString();
    // Radio buttons and check boxes may need more than the design width when the font is wider, so
    // they must reach their size hint. The check that follows keeps them from growing out of their
    // parent.
    if (qobject_cast<QRadioButton*>(c.w) || qobject_cast<QCheckBox*>(c.w)) {
      EXPECT_GE(c.w->width(), c.w->sizeHint().width()) << c.text.toStdString();
    }
    EXPECT_LE(c.w->x() + c.w->width(), c.parent->width()) << c.text.toStdString();
    EXPECT_EQ(c.w->parentWidget(), c.parent) << c.text.toStdString();
    // A group box keeps its caption in `title`, the other controls in `text`. Asking a widget for
    // a property it does not have gives an invalid value, and that decides which one is read.
    QString text = c.w->property("title").isValid() ? c.w->property("title").toString()
                                                    : c.w->property("text").toString();
    EXPECT_EQ(text, c.text);
  }
  EXPECT_TRUE(dlg.OKBtn->isDefault());
  EXPECT_TRUE(dlg.windowFlags() & Qt::Tool);
}

TEST(OptionsDialog, ButtonsAndKeysGiveTheirResults) {
  struct {
    const char* name;
    std::function<void(OptionsForm&)> act;
    DialogResult want;
  } cases[] = {
      {"OK button", [](OptionsForm& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); },
       DialogResult::OK},
      {"Cancel button", [](OptionsForm& d) { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); },
       DialogResult::Cancel},
      {"Enter", [](OptionsForm& d) { QTest::keyClick(&d, Qt::Key_Return); }, DialogResult::OK},
      {"Escape", [](OptionsForm& d) { QTest::keyClick(&d, Qt::Key_Escape); }, DialogResult::Cancel},
  };
  for (const auto& c : cases) {
    // A new dialog for each case, since the one before has been closed and already holds a result.
    OptionsForm dlg;
    dlg.open();
    c.act(dlg);
    EXPECT_FALSE(dlg.isVisible()) << c.name;
    EXPECT_EQ(DialogResultFromCode(dlg.result()), c.want) << c.name;
  }
}

namespace {

// The four shared variables of one export, private to a test.
struct Progress {
  std::atomic<float> percent{0.0f};
  // Starts at 1 because the dialog takes the step it finds at the handover as its starting point;
  // only a later difference counts as a change.
  std::atomic<int> step{1};
  std::atomic<bool> finished{false};
  std::atomic<bool> wantKill{false};
  // The dialog gets pointers and not copies, so a value a test writes afterwards is seen at the
  // next tick, and a cancel in the dialog shows up in `wantKill`.
  void Hand(ProgressForm& dlg) { dlg.SetVarPtrs(&percent, &step, &finished, &wantKill); }
};

}  // namespace

TEST(ProgressDialog, HasItsDesignLayout) {
  ProgressForm dlg;
  EXPECT_EQ(dlg.windowTitle(), "Animated GIF Export Progress");
  EXPECT_EQ(dlg.size(), QSize(292, 96));
  EXPECT_EQ(dlg.label1->geometry(), Geometry(12, 9, 268, 23));
  EXPECT_EQ(dlg.label1->alignment(), Qt::AlignTop | Qt::AlignHCenter);
  EXPECT_EQ(dlg.progressBar1->geometry(), Geometry(12, 35, 268, 23));
  EXPECT_EQ(dlg.progressBar1->minimum(), 0);
  EXPECT_EQ(dlg.progressBar1->maximum(), 1000);
  EXPECT_EQ(dlg.StopBtn->geometry(), Geometry(211, 64, 69, 23));
  EXPECT_EQ(dlg.StopBtn->text(), "Cancel");
  EXPECT_EQ(dlg.timer1->interval(), 100);
  EXPECT_FALSE(dlg.timer1->isActive());  // off until the variables are handed over
  EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
  dlg.timer1_Tick();  // with no variables a tick does nothing
  EXPECT_EQ(dlg.progressBar1->value(), 0);
}

// The value is cut and not rounded: 0.4567 gives 456.7 and shows 456, and 0.9999 shows 999, so the
// bar is full only from 1 upwards. Values outside the range stop at the ends: 1.5 shows 1000 and
// -0.5 shows 0.
TEST(ProgressDialog, BarShowsTheProgressTimesAThousandTruncated) {
  struct {
    float percent;
    int bar;
  } cases[] = {{0.0f, 0},    {0.4567f, 456}, {0.001f, 1}, {0.9999f, 999},
               {1.0f, 1000}, {1.5f, 1000},   {-0.5f, 0}};
  ProgressForm dlg;
  Progress p;
  p.Hand(dlg);
  EXPECT_TRUE(dlg.timer1->isActive());
  for (const auto& c : cases) {
    p.percent = c.percent;
    dlg.timer1_Tick();
    EXPECT_EQ(dlg.progressBar1->value(), c.bar) << c.percent;
  }
}

TEST(ProgressDialog, LabelChangesOnceAtTheFirstStepChange) {
  ProgressForm dlg;
  Progress p;
  p.Hand(dlg);
  dlg.SetLabel("Step 1 of 2: Gathering and processing video frames...");
  dlg.timer1_Tick();
  EXPECT_EQ(dlg.label1->text(), "Step 1 of 2: Gathering and processing video frames...");
  p.step = 2;
  dlg.timer1_Tick();
  EXPECT_EQ(dlg.label1->text(), "Step 2 of 2: Converting and writing frames...");
  // A text of its own makes a rewrite visible: if the tick set the label again without a change of
  // step, this would be lost.
  dlg.SetLabel("something else");
  dlg.timer1_Tick();  // no new change: the label stays
  EXPECT_EQ(dlg.label1->text(), "something else");
  // Going back from 2 to 1 is a change as well, and it writes the same step 2 text. The dialog
  // looks at whether the step differs from the last one seen, not at its value.
  p.step = 1;
  dlg.timer1_Tick();
  EXPECT_EQ(dlg.label1->text(), "Step 2 of 2: Converting and writing frames...");
}

TEST(ProgressDialog, TheStepTextIsNeverCutOff) {
  // The window font may be wider than the design's: the dialog widens so
  // that the centred text shows whole, and keeps its margins.
  struct {
    const char* name;
    QString step1;
    bool toStep2;
  } cases[] = {
      {"gathering, full size", "Step 1 of 2: Gathering and processing video frames...", false},
      {"gathering, halved", "Step 1 of 2: Gathering and resizing video frames...", false},
      {"writing", "Step 1 of 2: Gathering and processing video frames...", true},
      {"a short text", "Step 1", false},
  };
  for (const auto& c : cases) {
    ProgressForm dlg;
    Progress p;
    p.Hand(dlg);
    dlg.SetLabel(c.step1);
    // Measured with the label's own font, so the expectation follows whatever font the machine
    // provides. It is taken before the step changes, because the first text may be the wider one.
    const int firstWidth = dlg.label1->fontMetrics().horizontalAdvance(c.step1);
    if (c.toStep2) {
      p.step = 2;
      dlg.timer1_Tick();
    }
    const int textWidth = dlg.label1->fontMetrics().horizontalAdvance(dlg.label1->text());
    EXPECT_GE(dlg.label1->width(), textWidth) << c.name;
    EXPECT_GE(dlg.width(), 292) << c.name;
    EXPECT_EQ(dlg.height(), 96) << c.name;
    // The 24 is the margin of 12 on both sides. The button is 69 wide with the same margin to its
    // right, hence the 81 below; at the design width of 292 that puts it at 211.
    EXPECT_EQ(dlg.label1->geometry(), Geometry(12, 9, dlg.width() - 24, 23)) << c.name;
    EXPECT_EQ(dlg.progressBar1->geometry(), Geometry(12, 35, dlg.width() - 24, 23)) << c.name;
    EXPECT_EQ(dlg.StopBtn->geometry(), Geometry(dlg.width() - 81, 64, 69, 23)) << c.name;
    // Only as wide as the widest text shown needs; the design size when it fits.
    EXPECT_EQ(dlg.width(), std::max({292, firstWidth + 24, textWidth + 24})) << c.name;
  }
}

TEST(ProgressDialog, AStepAlreadyAtTwoWhenHandedOverIsNoChange) {
  ProgressForm dlg;
  Progress p;
  // Set before the handover, so 2 is the starting point and the tick finds nothing new. Set
  // afterwards, it would replace the label.
  p.step = 2;
  p.Hand(dlg);
  dlg.SetLabel("first");
  dlg.timer1_Tick();
  EXPECT_EQ(dlg.label1->text(), "first");
}

TEST(ProgressDialog, EndsWithOKAtTheFirstTickAfterTheWorkerFinished) {
  ProgressForm dlg;
  Progress p;
  p.Hand(dlg);
  dlg.open();
  dlg.timer1_Tick();
  EXPECT_TRUE(dlg.isVisible());
  // Writing the flag closes nothing by itself; the dialog notices it at its next tick. An ordinary
  // end must also leave the cancel request unset, as checked below.
  p.finished = true;
  dlg.timer1_Tick();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(DialogResultFromCode(dlg.result()), DialogResult::OK);
  EXPECT_FALSE(dlg.timer1->isActive());
  EXPECT_FALSE(p.wantKill.load());
}

TEST(ProgressDialog, TheRealModalRunEndsWhenTheWorkerFinishes) {
  ProgressForm dlg;
  Progress p;
  // exec() blocks this thread, so the flag has to be up beforehand. The real timer then brings the
  // tick that ends the dialog; without that tick exec() would not return.
  p.finished = true;  // finished before the first tick
  p.Hand(dlg);
  EXPECT_EQ(DialogResultFromCode(dlg.exec()), DialogResult::OK);
}

TEST(ProgressDialog, CancelAndEscapeRequestACancelAndEndWithAbort) {
  struct {
    const char* name;
    std::function<void(ProgressForm&)> act;
  } cases[] = {
      {"Cancel button", [](ProgressForm& d) { QTest::mouseClick(d.StopBtn, Qt::LeftButton); }},
      {"Escape", [](ProgressForm& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
  };
  for (const auto& c : cases) {
    ProgressForm dlg;
    Progress p;
    // A value other than the starting 0, so that a cancel that reset the progress would be
    // noticed.
    p.percent = 0.25f;
    p.Hand(dlg);
    dlg.open();
    c.act(dlg);
    EXPECT_TRUE(p.wantKill.load()) << c.name;
    EXPECT_FALSE(dlg.isVisible()) << c.name;
    EXPECT_EQ(DialogResultFromCode(dlg.result()), DialogResult::Abort) << c.name;
    EXPECT_FLOAT_EQ(p.percent.load(), 0.25f) << c.name;  // left as it was
  }
}

TEST(ProgressDialog, TheCloseBoxEndsWithCancelAndRequestsNothing) {
  ProgressForm dlg;
  Progress p;
  p.Hand(dlg);
  dlg.open();
  // Closing the window differs from the Cancel button: the result is Cancel and not Abort, and the
  // worker is not asked to stop. Code that runs the dialog can tell the two apart by the result.
  EXPECT_TRUE(dlg.close());
  EXPECT_EQ(DialogResultFromCode(dlg.result()), DialogResult::Cancel);
  EXPECT_FALSE(p.wantKill.load());
  EXPECT_FALSE(dlg.timer1->isActive());
}

// Name and pattern alternate between the bars. The semicolons inside a pattern list become spaces,
// and the pairs are joined with two semicolons. The flag adds the entry for all files at the end.
// Patterns are carried over as written, so *jpeg without a dot stays that way.
TEST(FileFilter, NamePatternPairsBecomeQtFilters) {
  struct {
    const char* in;
    bool all;
    const char* out;
  } cases[] = {
      {"GIF Files|*.gif", false, "GIF Files (*.gif)"},
      {"JPEG Files|*.jpg;*.jpeg", false, "JPEG Files (*.jpg *.jpeg)"},
      {"Common movie formats|*.mpeg;*.mpg;*.avi;*.mov", true,
       "Common movie formats (*.mpeg *.mpg *.avi *.mov);;All files (*)"},
      {"Images|*.jpg;*jpeg;*.bmp;*.png", false, "Images (*.jpg *jpeg *.bmp *.png)"},
      {"A|*.a|B|*.b;*.c", false, "A (*.a);;B (*.b *.c)"},
  };
  for (const auto& c : cases) EXPECT_EQ(QtFileFilter(c.in, c.all), c.out) << c.in;
}
