/*
 * Runs the tray item and its menu. The engine's state is gathered into a Facts value, and
 * functions of that value alone turn it into the glyph, the tooltip, the status line and its dot.
 * Engine signals arrive through queued connections and end in render(), while a trigger comes by a
 * callback that shows the firing glyph until a timer renders again. Settings and onboarding
 * windows are made when asked for and share the engine and settings held here.
 * applicationWillTerminate() stops detection and drains pending actions; the destructor only takes
 * the objects down in order.
 */
#include "shell/AppDelegate.hpp"

#include <QAction>
#include <QCursor>
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <chrono>

#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "settings/SettingsWindowController.hpp"
#include "shell/StatusMenu.hpp"
#include "ui/Theme.hpp"
#include "platform/LoginItem.hpp"
#include "platform/Numbers.hpp"
#include "platform/SystemLog.hpp"
#include "platform/WriteAll.hpp"

namespace vesk {
namespace {

constexpr const char* settingsSuite = "dev.vesk.settings";

QString q(const std::string& text) { return QString::fromStdString(text); }

// Decides both the green dot and the long tooltip, so the two change together. A running engine
// with a missing shortcut or a failed action does not pass.
bool runningCleanly(const AppDelegate::Facts& f) {
  return f.status.kind() == EngineStatus::Case::running && !f.brokenBinding && !f.lastActionFailed;
}

// The menu wears the machine's appearance, as the windows do. The style draws the menu's
// frame, separators and check boxes in shades of the window colour, which in dark would be
// the menu's own near-black: a lighter grey there keeps them at 3:1 on the menu.
void wearAppearance(QMenu& menu) {
  const Appearance look = Theme::machineAppearance();
  Theme::apply(&menu, look);
  if (look == Appearance::dark) {
    // The copy is taken after Theme::apply(), so the themed palette stays and only its Window role
    // differs.
    QPalette colours = menu.palette();
    colours.setColor(QPalette::Window, QColor(0x9A, 0x9A, 0x9A));
    menu.setPalette(colours);
  }
}

}  // namespace

// ------------------------------------------------------------------ what is shown

MenuBarGlyph::State AppDelegate::glyphState(const Facts& f) {
  using S = MenuBarGlyph::State;
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a status is added; the return below serves values outside the enum.
  switch (f.status.kind()) {
    case EngineStatus::Case::off: return S::idle;
    case EngineStatus::Case::running: return (f.brokenBinding || f.lastActionFailed) ? S::actionBroken : S::armed;
    case EngineStatus::Case::needsPermission: return S::blocked;
    case EngineStatus::Case::sensorLost: return S::lost;
  }
  return S::idle;
}

// When a shortcut is missing and the last action failed as well, the missing shortcut wins, since
// its name tells the user what to mend.
std::string AppDelegate::statusText(const Facts& f) {
  switch (f.status.kind()) {
    case EngineStatus::Case::off: return "Off";
    case EngineStatus::Case::needsPermission:
      // A permission is named only when it alone is missing: input monitoring granted without
      // accessibility gives "Needs Accessibility".
      if (f.permissions.inputMonitoring && !f.permissions.accessibility) return "Needs Accessibility";
      if (f.permissions.accessibility && !f.permissions.inputMonitoring) return "Needs Input Monitoring";
      return "Needs two permissions";
    case EngineStatus::Case::running:
      if (f.brokenBinding) return "Shortcut \u201C" + f.brokenBinding->name + "\u201D is missing";
      if (f.lastActionFailed) return "Last action failed";
      return "Listening";
    case EngineStatus::Case::sensorLost: return "Sensor unavailable";
  }
  return "Off";
}

// Falls back to the menu's status words unless all is well. At 100 Hz with three triggers it reads
// "Listening · 100 Hz · 3 fired"; the render that ends a flash brings the count up to date.
std::string AppDelegate::tooltipText(const Facts& f) {
  if (!runningCleanly(f)) return statusText(f);
  return "Listening \u00B7 " + platform::formatFixed(f.sampleRateHz, 0) + " Hz \u00B7 " +
         std::to_string(f.triggerCount) + " fired";
}

AppDelegate::DotColor AppDelegate::statusDotColor(const Facts& f) {
  // Off has to be tested first: runningCleanly() is false for it too, and the dot would come out
  // orange.
  if (f.status.kind() == EngineStatus::Case::off) return DotColor::tertiaryLabel;
  return runningCleanly(f) ? DotColor::systemGreen : DotColor::systemOrange;
}

std::string AppDelegate::bindingText(const ActionBindings& bindings) {
  const VeskAction action = bindings[2];
  switch (action.kind()) {
    case VeskAction::Kind::hotkey: return "Double tap: " + action.hotkeySpec()->description();
    case VeskAction::Kind::shortcut: {
      // A shortcut action with no name and one with an empty name are treated alike, as nothing
      // chosen yet.
      const std::string name = action.shortcutName().value_or("");
      if (name.empty()) return "Double tap: no Shortcut chosen";
      return "Double tap: Shortcut \u201C" + name + "\u201D";
    }
    case VeskAction::Kind::none: return "Double tap: nothing";
  }
  return "Double tap: nothing";
}

// A frame at 1200.7,0 of 24 by 24 with detection on gives "vesk: menubar item at 1200,0 size
// 24x24, detection on". Without a tray item the frame is null and every number is 0.
std::string AppDelegate::positionLine(const QRectF& frame, bool enabled) {
  auto whole = [](qreal v) { return std::to_string(static_cast<long long>(v)); };  // truncates toward zero
  return "vesk: menubar item at " + whole(frame.x()) + "," + whole(frame.y()) + " size " + whole(frame.width()) +
         "x" + whole(frame.height()) + ", detection " + (enabled ? "on" : "off") + "\n";
}

QColor AppDelegate::color(DotColor dot, Appearance appearance) {
  switch (dot) {
    case DotColor::tertiaryLabel: return Theme::color(Tone::tertiary, appearance);
    case DotColor::systemGreen: return Theme::color(Tone::green, appearance);
    case DotColor::systemOrange: return Theme::color(Tone::orange, appearance);
  }
  return Theme::color(Tone::tertiary, appearance);
}

QIcon AppDelegate::dot(const QColor& color) {
  QPixmap pixmap(10, 10);
  // A new pixmap's contents are undefined, so it must be cleared before the circle is drawn. The
  // circle spans 1 to 9 of the 10 pixels, leaving a margin of one on each side.
  pixmap.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the icon; a pixmap should
    // not be copied while it is being painted on.
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(1, 1, 8, 8));
  }
  return QIcon(pixmap);
}

