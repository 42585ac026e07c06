#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/Form1.h"
#include "engine/ExportProgress.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"

using apptest::Asked;
using apptest::FakeLibrary;
using apptest::TestWindow;

namespace {

// The type and its stream operator share one namespace, so that gtest finds the operator by
// argument-dependent lookup and prints a failed comparison as "12,40 268x188" rather than as raw
// bytes.
struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};
// For a child widget x() and y() count from the parent's corner, so the results can be compared
// with the design coordinates wherever the window stands on the screen.
Rect RectOf(const QWidget* w) { return {w->x(), w->y(), w->width(), w->height()}; }
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

class MainWindow : public ::testing::Test {
 protected:
  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  Form1& f = *t.form;

  // The movie must be set before Open, which is when the window reads size and duration. The
  // ASSERT leaves only this helper, so a test goes on after a failed open, with the failure
  // recorded.
  void OpenFake(int w = 320, int h = 240, int64_t duration = 30000) {
    fake.SetMovie(w, h, duration);
    ASSERT_TRUE(t.Open("/movies/fake.avi"));
  }
  // Goes through ScrollAsUser because a plain setValue on the slider fetches no frame.
  void UserScrollTo(int value) { apptest::ScrollAsUser(f, value); }
};

}  // namespace

TEST_F(MainWindow, FreshWindowHasTheDesignLayoutAndTexts) {
  EXPECT_EQ(f.windowTitle(), "Flickerloom");
  EXPECT_EQ(f.size(), QSize(292, 305));
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(f.minimumSize(), f.maximumSize());  // fixed border

  // The numbers fit together: the slider ends at 42 + 208 = 250, 6 pixels before the end button,
  // and that button's right edge, 256 + 24 = 280, is also the picture's, 12 + 268. SizeForFrame
  // has to keep these gaps for other sizes.
  struct {
    const char* name;
    QWidget* w;
    Rect r;
  } controls[] = {
      {"pictureBox1", f.pictureBox1, {12, 40, 268, 188}},
      {"StartPtBtn", f.StartPtBtn, {12, 234, 24, 24}},
      {"trackBar1", f.trackBar1, {42, 234, 208, 37}},
      {"EndPtBtn", f.EndPtBtn, {256, 234, 24, 24}},
  };
  for (const auto& c : controls) EXPECT_EQ(RectOf(c.w), c.r) << c.name;
  // The menu and status bars are placed by the window's own layout, so they are measured only
  // after it is on screen. The status bar then fills the bottom: 305 - 22 = 283.
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  EXPECT_EQ(RectOf(f.menuStrip1), (Rect{0, 0, 292, 24}));
  EXPECT_EQ(RectOf(f.statusStrip1), (Rect{0, 283, 292, 22}));
  EXPECT_FALSE(f.statusStrip1->isSizeGripEnabled());

  EXPECT_EQ(f.StartPtBtn->text(), "{");
  EXPECT_EQ(f.EndPtBtn->text(), "}");
  EXPECT_EQ(f.StartPtBtn->toolTip(), "Set as start point");
  EXPECT_EQ(f.EndPtBtn->toolTip(), "Set as end point");
  EXPECT_EQ(f.trackBar1->tickPosition(), QSlider::NoTicks);
  EXPECT_EQ(f.trackBar1->minimum(), 0);
  EXPECT_EQ(f.trackBar1->maximum(), 10);
  EXPECT_EQ(f.trackBar1->singleStep(), 1);
  EXPECT_EQ(f.trackBar1->pageStep(), 5);
  EXPECT_EQ(f.pictureBox1->focusPolicy(), Qt::NoFocus);

  struct {
    QLabel* label;
    const char* text;
    const char* tip;
    QSize size;
  } labels[] = {
      {f.RangeLbl, "0:00:00 - 0:00:05", "Current range for export (h:mm:ss)", {97, 17}},
      {f.PositionLbl, "0:00:00", "Current movie position (h:mm:ss)", {49, 17}},
      {f.DurationLbl, "             ", "Total movie duration (h:mm:ss)", {50, 17}},
  };
  for (const auto& l : labels) {
    EXPECT_EQ(l.label->text(), l.text);
    EXPECT_EQ(l.label->toolTip(), l.tip);
    // At least the design size, and wide enough for the text in this font.
    EXPECT_GE(l.label->width(), l.size.width()) << l.text;
    EXPECT_GE(l.label->height(), l.size.height()) << l.text;
    EXPECT_GE(l.label->contentsRect().width(), l.label->fontMetrics().horizontalAdvance(l.text))
        << l.text;
  }
  EXPECT_LT(f.RangeLbl->x(), f.PositionLbl->x());
  EXPECT_LT(f.PositionLbl->x(), f.DurationLbl->x());

  // The state before a movie is opened. The range of 0 to 5000 ms is the one the range label above
  // already shows as 0:00:00 - 0:00:05.
  EXPECT_FALSE(f.HasOpenMovie);
  EXPECT_EQ(f.g_Start, 0);
  EXPECT_EQ(f.g_End, 5000);
  EXPECT_EQ(f.g_dur, 0);
  EXPECT_TRUE(f.CloseWhenDone);
  EXPECT_EQ(f.SaveDlg.Title, "Save Image");
  EXPECT_EQ(f.SaveDlg.Filter, "GIF Files|*.gif");
  EXPECT_EQ(f.SaveDlg.DefaultExt, "gif");
  EXPECT_EQ(f.OpenDlg.Filter, "Common movie formats|*.mpeg;*.mpg;*.avi;*.mov");
}

