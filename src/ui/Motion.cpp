#include "ui/Motion.hpp"

#include <QPointF>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk {
namespace {

constexpr double kSettled = 0.001;

// QEasingCurve takes a plain function, so each spring has its own.
template <const Spring& (*S)()>
qreal springCurve(qreal progress) {
  if (progress >= 1) return 1;
  const double seconds = progress * springDurationMs(S()) / 1000.0;
  return springProgress(S(), seconds);
}

QEasingCurve reducedCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

}  // namespace

const Spring& standardSpring() {
  static const Spring s{0.28, 0.83, 0};
  return s;
}

const Spring& pressSpring() {
  static const Spring s{0.16, 0.85, 0};
  return s;
}

double springProgress(const Spring& spring, double seconds) {
  if (seconds <= 0) return 0;
  const double omega = 2 * std::numbers::pi / std::max(spring.response, 1e-3);
  const double zeta = std::max(spring.dampingFraction, 0.0);
  if (zeta < 1) {
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * seconds);
    return 1 - decay * (std::cos(wd * seconds) + zeta * omega / wd * std::sin(wd * seconds));
  }
  // Critically damped or beyond: no overshoot.
  return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
}

int springDurationMs(const Spring& spring) {
  const double omega = 2 * std::numbers::pi / std::max(spring.response, 1e-3);
  const double zeta = std::clamp(spring.dampingFraction, 0.05, 0.999);
  // Underdamped, the distance left stays under exp(-zeta omega t) / sqrt(1 - zeta^2); past
  // this time it is within kSettled.
  const double amplitude = 1 / std::sqrt(1 - zeta * zeta);
  const double seconds = std::log(amplitude / kSettled) / (zeta * omega);
  return std::max(1, static_cast<int>(std::ceil(seconds * 1000)));
}

QEasingCurve veskEasing(const Spring& spring, bool reduceMotion) {
  if (reduceMotion) return reducedCurve();
  QEasingCurve curve;
  if (spring == pressSpring()) {
    curve.setCustomType(&springCurve<pressSpring>);
  } else if (spring == standardSpring()) {
    curve.setCustomType(&springCurve<standardSpring>);
  } else {
    // Only the two shared springs are used; anything else eases like the standard one.
    curve.setCustomType(&springCurve<standardSpring>);
  }
  return curve;
}

int veskDurationMs(const Spring& spring, bool reduceMotion) {
  if (reduceMotion) return reducedMotionMs;
  return springDurationMs(spring == pressSpring() ? pressSpring() : standardSpring());
}

void veskAnimation(QVariantAnimation& animation, const Spring& spring, bool reduceMotion) {
  animation.setEasingCurve(veskEasing(spring, reduceMotion));
  animation.setDuration(veskDurationMs(spring, reduceMotion));
}

AnimatedValue::AnimatedValue(double initial, QObject* parent)
    : QObject(parent), value_(initial), target_(initial) {
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    value_ = v.toDouble();
    Q_EMIT valueChanged();
  });
  connect(&animation_, &QVariantAnimation::finished, this, [this] {
    value_ = target_;
    Q_EMIT valueChanged();
  });
}

void AnimatedValue::animateTo(double target, const Spring& spring, bool reduceMotion) {
  if (target == target_) return;
  // Setting the ends of an animation works out a value at its time between the new ends, and
  // starting it over the start value, which is the value already shown: neither is a step of
  // the movement, and each would be drawn. The first step comes with the next tick of the
  // animation timer.
  const QSignalBlocker quiet(&animation_);
  target_ = target;
  // A value may be given a new target on every frame (the first-run ring's pulse follows its
  // model so): the curve is set only when it changes, and a running animation is taken back
  // to its start rather than stopped and started, which takes it off Qt's animation timer and
  // back on through a queued call.
  if (!shaped_ || spring != shapedFor_ || reduceMotion != shapedReduced_) {
    veskAnimation(animation_, spring, reduceMotion);
    shaped_ = true;
    shapedFor_ = spring;
    shapedReduced_ = reduceMotion;
  }
  animation_.setStartValue(value_);
  animation_.setEndValue(target);
  if (animation_.state() == QAbstractAnimation::Running) {
    animation_.setCurrentTime(0);
  } else {
    animation_.start();
  }
}

void AnimatedValue::set(double value) {
  animation_.stop();
  target_ = value;
  if (value_ == value) return;
  value_ = value;
  Q_EMIT valueChanged();
}

bool AnimatedValue::running() const { return animation_.state() == QAbstractAnimation::Running; }

}  // namespace vesk
