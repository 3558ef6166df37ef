// Stand-ins for the pages that are not built yet, so that the window has every section and
// every slot. A page that lands deletes its function here and defines it in its own file.
#include <QLabel>
#include <QVBoxLayout>

#include "settings/SettingsView.hpp"

namespace vesk {

namespace {

QWidget* placeholder(const QString& objectName) {
  auto* w = new QWidget;
  w->setObjectName(objectName);
  return w;
}

}  // namespace

// The Actions page's card for one tap count; also the General page's compact double-tap card.
QWidget* SettingsView::actionCard(std::int64_t tapCount, bool compact) {
  return placeholder(QStringLiteral("placeholder.actionCard.%1%2").arg(tapCount).arg(compact ? ".compact" : ""));
}

}  // namespace vesk