TEST_F(MainWindow, MenusHoldTheCommandsInOrder) {
  // Turns a menu into plain strings, with "-" for a separator and a suffix for a hidden entry, so
  // one list comparison covers wording, order and visibility.
  auto texts = [](const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
      out << (a->isSeparator() ? QString("-") : a->text()) + (a->isVisible() ? "" : " (hidden)");
    return out;
  };
  EXPECT_EQ(texts(f.menuStrip1->actions()), (QStringList{"&File", "&Export", "About..."}));
  EXPECT_EQ(texts(f.fileToolStripMenuItem->actions()),
            (QStringList{"Open movie...", "(DEBUG) Open still image... (hidden)", "&Exit"}));
  EXPECT_EQ(
      texts(f.exportToGIFToolStripMenuItem->actions()),
      (QStringList{"Export to animated GIF...", "-", "Export current frame to still image GIF...",
                   "Export current frame to PNG...", "Export current frame to JPEG...", "-",
                   "Export animated GIF with choices..."}));
  EXPECT_EQ(texts(f.TrackPopup->actions()),
            (QStringList{"Zoom to current export range", "Zoom normal"}));
  EXPECT_EQ(f.trackBar1->contextMenuPolicy(), Qt::CustomContextMenu);
  // The search goes through all descendants, so an action added to a submenu is checked as well.
  for (QAction* a : f.findChildren<QAction*>())
    EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
}

TEST_F(MainWindow, ConstructorClearsTheCancelRequest) {
  // The flag is global, and the fixture's window was built before this line, so only the
  // constructor of the second window can have cleared it.
  g_WantKill = true;
  TestWindow another(apptest::FakeLibraryPath());
  EXPECT_FALSE(g_WantKill.load());
}

