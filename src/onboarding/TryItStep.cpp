#include "onboarding/TryItStep.hpp"

#include <QGraphicsOpacityEffect>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QTimer>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "emit/VeskAction.hpp"
#include "engine/AppSettings.hpp"
#include "onboarding/KeyCaps.hpp"
#include "onboarding/OnboardingCard.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "ui/Card.hpp"
#include "ui/Motion.hpp"
#include "ui/PoolTask.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/VeskButton.hpp"
#include "ui/ViewPresenter.hpp"

namespace vesk {

namespace {

// The rings' square of the ring display, painted opaque over the card's surface it lies on:
// its frames leave the card, its shadow and the texts around it alone. Each frame is drawn
// into an image as one task of the thread pool (see TraceView: the raster engine's own slices
// for the pool cost more than the drawing) and put on screen at once past Qt's repaint
// (ViewPresenter), or left to Qt where something else paints over the square.
class RingFace final : public QWidget {
 public:
  RingFace(std::function<void(QPainter&)> draw, QWidget* parent)
      : QWidget(parent), draw_(std::move(draw)), presenter_(*this) {
    setObjectName(QStringLiteral("tryItRingFace"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // The rings changed: drawn now and put on screen, or on the next paint.
  void redraw() {
    const qreal dpr = image_.devicePixelRatio();
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    if (!isVisible() || image_.isNull() || pixels != image_.size() || stale_) {
      stale_ = true;
      update();
      return;
    }
    drawImage();
    const QRect all = rect();
    if (!presenter_.present(image_, std::span<const QRect>(&all, 1))) update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // A repaint of the whole square (a new appearance repaints the window) looks it up afresh.
    if (event->rect().contains(rect())) surface_.reset();
    QPainter p(this);
    if (fitFrameToDevice(image_, p, size())) stale_ = true;
    if (stale_) drawImage();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), image_);
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
      surface_.reset();
      stale_ = true;
    }
    QWidget::changeEvent(event);
  }

 private:
  void drawImage() {
    // Looked up through the ancestors' properties once, not on every frame.
    if (!surface_) surface_ = Theme::palette(Theme::appearanceOf(this)).controlBackground;
    const QColor surface = *surface_;
    const QPoint at = pos();
    runAsOnePoolTask([&] {
      image_.fill(surface);
      QPainter q(&image_);
      // In the ring display's coordinates, as the rings are laid out there.
      q.translate(-at);
      draw_(q);
    });
    stale_ = false;
  }

  std::function<void(QPainter&)> draw_;
  QImage image_;
  bool stale_ = true;  // the rings changed since image_ was drawn
  std::optional<QColor> surface_;
  ViewPresenter presenter_;
};

// The ring display: outer ring, inner disc and glyph on one centre in a box 110 pt tall.
class Ring final : public QWidget {
  Q_OBJECT
  // What the ring shows, for the step's tests.
  Q_PROPERTY(double pulse READ pulse)
  Q_PROPERTY(bool feltRecently READ feltRecently)

 public:
  static constexpr int overflow = 6;

