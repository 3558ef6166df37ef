/*
 * Builds the column of full cards and defines the two SettingsView methods that create the page or
 * one separate card. Both methods hand over the same settings, engine and test results, so cards
 * made by either share their state. Forced permissions are applied after construction because the
 * constructors do not take them.
 */
#include "settings/actions/ActionsPage.hpp"

#include <QVBoxLayout>

#include "emit/VeskAction.hpp"
#include "engine/Engine.hpp"
#include "settings/SettingsView.hpp"
#include "settings/actions/ActionCard.hpp"

namespace vesk {

ActionsPage::ActionsPage(AppSettings& settings, Engine& engine, ActionTestResults& results, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("actionsPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  // The order of wiredCounts() is both the order on screen and the order in cards_.
  for (const std::int64_t n : ActionBindings::wiredCounts()) {
    // The page is the Qt parent and deletes the card; cards_ only points to it.
    auto* card = new ActionCard(settings, engine, results, n, false, this);
    cards_.push_back(card);
    column->addWidget(card);
  }
}

ActionCard* ActionsPage::card(std::int64_t tapCount) const {
  for (auto* c : cards_)
    if (c->tapCount() == tapCount) return c;
  return nullptr;
}

void ActionsPage::setForcedPermissions(std::optional<PermissionState> permissions) {
  for (auto* c : cards_) c->setForcedPermissions(permissions);
}

QWidget* SettingsView::actionsPage() {
  // Created without a parent, so the caller has to place it in a widget tree or delete it.
  auto* page = new ActionsPage(settings_, *engine_, *testResults_);
  page->setForcedPermissions(options_.forcedPermissions);
  return page;
}

QWidget* SettingsView::actionCard(std::int64_t tapCount, bool compact) {
  auto* card = new ActionCard(settings_, *engine_, *testResults_, tapCount, compact);
  card->setForcedPermissions(options_.forcedPermissions);
  return card;
}

}  // namespace vesk
