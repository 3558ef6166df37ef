#pragma once
// The first-run window: a 560 x 640 pt window titled "Set up Vesk" whose content is the
// OnboardingView, moved by its background and kept when closed. The user cannot resize it; it
// takes the view's height when a state needs more than 640 pt (growing downward, kept on the
// screen) and goes back when the state ends. The controller owns the
// window's model, starts the permission poll when the window is presented, runs the try-it
// pulse only while the visible, unminimised window shows that step, stops both timers when
// the window closes, and runs onFinish after Done closed it.
//
// Main thread only. The step subscription is queued, as the run loop would deliver it, and
// holds the controller through Qt's context object, so it does nothing once the controller
// is gone.
#include <QMargins>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "engine/PermissionState.hpp"
#include "onboarding/OnboardingModel.hpp"

class QWidget;

namespace vesk {

class AppSettings;
class Engine;
class OnboardingView;

class OnboardingWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr int windowWidth = 560;
  static constexpr int windowHeight = 640;  // wherever the content fits

  OnboardingWindowController(AppSettings& settings, std::shared_ptr<Engine> engine, OnboardingModel::Step startAt);
  ~OnboardingWindowController() override;
  OnboardingWindowController(const OnboardingWindowController&) = delete;
  OnboardingWindowController& operator=(const OnboardingWindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  OnboardingModel& model() { return *model_; }
  OnboardingView* view() const { return view_; }

  // Run after Done closed the window; closing without Done does not run it.
  std::function<void()> onFinish;

  // Shows and fronts the window, starts the poll (and the pulse on the try-it step), and
  // writes the window's place, step and permissions on standard error. Again while shown:
  // fronts it and writes the line again; no timer is doubled.
  void present();

  // "vesk: onboarding window at X,Y size WxH, step N, permissions input|-/ax|-" with its line feed.
  static std::string presentLine(int x, int y, int width, int height, OnboardingModel::Step step,
                                 const PermissionState& permissions);

  // The window's delegate callbacks.
  void windowWillClose();
  void windowDidMiniaturize();
  void windowDidDeminiaturize();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The view's height, at most the room the screen leaves the window and its frame.
  void followViewHeight(int height);
  // Fits the window to its screen again when it shows and when its frame changes.
  void fitToScreen(bool force);
  void stepDelivered(OnboardingModel::Step step);
  bool onScreen() const;

  std::unique_ptr<OnboardingModel> model_;
  std::unique_ptr<QWidget> window_;
  OnboardingView* view_ = nullptr;
  OnboardingModel::Step deliveredStep_;
  bool minimized_ = false;
  QMargins fittedMargins_;  // the frame the last fit allowed for
};

}  // namespace vesk
