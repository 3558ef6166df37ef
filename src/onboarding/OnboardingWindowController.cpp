#include "onboarding/OnboardingWindowController.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <unistd.h>

#include "engine/Engine.hpp"

namespace vesk {

// ------------------------------------------------------------------ model

std::optional<OnboardingModel::Step> OnboardingModel::stepFromRawValue(std::int64_t raw) {
  switch (raw) {
    case 0: return Step::whatItDoes;
    case 1: return Step::permissions;
    case 2: return Step::tryIt;
    default: return std::nullopt;
  }
}

OnboardingModel::OnboardingModel(AppSettings& settings, std::shared_ptr<Engine> engine, Step startAt)
    : settings_(settings), engine_(std::move(engine)), step_(startAt), permissions_(PermissionState::current()) {
  poll_.setInterval(1000);
  connect(&poll_, &QTimer::timeout, this, &OnboardingModel::pollPermissions);
  feltReset_.setSingleShot(true);
  feltReset_.setInterval(feltRecentlyMs);
  connect(&feltReset_, &QTimer::timeout, this, [this] {
    feltRecently_ = false;
    Q_EMIT feltChanged();
  });
}

void OnboardingModel::setStep(Step step) {
  if (step == step_) return;
  step_ = step;
  Q_EMIT stepChanged();
}

void OnboardingModel::noteTrigger() {
  if (step_ != Step::tryIt) return;
  feltCount_ += 1;
  feltRecently_ = true;
  pulse_ = 1.0;
  feltReset_.start();  // replaces a pending reset
  Q_EMIT feltChanged();
}

void OnboardingModel::startPolling() {
  if (poll_.isActive()) return;
  pollPermissions();
  poll_.start();
}

void OnboardingModel::stopPolling() {
  poll_.stop();
  feltReset_.stop();
}

void OnboardingModel::pollPermissions() {
  // Through the engine, so a grant seen here also arms detection.
  if (engine_) {
    engine_->refreshPermissions();
  }
  const PermissionState now = engine_ ? engine_->permissions() : PermissionState::current();
  if (now == permissions_) return;
  permissions_ = now;
  Q_EMIT permissionsChanged();
}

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
