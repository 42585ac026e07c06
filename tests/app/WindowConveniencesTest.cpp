// What the window does beyond its fixed design: frames too large for the
// screen shown scaled down, movies dropped on the window, and file dialogs
// that start from the movie.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/Form1.h"
#include "tests/app/AppTestSupport.h"

using apptest::Asked;
using apptest::FakeLibrary;
using apptest::TestWindow;

namespace {

// The fixture drives a window backed by the fake library. The member order matters: f refers to
// the form inside t, so t has to be declared before it, and destruction in reverse order takes the
// window down before fake.
class WindowConveniences : public ::testing::Test {
 protected:
  // The tests compare global positions and frame geometry, which mean little until the window
  // system has placed the window. If the wait times out, the fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  }
  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  Form1& f = *t.form;
};

}  // namespace

// The smaller of the two ratios decides the scale, and the other side is rounded down. A 1280 by
// 720 frame in 1256 by 800 gets 1256 * 720 / 1280 = 706.5, so 706 rows. For 4000 by 3000 in 1000
// by 600 the height ratio 0.2 beats 0.25 and gives 800 by 600. The sliver would come to 0.2 rows
// and is held at 1, while an empty frame stays empty. Frames smaller than the room are not
// enlarged.
TEST(FitFrame, KeepsFramesThatFitAndScalesOthersWithTheirAspect) {
  struct {
    const char* name;
    QSize frame, room, want;
  } cases[] = {
      {"fits", {320, 240}, {1000, 800}, {320, 240}},
      {"fits exactly", {1000, 800}, {1000, 800}, {1000, 800}},
      {"too wide", {1280, 720}, {1256, 800}, {1256, 706}},
      {"too tall", {720, 1280}, {1256, 800}, {450, 800}},
      {"too wide and tall", {4000, 3000}, {1000, 600}, {800, 600}},
      {"a sliver keeps a row", {5000, 10}, {100, 100}, {100, 1}},
      {"no frame", {0, 0}, {100, 100}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Form1::FitFrame(c.frame, c.room), c.want) << c.name;
}

// The movie's size is derived from the screen in use, twice its free width at 16:9, so it is too
// large on whatever display runs the test. A free width of 1920 gives a movie of 3840 by 2160.
// Opening it has to shrink the picture and also bring the window back onto the screen.
TEST_F(WindowConveniences, AMovieTooLargeForTheScreenIsShownScaledDownAndWholeOnScreen) {
  const QRect area = f.screen()->availableGeometry();
  const QSize movie(area.width() * 2, area.width() * 2 * 9 / 16);
  fake.SetMovie(movie.width(), movie.height(), 30000);
  f.move(area.topLeft() + QPoint(area.width() / 2, area.height() / 2));  // far from fitting
  ASSERT_TRUE(t.Open("/movies/big.avi"));

  // The layout checks below follow from this size instead of fixed numbers, because it varies with
  // the screen. The aspect check multiplies crosswise to stay in integers: a height off by one row
  // changes the difference by exactly the movie's width, which is the tolerance.
  const QSize shown = f.pictureBox1->size();
  EXPECT_LT(shown.width(), movie.width());
  // The aspect of the movie, to the pixel the rounding costs.
  EXPECT_LE(
      std::abs(int64_t(shown.width()) * movie.height() - int64_t(shown.height()) * movie.width()),
      int64_t(movie.width()));
  EXPECT_EQ(f.pictureBox1->pixmap().size(), shown);
  // The layout rules of the window, applied to the shown size.
  EXPECT_EQ(f.trackBar1->y(), f.pictureBox1->y() + shown.height() + 6);
  EXPECT_EQ(f.StartPtBtn->y(), f.trackBar1->y());
  EXPECT_EQ(f.EndPtBtn->x() + f.EndPtBtn->width(), f.pictureBox1->x() + shown.width());
  EXPECT_EQ(f.trackBar1->width(), shown.width() - 60);
  // The window is 24 pixels wider and 117 taller than the picture, so a shown size of 800 by 450
  // would need a window of 824 by 567.
  EXPECT_EQ(f.size(), QSize(292 - 268, 305 - 188) + shown);

  // The window and every control on it lie inside the screen's free area.
  EXPECT_TRUE(area.contains(f.frameGeometry()))
      << f.frameGeometry().x() << "," << f.frameGeometry().y();
  // Child positions are relative to the parent, so each one is mapped to screen coordinates before
  // it is compared with the free area.
  for (QWidget* w : std::initializer_list<QWidget*>{f.menuStrip1, f.pictureBox1, f.StartPtBtn,
                                                    f.trackBar1, f.EndPtBtn, f.statusStrip1}) {
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(area.contains(global)) << w->metaObject()->className();
  }

  // The frames stay at the movie's size for what is saved.
  EXPECT_EQ(f.PictureImage().size(), movie);
  // Scrolling brings in a new frame, which passes through the scaling again. The full-size image
  // and the scaled pixmap must both keep their sizes afterwards, or a later export would save the
  // reduced picture.
  apptest::ScrollAsUser(f, 1234);
  EXPECT_EQ(f.PictureImage().size(), movie);
  EXPECT_EQ(f.pictureBox1->pixmap().size(), shown);
  QTemporaryDir dir;
  t.prompts.AnswerFile(dir.filePath("frame.png"));
  f.ExportPNGMI_Click();
  EXPECT_EQ(QImage(dir.filePath("frame.png")).size(), movie);

  // A movie that fits is shown at its own size again.
  fake.SetMovie(320, 240, 30000);
  // Opening in the same window shows that no scaling is left over from the large movie.
  ASSERT_TRUE(t.Open("/movies/small.avi"));
  EXPECT_EQ(f.pictureBox1->size(), QSize(320, 240));
  EXPECT_EQ(f.pictureBox1->pixmap().size(), QSize(320, 240));
}

// The first address alone decides: a local file is opened even if others follow, and a web address
// in front refuses the whole drop although a local file comes after it. The folder case uses a
// directory that really exists. The cases share one window, so a movie opened by an early case is
// still open when the later ones are refused.
TEST_F(WindowConveniences, ADroppedMovieOpensAsTheOpenCommandOpensIt) {
  QTemporaryDir dir;
  struct {
    const char* name;
    QStringList urls;
    const char* opened;  // null: the drop is refused
  } cases[] = {
      {"a movie", {"/movies/drop one.avi"}, "/movies/drop one.avi"},
      {"several: the first", {"/movies/first.mkv", "/movies/second.avi"}, "/movies/first.mkv"},
      {"a web address", {"https://example.org/movie.mp4"}, nullptr},
      {"a web address first", {"https://example.org/a.mp4", "/movies/b.avi"}, nullptr},
      {"a folder", {dir.path()}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken anew for each case because it keeps growing. A refused drop must leave it
    // unchanged, meaning the library was not asked to open anything.
    const int creates = fake.CreateCount();
    fake.SetMovie(64, 48, 7000);
    const bool dropped = apptest::DropOnWindow(f, apptest::UrlDrop(c.urls));
    EXPECT_EQ(dropped, c.opened != nullptr);
    EXPECT_TRUE(t.prompts.asked.empty());  // no dialog, no message
    if (!c.opened) {
      EXPECT_EQ(fake.CreateCount(), creates);
      continue;
    }
    EXPECT_EQ(fake.CreateCount(), creates + 1);
    EXPECT_EQ(QString::fromStdU16String(fake.LastFile()), c.opened);
    EXPECT_TRUE(f.HasOpenMovie);
    EXPECT_EQ(f.g_dur, 7000);
    EXPECT_EQ(f.DurationLbl->text(), "0:00:07");
    EXPECT_EQ(f.pictureBox1->size(), QSize(64, 48));
    EXPECT_EQ(f.PictureImage().size(), QSize(64, 48));
    EXPECT_EQ(fake.LastTime(), 0);
  }

  // Text without addresses is refused too.
  auto* text = new QMimeData;
  // This is the path the first case opened, now given as plain text. It carries no list of
  // addresses, so the drop is refused even though the text looks like a file name.
  text->setText("/movies/drop one.avi");
  EXPECT_FALSE(apptest::DropOnWindow(f, text));
}

TEST_F(WindowConveniences, ADroppedFileThatIsNoMovieGivesTheOpenCommandsMessage) {
  fake.SetMovie(64, 48, 7000);
  ASSERT_TRUE(apptest::DropOnWindow(f, apptest::UrlDrop({"/movies/good.avi"})));
  fake.SetCreateResult(static_cast<int32_t>(0x80004005u));
  t.prompts.Answer(DialogResult::OK);
  EXPECT_TRUE(apptest::DropOnWindow(f, apptest::UrlDrop({"/movies/notes.txt"})));
  ASSERT_EQ(t.prompts.asked.size(), 1u);
  const Asked& a = t.prompts.asked[0];
  EXPECT_EQ(a.kind, Asked::Message);
  EXPECT_EQ(a.text, "Could not load video. The format may not be supported.");
  EXPECT_EQ(a.caption, "Flickerloom");
  EXPECT_EQ(a.buttons, MessageButtons::OK);
  EXPECT_EQ(a.icon, MessageIcon::Warning);
  EXPECT_FALSE(f.HasOpenMovie);
  // The movie before could not be opened again (the stand-in refuses every
  // open now): no picture of it stays.
  EXPECT_TRUE(f.PictureImage().isNull());
}

TEST_F(WindowConveniences, TheOpenDialogAlsoOffersWhatFFmpegOpens) {
  t.prompts.Answer(DialogResult::Cancel);
  f.openMovieToolStripMenuItem_Click();
  ASSERT_EQ(t.prompts.asked.size(), 1u);
  const Asked a = t.prompts.asked[0];  // a copy: more questions follow
  EXPECT_EQ(a.filter, "Common movie formats|*.mpeg;*.mpg;*.avi;*.mov");  // still the first
  // The extra filter has the form of a description, a bar and patterns joined by semicolons, so
  // exactly two parts are expected and the second holds the patterns.
  const QStringList parts = a.moreFilters.split('|');
  ASSERT_EQ(parts.size(), 2) << a.moreFilters.toStdString();
  const QStringList patterns = parts[1].split(';');
  for (const char* p : {"*.mp4", "*.mkv", "*.webm", "*.m4v", "*.mov", "*.avi", "*.mpg"})
    EXPECT_TRUE(patterns.contains(p)) << p;

  // The hidden still-image command offers images only, and movies come back after.
  t.prompts.Answer(DialogResult::Cancel).Answer(DialogResult::Cancel);
  // Both commands must set the extra filters for themselves. A list left over from the movie
  // dialog would show up in the image dialog, and a cleared one would be missing when movies are
  // asked for again.
  f.dEBUGOpenStillImageToolStripMenuItem_Click();
  EXPECT_TRUE(t.prompts.asked.back().moreFilters.isEmpty());
  f.openMovieToolStripMenuItem_Click();
  EXPECT_EQ(t.prompts.asked.back().moreFilters, a.moreFilters);
}

// Only the last extension is replaced, so "holiday 2024.part1.mov" becomes "holiday
// 2024.part1.gif" and the earlier dot survives. Cancelling each dialog means the suggestion can be
// read without writing a file.
TEST_F(WindowConveniences, SaveDialogsStartWithTheMoviesNameInItsFolder) {
  struct {
    const char* name;
    std::function<void(Form1&)> command;
    const char* ext;
  } cases[] = {
      {"animated", [](Form1& w) { w.ExportAnimMI_Click(); }, "gif"},
      {"still GIF", [](Form1& w) { w.ExportFrameMI_Click(); }, "gif"},
      {"PNG", [](Form1& w) { w.ExportPNGMI_Click(); }, "png"},
      {"JPEG", [](Form1& w) { w.ExportJPEGMI_Click(); }, "jpg"},
  };
  fake.SetMovie(32, 24, 3000);
  ASSERT_TRUE(t.Open("/movies/holiday 2024.part1.mov"));
  for (const auto& c : cases) {
    t.prompts.Answer(DialogResult::Cancel);
    c.command(f);
    const Asked& a = t.prompts.asked.back();
    ASSERT_EQ(a.kind, Asked::Save) << c.name;
    EXPECT_EQ(a.suggested, QString("/movies/holiday 2024.part1.") + c.ext) << c.name;
    EXPECT_EQ(a.defaultExt, c.ext) << c.name;
  }
  // A dropped movie is the one named next.
  ASSERT_TRUE(apptest::DropOnWindow(f, apptest::UrlDrop({"/other/clip.avi"})));
  t.prompts.Answer(DialogResult::Cancel);
  f.ExportPNGMI_Click();
  EXPECT_EQ(t.prompts.asked.back().suggested, "/other/clip.png");
}