TEST_F(MainWindow, OpeningAMovieSizesTheWindowAndShowsTheFirstFrame) {
  f.g_Start = 1000;
  f.g_End = 90000;  // not clamped to the duration
  OpenFake(320, 240, 30000);
  const Asked& dlg = t.prompts.asked.at(0);
  EXPECT_EQ(dlg.kind, Asked::Open);
  EXPECT_EQ(dlg.filter, "Common movie formats|*.mpeg;*.mpg;*.avi;*.mov");
  EXPECT_EQ(t.prompts.asked.size(), 1u);
  EXPECT_EQ(std::u16string(fake.LastName()), u"A");
  EXPECT_EQ(std::u16string(fake.LastFile()), u"/movies/fake.avi");

  EXPECT_EQ(f.g_dur, 30000);
  EXPECT_EQ(f.trackBar1->maximum(), 30000);
  EXPECT_EQ(f.DurationLbl->text(), "0:00:30");
  EXPECT_EQ(f.g_Start, 1000);
  EXPECT_EQ(f.g_End, 90000);
  EXPECT_EQ(f.RangeLbl->text(), "0:00:00 - 0:00:05");  // only the buttons write it
  EXPECT_EQ(f.PositionLbl->text(), "0:00:00");

  // The frame is 320 - 268 = 52 wider and 240 - 188 = 52 taller than the design's picture. The
  // slider therefore keeps its x and gains 52 in width (208 to 260), the end button moves right to
  // 256 + 52 = 308, and the row below the picture moves down to 234 + 52 = 286.
  EXPECT_EQ(RectOf(f.pictureBox1), (Rect{12, 40, 320, 240}));
  EXPECT_EQ(RectOf(f.trackBar1), (Rect{42, 286, 260, 37}));
  EXPECT_EQ(RectOf(f.StartPtBtn), (Rect{12, 286, 24, 24}));
  EXPECT_EQ(RectOf(f.EndPtBtn), (Rect{308, 286, 24, 24}));
  EXPECT_EQ(f.size(), QSize(292 + 52, 305 + 52));

  // Frame at 0, flipped: the picture's top row is the last row in memory.
  EXPECT_EQ(fake.LastTime(), 0);
  const QImage& img = f.PictureImage();
  ASSERT_EQ(img.size(), QSize(320, 240));
  EXPECT_EQ(img.format(), QImage::Format_RGB32);
  for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {5, 100}, {319, 239}})
    EXPECT_EQ(img.pixel(x, y), 0xFF000000u | fake.Pixel(x, 239 - y, 0)) << x << "," << y;
}

TEST_F(MainWindow, SizeForFrameFollowsTheLayoutRules) {
  // For a frame of w by h the slider is w - 60 wide, the end button stands at x = w - 12, both at
  // y = h + 46, and the window is w + 24 by h + 117. For 640 by 480 that gives 580, 628, 526 and
  // 664 by 597.
  struct {
    int w, h;
    Rect slider, endBtn;
    QSize window;
  } cases[] = {
      {320, 240, {42, 286, 260, 37}, {308, 286, 24, 24}, {344, 357}},
      {268, 188, {42, 234, 208, 37}, {256, 234, 24, 24}, {292, 305}},  // the design itself
      {640, 480, {42, 526, 580, 37}, {628, 526, 24, 24}, {664, 597}},
      {160, 120, {42, 166, 100, 37}, {148, 166, 24, 24}, {184, 237}},
  };
  // One window takes all sizes in turn, growing and shrinking, so a layout that added each change
  // to the last instead of computing it from the frame would drift and fail. The second case must
  // land on the design exactly.
  for (const auto& c : cases) {
    f.SizeForFrame(c.w, c.h);
    EXPECT_EQ(f.pictureBox1->size(), QSize(c.w, c.h));
    EXPECT_EQ(RectOf(f.trackBar1), c.slider) << c.w;
    EXPECT_EQ(RectOf(f.EndPtBtn), c.endBtn) << c.w;
    EXPECT_EQ(f.StartPtBtn->pos(), QPoint(12, c.slider.y)) << c.w;
    EXPECT_EQ(f.size(), c.window) << c.w;
  }
}

