// The editor in "Export with Choices": the timeline with its marks and
// frame-accurate steps, the picture at the position with the crop drawn on
// it, and the choices they make.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <string>
#include <vector>

#include "app/ChoicesForm.h"
#include "app/CropView.h"
#include "app/Form1.h"
#include "app/ProgressForm.h"
#include "app/Timeline.h"
#include "engine/ExportChoices.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/GifProbe.h"

using apptest::FakeLibrary;
using apptest::TestWindow;

namespace {

// ---- The timeline by itself ----------------------------------------------------

struct FrameCase {
  const char* name;
  int32_t duration;
  int64_t frames;  // as the library counts them; 0: unknown
  // What FrameCount() must answer. It equals the library's count where there is one; with 0 the
  // timeline falls back on 25 frames a second, so 1000 ms counts as 25 frames.
  int64_t wantCount;
};

// Runs the same walk over whole and fractional frame lengths, where rounding would show: 40 ms a
// frame for the 25 fps movie, but about 33.37 ms for 10010 ms in 300 frames.
class TimelineFrames : public ::testing::TestWithParam<FrameCase> {};

// Every frame has a first millisecond, and one millisecond before it the
// movie still shows the frame before: stepping lands on each frame in turn.
TEST_P(TimelineFrames, EveryStepShowsTheNextFrame) {
  const FrameCase& c = GetParam();
  Timeline t;
  t.SetMovie(c.duration, c.frames);
  // An assertion that ends the test, since both loops below and the last checks take their bounds
  // from this count.
  ASSERT_EQ(t.FrameCount(), c.wantCount);
  EXPECT_EQ(t.TimeOfFrame(0), 0);
  // Starts at 1 because frame 0 has no millisecond before it. At 33.37 ms a frame, frame 1 has to
  // start at 34: 33 still belongs to frame 0, and a start rounded down to 33 would fail the first
  // check.
  for (int64_t f = 1; f < t.FrameCount(); ++f) {
    const int32_t ms = t.TimeOfFrame(f);
    ASSERT_EQ(t.FrameAt(ms), f) << "frame " << f << " at " << ms;
    ASSERT_EQ(t.FrameAt(ms - 1), f - 1) << "frame " << f << " at " << ms;
  }
  // One step at a time from the start to the last frame, never past it.
  t.SetPosition(0);
  // Walks by position instead of by frame number, so a step that added a rounded frame length
  // would drift away from the frames and be caught.
  for (int64_t f = 1; f < t.FrameCount(); ++f) {
    t.StepFrames(1);
    ASSERT_EQ(t.FrameAt(t.Position()), f);
  }
  t.StepFrames(1);
  EXPECT_EQ(t.FrameAt(t.Position()), t.FrameCount() - 1);
  // Also shows that the step past the end left nothing over: three back from the last frame, count
  // - 1, is count - 4. With 50 frames that is 49 to 46.
  t.StepFrames(-3);
  EXPECT_EQ(t.FrameAt(t.Position()), t.FrameCount() - 4);
}

INSTANTIATE_TEST_SUITE_P(Movies, TimelineFrames,
                         ::testing::Values(FrameCase{"pal_25fps", 2000, 50, 50},
                                           FrameCase{"ntsc_29_97fps", 10010, 300, 300},
                                           FrameCase{"film_23_976fps", 5005, 120, 120},
                                           FrameCase{"uncounted_as_25fps", 1000, 0, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  // Kept as an int and cast back to Qt::Key where the key is sent.
  int key;
  Qt::KeyboardModifiers modifiers;
  int32_t want;  // position after the key, from 2000 in a range 1500..4000
};

class TimelineKeys : public ::testing::TestWithParam<KeyCase> {};

// Each case starts afresh at 2000, which is the start of frame 50, so one frame either way gives
// 2040 or 1960. Shift+Left ends at 1000, before the range's start at 1500: the marks do not hold
// the position in, they only say where Home and End go.
TEST_P(TimelineKeys, MoveThePosition) {
  const KeyCase& c = GetParam();
  Timeline t;
  t.SetMovie(10000, 250);  // 40 ms a frame
  // Marks away from 0 and 10000, so that Home and End going to the ends of the movie instead would
  // fail.
  t.SetRange(1500, 4000);
  t.SetPosition(2000);
  QTest::keyClick(&t, Qt::Key(c.key), c.modifiers);
  EXPECT_EQ(t.Position(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TimelineKeys,
    ::testing::Values(KeyCase{"right_one_frame", Qt::Key_Right, Qt::NoModifier, 2040},
                      KeyCase{"left_one_frame", Qt::Key_Left, Qt::NoModifier, 1960},
                      KeyCase{"shift_right_one_second", Qt::Key_Right, Qt::ShiftModifier, 3000},
                      KeyCase{"shift_left_one_second", Qt::Key_Left, Qt::ShiftModifier, 1000},
                      KeyCase{"home_the_start", Qt::Key_Home, Qt::NoModifier, 1500},
                      KeyCase{"end_the_end", Qt::Key_End, Qt::NoModifier, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// Delivers a wheel turn straight to the widget, and it has been handled when this returns. The
// delta is in Qt's angle units, 120 for a usual notch; the pixel delta is left empty, so only the
// angle can count.
void Wheel(QWidget* w, int delta) {
  QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

TEST(TimelineWheel, ANotchIsOneFrameAndSmallerTurnsAddUp) {
  Timeline t;
  t.SetMovie(10000, 250);
  t.SetPosition(2000);
  Wheel(&t, -120);  // towards the user: on
  EXPECT_EQ(t.Position(), 2040);
  Wheel(&t, 120);
  EXPECT_EQ(t.Position(), 2000);
  // Half a notch moves nothing but is remembered; the second half completes -120 and gives the one
  // step.
  Wheel(&t, -60);
  EXPECT_EQ(t.Position(), 2000);
  Wheel(&t, -60);
  EXPECT_EQ(t.Position(), 2040);
}

TEST(TimelinePlay, SpacePlaysTheTimesInALoopAndPausesThem) {
  Timeline t;
  t.SetMovie(10000, 250);
  // The times handed over are the positions that play visits, in this order. The position starts
  // elsewhere, so the check for 1000 below proves that Space jumps to the first of them.
  t.SetPlayback({1000, 1100, 1200}, 100);
  QTest::keyClick(&t, Qt::Key_Space);
  ASSERT_TRUE(t.Playing());
  EXPECT_EQ(t.Position(), 1000);
  std::vector<int32_t> shown;
  // PlayTick is called by hand, so the test need not wait for a clock. Four ticks over three times
  // are enough to pass the end: 1100, 1200, back to 1000, then 1100.
  for (int i = 0; i < 4; ++i) {
    t.PlayTick();
    shown.push_back(t.Position());
  }
  EXPECT_EQ(shown, (std::vector<int32_t>{1100, 1200, 1000, 1100}));
  QTest::keyClick(&t, Qt::Key_Space);
  EXPECT_FALSE(t.Playing());
  EXPECT_EQ(t.Position(), 1100);  // paused where it was
}

// A drag that starts on a mark moves the mark, snapped to a frame's start;
// one elsewhere moves the position.
TEST(TimelineDrag, AMarkFollowsTheMouseOntoAFrame) {
  Timeline t;
  // The bar has 8 px free at each side, hence 516 - 16 = 500 px, and hence the 8 added to every x
  // below.
  t.resize(516, t.sizeHint().height());  // 500 px of bar for 10 s: 20 ms a pixel
  t.SetMovie(10000, 300);                // 33.3 ms a frame
  t.SetRange(2000, 6000);
  // Collects each range the timeline reports. A drag may report several on its way, so only the
  // last is compared with the final marks.
  std::vector<std::pair<int32_t, int32_t>> told;
  QObject::connect(&t, &Timeline::RangeChanged, [&](int32_t s, int32_t e) {
    told.push_back({s, e});
  });
  const int y = 10;
  QTest::mousePress(&t, Qt::LeftButton, Qt::NoModifier, QPoint(8 + 100, y));  // the start mark
  // 151 px at 20 ms is 3020 ms, which is not the start of a frame at 33.3 ms each, so the mark has
  // to be snapped to a neighbour.
  QTest::mouseMove(&t, QPoint(8 + 151, y));
  QTest::mouseRelease(&t, Qt::LeftButton, Qt::NoModifier, QPoint(8 + 151, y));
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(t.RangeEnd(), 6000);
  // Snapping a time that is already a frame's start gives the same time back, so equality here
  // proves the mark sits on a frame. The tolerance of 40 on the next line leaves room for a snap
  // to either side.
  EXPECT_EQ(t.RangeStart(), t.Snap(t.RangeStart()));
  EXPECT_NEAR(t.RangeStart(), 3020, 40);
  EXPECT_EQ(told.back(), std::make_pair(t.RangeStart(), 6000));
  EXPECT_EQ(t.Position(), t.RangeStart());  // the picture shows the mark dragged

  // Emptied so that the click can be shown to report no range. It lands at 400 px, or 8000 ms,
  // well away from the marks near 3020 and 6000.
  told.clear();
  QTest::mouseClick(&t, Qt::LeftButton, Qt::NoModifier, QPoint(8 + 400, y));
  EXPECT_TRUE(told.empty());
  EXPECT_NEAR(t.Position(), 8000, 40);
}

// ---- The crop by itself ----------------------------------------------------------

TEST(CropDrag, CornersEdgesAndInsideReshapeAndMoveTheCrop) {
  CropView v;
  v.resize(400, 300);
  v.SetPictureSize(QSize(800, 600));  // shown at half size
  ASSERT_DOUBLE_EQ(v.Scale(), 0.5);
  // Points are given in picture pixels and converted by the view. At half size, even coordinates
  // fall on whole widget pixels, so the wanted rectangles can be exact.
  auto drag = [&](QPoint from, QPoint to) {  // in picture pixels
    QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, v.ToWidget(from));
    QTest::mouseMove(&v, v.ToWidget(to));
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, v.ToWidget(to));
  };
  // The order matters: rows without an aspect start from the crop the row before left behind. The
  // move against the side begins at 0, 100 with a width of 500, and 600 to the right is cut to x =
  // 800 - 500 = 300. Rows with an aspect start from a fresh crop at the top left, 320x180 for
  // 16:9. There a drag of 320 by 200 gives 320x180, and the square's corner pulled by 100 and 20
  // follows the larger pull to 420.
  const struct {
    const char* name;
    QSize aspect;
    QPoint from, to;
    QRect want;
  } cases[] = {
      {"bottom right corner in", {0, 0}, {800, 600}, {600, 400}, {0, 0, 600, 400}},
      {"left edge in", {0, 0}, {0, 200}, {100, 250}, {100, 0, 500, 400}},
      {"moved from inside", {0, 0}, {300, 200}, {200, 300}, {0, 100, 500, 400}},
      {"moved against the side", {0, 0}, {300, 300}, {900, 300}, {300, 100, 500, 400}},
      {"a new one drawn outside", {0, 0}, {20, 20}, {220, 120}, {20, 20, 200, 100}},
      {"a new one of 16:9", {16, 9}, {400, 300}, {720, 500}, {400, 300, 320, 180}},
      {"corner of 1:1 kept square", {1, 1}, {320, 320}, {420, 340}, {0, 0, 420, 420}},
  };
  v.SetCrop(QRect(0, 0, 800, 600));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A size of 0x0 is empty to Qt and stands here for a free shape.
    if (c.aspect.isEmpty())
      v.SetAspect(0, 0);
    else {
      // Aspect set on a crop already of that aspect: it stays.
      v.SetCrop(QRect(QPoint(0, 0), c.aspect.scaled(320, 320, Qt::KeepAspectRatio)));
      v.SetAspect(c.aspect.width(), c.aspect.height());
    }
    std::vector<QRect> told;
    // Connected only after the crop and aspect are set, so that what is recorded comes from the
    // drag alone.
    auto connection =
        QObject::connect(&v, &CropView::CropChanged, [&](QRect r) { told.push_back(r); });
    drag(c.from, c.to);
    // The slot holds a reference to this round's vector while the view lives on through all
    // rounds; left connected, it would write to a vector that is gone.
    QObject::disconnect(connection);
    EXPECT_EQ(v.Crop(), c.want);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), v.Crop());
  }
}

// The side that limits the shape is kept and the other is cut equally at both ends: 1:1 of 640x360
// is 360 wide at x = (640 - 360) / 2 = 140. For 9:16 the width 202.5 becomes 203 and the offset
// 218.5 becomes 218. The last row shows that the result is placed within the given rectangle, not
// within the whole picture: y = 100 + 25.
TEST(CropAspect, APresetTakesTheLargestOfItsShapeAboutTheCentre) {
  const struct {
    const char* name;
    QRect from;
    QSize aspect;
    QRect want;
  } cases[] = {
      {"1:1 of 640x360", {0, 0, 640, 360}, {1, 1}, {140, 0, 360, 360}},
      {"16:9 of 640x480", {0, 0, 640, 480}, {16, 9}, {0, 60, 640, 360}},
      {"9:16 of 640x360", {0, 0, 640, 360}, {9, 16}, {218, 0, 203, 360}},
      {"4:3 of a crop", {100, 100, 200, 200}, {4, 3}, {100, 125, 200, 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CropView::FitAspect(c.from, c.aspect), c.want);
  }
}

// ---- In the dialog ----------------------------------------------------------------

// The editor over the stand-in library (frames made on call).
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The form keeps its choices from one dialog to the next, so without this a crop or rate set
    // by an earlier test would be the start of the next one.
    ChoicesForm::ForgetChoices();  // the first choices
    fake.SetMovie(64, 48, 20000);  // 500 frames of 40 ms
    ASSERT_TRUE(t.Open("/movies/clip.avi"));
    // Neither mark is a frame's start: 1500 / 40 is 37.5 and 2750 / 40 is 68.75. The labels must
    // therefore round down, to frames 37 and 68.
    f.g_Start = 1500;
    f.g_End = 2750;
  }
  // Queues the answer first and then triggers the menu item, because the dialog is answered from
  // within trigger(): act has run by the time this returns. It gets the dialog already shown, and
  // the dialog's own result is handed back as the answer. The dialog must not be used after act
  // ends.
  void WithDialog(std::function<void(ChoicesForm&)> act) {
    t.prompts.AnswerChoices([act](ChoicesForm& d) {
      d.show();
      act(d);
      return DialogResultFromCode(d.result());
    });
    f.ExportChoicesMI->trigger();
  }
  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  // Has to stay below t, since members are initialised in the order they are declared and this one
  // is taken from the window's form.
  Form1& f = *t.form;
};

TEST_F(Editor, TheTimelineStartsAtTheMarksAndSaysWhereItIs) {
  WithDialog([&](ChoicesForm& d) {
    EXPECT_EQ(d.TimelineBar->Duration(), 20000);
    EXPECT_EQ(d.TimelineBar->FrameCount(), 500);
    EXPECT_EQ(d.TimelineBar->RangeStart(), 1500);
    EXPECT_EQ(d.TimelineBar->RangeEnd(), 2750);
    EXPECT_EQ(d.TimelineBar->Position(), 1500);
    EXPECT_EQ(d.PositionLbl->text(), "0:00:01.500, frame 37 of 500");
    EXPECT_EQ(d.MarksLbl->text(), "Start 0:00:01.500 (frame 37), end 0:00:02.750 (frame 68)");
    // The picture is the frame at the position (the stand-in's red is the time / 100).
    EXPECT_EQ(d.Picture->Image().size(), QSize(64, 48));
    EXPECT_EQ(qRed(d.Picture->Image().pixel(0, 0)), 15);

    // Typed times move the marks; dragged marks write the times.
    d.StartEdit->setText("0:00:03");
    d.EndEdit->setText("0:00:05.5");
    EXPECT_EQ(d.TimelineBar->RangeStart(), 3000);
    EXPECT_EQ(d.TimelineBar->RangeEnd(), 5500);
    QTest::keyClick(d.TimelineBar, Qt::Key_Right);
    EXPECT_EQ(d.TimelineBar->Position(), 1520);  // frame 38
    // The range is 2500 long and an end at 1520 would put its start at -980, so the start stops at
    // 0 and the range becomes 1520 long.
    d.EndHereBtn->click();                       // before the start: the range moves back whole
    EXPECT_EQ(d.StartEdit->text(), "0:00:00.000");
    EXPECT_EQ(d.EndEdit->text(), "0:00:01.520");
    // The position equals the end, which would leave an empty range. The length of 1520 is kept
    // instead, giving an end at 3040.
    d.StartHereBtn->click();  // at the end: the range moves on whole
    EXPECT_EQ(d.StartEdit->text(), "0:00:01.520");
    EXPECT_EQ(d.EndEdit->text(), "0:00:03.040");
    const flickerloom::ExportChoices c = d.Choices();
    EXPECT_EQ(c.start_ms, 1520);
    EXPECT_EQ(c.end_ms, 3040);
  });
}

TEST_F(Editor, PlayShowsTheRangeAtTheGifsRateInALoop) {
  WithDialog([&](ChoicesForm& d) {
    d.RateCombo->setCurrentIndex(d.RateCombo->findData(25));  // 4 fps: 250 ms a frame
    // The end mark is not part of the loop: 1500 + 5 * 250 is 2750, the end itself, so the fifth
    // time, 2500, is the last.
    const std::vector<int32_t> want = {1500, 1750, 2000, 2250, 2500};
    EXPECT_EQ(d.PlayTimes(), want);
    QTest::keyClick(d.TimelineBar, Qt::Key_Space);
    ASSERT_TRUE(d.TimelineBar->Playing());
    EXPECT_EQ(d.PlayBtn->text(), "Pause");
    std::vector<int32_t> shown = {d.TimelineBar->Position()};
    // Reads the time back from the picture, whole hundreds only: 1750 gives 17. This shows that
    // the frame was really fetched for each tick and not just the position moved.
    auto red = [&] { return qRed(d.Picture->Image().pixel(0, 0)); };
    std::vector<int> fetched = {red()};
    // As many ticks as there are times, so the last one brings the loop round to 1500 again.
    for (size_t i = 0; i < want.size(); ++i) {
      d.TimelineBar->PlayTick();
      shown.push_back(d.TimelineBar->Position());
      fetched.push_back(red());
    }
    EXPECT_EQ(shown, (std::vector<int32_t>{1500, 1750, 2000, 2250, 2500, 1500}));
    EXPECT_EQ(fetched, (std::vector<int>{15, 17, 20, 22, 25, 15}));
    d.PlayBtn->click();
    EXPECT_FALSE(d.TimelineBar->Playing());
    EXPECT_EQ(d.PlayBtn->text(), "P&lay");
  });
}

// A save has the movie to itself: the loop being played stops while it runs.
TEST_F(Editor, ASavePausesPlay) {
  QTemporaryDir dir;
  Timeline* timeline = nullptr;
  // Starts as true, so the test also fails if the progress answer never runs.
  bool playingDuringSave = true;
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        // Borrowed from the dialog for the progress answer further down. The save runs inside
        // SaveBtn_Click, while the dialog is still open, so the pointer is good when it is read
        // there.
        timeline = d.TimelineBar;
        d.PlayBtn->click();
        EXPECT_TRUE(d.TimelineBar->Playing());
        d.SaveBtn_Click();
        return DialogResultFromCode(d.result());
      })
      .AnswerFile(dir.filePath("while-playing.gif"))
      .AnswerProgress([&](ProgressForm& p) {
        playingDuringSave = timeline->Playing();
        return apptest::ScriptedPrompts::RunForReal(p);
      });
  f.ExportChoicesMI->trigger();
  // All three prompts were used, which means the save really got as far as its progress window.
  EXPECT_EQ(t.prompts.Pending(), 0u);
  EXPECT_FALSE(playingDuringSave);
}

TEST_F(Editor, TheCropFieldsAndTheRectangleKeepInStep) {
  WithDialog([&](ChoicesForm& d) {
    EXPECT_TRUE(d.Picture->IsWholePicture());
    // The whole picture is stored as an empty crop, not as 64x48 at 0, 0, though the fields show
    // the full size.
    EXPECT_EQ(d.Choices().crop, flickerloom::CropRect{});
    EXPECT_EQ(d.CropWSpin->value(), 64);
    EXPECT_EQ(d.CropHSpin->value(), 48);

    // Typed: the rectangle follows, and the GIF's width is the crop's.
    d.CropWSpin->setValue(32);
    d.CropXSpin->setValue(10);
    EXPECT_EQ(d.Picture->Crop(), QRect(10, 0, 32, 48));
    // CropRect lists width and height first and then x and y, the other way round from QRect.
    EXPECT_EQ(d.Choices().crop, (flickerloom::CropRect{32, 48, 10, 0}));
    EXPECT_EQ(d.WidthSpin->value(), 32);
    // 0 means that no width was chosen: the field shows the crop's 32, but the choice stays free
    // to follow the crop.
    EXPECT_EQ(d.Choices().width, 0);
    // A position past the side is pulled in.
    d.CropXSpin->setValue(60);
    EXPECT_EQ(d.Picture->Crop(), QRect(32, 0, 32, 48));
    EXPECT_EQ(d.CropXSpin->value(), 32);

    // An aspect reshapes it and holds for typed sides.
    d.AspectCombo->setCurrentIndex(d.AspectCombo->findText("1:1"));
    EXPECT_EQ(d.Picture->Crop(), QRect(32, 8, 32, 32));
    EXPECT_EQ(d.CropHSpin->value(), 32);
    d.CropWSpin->setValue(20);
    EXPECT_EQ(d.Picture->Crop().size(), QSize(20, 20));

    // Dragged: the fields follow.
    const QRect before = d.Picture->Crop();
    const QPoint inside = d.Picture->ToWidget(before.center());
    QTest::mousePress(d.Picture, Qt::LeftButton, Qt::NoModifier, inside);
    // The mouse moves in widget pixels, so 10 picture pixels are multiplied by the scale.
    QTest::mouseMove(d.Picture, inside - QPoint(int(10 * d.Picture->Scale()), 0));
    QTest::mouseRelease(d.Picture, Qt::LeftButton, Qt::NoModifier,
                        inside - QPoint(int(10 * d.Picture->Scale()), 0));
    EXPECT_EQ(d.Picture->Crop(), before.translated(-10, 0));
    EXPECT_EQ(d.CropXSpin->value(), before.x() - 10);

    d.WholePictureBtn->click();
    EXPECT_TRUE(d.Picture->IsWholePicture());
    EXPECT_EQ(d.Choices().crop, flickerloom::CropRect{});
    EXPECT_EQ(d.WidthSpin->value(), 64);
  });
}

TEST_F(Editor, TheCropIsMeasuredInDisplayPixels) {
  // The frames stay 64 wide while the movie is to be shown 85 wide. The picture, the field's limit
  // and the crop must all go by the 85.
  fake.SetDisplaySize(85, 48);  // wide pixels
  ASSERT_TRUE(t.Open("/movies/wide.avi"));
  WithDialog([&](ChoicesForm& d) {
    EXPECT_EQ(d.PictureSize(), QSize(85, 48));
    EXPECT_EQ(d.Picture->PictureSize(), QSize(85, 48));
    EXPECT_EQ(d.Picture->Image().size(), QSize(85, 48));
    EXPECT_EQ(d.CropWSpin->maximum(), 85);
    // A width of 48 with the full height of 48 is a square as seen on the screen, and it is kept
    // in those units in the choices.
    d.CropWSpin->setValue(48);
    EXPECT_EQ(d.Choices().crop, (flickerloom::CropRect{48, 48, 0, 0}));
  });
}

// The crop dragged on the picture is the GIF's picture: its size, and the
// bytes the core writes for the same choices.
TEST_F(Editor, ADraggedCropWritesAGifOfTheCropsSize) {
  QTemporaryDir dir;
  const QString out = dir.filePath("cropped.gif");
  // Copied out of the dialog just before saving, because the second export below runs when the
  // dialog is closed.
  flickerloom::ExportChoices chosen;
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        d.show();
        // The corner is the point just past the last pixel, 64, 48, not 63, 47.
        const QPoint corner = d.Picture->ToWidget(QPoint(64, 48));
        const QPoint to = d.Picture->ToWidget(QPoint(40, 30));
        QTest::mousePress(d.Picture, Qt::LeftButton, Qt::NoModifier, corner);
        QTest::mouseMove(d.Picture, to);
        QTest::mouseRelease(d.Picture, Qt::LeftButton, Qt::NoModifier, to);
        EXPECT_EQ(d.Picture->Crop(), QRect(0, 0, 40, 30));
        EXPECT_EQ(d.HeightLbl->text(), "× 30 px (aspect kept)");
        chosen = d.Choices();
        d.SaveBtn_Click();
        return DialogResultFromCode(d.result());
      })
      .AnswerFile(out)
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  f.ExportChoicesMI->trigger();
  EXPECT_EQ(t.prompts.Pending(), 0u);
  EXPECT_EQ(chosen.crop, (flickerloom::CropRect{40, 30, 0, 0}));
  const gifprobe::Gif g = gifprobe::Read(QFile::encodeName(out).toStdString());
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.width, 40);
  EXPECT_EQ(g.height, 30);

  const QString core = dir.filePath("core.gif");
  // The export takes pointers to these, so they must outlive the call; kill stays false and the
  // export can run to its end.
  std::atomic<float> percent{0};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false}, kill{false};
  const flickerloom::ExportResult r =
      flickerloom::RunChoicesExport(f.MovieSource(), chosen, Form1::FileNameForWriting(core),
                                    {&percent, &step, &finished, &kill}, 1);
  ASSERT_EQ(r.status, flickerloom::ExportStatus::Done) << r.error_text;
  // Equal bytes show that the dialog passes its choices on unchanged, and depend on the export
  // giving the same output for the same input.
  EXPECT_EQ(gifprobe::Read(QFile::encodeName(core).toStdString()).bytes, g.bytes);
}

