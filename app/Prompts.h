#pragma once

#include <QString>

class QWidget;
class ChoicesForm;
class OptionsForm;
class ProgressForm;

// Every modal question the program asks goes through Prompts: message boxes,
// the open and save dialogs, the export options dialog, the modal run of
// the progress dialog and the dialog of the export with choices. QtPrompts shows the real dialogs;
// the tests answer from a script and see what was asked.

// The answer of a modal question.
enum class DialogResult {
  None,  // closed without an answer (a message box's close button)
  OK,
  Cancel,
  Abort,
  Yes,
  No,
};

// QDialog::done() codes of the program's dialogs: Rejected (0) is Cancel,
// Accepted (1) is OK, and the progress dialog's Stop button ends with Abort.
inline constexpr int kDialogCodeAbort = 3;
DialogResult DialogResultFromCode(int code);

enum class MessageButtons { OK, YesNo };
enum class MessageIcon { Warning, Information };

// The settings of an open or save dialog, and the file chosen in it.
struct FileDialogState {
  QString Title;               // empty: the dialog's own title
  QString Filter;              // "Name|*.a;*.b", pairs joined by '|'
  QString DefaultExt;          // added to a chosen name that has no extension
  QString FileName;            // the file chosen last (set on OK)
  bool OfferAllFiles = false;  // add an "All files (*)" entry after Filter
  QString MoreFilters;         // more "Name|*.a;*.b" entries after Filter, before "All files"
  QString SuggestedFile;       // the folder and name the dialog starts with; empty: its own
};

class Prompts {
 public:
  virtual ~Prompts() = default;

  virtual DialogResult ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                                   MessageButtons buttons, MessageIcon icon) = 0;
  // A message whose `details` (the file concerned and why, say) follow its
  // text on a line of their own. By default the two joined by a line break.
  virtual DialogResult ShowDetailedMessage(QWidget* parent, const QString& text,
                                           const QString& details, const QString& caption,
                                           MessageButtons buttons, MessageIcon icon);
  // Both set dlg.FileName and return OK when a file was chosen.
  virtual DialogResult ShowOpenDialog(QWidget* parent, FileDialogState& dlg) = 0;
  virtual DialogResult ShowSaveDialog(QWidget* parent, FileDialogState& dlg) = 0;
  // Shows the dialog modally and returns its result.
  virtual DialogResult ShowOptions(OptionsForm& dlg) = 0;
  virtual DialogResult RunProgress(ProgressForm& dlg) = 0;
  // The export with choices: shown modally until it is closed or has saved.
  virtual DialogResult ShowChoices(ChoicesForm& dlg) = 0;
  // Shows `folder` in the desktop's file manager (no question: the tests'
  // double notes it and launches nothing).
  virtual void OpenFolder(const QString& folder) = 0;
};

// The real dialogs.
class QtPrompts : public Prompts {
 public:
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
  void OpenFolder(const QString& folder) override;
};

// "Movies|*.mpg;*.avi|All|*" -> "Movies (*.mpg *.avi);;All (*)", the form
// QFileDialog takes.
QString QtFileFilter(const QString& filter, bool offerAllFiles = false);
