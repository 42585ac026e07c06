#pragma once

#include <QDialog>
#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Shows the animated export's step and progress, polling the four shared
// progress variables every 100 ms; it is never called by the worker.
// Ends with OK once the worker has finished, with Abort (and a cancel
// request) on Cancel or Escape, and with Cancel (no request: the export goes
// on) when closed with the close box.
class ProgressForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kStep2Text = "Step 2 of 2: Converting and writing frames...";

  explicit ProgressForm(QWidget* parent = nullptr);

  // Stores the variables' addresses, notes the current step and starts the timer.
  void SetVarPtrs(std::atomic<float>* ProgressPercent, std::atomic<int>* Step,
                  std::atomic<bool>* IsFinished, std::atomic<bool>* WantKill);
  void SetLabel(const QString& LabelText);

  // One timer tick (public so the tick rules can be driven directly).
  void timer1_Tick();
  void StopBtn_Click();
  void done(int result) override;

  QLabel* label1 = nullptr;
  QProgressBar* progressBar1 = nullptr;
  QPushButton* StopBtn = nullptr;
  QTimer* timer1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FitToLabel();

  std::atomic<float>* _percent = nullptr;
  std::atomic<int>* _step = nullptr;
  std::atomic<bool>* _finished = nullptr;
  std::atomic<bool>* _wantkill = nullptr;
  int LastStep = 0;
};
