#include "app/Form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <climits>

#include "app/Remembered.h"
#include "app/SavedNote.h"
#include "engine/ExportProgress.h"
#include "engine/FramewellBinding.h"

namespace {

const char* const kMovieFilter = "Common movie formats|*.mpeg;*.mpg;*.avi;*.mov";
// What FFmpeg commonly opens, offered after the classic entry.
const char* const kMoreMovieFilters =
    "All movie formats|*.mp4;*.m4v;*.mkv;*.webm;*.mov;*.avi;*.mpg;*.mpeg;*.m2v;*.ts;*.m2ts;*.mts;"
    "*.vob;*.flv;*.wmv;*.asf;*.3gp;*.3g2;*.ogv;*.dv;*.mxf;*.y4m;*.gif";
const char* const kStillImageFilter = "Images|*.jpg;*jpeg;*.bmp;*.png";
const char* const kCannotLoadVideo = "Could not load video. The format may not be supported.";

// The About text, each character stored complemented.
constexpr int32_t kAboutTable[71] = {
    -71,  -109, -106, -100, -108, -102, -115, -109, -112, -112, -110, -33,  -49,  -47,  -50,
    -33,  -117, -118, -115, -111, -116, -33,  -98,  -33,  -116, -117, -115, -102, -117, -100,
    -105, -33,  -112, -103, -33,  -98,  -33,  -110, -112, -119, -106, -102, -33,  -106, -111,
    -117, -112, -33,  -98,  -33,  -109, -112, -112, -113, -106, -111, -104, -33,  -98,  -111,
    -106, -110, -98,  -117, -102, -101, -33,  -72,  -74,  -71,  -47,
};

QLabel* MakeStatusLabel(QStatusBar* bar, const QString& text, const QString& tip, int w, int h) {
  auto* label = new QLabel(text, bar);
  label->setToolTip(tip);
  // The design size is the least; the label grows when the window's font
  // needs more room for its text (the parts size to their text).
  label->setMinimumSize(w, h);
  label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A raised edge on the right separates the three parts.
  label->setStyleSheet(
      "QLabel { border: none; border-right: 1px solid #9a9a9a; padding-left: 2px; padding-right: "
      "2px; }");
  bar->addWidget(label);
  return label;
}

}  // namespace

