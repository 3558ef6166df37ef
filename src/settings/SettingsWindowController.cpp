/*
 * Builds the one settings window around its view, restores its height and keeps it within the
 * screen. The window's event handlers hold no policy: they pass close, minimise, restore, show,
 * move and resize on to the controller, which starts or stops the tap monitor, ends a calibration,
 * fits the window or stores its frame. A stored frame is parsed in the constructor and contributes
 * its height alone. The panel model is shared by controller and view, so it has to be made before
 * the window and destroyed after it.
 */
#include "settings/SettingsWindowController.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <optional>
#include <sstream>

#include "engine/Engine.hpp"
#include "platform/Defaults.hpp"
#include "platform/Numbers.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsView.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/Theme.hpp"

namespace vesk {

// The top-level window: it hides instead of closing, and tells its controller when it closes,
// is minimised and is restored, and when its frame changes.
class SettingsWindow : public QWidget {
 public:
  explicit SettingsWindow(SettingsWindowController& controller) : controller_(controller) {
    // Frame writes are gathered: a drag reports many moves.
    frameSave_.setSingleShot(true);
    frameSave_.setInterval(250);
    QObject::connect(&frameSave_, &QTimer::timeout, &frameSave_, [this] { controller_.saveFrame(); });
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The window is kept: the next present() shows the same one.
    event->accept();
    // A move less than 250 ms old may still be waiting in the timer; it is cancelled and the frame
    // written now, so no save fires after the close.
    frameSave_.stop();
    controller_.saveFrame();
    controller_.windowWillClose();
  }

  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // Other state changes, such as maximising, arrive here too. Comparing the minimised bit before
    // and after lets through real transitions alone.
    const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState().testFlag(Qt::WindowMinimized);
    const bool is = windowState().testFlag(Qt::WindowMinimized);
    if (!was && is) controller_.windowDidMiniaturize();
    if (was && !is) controller_.windowDidDeminiaturize();
  }

  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // Forced, because the constructor has already recorded the margins and an unforced call would
    // return early if they had not changed.
    controller_.fitToScreen(true);
  }

  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    // The constructor sizes and places the window while it is hidden, and that must not count as a
    // user's move. Each start() restarts the timer, so the save comes 250 ms after the last event.
    if (isVisible()) frameSave_.start();
    if (isVisible()) controller_.fitToScreen(false);
  }

  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (isVisible()) frameSave_.start();
    if (isVisible()) controller_.fitToScreen(false);
  }

 private:
  SettingsWindowController& controller_;
  QTimer frameSave_;
};

namespace {

// "x y w h" as four whole numbers, or nothing.
std::optional<QRect> parseFrame(const std::string& text) {
  std::istringstream in(text);
  std::string parts[4];
  for (auto& p : parts) {
    if (!(in >> p)) return std::nullopt;
  }
  std::string extra;
  // A fifth word rejects the whole text, just as a missing one does.
  if (in >> extra) return std::nullopt;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    // Frames written by other builds may carry fractions; whole points are enough here.
    const auto d = platform::parseDouble(parts[i]);
    if (!d || *d < -1e6 || *d > 1e6) return std::nullopt;
    // The cast drops the fraction towards zero: "100 50 640.5 700.9" gives 100, 50, 640, 700.
    v[i] = static_cast<int>(*d);
  }
  return QRect(v[0], v[1], v[2], v[3]);
}

}  // namespace

