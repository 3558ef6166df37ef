#pragma once
// The try-it step's ring display: outer ring, inner disc and glyph on one centre in a box
// 110 pt tall. The outer ring and the disc grow and brighten with the pulse it is shown
// (following it with the press spring), the glyph cross-fades from the resting mark to a white
// checkmark while a double tap was just felt (the standard spring); under Reduce Motion nothing
// scales and the springs are the short ease. Only the ring's own square redraws at frame rate,
// opaque over the card it lies on. Main thread only.
#include <QWidget>

#include "ui/Motion.hpp"

namespace vesk {

class TryItRingFace;

class TryItRing final : public QWidget {
  Q_OBJECT
  // What the ring shows, for the step's tests.
  Q_PROPERTY(double pulse READ pulse)
  Q_PROPERTY(bool feltRecently READ feltRecently)

 public:
  // How far the widget reaches above and below the 110 pt box, for the outer ring at full pulse.
  static constexpr int overflow = 6;

  explicit TryItRing(QWidget* parent);

  double pulse() const { return pulseShown_; }
  bool feltRecently() const { return feltShown_; }

  // A new pulse, every frame while it fades: follows it with the press spring.
  void showPulse(double pulse, bool animate);
  // A knock felt, or its moment over: the checkmark comes or goes with the standard spring.
  void showFelt(bool feltRecently, bool animate);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect ringBounds() const;
  void drawRings(QPainter& p) const;

  TryItRingFace* face_ = nullptr;
  AnimatedValue pulse_{0};
  AnimatedValue felt_{0};
  double pulseShown_ = 0;
  bool feltShown_ = false;
  bool reduceMotion_ = false;
};

}  // namespace vesk
