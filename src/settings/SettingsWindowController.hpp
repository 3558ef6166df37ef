#pragma once
// The settings window's controller: created once, on the first request, and kept for the run.
// The pages come with the settings window itself; until then the window is an empty shell
// with the right title and size, so every request from the menu and the command line has a
// window to bring forward.
#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace vesk {

class AppSettings;
class Engine;

// The window's shared view state.
class PanelModel : public QObject {
  Q_OBJECT

 public:
  bool showCalibration() const { return showCalibration_; }
  void setShowCalibration(bool on);

  // Run by the sidebar's set-up link.
  std::function<void()> openSetup;

 Q_SIGNALS:
  void showCalibrationChanged(bool on);

 private:
  bool showCalibration_ = false;
};

class SettingsWindowController : public QObject {
  Q_OBJECT

 public:
  SettingsWindowController(AppSettings& settings, std::shared_ptr<Engine> engine);
  ~SettingsWindowController() override;
  SettingsWindowController(const SettingsWindowController&) = delete;
  SettingsWindowController& operator=(const SettingsWindowController&) = delete;

  PanelModel& panel() { return panel_; }
  QWidget* window() const { return window_.get(); }

  // Reads the list of Shortcuts again and brings the window to the front; with true it also
  // opens the calibration sheet.
  void present(bool startCalibration);

 private:
  AppSettings& settings_;
  std::shared_ptr<Engine> engine_;
  PanelModel panel_;
  std::unique_ptr<QWidget> window_;
};

}  // namespace vesk
