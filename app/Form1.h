#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/Prompts.h"
#include "engine/ExportChoices.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSlider;
class QStatusBar;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QShortcut;
class SavedNote;

namespace flickerloom {
class FramewellBinding;
}

// The main window: opens one movie at a time through the video library, shows
// the frame at the slider position (a time in ms), marks an export range with
// the "{" and "}" buttons, and starts the exports. Controls sit at fixed pixel
// positions, so SizeForFrame can lay the window out around any frame size.
class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  // The one video the window keeps open inside the library.
  static constexpr const char16_t* kVideoName = u"A";

  Form1(Prompts& prompts, flickerloom::FramewellBinding& video, QWidget* parent = nullptr);
  ~Form1() override;

  // --- operations the exports use ---

  // "h:mm:ss" of a time in ms; hours are not wrapped, ms are dropped.
  static QString MakeTimeString(int32_t MS);
  // A new raw frame of the open movie at MSTime (bottom row first, 4 bytes
  // a pixel, blue green red x), zero-filled before the capture so a frame
  // the library cannot deliver reads as black; null without an open movie.
  std::unique_ptr<uint8_t[]> GetRawFrame(int32_t MSTime);
  // The low 8 bits of every UTF-16 code unit, zero-terminated.
  static std::unique_ptr<char[]> MSConvert(const QString& text);
  // The bytes under which the file system knows `name`: the name to open
  // for writing, so exactly the chosen file is written whatever its letters
  // (MSConvert would turn every letter beyond ASCII into another file).
  static std::string FileNameForWriting(const QString& name);

  // Shows the frame at MSTime; false when the library could not be reached
  // (the reason has been shown).
  bool UpdateFrame(int32_t MSTime);
  void SizeForFrame(int w, int h);
  void UpdateSBar();

  // Opens fileName as the movie, as "Open movie..." does once a file is
  // chosen: the same checks, the same message on failure. A failure names
  // the file and says why; the movie open before is opened again (the
  // library lets it go when asked for another), or, when it cannot be, the
  // window is left without a movie and without its picture.
  void OpenMovieFile(const QString& fileName);
  // Why fileName could not be opened, in plain words, with its name: what
  // the file system says of it, or that no video in it could be decoded.
  static QString OpenFailureDetails(const QString& fileName);
  // The range the exports with choices start from: the marks, clamped to
  // the movie (start <= end <= duration); a range that comes out empty
  // gives the movie's first 5 s (the whole movie when shorter). The marks
  // as they are without a duration.
  std::pair<int32_t, int32_t> ChoicesRange() const;
  // The shared save dialog, started in the folder a save was last made in
  // (with the name PrepareSaveDialog chose); that folder is remembered on OK.
  DialogResult AskSaveFile(QWidget* parent);
  // Once an export with choices has saved `file`: a note with its name and
  // size and a button that opens its folder (not modal: nothing to answer).
  void ShowSaved(const QString& file);
  SavedNote* LastSavedNote() const;
  // Fills "Open recent" from the remembered movies, leaving out (and
  // forgetting) those no longer there; the item is in the File menu only
  // while there is one.
  void RefreshRecentMenu();
  // The file a drop names when it can be opened: the first of its URLs,
  // a local file that is no folder. Empty otherwise.
  static QString DroppedMovie(const QMimeData* data);
  // The picture box size for a frame: the frame itself when it fits `room`,
  // else the largest size inside `room` with the frame's aspect.
  static QSize FitFrame(QSize frame, QSize room);
  // The largest picture box with which the whole window, its border
  // included, stays inside the available area of its screen.
  QSize PictureRoom() const;
  // The movie open now or last (empty before the first); the save dialogs
  // start beside it, under its name.
  QString MoviePath;
  // Sets the save dialog for an export: filter, extension, and the movie's
  // name with that extension in the movie's folder.
  void PrepareSaveDialog(const char* filter, const char* ext);

  // The image the picture box shows (top row first), as UpdateFrame left it.
  const QImage& PictureImage() const { return m_Picture; }

  // --- commands (menu items, buttons, slider) ---
  void openMovieToolStripMenuItem_Click();
  void dEBUGOpenStillImageToolStripMenuItem_Click();
  void exitToolStripMenuItem_Click();
  void ExportAnimMI_Click();     // animated export command
  void ExportChoicesMI_Click();  // the animated export with choices
  void ExportFrameMI_Click();
  void ExportPNGMI_Click();
  void ExportJPEGMI_Click();
  void AboutMI_Click();
  void zoomToCurrentExportRangeToolStripMenuItem_Click();
  void zoomNormalToolStripMenuItem_Click();
  void StartPtBtn_Click();
  void EndPtBtn_Click();
  void trackBar1_Scroll();

  // The body of the animated export's worker thread.
  void ThreadStart();
  // The open movie's frames by time, for the exports with choices: frames
  // of the movie's own size, filled by the library (black where it
  // delivers none). Safe on one thread at a time besides the window's own
  // (which waits while a dialog of the window is open).
  flickerloom::ChoicesSource MovieSource();

  // The About text, decoded from its table just before it is shown.
  static QString AboutText();

  // --- state ---
  bool HasOpenMovie = false;
  int32_t g_Start = 0;
  int32_t g_End = 5000;
  int32_t g_dur = 0;
  bool CloseWhenDone = true;

  // Export geometry, set by the animated export before its worker starts.
  int32_t g_Width = 0;
  int32_t g_Height = 0;
  int32_t g_RWidth = 0;
  int32_t g_RHeight = 0;

  // The animated export's worker.
  std::thread ExportThread;

  FileDialogState OpenDlg;
  FileDialogState SaveDlg;  // one dialog shared by every export

  // --- controls ---
  QMenuBar* menuStrip1 = nullptr;
  QMenu* fileToolStripMenuItem = nullptr;
  QAction* openMovieToolStripMenuItem = nullptr;
  QAction* dEBUGOpenStillImageToolStripMenuItem = nullptr;
  QAction* exitToolStripMenuItem = nullptr;
  QMenu* exportToGIFToolStripMenuItem = nullptr;
  QAction* ExportAnimMI = nullptr;
  QAction* toolStripMenuItem1 = nullptr;
  QAction* ExportFrameMI = nullptr;
  QAction* ExportPNGMI = nullptr;
  QAction* ExportJPEGMI = nullptr;
  QAction* toolStripMenuItem2 = nullptr;  // separator before the commands beyond the classic
  QAction* ExportChoicesMI = nullptr;
  QAction* AboutMI = nullptr;
  // Beyond the classic menus: "Open recent" at the end of File, and the
  // standard keys (window-wide, so the menu items stay as they are).
  QMenu* RecentMenu = nullptr;
  QShortcut* OpenKey = nullptr;
  QShortcut* QuitKey = nullptr;
  QShortcut* ChoicesKey = nullptr;
  QLabel* pictureBox1 = nullptr;
  QPushButton* StartPtBtn = nullptr;
  QSlider* trackBar1 = nullptr;
  QPushButton* EndPtBtn = nullptr;
  QMenu* TrackPopup = nullptr;
  QAction* zoomToCurrentExportRangeToolStripMenuItem = nullptr;
  QAction* zoomNormalToolStripMenuItem = nullptr;
  QStatusBar* statusStrip1 = nullptr;
  QLabel* RangeLbl = nullptr;
  QLabel* PositionLbl = nullptr;
  QLabel* DurationLbl = nullptr;

  Prompts& prompts() { return m_Prompts; }
  flickerloom::FramewellBinding& video() { return m_Video; }

  // Shows a warning box with the library's failure, if a call just failed
  // to reach it. True when there was one.
  bool ReportVideoLibraryError();

 signals:
  // The window has closed (after the library was shut down).
  void FormClosed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Form1_FormClosed();
  void SetPicture(const QImage& image);
  // Moves the window, if it sticks out of its screen's available area, back
  // inside it.
  void KeepOnScreen();
  // Shows the window again after the animated export hid it, at `where`.
  void ShowAgainAt(const QPoint& where);
  // After a failed open: the movie of MoviePath again when there was one
  // and it opens, else no movie and no picture.
  void BackToOldMovie(bool hadMovie);

  Prompts& m_Prompts;
  flickerloom::FramewellBinding& m_Video;
  QImage m_Picture;
  // The size the picture box shows frames at when it is not theirs (a frame
  // too large for the screen); invalid: at their own size.
  QSize m_ShownSize;
  QPointer<QWidget> m_SavedNote;  // the SavedNote on show
};
