// The window beyond its classic behaviour: the range the exports with
// choices start from, the slider after another movie is opened, a movie
// named on the command line, a failed open that names the file and leaves a
// working window, the keys, what is remembered between runs, and the end of
// a save with choices (its progress, a cancel, the note once saved).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/ChoicesForm.h"
#include "app/ChoicesSave.h"
#include "app/FlickerloomMain.h"
#include "app/Form1.h"
#include "app/SavedNote.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"

using apptest::Asked;
using apptest::FakeLibrary;
using apptest::TestWindow;

namespace {

// The headline that the failed opens below share. What was wrong with the particular file is in
// the message's details, so the two are checked apart.
const char* const kCannotLoad = "Could not load video. The format may not be supported.";

// A file that cannot be opened reads as empty bytes, the same as an empty file, so a comparison
// with non-empty content also fails when the file is missing.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly creates the file or empties an old one first. A short write counts as
// failure, while writing no bytes succeeds, which is how a test below gets its empty file. The
// file is closed on return, so it can be opened by name at once.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Members are built in the order they are declared and destroyed in reverse: the fake library
// exists before the window and outlives it, and `f` refers into `t`, so it has to follow it.
class WindowMends : public ::testing::Test {
 protected:
  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  Form1& f = *t.form;
  QTemporaryDir dir;
};

}  // namespace

// ---- The range and the slider of another movie ----

TEST(ChoicesRange, IsTheMarksClampedToTheMovie) {
  // The end is cut to the duration. If no length remains, the range falls back to the first 5 s,
  // or to the whole movie if that is shorter. Marks 10000 to 20000 over 15000 ms become 10000 to
  // 15000; over 9000 ms the start lies past the end, giving 0 to 5000; over 3000 ms the fallback
  // is cut too, giving 0 to 3000. A duration of 0 leaves the marks alone.
  const struct {
    const char* name;
    int32_t start, end, dur;
    int32_t from, to;
  } cases[] = {
      {"the first range over a 3 s movie", 0, 5000, 3000, 0, 3000},
      {"inside the movie", 10000, 20000, 30000, 10000, 20000},
      {"ending past the end", 10000, 20000, 15000, 10000, 15000},
      {"wholly past the end: the first 5 s", 10000, 20000, 9000, 0, 5000},
      {"wholly past the end of a short movie: all of it", 10000, 20000, 3000, 0, 3000},
      {"empty: the first 5 s", 15000, 15000, 30000, 0, 5000},
      {"empty at the very end", 4000, 9000, 4000, 0, 4000},
      {"no duration: the marks", 1000, 90000, 0, 1000, 90000},
  };
  // One window serves all the cases without a movie being opened. Each case sets all three fields
  // the result depends on, so nothing carries over from the case before.
  FakeLibrary fake;
  TestWindow t(apptest::FakeLibraryPath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.form->g_Start = c.start;
    t.form->g_End = c.end;
    t.form->g_dur = c.dur;
    EXPECT_EQ(t.form->ChoicesRange(), std::make_pair(c.from, c.to));
  }
}

// The classic range rule stands (the marks carry over, unclamped); only the
// dialog with choices starts inside the movie.
TEST_F(WindowMends, TheDialogWithChoicesOpensWithTheRangeInsideTheMovie) {
  fake.SetMovie(64, 48, 30000);
  ASSERT_TRUE(t.Open("/movies/long.avi"));
  // The marks fit the 30 s movie but start past the end of the 3 s one opened next. The window
  // keeps them as they are, and the dialog gets the fallback range, 0 to 3000.
  f.g_Start = 10000;
  f.g_End = 20000;
  fake.SetMovie(64, 48, 3000);
  ASSERT_TRUE(t.Open("/movies/short.avi"));
  EXPECT_EQ(f.g_Start, 10000);
  EXPECT_EQ(f.g_End, 20000);
  flickerloom::ExportChoices choices;
  t.prompts.AnswerChoices([&](ChoicesForm& d) {
    EXPECT_EQ(d.StartEdit->text(), "0:00:00.000");
    EXPECT_EQ(d.EndEdit->text(), "0:00:03.000");
    EXPECT_TRUE(d.Problem().isEmpty()) << d.Problem().toStdString();
    // Copied out while the dialog is up, because the handler only borrows it. Cancel then ends the
    // command without a save, and the copy is checked afterwards.
    choices = d.Choices();
    return DialogResult::Cancel;
  });
  f.ExportChoicesMI->trigger();
  EXPECT_EQ(choices.start_ms, 0);
  EXPECT_EQ(choices.end_ms, 3000);
}