// ------------------------------------------------------------------ life

AppDelegate::AppDelegate(bool openSettingsOnLaunch, bool openCalibrationOnLaunch,
                         std::optional<OnboardingModel::Step> openOnboardingAt)
    : settings_(std::make_unique<AppSettings>(settingsSuite)),
      openSettingsOnLaunch_(openSettingsOnLaunch),
      openCalibrationOnLaunch_(openCalibrationOnLaunch),
      openOnboardingAt_(openOnboardingAt) {
  flashWork_.setSingleShot(true);
  flashWork_.setInterval(flashMs);
  // Renders the status at the moment the flash ends, not the one from before it, so a change
  // during the flash is not undone.
  connect(&flashWork_, &QTimer::timeout, this, [this] { render(engine()->status()); });
}

AppDelegate::~AppDelegate() {
  flashWork_.stop();
  // The callback's QPointer is cleared only in the QObject destructor, after this body, so it
  // would still let a trigger reach windows already gone.
  if (engine_) engine_->onTrigger = nullptr;
  // The windows and the menu go before the engine, the engine before the settings it reads.
  onboardingWindow_.reset();
  // A finished onboarding controller may still be waiting for its deferred deletion. If that has
  // already run, the pointer is null and the delete does nothing.
  delete finishedOnboarding_.data();
  settingsWindow_.reset();
  // The tray icon does not own its context menu, so the menu is detached before either is
  // destroyed.
  if (statusItem_) statusItem_->setContextMenu(nullptr);
  statusItem_.reset();
  menu_.reset();
  engine_.reset();
}

const std::shared_ptr<Engine>& AppDelegate::engine() {
  // Created on the first call and the same one from then on, so the windows and the menu work with
  // one engine.
  if (!engine_) engine_ = Engine::create(*settings_);
  return engine_;
}

