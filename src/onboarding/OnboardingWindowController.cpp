#include "onboarding/OnboardingWindowController.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <unistd.h>

#include "engine/Engine.hpp"

namespace vesk {

// ------------------------------------------------------------------ controller

OnboardingWindowController::OnboardingWindowController(AppSettings& settings, std::shared_ptr<Engine> engine,
                                                       OnboardingModel::Step startAt)
    : model_(settings, std::move(engine), startAt), window_(std::make_unique<QWidget>()) {
  window_->setWindowTitle(QStringLiteral("Set up Vesk"));
  window_->setFixedSize(560, 640);
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  window_->installEventFilter(this);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

OnboardingWindowController::~OnboardingWindowController() {
  if (window_) window_->removeEventFilter(this);
}

bool OnboardingWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) model_.stopPolling();
  return QObject::eventFilter(watched, event);
}

std::string OnboardingWindowController::presentLine(int x, int y, int width, int height, OnboardingModel::Step step,
                                                    const PermissionState& permissions) {
  return "vesk: onboarding window at " + std::to_string(x) + "," + std::to_string(y) + " size " +
         std::to_string(width) + "x" + std::to_string(height) + ", step " +
         std::to_string(OnboardingModel::rawValue(step) + 1) + ", permissions " +
         (permissions.inputMonitoring ? "input" : "-") + "/" + (permissions.accessibility ? "ax" : "-") + "\n";
}

void OnboardingWindowController::present() {
  window_->show();
  window_->raise();
  window_->activateWindow();
  model_.startPolling();
  // The content fills the whole window, title bar included, so the window's size is the
  // content's; the origin is that of the frame.
  const QPoint origin = window_->frameGeometry().topLeft();
  const QSize size = window_->size();
  const std::string line = presentLine(origin.x(), origin.y(), size.width(), size.height(), model_.step(),
                                       model_.permissions());
  // One write, so the line never interleaves with another thread's output.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void OnboardingWindowController::finish() {
  window_->close();
  // onFinish may drop this controller; run a copy and touch nothing afterwards.
  if (auto callback = onFinish) callback();
}

}  // namespace vesk
