#pragma once
// The two springs of both windows and the one way every animated change is attached, with the
// short ease that stands in for them under Reduce Motion. Main thread only.
//
// Usage:
//   QVariantAnimation anim;                       // or any QVariantAnimation subclass
//   veskAnimation(anim, standardSpring(), Theme::machineReduceMotion());
//   anim.setStartValue(0.0); anim.setEndValue(1.0); anim.start();
//
//   AnimatedValue opacity(1.0);                   // a number that eases to each new target
//   connect(&opacity, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
//   opacity.animateTo(0.35, standardSpring(), Theme::machineReduceMotion());
//   painter.setOpacity(opacity.value());
//
// A spring moves past its target and settles back; its duration is the time until it stays
// within 0.1 % of the distance, after which it lands exactly on the target.
#include <QEasingCurve>
#include <QObject>
#include <QVariantAnimation>

namespace vesk {

struct Spring {
  double response = 0.28;        // seconds, the period of the undamped oscillation
  double dampingFraction = 0.83;
  double blendDuration = 0;

  bool operator==(const Spring&) const = default;
};

// Response 0.28 s, damping 0.83 (0.86 on systems before macOS 14; this build counts as later).
const Spring& standardSpring();
// Response 0.16 s, damping 0.85 (0.90 before macOS 14).
const Spring& pressSpring();

// Reduce Motion: an ease-in-out of 0.18 s, the cubic Bezier (0.42, 0, 0.58, 1).
inline constexpr int reducedMotionMs = 180;

// The fraction of the way a spring has come after `seconds` (0 at the start, overshooting 1
// when underdamped, 1 at rest).
double springProgress(const Spring& spring, double seconds);
// How long the spring takes to settle, in milliseconds (at least 1).
int springDurationMs(const Spring& spring);

// The curve and duration of `spring`, or the 0.18 s ease-in-out when `reduceMotion`.
QEasingCurve veskEasing(const Spring& spring, bool reduceMotion);
int veskDurationMs(const Spring& spring, bool reduceMotion);
// Gives `animation` that curve and duration.
void veskAnimation(QVariantAnimation& animation, const Spring& spring, bool reduceMotion);

// A number that animates to each target it is given; value() is read while painting.
class AnimatedValue final : public QObject {
  Q_OBJECT

 public:
  explicit AnimatedValue(double initial = 0, QObject* parent = nullptr);

  double value() const { return value_; }
  double target() const { return target_; }
  // Animates from the current value (mid-flight included) to `target`; nothing when it is
  // already the target.
  void animateTo(double target, const Spring& spring, bool reduceMotion);
  // Jumps to `value` at once, ending any animation.
  void set(double value);
  bool running() const;

 Q_SIGNALS:
  void valueChanged();

 private:
  QVariantAnimation animation_;
  double value_;
  double target_;
  // The spring and Reduce Motion the animation's curve and duration were last set for.
  bool shaped_ = false;
  Spring shapedFor_;
  bool shapedReduced_ = false;
};

}  // namespace vesk
