#include "ui/Transitions.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "ui/Card.hpp"
#include "ui/Theme.hpp"

namespace vesk {

ClipBox::ClipBox(QWidget* content, QMargins margins, QWidget* parent)
    : QWidget(parent), content_(content), margins_(margins) {
  const bool hidden = content->testAttribute(Qt::WA_WState_ExplicitShowHide) && content->testAttribute(Qt::WA_WState_Hidden);
  content_->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (hidden) {
    content_->hide();
    hide();
  } else {
    content_->show();
  }
  content_->installEventFilter(this);
}

int ClipBox::fullHeight(int width) const {
  const int inner = width - margins_.left() - margins_.right();
  const int content = content_->hasHeightForWidth() && inner > 0 ? content_->heightForWidth(inner) : content_->sizeHint().height();
  return content + margins_.top() + margins_.bottom();
}

int ClipBox::heightForWidth(int width) const { return fullHeight(width); }

QSize ClipBox::sizeHint() const {
  const int w = width() > 0 ? width() : content_->sizeHint().width();
  return {content_->sizeHint().width() + margins_.left() + margins_.right(), fullHeight(w)};
}

QSize ClipBox::minimumSizeHint() const {
  return {content_->minimumSizeHint().width() + margins_.left() + margins_.right(), 0};
}

bool ClipBox::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
  }
  if (event->type() == QEvent::ParentChange && !isWindow()) {
    setVisible(!(content_->testAttribute(Qt::WA_WState_ExplicitShowHide) && content_->testAttribute(Qt::WA_WState_Hidden)));
  }
  return QWidget::event(event);
}

