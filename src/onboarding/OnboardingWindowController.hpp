#pragma once
// The first-run window's controller and model. The steps' content comes with the first-run
// window itself; until then the window is a shell with the right title and size whose model
// keeps the step, polls the permissions and counts felt taps, so the launch requests, the
// menu and the engine's triggers all reach a real window.
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/PermissionState.hpp"
#include "onboarding/OnboardingModel.hpp"

class QWidget;

namespace vesk {

class AppSettings;
class Engine;

class OnboardingWindowController : public QObject {
  Q_OBJECT

 public:
  OnboardingWindowController(AppSettings& settings, std::shared_ptr<Engine> engine, OnboardingModel::Step startAt);
  ~OnboardingWindowController() override;
  OnboardingWindowController(const OnboardingWindowController&) = delete;
  OnboardingWindowController& operator=(const OnboardingWindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  OnboardingModel& model() { return model_; }

  // Run after the user finished the flow and the window closed; closing without finishing
  // does not run it.
  std::function<void()> onFinish;

  // Brings the window to the front, starts the permission poll and reports the window's
  // place, step and permissions on standard error.
  void present();
  // The user finished the flow: the window closes, then onFinish runs.
  void finish();

  // "vesk: onboarding window at X,Y size WxH, step N, permissions input|-/ax|-" with its line feed.
  static std::string presentLine(int x, int y, int width, int height, OnboardingModel::Step step,
                                 const PermissionState& permissions);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  OnboardingModel model_;
  std::unique_ptr<QWidget> window_;
};

}  // namespace vesk
