/*
 * Draws the movie's time as a bar and turns mouse, wheel, keys and a play timer into moves of one
 * position. Times in milliseconds map to frames through FrameAt and TimeOfFrame, and to pixels
 * through XOf and TimeAtX. User moves and playback end in MoveTo, which emits PositionChanged,
 * while SetPosition and SetRange change the state silently. SetMovie comes first, since positions
 * are clamped to its duration, and SetPlayback must supply times before Play does anything.
 */
#include "app/Timeline.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

namespace {

// How near (pixels) a press must come to a mark to take it.
constexpr int kGrab = 6;
constexpr int kMargin = 8;  // room at the sides for the marks' heads

}  // namespace

Timeline::Timeline(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(false);
  m_PlayTimer = new QTimer(this);
  connect(m_PlayTimer, &QTimer::timeout, this, &Timeline::PlayTick);
}

void Timeline::SetMovie(int32_t durationMS, int64_t frames) {
  Pause();
  m_Duration = std::max<int32_t>(0, durationMS);
  m_Frames = frames;
  m_Position = std::clamp(m_Position, 0, m_Duration);
  update();
}

int64_t Timeline::FrameCount() const {
  if (m_Frames > 0) return m_Frames;
  // Rounds up and gives at least 1, so callers can divide by it: 1001 ms without a known count
  // makes (1001 + 39) / 40 = 26 frames.
  return std::max<int64_t>(1, (int64_t(m_Duration) + kFallbackFrameMS - 1) / kFallbackFrameMS);
}

int64_t Timeline::FrameAt(int32_t ms) const {
  if (m_Duration <= 0) return 0;
  const int64_t n = FrameCount();
  // With 25 frames in 1000 ms, 79 ms gives 1 and 80 ms gives 2. The full 1000 ms gives 25, one
  // past the last frame, hence the clamp below. The product needs 64 bits.
  const int64_t f = int64_t(std::clamp(ms, 0, m_Duration)) * n / m_Duration;
  return std::clamp<int64_t>(f, 0, n - 1);
}

// Rounds up where FrameAt rounds down, so that the two agree. With 30 frames in 1000 ms, frame 1
// starts at (1000 + 29) / 30 = 34 ms; at 33 ms FrameAt still says 0, and a step forward would
// stick. Frames outside the movie are clamped, which StepFrames relies on.
int32_t Timeline::TimeOfFrame(int64_t frame) const {
  if (m_Duration <= 0) return 0;
  const int64_t n = FrameCount();
  frame = std::clamp<int64_t>(frame, 0, n - 1);
  // The first ms whose frame is `frame`: ceil(frame · duration / n).
  return int32_t((frame * m_Duration + n - 1) / n);
}

int32_t Timeline::Snap(int32_t ms) const { return TimeOfFrame(FrameAt(ms)); }

void Timeline::SetPosition(int32_t ms) {
  ms = std::clamp(ms, 0, m_Duration);
  if (ms == m_Position) return;
  m_Position = ms;
  update();
}

// Emits only on a real change, so a receiver that sets the same position back starts no loop.
void Timeline::MoveTo(int32_t ms) {
  ms = std::clamp(ms, 0, m_Duration);
  if (ms == m_Position) return;
  m_Position = ms;
  update();
  emit PositionChanged(ms);
}

void Timeline::SetRange(int32_t startMS, int32_t endMS) {
  m_Start = std::max(0, startMS);
  m_End = std::max(m_Start, endMS);
  update();
}

void Timeline::StepFrames(int64_t frames) { MoveTo(TimeOfFrame(FrameAt(m_Position) + frames)); }

void Timeline::StepTime(int32_t ms) {
  // Added in 64 bits and clamped before narrowing, so a large step cannot overflow.
  MoveTo(Snap(int32_t(std::clamp<int64_t>(int64_t(m_Position) + ms, 0, m_Duration))));
}

void Timeline::SetPlayback(std::vector<int32_t> times, int frameMS) {
  m_PlayTimes = std::move(times);
  m_PlayTimer->setInterval(std::max(1, frameMS));
  if (m_PlayTimes.empty()) Pause();
  // A loop that is playing goes on from the same index if the new list still has it.
  if (m_PlayFrame >= m_PlayTimes.size()) m_PlayFrame = 0;
}

bool Timeline::Playing() const { return m_PlayTimer->isActive(); }

void Timeline::Play() {
  if (Playing() || m_PlayTimes.empty()) return;
  // Playback starts at the loop's first frame, even after a pause halfway.
  m_PlayFrame = 0;
  MoveTo(m_PlayTimes[0]);
  m_PlayTimer->start();
  emit PlayingChanged(true);
}

void Timeline::Pause() {
  if (!Playing()) return;
  m_PlayTimer->stop();
  emit PlayingChanged(false);
}

void Timeline::TogglePlay() { Playing() ? Pause() : Play(); }

void Timeline::PlayTick() {
  if (m_PlayTimes.empty()) return Pause();
  m_PlayFrame = (m_PlayFrame + 1) % m_PlayTimes.size();
  MoveTo(m_PlayTimes[m_PlayFrame]);
}

QSize Timeline::sizeHint() const { return {400, minimumSizeHint().height()}; }

