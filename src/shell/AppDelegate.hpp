#pragma once
// The menu-bar shell: the status item and its menu, the glyph, tooltip and menu texts that
// follow the engine, the windows asked for on the command line or from the menu, and the quit
// sequence that lets queued key combinations finish.
//
// Main thread only. Everything stored in other objects (the engine's trigger callback, the
// subscriptions, the timers, the window controllers' callbacks) holds the delegate weakly
// through Qt's context objects and does nothing once it is gone.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/EngineStatus.hpp"
#include "shell/StatusMenu.hpp"
#include "ui/MenuBarGlyph.hpp"
#include "ui/Theme.hpp"
#include "onboarding/OnboardingWindowController.hpp"
#include "engine/PermissionState.hpp"
#include "emit/ActionRunner.hpp"
#include "emit/VeskAction.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vesk {

class AppSettings;
class Engine;
class SettingsWindowController;


class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // What the glyph, the status line, the dot and the tooltip are drawn from.
  struct Facts {
    EngineStatus status;
    PermissionState permissions;
    std::optional<BrokenBinding> brokenBinding;
    bool lastActionFailed = false;
    double sampleRateHz = 0;
    std::int64_t triggerCount = 0;
  };
  enum class DotColor { tertiaryLabel, systemGreen, systemOrange };

  // The flash of the firing glyph outlasts the last trigger by this much.
  static constexpr int flashMs = 140;
  static constexpr int launchStepDelayMs = 500;
  // On quit, how long to wait for the sensor's stop before draining the post queue anyway.
  static constexpr int quitSensorWaitMs = 2000;

  static MenuBarGlyph::State glyphState(const Facts& facts);
  static std::string statusText(const Facts& facts);
  static std::string tooltipText(const Facts& facts);
  static DotColor statusDotColor(const Facts& facts);
  static std::string bindingText(const ActionBindings& bindings);
  // "vesk: menubar item at X,Y size WxH, detection on|off" with its line feed.
  static std::string positionLine(const QRectF& frame, bool enabled);
  // The dot's colour in the menu's appearance.
  static QColor color(DotColor dot, Appearance appearance = Appearance::light);

  AppDelegate(bool openSettingsOnLaunch, bool openCalibrationOnLaunch,
              std::optional<OnboardingModel::Step> openOnboardingAt);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  // Stops detection, waits (bounded) for the sensor's stop, then lets every key combination
  // already queued be posted. Runs once; later calls do nothing.
  void applicationWillTerminate();
  void menuWillOpen();

  // Menu actions.
  void toggleEnabled();
  void toggleLogin();
  void openCalibration();
  void openSettings();
  void openOnboarding();
  void quit();

  // Read-outs of what is on screen, for tests and for the launch step.
  AppSettings& settings() const { return *settings_; }
  const std::shared_ptr<Engine>& engine();
  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
  MenuBarGlyph::State shownGlyph() const { return shownGlyph_; }
  const QString& shownAccessibilityText() const { return shownAccessibilityText_; }
  const QString& tooltip() const { return tooltip_; }
  QAction* statusLine() const { return statusLine_; }
  QAction* enableItem() const { return enableItem_; }
  QAction* loginItem() const { return loginItem_; }
  QAction* bindingItem() const { return bindingItem_; }
  SettingsWindowController* settingsWindow() const { return settingsWindow_.get(); }
  OnboardingWindowController* onboardingWindow() const { return onboardingWindow_.get(); }
  DotColor shownDotColor() const { return shownDotColor_; }
  bool isFlashing() const { return flashWork_.isActive(); }

  Facts currentFacts();

 private:
  void buildMenu();
  void render(const EngineStatus& status);
  void flash();
  void refreshMenuText();
  void showGlyph(MenuBarGlyph::State state);
  void launchStep();
  void showSettings(bool startCalibration);
  void showOnboarding(OnboardingModel::Step step);
  static QIcon dot(const QColor& color);

  std::unique_ptr<AppSettings> settings_;
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<QSystemTrayIcon> statusItem_;
  std::unique_ptr<StatusMenu> menu_;
  QAction* statusLine_ = nullptr;
  QAction* enableItem_ = nullptr;
  QAction* loginItem_ = nullptr;
  QAction* bindingItem_ = nullptr;
  std::unique_ptr<SettingsWindowController> settingsWindow_;
  std::unique_ptr<OnboardingWindowController> onboardingWindow_;
  // A finished first-run window waiting for its deferred deletion. It still holds the engine
  // and the settings, so it must not outlive this delegate when no event loop runs again.
  QPointer<OnboardingWindowController> finishedOnboarding_;
  QTimer flashWork_;
  bool openSettingsOnLaunch_;
  bool openCalibrationOnLaunch_;
  std::optional<OnboardingModel::Step> openOnboardingAt_;

  // The last values seen of the filtered subscriptions.
  std::optional<bool> seenLastActionFailed_;
  std::optional<BrokenBinding> seenBrokenBinding_;
  std::optional<PermissionState> seenPermissions_;

  MenuBarGlyph::State shownGlyph_ = MenuBarGlyph::State::idle;
  QString shownAccessibilityText_;
  QString tooltip_;
  DotColor shownDotColor_ = DotColor::tertiaryLabel;
  bool terminated_ = false;
};

}  // namespace vesk
