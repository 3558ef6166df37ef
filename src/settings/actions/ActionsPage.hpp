#pragma once
// The Actions page: one full action card per wired tap count, double, single, triple, stacked
// 12 pt apart with no margin of its own (the window's page column places it). Reads and writes
// what its cards do; it has no state of its own, and redraws only through its cards.
//
// Main thread only.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/PermissionState.hpp"

namespace vesk {

class ActionCard;
class ActionTestResults;
class AppSettings;
class Engine;

class ActionsPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int spacing = 12;

  ActionsPage(AppSettings& settings, Engine& engine, ActionTestResults& results, QWidget* parent = nullptr);

  const std::vector<ActionCard*>& cards() const { return cards_; }
  // The card of a tap count, or null.
  ActionCard* card(std::int64_t tapCount) const;
  void setForcedPermissions(std::optional<PermissionState> permissions);

 private:
  std::vector<ActionCard*> cards_;
};

}  // namespace vesk