QSize Timeline::minimumSizeHint() const { return {120, fontMetrics().height() + 22}; }

QRect Timeline::Bar() const { return QRect(kMargin, 8, std::max(1, width() - 2 * kMargin), 10); }

int Timeline::XOf(int32_t ms) const {
  const QRect bar = Bar();
  if (m_Duration <= 0) return bar.left();
  // Uses width - 1 so that the full duration falls on the bar's last pixel. In a widget 400 wide
  // the bar covers x 8 to 391, and 500 of 1000 ms lies at 8 + 383 * 500 / 1000 = 199.
  return bar.left() + int(int64_t(bar.width() - 1) * std::clamp(ms, 0, m_Duration) / m_Duration);
}

int32_t Timeline::TimeAtX(int x) const {
  const QRect bar = Bar();
  if (bar.width() <= 1) return 0;
  const int64_t along = std::clamp(x - bar.left(), 0, bar.width() - 1);
  // Adding half the divisor rounds to the nearest millisecond. Pixel 199 of that same bar gives
  // 499 ms, not 500, so a time does not survive the trip through pixels exactly.
  return int32_t((along * m_Duration + (bar.width() - 1) / 2) / (bar.width() - 1));
}

void Timeline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QRect bar = Bar();
  p.fillRect(bar, pal.color(QPalette::Mid));
  // The range, between its marks.
  const int sx = XOf(m_Start), ex = XOf(m_End);
  // A QRect made from two points includes both, so an empty range still paints one pixel column.
  p.fillRect(QRect(QPoint(sx, bar.top()), QPoint(std::max(sx, ex), bar.bottom())),
             pal.color(QPalette::Highlight));
  auto mark = [&](int x, const QColor& colour) {
    p.setPen(QPen(colour, 2));
    p.drawLine(x, bar.top() - 6, x, bar.bottom() + 6);
  };
  mark(sx, QColor(0, 140, 0));
  mark(ex, QColor(190, 0, 0));
  // The position: a triangle under the bar.
  const int px = XOf(m_Position);
  p.setPen(Qt::NoPen);
  p.setBrush(pal.color(QPalette::WindowText));
  const QPoint head[] = {
      {px, bar.bottom() + 1}, {px - 5, bar.bottom() + 9}, {px + 5, bar.bottom() + 9}};
  p.drawPolygon(head, 3);
  p.setPen(QPen(pal.color(QPalette::WindowText), 1));
  p.drawLine(px, bar.top() - 2, px, bar.bottom() + 1);
  if (hasFocus()) {
    p.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void Timeline::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  const int x = int(e->position().x());
  const int ds = std::abs(x - XOf(m_Start)), de = std::abs(x - XOf(m_End));
  // The nearer mark within reach; the end wins a tie so that an empty range
  // can be opened up to the right.
  if (de <= kGrab && de <= ds)
    m_Drag = Drag::End;
  else if (ds <= kGrab)
    m_Drag = Drag::Start;
  else
    m_Drag = Drag::Position;
  // Handles the press as a first move, so a plain click already takes effect. A mark grabbed a few
  // pixels off jumps to the frame under the pointer.
  mouseMoveEvent(e);
}

void Timeline::mouseMoveEvent(QMouseEvent* e) {
  const int32_t ms = Snap(TimeAtX(int(e->position().x())));
  switch (m_Drag) {
    case Drag::None:
      return;
    case Drag::Position:
      MoveTo(ms);
      return;
    case Drag::Start:
      // A dragged mark stops at the other one, which keeps the start at or before the end.
      m_Start = std::min(ms, m_End);
      break;
    case Drag::End:
      m_End = std::max(ms, m_Start);
      break;
  }
  update();
  // The picture follows the mark being dragged.
  MoveTo(m_Drag == Drag::Start ? m_Start : m_End);
  // Sent after PositionChanged, and on each move of a mark drag, even when the range stayed the
  // same.
  emit RangeChanged(m_Start, m_End);
}

void Timeline::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_Drag = Drag::None;
}

void Timeline::keyPressEvent(QKeyEvent* e) {
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  switch (e->key()) {
    case Qt::Key_Left:
      shift ? StepTime(-1000) : StepFrames(-1);
      break;
    case Qt::Key_Right:
      shift ? StepTime(1000) : StepFrames(1);
      break;
    case Qt::Key_Home:
      // The marks may hold typed times, so this position is not snapped to a frame.
      MoveTo(m_Start);
      break;
    case Qt::Key_End:
      MoveTo(m_End);
      break;
    case Qt::Key_Space:
      TogglePlay();
      break;
    default:
      return QWidget::keyPressEvent(e);
  }
  e->accept();
}

void Timeline::wheelEvent(QWheelEvent* e) {
  // A notch is 120; touchpads send less at a time, so the rest is kept.
  // Turning away (up) goes back, as a scrolled list does.
  m_WheelRest += e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
  // Division truncates toward zero and the remainder keeps its sign: three turns of -50 add up to
  // -150, which makes one notch, steps one frame forward and leaves -30.
  const int notches = m_WheelRest / 120;
  m_WheelRest -= notches * 120;
  if (notches != 0) StepFrames(-notches);
  e->accept();
}