// The library lets the movie open before go when asked for another; the
// stand-in refuses every open from here on, so it cannot be opened again
// either: no movie, and no picture of one.
TEST_F(MainWindow, AFailedOpenWarnsAndLeavesNoPictureOfAClosedMovie) {
  OpenFake();
  fake.SetCreateResult(static_cast<int32_t>(0x80004005u));
  // Queued ahead of Open, because the box is raised and answered before Open returns.
  t.prompts.Answer(DialogResult::OK);  // the warning
  EXPECT_FALSE(t.Open("/movies/notamovie.txt"));
  const Asked& a = t.prompts.asked.back();
  EXPECT_EQ(a.kind, Asked::Message);
  EXPECT_EQ(a.text, "Could not load video. The format may not be supported.");
  EXPECT_EQ(a.caption, "Flickerloom");
  EXPECT_EQ(a.buttons, MessageButtons::OK);
  EXPECT_EQ(a.icon, MessageIcon::Warning);
  EXPECT_TRUE(f.PictureImage().isNull());
  // The failed open clears the picture but leaves the duration text of the earlier movie.
  EXPECT_EQ(f.DurationLbl->text(), "0:00:30");
  // Without a movie the slider and the buttons do nothing.
  const int captures = fake.CaptureCount();
  UserScrollTo(7);
  f.StartPtBtn_Click();
  f.EndPtBtn_Click();
  EXPECT_EQ(fake.CaptureCount(), captures);
  EXPECT_EQ(f.RangeLbl->text(), "0:00:00 - 0:00:05");
}

TEST_F(MainWindow, ACancelledOpenDialogChangesNothing) {
  OpenFake();
  t.prompts.Answer(DialogResult::Cancel);
  f.openMovieToolStripMenuItem_Click();
  EXPECT_TRUE(f.HasOpenMovie);
  // The single create is the one from OpenFake, so the cancelled dialog never reached the library.
  EXPECT_EQ(fake.CreateCount(), 1);
}

TEST_F(MainWindow, ALibraryWithoutACaptureIsReportedWhenAFrameIsFirstShown) {
  FakeLibrary partialReset;  // resets the complete copy only; the partial one starts fresh
  TestWindow p(apptest::PartialFakeLibraryPath());
  p.prompts.Answer(DialogResult::OK);
  p.Open("/movies/fake.avi");
  // Entry 0 is the file dialog and entry 1 the only warning. It has to name both the library file
  // and the export that is lacking.
  ASSERT_EQ(p.prompts.asked.size(), 2u);
  const Asked& a = p.prompts.asked[1];
  EXPECT_EQ(a.icon, MessageIcon::Warning);
  EXPECT_NE(a.text.indexOf("libfake_framewell_partial.so"), -1) << a.text.toStdString();
  EXPECT_NE(a.text.indexOf("GetFrameByMSTime"), -1) << a.text.toStdString();
  // No movie to scrub, so no warning per slider move.
  EXPECT_FALSE(p.form->HasOpenMovie);
  apptest::ScrollAsUser(*p.form, 5);
  EXPECT_EQ(p.prompts.asked.size(), 2u);
}

TEST(MainWindowLibrary, ALibraryThatCannotLoadIsReportedInsteadOfTheFormatMessage) {
  TestWindow t("/nonexistent/folder/libframewell.so");
  t.prompts.Answer(DialogResult::OK);
  EXPECT_FALSE(t.Open("/movies/a.avi"));
  ASSERT_EQ(t.prompts.asked.size(), 2u);
  const Asked& a = t.prompts.asked[1];
  EXPECT_EQ(a.icon, MessageIcon::Warning);
  EXPECT_NE(a.text.indexOf("/nonexistent/folder/libframewell.so"), -1) << a.text.toStdString();
  EXPECT_NE(a.text.indexOf("could not be loaded"), -1) << a.text.toStdString();
  // Closing still goes through, with no box.
  t.form->close();
  EXPECT_EQ(t.prompts.asked.size(), 2u);
}

