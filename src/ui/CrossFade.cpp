/*
 * Fades a widget out by hiding it at once and letting a Ghost, a child of the same parent, paint
 * its picture at falling opacity, while fadeVisible brings in the replacement. The short overload
 * fills in the spring and the motion setting and forwards to the long one. The picture has to be
 * taken before the widget is hidden, and the ghost owns the animation that drives it.
 */
#include "ui/CrossFade.hpp"

#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "ui/Theme.hpp"
#include "ui/Transitions.hpp"

namespace vesk {

namespace {

// The picture of a view on its way out, drawn at an opacity of its own.
class Ghost final : public QWidget {
 public:
  Ghost(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
    setObjectName(QStringLiteral("crossFadeGhost"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  void setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    // Clamping comes first, so a value of -0.02 right after 0 ends here without a repaint.
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(opacity_);
    p.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
  double opacity_ = 1;
};

}  // namespace

void crossFade(QWidget* going, QWidget* coming) {
  crossFade(going, coming, standardSpring(), Theme::machineReduceMotion());
}

void crossFade(QWidget* going, QWidget* coming, const Spring& spring, bool reduceMotion) {
  if (going == nullptr || coming == nullptr || going == coming) return;
  const QWidget* window = going->window();
  // A view that is itself a window counts as off screen, as it has no place in a parent for a
  // ghost to take.
  const bool onScreen = window != nullptr && window != going && window->isVisible() && going->isVisible();
  QWidget* parent = going->parentWidget();
  if (!onScreen || parent == nullptr) {
    going->hide();
    fadeVisible(coming, true, spring, reduceMotion);
    return;
  }
  // Taken while it still stands where it is, with what it shows now, and without a background
  // of its own: the parent's shows through it, as it did.
  QPixmap picture(going->size() * going->devicePixelRatioF());
  // At a ratio of 2, a 100 by 40 view fills 200 by 80 pixels; the ratio set here makes them draw
  // at 100 by 40 again.
  picture.setDevicePixelRatio(going->devicePixelRatioF());
  picture.fill(Qt::transparent);
  going->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  auto* ghost = new Ghost(std::move(picture), parent);
  ghost->setGeometry(going->geometry());
  ghost->show();
  ghost->raise();

  going->hide();
  fadeVisible(coming, true, spring, reduceMotion);

  auto* animation = new QVariantAnimation(ghost);
  veskAnimation(*animation, spring, reduceMotion);
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  QObject::connect(animation, &QVariantAnimation::valueChanged, ghost,
                   [ghost](const QVariant& v) { ghost->setOpacity(v.toDouble()); });
  // Deleted later, not at once: the signal comes from the animation, a child of the ghost, which
  // must outlive its own emission.
  QObject::connect(animation, &QVariantAnimation::finished, ghost, &QObject::deleteLater);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace vesk
