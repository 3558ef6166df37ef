/*
 * Builds the small shared widgets that draw themselves from theme colours. A dot or pill stores a
 * tone rather than a colour, and looks the colour up for the current appearance while painting, so
 * a palette change needs only a repaint. Setters return early on equal values; otherwise they
 * store the new state first and then schedule the repaint that reads it.
 */
#include "settings/PageParts.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "platform/Numbers.hpp"

namespace vesk {

namespace PageParts {

ThemedLabel* text(const QString& text, const QFont& font, Tone tone, bool wrap, QWidget* parent) {
  auto* l = new ThemedLabel(text, font, tone, parent);
  // Fixed to plain text because a QLabel left on its default guesses the format and would render
  // markup found in the string.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(wrap);
  return l;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string whole(double v) { return platform::formatFixed(v, 0); }
std::string thousandths(double v) { return platform::formatFixed(v, 3); }

}  // namespace PageParts

StatusDot::StatusDot(int diameter, Tone tone, QWidget* parent) : QWidget(parent), diameter_(diameter), from_(tone), tone_(tone) {
  setFixedSize(diameter, diameter);
  connect(&mix_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
}

// Keeps the previous tone in from_ and runs mix_ from 0 to 1, which currentColor() turns into the
// blend between the two. A hidden dot, or a call without a spring, goes straight to 1.
void StatusDot::setTone(Tone tone, std::optional<Spring> spring) {
  if (tone == tone_) return;
  from_ = tone_;
  tone_ = tone;
  if (spring && isVisible()) {
    mix_.set(0.0);
    mix_.animateTo(1.0, *spring, Theme::machineReduceMotion());
  } else {
    mix_.set(1.0);
  }
  update();
}

QColor StatusDot::currentColor() const {
  const Appearance a = Theme::appearanceOf(this);
  return Theme::mix(Theme::color(from_, a), Theme::color(tone_, a), mix_.value());
}

bool StatusDot::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  return QWidget::event(event);
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(currentColor());
  p.drawEllipse(QRectF(0, 0, diameter_, diameter_));
}

TintedPill::TintedPill(const QString& text, const QFont& font, Tone tone, QWidget* parent) : QWidget(parent), text_(text), tone_(tone) {
  setFont(font);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TintedPill::set(const QString& text, Tone tone) {
  if (text == text_ && tone == tone_) return;
  text_ = text;
  tone_ = tone;
  // The size policy is Fixed, so the layout takes the width from sizeHint(); it has to ask again
  // once the text changes.
  updateGeometry();
  update();
}

QString TintedPill::text() const { return text_; }

QSize TintedPill::sizeHint() const {
  const QFontMetrics fm(font());
  // Half of each sum pads one side: text 50 wide and 13 high gives a 64 by 19 pill.
  return {fm.horizontalAdvance(text_) + 14, fm.height() + 6};
}

bool TintedPill::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  return QWidget::event(event);
}

void TintedPill::paintEvent(QPaintEvent*) {
  const QColor c = Theme::color(tone_, Theme::appearanceOf(this));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::withOpacity(c, 0.12));
  p.drawPath(Theme::capsule(QRectF(rect())));
  p.setPen(c);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text_);
}

CardDivider::CardDivider(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CardDivider::paintEvent(QPaintEvent*) {
  // The separator colour: the primary colour at 10 %.
  QPainter p(this);
  // The factors multiply, so an opacity of 0.5 paints the line at 5 %.
  p.fillRect(rect(), Theme::primary(Theme::appearanceOf(this), 0.10 * opacity_));
}

}  // namespace vesk