// In these cases the slider's upper end becomes the new duration, even when it was zoomed in below
// it. The lower end stays if it lies inside the new movie and otherwise drops to 0, and the thumb
// is clamped to the result. Zoomed to 10000 to 20000 with the thumb at 18000, a 15000 ms movie
// gives 10000 to 15000 with the thumb at 15000.
TEST_F(WindowMends, OpeningAMovieKeepsTheSliderInsideIt) {
  const struct {
    const char* name;
    int low, high, thumb;  // the slider over the first movie (30 s)
    int dur;               // the next movie's
    int wantLow, wantHigh, wantThumb;
  } cases[] = {
      {"whole, thumb past the new end", 0, 30000, 25000, 3000, 0, 3000, 3000},
      {"whole, thumb inside", 0, 30000, 1200, 3000, 0, 3000, 1200},
      {"zoomed past the new end", 10000, 20000, 15000, 3000, 0, 3000, 3000},
      {"zoomed across the new end", 10000, 20000, 18000, 15000, 10000, 15000, 15000},
      {"zoomed inside a longer movie", 1000, 2000, 1500, 60000, 1000, 60000, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.SetMovie(64, 48, 30000);
    ASSERT_TRUE(t.Open("/movies/first.avi"));
    // The range goes first because a slider clamps its value to the range it has at that moment.
    // The case before the last leaves a lower end of 10000, which a 30 s movie keeps, so setting
    // the thumb to 1500 first would push it to 10000, and the new range would then cut it to 2000
    // instead of leaving 1500.
    f.trackBar1->setRange(c.low, c.high);
    f.trackBar1->setValue(c.thumb);
    fake.SetMovie(64, 48, c.dur);
    ASSERT_TRUE(t.Open("/movies/next.avi"));
    EXPECT_EQ(f.trackBar1->minimum(), c.wantLow);
    EXPECT_EQ(f.trackBar1->maximum(), c.wantHigh);
    EXPECT_EQ(f.trackBar1->value(), c.wantThumb);
  }
}

// ---- The command line ----

TEST(CommandLine, TheMovieIsTheFirstArgumentThatIsAFile) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.mp4"), b = dir.filePath("b.mkv");
  // One byte is enough: the choice goes by whether the argument names an existing file, not by
  // whether it holds a movie.
  ASSERT_TRUE(WriteFile(a, "x"));
  ASSERT_TRUE(WriteFile(b, "x"));
  // The first entry is the program's own path and is skipped even if it names a file, as the last
  // case shows. Options, missing files and folders are passed over rather than ending the search.
  const struct {
    const char* name;
    QStringList args;
    QString movie;
  } cases[] = {
      {"none", {"flickerloom"}, QString()},
      {"one movie", {"flickerloom", a}, a},
      {"the first of two", {"flickerloom", b, a}, b},
      {"after what is no file", {"flickerloom", "--verbose", dir.filePath("missing.mp4"), a}, a},
      {"a folder is none", {"flickerloom", dir.path()}, QString()},
      {"the program itself is not one", {a}, QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(MovieFromArguments(c.args), c.movie) << c.name;
}

#ifdef FLICKERLOOM_HAVE_FRAMEWELL
TEST(CommandLine, TheMovieNamedIsOpenWhenTheWindowIsShown) {
  const QString movie = apptest::FixtureMovie("mends_cli.avi", 160, 120, 25);
  ASSERT_FALSE(movie.isEmpty());
  apptest::ScriptedPrompts prompts;
  bool open = false;
  QString path;
  QObject context;
  // Queued before the program starts and run once its event loop turns. It reads the state first
  // and then closes the window, which lets RunFlickerloom return. The results go to locals because
  // the form is not at hand after that.
  QTimer::singleShot(0, &context, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<Form1*>(w); form && form->isVisible()) {
        open = form->HasOpenMovie;
        path = form->MoviePath;
        form->close();
      }
  });
  const QString folder =
      QFile::decodeName(flickerloom::FramewellBinding::ExecutableFolder().c_str());
  EXPECT_EQ(RunFlickerloom(prompts, folder, true, movie), 0);
  EXPECT_TRUE(open);
  EXPECT_EQ(path, movie);
  EXPECT_TRUE(prompts.asked.empty());
}
#endif

// ---- A failed open ----

