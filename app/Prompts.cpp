/*
 * Carries the window's questions to Qt dialogs and turns their outcomes into DialogResult values.
 * Message boxes and file dialogs each go through one shared helper, while the program's own
 * dialogs are run modally and their exit codes translated. File dialogs take their settings from a
 * FileDialogState and write the chosen name back into it, so the caller reads the answer there
 * after an OK.
 */
#include "app/Prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

#include "app/ChoicesForm.h"
#include "app/OptionsForm.h"
#include "app/ProgressForm.h"

// A dialog may end with a code of its own; one not listed here becomes None, so a new code needs
// its own case.
DialogResult DialogResultFromCode(int code) {
  switch (code) {
    case QDialog::Accepted:
      return DialogResult::OK;
    case QDialog::Rejected:
      return DialogResult::Cancel;
    case kDialogCodeAbort:
      return DialogResult::Abort;
    default:
      return DialogResult::None;
  }
}

// Turns label and pattern pairs into Qt's form: "JPEG Files|*.jpg;*.jpeg" becomes "JPEG Files
// (*.jpg *.jpeg)". A last label without a pattern is dropped, and an empty filter adds no entry.
QString QtFileFilter(const QString& filter, bool offerAllFiles) {
  QStringList parts = filter.split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    out << parts[i] + " (" + patterns.join(' ') + ")";
  }
  if (offerAllFiles) out << "All files (*)";
  return out.join(";;");
}

// The fallback for prompts with a single text: the details follow on a line of their own, and
// without details no line break is added.
DialogResult Prompts::ShowDetailedMessage(QWidget* parent, const QString& text,
                                          const QString& details, const QString& caption,
                                          MessageButtons buttons, MessageIcon icon) {
  return ShowMessage(parent, details.isEmpty() ? text : text + "\r\n" + details, caption, buttons,
                     icon);
}

namespace {

DialogResult RunMessageBox(QWidget* parent, const QString& text, const QString& details,
                           const QString& caption, MessageButtons buttons, MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                  caption, QString(text).replace("\r\n", "\n"), QMessageBox::NoButton, parent);
  // Otherwise Qt would guess the format, and a file name that looks like markup could be rendered
  // instead of shown as it is.
  box.setTextFormat(Qt::PlainText);
  // The second line, under the message itself.
  if (!details.isEmpty()) box.setInformativeText(QString(details).replace("\r\n", "\n"));
  if (buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  // Qt treats the No button, or a lone Ok, as the escape button, so dismissing the box gives No or
  // OK.
  switch (box.exec()) {
    case QMessageBox::Ok:
      return DialogResult::OK;
    case QMessageBox::Yes:
      return DialogResult::Yes;
    case QMessageBox::No:
      return DialogResult::No;
    default:
      return DialogResult::None;
  }
}

}  // namespace

DialogResult QtPrompts::ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                                    MessageButtons buttons, MessageIcon icon) {
  return RunMessageBox(parent, text, QString(), caption, buttons, icon);
}

DialogResult QtPrompts::ShowDetailedMessage(QWidget* parent, const QString& text,
                                            const QString& details, const QString& caption,
                                            MessageButtons buttons, MessageIcon icon) {
  return RunMessageBox(parent, text, details, caption, buttons, icon);
}

namespace {

DialogResult RunFileDialog(QWidget* parent, FileDialogState& dlg, QFileDialog::AcceptMode mode) {
  QFileDialog fd(parent, dlg.Title);
  fd.setAcceptMode(mode);
  fd.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                 : QFileDialog::ExistingFile);
  // The joining bar keeps labels and patterns alternating, which QtFileFilter relies on when it
  // steps by two.
  const QString filters =
      dlg.MoreFilters.isEmpty() ? dlg.Filter : dlg.Filter + '|' + dlg.MoreFilters;
  fd.setNameFilter(QtFileFilter(filters, dlg.OfferAllFiles));
  if (!dlg.DefaultExt.isEmpty()) fd.setDefaultSuffix(dlg.DefaultExt);
  if (!dlg.SuggestedFile.isEmpty()) {
    const QFileInfo suggested(dlg.SuggestedFile);
    // The folder is set before the name, since the name is selected without its path.
    fd.setDirectory(suggested.absolutePath());
    fd.selectFile(suggested.fileName());
  }
  if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return DialogResult::Cancel;
  // Written only on acceptance, so a cancelled dialog leaves the earlier name in place.
  dlg.FileName = fd.selectedFiles().constFirst();
  return DialogResult::OK;
}

}  // namespace

DialogResult QtPrompts::ShowOpenDialog(QWidget* parent, FileDialogState& dlg) {
  return RunFileDialog(parent, dlg, QFileDialog::AcceptOpen);
}

DialogResult QtPrompts::ShowSaveDialog(QWidget* parent, FileDialogState& dlg) {
  return RunFileDialog(parent, dlg, QFileDialog::AcceptSave);
}

DialogResult QtPrompts::ShowOptions(OptionsForm& dlg) { return DialogResultFromCode(dlg.exec()); }

// Cancel and Escape in the progress dialog arrive here as Abort, its close box as Cancel.
DialogResult QtPrompts::RunProgress(ProgressForm& dlg) { return DialogResultFromCode(dlg.exec()); }

DialogResult QtPrompts::ShowChoices(ChoicesForm& dlg) { return DialogResultFromCode(dlg.exec()); }

void QtPrompts::OpenFolder(const QString& folder) {
  // Built as a local file URL, so that characters such as # in a folder's name stay part of the
  // path.
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
