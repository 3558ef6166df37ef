/*
 * Keeps a label's text colour matched to its tone and appearance, and remembers its latest heights
 * so that repeated layout passes skip the text layout. event() serves both: palette, parent and
 * polish events recompute the colour, while style, font and screen changes empty the stored
 * heights.
 */
#include "ui/ThemedLabel.hpp"

#include <QEvent>
#include <QPalette>

#include <algorithm>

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

ThemedLabel::HeightKey ThemedLabel::heightKey(int width) const {
  return {width, text(), font(), wordWrap(), int(alignment()), contentsMargins(), indent(), margin(), frameWidth(), minimumSize()};
}

int ThemedLabel::heightForWidth(int width) const {
  // Only a text's height is kept; a negative width asks QLabel to choose one.
  if (width < 0 || text().isEmpty()) return QLabel::heightForWidth(width);
  HeightKey key = heightKey(width);
  const auto hit = std::find_if(heights_.begin(), heights_.end(), [&](const Height& h) { return h.key == key; });
  if (hit != heights_.end()) {
    std::rotate(heights_.begin(), hit, hit + 1);
    return heights_.front().height;
  }
  const int height = QLabel::heightForWidth(width);
  ++heightsLaidOut_;
  // Brings the last entry, the one unused for longest, to the front, where the new answer
  // overwrites it.
  std::rotate(heights_.begin(), heights_.end() - 1, heights_.end());
  heights_.front() = {std::move(key), height};
  return height;
}

bool ThemedLabel::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
    case QEvent::Polish:
      refreshColor();
      break;
    // What the key does not hold: the style's metrics, the screen's fonts.
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::ScreenChangeInternal:
      // Emptied entries have key width -1, which no lookup matches because negative widths return
      // before the search.
      heights_.fill({});
      break;
    default:
      break;
  }
  return QLabel::event(event);
}

void ThemedLabel::refreshColor() {
  // setPalette() below sends a PaletteChange, which comes back here through event(); the flag ends
  // that second call at once.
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
