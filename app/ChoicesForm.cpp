/*
 * Runs the dialog that trims, crops and tunes a movie range, predicts the GIF's size, previews it
 * and saves it. Control edits reach ChoicesChanged, whose Refresh rechecks them through Problem
 * and restarts a short timer for the size prediction, while a second timer leads to a new preview.
 * Predictions, previews and loop searches run as jobs on m_Worker with copies of the choices, and
 * post their results back to the dialog's thread, where ShowEstimate, ShowPreview and ShowLoops
 * put them on view. Generation counters drop predictions and previews that were overtaken, and
 * m_Syncing stops controls filled by code from feeding back. The worker and the picture may both
 * want frames, so calls on the shared source go through m_FrameLock.
 */
#include "app/ChoicesForm.h"

#include <sys/stat.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMovie>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "app/ChoicesSave.h"
#include "app/CropView.h"
#include "app/Form1.h"
#include "app/Prompts.h"
#include "app/SerialWorker.h"
#include "app/Timeline.h"
#include "engine/ByteSize.h"
#include "engine/FramewellBinding.h"
#include "engine/TimeText.h"

namespace {

// Tags for the jobs on m_Worker: Pending and Cancel take one, so a prediction can be stopped
// without ending a loop search, while a save stops the whole lot with CancelAll.
enum JobKind { kEstimateJob = 1, kPreviewJob, kSaveJob, kLoopJob };

// The box the preview plays in; larger previews are shown scaled down.
const QSize kPreviewBox(480, 270);
// Changes closer together than this start one prediction, not one each.
constexpr int kEstimateDelayMS = 250;

QString TimeText(int32_t ms) { return QString::fromStdString(flickerloom::TimeTextMS(ms)); }

// Gives no value for text that is not a time. Callers differ in what they make of that: Problem
// reports it, Choices falls back to 0, and RangeTyped leaves the timeline as it was.
std::optional<int32_t> ParseTime(const QLineEdit* edit) {
  return flickerloom::ParseTimeText(edit->text().trimmed().toStdString());
}

// The readable figure counts in 1024s and the exact count follows it, since the size limit field
// counts K as 1000. 1536 gives "1.5 KB (1,536 bytes)" and 1048576 gives "1.00 MB (1,048,576
// bytes)"; below 1024 the exact count stands alone.
QString Bytes(int64_t bytes) {
  QString figure = QLocale(QLocale::English).toString(qlonglong(bytes));
  if (bytes < 1024) return figure + " bytes";
  const double kb = double(bytes) / 1024.0;
  const QString readable = kb < 1024.0 ? QString::number(kb, 'f', 1) + " KB"
                                       : QString::number(kb / 1024.0, 'f', 2) + " MB";
  return readable + " (" + figure + " bytes)";
}

QString RateText(int delay) {
  const double fps = flickerloom::FrameRateOfDelay(delay);
  // The tolerance lets a rate that is whole but for rounding print without decimals: a delay of 5
  // gives "20 fps (50 ms a frame)", a delay of 3 gives "33.33 fps (30 ms a frame)".
  const QString rate = std::fabs(fps - std::round(fps)) < 1e-9 ? QString::number(int(fps))
                                                               : QString::number(fps, 'f', 2);
  return rate + " fps (" + QString::number(delay * 10) + " ms a frame)" +
         (delay == flickerloom::kFrameDelay ? ", as the classic export" : "");
}

// Whether two names are one existing file (links and other spellings
// included).
// A label with a mnemonic for `buddy`, whose accessible name becomes the
// label's text (without the & and the colon), as a screen reader should say it.
QLabel* BuddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  QString name = text;
  // "T&imeline:" becomes "Timeline": the & marks the mnemonic and would be read aloud, as would
  // the colon.
  name.remove('&');
  if (name.endsWith(':')) name.chop(1);
  buddy->setAccessibleName(name.trimmed());
  return label;
}

// The crop's aspects: width:height, 0:0 for free.
struct AspectChoice {
  const char* text;
  int w, h;
};
// The position in this table is what RememberChoices stores as "aspect", so moving or inserting
// entries changes what an already saved setting selects. Index 0 must stay the free one, as the
// whole-picture button and the fallback for a bad setting both use it.
constexpr AspectChoice kAspects[] = {
    {"Free", 0, 0}, {"1:1", 1, 1}, {"4:3", 4, 3}, {"16:9", 16, 9}, {"9:16", 9, 16}};

