/*
 * Shows and drives the area's vertical bar from a strip over the viewport's right edge. That bar
 * holds the value, range and page step; the widget itself keeps only the state of a drag. Clicks
 * and drags change the bar, whose signals then bring the repaint, so the thumb is never moved
 * directly. The viewport's resize and move events keep the strip in place.
 */
#include "ui/OverlayScroller.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/Theme.hpp"

namespace vesk {

OverlayScroller::OverlayScroller(QAbstractScrollArea* area)
    : QWidget(area), area_(area), bar_(area->verticalScrollBar()) {
  setObjectName(QStringLiteral("overlayScroller"));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  // The area's own bar keeps the value and still takes the wheel from the page; it is only
  // never shown, so the page never gives up width to it.
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(bar_, &QAbstractSlider::rangeChanged, this, &OverlayScroller::follow);
  connect(bar_, &QAbstractSlider::valueChanged, this, qOverload<>(&QWidget::update));
  area_->viewport()->installEventFilter(this);
  place();
  follow();
}

QRectF OverlayScroller::trackRect() const {
  return {double(width() - thumbWidth - 2), double(endMargin), double(thumbWidth),
          std::max(0.0, double(height() - 2 * endMargin))};
}

// The thumb takes page / (span + page) of the track: on a 300 px track with page 300 and range 0
// to 900 it is 75 long, and value 450 puts it 112.5 below the track's top. The minimum is capped
// at the track's height because std::clamp needs a lower bound no greater than its upper one.
QRectF OverlayScroller::thumbRect() const {
  const QRectF track = trackRect();
  const double span = std::max(0, bar_->maximum() - bar_->minimum());
  const double page = std::max(1, bar_->pageStep());
  const double length = std::clamp(track.height() * page / (span + page), std::min<double>(minimumThumb, track.height()),
                                   track.height());
  const double along = span > 0 ? double(bar_->value() - bar_->minimum()) / span : 0.0;
  return {track.left(), track.top() + (track.height() - length) * std::clamp(along, 0.0, 1.0), track.width(), length};
}

// In the example of thumbRect, 900 values over 225 px of travel give 4 per pixel. A thumb that
// fills the track gives 0, so a drag then changes nothing.
double OverlayScroller::valuesPerPixel() const {
  const double travel = trackRect().height() - thumbRect().height();
  const double span = bar_->maximum() - bar_->minimum();
  return travel > 0 ? span / travel : 0.0;
}

void OverlayScroller::paintEvent(QPaintEvent*) {
  const Appearance look = Theme::appearanceOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::primary(look, look == Appearance::dark ? trackOpacityDark : trackOpacityLight));
  p.drawPath(Theme::capsule(trackRect()));
  p.setBrush(Theme::primary(look, thumbOpacity));
  p.drawPath(Theme::capsule(thumbRect()));
}

void OverlayScroller::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const QRectF thumb = thumbRect();
  const double y = event->position().y();
  if (y >= thumb.top() && y <= thumb.bottom()) {
    dragging_ = true;
    dragFromY_ = y;
    dragFromValue_ = bar_->value();
  } else {
    bar_->triggerAction(y < thumb.top() ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
  }
  event->accept();
}

void OverlayScroller::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // Measured from the press, not from the last event, so rounding does not add up and the thumb
  // meets the pointer again after a drag past an end, where setValue stops at the range.
  const double moved = (event->position().y() - dragFromY_) * valuesPerPixel();
  bar_->setValue(dragFromValue_ + static_cast<int>(std::lround(moved)));
}

void OverlayScroller::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void OverlayScroller::wheelEvent(QWheelEvent* event) {
  // Not taken here: the area behind scrolls the page, as it does anywhere over the page.
  event->ignore();
}

void OverlayScroller::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

bool OverlayScroller::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) place();
  // False lets the viewport handle the event as well.
  return false;
}

void OverlayScroller::place() {
  const QRect page = area_->viewport()->geometry();
  // QRect::right() is x + width - 1, hence the + 1: a page 400 wide at x 0 puts the bar on pixels
  // 388 to 399.
  setGeometry(page.right() + 1 - barWidth, page.top(), barWidth, page.height());
  // The viewport is a sibling in the same area, so the bar must stand above it to be seen and
  // clicked.
  raise();
}

void OverlayScroller::follow() {
  setVisible(bar_->maximum() > bar_->minimum());
  update();
}

}  // namespace vesk
