#include "app/ChoicesSave.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/Form1.h"
#include "app/Prompts.h"
#include "app/SerialWorker.h"
#include "engine/PutInPlace.h"

namespace {

// The room the counts take under the bar.
constexpr int kCountsHeight = 20;

}  // namespace

SaveProgressForm::SaveProgressForm(QWidget* parent, int64_t total,
                                   const std::atomic<int64_t>* written)
    : ProgressForm(parent), m_Total(total), m_Written(written) {
  // The classic controls keep their places; the counts go under the bar and
  // Cancel moves down by their height.
  CountsLbl = new QLabel(this);
  CountsLbl->setGeometry(12, progressBar1->y() + progressBar1->height() + 4, progressBar1->width(),
                         kCountsHeight - 4);
  CountsLbl->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  StopBtn->move(StopBtn->x(), StopBtn->y() + kCountsHeight);
  setFixedSize(width(), height() + kCountsHeight);
  connect(timer1, &QTimer::timeout, this, &SaveProgressForm::ShowCounts);
  ShowCounts();
}

QString SaveProgressForm::CountsText(int64_t done, int64_t total,
                                     std::optional<double> secondsLeft) {
  const int64_t percent = total > 0 ? std::min<int64_t>(done * 100 / total, 100) : 0;
  QString text = QString("%1 %, %2 of %3 frames").arg(percent).arg(done).arg(total);
  if (secondsLeft) {
    const double whole = std::ceil(std::max(0.0, *secondsLeft));
    text += ", about " + Form1::MakeTimeString(int32_t(std::min(whole * 1000.0, 2.0e9))) + " left";
  }
  return text;
}

std::optional<double> SaveProgressForm::SecondsLeft(int64_t done, int64_t total, int64_t since,
                                                    double elapsed) {
  const int64_t counted = done - since;
  if (counted < 2 || elapsed < 0.5 || done > total) return std::nullopt;
  return double(total - done) * elapsed / double(counted);
}

void SaveProgressForm::ShowCounts() {
  const int64_t done = m_Written ? m_Written->load() : 0;
  // A size limit's next attempt starts again from its first frame.
  if (done < m_Last) m_FirstSeen = -1;
  m_Last = done;
  if (m_FirstSeen < 0 && done > 0) {
    m_FirstSeen = done;
    m_Clock.start();
  }
  const std::optional<double> left =
      m_FirstSeen < 0 ? std::nullopt
                      : SecondsLeft(done, m_Total, m_FirstSeen, double(m_Clock.elapsed()) / 1000.0);
  CountsLbl->setText(CountsText(done, m_Total, left));
  // As wide as the bar, which follows the step text; a font that needs more
  // for the counts widens the dialog as the step text does.
  const int grow =
      CountsLbl->fontMetrics().horizontalAdvance(CountsLbl->text()) - progressBar1->width();
  if (grow > 0) {
    setFixedSize(width() + grow, height());
    label1->resize(label1->width() + grow, label1->height());
    progressBar1->resize(progressBar1->width() + grow, progressBar1->height());
    StopBtn->move(StopBtn->x() + grow, StopBtn->y());
  }
  CountsLbl->resize(progressBar1->width(), CountsLbl->height());
}

namespace {

// What the save's worker and its dialog share.
struct SaveRun {
  std::atomic<float> percent{0.0f};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false};
  std::atomic<bool> kill{false};
  std::atomic<int64_t> written{0};
  flickerloom::ExportResult result;
};

}  // namespace

flickerloom::ExportResult SaveChoices(Form1& owner, QWidget* parent, SerialWorker& worker, int kind,
                                      const flickerloom::ChoicesSource& source,
                                      const flickerloom::ExportChoices& choices,
                                      const QString& fileName) {
  auto run = std::make_shared<SaveRun>();
  const std::string target = Form1::FileNameForWriting(fileName);
  worker.Post(kind, [run, source, choices, target](std::atomic<bool>&) {
    // The engine puts a cancelled export's frames so far in place; a save
    // the user stopped keeps what the name held instead.
    flickerloom::PartFile part(target);
    const flickerloom::ProgressVars vars{&run->percent, &run->step, &run->finished, &run->kill};
    flickerloom::ExportHooks hooks;
    // Frames done, not images written: the fine encoder merges a frame that
    // shows no change into the image before it, and the writer's share of
    // the frames (its percent) counts the merged ones too.
    const int64_t total = flickerloom::ScheduleFor(choices).count;
    hooks.frame_written = [run, total](int64_t) {
      run->written = std::llround(double(run->percent.load()) * double(total));
    };
    flickerloom::ExportResult result =
        flickerloom::RunChoicesExport(source, choices, part.path(), vars, 0, hooks);
    if (result.status == flickerloom::ExportStatus::Done) {
      std::string why;
      int err = 0;
      if (!part.Place(&why, &err)) {
        result.status = flickerloom::ExportStatus::Failed;
        result.error_text = why;
        result.system_error = err;
      }
    } else {
      part.Discard();
    }
    run->result = result;
    run->finished = true;
  });
  {
    SaveProgressForm progress(parent, flickerloom::ScheduleFor(choices).count, &run->written);
    progress.SetVarPtrs(&run->percent, &run->step, &run->finished, &run->kill);
    progress.SetLabel("Step 1 of 2: Gathering and processing video frames...");
    owner.prompts().RunProgress(progress);
    progress.close();
  }
  // Closed with its close box, the progress dialog leaves the export going.
  worker.WaitIdle();
  if (run->result.status == flickerloom::ExportStatus::Done) owner.ShowSaved(fileName);
  return run->result;
}
