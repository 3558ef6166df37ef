#pragma once
// The "Launch at login" checkbox in the footer of the permissions step, with the note that
// explains a failed change. It reads the model's launchAtLogin and launchAtLoginNote, writes
// through setLaunchAtLogin, and re-reads both whenever the model publishes a change, so the
// box shows what is really in force rather than what was clicked. Main thread only.
#include <QWidget>

class QCheckBox;

namespace vesk {

class OnboardingModel;
class ThemedLabel;

class LaunchAtLoginToggle : public QWidget {
  Q_OBJECT

 public:
  static constexpr int minimumToggleHeight = 40;
  static constexpr int noteMaxWidth = 260;

  explicit LaunchAtLoginToggle(OnboardingModel& model, QWidget* parent = nullptr);

  QCheckBox* checkBox() const { return box_; }
  ThemedLabel* note() const { return note_; }

 private:
  void refresh();

  OnboardingModel& model_;
  QCheckBox* box_;
  ThemedLabel* note_;
};

}  // namespace vesk
