/*
 * Paints the capsule by hand from two pieces of state: the grant, which switches word and mark at
 * once, and a number between red and green, which moves over time. setGranted starts that
 * movement, each new value schedules a repaint, and painting uses whatever blend has been reached.
 */
#include "onboarding/StatusPill.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"

namespace vesk {

StatusPill::StatusPill(bool granted, QWidget* parent)
    : QWidget(parent), granted_(granted), greenness_(granted ? 1.0 : 0.0) {
  setFixedSize(pillWidth, pillHeight);
  connect(&greenness_, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
}

void StatusPill::setGranted(bool granted) {
  // A repeated value stops here, so callers may pass the grant on every refresh without restarting
  // the colour change.
  if (granted == granted_) return;
  granted_ = granted;
  greenness_.animateTo(granted ? 1.0 : 0.0, standardSpring(), Theme::machineReduceMotion());
  update();
}

QString StatusPill::text() const { return granted_ ? QStringLiteral("Granted") : QStringLiteral("Not granted"); }

QColor StatusPill::currentColor() const {
  const Appearance look = Theme::appearanceOf(this);
  return Theme::mix(Theme::color(Tone::red, look), Theme::color(Tone::green, look), greenness_.value());
}

void StatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = currentColor();
  p.fillPath(Theme::capsule(QRectF(rect())), Theme::withOpacity(c, 0.13));

  const QFont font = Theme::font(12, Theme::medium);
  const QFontMetrics fm(font);
  const QString label = text();
  const double mark = granted_ ? 11 * 1.15 : 7;
  const double spacing = 5;
  const double total = mark + spacing + fm.horizontalAdvance(label);
  // Centres mark, gap and word as one group: with the 7 wide dot and a word 60 wide, total is 72,
  // so x is 20 and the word starts at 32.
  double x = (width() - total) / 2;
  const double mid = height() / 2.0;
  if (granted_) {
    Symbols::draw(p, QStringLiteral("checkmark.circle.fill"), QRectF(x, mid - mark / 2, mark, mark), c,
                  Theme::semibold);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(x, mid - mark / 2, mark, mark));
  }
  x += mark + spacing;
  p.setFont(font);
  p.setPen(c);
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

bool StatusPill::event(QEvent* e) {
  // Colours are looked up at each paint, so a repaint is enough.
  if (e->type() == QEvent::PaletteChange) update();
  return QWidget::event(e);
}

}  // namespace vesk
