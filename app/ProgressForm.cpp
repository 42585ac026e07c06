#include "app/ProgressForm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/Prompts.h"

ProgressForm::ProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle("Animated GIF Export Progress");
  setFixedSize(292, 96);

  label1 = new QLabel(this);
  label1->setGeometry(12, 9, 268, 23);
  label1->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  progressBar1 = new QProgressBar(this);
  progressBar1->setGeometry(12, 35, 268, 23);
  progressBar1->setRange(0, 1000);
  progressBar1->setValue(0);
  progressBar1->setTextVisible(false);

  StopBtn = new QPushButton("Cancel", this);
  StopBtn->setGeometry(211, 64, 69, 23);
  connect(StopBtn, &QPushButton::clicked, this, &ProgressForm::StopBtn_Click);

  timer1 = new QTimer(this);
  timer1->setInterval(100);
  connect(timer1, &QTimer::timeout, this, &ProgressForm::timer1_Tick);
}

void ProgressForm::SetVarPtrs(std::atomic<float>* ProgressPercent, std::atomic<int>* Step,
                              std::atomic<bool>* IsFinished, std::atomic<bool>* WantKill) {
  _percent = ProgressPercent;
  _step = Step;
  _finished = IsFinished;
  _wantkill = WantKill;
  LastStep = _step ? _step->load() : 0;
  timer1->start();
}

void ProgressForm::SetLabel(const QString& LabelText) {
  label1->setText(LabelText);
  FitToLabel();
}

void ProgressForm::FitToLabel() {
  // The design width is the least. A window font wider than the design's
  // would cut the centred text at both ends: widen the dialog instead,
  // keeping the margins, the bar under the text and Cancel at the right.
  const int grow = label1->fontMetrics().horizontalAdvance(label1->text()) - label1->width();
  if (grow <= 0) return;
  setFixedSize(width() + grow, height());
  label1->resize(label1->width() + grow, label1->height());
  progressBar1->resize(progressBar1->width() + grow, progressBar1->height());
  StopBtn->move(StopBtn->x() + grow, StopBtn->y());
}

void ProgressForm::timer1_Tick() {
  if (_percent) {
    // Truncated, and kept inside the bar's range whatever the worker wrote.
    float scaled = _percent->load() * 1000.0f;
    int value = 0;
    if (scaled >= 1000.0f)
      value = 1000;
    else if (scaled > 0.0f)
      value = static_cast<int>(scaled);
    progressBar1->setValue(value);
  }
  if (_step) {
    int step = _step->load();
    if (step != LastStep) {
      LastStep = step;
      SetLabel(kStep2Text);
    }
  }
  if (_finished && _finished->load()) {
    done(QDialog::Accepted);
  }
}

void ProgressForm::StopBtn_Click() {
  if (_wantkill) _wantkill->store(true);
  done(kDialogCodeAbort);
}

void ProgressForm::done(int result) {
  // However the dialog ends, it stops polling.
  timer1->stop();
  QDialog::done(result);
}

void ProgressForm::keyPressEvent(QKeyEvent* event) {
  // Escape works as the Stop button (the dialog's cancel button), not as
  // the close box.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    StopBtn_Click();
    return;
  }
  QDialog::keyPressEvent(event);
}