  explicit Ring(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tryItRing"));
    // The 110 pt box, with room above and below for the outer ring at full pulse (122 pt
    // across), which reaches beyond the box without moving the layout.
    setFixedHeight(TryItStep::ringBoxHeight + 2 * overflow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    face_ = new RingFace([this](QPainter& p) { drawRings(p); }, this);
    reduceMotion_ = Theme::machineReduceMotion();
    // One frame a tick of the animations: the checkmark's fade, when the pulse moves too, is
    // drawn with the pulse's frame.
    connect(&pulse_, &AnimatedValue::valueChanged, face_, &RingFace::redraw);
    connect(&felt_, &AnimatedValue::valueChanged, face_, [this] {
      if (!pulse_.running()) face_->redraw();
    });
  }

  double pulse() const { return pulseShown_; }
  bool feltRecently() const { return feltShown_; }

  // A new pulse, every frame while it fades: follows it with the press spring.
  void showPulse(double pulse, bool animate) {
    pulseShown_ = pulse;
    if (animate) {
      pulse_.animateTo(pulse, pressSpring(), reduceMotion_);
    } else {
      pulse_.set(pulse);
    }
  }

  // A knock felt, or its moment over: the checkmark comes or goes with the standard spring.
  // Reduce Motion is read again here, not on every frame of the pulse.
  void showFelt(bool feltRecently, bool animate) {
    feltShown_ = feltRecently;
    const bool reduce = Theme::machineReduceMotion();
    const bool reduceChanged = reduce != reduceMotion_;
    reduceMotion_ = reduce;
    if (animate) {
      felt_.animateTo(feltRecently ? 1.0 : 0.0, standardSpring(), reduce);
    } else {
      felt_.set(feltRecently ? 1.0 : 0.0);
    }
    if (reduceChanged) face_->redraw();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    face_->setGeometry(ringBounds());
    QWidget::resizeEvent(event);
  }

 private:
  // Everything the rings draw: the outer ring at full pulse (41 pt, 2 pt stroke, both grown by
  // 45 %) with room for its antialiased edge, in the middle of the display.
  QRect ringBounds() const {
    const int half = static_cast<int>(std::ceil((41 + 1) * 1.45)) + 2;
    const QPoint c(width() / 2, height() / 2);
    return QRect(c.x() - half, c.y() - half, 2 * half + 2, 2 * half + 2) & rect();
  }

  void drawRings(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    const double pulse = std::clamp(pulse_.value(), 0.0, 1.0);
    const QColor amber = Theme::veskAmber();
    const QPointF c(width() / 2.0, height() / 2.0);

    // The outer ring: 84 pt stroked 2 pt, accent at 0.35, fading in with the pulse.
    const double ringScale = reduceMotion_ ? 1.0 : 1 + 0.45 * pulse;
    p.save();
    p.setOpacity(0.2 + 0.8 * pulse);
    p.setPen(QPen(Theme::withOpacity(amber, 0.35), 2 * ringScale));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 41 * ringScale, 41 * ringScale);
    p.restore();

    // The inner disc: 64 pt, accent at 0.18 + 0.5 pulse.
    const double discScale = reduceMotion_ ? 1.0 : 1 + 0.12 * pulse;
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withOpacity(amber, 0.18 + 0.5 * pulse));
    p.drawEllipse(c, 32 * discScale, 32 * discScale);

    // The glyph cross-fades between the resting mark and the white checkmark.
    const double side = 26 * 1.15;
    const QRectF box(c.x() - side / 2, c.y() - side / 2, side, side);
    const double felt = std::clamp(felt_.value(), 0.0, 1.0);
    if (felt < 1) {
      p.setOpacity(1 - felt);
      Symbols::draw(p, QStringLiteral("circle.grid.2x1.fill"), box, amber, Theme::semibold);
    }
    if (felt > 0) {
      p.setOpacity(felt);
      Symbols::draw(p, QStringLiteral("checkmark"), box, Qt::white, Theme::semibold);
    }
  }

  RingFace* face_ = nullptr;
  AnimatedValue pulse_{0};
  AnimatedValue felt_{0};
  double pulseShown_ = 0;
  bool feltShown_ = false;
  bool reduceMotion_ = false;
};

QString keysOf(const VeskAction& action) {
  if (auto combo = action.hotkeySpec()) return QString::fromStdString(combo->description());
  return {};
}

}  // namespace

QString TryItStep::statusLine(bool listening, long long feltCount) {
  if (!listening) {
    return QStringLiteral("Vesk is not listening yet. A fresh start usually fixes that after a permission was granted.");
  }
  if (feltCount == 0) {
    return QStringLiteral("Two firm knocks on the palm rest. The ring lights up for each one Vesk hears.");
  }
  if (feltCount == 1) return QStringLiteral("1 double-tap felt. Your action ran.");
  return QString::number(feltCount) + QStringLiteral(" double-taps felt. Your action ran each time.");
}

TryItStep::ActionText TryItStep::actionText(const VeskAction& action) {
  const QString change = QString::fromUtf8("Change it any time under Settings \u2192 Actions.");
  switch (action.kind()) {
    case VeskAction::Kind::hotkey:
      return {QStringLiteral("Your double-tap presses"),
              QString::fromUtf8("Vesk sends that combination on every double tap. For it to do something, bind the "
                                "same combination in the app that should react, or change it under Settings \u2192 "
                                "Actions. A dictation app can take it as a second shortcut in toggle mode, which "
                                "leaves your existing shortcut alone."),
              keysOf(action)};
    case VeskAction::Kind::shortcut: {
      // The name exactly as stored: blanks count as a name.
      const std::string name = action.shortcutName().value_or("");
      if (name.empty()) return {QStringLiteral("Your double-tap runs a Shortcut, but none is chosen yet."), change, {}};
      return {QString::fromUtf8("Your double-tap runs the Shortcut \u201C") + QString::fromStdString(name) +
                  QString::fromUtf8("\u201D."),
              change, {}};
    }
    case VeskAction::Kind::none:
      break;
  }
  return {QStringLiteral("Your double-tap does nothing yet."),
          QString::fromUtf8("Pick a keyboard shortcut or a macOS Shortcut under Settings \u2192 Actions."), {}};
}