// Compares device and inode rather than spelling, and stat follows symbolic links, so "a.gif" and
// a link to it match. A name that does not exist yet fails stat and gives false, which is the
// usual case for a new save name.
bool SameFile(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  return !a.isEmpty() && !b.isEmpty() && ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// The order matters here: the source is wrapped before anything copies it, the controls are built
// and given first values before signals are connected, and the remembered choices go in after
// that, so that the handlers see a complete set of controls.
ChoicesForm::ChoicesForm(Form1& owner)
    : QDialog(&owner), m_Owner(owner), m_Worker(std::make_unique<SerialWorker>()) {
  setWindowTitle("Export with Choices");
  m_Source = owner.MovieSource();
  // The source's frames are fetched one call at a time, the picture's and
  // the worker's, unless the picture has a reader of its own.
  {
    flickerloom::FrameSource inner = m_Source.frames;
    std::shared_ptr<std::mutex> lock = m_FrameLock;
    // Calls the copy in `inner`, not m_Source.frames, which by then is this very function and
    // would try to take the lock it already holds. The lock is captured as a shared pointer, so
    // copies of m_Source handed to jobs share one mutex and keep it alive.
    m_Source.frames = [inner, lock](int32_t ms, uint8_t* frame) {
      std::lock_guard<std::mutex> hold(*lock);
      return inner(ms, frame);
    };
    // Told through the same lock: a call on the video, as a frame is.
    if (flickerloom::ScheduleNotice tell = m_Source.tell_schedule)
      m_Source.tell_schedule = [tell, lock](const std::vector<int64_t>& times_ms) {
        std::lock_guard<std::mutex> hold(*lock);
        tell(times_ms);
      };
  }
  // With a reader of its own the picture need not wait for a job that is fetching frames. Without
  // one it falls back to the wrapped function above, so the lock still orders the calls.
  if (m_Source.open_reader) m_PictureFrames = m_Source.open_reader();
  if (!m_PictureFrames) m_PictureFrames = m_Source.frames;

  auto* movie = new QGroupBox("Movie", this);
  Picture = new CropView(movie);
  Picture->SetPictureSize(PictureSize());
  // The crop size that the width box was last matched against; CropDragged uses it to tell an
  // untouched width from one the user chose.
  m_CropBase = PictureSize();
  TimelineBar = new Timeline(movie);
  TimelineBar->SetMovie(owner.g_dur, owner.video().CountFrames(Form1::kVideoName));
  // The marks, kept inside the movie.
  const std::pair<int32_t, int32_t> marks = owner.ChoicesRange();
  TimelineBar->SetRange(marks.first, marks.second);
  TimelineBar->SetPosition(marks.first);
  TimelineBar->setToolTip(
      "Left/Right: one frame; Shift: one second; Home/End: the range's ends; Space: play");
  PositionLbl = new QLabel(movie);
  MarksLbl = new QLabel(movie);
  PlayBtn = new QPushButton("P&lay", movie);
  StartHereBtn = new QPushButton("Start here", movie);
  EndHereBtn = new QPushButton("End here", movie);
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(PlayBtn);
  timeRow->addWidget(PositionLbl, 1);
  timeRow->addWidget(StartHereBtn);
  timeRow->addWidget(EndHereBtn);
  auto* movieBox = new QVBoxLayout(movie);
  movieBox->addWidget(Picture, 1);
  auto* timelineRow = new QHBoxLayout;
  timelineRow->addWidget(BuddyLabel("T&imeline:", TimelineBar, movie));
  timelineRow->addWidget(TimelineBar, 1);
  movieBox->addLayout(timelineRow);
  movieBox->addLayout(timeRow);
  movieBox->addWidget(MarksLbl);

  auto* cropBox = new QGroupBox("Crop", this);
  cropBox->setToolTip("In the picture's display pixels; drag its edges, corners or inside");
  Picture->setAccessibleName("Crop");
  AspectCombo = new QComboBox(cropBox);
  // The ratio travels as the item's data, so the handler for a new selection reads it from the
  // combo box without looking into the table.
  for (const AspectChoice& a : kAspects) AspectCombo->addItem(a.text, QSize(a.w, a.h));
  const QSize picture = PictureSize();
  // For a picture 640 wide the width runs from 1 to 640 and the left edge from 0 to 639. The lower
  // bound of 0 suits the positions and is raised to 1 for the two sizes below; max keeps the range
  // valid even when the picture has no size.
  auto cropSpin = [cropBox](int most) {
    auto* spin = new QSpinBox(cropBox);
    spin->setRange(0, std::max(1, most));
    spin->setSuffix(" px");
    return spin;
  };
  CropWSpin = cropSpin(picture.width());
  CropHSpin = cropSpin(picture.height());
  CropXSpin = cropSpin(picture.width() - 1);
  CropYSpin = cropSpin(picture.height() - 1);
  CropWSpin->setMinimum(1);
  CropHSpin->setMinimum(1);
  WholePictureBtn = new QPushButton("Whole pict&ure", cropBox);
  auto* cropRow = new QHBoxLayout(cropBox);
  cropRow->addWidget(BuddyLabel("Asp&ect:", AspectCombo, cropBox));
  cropRow->addWidget(AspectCombo);
  cropRow->addWidget(BuddyLabel("&W:", CropWSpin, cropBox));
  cropRow->addWidget(CropWSpin);
  cropRow->addWidget(BuddyLabel("&H:", CropHSpin, cropBox));
  cropRow->addWidget(CropHSpin);
  cropRow->addWidget(BuddyLabel("&X:", CropXSpin, cropBox));
  cropRow->addWidget(CropXSpin);
  cropRow->addWidget(BuddyLabel("&Y:", CropYSpin, cropBox));
  cropRow->addWidget(CropYSpin);
  cropRow->addWidget(WholePictureBtn);
  cropRow->addStretch();
  // Filled before CropTyped is connected, so these first values are not taken for typing.
  ShowCrop(Picture->Crop());

  auto* quality = new QGroupBox("Quality", this);
  // Radio buttons exclude one another within one parent. The encoder pair lives in this box and
  // the loop pair in the frames box, which keeps the two choices independent without a button
  // group.
  ClassicRBtn = new QRadioButton("Classic (as \"Export to animated GIF...\")", quality);
  FineRBtn = new QRadioButton("Fine encoder, &quality:", quality);
  QualitySpin = new QSpinBox(quality);
  QualitySpin->setRange(flickerloom::kMinQuality, flickerloom::kMaxQuality);
  QualitySpin->setValue(flickerloom::kRecommendedQuality);
  QualitySpin->setToolTip("1 gives the smallest files, 100 the best picture");
  QualitySpin->setAccessibleName("Quality");
  ClassicRBtn->setChecked(true);
  auto* qualityRow = new QGridLayout(quality);
  qualityRow->addWidget(ClassicRBtn, 0, 0, 1, 2);
  qualityRow->addWidget(FineRBtn, 1, 0);
  qualityRow->addWidget(QualitySpin, 1, 1);

  auto* frames = new QGroupBox("Frames", this);
  RateCombo = new QComboBox(frames);
  // The delay is kept as item data and read back by Choices; the text is for the eye alone.
  for (int delay : kDelays) RateCombo->addItem(RateText(delay), delay);
  RateCombo->setCurrentIndex(RateCombo->findData(flickerloom::kFrameDelay));
  RateCombo->setToolTip("The rates a GIF plays exactly: a whole number of 1/100 s a frame");
  WidthSpin = new QSpinBox(frames);
  WidthSpin->setRange(1, flickerloom::kMaxGifSide);
  WidthSpin->setValue(picture.width());
  WidthSpin->setSuffix(" px");
  HeightLbl = new QLabel(frames);
  auto* presets = new QHBoxLayout;
  for (int i = 0; i < 5; ++i) {
    PresetBtns[i] = new QPushButton(QString::number(kPresets[i]) + " %", frames);
    // Captured by value, so the button keeps its own percentage after the loop variable has moved
    // on.
    const int percent = kPresets[i];
    connect(PresetBtns[i], &QPushButton::clicked, this, [this, percent] { SetPreset(percent); });
    presets->addWidget(PresetBtns[i]);
  }
  LoopForeverRBtn = new QRadioButton("Forever", frames);
  LoopTimesRBtn = new QRadioButton("Times:", frames);
  LoopSpin = new QSpinBox(frames);
  LoopSpin->setRange(1, flickerloom::kMaxLoopPlays);
  LoopSpin->setValue(3);
  LoopSpin->setAccessibleName("Times");
  LoopForeverRBtn->setChecked(true);
  auto* loopRow = new QHBoxLayout;
  loopRow->addWidget(LoopForeverRBtn);
  loopRow->addWidget(LoopTimesRBtn);
  loopRow->addWidget(LoopSpin);
  loopRow->addStretch();
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(WidthSpin);
  sizeRow->addWidget(HeightLbl, 1);
  auto* framesGrid = new QGridLayout(frames);
  framesGrid->addWidget(BuddyLabel("&Frame rate:", RateCombo, frames), 0, 0);
  framesGrid->addWidget(RateCombo, 0, 1);
  framesGrid->addWidget(BuddyLabel("Wi&dth:", WidthSpin, frames), 1, 0);
  framesGrid->addLayout(sizeRow, 1, 1);
  framesGrid->addLayout(presets, 2, 1);
  framesGrid->addWidget(BuddyLabel("Pl&ay:", LoopForeverRBtn, frames), 3, 0);
  framesGrid->addLayout(loopRow, 3, 1);

  auto* range = new QGroupBox("Range (h:mm:ss.mmm)", this);
  StartEdit = new QLineEdit(TimeText(marks.first), range);
  EndEdit = new QLineEdit(TimeText(marks.second), range);
  auto* rangeRow = new QHBoxLayout(range);
  rangeRow->addWidget(BuddyLabel("Fro&m", StartEdit, range));
  rangeRow->addWidget(StartEdit);
  rangeRow->addWidget(BuddyLabel("t&o", EndEdit, range));
  rangeRow->addWidget(EndEdit);
  rangeRow->addWidget(new QLabel("of " + TimeText(owner.g_dur), range));

  auto* edits = new QGroupBox("Edits", this);
  CaptionEdit = new QLineEdit(edits);
  CaptionEdit->setPlaceholderText("none");
  CaptionAtCombo = new QComboBox(edits);
  CaptionAtCombo->addItem("Bottom", int(flickerloom::CaptionPlace::Bottom));
  CaptionAtCombo->addItem("Top", int(flickerloom::CaptionPlace::Top));
  CaptionSizeSpin = new QSpinBox(edits);
  // One below the smallest size stands for the size picked from the GIF's height.
  CaptionSizeSpin->setRange(flickerloom::kMinCaptionSize - 1, flickerloom::kMaxCaptionSize);
  // Shown in place of the number when the box is at its minimum. Choices turns that minimum into a
  // caption size of 0, and SetControls turns 0 back into the minimum.
  CaptionSizeSpin->setSpecialValueText("Auto");
  CaptionSizeSpin->setSuffix(" px");
  SpeedSpin = new QDoubleSpinBox(edits);
  // The choices hold speed in thousandths, the box in plain factors: 1.25 here is 1250 there.
  SpeedSpin->setRange(flickerloom::kMinSpeed / 1000.0, flickerloom::kMaxSpeed / 1000.0);
  SpeedSpin->setDecimals(2);
  SpeedSpin->setSingleStep(0.25);
  SpeedSpin->setValue(1.0);
  SpeedSpin->setSuffix(" ×");
  DirectionCombo = new QComboBox(edits);
  DirectionCombo->addItem("Forward", int(flickerloom::Direction::Forward));
  DirectionCombo->addItem("Reverse", int(flickerloom::Direction::Reverse));
  DirectionCombo->addItem("Bounce", int(flickerloom::Direction::Bounce));
  SizeLimitEdit = new QLineEdit(edits);
  SizeLimitEdit->setPlaceholderText("none (bytes, or 500K, 1.5M)");
  SizeLimitEdit->setToolTip(
      "The highest quality whose file fits in this many bytes; K = 1000, M = 1000000");
  auto* captionRow = new QHBoxLayout;
  captionRow->addWidget(CaptionEdit, 1);
  captionRow->addWidget(BuddyLabel("Pla&ce:", CaptionAtCombo, edits));
  captionRow->addWidget(CaptionAtCombo);
  captionRow->addWidget(BuddyLabel("&Text size:", CaptionSizeSpin, edits));
  captionRow->addWidget(CaptionSizeSpin);
  auto* timeEdits = new QHBoxLayout;
  timeEdits->addWidget(SpeedSpin);
  timeEdits->addWidget(BuddyLabel("Di&rection:", DirectionCombo, edits));
  timeEdits->addWidget(DirectionCombo);
  timeEdits->addStretch();
  auto* editsGrid = new QGridLayout(edits);
  editsGrid->addWidget(BuddyLabel("Captio&n:", CaptionEdit, edits), 0, 0);
  editsGrid->addLayout(captionRow, 0, 1);
  editsGrid->addWidget(BuddyLabel("&Speed:", SpeedSpin, edits), 1, 0);
  editsGrid->addLayout(timeEdits, 1, 1);
  editsGrid->addWidget(BuddyLabel("Si&ze limit:", SizeLimitEdit, edits), 2, 0);
  editsGrid->addWidget(SizeLimitEdit, 2, 1);

  auto* loops = new QGroupBox("Loops", this);
  FindLoopBtn = new QPushButton("Find loop", loops);
  FindLoopBtn->setAccessibleName("Find loop");
  FindLoopBtn->setToolTip("The ranges from the start whose end leads back into it most smoothly");
  LoopInfoLbl = new QLabel(loops);
  LoopInfoLbl->setWordWrap(true);
  LoopList = new QListWidget(loops);
  LoopList->setAccessibleName("Loops");
  // About six lines of text; a longer list scrolls inside itself instead of stretching the column.
  LoopList->setMaximumHeight(LoopList->fontMetrics().height() * 6);
  auto* loopsRow = new QHBoxLayout;
  loopsRow->addWidget(FindLoopBtn);
  loopsRow->addWidget(LoopInfoLbl, 1);
  auto* loopsBox = new QVBoxLayout(loops);
  loopsBox->addLayout(loopsRow);
  loopsBox->addWidget(LoopList);

  ProblemLbl = new QLabel(this);
  ProblemLbl->setStyleSheet("QLabel { color: #b00000; }");
  ProblemLbl->setWordWrap(true);
  EstimateLbl = new QLabel(this);

  auto* preview = new QGroupBox("Preview", this);
  PreviewLbl = new QLabel(preview);
  PreviewLbl->setMinimumSize(kPreviewBox / 2);
  PreviewLbl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  PreviewLbl->setAlignment(Qt::AlignCenter);
  PreviewLbl->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  PreviewLbl->setText("Preview encodes the first seconds of the range\nwith these choices.");
  PreviewStaleLbl =
      new QLabel("Out of date: the preview is encoded again after the changes", preview);
  PreviewStaleLbl->setStyleSheet("QLabel { color: #8a5a00; }");
  PreviewStaleLbl->hide();
  PreviewInfoLbl = new QLabel(preview);
  PreviewInfoLbl->setWordWrap(true);
  PreviewBtn = new QPushButton("&Preview", preview);
  PreviewBtn->setAccessibleName("Preview");
  auto* previewBox = new QVBoxLayout(preview);
  previewBox->addWidget(PreviewLbl);
  previewBox->addWidget(PreviewStaleLbl);
  auto* previewRow = new QHBoxLayout;
  previewRow->addWidget(PreviewInfoLbl, 1);
  previewRow->addWidget(PreviewBtn);
  previewBox->addLayout(previewRow);

  SaveBtn = new QPushButton("Sa&ve...", this);
  SaveBtn->setAccessibleName("Save");
  CloseBtn = new QPushButton("Close", this);
  CloseBtn->setAccessibleName("Close");
  ResetBtn = new QPushButton("Reset to defaults", this);
  ResetBtn->setAccessibleName("Reset to defaults");
  // Kept in a member because FitToScreen needs the height of this row, which lies outside the
  // scrolled area.
  auto* buttons = m_Buttons = new QHBoxLayout;
  buttons->addWidget(ResetBtn);
  buttons->addStretch();
  buttons->addWidget(SaveBtn);
  buttons->addWidget(CloseBtn);

  // The picture, its crop and the preview on the left, the choices on the
  // right. Everything but the buttons scrolls, so that on a small screen (or
  // at a large scale factor) every control can still be reached.
  auto* content = new QWidget;
  auto* left = new QVBoxLayout;
  left->addWidget(movie, 3);
  left->addWidget(cropBox);
  left->addWidget(preview, 2);
  auto* right = new QVBoxLayout;
  right->addWidget(quality);
  right->addWidget(range);
  right->addWidget(frames);
  right->addWidget(edits);
  right->addWidget(loops);
  right->addWidget(ProblemLbl);
  right->addWidget(EstimateLbl);
  right->addStretch(1);
  auto* all = new QHBoxLayout(content);
  all->addLayout(left, 3);
  all->addLayout(right, 2);
  Scroll = new QScrollArea(this);
  // Lets the content grow with the dialog; without it the content would stay at its own size and
  // leave the extra room empty.
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership of the content, which was created without a parent.
  Scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(Scroll, 1);
  outer->addLayout(buttons);
  setSizeGripEnabled(true);

  connect(PreviewBtn, &QPushButton::clicked, this, &ChoicesForm::PreviewBtn_Click);
  connect(SaveBtn, &QPushButton::clicked, this, &ChoicesForm::SaveBtn_Click);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(TimelineBar, &Timeline::PositionChanged, this, &ChoicesForm::PositionShown);
  connect(TimelineBar, &Timeline::RangeChanged, this, &ChoicesForm::MarksDragged);
  connect(TimelineBar, &Timeline::PlayingChanged, this,
          [this](bool playing) { PlayBtn->setText(playing ? "Pause" : "P&lay"); });
  connect(PlayBtn, &QPushButton::clicked, TimelineBar, &Timeline::TogglePlay);
  connect(StartHereBtn, &QPushButton::clicked, this, [this] {
    // Both marks are read before any text is set, because setting a field moves the timeline's
    // range through RangeTyped. With a range of 2000 to 5000 in a movie of 8000 ms and the
    // position at 7000, the end becomes min(8000, 7000 + 3000) = 8000 and then the start 7000. The
    // end goes first so that the range is not turned round in between.
    const int32_t p = TimelineBar->Position(), end = TimelineBar->RangeEnd();
    // Past the end, the range moves whole, as the main window's marks do.
    if (p >= end)
      EndEdit->setText(
          TimeText(std::min(TimelineBar->Duration(), p + (end - TimelineBar->RangeStart()))));
    StartEdit->setText(TimeText(p));
  });
  connect(EndHereBtn, &QPushButton::clicked, this, [this] {
    // The mirror of the start button: with a range of 4000 to 6000 and the position at 1000, the
    // start becomes max(0, 1000 - 2000) = 0 and then the end 1000.
    const int32_t p = TimelineBar->Position(), start = TimelineBar->RangeStart();
    if (p <= start)
      StartEdit->setText(TimeText(std::max(0, p - (TimelineBar->RangeEnd() - start))));
    EndEdit->setText(TimeText(p));
  });
  connect(Picture, &CropView::CropChanged, this, &ChoicesForm::CropDragged);
  for (QSpinBox* spin : {CropWSpin, CropHSpin, CropXSpin, CropYSpin})
    connect(spin, &QSpinBox::valueChanged, this, &ChoicesForm::CropTyped);
  connect(AspectCombo, &QComboBox::currentIndexChanged, this, [this] {
    // The free entry gives 0 by 0, which CropTyped sees as an empty size and so leaves the sides
    // independent.
    const QSize a = AspectCombo->currentData().toSize();
    Picture->SetAspect(a.width(), a.height());
  });
  connect(WholePictureBtn, &QPushButton::clicked, this, [this] {
    // The aspect is freed before the crop is set, as a ratio still in force would not fit a whole
    // picture of another shape.
    AspectCombo->setCurrentIndex(0);
    Picture->SetCrop(QRect(QPoint(0, 0), PictureSize()));
    // The crop is read back from the view and passed on here, so the spin boxes and the width
    // follow what the view settled on.
    CropDragged(Picture->Crop());
  });

  m_EstimateTimer = new QTimer(this);
  m_EstimateTimer->setSingleShot(true);
  m_EstimateTimer->setInterval(kEstimateDelayMS);
  connect(m_EstimateTimer, &QTimer::timeout, this, &ChoicesForm::StartEstimate);
  m_PreviewTimer = new QTimer(this);
  m_PreviewTimer->setSingleShot(true);
  m_PreviewTimer->setInterval(kPreviewDelayMS);
  connect(m_PreviewTimer, &QTimer::timeout, this, &ChoicesForm::PreviewBtn_Click);
  connect(FindLoopBtn, &QPushButton::clicked, this, &ChoicesForm::FindLoopBtn_Click);
  connect(LoopList, &QListWidget::currentRowChanged, this, &ChoicesForm::LoopChosen);

  // Drops the signals' differing arguments, so that one handler serves toggles, numbers, indexes
  // and texts alike.
  const auto changed = [this] { ChoicesChanged(); };
  for (QRadioButton* b : {ClassicRBtn, FineRBtn, LoopForeverRBtn, LoopTimesRBtn})
    connect(b, &QRadioButton::toggled, this, changed);
  for (QSpinBox* s : {QualitySpin, WidthSpin, LoopSpin})
    connect(s, &QSpinBox::valueChanged, this, changed);
  for (QComboBox* box : {RateCombo, CaptionAtCombo, DirectionCombo})
    connect(box, &QComboBox::currentIndexChanged, this, changed);
  connect(CaptionSizeSpin, &QSpinBox::valueChanged, this, changed);
  connect(SpeedSpin, &QDoubleSpinBox::valueChanged, this, changed);
  for (QLineEdit* e : {CaptionEdit, SizeLimitEdit})
    connect(e, &QLineEdit::textChanged, this, changed);
  for (QLineEdit* e : {StartEdit, EndEdit}) {
    // Connected before `changed`, and Qt calls slots in the order of connection: the timeline has
    // its new range by the time Refresh hands it the frames to play.
    connect(e, &QLineEdit::textChanged, this, &ChoicesForm::RangeTyped);
    connect(e, &QLineEdit::textChanged, this, changed);
  }

  connect(ResetBtn, &QPushButton::clicked, this, &ChoicesForm::ResetToDefaults);
  SetTabOrder();

  // The choices of the last save, or the first ones.
  SetControls(RememberedChoices());
  // The fields got their text before they were connected, so the marks' label is filled by a
  // direct call.
  RangeTyped();
  PositionShown(TimelineBar->Position());
  Refresh();
  // Nothing to preview again yet: no preview was made.
  m_PreviewTimer->stop();
  m_PreviewStale = false;
  PreviewStaleLbl->hide();
  // Enter in a field does not save: no button is pressed by Enter (Space
  // presses the focused one, the mnemonics reach the rest).
  for (QPushButton* b : findChildren<QPushButton*>()) {
    // QDialog makes its push buttons auto-default, so this has to run after they have been
    // created.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  // The first prediction starts at once, not after the pause for typing.
  m_EstimateTimer->stop();
  // Refresh has just started the timer for the same prediction; it is stopped above so that the
  // job is not posted twice.
  if (Problem().isEmpty()) StartEstimate();
}

ChoicesForm::~ChoicesForm() {
  // Stops the running job and waits for it (one frame at most), while
  // everything it uses is still there.
  m_Worker.reset();
}

// Asks the export's own sizing rule with a crop and a width and nothing else, so an unreadable
// time or a bad caption does not blank the height. Returns 0 when the size is refused, which
// Refresh shows as empty text.
int ChoicesForm::HeightForWidth(int width) const {
  flickerloom::ExportChoices c;
  c.width = width;
  flickerloom::OutputSize size;
  std::string why;
  if (!Picture->IsWholePicture()) {
    const QRect r = Picture->Crop();
    c.crop = {r.width(), r.height(), r.x(), r.y()};
  }
  if (!flickerloom::ExportSizeFor(m_Source, c, &size, &why)) return 0;
  return size.height;
}

// The picture with square pixels, which can differ from the raw frame's m_Source.width by
// m_Source.height. Crop rectangles are measured in this size.
QSize ChoicesForm::PictureSize() const {
  const flickerloom::OutputSize picture = flickerloom::PictureSizeOf(m_Source);
  return QSize(picture.width, picture.height);
}

// The source times that the timeline steps through to play what the GIF will show. Empty when the
// choices are not valid, since the schedule is worked out from them.
std::vector<int32_t> ChoicesForm::PlayTimes() const {
  const flickerloom::ExportChoices c = Choices();
  std::vector<int32_t> times;
  if (c.end_ms <= c.start_ms || !flickerloom::ChoicesProblem(c).empty()) return times;
  // The frames the GIF shows, in its order: its rate, speed and direction.
  const flickerloom::FrameSchedule schedule = flickerloom::ScheduleFor(c);
  // Bounds the memory and the time spent here, as this list is rebuilt at every change. At 100 ms
  // a frame it still covers 20,000 s of playing time; a longer export plays its first part here.
  constexpr int64_t kMostFrames = 200000;
  const int64_t count = std::min(schedule.count, kMostFrames);
  times.reserve(size_t(count));
  for (int64_t k = 0; k < count; ++k) times.push_back(schedule.TimeOf(k));
  return times;
}

void ChoicesForm::ShowFrameAt(int32_t ms) {
  const int w = m_Source.width, h = m_Source.height;
  if (w < 1 || h < 1 || !m_PictureFrames) return;
  // Four bytes a pixel without padding, starting at zero, so whatever the reader leaves unwritten
  // shows as black.
  std::vector<uint8_t> raw(size_t(w) * size_t(h) * 4, 0);
  m_PictureFrames(ms, raw.data());
  // The raw frame is bottom row first, blue green red and a byte of no colour.
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.scanLine(y);
    // Turns the picture the right way up: row 0 of a frame 480 high comes from raw row 479. Rows
    // are copied one by one because the image's lines are reached through scanLine, not as one
    // block.
    std::memcpy(row, raw.data() + size_t(h - 1 - y) * size_t(w) * 4, size_t(w) * 4);
    // RGB32 expects 0xFF in the fourth byte, and the raw frame's value there means nothing.
    for (int x = 0; x < w; ++x) row[x * 4 + 3] = 0xFF;
  }
  // Shown with square pixels, as the crop measures it.
  const QSize picture = PictureSize();
  if (picture != image.size())
    image = image.scaled(picture, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  Picture->SetImage(image);
}

void ChoicesForm::PositionShown(int32_t ms) {
  ShowFrameAt(ms);
  PositionLbl->setText(QString("%1, frame %2 of %3")
                           .arg(TimeText(ms))
                           .arg(TimelineBar->FrameAt(ms))
                           .arg(TimelineBar->FrameCount()));
}

void ChoicesForm::MarksDragged(int32_t start, int32_t end) {
  // Setting the start alone would send the timeline the new start with the old end in the middle
  // of a drag. With the flag up RangeTyped does not write to the timeline, though ChoicesChanged
  // still runs for both texts.
  m_Syncing = true;
  StartEdit->setText(TimeText(start));
  EndEdit->setText(TimeText(end));
  m_Syncing = false;
  RangeTyped();
}

// Sends a typed range to the timeline once both fields can be read; a half-typed time leaves the
// last good range in place. The label is built from the timeline's own values, so it shows the
// range in force and not the raw text.
void ChoicesForm::RangeTyped() {
  const auto start = ParseTime(StartEdit), end = ParseTime(EndEdit);
  if (!m_Syncing && start && end) TimelineBar->SetRange(*start, *end);
  const int32_t s = TimelineBar->RangeStart(), e = TimelineBar->RangeEnd();
  MarksLbl->setText(QString("Start %1 (frame %2), end %3 (frame %4)")
                        .arg(TimeText(s))
                        .arg(TimelineBar->FrameAt(s))
                        .arg(TimeText(e))
                        .arg(TimelineBar->FrameAt(e)));
}

// Four setValue calls would raise CropTyped up to four times with a mix of old and new numbers;
// m_Syncing makes it return at once. The flag is cleared at the end, not restored, so this must
// not be called from within another section that relies on it.
void ChoicesForm::ShowCrop(QRect crop) {
  m_Syncing = true;
  CropWSpin->setValue(crop.width());
  CropHSpin->setValue(crop.height());
  CropXSpin->setValue(crop.x());
  CropYSpin->setValue(crop.y());
  m_Syncing = false;
}

void ChoicesForm::CropDragged(QRect crop) {
  // A width left at the picture's own follows the crop's.
  const bool ownWidth = WidthSpin && WidthSpin->value() == m_CropBase.width();
  // Replaced after ownWidth was worked out from the old value. With a picture 640 wide and the
  // width at 640, a crop of 320 takes the width to 320; a width of 300 would have stayed at 300.
  m_CropBase = crop.size();
  ShowCrop(crop);
  if (ownWidth) WidthSpin->setValue(crop.width());
  ChoicesChanged();
}

void ChoicesForm::CropTyped() {
  if (m_Syncing) return;
  // Whichever box was edited, the whole rectangle is rebuilt from the four of them.
  QRect crop(CropXSpin->value(), CropYSpin->value(), CropWSpin->value(), CropHSpin->value());
  // A typed side keeps the aspect by moving the other.
  const QSize a = Picture->Aspect();
  if (!a.isEmpty()) {
    // A typed height moves the width; a change of width or position derives the height from the
    // width. At 16:9 a width of 320 gives a height of 180. The result is at least 1, so an extreme
    // ratio cannot round a side down to nothing.
    if (sender() == CropHSpin)
      crop.setWidth(std::max(1, int(std::lround(crop.height() * double(a.width()) / a.height()))));
    else
      crop.setHeight(std::max(1, int(std::lround(crop.width() * double(a.height()) / a.width()))));
  }
  // Kept inside the picture: moved in first, then cut.
  const QSize picture = PictureSize();
  // A crop 320 wide typed at X = 600 in a picture 640 wide is moved to X = 320. If the crop is
  // wider than the picture the upper bound would be negative, so max holds it at 0 and clamp keeps
  // a valid range.
  crop.moveLeft(std::clamp(crop.x(), 0, std::max(0, picture.width() - crop.width())));
  crop.moveTop(std::clamp(crop.y(), 0, std::max(0, picture.height() - crop.height())));
  Picture->SetCrop(crop);
  // Reads the crop back, so the boxes show the rectangle the view holds instead of the one typed.
  CropDragged(Picture->Crop());
}

// Reads the controls into one value without judging them: unreadable times and an unreadable limit
// turn into 0 here. Callers that act on the result ask Problem first, which parses those fields
// again to tell an error from a real 0.
flickerloom::ExportChoices ChoicesForm::Choices() const {
  flickerloom::ExportChoices c;
  c.start_ms = ParseTime(StartEdit).value_or(0);
  c.end_ms = ParseTime(EndEdit).value_or(0);
  c.quality = ClassicRBtn->isChecked() ? flickerloom::kClassicQuality : QualitySpin->value();
  c.delay = RateCombo->currentData().toInt();
  // The crop's own width (the picture's without one) is none.
  c.width = WidthSpin->value() == Picture->Crop().width() ? 0 : WidthSpin->value();
  // 0 stands for playing without end, whatever the count box still shows.
  c.loop = LoopForeverRBtn->isChecked() ? 0 : LoopSpin->value();
  if (!Picture->IsWholePicture()) {
    const QRect r = Picture->Crop();
    c.crop = {r.width(), r.height(), r.x(), r.y()};
  }
  // Rounded rather than cut, so that a factor held a hair below its decimal value does not lose a
  // thousandth.
  c.speed = int(std::lround(SpeedSpin->value() * 1000.0));
  c.direction = flickerloom::Direction(DirectionCombo->currentData().toInt());
  c.caption = CaptionEdit->text().toStdString();
  c.caption_at = flickerloom::CaptionPlace(CaptionAtCombo->currentData().toInt());
  // Anything below the smallest size is the box's "Auto" position and becomes 0.
  c.caption_size =
      CaptionSizeSpin->value() < flickerloom::kMinCaptionSize ? 0 : CaptionSizeSpin->value();
  c.max_bytes =
      flickerloom::ParseByteSize(SizeLimitEdit->text().trimmed().toStdString()).value_or(0);
  return c;
}

// Returns the first complaint, or an empty string when the export can go ahead. The texts are
// checked before Choices is used because it would hide a bad one behind a 0; an empty limit field
// is fine and means no limit.
QString ChoicesForm::Problem() const {
  const auto start = ParseTime(StartEdit), end = ParseTime(EndEdit);
  if (!start) return "The start is not a time: write it as h:mm:ss.mmm.";
  if (!end) return "The end is not a time: write it as h:mm:ss.mmm.";
  if (*end <= *start) return "The range is empty: the end must come after the start.";
  const QString limit = SizeLimitEdit->text().trimmed();
  if (!limit.isEmpty() && !flickerloom::ParseByteSize(limit.toStdString()))
    return "The size limit is not a size: write it in bytes, or with K = 1000 or M = 1000000 "
           "(500K, 1.5M).";
  const flickerloom::ExportChoices c = Choices();
  std::string why = flickerloom::ChoicesProblem(c);
  flickerloom::OutputSize size;
  // Asked once the general check has passed, so its message cannot replace the earlier one. The
  // size itself is not used.
  if (why.empty()) flickerloom::ExportSizeFor(m_Source, c, &size, &why);
  return QString::fromStdString(why);
}

// Taken from the crop's width, not from the box, so pressing 50 % twice on a crop of 640 gives 320
// both times.
void ChoicesForm::SetPreset(int percent) {
  const double width = Picture->Crop().width();
  WidthSpin->setValue(std::max(1, int(std::lround(width * percent / 100.0))));
}

bool ChoicesForm::EstimateRunning() const { return m_Worker->Pending(kEstimateJob); }

void ChoicesForm::ChoicesChanged() {
  Refresh();
  // The preview on show no longer holds; another follows after a pause.
  m_PreviewStale = true;
  PreviewStaleLbl->show();
  // Starting a running timer begins its wait again, so a run of changes leads to one preview after
  // the last. Invalid choices stop it, as there is nothing to encode.
  if (Problem().isEmpty())
    m_PreviewTimer->start();
  else
    m_PreviewTimer->stop();
}

// Brings what depends on the choices up to date and starts a new prediction. It leaves the preview
// alone, so SaveBtn_Click can use it after a stopped save without marking the preview out of date.
void ChoicesForm::Refresh() {
  QualitySpin->setEnabled(FineRBtn->isChecked());
  LoopSpin->setEnabled(LoopTimesRBtn->isChecked());
  const int height = HeightForWidth(WidthSpin->value());
  HeightLbl->setText(height > 0 ? QString("× %1 px (aspect kept)").arg(height) : QString());
  const QString problem = Problem();
  const flickerloom::ExportChoices choices = Choices();
  // The delay counts hundredths of a second and the timeline takes milliseconds, so a delay of 5
  // is passed as 50.
  TimelineBar->SetPlayback(PlayTimes(), choices.delay * 10);
  ProblemLbl->setText(problem);
  ProblemLbl->setVisible(!problem.isEmpty());
  SaveBtn->setEnabled(problem.isEmpty());
  PreviewBtn->setEnabled(problem.isEmpty());
  // What was predicted no longer holds; the running prediction is stopped.
  ++m_EstimateGeneration;
  // Cancelling alone would not do: a finished prediction may already be queued for this thread.
  // The raised generation makes ShowEstimate drop that one.
  m_Worker->Cancel(kEstimateJob);
  // Stands for no known size until a prediction succeeds.
  m_EstimateBytes = -1;
  if (!problem.isEmpty()) {
    m_EstimateTimer->stop();
    EstimateLbl->setText("Predicted size: -");
    return;
  }
  EstimateLbl->setText("Predicted size: working...");
  // Restarts the wait when it is already running, so typing "640" asks for one prediction after
  // the last digit and not for three.
  m_EstimateTimer->start();
}

void ChoicesForm::StartEstimate() {
  // The controls are read here on the dialog's thread and copied into the job, which must not
  // touch widgets from the worker's thread.
  const int generation = m_EstimateGeneration;
  const flickerloom::ExportChoices choices = Choices();
  const flickerloom::ChoicesSource source = m_Source;
  m_Worker->Post(kEstimateJob, [this, generation, choices, source](std::atomic<bool>& cancel) {
    // These live on the worker's stack for the length of the call, with vars pointing at them. The
    // cancel flag is the worker's own, and Cancel and CancelAll reach the encoder through it.
    std::atomic<float> percent{0.0f};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false};
    const flickerloom::ProgressVars vars{&percent, &step, &finished, &cancel};
    const flickerloom::SizeEstimate estimate =
        flickerloom::EstimateChoicesSize(source, choices, vars, 0);
    // Queued to the dialog's thread, as the result ends up in labels. The dialog is the context
    // object, so Qt drops the call if the dialog is gone by then.
    QMetaObject::invokeMethod(
        this, [this, generation, estimate] { ShowEstimate(generation, estimate); },
        Qt::QueuedConnection);
  });
}

void ChoicesForm::ShowEstimate(int generation, const flickerloom::SizeEstimate& estimate) {
  // A prediction for choices since changed is thrown away; a newer one runs.
  if (generation != m_EstimateGeneration) return;
  // A preview cancels the prediction and posts it again under the same generation, so the
  // generation test cannot tell the two apart; the status does.
  if (estimate.status == flickerloom::ExportStatus::Cancelled) return;
  m_EstimateShownGeneration = generation;
  if (estimate.status == flickerloom::ExportStatus::Failed) {
    EstimateLbl->setText("Predicted size: cannot tell (" +
                         QString::fromStdString(estimate.error_text) + ")");
  } else {
    m_EstimateBytes = estimate.bytes;
    // When the sample covers the full set of frames the figure is a measured size, and the text
    // drops the word "about".
    m_EstimateExact = estimate.frames_sampled >= estimate.frames_total;
    EstimateLbl->setText(m_EstimateExact
                             ? "Size: " + Bytes(estimate.bytes) +
                                   QString(", all %1 frames encoded").arg(estimate.frames_total)
                             : "Predicted size: about " + Bytes(estimate.bytes) +
                                   QString(" (from %1 of %2 frames)")
                                       .arg(estimate.frames_sampled)
                                       .arg(estimate.frames_total));
  }
  // Sent for a failure too, but not for a result that was dropped above.
  emit EstimateShown();
}

void ChoicesForm::PreviewBtn_Click() {
  // This also serves the preview timer. A press during the pause stops the wait, so the same
  // choices are not encoded a second time.
  m_PreviewTimer->stop();
  if (!Problem().isEmpty()) return;
  flickerloom::ExportChoices choices = Choices();
  // Added in 64 bits, since a start close to the largest 32-bit time would overflow. The preview
  // ends at the range's end when that comes sooner.
  choices.end_ms =
      int32_t(std::min<int64_t>(choices.end_ms, int64_t(choices.start_ms) + kPreviewMS));
  // A new number for each run also gives each run its own file, so the preview now playing does
  // not have its file overwritten while it is read.
  const int generation = ++m_PreviewGeneration;
  const QString file = m_Scratch.filePath(QString("preview-%1.gif").arg(generation));
  const std::string name = Form1::FileNameForWriting(file);
  const flickerloom::ChoicesSource source = m_Source;
  PreviewInfoLbl->setText("Encoding the preview...");
  // The preview goes first; the prediction starts again after it.
  const bool estimating = m_Worker->Pending(kEstimateJob);
  m_Worker->Cancel(kEstimateJob);
  m_Worker->Post(kPreviewJob,
                 [this, generation, choices, source, name, file](std::atomic<bool>& cancel) {
                   std::atomic<float> percent{0.0f};
                   std::atomic<int> step{1};
                   std::atomic<bool> finished{false};
                   const flickerloom::ProgressVars vars{&percent, &step, &finished, &cancel};
                   const flickerloom::ExportResult result =
                       flickerloom::RunChoicesExport(source, choices, name, vars, 0);
                   QMetaObject::invokeMethod(
                       this,
                       [this, generation, result, file, choices] {
                         ShowPreview(generation, result, file, choices.start_ms, choices.end_ms);
                       },
                       Qt::QueuedConnection);
                 });
  // Posted after the preview, so it waits its turn behind it on the worker.
  if (estimating) StartEstimate();
}

void ChoicesForm::ShowPreview(int generation, const flickerloom::ExportResult& result,
                              const QString& file, int32_t from, int32_t to) {
  if (generation != m_PreviewGeneration) return;  // a newer preview is on its way
  if (result.status == flickerloom::ExportStatus::Cancelled) {
    // Stopped for a save: what was on show before stays, said to be so.
    PreviewInfoLbl->setText("The preview was stopped; press Preview to encode it again.");
    emit PreviewShown();
    return;
  }
  if (result.status == flickerloom::ExportStatus::Failed) {
    PreviewInfoLbl->setText("The preview failed: " + QString::fromStdString(result.error_text));
    emit PreviewShown();
    return;
  }
  // The label lets go of the movie before it is deleted, so it is not left holding a dead one.
  if (m_Movie) {
    PreviewLbl->setMovie(nullptr);
    delete m_Movie;
  }
  m_PreviewFile = file;
  m_PreviewBytes = QFileInfo(file).size();
  m_Movie = new QMovie(file, "gif", this);
  // The first frame is decoded before any scaling is set, so this is the GIF's real size. It stays
  // invalid if that frame cannot be read, and then no scaling is worked out.
  QSize size = m_Movie->jumpToFrame(0) ? m_Movie->currentImage().size() : QSize();
  QString shown;
  if (size.isValid() &&
      (size.width() > kPreviewBox.width() || size.height() > kPreviewBox.height())) {
    // Fits the box with the shape kept: 640 x 480 becomes 360 x 270, told as 56 % because the
    // division is in whole numbers. Smaller previews play at their own size.
    const QSize scaled = size.scaled(kPreviewBox, Qt::KeepAspectRatio);
    m_Movie->setScaledSize(scaled);
    shown = QString(", shown at %1 %").arg(scaled.width() * 100 / size.width());
  }
  PreviewLbl->setMovie(m_Movie);
  m_Movie->start();
  m_PreviewStale = false;
  PreviewStaleLbl->hide();
  PreviewInfoLbl->setText(QString("%1 to %2: %3, %4 frames of %5 x %6%7")
                              .arg(TimeText(from), TimeText(to), Bytes(m_PreviewBytes))
                              .arg(m_Movie->frameCount())
                              .arg(size.width())
                              .arg(size.height())
                              .arg(shown));
  emit PreviewShown();
}

// Asks for a name, refuses the movie's own file, stops the other work and then exports. The dialog
// closes on success alone; after a failure or a cancelled save it stays open with the choices as
// they were.
void ChoicesForm::SaveBtn_Click() {
  if (!Problem().isEmpty()) return;
  Prompts& prompts = m_Owner.prompts();
  m_Owner.PrepareSaveDialog("GIF Files|*.gif", "gif");
  if (m_Owner.AskSaveFile(this) != DialogResult::OK) return;
  // A movie the library reads (a GIF, say) would be cut short under it: the
  // save dialog suggests the movie's own name when its extension is .gif.
  if (SameFile(m_Owner.SaveDlg.FileName, m_Owner.MoviePath)) {
    prompts.ShowMessage(this,
                        "\"" + QFileInfo(m_Owner.SaveDlg.FileName).fileName() +
                            "\" is the movie being exported. Choose another file name.",
                        "Flickerloom", MessageButtons::OK, MessageIcon::Warning);
    return;
  }
  // Read after the file dialog has closed, so these are the choices that stand at the moment of
  // saving.
  const flickerloom::ExportChoices choices = Choices();
  const flickerloom::ChoicesSource source = m_Source;

  // The export has the movie to itself.
  TimelineBar->Pause();
  // CancelAll reaches jobs already posted; the timers are stopped as well because either could
  // post another one during the save.
  m_EstimateTimer->stop();
  m_PreviewTimer->stop();
  m_Worker->CancelAll();
  const flickerloom::ExportResult saved =
      SaveChoices(m_Owner, this, *m_Worker, kSaveJob, source, choices, m_Owner.SaveDlg.FileName);

  switch (saved.status) {
    case flickerloom::ExportStatus::Done:
      // Remembered once the file is written, so a failed or cancelled save leaves the stored
      // choices alone.
      RememberChoices(choices, WidthScale(), AspectCombo->currentIndex(), QualitySpin->value());
      accept();
      return;
    case flickerloom::ExportStatus::Failed:
      prompts.ShowMessage(this, QString::fromStdString(saved.error_text), "Flickerloom",
                          MessageButtons::OK, MessageIcon::Warning);
      break;
    case flickerloom::ExportStatus::Cancelled:
      break;
  }
  Refresh();  // the prediction starts again
}

// Looks for ends that join smoothly back to the typed start; the typed end plays no part. The
// search stops at the movie's end or max_ms after the start, whichever comes first, with the sum
// in 64 bits against overflow.
void ChoicesForm::FindLoopBtn_Click() {
  const auto start = ParseTime(StartEdit);
  flickerloom::ExportChoices c = Choices();
  flickerloom::LoopSearch search;
  search.start_ms = start.value_or(0);
  search.end_ms =
      int32_t(std::min<int64_t>(m_Owner.g_dur, int64_t(search.start_ms) + search.max_ms));
  // On the export's frame grid from the start, so that a range found
  // exports to the very frames compared.
  search.step_ms = flickerloom::ScheduleFor(c).step_ms;
  search.fixed_start = true;
  search.count = flickerloom::kDefaultLoopCount;
  // Rows in the list are indexes into m_Loops, so the two are emptied together. With m_Loops
  // first, a row signal raised by the clearing finds no entry and LoopChosen returns.
  m_Loops.clear();
  LoopList->clear();
  // With an unreadable start the search check is skipped; the value put in its place is not shown,
  // as the message below tests the start first.
  const flickerloom::LoopProblem problem =
      start ? flickerloom::LoopProblemOf(search) : flickerloom::LoopProblem::EndBeforeStart;
  if (!start || problem != flickerloom::LoopProblem::None) {
    LoopInfoLbl->setText(
        !start ? "The start is not a time."
               : QString::fromStdString(flickerloom::LoopProblemText(problem, search)));
    emit LoopsShown();
    return;
  }
  LoopInfoLbl->setText("Searching from " + TimeText(search.start_ms) + "...");
  const flickerloom::ChoicesSource source = m_Source;
  m_Worker->Post(kLoopJob, [this, search, source](std::atomic<bool>& cancel) {
    std::atomic<float> percent{0.0f};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false};
    const flickerloom::ProgressVars vars{&percent, &step, &finished, &cancel};
    const flickerloom::LoopResult result =
        flickerloom::FindLoops(source.frames, source.width, source.height, search, vars);
    // The result is copied into the queued call, since the job's own copy ends with the job.
    QMetaObject::invokeMethod(
        this, [this, result] { ShowLoops(result); }, Qt::QueuedConnection);
  });
}

