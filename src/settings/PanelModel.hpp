#pragma once
// The settings window's shared view state: the page shown, whether the calibration sheet is
// up, what the sidebar's set-up button does, and the tap monitor's store, made with the model
// idle (no timer, no engine). In memory only: every run starts on General with the sheet down.
//
// Main thread only.
#include <QObject>

#include <functional>

#include "settings/SettingsSection.hpp"
#include "settings/monitor/MonitorStore.hpp"

namespace vesk {

class PanelModel : public QObject {
  Q_OBJECT

 public:
  explicit PanelModel(QObject* parent = nullptr);

  bool showCalibration() const { return showCalibration_; }
  // A value equal to the current one changes nothing and signals nothing.
  void setShowCalibration(bool on);
  SettingsSection section() const { return section_; }
  void setSection(SettingsSection section);

  // Run by the sidebar's set-up button; while empty the button does nothing.
  std::function<void()> openSetup;

  // The one store of the window's tap monitor and live numbers, for the whole run.
  MonitorStore& monitor() { return monitor_; }
  const MonitorStore& monitor() const { return monitor_; }

 Q_SIGNALS:
  void showCalibrationChanged(bool on);
  void sectionChanged(vesk::SettingsSection section);

 private:
  bool showCalibration_ = false;
  SettingsSection section_ = SettingsSection::general;
  MonitorStore monitor_;
};

}  // namespace vesk