TEST_F(MainWindow, OnlyTheUsersMovesShowFrames) {
  OpenFake();
  UserScrollTo(12345);
  EXPECT_EQ(fake.LastTime(), 12345);
  EXPECT_EQ(f.PositionLbl->text(), "0:00:12");
  // Picture pixel (0, 239) is memory pixel (0, 0), whose blue and green are 0. Only red is left,
  // 12345 / 100 = 123, so the check tells this frame from the one shown at opening.
  EXPECT_EQ(f.PictureImage().pixel(0, 239), 0xFF000000u | fake.Pixel(0, 0, 12345));

  // Real key events, so the slider's own step sizes are used: 12345 + 1 = 12346, then + 5 = 12351.
  QTest::keyClick(f.trackBar1, Qt::Key_Right);  // one small step: 1 ms
  EXPECT_EQ(fake.LastTime(), 12346);
  QTest::keyClick(f.trackBar1, Qt::Key_PageUp);  // one large step: 5 ms
  EXPECT_EQ(fake.LastTime(), 12351);
  EXPECT_EQ(f.trackBar1->value(), 12351);

  const int captures = fake.CaptureCount();
  f.trackBar1->setValue(20000);  // the program's own moves do not refresh
  f.zoomToCurrentExportRangeToolStripMenuItem_Click();
  f.zoomNormalToolStripMenuItem_Click();
  EXPECT_EQ(fake.CaptureCount(), captures);
  // The label still belongs to the last frame fetched, at 12351 ms, although the slider itself has
  // been moved since.
  EXPECT_EQ(f.PositionLbl->text(), "0:00:12");
}

