#include "ui/Transitions.hpp"

#include <QGraphicsOpacityEffect>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

#include "ui/Theme.hpp"

namespace vesk {

void fadeVisible(QWidget* widget, bool visible) {
  fadeVisible(widget, visible, standardSpring(), Theme::machineReduceMotion());
}

void fadeVisible(QWidget* widget, bool visible, const Spring& spring, bool reduceMotion, int delayMs) {
  if (widget == nullptr) return;
  if (!visible) {
    if (qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())) widget->setGraphicsEffect(nullptr);
    widget->hide();
    return;
  }
  if (!widget->isHidden()) return;
  const QWidget* window = widget->window();
  const bool onScreen = window != nullptr && window != widget && window->isVisible();
  widget->show();
  if (!onScreen) return;  // nothing to watch: it is simply there when the window shows

  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(0);
  widget->setGraphicsEffect(effect);
  auto* animation = new QVariantAnimation(widget);
  veskAnimation(*animation, spring, reduceMotion);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                   [effect](const QVariant& v) { effect->setOpacity(std::clamp(v.toDouble(), 0.0, 1.0)); });
  // At rest the effect only costs drawing time; it goes once the fade is over.
  QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, effect] {
    if (widget->graphicsEffect() == effect) widget->setGraphicsEffect(nullptr);
  });
  if (delayMs > 0) {
    QTimer::singleShot(delayMs, animation, [animation] { animation->start(QAbstractAnimation::DeleteWhenStopped); });
  } else {
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

}  // namespace vesk