#ifdef FLICKERLOOM_HAVE_FRAMEWELL
namespace {

// Reads back the number drawn into a fixture frame, which shows which frame is on display and not
// merely that there is one. The reader asks for grey levels through the callback, so it works on a
// QImage directly.
int FrameNumberShown(const QImage& picture) {
  return fixtures::ReadFrameNumberWith(picture.width(), picture.height(),
                                       [&](int x, int y) { return qGray(picture.pixel(x, y)); });
}

}  // namespace

TEST(FailedOpen, NamesTheFileAndSaysWhy) {
  QTemporaryDir dir;
  const QString text = dir.filePath("notes.avi"), empty = dir.filePath("empty.mp4"),
                locked = dir.filePath("locked.mp4"), folder = dir.filePath("folder.mkv");
  ASSERT_TRUE(WriteFile(text, "this is plain text, not a movie\n"));
  ASSERT_TRUE(WriteFile(empty, ""));
  // A real movie, so that the missing permissions set next are the one thing that can stop it from
  // opening.
  ASSERT_TRUE(WriteFile(locked, ReadAll(apptest::FixtureMovie("mends_locked.avi", 64, 48, 5))));
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
  // The folder has a movie's extension, so its name alone does not give it away.
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mkv"));
  const struct {
    const char* name;
    QString file;
    const char* why;
  } cases[] = {
      {"missing", dir.filePath("gone.mp4"), ": there is no such file."},
      {"a folder", folder, " is a folder, not a movie file."},
      {"empty", empty, " is empty."},
      {"not a movie", text, ": no video in it could be decoded."},
      {"unreadable", locked, " cannot be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Permissions do not keep the superuser out.
    if (c.file == locked && geteuid() == 0) continue;
    // A new window for each case means there is no earlier movie to go back to, so the picture has
    // to be null afterwards. The real library is used because the reasons depend on what is
    // actually on disk.
    TestWindow t(apptest::RealLibraryPath());
    // The answers are used in order: the first picks the file in the open dialog, the second
    // dismisses the warning. That makes the warning the second question, asked[1].
    t.prompts.AnswerFile(c.file).Answer(DialogResult::OK);
    t.form->openMovieToolStripMenuItem_Click();
    ASSERT_EQ(t.prompts.asked.size(), 2u);
    const Asked& a = t.prompts.asked[1];
    EXPECT_EQ(a.text, kCannotLoad);
    EXPECT_EQ(a.details.toStdString(), ("\"" + c.file + "\"").toStdString() + c.why)
        << a.details.toStdString();
    EXPECT_EQ(a.icon, MessageIcon::Warning);
    // No movie: no picture, and the commands do nothing.
    EXPECT_TRUE(t.form->PictureImage().isNull());
    EXPECT_FALSE(t.form->HasOpenMovie);
  }
}

// The fixture runs at 25 frames a second, 40 ms a frame, so a time divided by 40 is the frame
// number expected: 1000 ms is frame 25, 1600 ms is frame 40 and 200 ms is frame 5.
TEST(FailedOpen, TheMovieOpenBeforeStillScrubs) {
  QTemporaryDir dir;
  const QString movie = apptest::FixtureMovie("mends_before.avi", 160, 120, 50);
  ASSERT_FALSE(movie.isEmpty());
  const QString text = dir.filePath("notes.avi");
  ASSERT_TRUE(WriteFile(text, "not a movie"));
  TestWindow t(apptest::RealLibraryPath());
  Form1& f = *t.form;
  ASSERT_TRUE(t.Open(movie));
  apptest::ScrollAsUser(f, 1000);
  ASSERT_EQ(FrameNumberShown(f.PictureImage()), 25);
  t.prompts.AnswerFile(text).Answer(DialogResult::OK);
  f.openMovieToolStripMenuItem_Click();
  ASSERT_EQ(t.prompts.asked.back().text, kCannotLoad);
  EXPECT_NE(t.prompts.asked.back().details.indexOf(text), -1);
  // The movie before is back: the frame at the thumb, and every other one.
  EXPECT_TRUE(f.HasOpenMovie);
  EXPECT_EQ(f.MoviePath, movie);
  // Nothing has scrolled since the failed open, so this frame was put back by the window itself.
  EXPECT_EQ(FrameNumberShown(f.PictureImage()), 25);
  // One jump forward and one back, so the movie has to be seekable again and not merely show its
  // last picture.
  for (auto [ms, frame] : {std::pair{1600, 40}, {200, 5}}) {
    apptest::ScrollAsUser(f, ms);
    EXPECT_EQ(FrameNumberShown(f.PictureImage()), frame) << ms;
  }
  EXPECT_NE(f.GetRawFrame(400), nullptr);
}
#endif

// ---- Keys ----

TEST_F(WindowMends, TheStandardKeysReachTheCommands) {
  // Open follows the platform's standard key, while the other two are fixed combinations.
  EXPECT_EQ(f.OpenKey->key(), QKeySequence(QKeySequence::Open));
  EXPECT_EQ(f.QuitKey->key(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(f.ChoicesKey->key(), QKeySequence("Ctrl+E"));
  f.show();
  f.activateWindow();
  // Window shortcuts are delivered to the active window only, so keys sent before this could be
  // lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  // Ctrl+E without a movie says why nothing opens; Ctrl+O asks for a movie.
  t.prompts.Answer(DialogResult::OK).Answer(DialogResult::Cancel);
  QTest::keyClick(&f, Qt::Key_E, Qt::ControlModifier);
  QTest::keySequence(&f, QKeySequence(QKeySequence::Open));
  ASSERT_EQ(t.prompts.asked.size(), 2u);
  EXPECT_EQ(t.prompts.asked[0].text, "Open a movie first.");
  EXPECT_EQ(t.prompts.asked[1].kind, Asked::Open);
  QTest::keyClick(&f, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(f.isVisible());
}

// ---- Remembered ----

TEST_F(WindowMends, RecentMoviesAndFoldersAreRememberedByTheNextWindow) {
  // Twelve movies are two more than the menu remembers, so movie0 and movie1 have to drop out. The
  // files must really exist, since the menu leaves out those that are gone; what they hold does
  // not matter to the fake library.
  QStringList movies;
  for (int i = 0; i < 12; ++i) {
    movies << dir.filePath(QString("movie%1.avi").arg(i));
    ASSERT_TRUE(WriteFile(movies.back(), "x"));
  }
  fake.SetMovie(32, 24, 3000);
  for (const QString& m : movies) ASSERT_TRUE(t.Open(m));
  QDir(dir.path()).mkdir("saves");
  const QString saved = dir.filePath("saves/out.png");
  t.prompts.AnswerFile(saved);
  f.ExportPNGMI_Click();
  ASSERT_TRUE(QFileInfo(saved).isFile());
  // Removed after it was remembered. The next window has to leave it out without bringing movie1
  // back in its place, so nine entries remain.
  ASSERT_TRUE(QFile::remove(movies[10]));
  // Where the desktop keeps a program's settings.
  EXPECT_TRUE(QFileInfo(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Flickerloom/Flickerloom.conf")
                  .isFile());

  // A second window, which has seen none of these movies itself: what it lists can only come from
  // the stored settings.
  TestWindow next(apptest::FakeLibraryPath());
  Form1& g = *next.form;
  g.RefreshRecentMenu();
  QStringList listed;
  for (QAction* a : g.RecentMenu->actions()) listed << a->text();
  // The last ten, newest first, without the one gone since.
  QStringList want;
  for (int i = 11; i >= 2; --i)
    if (i != 10) want << movies[i];
  EXPECT_EQ(listed, want);
  EXPECT_EQ(g.fileToolStripMenuItem->actions().last(), g.RecentMenu->menuAction());

  // The open dialog starts where the last movie came from; a save, where the last went.
  next.prompts.Answer(DialogResult::Cancel);
  g.openMovieToolStripMenuItem_Click();
  EXPECT_EQ(next.prompts.asked.back().suggested, dir.path() + "/");
  // With movie10 gone the list runs 11, 9, 8 and so on, so the entry at index 1 is movie9.
  g.RecentMenu->actions().at(1)->trigger();
  EXPECT_EQ(QString::fromStdU16String(fake.LastFile()), movies[10 - 1]);
  EXPECT_TRUE(g.HasOpenMovie);
  next.prompts.Answer(DialogResult::Cancel);
  g.ExportJPEGMI_Click();
  // The folder comes from the last save, made by the other window, and the name from the movie
  // just opened here.
  EXPECT_EQ(next.prompts.asked.back().suggested, dir.filePath("saves/movie9.jpg"));
}

// The first check needs settings with no recent movies when the test starts. After that the item
// comes with the first movie opened and goes once the menu is refreshed with its only file gone.
TEST_F(WindowMends, WithNothingRememberedTheFileMenuHasNoRecentItem) {
  EXPECT_FALSE(f.fileToolStripMenuItem->actions().contains(f.RecentMenu->menuAction()));
  const QString movie = dir.filePath("only.avi");
  ASSERT_TRUE(WriteFile(movie, "x"));
  fake.SetMovie(32, 24, 3000);
  ASSERT_TRUE(t.Open(movie));
  EXPECT_TRUE(f.fileToolStripMenuItem->actions().contains(f.RecentMenu->menuAction()));
  ASSERT_TRUE(QFile::remove(movie));
  f.RefreshRecentMenu();
  EXPECT_FALSE(f.fileToolStripMenuItem->actions().contains(f.RecentMenu->menuAction()));
}

// ---- The end of a save with choices ----

TEST(SaveProgress, SaysHowFarAndHowLongIsLeft) {
  // The rate counts the frames done after the first `since`, over the elapsed seconds. For 12 of
  // 50 with 2 at the start and 5 s gone, 10 frames in 5 s is 2 a second, and the 38 left take 19
  // s. With no frame beyond `since`, or only 0.2 s gone, there is no estimate and the text ends
  // after the counts.
  const struct {
    const char* name;
    int64_t done, total, since;
    double elapsed;
    const char* text;
  } cases[] = {
      {"nothing yet", 0, 50, 0, 0.0, "0 %, 0 of 50 frames"},
      {"one frame: no rate yet", 1, 50, 1, 3.0, "2 %, 1 of 50 frames"},
      {"too soon to tell", 5, 50, 1, 0.2, "10 %, 5 of 50 frames"},
      {"a rate", 12, 50, 2, 5.0, "24 %, 12 of 50 frames, about 0:00:19 left"},
      {"minutes", 10, 1000, 1, 9.0, "1 %, 10 of 1000 frames, about 0:16:30 left"},
      {"all", 50, 50, 1, 7.0, "100 %, 50 of 50 frames, about 0:00:00 left"},
  };
  for (const auto& c : cases) {
    const std::optional<double> left =
        SaveProgressForm::SecondsLeft(c.done, c.total, c.since, c.elapsed);
    EXPECT_EQ(SaveProgressForm::CountsText(c.done, c.total, left), c.text) << c.name;
  }
}

namespace {

class ChoicesSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // From a last save of the classic export, which writes one image a frame
    // (the dialog opens with the choices of its last save).
    ChoicesForm::RememberChoices(flickerloom::ExportChoices{}, 1.0, 0);
    fake.SetMovie(64, 48, 20000);
    ASSERT_TRUE(t.Open("/movies/clip.avi"));
    f.g_Start = 1000;
    f.g_End = 3000;  // 20 frames
    // Leaves the record empty, so that it holds only what the save itself asks.
    t.prompts.asked.clear();
  }
  // The command with Save pressed once the first prediction is in (and
  // `before` has run).
  void Save(const QString& file, std::function<DialogResult(ProgressForm&)> progress,
            std::function<void()> before = {}) {
    // The three answers follow the order of the command's dialogs: choices, file name, progress.
    // EstimateBytes stays negative until a prediction is in, and `before` runs after that, so what
    // it sets up acts on the save and not on the prediction.
    t.prompts
        .AnswerChoices([before](ChoicesForm& d) {
          EXPECT_TRUE(QTest::qWaitFor([&] { return d.EstimateBytes() >= 0; }, 60000));
          if (before) before();
          d.SaveBtn_Click();
          return DialogResultFromCode(d.result());
        })
        .AnswerFile(file)
        .AnswerProgress(std::move(progress));
    f.ExportChoicesMI->trigger();
    // No answer left over means that all three dialogs really came up; a save that stopped early
    // would leave some pending.
    EXPECT_EQ(t.prompts.Pending(), 0u);
  }

  FakeLibrary fake;
  TestWindow t{apptest::FakeLibraryPath()};
  Form1& f = *t.form;
  QTemporaryDir dir;
};

}  // namespace

// The fine encoder merges frames that show no change into the image before
// them (the stand-in movie's frames change little): the counts are of frames,
// not of images written.
TEST_F(ChoicesSave, TheProgressOfAFineSaveCountsMergedFramesToo) {
  // Replaces the choices remembered in SetUp, which the dialog would otherwise open with.
  flickerloom::ExportChoices fine;
  fine.quality = 90;
  ChoicesForm::RememberChoices(fine, 1.0, 0);
  const QString out = dir.filePath("fine.gif");
  QString last;
  Save(out, [&](ProgressForm& dlg) {
    auto* progress = qobject_cast<SaveProgressForm*>(&dlg);
    EXPECT_NE(progress, nullptr);
    // Returns when the dialog has finished. The label is read right after, inside the handler, and
    // copied, because the dialog is not available once Save returns.
    const DialogResult r = apptest::ScriptedPrompts::RunForReal(dlg);
    if (progress) last = progress->CountsLbl->text();
    return r;
  });
  EXPECT_EQ(last, "100 %, 20 of 20 frames") << last.toStdString();
  EXPECT_TRUE(QFileInfo(out).isFile());
}

TEST_F(ChoicesSave, TheProgressCountsTheFramesAndTheNoteNamesTheFile) {
  const QString out = dir.filePath("saved.gif");
  QString last;
  Save(out, [&](ProgressForm& dlg) {
    auto* progress = qobject_cast<SaveProgressForm*>(&dlg);
    EXPECT_NE(progress, nullptr);
    const DialogResult r = apptest::ScriptedPrompts::RunForReal(dlg);
    if (progress) last = progress->CountsLbl->text();
    return r;
  });
  EXPECT_EQ(last, "100 %, 20 of 20 frames") << last.toStdString();
  ASSERT_TRUE(QFileInfo(out).isFile());
  SavedNote* note = f.LastSavedNote();
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  const QString text = note->TextLbl->text();
  EXPECT_NE(text.indexOf("\"saved.gif\""), -1) << text.toStdString();
  // The size is taken from the file on disk, so the note has to give the finished file's size and
  // not the prediction.
  EXPECT_NE(text.indexOf(SavedNote::SizeText(QFileInfo(out).size())), -1) << text.toStdString();
  EXPECT_NE(text.indexOf(QDir::toNativeSeparators(dir.path())), -1) << text.toStdString();
  QTest::mouseClick(note->OpenFolderBtn, Qt::LeftButton);
  // The prompts record the folder they are asked to open, so the click can be checked without a
  // file manager.
  EXPECT_EQ(t.prompts.openedFolders, QStringList{QFileInfo(out).absolutePath()});
  // The note does not have to be gone at the moment of the click, so events are processed until it
  // is.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.LastSavedNote() == nullptr; }));
}

// A cancel once frames are written: the engine puts the frames so far in
// place for a cancelled export; the window's save keeps what the name held.
struct CancelCase {
  const char* name;
  bool oldFile;  // a file is there under the name before the save
};

// Adds the parameter to the fixture above, whose SetUp and Save it keeps, so both cases start from
// the same movie and range.
class ChoicesSaveCancel : public ChoicesSave, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ChoicesSaveCancel, LeavesTheNameAsItWas) {
  const QByteArray old("the GIF that was there before");
  const bool oldFile = GetParam().oldFile;
  const QString out = dir.filePath("out.gif");
  if (oldFile) {
    ASSERT_TRUE(WriteFile(out, old));
  }
  int64_t writtenAtCancel = 0;
  Save(
      out,
      [&](ProgressForm& dlg) {
        auto* progress = qobject_cast<SaveProgressForm*>(&dlg);
        // Queued on the dialog so that it runs inside the event loop RunForReal starts. The order
        // matters: the capture is held, at least one frame is seen written, Stop is clicked, and
        // only then is the capture released. Released earlier, the save could finish before the
        // cancel reached it.
        QTimer::singleShot(0, &dlg, [&, progress] {
          EXPECT_TRUE(fake.WaitHeld());
          EXPECT_TRUE(QTest::qWaitFor([&] { return progress->FramesWritten() > 0; }, 20000));
          writtenAtCancel = progress->FramesWritten();
          QTest::mouseClick(dlg.StopBtn, Qt::LeftButton);
          fake.Release();
        });
        return apptest::ScriptedPrompts::RunForReal(dlg);
      },
      [&] { fake.HoldCaptureAt(2000); });  // the eleventh frame of twenty
  EXPECT_GT(writtenAtCancel, 0);
  EXPECT_EQ(f.LastSavedNote(), nullptr);
  // Only the old file, as it was; nothing beside it.
  const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, oldFile ? QStringList{"out.gif"} : QStringList{}) << left.join(' ').toStdString();
  if (oldFile) {
    EXPECT_EQ(ReadAll(out), old);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChoicesSaveCancel,
                         ::testing::Values(CancelCase{"OverAnOldFile", true},
                                           CancelCase{"UnderANewName", false}),
                         [](const ::testing::TestParamInfo<CancelCase>& i) {
                           // The name becomes part of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores and needs each one to be unique.
                           return std::string(i.param.name);
                         });
