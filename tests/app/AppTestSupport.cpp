/*
 * Drives the Qt program's window from tests, with nobody at the screen. A test queues answers and
 * then triggers an action; a question the program puts to its prompts is first recorded in `asked`
 * and then takes the front step of the script, so answers must be queued in the order the
 * questions will come. TestWindow joins such a script to a window and a video library, and free
 * functions imitate slider moves and drops. The scratch folder, the settings folder and the cached
 * movies are shared by the whole process.
 */
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QSlider>
#include <QUrl>
#include <QWindow>
#include <map>

#include "app/ChoicesForm.h"
#include "app/OptionsForm.h"
#include "app/ProgressForm.h"
#include "tests/fixtures/MovieFixtures.h"

namespace apptest {

ScriptedPrompts& ScriptedPrompts::Answer(DialogResult result) {
  Step s;
  s.result = result;
  m_Script.push_back(std::move(s));
  return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerFile(const QString& fileName) {
  Step s;
  s.result = DialogResult::OK;
  s.fileName = fileName;
  m_Script.push_back(std::move(s));
  return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerOptions(DialogResult result,
                                                std::function<void(OptionsForm&)> set) {
  Step s;
  s.result = result;
  s.options = std::move(set);
  m_Script.push_back(std::move(s));
  return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerProgress(std::function<DialogResult(ProgressForm&)> run) {
  Step s;
  s.progress = std::move(run);
  m_Script.push_back(std::move(s));
  return *this;
}

ScriptedPrompts& ScriptedPrompts::AnswerChoices(std::function<DialogResult(ChoicesForm&)> run) {
  Step s;
  s.choices = std::move(run);
  m_Script.push_back(std::move(s));
  return *this;
}

DialogResult ScriptedPrompts::RunForReal(ProgressForm& dlg) {
  return DialogResultFromCode(dlg.exec());
}

// Callers push onto `asked` before coming here, since the failure text reads asked.back(), which
// needs a non-empty list. On an empty script `step` is left as it was and the caller picks the
// answer.
bool ScriptedPrompts::Next(const char* what, Step& step) {
  if (m_Script.empty()) {
    ADD_FAILURE() << "unexpected question (" << what << "): " << asked.back().text.toStdString()
                  << asked.back().filter.toStdString();
    return false;
  }
  step = std::move(m_Script.front());
  m_Script.pop_front();
  return true;
}

// With no answer left a message box comes back as None, while the file and form dialogs come back
// as Cancel.
DialogResult ScriptedPrompts::ShowMessage(QWidget*, const QString& text, const QString& caption,
                                          MessageButtons buttons, MessageIcon icon) {
  Asked a;
  a.kind = Asked::Message;
  a.text = text;
  a.caption = caption;
  a.buttons = buttons;
  a.icon = icon;
  asked.push_back(a);
  Step step;
  return Next("message box", step) ? step.result : DialogResult::None;
}

DialogResult ScriptedPrompts::ShowDetailedMessage(QWidget*, const QString& text,
                                                  const QString& details, const QString& caption,
                                                  MessageButtons buttons, MessageIcon icon) {
  Asked a;
  a.kind = Asked::Message;
  a.text = text;
  a.details = details;
  a.caption = caption;
  a.buttons = buttons;
  a.icon = icon;
  asked.push_back(a);
  Step step;
  return Next("message box", step) ? step.result : DialogResult::None;
}

DialogResult ScriptedPrompts::FileDialog(Asked::Kind kind, FileDialogState& dlg) {
  Asked a;
  a.kind = kind;
  a.title = dlg.Title;
  a.filter = dlg.Filter;
  a.moreFilters = dlg.MoreFilters;
  a.defaultExt = dlg.DefaultExt;
  a.suggested = dlg.SuggestedFile;
  asked.push_back(a);
  Step step;
  if (!Next(kind == Asked::Open ? "open dialog" : "save dialog", step)) return DialogResult::Cancel;
  // The name is handed over on OK alone, so a cancelled dialog leaves the caller's FileName as it
  // was.
  if (step.result == DialogResult::OK) dlg.FileName = step.fileName;
  return step.result;
}

DialogResult ScriptedPrompts::ShowOpenDialog(QWidget*, FileDialogState& dlg) {
  return FileDialog(Asked::Open, dlg);
}

DialogResult ScriptedPrompts::ShowSaveDialog(QWidget*, FileDialogState& dlg) {
  return FileDialog(Asked::Save, dlg);
}

bool ScriptedPrompts::AskDialog(Asked::Kind kind, const QString& caption, const char* what,
                                Step& step) {
  Asked a;
  a.kind = kind;
  a.caption = caption;
  asked.push_back(a);
  return Next(what, step);
}

DialogResult ScriptedPrompts::ShowOptions(OptionsForm& dlg) {
  Step step;
  if (!AskDialog(Asked::Options, dlg.windowTitle(), "options dialog", step))
    return DialogResult::Cancel;
  if (step.options) step.options(dlg);
  return step.result;
}

DialogResult ScriptedPrompts::RunProgress(ProgressForm& dlg) {
  Step step;
  if (!AskDialog(Asked::Progress, dlg.windowTitle(), "progress dialog", step))
    return DialogResult::Cancel;
  // A step queued with plain Answer has no function, so its result is used and the dialog is not
  // run.
  return step.progress ? step.progress(dlg) : step.result;
}

DialogResult ScriptedPrompts::ShowChoices(ChoicesForm& dlg) {
  Step step;
  if (!AskDialog(Asked::Choices, dlg.windowTitle(), "choices dialog", step))
    return DialogResult::Cancel;
  return step.choices ? step.choices(dlg) : step.result;
}

std::string RealLibraryPath() { return flickerloom::FramewellBinding::DefaultLibraryPath(); }

std::string FakeLibraryPath() {
  return flickerloom::FramewellBinding::ExecutableFolder() + "/libfake_framewell.so";
}

std::string PartialFakeLibraryPath() {
  return flickerloom::FramewellBinding::ExecutableFolder() + "/libfake_framewell_partial.so";
}

std::string ClassicFakeLibraryPath() {
  return flickerloom::FramewellBinding::ExecutableFolder() + "/libfake_framewell_classic.so";
}

FakeLibrary::FakeLibrary() : StandInFramewell(FakeLibraryPath()) {}

// The form is given prompts and video by reference, so both must stay declared before it: members
// are built in that order and destroyed in reverse.
TestWindow::TestWindow(const std::string& libraryPath)
    : video(libraryPath), form(std::make_unique<Form1>(prompts, video)) {}

bool TestWindow::Open(const QString& path) {
  // Queued before the click, which asks for the file; if the click asked nothing, the answer would
  // stay in the script for the next question.
  prompts.AnswerFile(path);
  form->openMovieToolStripMenuItem_Click();
  return form->HasOpenMovie;
}

void ScrollAsUser(Form1& form, int ms) {
  // Qt clamps the position to the slider's range and does nothing more when it is already there;
  // the SliderMove below fires the action in that case too.
  form.trackBar1->setSliderPosition(ms);
  form.trackBar1->triggerAction(QAbstractSlider::SliderMove);
}

bool DropOnWindow(Form1& form, QMimeData* data) {
  // Takes ownership: the events carry only a raw pointer, so the data must outlive them, and it is
  // freed on each way out.
  std::unique_ptr<QMimeData> owned(data);
  form.winId();  // the native window the platform delivers to
  QWindow* window = form.windowHandle();
  if (!window) {
    ADD_FAILURE() << "the window has no native window";
    return false;
  }
  const QPoint at = form.pictureBox1->geometry().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  if (!enter.isAccepted()) {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window, &leave);
    return false;
  }
  QDropEvent drop(at, enter.dropAction(), data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return drop.isAccepted();
}

QMimeData* UrlDrop(const QStringList& urls) {
  auto* data = new QMimeData;
  QList<QUrl> list;
  // A leading slash marks a file, whose path is kept literally: in /tmp/a#1.avi the # stays part
  // of the name instead of starting a fragment.
  for (const QString& u : urls) list << (u.startsWith('/') ? QUrl::fromLocalFile(u) : QUrl(u));
  data->setUrls(list);
  return data;
}

QTemporaryDir& ScratchDir() {
  static QTemporaryDir dir;
  return dir;
}

void UseScratchSettings() {
  // Made before Qt is and kept to the end of the run.
  static QTemporaryDir* folder = new QTemporaryDir;
  setenv("XDG_CONFIG_HOME", QFile::encodeName(folder->path()).constData(), 1);
}

// Needs UseScratchSettings first, or it would empty the settings the user keeps. The sync writes
// the change out at once instead of leaving it to Qt's event loop.
void ClearSettings() {
  QSettings settings("Flickerloom", "Flickerloom");
  settings.clear();
  settings.sync();
}

// The cache goes by name alone: asking for a.mp4 at 64x48 and later at 320x240 returns the 64x48
// file again, so each variant needs its own name. A failure is not cached, and the next call tries
// again.
QString FixtureMovie(const std::string& name, int w, int h, int frames, const std::string& codec) {
  static std::map<std::string, QString> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  fixtures::MovieSpec spec;
  spec.path = QFile::encodeName(ScratchDir().filePath(QString::fromStdString(name))).toStdString();
  spec.codec = codec;
  spec.width = w;
  spec.height = h;
  spec.frames = frames;
  std::string error;
  if (!fixtures::MakeMovie(spec, &error)) {
    ADD_FAILURE() << "cannot make fixture " << name << ": " << error;
    return QString();
  }
  return made[name] = QFile::decodeName(spec.path.c_str());
}

}  // namespace apptest
