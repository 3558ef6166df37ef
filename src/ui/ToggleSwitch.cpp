/*
 * Paints a checkable button as a label and a sliding track. Qt's checked state holds the setting,
 * while knob_ holds only the drawn position from 0 to 1. A toggled signal sends knob_ to its new
 * end, each value it reports schedules a repaint, and paintEvent derives both track colour and
 * knob place from it. sizeHint and trackRect share the same constants, so a change to one must
 * suit the other.
 */
#include "ui/ToggleSwitch.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "ui/Theme.hpp"

namespace vesk {

ToggleSwitch::ToggleSwitch(const QString& text, const QFont& font, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setAccessibleName(text);
  setFont(font);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&knob_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::toggled, this, [this](bool on) {
    // Shown for the first time: no slide, the knob is simply where the value puts it.
    if (!isVisible()) {
      knob_.set(on ? 1.0 : 0.0);
      return;
    }
    knob_.animateTo(on ? 1.0 : 0.0, pressSpring(), Theme::machineReduceMotion());
  });
}

QSize ToggleSwitch::sizeHint() const {
  const QFontMetrics fm(font());
  // An empty label drops the gap too. A label 100 wide asks for 100 + 10 + 32 + 2 * 3 = 148.
  const int labelWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + labelGap;
  return {labelWidth + trackWidth + 2 * ringRoom, std::max(minimumHit, fm.height())};
}

QSize ToggleSwitch::minimumSizeHint() const { return sizeHint(); }

QRectF ToggleSwitch::trackRect() const {
  return {double(width() - trackWidth - ringRoom), (height() - trackHeight) / 2.0, double(trackWidth), double(trackHeight)};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

bool ToggleSwitch::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) update();
  return QAbstractButton::event(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  const Appearance appearance = Theme::appearanceOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);

  const QRectF track = trackRect();
  p.setPen(Theme::color(Tone::primary, appearance));
  p.setFont(font());
  p.drawText(QRectF(0, 0, track.left(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());

  // Only the colour mix is held to 0..1; the knob's place below uses the raw value.
  const double t = std::clamp(knob_.value(), 0.0, 1.0);
  const QColor off = Theme::primary(appearance, appearance == Appearance::dark ? 0.18 : 0.12);
  const QColor on = Theme::veskAmber();
  const QColor fill = Theme::mix(off, on, t);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(Theme::capsule(track));

  const double inset = 2;
  const double d = track.height() - 2 * inset;
  // The knob is 18 - 2 * 2 = 14 across and travels 32 - 14 - 4 = 14, so it starts 2 inside the
  // left end and stops 2 inside the right.
  const double x = track.left() + inset + (track.width() - d - 2 * inset) * knob_.value();
  const QRectF knob(x, track.top() + inset, d, d);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawEllipse(knob.translated(0, 0.5));
  p.setBrush(Qt::white);
  p.drawEllipse(knob);

  // Tabbed to, the switch shows where the keyboard is, as the buttons and sliders do.
  if (Theme::showsFocusRing(this)) {
    p.setPen(QPen(Theme::withOpacity(Theme::veskAmber(), 0.6), 2));
    p.setBrush(Qt::NoBrush);
    // Pushed out by 2 with a pen 2 wide, the stroke's outer edge lies 3 beyond the track, which is
    // what ringRoom reserves.
    p.drawPath(Theme::capsule(track.adjusted(-2, -2, 2, 2)));
  }
}

}  // namespace vesk
