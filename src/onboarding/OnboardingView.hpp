#pragma once
// The first-run window's root view, 560 pt wide on the window background: the header (the
// app mark, "Welcome to Vesk" and the lead), the step indicator, the current step's content,
// and the footer with the launch-at-login checkbox or text on the left and Back and Continue
// or Done on the right (Back on Escape, Continue or Done on Return). It reads the model (step,
// grants, everything the steps show) and the login item for the try-it footer text; it writes
// the step through the model's advance(), back() and done(). The step's content is built anew
// when the step changes; everything else updates on the model's changes.
//
// It is 640 pt tall wherever its content fits in that; a state whose texts need more (a long
// stalled-grant explanation, the not-listening sentence with its Relaunch button, a failed
// login change's note) makes it taller, down to the height its content needs. It fits the state
// shown: a part that folds in or out takes the height along frame by frame, and any other
// change of height on screen eases there, so the window never jumps. No text is squeezed or
// drawn over another, and the last card keeps room for its shadow above the footer. Its window
// follows through heightChanged; a window shorter than that (a small screen) scrolls everything
// above the footer, whose buttons stay in reach, with its bar over the right margin.
//
// Keyboard: the primary button (Continue, or Done on the last step) holds the focus, so Space
// and Return press it; Back takes the focus only from Tab. While Continue is disabled the view
// itself holds the focus, so Space presses nothing.
//
// It runs without a controller or timers: give it a model and an appearance and render it.
// Main thread only.
#include <QWidget>

#include "onboarding/OnboardingModel.hpp"
#include "ui/Motion.hpp"
#include "ui/Theme.hpp"

class QHBoxLayout;
class QImage;
class QScrollArea;
class QScrollBar;
class QShortcut;
class QVBoxLayout;

namespace vesk {

class LaunchAtLoginToggle;
class OnboardingPrimaryButton;
class StepIndicator;
class ThemedLabel;
class VeskButton;

class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int viewWidth = 560;
  static constexpr int viewHeight = 640;
  static constexpr int sideMargin = 28;
  // Between the bottom of the step's last card and the footer: room for its shadow to fade.
  static constexpr int shadowRoom = 22;

  explicit OnboardingView(OnboardingModel& model, QWidget* parent = nullptr);

  OnboardingModel& model() const { return model_; }

  // The height the current state needs: 640 pt, or more when its content needs more.
  int fittedHeight() const;
  // The height the view asks its window for: the fitted height, or where a change of it is
  // heading while it eases there.
  int shownHeight() const;
  // Whether the shown height is still easing to a new fitted height.
  bool heightMoving() const { return shownHeight_.running(); }

  // The try-it footer's text for the login item's state.
  static QString loginText(bool enabled);

  // The view for `model` in `appearance`, laid out off screen at its fitted height and captured
  // as a Retina screen would (device pixel ratio 2: 1120 x 1280 pixels at 640 pt).
  static QImage renderImage(OnboardingModel& model, Appearance appearance);

  QWidget* content() const { return content_; }
  // What scrolls when the window is too short: header, step indicator and step content.
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* scrollBar() const { return scroller_; }
  StepIndicator* stepIndicator() const { return indicator_; }
  VeskButton* backButton() const { return back_; }
  OnboardingPrimaryButton* continueButton() const { return continue_; }
  OnboardingPrimaryButton* doneButton() const { return done_; }
  LaunchAtLoginToggle* launchAtLoginToggle() const { return toggle_; }
  ThemedLabel* loginLabel() const { return loginLabel_; }

 Q_SIGNALS:
  void heightChanged(int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showStep();
  void refreshFooter();
  void fit();
  void focusPrimary();
  bool transitionRunning() const;

  OnboardingModel& model_;
  StepIndicator* indicator_;
  QVBoxLayout* contentSlot_;
  QWidget* content_ = nullptr;
  QHBoxLayout* footer_;
  LaunchAtLoginToggle* toggle_ = nullptr;
  ThemedLabel* loginLabel_;
  VeskButton* back_;
  OnboardingPrimaryButton* continue_;
  OnboardingPrimaryButton* done_;
  OnboardingModel::Step shownStep_;
  QScrollArea* scroll_;
  QWidget* body_;
  QWidget* scroller_;
  AnimatedValue shownHeight_{double(viewHeight)};
  bool painted_ = false;
};

}  // namespace vesk
