#include "onboarding/OnboardingWindowController.hpp"

#include <QEvent>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>

#include "engine/Engine.hpp"
#include "onboarding/OnboardingView.hpp"
#include "platform/WriteAll.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/Theme.hpp"

namespace vesk {

OnboardingWindowController::OnboardingWindowController(AppSettings& settings, std::shared_ptr<Engine> engine,
                                                       OnboardingModel::Step startAt)
    : model_(std::make_unique<OnboardingModel>(settings, std::move(engine), startAt)),
      window_(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                     Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint)),
      deliveredStep_(startAt) {
  window_->setObjectName(QStringLiteral("onboardingWindow"));
  window_->setWindowTitle(QStringLiteral("Set up Vesk"));
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  window_->setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new OnboardingView(*model_, window_.get());
  layout->addWidget(view_);
  // Never taller than the screen leaves room for, title bar included; the view scrolls.
  window_->setFixedSize(windowWidth, std::min(view_->shownHeight(), ScreenFit::tallestContent(window_.get())));
  fittedMargins_ = ScreenFit::frameMargins(window_.get());
  connect(view_, &OnboardingView::heightChanged, this, &OnboardingWindowController::followViewHeight);
  Theme::apply(window_.get(), Theme::machineAppearance());
  window_->installEventFilter(this);
  ScreenFit::place(window_.get(), ScreenFit::Placement::centred);

  // The step subscription: repeated values are dropped, deliveries come through the event loop.
  connect(model_.get(), &OnboardingModel::stepChanged, this, [this] {
    const OnboardingModel::Step step = model_->step();
    QMetaObject::invokeMethod(this, [this, step] { stepDelivered(step); }, Qt::QueuedConnection);
  });

  model_->onComplete = [self = QPointer<OnboardingWindowController>(this)] {
    if (!self) return;
    self->window_->close();
    // onFinish may drop this controller; run a copy and touch nothing afterwards.
    if (auto finish = self->onFinish) finish();
  };
}

OnboardingWindowController::~OnboardingWindowController() {
  if (window_) window_->removeEventFilter(this);
  model_->onComplete = nullptr;
  // The view observes the model, so it goes first.
  window_.reset();
}

std::string OnboardingWindowController::presentLine(int x, int y, int width, int height, OnboardingModel::Step step,
                                                    const PermissionState& permissions) {
  return "vesk: onboarding window at " + std::to_string(x) + "," + std::to_string(y) + " size " +
         std::to_string(width) + "x" + std::to_string(height) + ", step " +
         std::to_string(OnboardingModel::number(step)) + ", permissions " +
         (permissions.inputMonitoring ? "input" : "-") + "/" + (permissions.accessibility ? "ax" : "-") + "\n";
}

void OnboardingWindowController::present() {
  Theme::apply(window_.get(), Theme::machineAppearance());
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
  minimized_ = false;
  model_->startPolling();
  if (model_->step() == OnboardingModel::Step::tryIt) model_->startFeedback();
  // The content fills the whole window, title bar included, so the window's size is the
  // content's; the origin is that of the frame.
  const QPoint origin = window_->frameGeometry().topLeft();
  const QSize size = window_->size();
  platform::writeStderr(
      presentLine(origin.x(), origin.y(), size.width(), size.height(), model_->step(), model_->permissions()));
}

void OnboardingWindowController::followViewHeight(int height) {
  const int fitted = std::min(height, ScreenFit::tallestContent(window_.get()));
  if (window_->height() != fitted || window_->minimumHeight() != fitted) window_->setFixedSize(windowWidth, fitted);
  // Grown downward from where the user left it, but never past the bottom of the screen.
  if (window_->isVisible()) ScreenFit::place(window_.get(), ScreenFit::Placement::keptInside);
}

void OnboardingWindowController::fitToScreen(bool force) {
  const QMargins margins = ScreenFit::frameMargins(window_.get());
  if (!force && margins == fittedMargins_) return;
  fittedMargins_ = margins;
  followViewHeight(view_->shownHeight());
}

bool OnboardingWindowController::onScreen() const { return window_->isVisible() && !minimized_; }

void OnboardingWindowController::stepDelivered(OnboardingModel::Step step) {
  if (step == deliveredStep_) return;
  deliveredStep_ = step;
  if (!onScreen()) return;
  if (step == OnboardingModel::Step::tryIt) {
    model_->startFeedback();
  } else {
    model_->stopFeedback();
  }
}

void OnboardingWindowController::windowWillClose() { model_->stopPolling(); }

void OnboardingWindowController::windowDidMiniaturize() {
  minimized_ = true;
  model_->stopFeedback();
}

void OnboardingWindowController::windowDidDeminiaturize() {
  minimized_ = false;
  if (model_->step() == OnboardingModel::Step::tryIt) model_->startFeedback();
}

bool OnboardingWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get()) {
    if (event->type() == QEvent::Close) {
      windowWillClose();
    } else if (event->type() == QEvent::Show) {
      fitToScreen(true);
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
      // The window system framed the window, or framed it anew.
      if (window_->isVisible()) fitToScreen(false);
    } else if (event->type() == QEvent::WindowStateChange) {
      // Decided from the window state: show and hide events also come with minimising on
      // some platforms.
      const bool nowMinimized = window_->windowState().testFlag(Qt::WindowMinimized);
      if (nowMinimized && !minimized_) {
        windowDidMiniaturize();
      } else if (!nowMinimized && minimized_) {
        windowDidDeminiaturize();
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vesk
