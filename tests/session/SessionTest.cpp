// The window on a real X server with a window manager, as a user meets it:
// movies dropped on it, a large movie on a 1280x1024 screen, the window's
// place after an export. Run by run-on-xvfb; elsewhere (no window manager)
// the tests are skipped.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMovie>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/ChoicesForm.h"
#include "app/ChoicesSave.h"
#include "app/CropView.h"
#include "app/Form1.h"
#include "app/OptionsForm.h"
#include "app/SavedNote.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/GifProbe.h"

using apptest::TestWindow;

namespace {

QRect ScreenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// With FLICKERLOOM_SHOTS set to a folder, saves what the screen shows of
// `window`, its frame included, as NAME.png there (scripts/screenshots).
void Screenshot(QWidget* window, const char* name) {
  const QByteArray folder = qgetenv("FLICKERLOOM_SHOTS");
  if (folder.isEmpty()) return;
  QTest::qWait(300);  // let it paint
  const QRect r = window->frameGeometry();
  const QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  EXPECT_TRUE(shot.save(QString::fromLocal8Bit(folder) + "/" + name + ".png")) << name;
}

// Every control of `window` lies inside the screen's free area; one inside a
// scroll area once it is scrolled into view (the area's viewport itself on
// the screen), as a user reaches it.
void ExpectWhollyOnScreen(QWidget* window) {
  const QRect area = ScreenArea();
  const QRect outer = window->frameGeometry();
  EXPECT_TRUE(area.contains(outer))
      << window->windowTitle().toStdString() << " at " << outer.x() << "," << outer.y() << " "
      << outer.width() << "x" << outer.height();
  // Where the scroll areas stood: put back once every control was seen.
  std::vector<std::pair<QScrollArea*, QPoint>> stood;
  for (QScrollArea* s : window->findChildren<QScrollArea*>())
    stood.push_back({s, {s->horizontalScrollBar()->value(), s->verticalScrollBar()->value()}});
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->isWindow()) continue;
    QScrollArea* scroll = nullptr;
    for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget())
      if (auto* s = qobject_cast<QScrollArea*>(up);
          s && s->widget() && s->widget()->isAncestorOf(w))
        scroll = s;
    if (scroll) {
      scroll->ensureWidgetVisible(w, 0, 0);
      QCoreApplication::processEvents();
    }
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    // A control larger than the viewport is reached in parts: its visible part.
    const QRect shown = scroll ? global & QRect(scroll->viewport()->mapToGlobal(QPoint(0, 0)),
                                                scroll->viewport()->size())
                               : global;
    EXPECT_TRUE(!shown.isEmpty() && area.contains(shown))
        << w->metaObject()->className() << " " << w->objectName().toStdString() << " at "
        << global.x() << "," << global.y() << " " << global.width() << "x" << global.height();
  }
  for (auto [s, at] : stood) {
    s->horizontalScrollBar()->setValue(at.x());
    s->verticalScrollBar()->setValue(at.y());
  }
}

// How long a window manager may take to frame or move a window: seconds on a
// machine busy with other builds, never a sign of a fault by itself.
constexpr int kFramedWithinMs = 30000;