TEST_F(MainWindow, RangeButtonsKeepStartBeforeEnd) {
  // A button sets its end of the range to the slider position p. If that passes the other end, the
  // whole range moves and keeps its length: start 25000 with a length of 10000 gives end 35000,
  // cut to 30000 in a movie that short. Likewise end 5000 with a length of 2000 gives start 3000,
  // while end 4000 with 10000 would give -6000 and is cut to 0. Meeting the other end exactly
  // moves nothing and leaves an empty range.
  struct {
    const char* name;
    int start, end, dur, p;
    bool startButton;
    int wantStart, wantEnd;
    const char* label;
  } cases[] = {
      {"start inside", 10000, 20000, 30000, 15000, true, 15000, 20000, "0:00:15 - 0:00:20"},
      {"start past end moves whole", 10000, 20000, 60000, 25000, true, 25000, 35000,
       "0:00:25 - 0:00:35"},
      {"start past end, cut at movie end", 10000, 20000, 30000, 25000, true, 25000, 30000,
       "0:00:25 - 0:00:30"},
      {"start at end: empty", 10000, 20000, 30000, 20000, true, 20000, 20000, "0:00:20 - 0:00:20"},
      {"end inside", 10000, 20000, 30000, 12000, false, 10000, 12000, "0:00:10 - 0:00:12"},
      {"end before start, cut at 0", 10000, 20000, 30000, 4000, false, 0, 4000,
       "0:00:00 - 0:00:04"},
      {"end before start moves whole", 10000, 12000, 30000, 5000, false, 3000, 5000,
       "0:00:03 - 0:00:05"},
      {"end at start: empty", 10000, 20000, 30000, 10000, false, 10000, 10000, "0:00:10 - 0:00:10"},
      {"end past movie end", 0, 5000, 30000, 30000, false, 0, 30000, "0:00:00 - 0:00:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLibrary again;
    TestWindow w(apptest::FakeLibraryPath());
    again.SetMovie(32, 24, c.dur);
    ASSERT_TRUE(w.Open("/m.avi"));
    w.form->g_Start = c.start;
    w.form->g_End = c.end;
    // The thumb must be set after Open, which gives the slider its maximum; before that the value
    // would be clamped to 10.
    w.form->trackBar1->setValue(c.p);
    QTest::mouseClick(c.startButton ? w.form->StartPtBtn : w.form->EndPtBtn, Qt::LeftButton);
    EXPECT_EQ(w.form->g_Start, c.wantStart);
    EXPECT_EQ(w.form->g_End, c.wantEnd);
    EXPECT_EQ(w.form->RangeLbl->text(), c.label);
  }
}

TEST_F(MainWindow, ZoomsNarrowAndWidenTheSlider) {
  // A thumb outside the range goes to the middle, (10000 + 20000) / 2 = 15000, from either side. A
  // thumb inside it or on one of its ends stays.
  struct {
    int thumb, wantThumb;
  } cases[] = {{5000, 15000}, {12000, 12000}, {25000, 15000}, {10000, 10000}, {20000, 20000}};
  OpenFake(320, 240, 30000);
  for (const auto& c : cases) {
    f.g_Start = 10000;
    f.g_End = 20000;
    // Takes effect unclamped because the slider spans 0 to 30000 here: after opening in the first
    // round, and later through the normal zoom that ends each round.
    f.trackBar1->setValue(c.thumb);
    f.zoomToCurrentExportRangeToolStripMenuItem_Click();
    EXPECT_EQ(f.trackBar1->minimum(), 10000);
    EXPECT_EQ(f.trackBar1->maximum(), 20000);
    EXPECT_EQ(f.trackBar1->value(), c.wantThumb) << c.thumb;
    f.zoomNormalToolStripMenuItem_Click();
    EXPECT_EQ(f.trackBar1->minimum(), 0);
    EXPECT_EQ(f.trackBar1->maximum(), 30000);
    // Widening back does not return the thumb to where it was before the first zoom.
    EXPECT_EQ(f.trackBar1->value(), c.wantThumb);
  }
}

TEST(MainWindowZoom, ZoomsWorkWithoutAMovie) {
  TestWindow t(apptest::FakeLibraryPath());
  // With no movie the default range of 0 to 5000 ms is used.
  t.form->zoomToCurrentExportRangeToolStripMenuItem_Click();
  EXPECT_EQ(t.form->trackBar1->minimum(), 0);
  EXPECT_EQ(t.form->trackBar1->maximum(), 5000);
  EXPECT_EQ(t.form->trackBar1->value(), 0);
  t.form->zoomNormalToolStripMenuItem_Click();
  EXPECT_EQ(t.form->trackBar1->maximum(), 0);  // g_dur of no movie
}

TEST(MakeTimeString, GivesHoursMinutesSeconds) {
  // Fractions of a second are dropped, so 999 ms is still 0:00:00, and hours do not wrap at 24.
  // The largest value, 2147483647 ms, is 2147483 whole seconds: 596 hours (2145600 s), then 1883 s
  // left, which is 31:23.
  struct {
    int32_t ms;
    const char* text;
  } cases[] = {
      {0, "0:00:00"},         {999, "0:00:00"},         {5000, "0:00:05"},
      {59999, "0:00:59"},     {60000, "0:01:00"},       {3599999, "0:59:59"},
      {3600000, "1:00:00"},   {3723000, "1:02:03"},     {36000000, "10:00:00"},
      {90000000, "25:00:00"}, {INT32_MAX, "596:31:23"},
  };
  for (const auto& c : cases) EXPECT_EQ(Form1::MakeTimeString(c.ms), c.text) << c.ms;
}

TEST(MSConvert, KeepsTheLowByteOfEveryCodeUnit) {
  // The high byte of a code unit is dropped without a replacement sign: U+0141 becomes 0x41 and
  // U+4E2D becomes 0x2D, so different names can give the same bytes.
  struct {
    QString in;
    std::vector<unsigned char> out;  // without the terminator
  } cases[] = {
      {"", {}},
      {"/tmp/clip.gif", {'/', 't', 'm', 'p', '/', 'c', 'l', 'i', 'p', '.', 'g', 'i', 'f'}},
      {QString::fromUtf16(u"caf\u00e9"), {'c', 'a', 'f', 0xE9}},
      {QString::fromUtf16(u"\u0141\u4e2d"), {0x41, 0x2D}},
  };
  for (const auto& c : cases) {
    auto bytes = Form1::MSConvert(c.in);
    for (size_t i = 0; i < c.out.size(); ++i)
      EXPECT_EQ(static_cast<unsigned char>(bytes[i]), c.out[i]) << c.in.toStdString() << " @" << i;
    // The byte after the text must be the terminator; for the empty string this is the only byte
    // checked.
    EXPECT_EQ(bytes[c.out.size()], '\0') << c.in.toStdString();
  }
}

TEST(About, TextDecodesToSeventyOnePrintableCharacters) {
  const QString text = Form1::AboutText();
  // Fatal on purpose of order: the length is settled before the characters are examined, and the
  // menu command below must then show this same text.
  ASSERT_EQ(text.size(), 71);
  for (QChar c : text) EXPECT_TRUE(c.isPrint()) << static_cast<int>(c.unicode());
  EXPECT_TRUE(text.startsWith("Flickerloom")) << text.toStdString();

  TestWindow t(apptest::FakeLibraryPath());
  t.prompts.Answer(DialogResult::OK);
  t.form->AboutMI->trigger();
  ASSERT_EQ(t.prompts.asked.size(), 1u);
  EXPECT_EQ(t.prompts.asked[0].text, text);
  EXPECT_EQ(t.prompts.asked[0].caption, "About Flickerloom");
  EXPECT_EQ(t.prompts.asked[0].buttons, MessageButtons::OK);
  EXPECT_EQ(t.prompts.asked[0].icon, MessageIcon::Information);
}

TEST_F(MainWindow, ClosingShutsTheLibraryDownOnce) {
  f.show();
  f.exitToolStripMenuItem->trigger();  // never opened a movie
  // The count must be 1 even though no movie was opened, so the shutdown does not depend on one.
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(fake.ShutDownCount(), 1);
}

TEST_F(MainWindow, ClosingAfterAMovieClosesIt) {
  OpenFake();
  f.show();
  f.close();
  EXPECT_EQ(fake.ShutDownCount(), 1);
  EXPECT_EQ(t.video.GetWidth(Form1::kVideoName), -1);
}

TEST_F(MainWindow, GetRawFrameGivesTheUnflippedFrameOrNothing) {
  EXPECT_EQ(f.GetRawFrame(0), nullptr);  // no movie
  OpenFake(8, 4, 1000);
  auto frame = f.GetRawFrame(700);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(fake.LastTime(), 700);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 8; ++x) {
      uint32_t p;
      // Rows are compared without the 3 - r a flipped picture would need. The copy by memcpy
      // avoids reading a byte buffer through a uint32_t pointer.
      std::memcpy(&p, frame.get() + (r * 8 + x) * 4, 4);
      EXPECT_EQ(p, fake.Pixel(x, r, 700));
    }
  // A frame the library does not deliver reads as zeros, not old memory.
  fake.SetWriteFrames(false);
  // Repeated because a single new block could be zero by chance, while one reused after the last
  // round may hold old bytes.
  for (int i = 0; i < 3; ++i) {
    auto empty = f.GetRawFrame(5000);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(
        std::all_of(empty.get(), empty.get() + 8 * 4 * 4, [](uint8_t b) { return b == 0; }));
  }
  f.UpdateFrame(5000);
  // Zero bytes shown as RGB32 are opaque black.
  EXPECT_EQ(f.PictureImage().pixel(3, 3), 0xFF000000u);
}

