#pragma once
// The vertical scroll bar of a scrolling page, laid over the right edge of the page instead of
// beside it. The page keeps its whole width whether the bar shows or not, so no text wraps
// anew when the content grows past the window or the window is made shorter. Shown exactly
// while the content is taller than the page; the page's margin is where it lies, so it covers
// nothing but that margin.
//
// It stands in for the area's own vertical scroll bar, which it hides and drives: the value,
// range and steps stay that bar's, so reading or setting them there works as before. A drag of
// the thumb moves the page with it, a click beside the thumb moves it a page, and the wheel
// over the bar scrolls the page as it does anywhere over it. Drawn in the kit's colours: the
// thumb stands at 3:1 or better against its track and against the window in either
// appearance. Redraws when the value, the range, the size or the appearance change.
//
// Main thread only.
//
// Usage:
//   auto* area = new QScrollArea;
//   new OverlayScroller(area);          // owned by the area
#include <QWidget>

class QAbstractScrollArea;
class QScrollBar;

namespace vesk {

class OverlayScroller : public QWidget {
  Q_OBJECT

 public:
  static constexpr int barWidth = 12;       // the part that takes clicks, at the page's edge
  static constexpr int thumbWidth = 7;      // the drawn track and thumb, 2 pt from the edge
  static constexpr int endMargin = 2;       // above and below the track
  static constexpr int minimumThumb = 24;
  static constexpr double trackOpacityLight = 0.06;
  static constexpr double trackOpacityDark = 0.08;
  static constexpr double thumbOpacity = 0.55;

  explicit OverlayScroller(QAbstractScrollArea* area);

  // The track and the thumb as drawn, in the bar's own coordinates.
  QRectF trackRect() const;
  QRectF thumbRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void follow();
  // Values per pixel of thumb travel.
  double valuesPerPixel() const;

  QAbstractScrollArea* area_;
  QScrollBar* bar_;
  bool dragging_ = false;
  double dragFromY_ = 0;
  int dragFromValue_ = 0;
};

}  // namespace vesk