void ChoicesForm::ShowLoops(const flickerloom::LoopResult& result) {
  if (result.status == flickerloom::ExportStatus::Cancelled) {
    LoopInfoLbl->setText("The search was stopped; press Find loop to search again.");
  } else if (result.status == flickerloom::ExportStatus::Failed) {
    LoopInfoLbl->setText("The search failed: " + QString::fromStdString(result.error_text));
  } else {
    m_Loops = result.loops;
    // Without this, adding or selecting rows could raise LoopChosen and replace the user's range
    // before anything was chosen.
    LoopList->blockSignals(true);
    for (const flickerloom::LoopCandidate& loop : m_Loops)
      LoopList->addItem(QString("%1 to %2 (%3 s): difference %4")
                            .arg(TimeText(loop.start_ms), TimeText(loop.end_ms))
                            .arg((loop.end_ms - loop.start_ms) / 1000.0, 0, 'f', 3)
                            .arg(loop.score, 0, 'f', 1));
    // No row is current at the end, so choosing the first one counts as a change and raises the
    // signal.
    LoopList->setCurrentRow(-1);
    LoopList->blockSignals(false);
    LoopInfoLbl->setText(m_Loops.empty() ? QString("No loop found from the start.")
                                         : QString("Best first; choose one to take its range."));
  }
  emit LoopsShown();
}

