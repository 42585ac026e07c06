#pragma once

// Helpers for tests of the Qt program: scripted answers to its modal
// questions, a window bound to a chosen video library, a test-controlled
// stand-in library, and fixture movies.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Form1.h"
#include "app/Prompts.h"
#include "engine/FramewellBinding.h"
#include "tests/support/StandInFramewell.h"

class ChoicesForm;
class OptionsForm;
class ProgressForm;
class QDialog;
class QMimeData;

namespace apptest {

// What the program asked.
struct Asked {
  enum Kind { Message, Open, Save, Options, Progress, Choices } kind = Message;
  QString text;     // message text
  QString details;  // the line under it (ShowDetailedMessage)
  QString caption;  // message caption
  MessageButtons buttons = MessageButtons::OK;
  MessageIcon icon = MessageIcon::Warning;
  QString title;   // file dialog title
  QString filter;  // file dialog filter, as the program set it
  QString moreFilters;
  QString defaultExt;
  QString suggested;  // the file a save dialog starts with
};

// Answers the program's questions in order from a script and records them.
// A question with no answer left fails the test and is answered Cancel.
class ScriptedPrompts : public Prompts {
 public:
  // Next answer: a result (for a file dialog, OK needs a name: AnswerFile).
  ScriptedPrompts& Answer(DialogResult result);
  // Next answer to a file dialog: OK with this file.
  ScriptedPrompts& AnswerFile(const QString& fileName);
  // Next answer to the options dialog: `set` adjusts its controls, then `result`.
  ScriptedPrompts& AnswerOptions(DialogResult result, std::function<void(OptionsForm&)> set = {});
  // Next answer to the progress dialog: `run` decides (e.g. runs it for real).
  ScriptedPrompts& AnswerProgress(std::function<DialogResult(ProgressForm&)> run);
  // Next answer to the choices dialog: `run` acts on it and decides.
  ScriptedPrompts& AnswerChoices(std::function<DialogResult(ChoicesForm&)> run);
  // Runs the progress dialog's real modal loop (ends on its own rules).
  static DialogResult RunForReal(ProgressForm& dlg);

  std::vector<Asked> asked;
  // The folders OpenFolder was asked to show (nothing is launched).
  QStringList openedFolders;
  size_t Pending() const { return m_Script.size(); }

  DialogResult ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                           MessageButtons buttons, MessageIcon icon) override;
  DialogResult ShowDetailedMessage(QWidget* parent, const QString& text, const QString& details,
                                   const QString& caption, MessageButtons buttons,
                                   MessageIcon icon) override;
  DialogResult ShowOpenDialog(QWidget* parent, FileDialogState& dlg) override;
  DialogResult ShowSaveDialog(QWidget* parent, FileDialogState& dlg) override;
  DialogResult ShowOptions(OptionsForm& dlg) override;
  DialogResult RunProgress(ProgressForm& dlg) override;
  DialogResult ShowChoices(ChoicesForm& dlg) override;
  void OpenFolder(const QString& folder) override { openedFolders << folder; }

 private:
  struct Step {
    DialogResult result = DialogResult::Cancel;
    QString fileName;
    std::function<void(OptionsForm&)> options;
    std::function<DialogResult(ProgressForm&)> progress;
    std::function<DialogResult(ChoicesForm&)> choices;
  };
  bool Next(const char* what, Step& step);
  // Records a dialog's question and takes its answer.
  bool AskDialog(Asked::Kind kind, const QString& caption, const char* what, Step& step);
  DialogResult FileDialog(Asked::Kind kind, FileDialogState& dlg);

  std::deque<Step> m_Script;
};

// The real library beside the test binary (build/bin/libframewell.so).
std::string RealLibraryPath();
// The stand-in library, complete, without GetFrameByMSTime, or with the
// eleven classic exports only (without the keyframe times and the display
// size).
std::string FakeLibraryPath();
std::string PartialFakeLibraryPath();
std::string ClassicFakeLibraryPath();

// The stand-in library's controls (the same loaded copy the binding uses),
// loaded and reset.
struct FakeLibrary : testsupport::StandInFramewell {
  FakeLibrary();
};

// A window with scripted prompts over a library of its own.
struct TestWindow {
  explicit TestWindow(const std::string& libraryPath);
  ScriptedPrompts prompts;
  flickerloom::FramewellBinding video;
  std::unique_ptr<Form1> form;

  // "Open movie..." answered with `path`; true when a movie is open after it.
  bool Open(const QString& path);
};

// Moves the slider to `ms` as the user does (a slider action, not setValue).
void ScrollAsUser(Form1& form, int ms);

// Drags `data` onto the middle of the window's picture and drops it there,
// through the window as the platform delivers a drop, then lets what the drop
// queued run. False when the window refused the drag (nothing is dropped).
bool DropOnWindow(Form1& form, QMimeData* data);
// A drop of these files or addresses.
QMimeData* UrlDrop(const QStringList& urls);

// A fixture movie of numbered frames (the generator of tests/fixtures),
// made once per process under a temporary folder and reused. Empty when it
// cannot be made (the reason is reported as a test failure).
QString FixtureMovie(const std::string& name, int w, int h, int frames,
                     const std::string& codec = "mpeg4");

// A temporary folder for files a test writes.
QTemporaryDir& ScratchDir();

// Points the program's settings (QSettings under XDG_CONFIG_HOME) at a
// folder of the test run's own, so nothing the user keeps is read or
// written; the main of the suites does it before Qt starts.
void UseScratchSettings();
// Forgets every setting: each test starts as on a first run.
void ClearSettings();

}  // namespace apptest
