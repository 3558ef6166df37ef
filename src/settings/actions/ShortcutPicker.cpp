#include "settings/actions/ShortcutPicker.hpp"

#include <QAbstractItemView>
#include <QEvent>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

#include "ui/LongText.hpp"
#include "ui/Theme.hpp"

namespace vesk {

ShortcutPicker::ShortcutPicker(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, [this] { refreshToolTip(); });
  connect(model(), &QAbstractItemModel::dataChanged, this, [this] { refreshToolTip(); });
}

QString ShortcutPicker::entryText(const QString& name, const QString& suffix) const {
  const QFontMetrics fm(font());
  return LongText::oneLine(name, fm, maxEntryWidth - fm.horizontalAdvance(suffix)) + suffix;
}

QRect ShortcutPicker::textRect() const {
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  return style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this).adjusted(1, 0, -1, 0);
}

void ShortcutPicker::paintEvent(QPaintEvent*) {
  // As QComboBox paints itself, but a text wider than the button ends in an ellipsis rather
  // than being cut through a letter.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  // The style's focus frame only once the keyboard is in use, as every control's ring.
  if (!Theme::showsFocusRing(this)) opt.state &= ~QStyle::State_HasFocus;
  painter.drawComplexControl(QStyle::CC_ComboBox, opt);
  opt.currentText = displayedText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

QString ShortcutPicker::displayedText() const {
  return fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect().width());
}

void ShortcutPicker::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  refreshToolTip();
}

void ShortcutPicker::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  // The base class gives the open list the palette of a menu of the application, not the
  // window's; it is given the window's again here and whenever the list opens.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) followAppearance();
  if (event->type() == QEvent::FontChange) refreshToolTip();
}

void ShortcutPicker::refreshToolTip() {
  const int i = currentIndex();
  if (i < 0) {
    setToolTip(QString());
    return;
  }
  const QString shown = itemText(i);
  const QString name = itemData(i).toString();
  const bool cut = fontMetrics().horizontalAdvance(shown) > textRect().width() || !shown.startsWith(name);
  setToolTip(cut ? LongText::lines(name, font(), maxEntryWidth) : QString());
}

void ShortcutPicker::followAppearance() {
  QWidget* list = view();
  if (list == nullptr) return;
  // Every role marked as set: a window given a palette that only inherits its roles takes the
  // application's instead.
  QPalette colours = palette();
  colours.setResolveMask(~QPalette::ResolveMask(0));
  QWidget* popup = list->window();
  if (popup != window()) popup->setPalette(colours);
  list->setPalette(colours);
}

void ShortcutPicker::showPopup() {
  followAppearance();
  QComboBox::showPopup();
  QWidget* popup = view()->window();
  if (popup == window()) return;
  // However wide its entries, the open list stays inside the screen it opens on.
  const QScreen* on = screen();
  if (on == nullptr) return;
  const QRect room = on->availableGeometry();
  QRect g = popup->geometry();
  g.setWidth(std::min(g.width(), room.width()));
  g.setHeight(std::min(g.height(), room.height()));
  g.moveLeft(std::clamp(g.left(), room.left(), room.right() - g.width() + 1));
  g.moveTop(std::clamp(g.top(), room.top(), room.bottom() - g.height() + 1));
  if (g != popup->geometry()) popup->setGeometry(g);
}

}  // namespace vesk