TryItStep::TryItStep(OnboardingModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("tryItStep"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(spacing);

  // The ring's box reaches into the padding above it and the spacing below it.
  Card* feedback = OnboardingCard::make(QMargins(0, 12 - Ring::overflow, 0, 12), 0, this);
  feedback->setObjectName(QStringLiteral("feedbackCard"));
  auto* ring = new Ring(feedback);
  ring_ = ring;
  feedback->contentLayout()->addWidget(ring_);
  feedback->contentLayout()->addSpacing(10 - Ring::overflow);
  title_ = new ThemedLabel(QString(), Theme::font(17, Theme::semibold), Tone::primary, feedback);
  title_->setObjectName(QStringLiteral("tryItTitle"));
  title_->setAlignment(Qt::AlignHCenter);
  feedback->contentLayout()->addWidget(title_);
  // The title that is going, drawn over the new one's place while the two cross-fade; at rest
  // it is hidden and the title is drawn without an effect.
  titleOutgoing_ = new ThemedLabel(QString(), Theme::font(17, Theme::semibold), Tone::primary, feedback);
  titleOutgoing_->setObjectName(QStringLiteral("tryItTitleOutgoing"));
  titleOutgoing_->setAlignment(Qt::AlignHCenter);
  titleOutgoing_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleOutgoing_->hide();
  titleFade_ = new AnimatedValue(1.0, this);
  connect(titleFade_, &AnimatedValue::valueChanged, this, &TryItStep::showTitleFade);
  feedback->contentLayout()->addSpacing(10);
  status_ = new ThemedLabel(QString(), Theme::font(12, Theme::regular, true), Tone::secondary, feedback);
  status_->setObjectName(QStringLiteral("tryItStatus"));
  status_->setAlignment(Qt::AlignHCenter);
  status_->setWordWrap(true);
  status_->setContentsMargins(24, 0, 24, 0);
  status_->installEventFilter(this);
  feedback->contentLayout()->addWidget(status_);
  // The button comes with the spacing above it, so that both go when it is not offered; they
  // fade and fold together, and the card and the window close up with them.
  relaunchRow_ = new QWidget;
  auto* buttonRow = new QVBoxLayout(relaunchRow_);
  buttonRow->setContentsMargins(0, 10, 0, 0);
  relaunch_ = new VeskButton(QStringLiteral("Relaunch Vesk"), VeskButtonStyle{.prominent = false}, relaunchRow_);
  relaunch_->setObjectName(QStringLiteral("relaunchVesk"));
  buttonRow->addWidget(relaunch_, 0, Qt::AlignHCenter);
  feedback->contentLayout()->addWidget(new ClipBox(relaunchRow_));
  connect(relaunch_, &QAbstractButton::clicked, &model_, [this] { model_.relaunch(); });
  stack->addWidget(feedback);

  actionCard_ = OnboardingCard::make(QMargins(14, 14, 14, 14), 8, this);
  actionCard_->setObjectName(QStringLiteral("actionCard"));
  stack->addWidget(actionCard_);
  stack->addStretch(1);

  ring->showPulse(model_.pulse(), false);
  ring->showFelt(model_.feltRecently(), false);
  connect(&model_, &OnboardingModel::changed, this, &TryItStep::refresh);
  // The pulse alone, at the frame rate: only the ring follows it.
  connect(&model_, &OnboardingModel::pulseChanged, ring, [this, ring] { ring->showPulse(model_.pulse(), isVisible()); });
  refresh();
}

QRect TryItStep::ringBox() const { return ring_->rect().adjusted(0, Ring::overflow, 0, -Ring::overflow); }

void TryItStep::refresh() {
  auto* ring = static_cast<Ring*>(ring_);
  ring->showFelt(model_.feltRecently(), isVisible());
  ring->showPulse(model_.pulse(), isVisible());
  const QString title = model_.feltRecently() ? QStringLiteral("Felt it") : QStringLiteral("Double-tap your MacBook");
  if (title != title_->text()) {
    const QString going = title_->text();
    title_->setText(title);
    // The new title cross-fades with the one it replaces, on the standard spring.
    if (isVisible() && !going.isEmpty()) {
      titleOutgoing_->setText(going);
      titleOutgoing_->setGeometry(title_->geometry());
      titleOutgoing_->show();
      titleOutgoing_->raise();
      for (ThemedLabel* label : {title_, titleOutgoing_}) {
        if (!qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect())) label->setGraphicsEffect(new QGraphicsOpacityEffect(label));
      }
      titleFade_->set(0);
      titleFade_->animateTo(1.0, standardSpring(), Theme::machineReduceMotion());
    }
  }
  const bool listening = model_.isListening();
  status_->setText(statusLine(listening, model_.feltCount()));
  reserveStatusHeight();
  fadeInOut(relaunchRow_, !listening);
  rebuildActionCard();
}

