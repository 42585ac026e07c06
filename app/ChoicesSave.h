#pragma once

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

#include "app/ProgressForm.h"
#include "engine/ExportChoices.h"

class Form1;
class QLabel;
class SerialWorker;

// The progress of a save with choices: the classic progress dialog, its
// texts and controls as they are, with a line under the bar that says how
// far the save is in frames and, once it can tell, how long it has left.
class SaveProgressForm : public ProgressForm {
  Q_OBJECT

 public:
  // `written` counts the frames written so far (of `total`); read, never written.
  SaveProgressForm(QWidget* parent, int64_t total, const std::atomic<int64_t>* written);

  // "24 %, 12 of 50 frames, about 0:00:10 left"; without the time when
  // `secondsLeft` is unknown.
  static QString CountsText(int64_t done, int64_t total, std::optional<double> secondsLeft);
  // The time the rest takes at the rate so far: `done` frames of `total`,
  // `since` of them written `elapsed` seconds after the first one. Unknown
  // before two frames and half a second have been seen.
  static std::optional<double> SecondsLeft(int64_t done, int64_t total, int64_t since,
                                           double elapsed);

  // One look at the count (on the dialog's own timer).
  void ShowCounts();
  int64_t FramesWritten() const { return m_Written ? m_Written->load() : 0; }

  QLabel* CountsLbl = nullptr;

 private:
  int64_t m_Total;
  const std::atomic<int64_t>* m_Written;
  QElapsedTimer m_Clock;     // since the first frame of this attempt was seen
  int64_t m_FirstSeen = -1;  // the count when the clock started; -1 not yet
  int64_t m_Last = 0;
};

// Saves `choices` of `source` as `fileName` on `worker` (as job `kind`),
// showing SaveProgressForm through the owner's Prompts, and returns once the
// worker is done. The file is written beside the name and put in place only
// when the export is whole: a cancel or a failure leaves the name as it was
// (the old file, or none). Once saved, the owner shows the saved note.
flickerloom::ExportResult SaveChoices(Form1& owner, QWidget* parent, SerialWorker& worker, int kind,
                                      const flickerloom::ChoicesSource& source,
                                      const flickerloom::ExportChoices& choices,
                                      const QString& fileName);
