#include "shell/StatusMenu.hpp"

#include <QAction>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidgetAction>

#include <algorithm>

namespace vesk {

QAction* StatusMenu::addInfoLine(const QString& text, Tone tone) {
  auto* action = new QWidgetAction(this);
  action->setText(text);
  action->setEnabled(false);
  action->setDefaultWidget(new MenuInfoLine(this, action, tone));
  addAction(action);
  return action;
}

MenuInfoLine::MenuInfoLine(StatusMenu* menu, QAction* action, Tone tone)
    : menu_(menu), action_(action), tone_(tone) {
  setObjectName(QStringLiteral("menuInfoLine"));
  setFocusPolicy(Qt::NoFocus);
  connect(action_, &QAction::changed, this, [this] {
    updateGeometry();
    update();
  });
}

QStyleOptionMenuItem MenuInfoLine::option() const {
  QStyleOptionMenuItem opt;
  menu_->itemOption(&opt, action_);
  // Drawn as an item that can be chosen, which it is not: enabled, never selected, its text
  // in its own colour over the menu.
  opt.state |= QStyle::State_Enabled;
  opt.state &= ~(QStyle::State_Selected | QStyle::State_Sunken);
  opt.palette.setCurrentColorGroup(QPalette::Active);
  // Unflattened: the style draws it over whatever its menu's panel is.
  const QColor text = Theme::color(tone_, Theme::appearanceOf(menu_));
  for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) opt.palette.setColor(role, text);
  opt.rect = rect();
  return opt;
}

QSize MenuInfoLine::sizeHint() const {
  const QStyleOptionMenuItem opt = option();
  const QFontMetrics fm(opt.font);
  const int icon = opt.icon.isNull() ? 0 : menu_->style()->pixelMetric(QStyle::PM_SmallIconSize, &opt, menu_);
  const QSize content(fm.horizontalAdvance(opt.text), std::max(fm.height(), icon));
  return menu_->style()->sizeFromContents(QStyle::CT_MenuItem, &opt, content, menu_);
}

void MenuInfoLine::paintEvent(QPaintEvent*) {
  // Over the menu's own panel, frame included, which shows through: the line paints no
  // background of its own.
  QPainter p(this);
  const QStyleOptionMenuItem opt = option();
  menu_->style()->drawControl(QStyle::CE_MenuItem, &opt, &p, menu_);
}

}  // namespace vesk