void TryItStep::showTitleFade() {
  const double shown = std::clamp(titleFade_->value(), 0.0, 1.0);
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(title_->graphicsEffect())) effect->setOpacity(shown);
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(titleOutgoing_->graphicsEffect())) effect->setOpacity(1 - shown);
  if (titleFade_->running()) return;
  // At rest: the new title alone, drawn plainly.
  QTimer::singleShot(0, this, [this] {
    if (titleFade_->running()) return;
    title_->setGraphicsEffect(nullptr);
    titleOutgoing_->setGraphicsEffect(nullptr);
    titleOutgoing_->hide();
  });
}

void TryItStep::reserveStatusHeight() {
  // The status line keeps the height of the longest sentence it can show at its width, so
  // that a knock which shortens it moves nothing below.
  // A label of the same make, never shown, measures each sentence as the line would.
  const int width = status_->width();
  if (width <= 0) return;
  if (statusProbe_ == nullptr) {
    statusProbe_ = new QLabel(this);
    statusProbe_->hide();
    statusProbe_->setTextFormat(Qt::PlainText);
    statusProbe_->setAlignment(status_->alignment());
    statusProbe_->setWordWrap(true);
    statusProbe_->setContentsMargins(status_->contentsMargins());
  }
  statusProbe_->setFont(status_->font());
  int reserved = 0;
  const long long count = model_.feltCount();
  for (const QString& text : {statusLine(false, count), statusLine(true, 0), statusLine(true, 1),
                              statusLine(true, std::max(2LL, count)), statusLine(true, std::max(10LL, count + 1))}) {
    statusProbe_->setText(text);
    reserved = std::max(reserved, statusProbe_->heightForWidth(width));
  }
  if (status_->minimumHeight() != reserved) status_->setMinimumHeight(reserved);
}

bool TryItStep::eventFilter(QObject* watched, QEvent* event) {
  if (watched == status_ && event->type() == QEvent::Resize) reserveStatusHeight();
  return QWidget::eventFilter(watched, event);
}

void TryItStep::rebuildActionCard() {
  const ActionText text = actionText(model_.settings().bindings()[2]);
  const QString key = text.first + QLatin1Char('\n') + text.second + QLatin1Char('\n') + text.keys;
  if (actionBody_ && key == shownAction_) return;
  shownAction_ = key;
  delete actionBody_;
  actionBody_ = new QWidget(actionCard_);
  auto* lines = new QVBoxLayout(actionBody_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  auto* firstRow = new QHBoxLayout;
  firstRow->setSpacing(10);
  auto* first = new ThemedLabel(text.first, Theme::font(13, Theme::medium), Tone::primary, actionBody_);
  first->setObjectName(QStringLiteral("actionFirstLine"));
  first->setWordWrap(text.keys.isEmpty());
  firstRow->addWidget(first, text.keys.isEmpty() ? 1 : 0, Qt::AlignVCenter);
  if (!text.keys.isEmpty()) {
    firstRow->addWidget(new KeyCaps(text.keys, actionBody_), 0, Qt::AlignVCenter);
    firstRow->addStretch(1);
  }
  lines->addLayout(firstRow);
  auto* second = new ThemedLabel(text.second, Theme::font(11), Tone::secondary, actionBody_);
  second->setObjectName(QStringLiteral("actionSecondLine"));
  second->setWordWrap(true);
  lines->addWidget(second);
  actionCard_->contentLayout()->addWidget(actionBody_);
}

}  // namespace vesk

#include "TryItStep.moc"
