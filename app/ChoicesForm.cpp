#include "app/ChoicesForm.h"

#include <sys/stat.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMovie>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/Form1.h"
#include "app/ProgressForm.h"
#include "app/Prompts.h"
#include "app/SerialWorker.h"
#include "engine/TimeText.h"

namespace {

enum JobKind { kEstimateJob = 1, kPreviewJob, kSaveJob };

// The box the preview plays in; larger previews are shown scaled down.
const QSize kPreviewBox(480, 270);
// Changes closer together than this start one prediction, not one each.
constexpr int kEstimateDelayMS = 250;

QString TimeText(int32_t ms) { return QString::fromStdString(flickerloom::TimeTextMS(ms)); }

std::optional<int32_t> ParseTime(const QLineEdit* edit) {
  return flickerloom::ParseTimeText(edit->text().trimmed().toStdString());
}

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
  const QString rate = std::fabs(fps - std::round(fps)) < 1e-9 ? QString::number(int(fps))
                                                               : QString::number(fps, 'f', 2);
  return rate + " fps (" + QString::number(delay * 10) + " ms a frame)" +
         (delay == flickerloom::kFrameDelay ? ", as the classic export" : "");
}

// Whether two names are one existing file (links and other spellings
// included).
bool SameFile(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  return !a.isEmpty() && !b.isEmpty() && ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
         ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

ChoicesForm::ChoicesForm(Form1& owner)
    : QDialog(&owner), m_Owner(owner), m_Worker(std::make_unique<SerialWorker>()) {
  setWindowTitle("Export with Choices");
  m_Source = owner.MovieSource();

  auto* quality = new QGroupBox("Quality", this);
  ClassicRBtn = new QRadioButton("Classic (as \"Export to animated GIF...\")", quality);
  FineRBtn = new QRadioButton("Fine encoder, quality:", quality);
  QualitySpin = new QSpinBox(quality);
  QualitySpin->setRange(flickerloom::kMinQuality, flickerloom::kMaxQuality);
  QualitySpin->setValue(flickerloom::kRecommendedQuality);
  QualitySpin->setToolTip("1 gives the smallest files, 100 the best picture");
  ClassicRBtn->setChecked(true);
  auto* qualityRow = new QGridLayout(quality);
  qualityRow->addWidget(ClassicRBtn, 0, 0, 1, 2);
  qualityRow->addWidget(FineRBtn, 1, 0);
  qualityRow->addWidget(QualitySpin, 1, 1);

  auto* frames = new QGroupBox("Frames", this);
  RateCombo = new QComboBox(frames);
  for (int delay : kDelays) RateCombo->addItem(RateText(delay), delay);
  RateCombo->setCurrentIndex(RateCombo->findData(flickerloom::kFrameDelay));
  RateCombo->setToolTip("The rates a GIF plays exactly: a whole number of 1/100 s a frame");
  WidthSpin = new QSpinBox(frames);
  WidthSpin->setRange(1, flickerloom::kMaxGifSide);
  WidthSpin->setValue(flickerloom::PictureSizeOf(m_Source).width);
  WidthSpin->setSuffix(" px");
  HeightLbl = new QLabel(frames);
  auto* presets = new QHBoxLayout;
  for (int i = 0; i < 5; ++i) {
    PresetBtns[i] = new QPushButton(QString::number(kPresets[i]) + " %", frames);
    const int percent = kPresets[i];
    connect(PresetBtns[i], &QPushButton::clicked, this, [this, percent] { SetPreset(percent); });
    presets->addWidget(PresetBtns[i]);
  }
  LoopForeverRBtn = new QRadioButton("Forever", frames);
  LoopTimesRBtn = new QRadioButton("Times:", frames);
  LoopSpin = new QSpinBox(frames);
  LoopSpin->setRange(1, flickerloom::kMaxLoopPlays);
  LoopSpin->setValue(3);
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
  framesGrid->addWidget(new QLabel("Frame rate:", frames), 0, 0);
  framesGrid->addWidget(RateCombo, 0, 1);
  framesGrid->addWidget(new QLabel("Width:", frames), 1, 0);
  framesGrid->addLayout(sizeRow, 1, 1);
  framesGrid->addLayout(presets, 2, 1);
  framesGrid->addWidget(new QLabel("Play:", frames), 3, 0);
  framesGrid->addLayout(loopRow, 3, 1);

  auto* range = new QGroupBox("Range (h:mm:ss.mmm)", this);
  StartEdit = new QLineEdit(TimeText(owner.g_Start), range);
  EndEdit = new QLineEdit(TimeText(owner.g_End), range);
  auto* rangeRow = new QHBoxLayout(range);
  rangeRow->addWidget(new QLabel("From", range));
  rangeRow->addWidget(StartEdit);
  rangeRow->addWidget(new QLabel("to", range));
  rangeRow->addWidget(EndEdit);
  rangeRow->addWidget(new QLabel("of " + TimeText(owner.g_dur), range));

  ProblemLbl = new QLabel(this);
  ProblemLbl->setStyleSheet("QLabel { color: #b00000; }");
  ProblemLbl->setWordWrap(true);
  EstimateLbl = new QLabel(this);

  auto* preview = new QGroupBox("Preview", this);
  PreviewLbl = new QLabel(preview);
  PreviewLbl->setFixedSize(kPreviewBox);
  PreviewLbl->setAlignment(Qt::AlignCenter);
  PreviewLbl->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  PreviewLbl->setText("Preview encodes the first seconds of the range\nwith these choices.");
  PreviewInfoLbl = new QLabel(preview);
  PreviewInfoLbl->setWordWrap(true);
  PreviewBtn = new QPushButton("Preview", preview);
  auto* previewBox = new QVBoxLayout(preview);
  previewBox->addWidget(PreviewLbl, 0, Qt::AlignHCenter);
  auto* previewRow = new QHBoxLayout;
  previewRow->addWidget(PreviewInfoLbl, 1);
  previewRow->addWidget(PreviewBtn);
  previewBox->addLayout(previewRow);

  SaveBtn = new QPushButton("Save...", this);
  SaveBtn->setDefault(true);
  CloseBtn = new QPushButton("Close", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(SaveBtn);
  buttons->addWidget(CloseBtn);

  auto* top = new QGridLayout;
  top->addWidget(quality, 0, 0);
  top->addWidget(range, 1, 0);
  top->addWidget(frames, 0, 1, 2, 1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(ProblemLbl);
  all->addWidget(EstimateLbl);
  all->addWidget(preview);
  all->addLayout(buttons);
  all->setSizeConstraint(QLayout::SetFixedSize);

  connect(PreviewBtn, &QPushButton::clicked, this, &ChoicesForm::PreviewBtn_Click);
  connect(SaveBtn, &QPushButton::clicked, this, &ChoicesForm::SaveBtn_Click);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);

  m_EstimateTimer = new QTimer(this);
  m_EstimateTimer->setSingleShot(true);
  m_EstimateTimer->setInterval(kEstimateDelayMS);
  connect(m_EstimateTimer, &QTimer::timeout, this, &ChoicesForm::StartEstimate);

  const auto changed = [this] { ChoicesChanged(); };
  for (QRadioButton* b : {ClassicRBtn, FineRBtn, LoopForeverRBtn, LoopTimesRBtn})
    connect(b, &QRadioButton::toggled, this, changed);
  for (QSpinBox* s : {QualitySpin, WidthSpin, LoopSpin})
    connect(s, &QSpinBox::valueChanged, this, changed);
  connect(RateCombo, &QComboBox::currentIndexChanged, this, changed);
  for (QLineEdit* e : {StartEdit, EndEdit}) connect(e, &QLineEdit::textChanged, this, changed);

  ChoicesChanged();
  // The first prediction starts at once, not after the pause for typing.
  m_EstimateTimer->stop();
  if (Problem().isEmpty()) StartEstimate();
}

ChoicesForm::~ChoicesForm() {
  // Stops the running job and waits for it (one frame at most), while
  // everything it uses is still there.
  m_Worker.reset();
}

int ChoicesForm::HeightForWidth(int width) const {
  flickerloom::ExportChoices c;
  c.width = width;
  flickerloom::OutputSize size;
  std::string why;
  if (!flickerloom::ExportSizeFor(m_Source, c, &size, &why)) return 0;
  return size.height;
}

flickerloom::ExportChoices ChoicesForm::Choices() const {
  flickerloom::ExportChoices c;
  c.start_ms = ParseTime(StartEdit).value_or(0);
  c.end_ms = ParseTime(EndEdit).value_or(0);
  c.quality = ClassicRBtn->isChecked() ? flickerloom::kClassicQuality : QualitySpin->value();
  c.delay = RateCombo->currentData().toInt();
  // The picture's own width (the display width, with square pixels) is none.
  c.width =
      WidthSpin->value() == flickerloom::PictureSizeOf(m_Source).width ? 0 : WidthSpin->value();
  c.loop = LoopForeverRBtn->isChecked() ? 0 : LoopSpin->value();
  return c;
}

QString ChoicesForm::Problem() const {
  const auto start = ParseTime(StartEdit), end = ParseTime(EndEdit);
  if (!start) return "The start is not a time: write it as h:mm:ss.mmm.";
  if (!end) return "The end is not a time: write it as h:mm:ss.mmm.";
  if (*end <= *start) return "The range is empty: the end must come after the start.";
  const flickerloom::ExportChoices c = Choices();
  std::string why = flickerloom::ChoicesProblem(c);
  flickerloom::OutputSize size;
  if (why.empty()) flickerloom::ExportSizeFor(m_Source, c, &size, &why);
  return QString::fromStdString(why);
}

void ChoicesForm::SetPreset(int percent) {
  const double width = flickerloom::PictureSizeOf(m_Source).width;
  WidthSpin->setValue(std::max(1, int(std::lround(width * percent / 100.0))));
}

bool ChoicesForm::EstimateRunning() const { return m_Worker->Pending(kEstimateJob); }

void ChoicesForm::ChoicesChanged() {
  QualitySpin->setEnabled(FineRBtn->isChecked());
  LoopSpin->setEnabled(LoopTimesRBtn->isChecked());
  const int height = HeightForWidth(WidthSpin->value());
  HeightLbl->setText(height > 0 ? QString("× %1 px (aspect kept)").arg(height) : QString());
  const QString problem = Problem();
  ProblemLbl->setText(problem);
  ProblemLbl->setVisible(!problem.isEmpty());
  SaveBtn->setEnabled(problem.isEmpty());
  PreviewBtn->setEnabled(problem.isEmpty());
  // What was predicted no longer holds; the running prediction is stopped.
  ++m_EstimateGeneration;
  m_Worker->Cancel(kEstimateJob);
  m_EstimateBytes = -1;
  if (!problem.isEmpty()) {
    m_EstimateTimer->stop();
    EstimateLbl->setText("Predicted size: -");
    return;
  }
  EstimateLbl->setText("Predicted size: working...");
  m_EstimateTimer->start();
}

void ChoicesForm::StartEstimate() {
  const int generation = m_EstimateGeneration;
  const flickerloom::ExportChoices choices = Choices();
  const flickerloom::ChoicesSource source = m_Source;
  m_Worker->Post(kEstimateJob, [this, generation, choices, source](std::atomic<bool>& cancel) {
    std::atomic<float> percent{0.0f};
    std::atomic<int> step{1};
    std::atomic<bool> finished{false};
    const flickerloom::ProgressVars vars{&percent, &step, &finished, &cancel};
    const flickerloom::SizeEstimate estimate =
        flickerloom::EstimateChoicesSize(source, choices, vars, 0);
    QMetaObject::invokeMethod(
        this, [this, generation, estimate] { ShowEstimate(generation, estimate); },
        Qt::QueuedConnection);
  });
}

void ChoicesForm::ShowEstimate(int generation, const flickerloom::SizeEstimate& estimate) {
  // A prediction for choices since changed is thrown away; a newer one runs.
  if (generation != m_EstimateGeneration) return;
  if (estimate.status == flickerloom::ExportStatus::Cancelled) return;
  m_EstimateShownGeneration = generation;
  if (estimate.status == flickerloom::ExportStatus::Failed) {
    EstimateLbl->setText("Predicted size: cannot tell (" +
                         QString::fromStdString(estimate.error_text) + ")");
  } else {
    m_EstimateBytes = estimate.bytes;
    m_EstimateExact = estimate.frames_sampled >= estimate.frames_total;
    EstimateLbl->setText(m_EstimateExact
                             ? "Size: " + Bytes(estimate.bytes) +
                                   QString(", all %1 frames encoded").arg(estimate.frames_total)
                             : "Predicted size: about " + Bytes(estimate.bytes) +
                                   QString(" (from %1 of %2 frames)")
                                       .arg(estimate.frames_sampled)
                                       .arg(estimate.frames_total));
  }
  emit EstimateShown();
}

void ChoicesForm::PreviewBtn_Click() {
  if (!Problem().isEmpty()) return;
  flickerloom::ExportChoices choices = Choices();
  choices.end_ms =
      int32_t(std::min<int64_t>(choices.end_ms, int64_t(choices.start_ms) + kPreviewMS));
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
  if (m_Movie) {
    PreviewLbl->setMovie(nullptr);
    delete m_Movie;
  }
  m_PreviewFile = file;
  m_PreviewBytes = QFileInfo(file).size();
  m_Movie = new QMovie(file, "gif", this);
  QSize size = m_Movie->jumpToFrame(0) ? m_Movie->currentImage().size() : QSize();
  QString shown;
  if (size.isValid() &&
      (size.width() > kPreviewBox.width() || size.height() > kPreviewBox.height())) {
    const QSize scaled = size.scaled(kPreviewBox, Qt::KeepAspectRatio);
    m_Movie->setScaledSize(scaled);
    shown = QString(", shown at %1 %").arg(scaled.width() * 100 / size.width());
  }
  PreviewLbl->setMovie(m_Movie);
  m_Movie->start();
  PreviewInfoLbl->setText(QString("%1 to %2: %3, %4 frames of %5 x %6%7")
                              .arg(TimeText(from), TimeText(to), Bytes(m_PreviewBytes))
                              .arg(m_Movie->frameCount())
                              .arg(size.width())
                              .arg(size.height())
                              .arg(shown));
  emit PreviewShown();
}

void ChoicesForm::SaveBtn_Click() {
  if (!Problem().isEmpty()) return;
  Prompts& prompts = m_Owner.prompts();
  m_Owner.PrepareSaveDialog("GIF Files|*.gif", "gif");
  if (prompts.ShowSaveDialog(this, m_Owner.SaveDlg) != DialogResult::OK) return;
  // A movie the library reads (a GIF, say) would be cut short under it: the
  // save dialog suggests the movie's own name when its extension is .gif.
  if (SameFile(m_Owner.SaveDlg.FileName, m_Owner.MoviePath)) {
    prompts.ShowMessage(this,
                        "\"" + QFileInfo(m_Owner.SaveDlg.FileName).fileName() +
                            "\" is the movie being exported. Choose another file name.",
                        "Flickerloom", MessageButtons::OK, MessageIcon::Warning);
    return;
  }
  const flickerloom::ExportChoices choices = Choices();
  const std::string name = Form1::FileNameForWriting(m_Owner.SaveDlg.FileName);
  const flickerloom::ChoicesSource source = m_Source;

  // The export has the movie to itself.
  m_EstimateTimer->stop();
  m_Worker->CancelAll();
  m_SavePercent = 0.0f;
  m_SaveStep = 1;
  m_SaveFinished = false;
  m_SaveKill = false;
  auto result = std::make_shared<flickerloom::ExportResult>();
  m_Worker->Post(kSaveJob, [this, choices, source, name, result](std::atomic<bool>&) {
    const flickerloom::ProgressVars vars{&m_SavePercent, &m_SaveStep, &m_SaveFinished, &m_SaveKill};
    *result = flickerloom::RunChoicesExport(source, choices, name, vars, 0);
    m_SaveFinished = true;
  });
  {
    ProgressForm progress(this);
    progress.SetVarPtrs(&m_SavePercent, &m_SaveStep, &m_SaveFinished, &m_SaveKill);
    progress.SetLabel("Step 1 of 2: Gathering and processing video frames...");
    prompts.RunProgress(progress);
    progress.close();
  }
  // Closed with its close box, the progress dialog leaves the export going.
  m_Worker->WaitIdle();

  switch (result->status) {
    case flickerloom::ExportStatus::Done:
      accept();
      return;
    case flickerloom::ExportStatus::Failed:
      prompts.ShowMessage(this, QString::fromStdString(result->error_text), "Flickerloom",
                          MessageButtons::OK, MessageIcon::Warning);
      break;
    case flickerloom::ExportStatus::Cancelled:
      break;
  }
  ChoicesChanged();  // the prediction starts again
}