// ---- Over the real library -----------------------------------------------------------

int NumberShown(const QImage& picture) {
  return fixtures::ReadFrameNumberWith(picture.width(), picture.height(),
                                       [&](int x, int y) { return qGray(picture.pixel(x, y)); });
}

TEST(EditorOverAMovie, EachStepShowsTheNextFrameOfTheMovie) {
  const QString movie = apptest::FixtureMovie("editor_steps.avi", 320, 240, 50);  // 25 fps
  ASSERT_FALSE(movie.isEmpty());
  TestWindow t(apptest::RealLibraryPath());
  ASSERT_TRUE(t.Open(movie));
  // At 40 ms a frame the marks fall on frames 10 and 40, where Home and End go in the steps below.
  t.form->g_Start = 400;  // frame 10
  t.form->g_End = 1600;
  t.prompts.AnswerChoices([&](ChoicesForm& d) {
    d.show();
    EXPECT_EQ(d.TimelineBar->FrameCount(), 50);
    EXPECT_EQ(NumberShown(d.Picture->Image()), 10);
    // Each step starts where the one before ended. Shift+Right is one second, 25 frames, so 11
    // becomes 36; the last Left goes from the start mark to 9, outside the range.
    const struct {
      const char* name;
      int key;
      Qt::KeyboardModifiers modifiers;
      int frame;
    } steps[] = {
        {"right", Qt::Key_Right, Qt::NoModifier, 11},
        {"right", Qt::Key_Right, Qt::NoModifier, 12},
        {"left", Qt::Key_Left, Qt::NoModifier, 11},
        {"shift right", Qt::Key_Right, Qt::ShiftModifier, 36},
        {"end", Qt::Key_End, Qt::NoModifier, 40},
        {"left", Qt::Key_Left, Qt::NoModifier, 39},
        {"home", Qt::Key_Home, Qt::NoModifier, 10},
        {"left", Qt::Key_Left, Qt::NoModifier, 9},
    };
    // The picture, the position and the label are checked separately, since any of them could be a
    // frame off while the others are right.
    for (const auto& s : steps) {
      QTest::keyClick(d.TimelineBar, Qt::Key(s.key), s.modifiers);
      EXPECT_EQ(NumberShown(d.Picture->Image()), s.frame) << s.name;
      EXPECT_EQ(d.TimelineBar->FrameAt(d.TimelineBar->Position()), s.frame) << s.name;
      EXPECT_NE(d.PositionLbl->text().indexOf(QString("frame %1 of 50").arg(s.frame)), -1)
          << d.PositionLbl->text().toStdString();
    }
    // Cancelled, so no file name or progress is asked for and the one queued answer is all that is
    // used.
    return DialogResult::Cancel;
  });
  t.form->ExportChoicesMI->trigger();
  EXPECT_EQ(t.prompts.Pending(), 0u);
}

}  // namespace