AppDelegate::Facts AppDelegate::currentFacts() {
  const auto& e = engine();
  Facts f;
  f.status = e->status();
  f.permissions = e->permissions();
  f.brokenBinding = e->actionStats().brokenBinding;
  f.lastActionFailed = e->lastActionFailed();
  f.sampleRateHz = e->sampleRateHz();
  f.triggerCount = e->triggerCount();
  return f;
}

void AppDelegate::applicationDidFinishLaunching() {
  // Where the desktop has no tray the application runs all the same, without a visible item.
  if (QSystemTrayIcon::isSystemTrayAvailable()) statusItem_ = std::make_unique<QSystemTrayIcon>();
  // The icon is set before show(), as Qt complains about a tray item shown without one. Without a
  // tray, only the state and its description are recorded.
  showGlyph(MenuBarGlyph::State::idle);
  if (statusItem_) statusItem_->show();

  buildMenu();
  if (statusItem_) {
    statusItem_->setContextMenu(menu_.get());
    // A status item opens its menu on a click: the left button as well as the right one, which
    // the tray already answers with the menu.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      // Only the plain click is handled, so the right button does not open the menu twice, and a
      // click while it is open leaves it alone.
      if (why != QSystemTrayIcon::Trigger || !menu_ || menu_->isVisible()) return;
      const QRect item = statusItem_->geometry();
      // QRect's bottom is its last row: for an item at 0 with height 24 it is 23, and the added 1
      // puts the menu on row 24, just below. Desktops that report no geometry get the menu at the
      // pointer.
      menu_->popup(item.isValid() ? item.bottomLeft() + QPoint(0, 1) : QCursor::pos());
    });
  }

  const auto& e = engine();
  // flash() restarts a QTimer, so this callback has to run on the thread this object lives on.
  e->onTrigger = [self = QPointer<AppDelegate>(this)] {
    if (!self) return;
    self->flash();
    if (self->onboardingWindow_) self->onboardingWindow_->model().noteTrigger();
  };

  // Deliveries are queued, as the run loop would deliver them: a render then sees the engine
  // after it finished publishing, never half way through.
  Engine* raw = e.get();
  // The status is read on delivery, so several quick changes all render the latest one. engine_
  // can be used directly because engine() has already created it above.
  connect(raw, &Engine::statusChanged, this, [this] { render(engine_->status()); }, Qt::QueuedConnection);
  // The first render is queued too, and so comes after the setEnabled() call at the end of this
  // method.
  QMetaObject::invokeMethod(this, [this] { render(engine_->status()); }, Qt::QueuedConnection);

  // The last value seen is kept so that a signal without a real change does not render again; it
  // starts from the engine's present value.
  seenLastActionFailed_ = raw->lastActionFailed();
  connect(raw, &Engine::lastActionFailedChanged, this, [this] {
    const bool now = engine_->lastActionFailed();
    if (seenLastActionFailed_ == now) return;
    seenLastActionFailed_ = now;
    render(engine_->status());
  }, Qt::QueuedConnection);

  // Of all the action statistics only the broken binding matters here, so other changes to them
  // cause no render.
  seenBrokenBinding_ = raw->actionStats().brokenBinding;
  connect(raw, &Engine::actionStatsChanged, this, [this] {
    const std::optional<BrokenBinding> now = engine_->actionStats().brokenBinding;
    if (seenBrokenBinding_ == now) return;
    seenBrokenBinding_ = now;
    render(engine_->status());
  }, Qt::QueuedConnection);

  seenPermissions_ = raw->permissions();
  connect(raw, &Engine::permissionsChanged, this, [this] {
    const PermissionState now = engine_->permissions();
    if (seenPermissions_ == now) return;
    seenPermissions_ = now;
    render(engine_->status());
  }, Qt::QueuedConnection);

  // Keeps the check mark right when the setting is changed from somewhere other than this menu.
  connect(settings_.get(), &AppSettings::enabledChanged, this, [this](bool on) {
    if (enableItem_) enableItem_->setChecked(on);
  }, Qt::QueuedConnection);

  // Comes after the connections, so that the status change it brings about is not missed.
  e->setEnabled(settings_->enabled());

  QTimer::singleShot(launchStepDelayMs, this, &AppDelegate::launchStep);
}

