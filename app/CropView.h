#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

// The picture at the position, at its display size (square pixels), scaled
// down to fit the widget as the main window's picture is, with the crop
// drawn on it as a rectangle: dragged by its edges and corners to resize,
// from inside to move, and from outside it to draw a new one. The crop is in
// the picture's display pixels; an aspect (width:height, 0:0 for free) holds
// while it is dragged.
class CropView : public QWidget {
  Q_OBJECT

 public:
  explicit CropView(QWidget* parent = nullptr);

  // The picture's display size: what the crop is measured in. The crop
  // becomes the whole picture when the size changes.
  void SetPictureSize(QSize size);
  QSize PictureSize() const { return m_PictureSize; }
  // The frame on show, drawn scaled to the picture size.
  void SetImage(const QImage& image);
  const QImage& Image() const { return m_Image; }

  // The crop in display pixels; the whole picture when there is none. Set
  // as given, clamped into the picture (the aspect is not imposed).
  QRect Crop() const { return m_Crop; }
  void SetCrop(QRect crop);
  bool IsWholePicture() const { return m_Crop == QRect(QPoint(0, 0), m_PictureSize); }

  // width:height held while dragging; 0 for free. Setting one reshapes the
  // crop to the largest of that aspect inside it, about its centre.
  void SetAspect(int w, int h);
  QSize Aspect() const { return m_Aspect; }
  // The largest rectangle of the aspect inside `r`, about its centre.
  static QRect FitAspect(QRect r, QSize aspect);

  // Where the picture is drawn in the widget, and the scale (≤ 1).
  QRect PictureArea() const;
  double Scale() const;
  // A widget point of a picture point and back.
  QPoint ToWidget(QPoint picture) const;
  QPoint ToPicture(QPoint widget) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The user moved or reshaped the crop (not sent by SetCrop).
  void CropChanged(QRect crop);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  // What a press took: the bits say which sides move.
  enum Grip { kNone = 0, kLeft = 1, kRight = 2, kTop = 4, kBottom = 8, kMove = 16, kNew = 32 };
  int GripAt(QPoint widget) const;
  QRect Dragged(QPoint to) const;
  void UpdateCursor(QPoint widget);

  QSize m_PictureSize;
  QImage m_Image;
  QRect m_Crop;
  QSize m_Aspect{0, 0};
  int m_Grip = kNone;
  QPoint m_From;     // the press, in picture pixels
  QRect m_FromCrop;  // the crop at the press
};