// The two texts pass through RangeTyped and ChoicesChanged like typed ones, so the timeline,
// prediction and preview follow. `loop` refers into m_Loops, which those handlers must therefore
// leave unchanged.
void ChoicesForm::LoopChosen(int row) {
  if (row < 0 || size_t(row) >= m_Loops.size()) return;
  const flickerloom::LoopCandidate& loop = m_Loops[size_t(row)];
  StartEdit->setText(TimeText(loop.start_ms));
  EndEdit->setText(TimeText(loop.end_ms));
  TimelineBar->SetPosition(loop.start_ms);
  // Shown by a direct call, without relying on the timeline to report the move.
  PositionShown(loop.start_ms);
}

namespace {

// Where the dialog keeps the choices of its last save.
constexpr const char* kSettingsGroup = "ExportWithChoices";

}  // namespace

// Reads settings that may be missing, edited by hand or out of range, and replaces each unusable
// one by itself instead of dropping the lot. The presence of "quality" marks that a save was
// remembered, so RememberChoices has to write that key.
ChoicesForm::Remembered ChoicesForm::RememberedChoices() {
  Remembered r;
  QSettings settings("Flickerloom", "Flickerloom");
  settings.beginGroup(kSettingsGroup);
  if (!settings.contains("quality")) return r;  // never saved: the first choices
  // A number outside its limits gives the fallback and is not pulled to the nearest limit. The
  // test comes before the casts to Direction and CaptionPlace, so those do not receive a number
  // beyond the ones listed.
  auto c = [&](const char* key, int fallback, int lo, int hi) {
    bool ok = false;
    const int v = settings.value(key).toInt(&ok);
    return ok && v >= lo && v <= hi ? v : fallback;
  };
  flickerloom::ExportChoices& x = r.choices;
  x.quality = c("quality", x.quality, flickerloom::kClassicQuality, flickerloom::kMaxQuality);
  r.fineQuality =
      c("fine_quality", r.fineQuality, flickerloom::kMinQuality, flickerloom::kMaxQuality);
  x.delay = c("delay", x.delay, flickerloom::kMinDelay, flickerloom::kMaxDelay);
  x.loop = c("loop", x.loop, 0, flickerloom::kMaxLoopPlays);
  x.speed = c("speed", x.speed, flickerloom::kMinSpeed, flickerloom::kMaxSpeed);
  x.direction = flickerloom::Direction(c("direction", int(x.direction), 0, 2));
  x.caption = settings.value("caption").toString().toStdString();
  x.caption_at = flickerloom::CaptionPlace(c("caption_at", 0, 0, 1));
  x.caption_size = c("caption_size", 0, 0, flickerloom::kMaxCaptionSize);
  // The sizes between 0 and the smallest pass the range test but are not valid, so they become
  // automatic.
  if (x.caption_size != 0 && x.caption_size < flickerloom::kMinCaptionSize) x.caption_size = 0;
  bool ok = false;
  const qlonglong limit = settings.value("max_bytes").toLongLong(&ok);
  x.max_bytes = ok && limit > 0 ? limit : 0;
  const double scale = settings.value("width_scale").toDouble(&ok);
  // A stored "nan" fails both comparisons and also ends as 1.0.
  r.widthScale = ok && scale > 0 && scale <= 100 ? scale : 1.0;
  r.aspect = c("aspect", 0, 0, int(std::size(kAspects)) - 1);
  return r;
}