void AppDelegate::launchStep() {
  const QRectF frame = statusItem_ ? QRectF(statusItem_->geometry()) : QRectF();
  platform::writeStderr(positionLine(frame, settings_->enabled()));

  // Asking for calibration opens the settings window even when settings were not asked for.
  if (openSettingsOnLaunch_ || openCalibrationOnLaunch_) showSettings(openCalibrationOnLaunch_);

  // A step asked for at launch wins over the stored state. Otherwise unfinished onboarding starts
  // at its beginning, and finished onboarding comes back only at the permissions step, when at
  // least one is missing.
  if (openOnboardingAt_) {
    showOnboarding(*openOnboardingAt_);
  } else if (!settings_->onboardingCompleted()) {
    showOnboarding(OnboardingModel::Step::whatItDoes);
  } else {
    const PermissionState p = engine()->permissions();
    if (!p.accessibility || !p.inputMonitoring) showOnboarding(OnboardingModel::Step::permissions);
  }
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  flashWork_.stop();
  const auto& e = engine();
  // Stops the engine directly, without going through the menu's toggle of the setting.
  e->setEnabled(false);
  // A trigger still on its way from the accelerometer would hand its key combination to the
  // post queue after the drain below and be cut off half way, a modifier left down. Once the
  // sensor has stopped no trigger can come any more; the wait is bounded, so a wedged sensor
  // cannot keep the application from quitting.
  if (!e->waitForSensorQueue(std::chrono::milliseconds(quitSensorWaitMs))) {
    platform::systemLog("vesk: the sensor had not stopped when quitting; draining the post queue anyway");
  }
  e->drainPendingActions();
}

void AppDelegate::menuWillOpen() {
  // The appearance goes first, because refreshMenuText() picks the dot's colour from the one the
  // menu is wearing.
  if (menu_) wearAppearance(*menu_);
  engine()->refreshPermissions();
  refreshMenuText();
}

// ------------------------------------------------------------------ the menu

void AppDelegate::buildMenu() {
  menu_ = std::make_unique<StatusMenu>();
  wearAppearance(*menu_);
  connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen);

  // Lines that tell, in their own colours, not greyed like an item that cannot be chosen now.
  statusLine_ = menu_->addInfoLine(QStringLiteral("Off"), Tone::primary);

  enableItem_ = menu_->addAction(QStringLiteral("Enable detection"));
  enableItem_->setCheckable(true);
  enableItem_->setChecked(settings_->enabled());
  // The check mark follows the setting, never the click itself.
  connect(enableItem_, &QAction::triggered, this, [this] {
    // Qt has already flipped the check mark when this runs. With the setting off, a click checks
    // the item, this line unchecks it, and the queued enabledChanged checks it once the setting is
    // really on.
    enableItem_->setChecked(settings_->enabled());
    toggleEnabled();
  });

  menu_->addSeparator();

  bindingItem_ = menu_->addInfoLine(QStringLiteral("Double tap: nothing"), Tone::secondary);

  QAction* calibrate = menu_->addAction(QString::fromUtf8("Calibrate\u2026"));
  connect(calibrate, &QAction::triggered, this, &AppDelegate::openCalibration);

  QAction* settingsAction = menu_->addAction(QString::fromUtf8("Settings\u2026"));
  settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  connect(settingsAction, &QAction::triggered, this, &AppDelegate::openSettings);

  QAction* setup = menu_->addAction(QString::fromUtf8("Set up Vesk\u2026"));
  connect(setup, &QAction::triggered, this, &AppDelegate::openOnboarding);

  menu_->addSeparator();

  loginItem_ = menu_->addAction(QStringLiteral("Launch at Login"));
  loginItem_->setCheckable(true);
  connect(loginItem_, &QAction::triggered, this, &AppDelegate::toggleLogin);

  QAction* quitAction = menu_->addAction(QStringLiteral("Quit Vesk"));
  quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quitAction, &QAction::triggered, this, &AppDelegate::quit);
}

void AppDelegate::showGlyph(MenuBarGlyph::State state) {
  MenuBarGlyph::Image image = MenuBarGlyph::image(state);
  shownGlyph_ = state;
  shownAccessibilityText_ = image.accessibilityDescription;
  if (statusItem_) statusItem_->setIcon(image.icon);
}

