/*
 * Runs the real Qt dialogs behind QtPrompts and checks how settings go in and results come out. A
 * dialog call blocks in its own event loop, so a test first creates an OnModal, whose action is
 * queued to run inside that loop, and then makes the call. The action inspects the dialog and ends
 * it by a click, a key, accept() or reject(). Values seen inside are passed out through captured
 * locals and compared once the call has returned.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/OptionsForm.h"
#include "app/ProgressForm.h"
#include "app/Prompts.h"

namespace {

// Acts on the modal dialog once its loop runs; the action dies with the
// object. A dialog the action leaves open is a failure and is closed, so a
// broken test fails instead of hanging.
struct OnModal {
  // Must be constructed before the blocking call. The zero timer cannot fire until an event loop
  // runs, and the first to run is the dialog's own.
  explicit OnModal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, &context, [act] {
      QWidget* modal = QApplication::activeModalWidget();
      // An ASSERT in a lambda leaves just that lambda, so with no modal dialog the action is
      // skipped and the failure recorded.
      ASSERT_NE(modal, nullptr);
      act(modal);
      if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) {
        ADD_FAILURE() << "the dialog is still open";
        dialog->reject();
      }
    });
  }
  QObject context;
};

}  // namespace

TEST(QtPrompts, MessageBoxShowsTheTextAndMapsItsButtons) {
  // Escape on a Yes/No box has to count as No, so dismissing a question never agrees to it.
  struct {
    MessageButtons buttons;
    MessageIcon icon;
    QMessageBox::StandardButton press;  // NoButton: Escape
    DialogResult want;
  } cases[] = {
      {MessageButtons::OK, MessageIcon::Warning, QMessageBox::Ok, DialogResult::OK},
      {MessageButtons::YesNo, MessageIcon::Warning, QMessageBox::Yes, DialogResult::Yes},
      {MessageButtons::YesNo, MessageIcon::Warning, QMessageBox::No, DialogResult::No},
      {MessageButtons::YesNo, MessageIcon::Warning, QMessageBox::NoButton, DialogResult::No},
      {MessageButtons::OK, MessageIcon::Information, QMessageBox::Ok, DialogResult::OK},
  };
  for (const auto& c : cases) {
    // Declared before the OnModal that captures them by reference, so they are still alive
    // whenever its action runs.
    QString seenText, seenTitle;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons seenButtons;
    OnModal on([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      seenText = box->text();
      seenTitle = box->windowTitle();
      seenIcon = box->icon();
      seenButtons = box->standardButtons();
      if (c.press == QMessageBox::NoButton)
        QTest::keyClick(box, Qt::Key_Escape);
      else
        box->button(c.press)->click();
    });
    QtPrompts prompts;
    EXPECT_EQ(
        prompts.ShowMessage(nullptr, "first line\r\nsecond line", "Caption", c.buttons, c.icon),
        c.want);
    // The text goes in with "\r\n" and must reach the box with plain "\n".
    EXPECT_EQ(seenText, "first line\nsecond line");  // line ends for display
    EXPECT_EQ(seenTitle, "Caption");
    EXPECT_EQ(seenIcon,
              c.icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information);
    EXPECT_EQ(seenButtons, c.buttons == MessageButtons::OK
                               ? QMessageBox::StandardButtons(QMessageBox::Ok)
                               : (QMessageBox::Yes | QMessageBox::No));
  }
}

TEST(QtPrompts, SaveDialogTakesTitleFilterAndExtension) {
  FileDialogState dlg;
  dlg.Title = "Save Image";
  dlg.Filter = "JPEG Files|*.jpg;*.jpeg";
  dlg.DefaultExt = "jpg";
  OnModal on([](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->windowTitle(), "Save Image");
    EXPECT_EQ(fd->nameFilters(), QStringList{"JPEG Files (*.jpg *.jpeg)"});
    EXPECT_EQ(fd->defaultSuffix(), "jpg");
    EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptSave);
    fd->selectFile("/tmp/picture.jpg");
    // QFileDialog declares accept() protected while QDialog has it public, hence the cast; the
    // virtual call still reaches the file dialog's version.
    static_cast<QDialog*>(fd)->accept();  // as the Save button does
  });
  QtPrompts prompts;
  EXPECT_EQ(prompts.ShowSaveDialog(nullptr, dlg), DialogResult::OK);
  EXPECT_EQ(dlg.FileName, "/tmp/picture.jpg");
}

TEST(QtPrompts, CancelledOpenDialogKeepsTheLastName) {
  FileDialogState dlg;
  dlg.Filter = "Common movie formats|*.mpeg;*.mpg;*.avi;*.mov";
  // Adds the "All files (*)" entry expected at the end of the filter list.
  dlg.OfferAllFiles = true;
  dlg.FileName = "/movies/last.avi";
  QStringList filters;
  OnModal on([&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(fd, nullptr);
    filters = fd->nameFilters();
    EXPECT_EQ(fd->fileMode(), QFileDialog::ExistingFile);
    fd->reject();
  });
  QtPrompts prompts;
  // A cancelled dialog reports Cancel and must not touch FileName, so the previous choice is still
  // there next time.
  EXPECT_EQ(prompts.ShowOpenDialog(nullptr, dlg), DialogResult::Cancel);
  EXPECT_EQ(dlg.FileName, "/movies/last.avi");
  EXPECT_EQ(filters,
            (QStringList{"Common movie formats (*.mpeg *.mpg *.avi *.mov)", "All files (*)"}));
}

TEST(QtPrompts, DialogsRunModallyWithTheirResults) {
  {
    OptionsForm options;
    OnModal on([](QWidget* w) { qobject_cast<OptionsForm*>(w)->OKBtn->click(); });
    QtPrompts prompts;
    EXPECT_EQ(prompts.ShowOptions(options), DialogResult::OK);
  }
  {
    ProgressForm progress;
    std::atomic<float> percent{0};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false}, wantKill{false};
    // The form works on these shared atomics, so they are handed over before it runs. Pressing
    // Stop has to do two things: end the dialog with Abort and set wantKill for whoever does the
    // work.
    progress.SetVarPtrs(&percent, &step, &finished, &wantKill);
    OnModal on([](QWidget* w) { qobject_cast<ProgressForm*>(w)->StopBtn->click(); });
    QtPrompts prompts;
    EXPECT_EQ(prompts.RunProgress(progress), DialogResult::Abort);
    EXPECT_TRUE(wantKill.load());
  }
}

// The filters appear in a fixed order: Filter, then MoreFilters, then all files. The suggested
// path is split into the folder shown and the file selected, so accepting at once returns it
// unchanged.
TEST(QtPrompts, FileDialogsShowMoreFiltersAndStartWithTheSuggestedFile) {
  QTemporaryDir dir;
  FileDialogState dlg;
  dlg.Filter = "Common movie formats|*.mpeg;*.mpg;*.avi;*.mov";
  dlg.MoreFilters = "All movie formats|*.mp4;*.mkv";
  dlg.OfferAllFiles = true;
  dlg.DefaultExt = "gif";
  dlg.SuggestedFile = dir.filePath("clip.gif");
  QStringList filters, selected;
  QString folder;
  OnModal on([&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(fd, nullptr);
    filters = fd->nameFilters();
    folder = fd->directory().absolutePath();
    selected = fd->selectedFiles();
    static_cast<QDialog*>(fd)->accept();
  });
  QtPrompts prompts;
  EXPECT_EQ(prompts.ShowSaveDialog(nullptr, dlg), DialogResult::OK);
  EXPECT_EQ(filters, (QStringList{"Common movie formats (*.mpeg *.mpg *.avi *.mov)",
                                  "All movie formats (*.mp4 *.mkv)", "All files (*)"}));
  // Both sides go through absolutePath() so that the two spellings of the folder are comparable.
  EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
  EXPECT_EQ(selected, QStringList{dir.filePath("clip.gif")});
  EXPECT_EQ(dlg.FileName, dir.filePath("clip.gif"));  // taken as suggested
}
