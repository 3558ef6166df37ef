#pragma once
// The settings window's controller: made once per run, on the first request, and kept. The
// window is never destroyed while the controller lives, so a closed window keeps its page and
// its tap-monitor store and is simply shown again by the next present().
//
// The window is 640 pt wide, no more and no less; its height ranges from 380 to 4000 pt. Its
// frame is kept in the application's defaults suite under "NSWindow Frame " followed by the
// autosave name and its size restored on the next run; it still opens centred.
//
// The tap monitor polls from present() until the window closes or is minimised, and again
// once it is restored; closing the window also takes down the calibration sheet and ends a
// calibration still running, keeping the stored configuration.
//
// Main thread only.
#include <QMargins>
#include <QObject>

#include <memory>
#include <string>
#include <string_view>

#include "settings/PanelModel.hpp"

class QWidget;

namespace vesk {

class AppSettings;
class Engine;
class SettingsView;
class SettingsWindow;

class SettingsWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view frameAutosaveName = "dev.vesk.settings.sidebar";
  static constexpr int minimumHeight = 380;
  static constexpr int maximumHeight = 4000;
  static constexpr int initialHeight = 680;

  // Keeps the engine; hands the settings to the view without keeping them.
  SettingsWindowController(AppSettings& settings, std::shared_ptr<Engine> engine);
  ~SettingsWindowController() override;
  SettingsWindowController(const SettingsWindowController&) = delete;
  SettingsWindowController& operator=(const SettingsWindowController&) = delete;

  PanelModel& panel() const { return *panel_; }
  QWidget* window() const;
  SettingsView* view() const { return view_; }
  Engine& engine() const { return *engine_; }

  // Reads the list of Shortcuts again, brings the window to the front (restoring it when
  // minimised) and starts the tap monitor; with true it then switches to the Calibration
  // page and puts up the calibration sheet. With false the page last shown stays.
  void present(bool startCalibration);

  // "polling=<true|false> visible=<true|false>": whether the tap monitor's timer runs, and
  // whether the window is on screen (shown and not minimised).
  std::string debugState() const;

  // The defaults key the frame is kept under.
  static std::string frameDefaultsKey();

 private:
  friend class SettingsWindow;

  void windowWillClose();
  void windowDidMiniaturize();
  void windowDidDeminiaturize();
  void saveFrame();
  // Keeps the whole frame inside the screen's available area: the height at most the room
  // left by the frame (the page column scrolls), the frame moved in where it stood out. Runs
  // when the window shows and whenever the window system's frame around it changes.
  void fitToScreen(bool force);
  // Takes the sheet down and ends the calibration without a result; nothing when it is down.
  void endAnyCalibration();

  std::shared_ptr<Engine> engine_;
  std::unique_ptr<PanelModel> panel_;
  std::unique_ptr<SettingsWindow> window_;
  SettingsView* view_ = nullptr;  // owned by the window
  QMargins fittedMargins_;        // the frame the last fit allowed for
};

}  // namespace vesk