void AppDelegate::render(const EngineStatus& status) {
  Facts f = currentFacts();
  // The caller's status replaces the one just read, so glyph and tooltip follow the argument;
  // refreshMenuText() below reads the facts again for itself.
  f.status = status;
  showGlyph(glyphState(f));
  tooltip_ = QString::fromUtf8("Vesk \u2014 ") + q(tooltipText(f));
  if (statusItem_) statusItem_->setToolTip(tooltip_);
  refreshMenuText();
}

void AppDelegate::flash() {
  // A second trigger during a flash starts the full interval anew, so the glyph stays until
  // flashMs after the last one.
  flashWork_.stop();
  showGlyph(MenuBarGlyph::State::firing);
  flashWork_.start();
}

void AppDelegate::refreshMenuText() {
  // A render may come when there is no menu; the items used below exist only once buildMenu() has
  // run.
  if (!menu_) return;
  const Facts f = currentFacts();
  statusLine_->setText(q(statusText(f)));
  statusLine_->setFont(Theme::font(13, Theme::medium));
  shownDotColor_ = statusDotColor(f);
  statusLine_->setIcon(dot(color(shownDotColor_, Theme::appearanceOf(menu_.get()))));

  const QFont bindingFont = Theme::font(11, Theme::regular, true);
  bindingItem_->setText(q(bindingText(settings_->bindings())));
  bindingItem_->setFont(bindingFont);

  loginItem_->setChecked(platform::loginItemStatus() == platform::LoginItemStatus::enabled);
  enableItem_->setChecked(settings_->enabled());
}

// ------------------------------------------------------------------ menu actions

void AppDelegate::toggleEnabled() { settings_->setEnabled(!settings_->enabled()); }

void AppDelegate::toggleLogin() {
  // Asks the platform rather than the item, whose check mark the click has already flipped.
  const bool wasEnabled = platform::loginItemStatus() == platform::LoginItemStatus::enabled;
  settings_->setLaunchAtLogin(!wasEnabled);
  // Reads the status again, as the change may have failed; the mark then shows what really holds,
  // and the error is told below.
  if (loginItem_) loginItem_->setChecked(platform::loginItemStatus() == platform::LoginItemStatus::enabled);
  if (const auto& error = settings_->launchAtLoginError()) {
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Vesk"), QStringLiteral("Vesk"));
    alert.setInformativeText(q(*error));
    alert.raise();
    alert.activateWindow();
    // Blocks this method until the alert is dismissed, but runs its own event loop, so queued
    // renders still arrive meanwhile.
    alert.exec();
  }
}

void AppDelegate::openCalibration() { showSettings(true); }
void AppDelegate::openSettings() { showSettings(false); }
void AppDelegate::openOnboarding() { showOnboarding(OnboardingModel::Step::whatItDoes); }

void AppDelegate::quit() { QCoreApplication::quit(); }

// ------------------------------------------------------------------ windows

void AppDelegate::showSettings(bool startCalibration) {
  // The controller is made once and kept, so later calls present the same window again.
  if (!settingsWindow_) {
    settingsWindow_ = std::make_unique<SettingsWindowController>(*settings_, engine());
    settingsWindow_->panel().openSetup = [self = QPointer<AppDelegate>(this)] {
      if (self) self->showOnboarding(OnboardingModel::Step::whatItDoes);
    };
  }
  settingsWindow_->present(startCalibration);
}

void AppDelegate::showOnboarding(OnboardingModel::Step step) {
  // An open window is moved to the step and brought up again; a hidden one is replaced by a new
  // controller below.
  if (onboardingWindow_ && onboardingWindow_->window()->isVisible()) {
    onboardingWindow_->model().setStep(step);
    onboardingWindow_->present();
    return;
  }
  auto controller = std::make_unique<OnboardingWindowController>(*settings_, engine(), step);
  controller->onFinish = [self = QPointer<AppDelegate>(this)] {
    if (!self) return;
    // The controller is still on the stack that finished it; let it go once that unwinds.
    if (OnboardingWindowController* done = self->onboardingWindow_.release()) {
      self->finishedOnboarding_ = done;
      done->deleteLater();
    }
  };
  // Stored before it is presented, because onFinish takes the controller out of this member.
  onboardingWindow_ = std::move(controller);
  onboardingWindow_->present();
}

}  // namespace vesk