// The width goes in as a share of the crop's width, not in pixels, so it carries over to movies of
// another size: 320 of 640 is stored as 0.5 and gives 500 for a picture 1000 wide.
void ChoicesForm::RememberChoices(const flickerloom::ExportChoices& c, double widthScale,
                                  int aspect, int fineQuality) {
  QSettings settings("Flickerloom", "Flickerloom");
  settings.beginGroup(kSettingsGroup);
  settings.setValue("quality", c.quality);
  // With the classic encoder the number left in the quality box is stored instead, so switching to
  // the fine one next time brings it back.
  settings.setValue("fine_quality", c.quality > 0 ? c.quality : fineQuality);
  settings.setValue("delay", c.delay);
  settings.setValue("loop", c.loop);
  settings.setValue("speed", c.speed);
  settings.setValue("direction", int(c.direction));
  settings.setValue("caption", QString::fromStdString(c.caption));
  settings.setValue("caption_at", int(c.caption_at));
  settings.setValue("caption_size", c.caption_size);
  settings.setValue("max_bytes", qlonglong(c.max_bytes));
  settings.setValue("width_scale", widthScale);
  settings.setValue("aspect", aspect);
  settings.sync();
}

void ChoicesForm::ForgetChoices() {
  QSettings settings("Flickerloom", "Flickerloom");
  // Removes the whole group, "quality" included, so the next dialog opens with the first choices.
  // The dialog now open keeps its controls.
  settings.remove(kSettingsGroup);
  settings.sync();
}

