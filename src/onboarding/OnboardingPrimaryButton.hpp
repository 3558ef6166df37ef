#pragma once
// The filled amber button of the first-run footer (Continue and Done): its label in 13 pt
// semibold white, 22 pt either side, 30 pt tall, on a continuous rounded rectangle of radius 8;
// dimmed when disabled (label at 0.85, fill at 0.45), scaled to 0.96 while pressed with the
// press spring (a 0.18 s ease under Reduce Motion). The whole rectangle of at least 40 x 40 pt
// takes clicks. Reached with Tab, it wears a focus ring; focused by the window (the default
// button), it does not. It reads its own text and state, writes nothing, and redraws on press,
// release, enable, focus and while its press animation runs. Main thread only.
#include <QAbstractButton>

#include "ui/Motion.hpp"

namespace vesk {

class OnboardingPrimaryButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int labelHeight = 30;
  static constexpr int horizontalPadding = 22;
  static constexpr double cornerRadius = 8;
  static constexpr int minimumHit = 40;
  static constexpr double pressedScale = 0.96;

  explicit OnboardingPrimaryButton(const QString& text, QWidget* parent = nullptr);

  // The visible rounded rectangle, unscaled, in widget coordinates.
  QRectF chromeRect() const;
  double scale() const { return scale_.value(); }
  double fillOpacity() const { return isEnabled() ? 1.0 : 0.45; }
  double labelOpacity() const { return isEnabled() ? 1.0 : 0.85; }
  // Whether the focus ring is drawn: focused from the keyboard's Tab.
  bool showsFocusRing() const { return hasFocus() && tabbedTo_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool tabbedTo_ = false;
  AnimatedValue scale_{1.0};
};

}  // namespace vesk