TEST_F(MainWindow, HiddenStillImageCommandShowsAPictureAndRestoresTheMovieFilter) {
  QTemporaryDir dir;
  // PNG is lossless, so the picture on show can be compared with this one pixel by pixel.
  QImage still(50, 30, QImage::Format_RGB32);
  still.fill(QColor(10, 200, 30));
  const QString file = dir.filePath("still.png");
  ASSERT_TRUE(still.save(file));
  t.prompts.AnswerFile(file);
  f.dEBUGOpenStillImageToolStripMenuItem->trigger();
  EXPECT_EQ(t.prompts.asked.at(0).filter, "Images|*.jpg;*jpeg;*.bmp;*.png");
  EXPECT_EQ(f.PictureImage(), still);
  EXPECT_EQ(f.pictureBox1->size(), QSize(50, 30));
  // A still image is not a movie: the flag stays false and the library is never asked to create
  // one.
  EXPECT_FALSE(f.HasOpenMovie);
  EXPECT_EQ(fake.CreateCount(), 0);

  // The next "Open movie..." offers movies again.
  OpenFake();
  EXPECT_EQ(t.prompts.asked.at(1).filter, "Common movie formats|*.mpeg;*.mpg;*.avi;*.mov");

  // A file that is no picture leaves the frame on show and says why.
  const QImage shown = f.PictureImage();
  // Two answers in the order they are used: the file for the dialog, then OK for the warning.
  t.prompts.AnswerFile(dir.filePath("missing.png")).Answer(DialogResult::OK);
  f.dEBUGOpenStillImageToolStripMenuItem->trigger();
  EXPECT_EQ(t.prompts.asked.back().kind, Asked::Message);
  EXPECT_EQ(t.prompts.asked.back().icon, MessageIcon::Warning);
  EXPECT_EQ(f.PictureImage(), shown);
  EXPECT_TRUE(f.HasOpenMovie);
}

