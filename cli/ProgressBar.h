#pragma once

// The terminal progress bar of an export: one line on stderr, redrawn in place,
// from the same progress variables the GUI's progress dialog polls.

#include <chrono>
#include <string>

namespace flickerloom::cli {

// What the bar shows at one moment. The frame rate and time left are taken
// over the current step, since the two steps run at very different speeds.
struct ProgressSample {
  int step = 1;            // 1 gathering, 2 converting and writing; also sampling, searching
  int steps = 2;           // 1 when the export streams both at once
  float percent = 0;       // progress of the step, 0..1
  int totalFrames = 0;     // frames in the range
  double stepSeconds = 0;  // time spent in this step so far
};

// One line, no newline, at most `columns` characters (the bar shrinks to fit).
std::string FormatProgress(const ProgressSample& s, int columns);

// h:mm:ss of a number of seconds (rounded up, so "0:00:00 left" means done).
std::string FormatSeconds(double seconds);

// Polls the shared progress variables and redraws the bar when it changes.
class ProgressBar {
 public:
  ProgressBar(int totalFrames, int steps, int fd);
  void Update();  // call every ~100 ms
  void Finish();  // draws the final state and ends the line
  // Draws `step` at `percent` as the final state and ends the line: for a
  // step that is over while the shared variables already show the next.
  void FinishAt(int step, float percent);

 private:
  using Clock = std::chrono::steady_clock;
  int totalFrames_;
  int steps_;
  int fd_;
  int lastStep_ = 0;
  Clock::time_point stepStart_;
  std::string lastLine_;
  bool drawn_ = false;

  void Draw(int step, float percent);
};

}  // namespace flickerloom::cli
