#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

class QTimer;

// The movie's time as a bar, with the export range's start and end marks on
// it (both draggable) and the position the picture above shows. Moves are
// frame-accurate: the movie's frames are spread evenly over its duration
// (its frame count and duration, as the video library tells them), and a
// position always lies on the first millisecond of a frame, so one step
// shows the next frame the movie shows.
//
// Keys: Left/Right one frame, Shift+Left/Right one second, Home/End the
// range's start and end, the wheel one frame a notch, Space plays the range
// in a loop at the GIF's speed and direction (and pauses it).
class Timeline : public QWidget {
  Q_OBJECT

 public:
  // The frame step assumed when the library cannot count the frames.
  static constexpr int32_t kFallbackFrameMS = 40;

  explicit Timeline(QWidget* parent = nullptr);

  // A movie of `durationMS` with `frames` frames (≤ 0: unknown).
  void SetMovie(int32_t durationMS, int64_t frames);
  int32_t Duration() const { return m_Duration; }
  int64_t FrameCount() const;

  // The frame shown at `ms`, and the first millisecond that shows `frame`.
  int64_t FrameAt(int32_t ms) const;
  int32_t TimeOfFrame(int64_t frame) const;
  // `ms` moved onto the start of the frame it shows, inside the movie.
  int32_t Snap(int32_t ms) const;

  int32_t Position() const { return m_Position; }
  int32_t RangeStart() const { return m_Start; }
  int32_t RangeEnd() const { return m_End; }
  // Both set as given (clamped to the movie), without snapping: typed times
  // stay what was typed.
  void SetPosition(int32_t ms);
  void SetRange(int32_t startMS, int32_t endMS);

  // Moves by whole frames (negative: back), clamped to the movie.
  void StepFrames(int64_t frames);
  // Moves by `ms` of movie time, onto the frame shown then.
  void StepTime(int32_t ms);

  // How the range plays, as the GIF does: the movie times of its frames in
  // order (one loop), each shown for `frameMS`.
  void SetPlayback(std::vector<int32_t> times, int frameMS);
  const std::vector<int32_t>& PlayTimes() const { return m_PlayTimes; }
  bool Playing() const;
  void Play();
  void Pause();
  void TogglePlay();
  // One tick of the play timer: the next frame of the loop (tests call it).
  void PlayTick();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void PositionChanged(int32_t ms);
  // A mark was dragged (not sent by SetRange).
  void RangeChanged(int32_t startMS, int32_t endMS);
  void PlayingChanged(bool playing);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  enum class Drag { None, Position, Start, End };
  QRect Bar() const;
  int XOf(int32_t ms) const;
  int32_t TimeAtX(int x) const;
  void MoveTo(int32_t ms);  // sets the position and tells

  int32_t m_Duration = 0;
  int64_t m_Frames = 0;
  int32_t m_Position = 0;
  int32_t m_Start = 0;
  int32_t m_End = 0;
  Drag m_Drag = Drag::None;
  int m_WheelRest = 0;  // wheel movement short of a notch
  std::vector<int32_t> m_PlayTimes;
  size_t m_PlayFrame = 0;  // of m_PlayTimes, the one on show
  QTimer* m_PlayTimer = nullptr;
};
