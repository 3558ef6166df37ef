#pragma once
// The settings window's shared view state: the page shown, whether the calibration sheet is
// up and what the sidebar's set-up button does. In memory only: every run starts on General
// with the sheet down.
//
// Main thread only.
#include <QObject>

#include <functional>

#include "settings/SettingsSection.hpp"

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

 Q_SIGNALS:
  void showCalibrationChanged(bool on);
  void sectionChanged(vesk::SettingsSection section);

 private:
  bool showCalibration_ = false;
  SettingsSection section_ = SettingsSection::general;
};

}  // namespace vesk