double ChoicesForm::WidthScale() const {
  const int base = Picture->Crop().width();
  // A crop without width gives 1.0, which avoids dividing by zero.
  return base > 0 ? double(WidthSpin->value()) / base : 1.0;
}

// Sets the controls in the same way for remembered choices and for the defaults. Many of these
// calls raise ChoicesChanged; the restarted timers merge them into one prediction and one preview.
void ChoicesForm::SetControls(const Remembered& r) {
  const flickerloom::ExportChoices& c = r.choices;
  QualitySpin->setValue(c.quality > 0 ? c.quality : r.fineQuality);
  (c.quality == flickerloom::kClassicQuality ? ClassicRBtn : FineRBtn)->setChecked(true);
  const int rate = RateCombo->findData(c.delay);
  // findData gives -1 for a delay that the list does not offer, and that would leave the combo box
  // with nothing selected.
  RateCombo->setCurrentIndex(rate >= 0 ? rate : RateCombo->findData(flickerloom::kFrameDelay));
  (c.loop == 0 ? LoopForeverRBtn : LoopTimesRBtn)->setChecked(true);
  // For endless looping the count box keeps its number, as 0 lies outside its range.
  if (c.loop > 0) LoopSpin->setValue(c.loop);
  SpeedSpin->setValue(c.speed / 1000.0);
  DirectionCombo->setCurrentIndex(DirectionCombo->findData(int(c.direction)));
  CaptionEdit->setText(QString::fromStdString(c.caption));
  CaptionAtCombo->setCurrentIndex(CaptionAtCombo->findData(int(c.caption_at)));
  CaptionSizeSpin->setValue(c.caption_size == 0 ? CaptionSizeSpin->minimum() : c.caption_size);
  SizeLimitEdit->setText(c.max_bytes > 0 ? QString::number(c.max_bytes) : QString());
  // The crop is the movie's own; the aspect and the width's scale carry over.
  Picture->SetCrop(QRect(QPoint(0, 0), PictureSize()));
  CropDragged(Picture->Crop());
  AspectCombo->setCurrentIndex(r.aspect);
  // Read after the aspect is set, because a ratio can change the crop. If the crop comes out 480
  // wide, a scale of 0.5 gives a width of 240.
  const int base = Picture->Crop().width();
  WidthSpin->setValue(
      std::clamp(int(std::lround(base * r.widthScale)), 1, flickerloom::kMaxGifSide));
}