#ifdef FLICKERLOOM_HAVE_FRAMEWELL
namespace {

// The fixture frames carry their number in the picture, and it is read from grey levels through a
// callback, so the displayed image needs no conversion first.
int FrameNumberShown(const QImage& picture) {
  return fixtures::ReadFrameNumberWith(picture.width(), picture.height(),
                                       [&](int x, int y) { return qGray(picture.pixel(x, y)); });
}

}  // namespace

TEST(MainWindowMovie, OpensAFixtureAndShowsTheFramesTheUserScrollsTo) {
  const QString movie = apptest::FixtureMovie("window_source.avi", 320, 240, 50);  // 25 fps, 2 s
  ASSERT_FALSE(movie.isEmpty());
  TestWindow t(apptest::RealLibraryPath());
  Form1& f = *t.form;
  ASSERT_TRUE(t.Open(movie));
  EXPECT_EQ(t.prompts.asked.size(), 1u);
  EXPECT_EQ(f.g_dur, 2000);
  EXPECT_EQ(f.DurationLbl->text(), "0:00:02");
  EXPECT_EQ(f.trackBar1->maximum(), 2000);
  EXPECT_EQ(f.pictureBox1->size(), QSize(320, 240));
  EXPECT_EQ(f.EndPtBtn->x(), 308);
  EXPECT_EQ(FrameNumberShown(f.PictureImage()), 0);

  // At 25 frames a second each frame lasts 40 ms and the time is rounded down: 1990 / 40 = 49.75
  // shows frame 49, and 440 / 40 is exactly 11.
  for (auto [ms, frame] : {std::pair{1000, 25}, {1990, 49}, {440, 11}}) {
    apptest::ScrollAsUser(f, ms);
    EXPECT_EQ(FrameNumberShown(f.PictureImage()), frame) << ms;
  }
  auto raw = f.GetRawFrame(1200);
  ASSERT_NE(raw, nullptr);
  // 1200 / 40 = 30, read straight from the raw buffer rather than from the picture.
  EXPECT_EQ(fixtures::ReadFrameNumber(raw.get(), 320, 240, true), 30);

  // A second movie replaces the first and resizes the window.
  const QString small = apptest::FixtureMovie("window_small.mov", 160, 120, 25, "mjpeg");
  // Opened in the same window without closing the first movie, so size, duration and frame must
  // all be replaced; 25 frames at 40 ms make 1000 ms.
  ASSERT_TRUE(t.Open(small));
  EXPECT_EQ(f.pictureBox1->size(), QSize(160, 120));
  EXPECT_EQ(f.g_dur, 1000);
  EXPECT_EQ(FrameNumberShown(f.PictureImage()), 0);
}

TEST(MainWindowMovie, AFileThatIsNoMovieGivesTheFormatMessage) {
  QTemporaryDir dir;
  const QString notMovie = dir.filePath("notes.avi");
  {
    // The inner scope closes the file, which flushes the text to disk before the library reads it.
    QFile file(notMovie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is plain text, not a movie\n");
  }
  TestWindow t(apptest::RealLibraryPath());
  t.prompts.Answer(DialogResult::OK);
  EXPECT_FALSE(t.Open(notMovie));
  ASSERT_EQ(t.prompts.asked.size(), 2u);
  EXPECT_EQ(t.prompts.asked[1].text, "Could not load video. The format may not be supported.");
  EXPECT_EQ(t.prompts.asked[1].caption, "Flickerloom");
  EXPECT_TRUE(t.form->PictureImage().isNull());
}
#endif
