/*
 * Shows a picture scaled to fit the widget and lets the mouse choose a crop of it. The crop is
 * kept in picture pixels, and ToWidget and ToPicture convert through PictureArea and Scale, so
 * resizing the widget leaves it unchanged. A press stores the grip, the starting point and the
 * crop of that moment; moves pass these through Dragged until the release clears the grip. Drags
 * and SetAspect emit CropChanged when the crop differs, while SetPictureSize and SetCrop change it
 * silently. A new picture size resets the crop, so the size has to be set before the crop.
 */
#include "app/CropView.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// How near (widget pixels) a press must come to an edge to take it.
constexpr int kGrab = 6;

// The rectangle of `aspect` from the corner (ax, ay), growing towards sx, sy
// (+1 right or down, −1 left or up), as wide as `want` allows while staying
// inside `bounds` (the picture's size), at least 1 × 1.
QRect FromAnchor(int ax, int ay, int sx, int sy, int want, QSize aspect, QSize bounds) {
  const int roomW = sx > 0 ? bounds.width() - ax : ax;
  const int roomH = sy > 0 ? bounds.height() - ay : ay;
  double w = std::min<double>(want, roomW);
  // Limits the width by the room for the height. With 16:9 from (100, 100) right and down in 320 ×
  // 180, a want of 300 is cut to 220, then to 80 * 16 / 9 = 142.2, which gives 142 × 80.
  w = std::min(w, double(roomH) * aspect.width() / aspect.height());
  int iw = std::max(1, int(std::floor(w)));
  int ih = std::max(1, int(std::lround(iw * double(aspect.height()) / aspect.width())));
  ih = std::min(ih, std::max(1, roomH));
  iw = std::min(iw, std::max(1, roomW));
  const int x = sx > 0 ? ax : ax - iw;
  const int y = sy > 0 ? ay : ay - ih;
  return QRect(x, y, iw, ih);
}

}  // namespace

CropView::CropView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Moves must arrive with no button held too, or the cursor would not follow the grips while
  // hovering.
  setMouseTracking(true);
}

void CropView::SetPictureSize(QSize size) {
  if (size == m_PictureSize) return;
  m_PictureSize = size;
  m_Crop = QRect(QPoint(0, 0), size);
  updateGeometry();
  update();
}

void CropView::SetImage(const QImage& image) {
  m_Image = image;
  update();
}

void CropView::SetCrop(QRect crop) {
  const QRect whole(QPoint(0, 0), m_PictureSize);
  // A crop partly outside is cut to the picture; one wholly outside, or empty, becomes the whole
  // picture.
  crop = crop.normalized() & whole;
  if (crop.isEmpty()) crop = whole;
  if (crop == m_Crop) return;
  m_Crop = crop;
  update();
}

// The largest rectangle of the aspect inside `r`, centred: full width is tried first, full height
// when that is too tall. For 1:1 in 640 × 360 a height of 640 does not fit, so the result is 360 ×
// 360 at (140, 0).
QRect CropView::FitAspect(QRect r, QSize aspect) {
  if (aspect.width() <= 0 || aspect.height() <= 0 || r.isEmpty()) return r;
  int w = r.width();
  int h = int(std::lround(w * double(aspect.height()) / aspect.width()));
  if (h > r.height()) {
    h = r.height();
    w = int(std::lround(h * double(aspect.width()) / aspect.height()));
  }
  w = std::clamp(w, 1, r.width());
  h = std::clamp(h, 1, r.height());
  return QRect(r.x() + (r.width() - w) / 2, r.y() + (r.height() - h) / 2, w, h);
}

void CropView::SetAspect(int w, int h) {
  m_Aspect = (w > 0 && h > 0) ? QSize(w, h) : QSize(0, 0);
  if (m_Aspect.isEmpty()) return;
  // The largest of the aspect about the crop's centre, inside the picture.
  const QRect whole(QPoint(0, 0), m_PictureSize);
  QRect fit = FitAspect(whole, m_Aspect);
  if (!IsWholePicture()) {
    // A partial crop is fitted within itself, so changing aspects can shrink it but not grow it:
    // 360 × 360 turned to 16:9 becomes 360 × 203.
    const QRect inside = FitAspect(m_Crop, m_Aspect);
    fit = inside;
  }
  if (fit != m_Crop) {
    m_Crop = fit;
    update();
    emit CropChanged(m_Crop);
  }
}

