#include "settings/SettingsWindowController.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "engine/Engine.hpp"

namespace vesk {

void PanelModel::setShowCalibration(bool on) {
  if (on == showCalibration_) return;
  showCalibration_ = on;
  Q_EMIT showCalibrationChanged(on);
}

SettingsWindowController::SettingsWindowController(AppSettings& settings, std::shared_ptr<Engine> engine)
    : settings_(settings), engine_(std::move(engine)), window_(std::make_unique<QWidget>()) {
  window_->setWindowTitle(QStringLiteral("Vesk"));
  window_->resize(640, 680);
  window_->setMinimumSize(640, 380);
  window_->setMaximumSize(640, 4000);
  // Closing only hides it: the next request shows the same window again.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::present(bool startCalibration) {
  if (engine_) engine_->refreshShortcutCatalog();
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (startCalibration) panel_.setShowCalibration(true);
}

}  // namespace vesk
