#include "onboarding/OnboardingPrimaryButton.hpp"

#include <QEvent>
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
  connect(this, &QAbstractButton::pressed, this,
          [this] { scale_.animateTo(pressedScale, pressSpring(), Theme::machineReduceMotion()); });
  connect(this, &QAbstractButton::released, this,
          [this] { scale_.animateTo(1.0, pressSpring(), Theme::machineReduceMotion()); });
}

QSize OnboardingPrimaryButton::sizeHint() const {
  const int labelWidth = QFontMetrics(labelFont()).horizontalAdvance(text());
  return {std::max(minimumHit, labelWidth + 2 * horizontalPadding), std::max(minimumHit, labelHeight)};
}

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
  p.translate(c);
  p.scale(scale(), scale());
  p.translate(-c);
  p.fillPath(Theme::continuousRect(chrome, cornerRadius), Theme::withOpacity(Theme::veskAmber(), fillOpacity()));
  p.setFont(labelFont());
  p.setPen(Theme::withOpacity(Qt::white, labelOpacity()));
  p.drawText(chrome, Qt::AlignCenter, text());
}

bool OnboardingPrimaryButton::event(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) update();
  return QAbstractButton::event(e);
}

}  // namespace vesk