// The play count a GIF's loop block asks for: 0 forever, 1 without a block.
int LoopBlockPlays(const std::vector<uint8_t>& bytes) {
  const std::string file(bytes.begin(), bytes.end());
  const size_t at = file.find("NETSCAPE2.0");
  if (at == std::string::npos || at + 15 >= file.size()) return 1;
  const int repeats = uint8_t(file[at + 13]) | uint8_t(file[at + 14]) << 8;
  return repeats == 0 ? 0 : repeats + 1;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    ChoicesForm::ForgetChoices();  // the editor's first choices
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // Framed by the window manager: its border is known.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frameGeometry() != f.geometry(); }, kFramedWithinMs))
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

  ExpectWhollyOnScreen(&f);
  apptest::ScrollAsUser(f, 480);
  Screenshot(&f, "window-720p");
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

// The export with choices as a user goes through it: a movie dropped on the
// window, the dialog from the Export menu, choices made, the predicted size
// awaited, a preview played, the GIF saved and read back by giflib.
TEST_F(Session, ChoicesFromADroppedMovieToASavedGif) {
  // Moving shapes over gradients, as a camera might film them.
  fixtures::MovieSpec scene;
  scene.path = QFile::encodeName(apptest::ScratchDir().filePath("session_scene.mp4")).toStdString();
  scene.codec = fixtures::HasEncoder("h264") ? "h264" : "mpeg4";
  scene.width = 1280;
  scene.height = 720;
  scene.frames = 50;
  scene.pattern = fixtures::Pattern::Scene;
  std::string error;
  ASSERT_TRUE(fixtures::MakeMovie(scene, &error)) << error;
  DropMovie(QFile::decodeName(scene.path.c_str()));
  f.g_Start = 0;
  f.g_End = 1000;
  QTemporaryDir dir;
  const QString out = dir.filePath("choices.gif");
  int64_t estimate = -1, previewBytes = -1, previewFileBytes = -2;
  bool previewPlays = false;
  QSize previewSize;
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        QTimer::singleShot(0, &d, [&] {
          EXPECT_EQ(d.windowTitle(), "Export with Choices");
          EXPECT_EQ(d.StartEdit->text(), "0:00:00.000");
          EXPECT_EQ(d.EndEdit->text(), "0:00:01.000");
          QTest::mouseClick(d.FineRBtn, Qt::LeftButton);
          d.QualitySpin->setValue(80);
          d.RateCombo->setCurrentIndex(d.RateCombo->findData(5));  // 20 fps
          QTest::mouseClick(d.PresetBtns[2], Qt::LeftButton);      // 50 %
          QTest::mouseClick(d.LoopTimesRBtn, Qt::LeftButton);
          d.LoopSpin->setValue(2);
          EXPECT_TRUE(QTest::qWaitFor([&] { return d.EstimateBytes() > 0; }, 120000))
              << "no size was predicted";
          estimate = d.EstimateBytes();
          ExpectWhollyOnScreen(&d);
          // Whether it plays is judged as it is shown: a wait on a busy
          // machine can outlast the two plays the loop count allows.
          QObject::connect(&d, &ChoicesForm::PreviewShown, &d, [&] {
            previewPlays = d.PreviewMovie() && d.PreviewMovie()->state() == QMovie::Running;
          });
          QTest::mouseClick(d.PreviewBtn, Qt::LeftButton);
          EXPECT_TRUE(QTest::qWaitFor([&] { return !d.PreviewFile().isEmpty(); }, 120000))
              << "no preview came";
          previewBytes = d.PreviewBytes();
          previewFileBytes = QFileInfo(d.PreviewFile()).size();
          previewSize = QImageReader(d.PreviewFile()).size();
          ExpectWhollyOnScreen(&d);
          Screenshot(&d, "choices-dialog");
          QTest::mouseClick(d.SaveBtn, Qt::LeftButton);  // asks for the name, then saves
          if (d.isVisible()) d.reject();
        });
        return DialogResultFromCode(d.exec());
      })
      .AnswerFile(out)
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  f.ExportChoicesMI->trigger();
  EXPECT_EQ(t.prompts.Pending(), 0u);

  EXPECT_GT(estimate, 0);
  EXPECT_EQ(previewBytes, previewFileBytes);
  EXPECT_TRUE(previewPlays);
  EXPECT_EQ(previewSize, QSize(640, 360));
  const gifprobe::Gif g = gifprobe::Read(QFile::encodeName(out).toStdString());
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(QSize(g.width, g.height), QSize(640, 360));
  ASSERT_EQ(g.images.size(), 20u);  // 1 s at 20 fps
  for (const gifprobe::Image& img : g.images) EXPECT_EQ(img.delay, 5);
  EXPECT_EQ(LoopBlockPlays(g.bytes), 2);
  EXPECT_TRUE(f.isVisible());
}

// The end of a save with choices on a real screen: the progress with its
// counts under the bar, then the note with the file's name and size, each
// on the screen with its texts whole.
TEST_F(Session, ASaveWithChoicesShowsItsCountsAndThenTheSavedNote) {
  DropMovie(apptest::FixtureMovie("session_counts.avi", 320, 240, 100));
  f.g_Start = 0;
  f.g_End = 4000;
  QTemporaryDir dir;
  const QString out = dir.filePath("counted.gif");
  QString counts;
  t.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        d.SaveBtn_Click();
        return DialogResultFromCode(d.result());
      })
      .AnswerFile(out)
      .AnswerProgress([&](ProgressForm& dlg) {
        auto* progress = qobject_cast<SaveProgressForm*>(&dlg);
        EXPECT_NE(progress, nullptr);
        QTimer::singleShot(0, &dlg, [&, progress] {
          if (!progress) return;
          ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
          ExpectWhollyOnScreen(progress);
        });
        const DialogResult r = apptest::ScriptedPrompts::RunForReal(dlg);
        if (progress) {
          counts = progress->CountsLbl->text();
          EXPECT_GE(progress->CountsLbl->contentsRect().width(),
                    progress->CountsLbl->fontMetrics().horizontalAdvance(counts));
        }
        return r;
      });
  f.ExportChoicesMI->trigger();
  EXPECT_EQ(t.prompts.Pending(), 0u);
  EXPECT_TRUE(counts.startsWith("100 %, 40 of 40 frames")) << counts.toStdString();
  SavedNote* note = f.LastSavedNote();
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(note));
  Settle();
  ExpectWhollyOnScreen(note);
  EXPECT_NE(note->TextLbl->text().indexOf("counted.gif"), -1);
  EXPECT_GE(note->TextLbl->contentsRect().width(),
            note->TextLbl->fontMetrics()
                .boundingRect(QRect(0, 0, 10000, 1000), 0, note->TextLbl->text())
                .width());
  Screenshot(note, "saved-note");
  QTest::mouseClick(note->CloseBtn, Qt::LeftButton);
  EXPECT_TRUE(t.prompts.openedFolders.isEmpty());
}