QRect CropView::PictureArea() const {
  if (m_PictureSize.isEmpty()) return {};
  QSize shown = m_PictureSize;
  // Scaled down to fit, never up, as the main window's picture.
  if (shown.width() > width() || shown.height() > height())
    shown = shown.scaled(size(), Qt::KeepAspectRatio);
  // Scaling a very narrow picture can round a side to 0; a width of 0 would make Scale 0, by which
  // ToPicture divides.
  shown = shown.expandedTo(QSize(1, 1));
  return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

double CropView::Scale() const {
  const QRect area = PictureArea();
  return m_PictureSize.isEmpty() ? 1.0 : double(area.width()) / m_PictureSize.width();
}

QPoint CropView::ToWidget(QPoint picture) const {
  const QRect area = PictureArea();
  const double s = Scale();
  return area.topLeft() +
         QPoint(int(std::lround(picture.x() * s)), int(std::lround(picture.y() * s)));
}

// The inverse of ToWidget, up to rounding. Points outside the picture give coordinates outside it,
// which Dragged clamps. A 1280 × 720 picture in a 640 × 400 widget sits at (0, 20) with scale 0.5,
// so widget (100, 70) is picture (200, 100).
QPoint CropView::ToPicture(QPoint widget) const {
  const QRect area = PictureArea();
  const double s = Scale();
  const QPoint d = widget - area.topLeft();
  return QPoint(int(std::lround(d.x() / s)), int(std::lround(d.y() / s)));
}

QSize CropView::sizeHint() const {
  // The picture's own size, up to a size that leaves room for the controls.
  QSize hint = m_PictureSize.isEmpty() ? QSize(320, 180) : m_PictureSize;
  if (hint.width() > 640 || hint.height() > 360) hint = hint.scaled(640, 360, Qt::KeepAspectRatio);
  return hint;
}

QSize CropView::minimumSizeHint() const { return {96, 54}; }

void CropView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = PictureArea();
  if (area.isEmpty()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (m_Image.isNull())
    p.fillRect(area, Qt::black);
  else
    p.drawImage(area, m_Image);
  if (IsWholePicture()) return;
  const QRect crop(ToWidget(m_Crop.topLeft()),
                   ToWidget(m_Crop.topLeft() + QPoint(m_Crop.width(), m_Crop.height())));
  // Outside the crop is dimmed, the crop itself framed with its handles.
  QRegion outside = QRegion(area).subtracted(QRegion(crop));
  for (const QRect& r : outside) p.fillRect(r, QColor(0, 0, 0, 140));
  p.setPen(QPen(Qt::white, 1, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  // Qt draws an outline one pixel beyond a rectangle's right and bottom, hence the shrinking.
  p.drawRect(crop.adjusted(0, 0, -1, -1));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The squares only mark places to pull: GripAt accepts a press anywhere along a side.
  for (QPoint c : {crop.topLeft(), crop.topRight(), crop.bottomLeft(), crop.bottomRight(),
                   QPoint(crop.center().x(), crop.top()), QPoint(crop.center().x(), crop.bottom()),
                   QPoint(crop.left(), crop.center().y()), QPoint(crop.right(), crop.center().y())})
    p.drawRect(QRect(c - QPoint(3, 3), QSize(7, 7)));
}

int CropView::GripAt(QPoint w) const {
  const QRect area = PictureArea();
  if (area.isEmpty()) return kNone;
  const QPoint tl = ToWidget(m_Crop.topLeft());
  const QPoint br = ToWidget(m_Crop.topLeft() + QPoint(m_Crop.width(), m_Crop.height()));
  // The reach extends past the ends of each side, so a corner can be taken from just outside and
  // sets two bits. With a crop shown from (100, 50) to (300, 150), a press at (296, 147) gives
  // kRight | kBottom.
  const bool inY = w.y() >= tl.y() - kGrab && w.y() <= br.y() + kGrab;
  const bool inX = w.x() >= tl.x() - kGrab && w.x() <= br.x() + kGrab;
  int grip = kNone;
  if (inY && std::abs(w.x() - tl.x()) <= kGrab) grip |= kLeft;
  if (inY && std::abs(w.x() - br.x()) <= kGrab) grip |= kRight;
  if (inX && std::abs(w.y() - tl.y()) <= kGrab) grip |= kTop;
  if (inX && std::abs(w.y() - br.y()) <= kGrab) grip |= kBottom;
  // A crop too small on screen to tell its sides apart: the right and bottom.
  if ((grip & kLeft) && (grip & kRight)) grip &= ~kLeft;
  if ((grip & kTop) && (grip & kBottom)) grip &= ~kTop;
  // Sides go before the inside, and also count when the crop is the whole picture, so its edges
  // can be pulled inwards.
  if (grip != kNone) return grip;
  // The whole picture cannot move: a drag inside it draws a new crop.
  if (QRect(tl, br).contains(w) && !IsWholePicture()) return kMove;
  return area.contains(w) ? kNew : kNone;
}

// Works from the crop and point stored at the press, not from the last move, so rounding and
// clamping do not add up and returning the pointer restores the crop.
QRect CropView::Dragged(QPoint to) const {
  const QSize bounds = m_PictureSize;
  const QRect from = m_FromCrop;
  const QPoint d = to - m_From;
  if (m_Grip == kMove) {
    const int x = std::clamp(from.x() + d.x(), 0, bounds.width() - from.width());
    const int y = std::clamp(from.y() + d.y(), 0, bounds.height() - from.height());
    return QRect(QPoint(x, y), from.size());
  }
  const bool aspect = !m_Aspect.isEmpty();
  if (m_Grip == kNew) {
    const QPoint a(std::clamp(m_From.x(), 0, bounds.width()),
                   std::clamp(m_From.y(), 0, bounds.height()));
    const QPoint b(std::clamp(to.x(), 0, bounds.width()), std::clamp(to.y(), 0, bounds.height()));
    const int sx = b.x() >= a.x() ? 1 : -1, sy = b.y() >= a.y() ? 1 : -1;
    // With an aspect, the horizontal distance alone sets the size; the vertical movement only
    // chooses up or down.
    if (aspect) return FromAnchor(a.x(), a.y(), sx, sy, std::abs(b.x() - a.x()), m_Aspect, bounds);
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QSize(std::max(1, std::abs(b.x() - a.x())), std::max(1, std::abs(b.y() - a.y()))));
  }
  // Sides: the ones gripped move, the others stay.
  int l = from.x(), t = from.y(), r = from.x() + from.width(), b = from.y() + from.height();
  // Here `r` and `b` are one past the last pixel, and each clamp leaves at least one pixel between
  // opposite sides.
  if (m_Grip & kLeft) l = std::clamp(l + d.x(), 0, r - 1);
  if (m_Grip & kRight) r = std::clamp(r + d.x(), l + 1, bounds.width());
  if (m_Grip & kTop) t = std::clamp(t + d.y(), 0, b - 1);
  if (m_Grip & kBottom) b = std::clamp(b + d.y(), t + 1, bounds.height());
  if (!aspect) return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
  const bool horizontal = m_Grip & (kLeft | kRight), vertical = m_Grip & (kTop | kBottom);
  // The opposite side or corner stays where it was; the other side follows
  // the aspect.
  const int ax = (m_Grip & kLeft) ? r : l;
  const int ay = (m_Grip & kTop) ? b : t;
  const int sx = (m_Grip & kLeft) ? -1 : 1;
  const int sy = (m_Grip & kTop) ? -1 : 1;
  int want = r - l;
  // A top or bottom side alone sets the width from the height: 160 × 90 at 16:9 pulled down by 45
  // asks for 135 * 16 / 9 = 240. Corners go by their width.
  if (vertical && !horizontal)
    want = int(std::lround((b - t) * double(m_Aspect.width()) / m_Aspect.height()));
  return FromAnchor(ax, ay, sx, sy, want, m_Aspect, bounds);
}

void CropView::UpdateCursor(QPoint w) {
  const int grip = GripAt(w);
  Qt::CursorShape shape = Qt::CrossCursor;
  if (grip == kMove)
    shape = Qt::SizeAllCursor;
  else if (grip == (kLeft | kTop) || grip == (kRight | kBottom))
    shape = Qt::SizeFDiagCursor;
  else if (grip == (kRight | kTop) || grip == (kLeft | kBottom))
    shape = Qt::SizeBDiagCursor;
  else if (grip == kLeft || grip == kRight)
    shape = Qt::SizeHorCursor;
  else if (grip == kTop || grip == kBottom)
    shape = Qt::SizeVerCursor;
  setCursor(shape);
}

void CropView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  const QPoint w = e->position().toPoint();
  m_Grip = GripAt(w);
  m_From = ToPicture(w);
  m_FromCrop = m_Crop;
}

void CropView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint w = e->position().toPoint();
  if (m_Grip == kNone) return UpdateCursor(w);
  // A click, not a drag, draws no crop.
  if (m_Grip == kNew && (w - ToWidget(m_From)).manhattanLength() < 3) return;
  const QRect next = Dragged(ToPicture(w));
  // Pointer moves that leave the crop as it is neither repaint nor signal.
  if (next == m_Crop) return;
  m_Crop = next;
  update();
  emit CropChanged(m_Crop);
}

void CropView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Applies the release position while the grip is still set; cleared first, the call would only
  // update the cursor.
  if (m_Grip != kNone) mouseMoveEvent(e);
  m_Grip = kNone;
}
