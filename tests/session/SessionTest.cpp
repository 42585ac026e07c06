// The window on a real X server with a window manager, as a user meets it:
// movies dropped on it, a large movie on a 1280x1024 screen, the window's
// place after an export. Run by run-on-xvfb; elsewhere (no window manager)
// the tests are skipped.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/Form1.h"
#include "app/OptionsForm.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/GifProbe.h"

using apptest::TestWindow;

namespace {

QRect ScreenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // Framed by the window manager: its border is known.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frameGeometry() != f.geometry(); }))
        << "no window manager framed the window";
  }

  // Drops `movie` on the window and waits until the window manager has
  // applied the window's new size.
  void DropMovie(const QString& movie) {
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_TRUE(apptest::DropOnWindow(f, apptest::UrlDrop({movie})));
    ASSERT_TRUE(f.HasOpenMovie);
    Settle();
  }
  // Lets the window manager's answers to the last changes arrive.
  void Settle() {
    QTest::qWait(300);
    QCoreApplication::processEvents();
  }

  TestWindow t{apptest::RealLibraryPath()};
  Form1& f = *t.form;
};

}  // namespace

TEST_F(Session, ALargeMovieDroppedOnTheWindowLeavesEveryControlOnTheScreen) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 1024));
  DropMovie(apptest::FixtureMovie("session_720p.avi", 1280, 720, 25));
  const QSize shown = f.pictureBox1->size();
  EXPECT_LT(shown.width(), 1280);
  EXPECT_LE(std::abs(shown.width() * 720 - shown.height() * 1280), 1280);
  EXPECT_EQ(f.PictureImage().size(), QSize(1280, 720));

  const QRect area = ScreenArea();
  EXPECT_TRUE(area.contains(f.frameGeometry()))
      << f.frameGeometry().x() << "," << f.frameGeometry().y() << " " << f.frameGeometry().width()
      << "x" << f.frameGeometry().height();
  for (QWidget* w : std::initializer_list<QWidget*>{f.menuStrip1, f.pictureBox1, f.StartPtBtn,
                                                    f.trackBar1, f.EndPtBtn, f.statusStrip1}) {
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(area.contains(global))
        << w->metaObject()->className() << " at " << global.x() << "," << global.y();
  }
}

TEST_F(Session, AfterAnAnimatedExportTheWindowIsBackWhereItWas) {
  // The window grows after the manager placed it, as when a movie is opened.
  DropMovie(apptest::FixtureMovie("session_small.avi", 640, 480, 25));
  const QPoint before = f.geometry().topLeft();
  f.g_Start = 0;
  f.g_End = 300;
  QTemporaryDir dir;
  const QString out = dir.filePath("back.gif");
  t.prompts.AnswerFile(out)
      .AnswerOptions(DialogResult::OK,
                     [](OptionsForm& o) { o.CloseWhenDoneCBox->setChecked(false); })
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  f.ExportAnimMI_Click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  Settle();
  EXPECT_EQ(f.geometry().topLeft(), before);
  EXPECT_EQ(gifprobe::Read(QFile::encodeName(out).toStdString()).images.size(), 3u);
}
