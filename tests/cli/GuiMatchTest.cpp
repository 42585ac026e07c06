// The command-line tool and the window write the same bytes for the same
// movie and range: the animated export (with and without halving) and the
// still exports.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <atomic>

#include "ChildProcess.h"
#include "app/ChoicesForm.h"
#include "app/OptionsForm.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/MovieFixtures.h"
#include "tests/support/Files.h"

namespace {

// Compares files written by the window's export code with files the command-line program writes
// for the same generated movie. A test opens that movie in a test window, exports it, runs the
// program as a child process with matching arguments, and reads both results from the scratch
// directory. GIFs must match byte for byte, PNGs only in their decoded pixels. Where the window
// asks questions, the scripted answers have to be queued before the export is started.
const std::string kCli = FLICKERLOOM_CLI_PATH;

std::string ReadFile(const QString& path) {
  return testsupport::ReadText(QFile::encodeName(path).toStdString());
}

// A colourful moving picture of odd size, so every frame needs a real palette
// and halving rounds down.
const QString& SceneMovie() {
  // The movie is built once, on the first call, and later tests in the same process reuse it.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value; if building
  // fails, the path is still returned and the failure is reported in the test that called first.
  static const QString path = [] {
    fixtures::MovieSpec spec;
    spec.path = QFile::encodeName(apptest::ScratchDir().filePath("scene.avi")).toStdString();
    spec.width = 321;
    spec.height = 241;
    spec.frames = 60;
    spec.pattern = fixtures::Pattern::Scene;
    std::string error;
    EXPECT_TRUE(fixtures::MakeMovie(spec, &error)) << error;
    return QString::fromStdString(spec.path);
  }();
  return path;
}

std::string Path(const QString& name) {
  return QFile::encodeName(apptest::ScratchDir().filePath(name)).toStdString();
}

// One range in milliseconds. The name also goes into both output file names and the test's own
// name, so it must be unique and hold only letters, digits or underscores.
struct AnimCase {
  const char* name;
  int32_t start, end;
  bool half;
};

class AnimMatch : public testing::TestWithParam<AnimCase> {};

TEST_P(AnimMatch, CliWritesTheBytesOfTheWindowsExport) {
  const AnimCase& c = GetParam();
  const QString guiOut = apptest::ScratchDir().filePath(QString("gui-%1.gif").arg(c.name));
  const std::string cliOut = Path(QString("cli-%1.gif").arg(c.name));

  apptest::TestWindow window(apptest::RealLibraryPath());
  ASSERT_TRUE(window.Open(SceneMovie()));
  window.form->g_Start = c.start;
  window.form->g_End = c.end;
  // The click below asks for the file, the options and the progress window while it runs, so all
  // three answers must be waiting by then. The lambda holds c by reference, which is fine as it is
  // used before the test ends.
  window.prompts.AnswerFile(guiOut)
      .AnswerOptions(DialogResult::OK,
                     [&](OptionsForm& o) {
                       (c.half ? o.Size50RBtn : o.Size100RBtn)->setChecked(true);
                       o.CloseWhenDoneCBox->setChecked(false);
                     })
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  window.form->ExportAnimMI_Click();
  // An answer left over would mean that a dialog the test counts on never appeared.
  EXPECT_EQ(window.prompts.Pending(), 0u);

  std::vector<std::string> args{
      "export", SceneMovie().toStdString(), "-o",     cliOut, "--start", std::to_string(c.start),
      "--end",  std::to_string(c.end),      "--quiet"};
  if (c.half) args.push_back("--half");
  clitest::ChildResult r = clitest::Run(kCli, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string gui = ReadFile(guiOut), cli = ReadFile(QString::fromStdString(cliOut));
  // Two empty strings would compare equal, so a minimum size is required before the comparison
  // means anything.
  ASSERT_GT(gui.size(), 1000u);
  EXPECT_EQ(gui.size(), cli.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files; the size check
  // above already gives the figures.
  EXPECT_TRUE(gui == cli) << "the two exports differ";
}

INSTANTIATE_TEST_SUITE_P(Ranges, AnimMatch,
                         testing::Values(AnimCase{"full", 300, 1750, false},
                                         AnimCase{"half", 0, 2400, true}),
                         [](const testing::TestParamInfo<AnimCase>& i) {
                           return std::string(i.param.name);
                         });

// The same choices in the window's Export with Choices dialog and on the
// command line: the same predicted size, the same file.
TEST(ChoicesMatch, CliEstimatesAndWritesWhatTheChoicesDialogDoes) {
  const QString guiOut = apptest::ScratchDir().filePath("gui-choices.gif");
  const std::string cliOut = Path("cli-choices.gif");
  apptest::TestWindow window(apptest::RealLibraryPath());
  ASSERT_TRUE(window.Open(SceneMovie()));
  window.form->g_Start = 300;
  window.form->g_End = 1750;
  // Stays at -1 unless the dialog's script runs and stores a figure, and no printed size can match
  // that.
  int64_t estimate = -1;
  window.prompts
      .AnswerChoices([&](ChoicesForm& d) {
        // click() emits clicked as a user's press does, while setChecked() would emit only
        // toggled.
        d.FineRBtn->click();
        d.QualitySpin->setValue(70);
        // The entry is found by its stored delay in hundredths of a second, not by its position:
        // 100 / 4 = 25 frames per second, the 25 given to --fps below.
        d.RateCombo->setCurrentIndex(d.RateCombo->findData(4));  // 25 fps
        d.WidthSpin->setValue(160);
        d.LoopTimesRBtn->click();
        d.LoopSpin->setValue(3);
        // The estimate is negative until it is ready. qWaitFor keeps the event loop turning
        // meanwhile, for up to 60 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.EstimateBytes() >= 0; }, 60000));
        estimate = d.EstimateBytes();
        d.SaveBtn->click();
        // Passes on the result the dialog itself ended with after the click, rather than a fixed
        // OK.
        return DialogResultFromCode(d.result());
      })
      .AnswerFile(guiOut)
      .AnswerProgress(apptest::ScriptedPrompts::RunForReal);
  window.form->ExportChoicesMI->trigger();
  EXPECT_EQ(window.prompts.Pending(), 0u);

  // Shared by the estimate and the export, so both runs of the tool get the same settings as the
  // dialog.
  const std::vector<std::string> choices{"--start", "300",   "--end",  "1750",    "--quality",
                                         "70",      "--fps", "25",     "--width", "160",
                                         "--loop",  "3",     "--quiet"};
  std::vector<std::string> args{"estimate", SceneMovie().toStdString()};
  args.insert(args.end(), choices.begin(), choices.end());
  clitest::ChildResult r = clitest::Run(kCli, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The size alone is the last line.
  std::string last = r.out.substr(0, r.out.find_last_not_of('\n') + 1);
  // With the trailing newlines gone, "note\n123" leaves "123". If there is no newline,
  // find_last_of gives npos, npos + 1 wraps to 0, and the whole text is kept.
  last = last.substr(last.find_last_of('\n') + 1);
  EXPECT_EQ(last, std::to_string(estimate)) << r.out;

  args = {"export", SceneMovie().toStdString(), "-o", cliOut};
  args.insert(args.end(), choices.begin(), choices.end());
  r = clitest::Run(kCli, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string gui = ReadFile(guiOut), cli = ReadFile(QString::fromStdString(cliOut));
  ASSERT_GT(gui.size(), 1000u);
  EXPECT_TRUE(gui == cli) << "the two exports differ";
}

TEST(StillMatch, CliWritesTheWindowsStillGifAndPngPixels) {
  const int32_t at = 1320;
  apptest::TestWindow window(apptest::RealLibraryPath());
  ASSERT_TRUE(window.Open(SceneMovie()));
  // Neither export click below takes a time, so this call selects the frame that both of them
  // save; it must match --at.
  window.form->UpdateFrame(at);
  // Only the output name differs between the two calls, so its extension is what selects GIF or
  // PNG.
  auto cliStill = [&](const std::string& out) {
    clitest::ChildResult r = clitest::Run(
        kCli, {"still", SceneMovie().toStdString(), "--at", std::to_string(at), "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  };

  const QString guiGif = apptest::ScratchDir().filePath("gui-still.gif");
  window.prompts.AnswerFile(guiGif);
  window.form->ExportFrameMI_Click();
  cliStill(Path("cli-still.gif"));
  const std::string gui = ReadFile(guiGif),
                    cli = ReadFile(apptest::ScratchDir().filePath("cli-still.gif"));
  ASSERT_GT(gui.size(), 1000u);
  EXPECT_TRUE(gui == cli) << "the two still GIFs differ";

  // PNG: the same pixels. The window's file also records the screen's
  // resolution (pHYs), which a tool without a screen cannot know.
  const QString guiPng = apptest::ScratchDir().filePath("gui-still.png");
  window.prompts.AnswerFile(guiPng);
  window.form->ExportPNGMI_Click();
  cliStill(Path("cli-still.png"));
  QImage a(guiPng), b(apptest::ScratchDir().filePath("cli-still.png"));
  // An unreadable file gives a null QImage, and two null images compare equal, so both must have
  // loaded.
  ASSERT_FALSE(a.isNull());
  ASSERT_FALSE(b.isNull());
  // Converting to one format drops alpha and differences in how the pixels are stored; QImage's
  // comparison then looks at the picture and not at the recorded resolution.
  EXPECT_EQ(a.convertToFormat(QImage::Format_RGB888), b.convertToFormat(QImage::Format_RGB888));
}

}  // namespace

namespace {

// The window has no caption controls yet, but its movie source carries the
// same painter: the same caption from the window's source and from the tool
// gives the same file.
TEST(CaptionMatch, TheWindowsSourceDrawsTheToolsCaption) {
  const QString guiOut = apptest::ScratchDir().filePath("gui-caption.gif");
  const std::string cliOut = Path("cli-caption.gif");
  apptest::TestWindow window(apptest::RealLibraryPath());
  ASSERT_TRUE(window.Open(SceneMovie()));
  // Fields not set here keep their defaults, so the files match only if the tool uses the same
  // defaults for the options it is not given.
  flickerloom::ExportChoices choices;
  choices.start_ms = 300;
  choices.end_ms = 1300;
  choices.quality = 80;
  // Letters outside ASCII show that the text also reaches the tool unchanged through the child's
  // argument list.
  choices.caption = "Grüße aus Wien ✓";
  choices.caption_at = flickerloom::CaptionPlace::Top;
  choices.caption_size = 20;
  // The export gets pointers to these four, so they must outlive the call. Nothing here sets kill,
  // so the run is expected to end as Done.
  std::atomic<float> percent{0};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false}, kill{false};
  const flickerloom::ExportResult r = flickerloom::RunChoicesExport(
      window.form->MovieSource(), choices, QFile::encodeName(guiOut).toStdString(),
      {&percent, &step, &finished, &kill}, 0);
  ASSERT_EQ(r.status, flickerloom::ExportStatus::Done) << r.error_text;

  const clitest::ChildResult c =
      clitest::Run(kCli, {"export", SceneMovie().toStdString(), "-o", cliOut, "--start", "300",
                          "--end", "1300", "--quality", "80", "--caption", "Grüße aus Wien ✓",
                          "--caption-at", "top", "--caption-size", "20", "--quiet"});
  ASSERT_EQ(c.exitCode, 0) << c.err;
  const std::string gui = ReadFile(guiOut), cli = ReadFile(QString::fromStdString(cliOut));
  ASSERT_GT(gui.size(), 1000u);
  EXPECT_TRUE(gui == cli) << "the two exports differ";
}

}  // namespace
