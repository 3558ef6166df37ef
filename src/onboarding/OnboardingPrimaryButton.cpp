/*
 * Draws a push button by hand and animates its scale. Press and release only give scale_ a new
 * target; each value it then reports schedules a repaint, and paintEvent reads scale, opacities
 * and focus state afresh. sizeHint and chromeRect measure the text with the same labelFont that
 * paints it, so the three must keep sharing it.
 */
#include "onboarding/OnboardingPrimaryButton.hpp"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "ui/Theme.hpp"

namespace vesk {

namespace {
QFont labelFont() { return Theme::font(13, Theme::semibold); }
}  // namespace

OnboardingPrimaryButton::OnboardingPrimaryButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&scale_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
  // Reduce Motion is read at each press and release, so a changed setting applies from the next
  // one.
  connect(this, &QAbstractButton::pressed, this,
          [this] { scale_.animateTo(pressedScale, pressSpring(), Theme::machineReduceMotion()); });
  connect(this, &QAbstractButton::released, this,
          [this] { scale_.animateTo(1.0, pressSpring(), Theme::machineReduceMotion()); });
}

QSize OnboardingPrimaryButton::sizeHint() const {
  const int labelWidth = QFontMetrics(labelFont()).horizontalAdvance(text());
  return {std::max(minimumHit, labelWidth + 2 * horizontalPadding), std::max(minimumHit, labelHeight)};
}

// Centred in the widget: at the hinted height of 40 the 30 pt chrome starts at y = 5, and the
// strips above and below still take clicks.
QRectF OnboardingPrimaryButton::chromeRect() const {
  const int labelWidth = QFontMetrics(labelFont()).horizontalAdvance(text());
  const double w = labelWidth + 2 * horizontalPadding;
  return {(width() - w) / 2.0, (height() - labelHeight) / 2.0, w, double(labelHeight)};
}

void OnboardingPrimaryButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF chrome = chromeRect();
  const QPointF c = chrome.center();
  // Moves the origin to the chrome's centre and back, so the button shrinks towards its middle
  // instead of its top left corner.
  p.translate(c);
  p.scale(scale(), scale());
  p.translate(-c);
  p.fillPath(Theme::continuousRect(chrome, cornerRadius), Theme::withOpacity(Theme::veskAmber(), fillOpacity()));
  p.setFont(labelFont());
  p.setPen(Theme::withOpacity(Qt::white, labelOpacity()));
  p.drawText(chrome, Qt::AlignCenter, text());
  if (showsFocusRing()) {
    // Inside the chrome: the button's rectangle is the chrome's width, with no room around it.
    p.setPen(QPen(Theme::withOpacity(Qt::white, 0.9), 1.5));
    p.setBrush(Qt::NoBrush);
    // The radius shrinks by the same 2.75 as the inset, to 5.25, which keeps the ring's corners
    // parallel to the chrome's.
    p.drawPath(Theme::continuousRect(chrome.adjusted(2.75, 2.75, -2.75, -2.75), cornerRadius - 2.75));
  }
}

void OnboardingPrimaryButton::focusInEvent(QFocusEvent* event) {
  // Assigned on every focus gain, so a click or setFocus with another reason shows no ring.
  tabbedTo_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  update();
  QAbstractButton::focusInEvent(event);
}

void OnboardingPrimaryButton::focusOutEvent(QFocusEvent* event) {
  tabbedTo_ = false;
  update();
  QAbstractButton::focusOutEvent(event);
}

bool OnboardingPrimaryButton::event(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) update();
  return QAbstractButton::event(e);
}

}  // namespace vesk