// The engine parameter is moved from in the initialiser list, so the body has to use engine_.
SettingsWindowController::SettingsWindowController(AppSettings& settings, std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), panel_(std::make_unique<PanelModel>()), window_(std::make_unique<SettingsWindow>(*this)) {
  QWidget& w = *window_;
  w.setObjectName(QStringLiteral("settingsWindow"));
  w.setWindowTitle(QStringLiteral("Vesk"));
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  w.setMinimumSize(SettingsView::contentWidth, minimumHeight);
  w.setMaximumSize(SettingsView::contentWidth, maximumHeight);

  auto* layout = new QVBoxLayout(&w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  SettingsView::Options options;
  options.dark = Theme::machineAppearance() == Appearance::dark;
  view_ = new SettingsView(settings, engine_, *panel_, options);
  layout->addWidget(view_);

  // The kept frame gives the size; the window opens centred all the same.
  int height = initialHeight;
  if (const auto kept = platform::Defaults::standard()->string(frameDefaultsKey())) {
    if (const auto frame = parseFrame(*kept); frame && frame->height() > 0) {
      // A kept height of 5000 becomes 4000 and one of 200 becomes 380; a missing, unreadable or
      // non-positive one leaves 680.
      height = std::clamp(frame->height(), minimumHeight, maximumHeight);
    }
  }
  // Never taller than the screen leaves room for, title bar included.
  const int tallest = ScreenFit::tallestContent(&w);
  // The minimum has to give way as well, or Qt would hold the window at 380. With room for 300
  // both limits become 300; with room for 600 they are 380 and 600, and a height of 680 opens at
  // 600.
  w.setMinimumHeight(std::min(minimumHeight, tallest));
  w.setMaximumHeight(std::min(maximumHeight, tallest));
  w.resize(SettingsView::contentWidth, std::min(height, tallest));
  fittedMargins_ = ScreenFit::frameMargins(&w);
  ScreenFit::place(&w, ScreenFit::Placement::centred);
}

void SettingsWindowController::fitToScreen(bool force) {
  QWidget& w = *window_;
  const QMargins margins = ScreenFit::frameMargins(&w);
  // During an ordinary drag the margins stay the same, so the window is not pulled back while the
  // user moves it partly off the screen.
  if (!force && margins == fittedMargins_) return;
  // Stored before the resize and the placement below, whose own move and resize events call this
  // method again and then return at the check above.
  fittedMargins_ = margins;
  const int tallest = ScreenFit::tallestContent(&w);
  // Worked out from the constants each time, not from the current limits, so a window squeezed on
  // a small screen gets its range back on a larger one.
  w.setMinimumHeight(std::min(minimumHeight, tallest));
  w.setMaximumHeight(std::min(maximumHeight, tallest));
  if (w.height() > tallest) w.resize(w.width(), tallest);
  ScreenFit::place(&w, ScreenFit::Placement::keptInside);
}

SettingsWindowController::~SettingsWindowController() {
  panel_->monitor().stop();
  // The window and its view go before the panel model they observe.
  window_.reset();
}

QWidget* SettingsWindowController::window() const { return window_.get(); }

std::string SettingsWindowController::frameDefaultsKey() { return "NSWindow Frame " + std::string(frameAutosaveName); }

void SettingsWindowController::present(bool startCalibration) {
  engine_->refreshShortcutCatalog();
  // The appearance may have changed since the window was made or last shown.
  view_->setAppearance(Theme::machineAppearance());
  QWidget& w = *window_;
  // Clears the minimised bit alone, so a maximised state survives the restore.
  if (w.windowState().testFlag(Qt::WindowMinimized)) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  w.show();
  w.raise();
  w.activateWindow();
  panel_->monitor().start(engine_);
  if (startCalibration) {
    // The section is switched first, so the Calibration page is already behind the sheet when it
    // comes up.
    panel_->setSection(SettingsSection::calibration);
    panel_->setShowCalibration(true);
  }
}

std::string SettingsWindowController::debugState() const {
  // Qt still reports a minimised window as visible, hence the second test.
  const bool visible = window_->isVisible() && !window_->windowState().testFlag(Qt::WindowMinimized);
  return std::string("polling=") + (panel_->monitor().polling() ? "true" : "false") + " visible=" + (visible ? "true" : "false");
}

void SettingsWindowController::windowWillClose() {
  panel_->monitor().stop();
  endAnyCalibration();
}

// Minimising pauses the polling alone; unlike closing, it leaves a calibration sheet up.
void SettingsWindowController::windowDidMiniaturize() { panel_->monitor().stop(); }

void SettingsWindowController::windowDidDeminiaturize() { panel_->monitor().start(engine_); }

void SettingsWindowController::endAnyCalibration() {
  // The panel's flag stands for a calibration in progress, so closing without a sheet never
  // reaches the engine.
  if (!panel_->showCalibration()) return;
  panel_->setShowCalibration(false);
  engine_->endCalibration(std::nullopt);
}

void SettingsWindowController::saveFrame() {
  // geometry() leaves out the title bar, matching the resize() in the constructor; a height taken
  // with the frame would grow on every run.
  const QRect g = window_->geometry();
  const std::string text = std::to_string(g.x()) + " " + std::to_string(g.y()) + " " + std::to_string(g.width()) + " " +
                           std::to_string(g.height());
  auto defaults = platform::Defaults::standard();
  if (defaults->string(frameDefaultsKey()) != text) defaults->setString(frameDefaultsKey(), text);
}

}  // namespace vesk
