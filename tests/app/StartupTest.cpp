/*
 * Runs the whole start-up through RunFlickerloom with scripted prompts, a chosen folder and a
 * chosen SSE answer, and checks the exit code: 2 when the library file is missing, 1 when the user
 * stops at the SSE question, 0 after the window has run and closed. The file check comes first, so
 * a missing library hides the SSE question. Where a window is expected, a WindowCloser must be set
 * up before the call, since the call returns only when the message loop ends.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app/FlickerloomMain.h"
#include "app/Form1.h"
#include "engine/ZarpCPUInfo.h"
#include "tests/app/AppTestSupport.h"

using apptest::Asked;
using apptest::ScriptedPrompts;

namespace {

// A start-up folder holding an empty file under the library's name: enough
// for the start-up check, which only looks for the file.
struct FolderWithLibraryFile {
  // The folder is declared below but, as a member, exists before this body runs. EXPECT is used
  // because ASSERT returns from the function, which a constructor does not allow.
  FolderWithLibraryFile() {
    QFile f(dir.filePath("libframewell.so"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QTemporaryDir dir;
};

// Closes the main window once the message loop runs; notes that it was shown.
struct WindowCloser {
  WindowCloser() {
    // A zero timer fires when events are next processed. The lambda keeps this object's address,
    // so the closer must stay in place until then.
    QTimer::singleShot(0, &context, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<Form1*>(w); form && form->isVisible()) {
          shown = true;
          form->close();
        }
    });
  }
  bool shown = false;
  QObject context;  // the timer dies with the closer
};

}  // namespace

TEST(Startup, MissingLibraryShowsTheMessageAndExitsWith2) {
  QTemporaryDir empty;
  // Both values must give the same single box, which shows that the file is checked before the
  // processor.
  for (bool hasSSE : {true, false}) {
    ScriptedPrompts prompts;
    prompts.Answer(DialogResult::OK);
    EXPECT_EQ(RunFlickerloom(prompts, empty.path(), hasSSE), 2);
    ASSERT_EQ(prompts.asked.size(), 1u);  // no SSE question, no window
    const Asked& a = prompts.asked[0];
    EXPECT_EQ(a.text.toStdString(),
              "Required file \"libframewell.so\" could not be found.\r\n"
              "The application cannot function without this file.\r\n"
              "Please visit the following web link to re-download the application.\r\n\r\n"
              "https://flickerloom.example.com/");
    EXPECT_EQ(a.caption, "Flickerloom: Missing DLL");
    EXPECT_EQ(a.buttons, MessageButtons::OK);
    EXPECT_EQ(a.icon, MessageIcon::Warning);
  }
}

TEST(Startup, AFolderOfThatNameIsNotTheLibrary) {
  QTemporaryDir dir;
  // The name exists but is a directory, so a check for mere existence would wrongly pass.
  ASSERT_TRUE(QDir(dir.path()).mkdir("libframewell.so"));
  ScriptedPrompts prompts;
  prompts.Answer(DialogResult::OK);
  EXPECT_EQ(RunFlickerloom(prompts, dir.path(), true), 2);
}

TEST(Startup, SSEAnswerDecidesBetweenStoppingAndTheWindow) {
  struct Case {
    const char* name;
    bool hasSSE;
    // None stands for two things: in the third case a box closed without a choice, which counts as
    // No, and in the last that no question comes.
    DialogResult answer;  // None: no question expected
    int exitCode;
    bool window;
  } cases[] = {
      {"yes stops", false, DialogResult::Yes, 1, false},
      {"no goes on", false, DialogResult::No, 0, true},
      {"closed box goes on", false, DialogResult::None, 0, true},
      {"SSE present, nothing asked", true, DialogResult::None, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderWithLibraryFile folder;
    ScriptedPrompts prompts;
    if (!c.hasSSE) prompts.Answer(c.answer);
    WindowCloser closer;
    EXPECT_EQ(RunFlickerloom(prompts, folder.dir.path(), c.hasSSE), c.exitCode);
    // Stopping early means the timer never had a loop to fire in. Without this call shown would be
    // false even if a window had been left open.
    if (!c.window) QCoreApplication::processEvents();  // let the closer run: no window to find
    EXPECT_EQ(closer.shown, c.window);
    if (c.hasSSE) {
      EXPECT_TRUE(prompts.asked.empty());
      continue;
    }
    ASSERT_EQ(prompts.asked.size(), 1u);  // the library file is never loaded at start-up
    EXPECT_EQ(prompts.asked[0].text.toStdString(),
              "It has been detected that your processor does NOT have the SSE instruction set. "
              "This is required for most of the GIF operations in this application. "
              "It is strongly recommended that you terminate the application.\r\n\r\n"
              "Do you wish to terminate the application now?");
    EXPECT_EQ(prompts.asked[0].caption, "Missing SSE");
    EXPECT_EQ(prompts.asked[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Warning);
  }
}

TEST(Startup, HasSSEMatchesTheCompilersFeatureQuery) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // The builtin promises only a nonzero value for a supported feature, so it is turned into a bool
  // before comparing.
  EXPECT_EQ(ZarpCPUInfo::HasSSE(), __builtin_cpu_supports("sse") != 0);
#if defined(__x86_64__)
  // SSE is part of the x86-64 baseline, so here the answer is known without asking the processor.
  EXPECT_TRUE(ZarpCPUInfo::HasSSE());
#endif
#else
  EXPECT_TRUE(ZarpCPUInfo::HasSSE());
#endif
}