bool ClipBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_) {
    switch (event->type()) {
      // A box not yet put in its place would show as a window of its own: it follows once it
      // has its parent.
      case QEvent::ShowToParent:
        if (!isWindow()) show();
        break;
      case QEvent::HideToParent:
        if (!isWindow()) hide();
        break;
      case QEvent::LayoutRequest:
        // The content's texts or parts changed what it needs.
        updateGeometry();
        QMetaObject::invokeMethod(this, &ClipBox::place, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ClipBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ClipBox::place() {
  const int inner = width() - margins_.left() - margins_.right();
  content_->setGeometry(margins_.left(), margins_.top(), inner, fullHeight(width()) - margins_.top() - margins_.bottom());
}

namespace {

constexpr const char* kAnimationName = "transitionAnimation";

// A height changed deep in a page reaches the page one layout at a time, each on a posted
// request; a frame drawn between two of them shows a card laid out in its old size around
// its new content, its lines squeezed over each other. So each step of a moving height is
// carried up to the top, and back down, before anything is drawn.
void settleLayouts(QWidget* from) {
  for (QWidget* w = from; w != nullptr; w = w->parentWidget()) QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
}


bool onScreen(const QWidget* widget) {
  const QWidget* window = widget->window();
  return window != nullptr && window != widget && window->isVisible();
}

// The transition state a widget keeps as a child object (these classes carry no meta-object
// of their own, so they are told apart by their C++ type, not by qobject_cast).
template <class State>
State* stateOf(QWidget* widget) {
  for (QObject* child : widget->children()) {
    if (auto* state = dynamic_cast<State*>(child)) return state;
  }
  return nullptr;
}

// The opacity of a widget between shown and hidden, kept by the widget (a child object) so
// that a new request starts where the last one has come to.
class TwoWayFade final : public QObject {
 public:
  static TwoWayFade* of(QWidget* widget) {
    if (auto* f = stateOf<TwoWayFade>(widget)) return f;
    return new TwoWayFade(widget);
  }

  void to(bool visible, const Spring& spring, bool reduceMotion, int delayMs) {
    if (!onScreen(widget_)) {
      animation_->stop();
      delay_.stop();
      const bool hid = !visible && !widget_->isHidden();
      target_ = visible;
      rest();
      widget_->setVisible(visible);
      if (hid && onHidden_) onHidden_();
      return;
    }
    const bool running = animation_->state() == QAbstractAnimation::Running || delay_.isActive();
    if (visible == target_ && (running || widget_->isHidden() != visible)) return;
    target_ = visible;
    if (!visible && widget_->isHidden()) return;
    double from = opacity();
    if (visible && widget_->isHidden()) {
      from = 0;
      widget_->show();
    }
    set(from);
    animation_->stop();
    delay_.stop();
    veskAnimation(*animation_, spring, reduceMotion);
    animation_->setStartValue(from);
    animation_->setEndValue(visible ? 1.0 : 0.0);
    if (delayMs > 0) {
      delay_.start(delayMs);
    } else {
      animation_->start();
    }
  }

  // Out of the layout now, with no fade.
  void hideAtOnce() {
    animation_->stop();
    delay_.stop();
    target_ = false;
    rest();
    widget_->hide();
  }

  // Transparent where it stands, until the next fade in.
  void holdTransparent() {
    animation_->stop();
    delay_.stop();
    target_ = false;
    set(0);
  }

  void setOnHidden(std::function<void()> onHidden) { onHidden_ = std::move(onHidden); }

 private:
  explicit TwoWayFade(QWidget* widget) : QObject(widget), widget_(widget), animation_(new QVariantAnimation(this)) {
    target_ = !widget->isHidden();
    animation_->setObjectName(QString::fromLatin1(kAnimationName));
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, animation_, [this] { animation_->start(); });
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { set(v.toDouble()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
      const bool hid = !target_ && !widget_->isHidden();
      if (!target_) widget_->hide();
      rest();
      if (hid && onHidden_) onHidden_();
    });
  }

  double opacity() const {
    if (effect_) return effect_->opacity();
    return widget_->isHidden() ? 0.0 : 1.0;
  }

  // The widget's opacity, and its card's shadow's, which is a widget of its own; in a ClipBox,
  // its room as well.
  void set(double value) {
    value = std::clamp(value, 0.0, 1.0);
    if (auto* box = qobject_cast<ClipBox*>(widget_->parentWidget())) {
      box->setMaximumHeight(static_cast<int>(std::lround(value * box->fullHeight(box->width()))));
      settleLayouts(box);
    }
    for (QWidget* w : {widget_, shadowOf(widget_)}) {
      if (w == nullptr) continue;
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
      if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
      }
      effect->setOpacity(value);
      if (w == widget_) effect_ = effect;
    }
  }

  // At rest the effects only cost drawing time.
  void rest() {
    if (auto* box = qobject_cast<ClipBox*>(widget_->parentWidget())) box->setMaximumHeight(QWIDGETSIZE_MAX);
    for (QWidget* w : {widget_, shadowOf(widget_)}) {
      if (w != nullptr && qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())) w->setGraphicsEffect(nullptr);
    }
    effect_ = nullptr;
  }

  static QWidget* shadowOf(QWidget* w) {
    auto* card = qobject_cast<Card*>(w);
    return card ? card->shadowWidget() : nullptr;
  }

  QWidget* widget_;
  QVariantAnimation* animation_;
  QTimer delay_;  // a fade asked for later: the widget holds where it is meanwhile
  QPointer<QGraphicsOpacityEffect> effect_;
  bool target_ = true;
  std::function<void()> onHidden_;
};

// The height of a disclosure's content between closed and open.
class Expansion final : public QObject {
 public:
  static Expansion* of(QWidget* widget) {
    if (auto* e = stateOf<Expansion>(widget)) return e;
    return new Expansion(widget);
  }

  void to(bool open, const Spring& spring, bool reduceMotion) {
    if (!onScreen(widget_)) {
      animation_->stop();
      open_ = open;
      widget_->setMaximumHeight(QWIDGETSIZE_MAX);
      widget_->setVisible(open);
      return;
    }
    const bool running = animation_->state() == QAbstractAnimation::Running;
    if (open == open_ && (running || widget_->isHidden() != open)) return;
    open_ = open;
    if (!open && widget_->isHidden()) return;
    int from = widget_->isHidden() ? 0 : widget_->height();
    if (open && widget_->isHidden()) {
      widget_->setMaximumHeight(0);
      widget_->show();
    }
    animation_->stop();
    veskAnimation(*animation_, spring, reduceMotion);
    animation_->setStartValue(double(from));
    animation_->setEndValue(open ? double(fullHeight()) : 0.0);
    animation_->start();
  }

 private:
  explicit Expansion(QWidget* widget) : QObject(widget), widget_(widget), animation_(new QVariantAnimation(this)) {
    open_ = !widget->isHidden();
    animation_->setObjectName(QString::fromLatin1(kAnimationName));
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      widget_->setMaximumHeight(std::max(0, static_cast<int>(std::lround(v.toDouble()))));
      settleLayouts(widget_);
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
      if (!open_) widget_->hide();
      widget_->setMaximumHeight(QWIDGETSIZE_MAX);
    });
  }

  // What the content needs at the width its layout gives it.
  int fullHeight() const {
    int width = widget_->width();
    if (QWidget* parent = widget_->parentWidget(); parent != nullptr && parent->layout() != nullptr)
      width = parent->layout()->contentsRect().width();
    if (widget_->hasHeightForWidth() && width > 0) return widget_->heightForWidth(width);
    return widget_->sizeHint().height();
  }

  QWidget* widget_;
  QVariantAnimation* animation_;
  bool open_ = true;
};

}  // namespace

void fadeVisible(QWidget* widget, bool visible) {
  fadeVisible(widget, visible, standardSpring(), Theme::machineReduceMotion());
}

void fadeVisible(QWidget* widget, bool visible, const Spring& spring, bool reduceMotion, int delayMs) {
  if (widget == nullptr) return;
  if (!visible) {
    TwoWayFade::of(widget)->hideAtOnce();
  } else if (widget->isHidden()) {
    TwoWayFade::of(widget)->to(true, spring, reduceMotion, delayMs);
  }
}

void fadeInOut(QWidget* widget, bool visible) {
  fadeInOut(widget, visible, standardSpring(), Theme::machineReduceMotion());
}

void fadeInOut(QWidget* widget, bool visible, const Spring& spring, bool reduceMotion, int delayMs) {
  if (widget != nullptr) TwoWayFade::of(widget)->to(visible, spring, reduceMotion, delayMs);
}

void whenFadedOut(QWidget* widget, std::function<void()> done) {
  if (widget != nullptr) TwoWayFade::of(widget)->setOnHidden(std::move(done));
}

void holdTransparent(QWidget* widget) {
  if (widget != nullptr) TwoWayFade::of(widget)->holdTransparent();
}

void expandVisible(QWidget* widget, bool open) {
  expandVisible(widget, open, standardSpring(), Theme::machineReduceMotion());
}

void expandVisible(QWidget* widget, bool open, const Spring& spring, bool reduceMotion) {
  if (widget != nullptr) Expansion::of(widget)->to(open, spring, reduceMotion);
}

}  // namespace vesk
