/*
 * Holds the window's view state; each setter stores before it signals, so a slot reading the model
 * sees the new value.
 */
#include "settings/PanelModel.hpp"

namespace vesk {

PanelModel::PanelModel(QObject* parent) : QObject(parent) {}

void PanelModel::setShowCalibration(bool on) {
  if (on == showCalibration_) return;
  showCalibration_ = on;
  Q_EMIT showCalibrationChanged(on);
}

void PanelModel::setSection(SettingsSection section) {
  if (section == section_) return;
  section_ = section;
  Q_EMIT sectionChanged(section);
}

}  // namespace vesk