Form1::Form1(Prompts& prompts, flickerloom::FramewellBinding& video, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_Prompts(prompts),
      m_Video(video) {
  g_WantKill = false;

  setWindowTitle("Flickerloom");
  setFixedSize(292, 305);

  // Menus. No shortcut keys; '&' marks the mnemonic letters.
  menuStrip1 = menuBar();
  menuStrip1->setFixedHeight(24);
  fileToolStripMenuItem = menuStrip1->addMenu("&File");
  openMovieToolStripMenuItem = fileToolStripMenuItem->addAction("Open movie...");
  dEBUGOpenStillImageToolStripMenuItem =
      fileToolStripMenuItem->addAction("(DEBUG) Open still image...");
  dEBUGOpenStillImageToolStripMenuItem->setVisible(false);
  exitToolStripMenuItem = fileToolStripMenuItem->addAction("&Exit");
  exportToGIFToolStripMenuItem = menuStrip1->addMenu("&Export");
  ExportAnimMI = exportToGIFToolStripMenuItem->addAction("Export to animated GIF...");
  toolStripMenuItem1 = exportToGIFToolStripMenuItem->addSeparator();
  ExportFrameMI =
      exportToGIFToolStripMenuItem->addAction("Export current frame to still image GIF...");
  ExportPNGMI = exportToGIFToolStripMenuItem->addAction("Export current frame to PNG...");
  ExportJPEGMI = exportToGIFToolStripMenuItem->addAction("Export current frame to JPEG...");
  toolStripMenuItem2 = exportToGIFToolStripMenuItem->addSeparator();
  ExportChoicesMI = exportToGIFToolStripMenuItem->addAction("Export animated GIF with choices...");
  AboutMI = menuStrip1->addAction("About...");

  connect(openMovieToolStripMenuItem, &QAction::triggered, this,
          &Form1::openMovieToolStripMenuItem_Click);
  connect(dEBUGOpenStillImageToolStripMenuItem, &QAction::triggered, this,
          &Form1::dEBUGOpenStillImageToolStripMenuItem_Click);
  connect(exitToolStripMenuItem, &QAction::triggered, this, &Form1::exitToolStripMenuItem_Click);
  connect(ExportAnimMI, &QAction::triggered, this, &Form1::ExportAnimMI_Click);
  connect(ExportFrameMI, &QAction::triggered, this, &Form1::ExportFrameMI_Click);
  connect(ExportPNGMI, &QAction::triggered, this, &Form1::ExportPNGMI_Click);
  connect(ExportJPEGMI, &QAction::triggered, this, &Form1::ExportJPEGMI_Click);
  connect(ExportChoicesMI, &QAction::triggered, this, &Form1::ExportChoicesMI_Click);
  connect(AboutMI, &QAction::triggered, this, &Form1::AboutMI_Click);

  RecentMenu = new QMenu("Open &recent", this);
  connect(RecentMenu, &QMenu::aboutToShow, this, &Form1::RefreshRecentMenu);
  RefreshRecentMenu();
  OpenKey = new QShortcut(QKeySequence::Open, this);
  connect(OpenKey, &QShortcut::activated, this, &Form1::openMovieToolStripMenuItem_Click);
  // Ctrl+Q where the platform's key scheme has no quit key of its own.
  const QKeySequence quit(QKeySequence::Quit);
  QuitKey = new QShortcut(quit.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : quit, this);
  connect(QuitKey, &QShortcut::activated, this, &Form1::exitToolStripMenuItem_Click);
  ChoicesKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
  connect(ChoicesKey, &QShortcut::activated, this, &Form1::ExportChoicesMI_Click);

  // Controls at their design positions (client coordinates, menu bar included).
  pictureBox1 = new QLabel(this);
  pictureBox1->setGeometry(12, 40, 268, 188);
  pictureBox1->setFrameStyle(QFrame::Box | QFrame::Plain);
  pictureBox1->setLineWidth(1);
  pictureBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pictureBox1->setFocusPolicy(Qt::NoFocus);

  StartPtBtn = new QPushButton("{", this);
  StartPtBtn->setGeometry(12, 234, 24, 24);
  StartPtBtn->setToolTip("Set as start point");
  connect(StartPtBtn, &QPushButton::clicked, this, &Form1::StartPtBtn_Click);

  trackBar1 = new QSlider(Qt::Horizontal, this);
  trackBar1->setGeometry(42, 234, 208, 37);
  trackBar1->setTickPosition(QSlider::NoTicks);
  trackBar1->setRange(0, 10);
  trackBar1->setSingleStep(1);
  trackBar1->setPageStep(5);
  // actionTriggered comes from the user (mouse, keys, wheel), never from
  // setValue/setRange: the slider's "Scroll" event.
  connect(trackBar1, &QSlider::actionTriggered, this, [this](int) { trackBar1_Scroll(); });

  TrackPopup = new QMenu(this);
  zoomToCurrentExportRangeToolStripMenuItem = TrackPopup->addAction("Zoom to current export range");
  zoomNormalToolStripMenuItem = TrackPopup->addAction("Zoom normal");
  connect(zoomToCurrentExportRangeToolStripMenuItem, &QAction::triggered, this,
          &Form1::zoomToCurrentExportRangeToolStripMenuItem_Click);
  connect(zoomNormalToolStripMenuItem, &QAction::triggered, this,
          &Form1::zoomNormalToolStripMenuItem_Click);
  trackBar1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(trackBar1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { TrackPopup->popup(trackBar1->mapToGlobal(pos)); });

  EndPtBtn = new QPushButton("}", this);
  EndPtBtn->setGeometry(256, 234, 24, 24);
  EndPtBtn->setToolTip("Set as end point");
  connect(EndPtBtn, &QPushButton::clicked, this, &Form1::EndPtBtn_Click);

  statusStrip1 = new QStatusBar(this);
  statusStrip1->setSizeGripEnabled(false);
  statusStrip1->setFixedHeight(22);
  statusStrip1->setStyleSheet("QStatusBar::item { border: none; }");
  setStatusBar(statusStrip1);
  RangeLbl = MakeStatusLabel(statusStrip1, "0:00:00 - 0:00:05",
                             "Current range for export (h:mm:ss)", 97, 17);
  PositionLbl =
      MakeStatusLabel(statusStrip1, "0:00:00", "Current movie position (h:mm:ss)", 49, 17);
  DurationLbl =
      MakeStatusLabel(statusStrip1, QString(13, ' '), "Total movie duration (h:mm:ss)", 50, 17);

  OpenDlg.Filter = kMovieFilter;
  OpenDlg.MoreFilters = kMoreMovieFilters;
  // Also lets any other file be tried.
  OpenDlg.OfferAllFiles = true;
  SaveDlg.Title = "Save Image";
  SaveDlg.Filter = "GIF Files|*.gif";
  SaveDlg.DefaultExt = "gif";

  setAcceptDrops(true);
}

Form1::~Form1() {
  // An export worker still running would end the program when its thread
  // object is destroyed; wait for it instead.
  if (ExportThread.joinable()) ExportThread.join();
}

QString Form1::MakeTimeString(int32_t MS) {
  int32_t hours = MS / 3600000;
  int32_t minutes = (MS / 60000) % 60;
  int32_t seconds = (MS / 1000) % 60;
  return QString("%1:%2:%3")
      .arg(hours)
      .arg(minutes, 2, 10, QChar('0'))
      .arg(seconds, 2, 10, QChar('0'));
}

std::unique_ptr<char[]> Form1::MSConvert(const QString& text) {
  const qsizetype n = text.size();
  auto out = std::make_unique<char[]>(static_cast<size_t>(n) + 1);
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  for (qsizetype i = 0; i < n; ++i) out[i] = static_cast<char>(units[i] & 0xFF);
  out[n] = '\0';
  return out;
}

std::string Form1::FileNameForWriting(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

bool Form1::ReportVideoLibraryError() {
  std::string error = m_Video.TakeError();
  if (error.empty()) return false;
  m_Prompts.ShowMessage(this, QString::fromStdString(error), "Flickerloom", MessageButtons::OK,
                        MessageIcon::Warning);
  return true;
}

void Form1::SetPicture(const QImage& image) {
  m_Picture = image;
  // The picture itself stays at the frame's size: the still exports save it.
  if (m_ShownSize.isValid() && m_ShownSize != image.size() && !image.isNull())
    pictureBox1->setPixmap(QPixmap::fromImage(
        image.scaled(m_ShownSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  else
    pictureBox1->setPixmap(QPixmap::fromImage(m_Picture));
}

QSize Form1::FitFrame(QSize frame, QSize room) {
  const int64_t w = frame.width(), h = frame.height();
  const int64_t rw = std::max(room.width(), 1), rh = std::max(room.height(), 1);
  if (w <= 0 || h <= 0 || (w <= rw && h <= rh)) return frame;
  // The side that meets its limit first sets the scale; the other is
  // rounded down so the frame stays inside the room.
  if (w * rh >= h * rw) return QSize(int(rw), int(std::max<int64_t>(h * rw / w, 1)));
  return QSize(int(std::max<int64_t>(w * rh / h, 1)), int(rh));
}

QSize Form1::PictureRoom() const {
  const QScreen* where = screen();
  if (!where) return QSize(INT_MAX, INT_MAX);
  // The border the window manager adds is known once the window is shown.
  const QSize border = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
  const QSize margins = size() - pictureBox1->size();
  return where->availableGeometry().size() - border - margins;
}

void Form1::KeepOnScreen() {
  const QScreen* where = screen();
  if (!where || !isVisible()) return;
  const QRect area = where->availableGeometry();
  const QRect outer = frameGeometry();
  QPoint to = outer.topLeft();
  if (outer.right() > area.right()) to.setX(area.right() - outer.width() + 1);
  if (outer.bottom() > area.bottom()) to.setY(area.bottom() - outer.height() + 1);
  to.setX(std::max(to.x(), area.left()));
  to.setY(std::max(to.y(), area.top()));
  if (to != outer.topLeft()) move(to);
}

QString Form1::DroppedMovie(const QMimeData* data) {
  if (!data || !data->hasUrls()) return QString();
  const QList<QUrl> urls = data->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return QString();
  const QString file = urls.first().toLocalFile();
  return QFileInfo(file).isDir() ? QString() : file;
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedMovie(event->mimeData()).isEmpty())
    event->ignore();
  else
    event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
  const QString file = DroppedMovie(event->mimeData());
  if (file.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Opened once the drop is over: a failure's message box would otherwise
  // hold the program the file came from until it is answered.
  QTimer::singleShot(0, this, [this, file] { OpenMovieFile(file); });
}

void Form1::PrepareSaveDialog(const char* filter, const char* ext) {
  SaveDlg.Filter = filter;
  SaveDlg.DefaultExt = ext;
  if (MoviePath.isEmpty()) return;
  const QFileInfo movie(MoviePath);
  // Beside the movie, or where the last save went.
  const QString folder = remembered::LastFolder("save");
  SaveDlg.SuggestedFile = (folder.isEmpty() ? movie.dir() : QDir(folder))
                              .filePath(movie.completeBaseName() + '.' + ext);
}

DialogResult Form1::AskSaveFile(QWidget* parent) {
  const DialogResult answer = m_Prompts.ShowSaveDialog(parent, SaveDlg);
  if (answer == DialogResult::OK)
    remembered::SetLastFolder("save", QFileInfo(SaveDlg.FileName).absolutePath());
  return answer;
}

void Form1::ShowSaved(const QString& file) {
  if (m_SavedNote) m_SavedNote->close();
  auto* note = new SavedNote(file, m_Prompts, this);
  m_SavedNote = note;
  note->show();
}

SavedNote* Form1::LastSavedNote() const { return qobject_cast<SavedNote*>(m_SavedNote.data()); }

void Form1::RefreshRecentMenu() {
  RecentMenu->clear();
  for (const QString& movie : remembered::RecentMovies()) {
    if (!QFileInfo(movie).isFile()) {
      remembered::DropRecentMovie(movie);
      continue;
    }
    QAction* item = RecentMenu->addAction(QDir::toNativeSeparators(movie));
    connect(item, &QAction::triggered, this, [this, movie] { OpenMovieFile(movie); });
  }
  const bool listed = fileToolStripMenuItem->actions().contains(RecentMenu->menuAction());
  // Filled while about to be shown, the menu stays for this time even when
  // it has nothing left; it goes with the next refresh.
  if (!RecentMenu->isEmpty() && !listed)
    fileToolStripMenuItem->addMenu(RecentMenu);
  else if (RecentMenu->isEmpty() && listed && !RecentMenu->isVisible())
    fileToolStripMenuItem->removeAction(RecentMenu->menuAction());
}

void Form1::openMovieToolStripMenuItem_Click() {
  const QString folder = remembered::LastFolder("open");
  // A name of nothing in that folder: the dialog starts there.
  if (!folder.isEmpty()) OpenDlg.SuggestedFile = folder + '/';
  if (m_Prompts.ShowOpenDialog(this, OpenDlg) != DialogResult::OK) return;
  remembered::SetLastFolder("open", QFileInfo(OpenDlg.FileName).absolutePath());
  OpenMovieFile(OpenDlg.FileName);
}

QString Form1::OpenFailureDetails(const QString& fileName) {
  const QString name = "\"" + QDir::toNativeSeparators(fileName) + "\"";
  const QFileInfo info(fileName);
  if (!info.exists()) return name + ": there is no such file.";
  if (info.isDir()) return name + " is a folder, not a movie file.";
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return name + " cannot be read: " + file.errorString() + ".";
  if (file.size() == 0) return name + " is empty.";
  return name + ": no video in it could be decoded.";
}

void Form1::BackToOldMovie(bool hadMovie) {
  if (hadMovie && !MoviePath.isEmpty() &&
      m_Video.CreateVideoU(kVideoName, reinterpret_cast<const char16_t*>(MoviePath.utf16()), 0) ==
          0 &&
      m_Video.GetWidth(kVideoName) > 0 && m_Video.GetHeight(kVideoName) > 0) {
    HasOpenMovie = UpdateFrame(trackBar1->value());
    return;
  }
  // Failing again says nothing more than the message already on show.
  m_Video.TakeError();
  HasOpenMovie = false;
  m_ShownSize = QSize();
  m_Picture = QImage();
  pictureBox1->clear();
}

void Form1::OpenMovieFile(const QString& fileName) {
  const bool hadMovie = HasOpenMovie;
  HasOpenMovie = false;
  const auto cannotLoad = [&] {
    m_Prompts.ShowDetailedMessage(this, kCannotLoadVideo, OpenFailureDetails(fileName),
                                  "Flickerloom", MessageButtons::OK, MessageIcon::Warning);
    BackToOldMovie(hadMovie);
  };
  int32_t result =
      m_Video.CreateVideoU(kVideoName, reinterpret_cast<const char16_t*>(fileName.utf16()), 0);
  if (result != 0) {
    if (!ReportVideoLibraryError()) cannotLoad();
    return;
  }
  int32_t w = m_Video.GetWidth(kVideoName);
  int32_t h = m_Video.GetHeight(kVideoName);
  int64_t duration = m_Video.GetDurationMS(kVideoName);
  if (ReportVideoLibraryError()) return;
  if (w <= 0 || h <= 0) {
    // Nothing to show or fetch: treat it as a movie that did not open.
    cannotLoad();
    return;
  }
  HasOpenMovie = true;
  MoviePath = fileName;
  remembered::AddRecentMovie(fileName);
  RefreshRecentMenu();
  g_dur = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(duration)));
  // The thumb stays inside the new movie. A slider zoomed to a stretch that
  // starts past the new end shows the whole movie again; one that starts
  // before it keeps its start and ends at the end.
  trackBar1->setRange(trackBar1->minimum() < g_dur ? trackBar1->minimum() : 0, g_dur);
  DurationLbl->setText(MakeTimeString(g_dur));
  // A frame too large for the screen is shown scaled down; the layout is
  // the one of a frame of that size.
  m_ShownSize = FitFrame(QSize(w, h), PictureRoom());
  SizeForFrame(m_ShownSize.width(), m_ShownSize.height());
  KeepOnScreen();
  // A library that cannot capture leaves no movie to scrub: one warning,
  // not one per slider move.
  if (!UpdateFrame(0)) HasOpenMovie = false;
}

void Form1::dEBUGOpenStillImageToolStripMenuItem_Click() {
  const FileDialogState movieDialog = OpenDlg;
  OpenDlg.Filter = kStillImageFilter;
  OpenDlg.MoreFilters.clear();
  OpenDlg.OfferAllFiles = false;
  DialogResult answer = m_Prompts.ShowOpenDialog(this, OpenDlg);
  const QString chosen = OpenDlg.FileName;
  OpenDlg = movieDialog;
  OpenDlg.FileName = chosen;
  if (answer != DialogResult::OK) return;
  QImageReader reader(chosen);
  QImage image = reader.read();
  if (image.isNull()) {
    m_Prompts.ShowMessage(this, "Could not load image: " + reader.errorString(), "Flickerloom",
                          MessageButtons::OK, MessageIcon::Warning);
    return;
  }
  m_ShownSize = QSize();
  SetPicture(image.convertToFormat(QImage::Format_RGB32));
  SizeForFrame(image.width(), image.height());
}

void Form1::exitToolStripMenuItem_Click() { close(); }

void Form1::trackBar1_Scroll() {
  if (!HasOpenMovie) return;
  // The position the user moved to (the value follows right after).
  int32_t position = trackBar1->sliderPosition();
  UpdateFrame(position);
  PositionLbl->setText(MakeTimeString(position));
}

bool Form1::UpdateFrame(int32_t MSTime) {
  int32_t w = m_Video.GetWidth(kVideoName);
  int32_t h = m_Video.GetHeight(kVideoName);
  if (ReportVideoLibraryError()) return false;
  if (w <= 0 || h <= 0) return true;
  QImage bitmap(w, h, QImage::Format_RGB32);
  if (bitmap.isNull()) return true;
  // Rows of RGB32 are w x 4 bytes apart, the raw frame's layout. Cleared
  // first: a frame the library cannot deliver shows black, not old memory.
  bitmap.fill(0);
  m_Video.GetFrameByMSTime(kVideoName, MSTime, bitmap.bits());
  if (ReportVideoLibraryError()) return false;
  // The fourth byte carries no colour; RGB32 wants it at 0xFF.
  uint8_t* px = bitmap.bits();
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < count; ++i) px[i * 4 + 3] = 0xFF;
  // The raw frame is bottom row first.
  SetPicture(bitmap.mirrored(false, true));
  return true;
}

std::unique_ptr<uint8_t[]> Form1::GetRawFrame(int32_t MSTime) {
  if (!HasOpenMovie) return nullptr;
  int32_t w = m_Video.GetWidth(kVideoName);
  int32_t h = m_Video.GetHeight(kVideoName);
  if (w <= 0 || h <= 0) return nullptr;
  const size_t bytes = static_cast<size_t>(h) * static_cast<size_t>(w) * 4;
  // Value-initialised: never hand out uninitialised memory, whatever the
  // library writes.
  auto frame = std::make_unique<uint8_t[]>(bytes);
  m_Video.GetFrameByMSTime(kVideoName, MSTime, frame.get());
  return frame;
}

void Form1::SizeForFrame(int w, int h) {
  const int widthMargin = width() - pictureBox1->width();
  const int heightMargin = height() - pictureBox1->height();
  pictureBox1->resize(w, h);
  setFixedSize(w + widthMargin, h + heightMargin);
  trackBar1->move(trackBar1->x(), pictureBox1->y() + pictureBox1->height() + 6);
  StartPtBtn->move(StartPtBtn->x(), trackBar1->y());
  EndPtBtn->move(pictureBox1->x() + pictureBox1->width() - EndPtBtn->width(), trackBar1->y());
  trackBar1->resize(pictureBox1->width() - 12 - EndPtBtn->width() - StartPtBtn->width(),
                    trackBar1->height());
}

void Form1::UpdateSBar() {
  RangeLbl->setText(MakeTimeString(g_Start) + " - " + MakeTimeString(g_End));
}

void Form1::StartPtBtn_Click() {
  if (!HasOpenMovie) return;
  const int32_t p = trackBar1->value();
  if (p > g_End) {
    // The range moves forward whole, shortened only at the movie's end.
    const int64_t length = int64_t(g_End) - g_Start;
    const int64_t end = int64_t(p) + length;
    g_Start = p;
    g_End = end > g_dur ? g_dur : static_cast<int32_t>(end);
  } else {
    g_Start = p;
  }
  UpdateSBar();
}

void Form1::EndPtBtn_Click() {
  if (!HasOpenMovie) return;
  const int32_t p = trackBar1->value();
  if (p < g_Start) {
    // The range moves back whole, shortened only at the movie's start.
    const int64_t length = int64_t(g_End) - g_Start;
    g_End = p;
    g_Start = static_cast<int32_t>(std::max<int64_t>(int64_t(p) - length, 0));
  } else {
    g_End = p;
  }
  UpdateSBar();
}

void Form1::zoomToCurrentExportRangeToolStripMenuItem_Click() {
  const int thumb = trackBar1->value();  // before setRange clamps it
  trackBar1->setRange(g_Start, g_End);
  if (thumb < g_Start || thumb > g_End)
    trackBar1->setValue(static_cast<int32_t>((int64_t(g_Start) + g_End) / 2));
}

void Form1::zoomNormalToolStripMenuItem_Click() {
  const int thumb = trackBar1->value();
  trackBar1->setRange(0, g_dur);
  trackBar1->setValue(thumb);
}

QString Form1::AboutText() {
  QString text;
  for (int32_t entry : kAboutTable) text += QChar(static_cast<char16_t>(~entry & 0xFFFF));
  return text;
}

void Form1::AboutMI_Click() {
  m_Prompts.ShowMessage(this, AboutText(), "About Flickerloom", MessageButtons::OK,
                        MessageIcon::Information);
}

void Form1::ShowAgainAt(const QPoint& where) {
  // A window the program never placed is mapped again without a position,
  // and the window manager then places it anew (centred for its size, say):
  // give the native window its old place before it is mapped.
  if (QWindow* native = windowHandle()) native->setPosition(where);
  show();
}

void Form1::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) Form1_FormClosed();
}

void Form1::Form1_FormClosed() {
  m_Video.ShutDown();
  // A library that never loaded has nothing to shut down; no box while closing.
  m_Video.TakeError();
  emit FormClosed();
}