void ChoicesForm::ResetToDefaults() { SetControls(Remembered{}); }

void ChoicesForm::SetTabOrder() {
  // Down the left column, then down the right, then the buttons.
  QWidget* order[] = {
      TimelineBar,    PlayBtn,       StartHereBtn,   EndHereBtn,      AspectCombo,
      CropWSpin,      CropHSpin,     CropXSpin,      CropYSpin,       WholePictureBtn,
      PreviewBtn,     ClassicRBtn,   FineRBtn,       QualitySpin,     StartEdit,
      EndEdit,        RateCombo,     WidthSpin,      PresetBtns[0],   PresetBtns[1],
      PresetBtns[2],  PresetBtns[3], PresetBtns[4],  LoopForeverRBtn, LoopTimesRBtn,
      LoopSpin,       CaptionEdit,   CaptionAtCombo, CaptionSizeSpin, SpeedSpin,
      DirectionCombo, SizeLimitEdit, FindLoopBtn,    LoopList,        ResetBtn,
      SaveBtn,        CloseBtn};
  // Links neighbours into one chain, so a new control needs a place in the list above to be
  // reached in the right order.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void ChoicesForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Placed on the first showing alone; after that the position and size are the user's.
  if (m_Placed) return;
  m_Placed = true;
  FitToScreen();
}

