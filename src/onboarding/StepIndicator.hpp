#pragma once
// The row of three numbered badges under the first-run window's header, with the steps'
// titles and the lines between them: done steps show a white checkmark on amber, the current
// one its number in white on amber, the ones ahead their number on a pale badge. It reads only
// the current step it is given, writes nothing, and redraws when given another step or when
// the window's appearance changes. Main thread only.
#include <QWidget>

#include <array>

#include "onboarding/OnboardingModel.hpp"

namespace vesk {

class StepIndicator : public QWidget {
  Q_OBJECT

 public:
  static constexpr int columnWidth = 96;
  static constexpr int badgeSide = 26;
  static constexpr int badgeToTitle = 6;
  static constexpr int connectorHeight = 2;
  static constexpr int connectorTop = 12;

  enum class State { done, current, ahead };
  static State stateOf(OnboardingModel::Step step, OnboardingModel::Step current);
  // "Step N, Title", with ", current" for the current step.
  static QString accessibilityLabel(OnboardingModel::Step step, OnboardingModel::Step current);

  explicit StepIndicator(OnboardingModel::Step current, QWidget* parent = nullptr);

  OnboardingModel::Step current() const { return current_; }
  void setCurrent(OnboardingModel::Step step);

  // The columns and the connectors, for tests and the accessibility tree.
  QWidget* column(OnboardingModel::Step step) const { return columns_[OnboardingModel::rawValue(step)]; }
  QWidget* connector(int index) const { return connectors_[index]; }

 private:
  void refresh();

  OnboardingModel::Step current_;
  std::array<QWidget*, 3> columns_{};
  std::array<QWidget*, 2> connectors_{};
};

}  // namespace vesk
