/*
 * Turns the export's shared step and percent into one text line and redraws it in place on a file
 * descriptor. Update and Finish read the shared variables, and Draw times the current step, fits
 * the line to the terminal's width and writes it only when it changed. FormatProgress builds the
 * text from a sample alone, with no terminal access.
 */
#include "cli/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/ExportChoices.h"
#include "engine/ExportProgress.h"
#include "engine/LoopFinder.h"

namespace flickerloom::cli {

std::string FormatSeconds(double seconds) {
  // Zero and negative times give 0:00:00; 3661.2 is rounded up to 3662 and gives 1:01:02.
  long s = seconds <= 0 ? 0 : static_cast<long>(std::ceil(seconds));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

std::string FormatProgress(const ProgressSample& s, int columns) {
  const float p = std::clamp(s.percent, 0.0f, 1.0f);
  const bool sampling = s.step == kSamplingStep;
  const char* what = sampling                    ? "sampling"
                     : s.step == kLoopSearchStep ? "searching"  // find-loop and --seamless
                     : s.step == 1               ? (s.steps == 1 ? "exporting" : "gathering")
                                                 : "writing";

  char head[64];
  if (s.steps > 1 && !sampling)
    std::snprintf(head, sizeof head, "step %d/%d %-9s ", s.step, s.steps, what);
  else
    std::snprintf(head, sizeof head, "%s ", what);

  // Frame rate and time left only once there is something to go by; the
  // samples are not the range's frames, so sampling shows the percent only.
  char tail[96];
  const double frames = p * s.totalFrames;
  // Both minimums keep the divisions below away from zero. At 0.25 of 200 frames after 5 s, 50
  // frames make 10 frames/s, and the 150 left take 15 s.
  if (s.stepSeconds > 0.2 && frames >= 1 && !sampling) {
    double fps = frames / s.stepSeconds;
    double left = (s.totalFrames - frames) / fps;
    std::snprintf(tail, sizeof tail, " %3d%%  %6.1f frames/s  %s left", static_cast<int>(p * 100),
                  fps, FormatSeconds(left).c_str());
  } else {
    std::snprintf(tail, sizeof tail, " %3d%%", static_cast<int>(p * 100));
  }

  std::string line = head;
  // The 2 is for the brackets. With 79 columns, a 10-character head and a 5-character tail, 62
  // remain, capped at 40 cells; below 5 the bar is left out.
  int room = columns - static_cast<int>(line.size() + std::char_traits<char>::length(tail)) - 2;
  if (room >= 5) {
    int width = std::min(room, 40);
    int full = static_cast<int>(p * width);
    line += '[';
    line.append(full, '#');
    line.append(width - full, '.');
    line += ']';
  }
  line += tail;
  if (columns > 0 && static_cast<int>(line.size()) > columns) line.resize(columns);
  return line;
}

ProgressBar::ProgressBar(int totalFrames, int steps, int fd)
    : totalFrames_(totalFrames), steps_(steps), fd_(fd), stepStart_(Clock::now()) {}

void ProgressBar::Update() { Draw(g_Step.load(), g_Percent.load()); }

void ProgressBar::Draw(int step, float percent) {
  if (step != lastStep_) {
    lastStep_ = step;
    stepStart_ = Clock::now();
  }
  ProgressSample s;
  s.step = step;
  s.steps = steps_;
  s.percent = percent;
  s.totalFrames = totalFrames_;
  s.stepSeconds = std::chrono::duration<double>(Clock::now() - stepStart_).count();

  int columns = 80;
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  // One column short of the edge: some terminals wrap when the last one is written.
  std::string line = FormatProgress(s, columns - 1);
  if (drawn_ && line == lastLine_) return;
  std::string out = "\r" + line;
  // Spaces wipe the rest of a longer old line: 60 characters followed by 52 need 8.
  if (line.size() < lastLine_.size()) out.append(lastLine_.size() - line.size(), ' ');
  lastLine_ = line;
  drawn_ = true;
  (void)!write(fd_, out.data(), out.size());
}

void ProgressBar::Finish() {
  // Always the final state, even for an export quicker than one redraw.
  FinishAt(g_Step.load(), g_Percent.load());
}

void ProgressBar::FinishAt(int step, float percent) {
  Draw(step, percent);
  (void)!write(fd_, "\n", 1);
  // The next Draw starts on a fresh line, so it must write even if its text is the same.
  drawn_ = false;
}

}  // namespace flickerloom::cli