void ChoicesForm::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  RefitToFrame();
}

bool ChoicesForm::event(QEvent* e) {
  const bool done = QDialog::event(e);
  // The frame may become known with the activation and without a move, so this is a second chance
  // to refit.
  if (e->type() == QEvent::WindowActivate) RefitToFrame();
  return done;
}

void ChoicesForm::RefitToFrame() {
  // Once the window manager has framed the dialog, it is fitted again with
  // the frame it really has.
  const QSize frame = frameGeometry().size() - geometry().size();
  // The same limits as in FitToScreen's own test, and the two must agree on what counts as a real
  // frame.
  const bool framed =
      frame.width() >= 0 && frame.height() > 0 && frame.width() <= 100 && frame.height() <= 200;
  if (m_Placed && !m_Refitted && framed && frame != m_FrameUsed) {
    // Set before fitting, because the move made there leads back here through moveEvent. It also
    // limits the refit to once, so the dialog does not jump after the user has placed it.
    m_Refitted = true;
    FitToScreen();
  }
}

void ChoicesForm::FitToScreen() {
  QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  QScreen* screen = over ? over->screen() : this->screen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // The window's frame, once it has one; until then the main window's, which
  // the same window manager drew.
  // (A frame is never larger than a title bar and borders: anything else is
  // one the window manager is still putting up.)
  auto framed = [](QSize f) {
    return f.width() >= 0 && f.height() > 0 && f.width() <= 100 && f.height() <= 200;
  };
  // Before the window is framed both rectangles are equal, so the difference is zero and fails the
  // height test. Then the main window's frame is tried, and last a plain guess of 8 by 36.
  QSize frame = frameGeometry().size() - geometry().size();
  if (!framed(frame) && over) frame = over->frameGeometry().size() - over->geometry().size();
  if (!framed(frame)) frame = QSize(8, 36);
  // Noted before the resize and the move, which can run RefitToFrame; that compares against this
  // value to see whether a second fit is needed.
  m_FrameUsed = frame;
  const QMargins m = layout()->contentsMargins();
  QSize content = Scroll->widget()->sizeHint();
  // Room for the preview to come, which is larger than the text shown before it.
  content.rheight() += std::max(0, kPreviewBox.height() - PreviewLbl->sizeHint().height());
  // Includes the width of the vertical scroll bar, so that when it appears it does not squeeze the
  // content and bring up the horizontal one too.
  QSize want(content.width() + Scroll->verticalScrollBar()->sizeHint().width(),
             content.height() + layout()->spacing() + m_Buttons->sizeHint().height());
  want += QSize(m.left() + m.right(), m.top() + m.bottom());
  const QSize most = room.size() - frame;
  // The screen has the last word: the minimum size is cut to the free room as well, so on a small
  // screen the dialog shrinks and its content scrolls.
  resize(want.boundedTo(most).expandedTo(minimumSizeHint().boundedTo(most)));
  // Centred over the main window, inside the screen's free area.
  const QRect outer(QPoint(), size() + frame);
  QPoint centre = over ? over->frameGeometry().center() : room.center();
  QPoint topLeft = centre - QPoint(outer.width() / 2, outer.height() / 2);
  // QRect's right is the last pixel inside, hence the + 1: in a room from 0 to 1919 a window 1000
  // wide can start at 920 at most. If the window is larger than the room, max keeps the bounds in
  // order and the top left corner stays visible.
  topLeft.setX(std::clamp(topLeft.x(), room.left(),
                          std::max(room.left(), room.right() + 1 - outer.width())));
  topLeft.setY(std::clamp(topLeft.y(), room.top(),
                          std::max(room.top(), room.bottom() + 1 - outer.height())));
  // For a window, move places the corner of the frame and not of the content, which is why the
  // frame was counted in `outer`.
  move(topLeft);
}
