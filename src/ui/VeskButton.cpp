/*
 * Paints a push button whose visible chrome can be smaller than the widget that takes the clicks.
 * The pressed and released signals drive scale_, and its changes only schedule repaints, so
 * pressing never disturbs the layout. Text, font and minimum label width feed chromeWidth, which
 * both the size hint and the painted rectangle use, so the two stay in step.
 */
#include "ui/VeskButton.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/Theme.hpp"

namespace vesk {

VeskButton::VeskButton(const QString& text, VeskButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(text);
  setFont(Theme::font(12, Theme::medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Reached with Tab only: a mouse click doesn't move the keyboard focus here.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(text);
  connect(&scale_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::pressed, this, [this] {
    scale_.animateTo(pressedScale, pressSpring(), Theme::machineReduceMotion());
  });
  connect(this, &QAbstractButton::released, this, [this] {
    scale_.animateTo(1.0, pressSpring(), Theme::machineReduceMotion());
  });
}

// The variant changes colours but not measurements, so a repaint is enough and the layout is left
// alone.
void VeskButton::setProminent(bool prominent) {
  if (style_.prominent == prominent) return;
  style_.prominent = prominent;
  update();
}

void VeskButton::setMinimumLabelWidth(int width) {
  if (width == minimumLabelWidth_) return;
  minimumLabelWidth_ = width;
  updateGeometry();
  update();
}

int VeskButton::chromeWidth() const {
  const QFontMetricsF fm(font());
  // Rounded up so a fractional advance isn't cut: 40.2 becomes 41, and the chrome 41 + 2 * 12 = 65
  // wide.
  const int label = static_cast<int>(std::ceil(fm.horizontalAdvance(text())));
  return std::max(label, minimumLabelWidth_) + 2 * horizontalPadding;
}

QSize VeskButton::sizeHint() const { return {std::max(chromeWidth(), minimumHit), minimumHit}; }

QSize VeskButton::minimumSizeHint() const { return sizeHint(); }

// With a label 10 wide the chrome is 34 in a widget 40 by 40, so it starts at x = 3, y = 7.
QRectF VeskButton::chromeRect() const {
  const double w = chromeWidth();
  return {(width() - w) / 2.0, (height() - chromeHeight) / 2.0, w, static_cast<double>(chromeHeight)};
}

bool VeskButton::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::LayoutRequest:
      // The size hint is measured with the font, so the parent layout has to ask for it again.
      updateGeometry();
      break;
    default:
      break;
  }
  const bool handled = QAbstractButton::event(event);
  if (event->type() == QEvent::DynamicPropertyChange || event->type() == QEvent::EnabledChange) update();
  return handled;
}

void VeskButton::paintEvent(QPaintEvent*) {
  const Appearance appearance = Theme::appearanceOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setOpacity(isEnabled() ? 1.0 : disabledOpacity);
  const QRectF chrome = chromeRect();
  const QPointF centre = chrome.center();
  const double s = scale();
  // Moving the origin to the centre, scaling, then moving back keeps the centre fixed; scaling
  // alone would pull the chrome towards the widget's top left corner.
  p.translate(centre);
  p.scale(s, s);
  p.translate(-centre);
  p.fillPath(Theme::continuousRect(chrome, cornerRadius),
             style_.prominent ? Theme::veskAmber() : Theme::primary(appearance, 0.07));
  p.setFont(font());
  p.setPen(style_.prominent ? QColor(Qt::white) : Theme::color(Tone::primary, appearance));
  p.drawText(chrome, Qt::AlignCenter | Qt::TextSingleLine, text());
  if (Theme::showsFocusRing(this)) {
    QPen ring(Theme::withOpacity(Theme::veskAmber(), 0.6), 2);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // The radius grows by the same 2 as the outline, to 10, so the corners keep an even gap. Still
    // under the scaled painter, the ring shrinks with the chrome.
    p.drawPath(Theme::continuousRect(chrome.adjusted(-2, -2, 2, 2), cornerRadius + 2));
  }
}

}  // namespace vesk
