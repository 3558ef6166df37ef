#include "ui/ThemedLabel.hpp"

#include <QEvent>
#include <QPalette>

namespace vesk {

ThemedLabel::ThemedLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent)
    : QLabel(parent), tone_(tone) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(font);
  refreshColor();
}

void ThemedLabel::setTone(Tone tone) {
  if (tone == tone_) return;
  tone_ = tone;
  refreshColor();
}

QColor ThemedLabel::textColor() const { return Theme::color(tone_, Theme::appearanceOf(this)); }

bool ThemedLabel::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
    case QEvent::Polish:
      refreshColor();
      break;
    default:
      break;
  }
  return QLabel::event(event);
}

void ThemedLabel::refreshColor() {
  if (refreshing_) return;
  refreshing_ = true;
  const QColor c = textColor();
  if (palette().color(QPalette::WindowText) != c) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
  }
  refreshing_ = false;
}

}  // namespace vesk
