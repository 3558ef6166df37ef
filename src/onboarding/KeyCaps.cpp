/*
 * Splits the text into pieces once, at construction, then measures and paints one chip for each.
 * sizeHint and paintEvent both use chipWidth and the same spacing, so the row drawn fills exactly
 * the width asked for.
 */
#include "onboarding/KeyCaps.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "ui/Theme.hpp"

namespace vesk {

namespace {
QFont chipFont() { return Theme::font(12, Theme::medium, true); }
int chipWidth(const QString& piece) {
  // A piece 8 wide needs 8 + 14 = 22 and gets the minimum of 26; one 30 wide gets 44.
  return std::max(KeyCaps::chipMinimumWidth, QFontMetrics(chipFont()).horizontalAdvance(piece) + 2 * KeyCaps::chipPadding);
}
}  // namespace

// A plus sign is always a separator, so it cannot appear on a chip: "Ctrl++" gives only "Ctrl".
QStringList KeyCaps::pieces(const QString& text) { return text.split(QLatin1Char('+'), Qt::SkipEmptyParts); }

KeyCaps::KeyCaps(const QString& text, QWidget* parent) : QWidget(parent), pieces_(pieces(text)) {
  setObjectName(QStringLiteral("keyCaps"));
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KeyCaps::sizeHint() const {
  int w = 0;
  for (const QString& piece : pieces_) w += chipWidth(piece);
  // Four chips have three gaps, 12 in all; without the check an empty row would get a width of -4.
  if (pieces_.size() > 1) w += chipSpacing * static_cast<int>(pieces_.size() - 1);
  return {w, chipHeight};
}

void KeyCaps::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance look = Theme::appearanceOf(this);
  p.setFont(chipFont());
  double x = 0;
  const double y = (height() - chipHeight) / 2.0;
  for (const QString& piece : pieces_) {
    const QRectF chip(x, y, chipWidth(piece), chipHeight);
    p.fillPath(Theme::continuousRect(chip, 6), Theme::primary(look, 0.08));
    p.setPen(Theme::color(Tone::primary, look));
    p.drawText(chip, Qt::AlignCenter, piece);
    x += chip.width() + chipSpacing;
  }
}

bool KeyCaps::event(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) update();
  return QWidget::event(e);
}

}  // namespace vesk