// The save's progress as it goes, on a real screen: the counts under the bar
// and, once the rate is known, the time left, whole and inside the screen.
TEST_F(Session, TheProgressOfASaveSaysTheTimeLeftOnceItCanTell) {
  std::atomic<float> percent{0.0f};
  std::atomic<int> step{2};
  std::atomic<bool> finished{false}, kill{false};
  std::atomic<int64_t> written{0};
  SaveProgressForm progress(&f, 200, &written);
  progress.SetVarPtrs(&percent, &step, &finished, &kill);
  progress.SetLabel(ProgressForm::kStep2Text);
  progress.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
  QTimer frames;
  QObject::connect(&frames, &QTimer::timeout, [&] {
    written += 4;
    percent = float(written) / 200.0f;
  });
  frames.start(100);
  EXPECT_TRUE(QTest::qWaitFor([&] { return progress.CountsLbl->text().contains("left"); }, 5000))
      << progress.CountsLbl->text().toStdString();
  frames.stop();
  const QString text = progress.CountsLbl->text();
  EXPECT_NE(
      text.indexOf(QRegularExpression(R"(^\d+ %, \d+ of 200 frames, about \d:\d\d:\d\d left$)")),
      -1)
      << text.toStdString();
  EXPECT_GE(progress.CountsLbl->contentsRect().width(),
            progress.CountsLbl->fontMetrics().horizontalAdvance(text));
  ExpectWhollyOnScreen(&progress);
  Screenshot(&progress, "choices-progress");
  QTest::mouseClick(progress.StopBtn, Qt::LeftButton);
  EXPECT_TRUE(kill.load());
}

// The editor at any scale factor: inside the screen's free area, centred
// over the window where there is room, every control reachable (the scroll
// area brings it into view), the picture scaled down to fit. Run at the
// usual scale and by gui_session_scale2 at QT_SCALE_FACTOR=2 on a 1600x1000
// screen (800x500 in the program's pixels).
TEST_F(Session, TheEditorFitsTheScreen) {
  const QString movie = apptest::FixtureMovie("session_editor.avi", 1280, 720, 25);
  DropMovie(movie);
  const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
  bool checked = false;
  t.prompts.AnswerChoices([&](ChoicesForm& d) {
    QTimer::singleShot(0, &d, [&] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
      EXPECT_TRUE(
          QTest::qWaitFor([&] { return d.frameGeometry() != d.geometry(); }, kFramedWithinMs))
          << "no window manager framed the dialog";
      const QRect area = ScreenArea();
      // Centred over the window, as far as the screen lets it be: where the
      // dialog's frame should stand.
      auto centred = [&] {
        const QRect outer = d.frameGeometry();
        const QPoint over = f.frameGeometry().center();
        return QPoint(std::clamp(over.x() - outer.width() / 2, area.left(),
                                 std::max(area.left(), area.right() + 1 - outer.width())),
                      std::clamp(over.y() - outer.height() / 2, area.top(),
                                 std::max(area.top(), area.bottom() + 1 - outer.height())));
      };
      // The dialog places itself again once the window manager has framed
      // it, and the manager answers that move in its own time (slower on a
      // busy machine): wait for the answer, then judge where it stands.
      static_cast<void>(QTest::qWaitFor(
          [&] {
            const QPoint want = centred(), at = d.frameGeometry().topLeft();
            return std::abs(at.x() - want.x()) <= 2 && std::abs(at.y() - want.y()) <= 2;
          },
          kFramedWithinMs));
      const QRect outer = d.frameGeometry();
      EXPECT_TRUE(area.contains(outer))
          << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height()
          << " in " << area.width() << "x" << area.height();
      const int x = centred().x();
      const int y = centred().y();
      EXPECT_LE(std::abs(outer.x() - x), 2) << outer.x() << " for " << x;
      EXPECT_LE(std::abs(outer.y() - y), 2)
          << outer.y() << " for " << y << "; window " << f.frameGeometry().y() << "+"
          << f.frameGeometry().height() << ", dialog " << outer.height() << " " << d.geometry().y()
          << " " << d.geometry().height();
      // The 1280-pixel picture is shown smaller, whole, inside its widget.
      EXPECT_LT(d.Picture->Scale(), 1.0);
      EXPECT_TRUE(d.Picture->rect().contains(d.Picture->PictureArea()));
      Screenshot(&d, scale > 1.5 ? "editor-scale2" : "editor");
      ExpectWhollyOnScreen(&d);
      // The buttons outside the scroll area are always in view.
      for (QWidget* b : {static_cast<QWidget*>(d.SaveBtn), static_cast<QWidget*>(d.CloseBtn)})
        EXPECT_TRUE(area.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
      checked = true;
      d.reject();
    });
    return DialogResultFromCode(d.exec());
  });
  f.ExportChoicesMI->trigger();
  EXPECT_TRUE(checked);
}
