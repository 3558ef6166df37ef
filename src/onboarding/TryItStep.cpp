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
#include "onboarding/TryItRing.hpp"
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

// The step's ring display.
using Ring = TryItRing;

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

