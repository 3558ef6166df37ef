#include "onboarding/TryItStep.hpp"

#include <QEvent>
#include <QBackingStore>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QStyle>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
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

// The card's title. A new text cross-fades with the one it replaces on the standard spring: the
// label draws each text once into a picture of its own and paints the two pictures, each at
// its share of the fade, opaque over the card's plain surface it lies on. Each frame covers the
// texts' rectangle alone and goes to the screen past Qt's repaint (ViewPresenter), or through
// it where something else paints there. (An opacity effect would draw the label into a layer
// and the card under it, and lay the text out again, on every frame.) At rest it is a plain
// label.
class FadingTitle final : public ThemedLabel {
 public:
  explicit FadingTitle(QWidget* parent)
      : ThemedLabel(QString(), Theme::font(17, Theme::semibold), Tone::primary, parent), fade_(1.0), presenter_(*this) {
    connect(&fade_, &AnimatedValue::valueChanged, this, &FadingTitle::fadeStep);
  }

  bool fading() const { return fading_; }

  // Shows `text`; with `animate`, it fades in as the text it replaces fades out.
  void showText(const QString& text, bool animate) {
    if (text == this->text()) return;
    const QString going = this->text();
    setText(text);
    if (!animate || going.isEmpty()) {
      fade_.set(1.0);
      return;
    }
    // Looked up once a fade, not on every frame of it.
    surface_ = Theme::palette(Theme::appearanceOf(this)).controlBackground;
    fadeRect_ = textRect(going) | textRect(text);
    going_ = picture(going);
    coming_ = picture(text);
    fading_ = true;
    shownOnScreen_ = 0;  // the new text's own repaint shows it from nothing
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    fade_.set(0);
    fade_.animateTo(1.0, standardSpring(), Theme::machineReduceMotion());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!fading()) {
      ThemedLabel::paintEvent(event);
      return;
    }
    QPainter p(this);
    paintFade(p, event->rect());
  }

 private:
  // Where and how QLabel draws a one-line text.
  int flags() const { return QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextForceLeftToRight; }
  QRect textRect(const QString& text) const {
    // A pixel around for the antialiased edges.
    return style()->itemTextRect(fontMetrics(), contentsRect(), flags(), isEnabled(), text).adjusted(-2, -2, 2, 2) & rect();
  }
  // The text as the label draws it, in fadeRect_, on transparent pixels.
  QImage picture(const QString& text) const {
    const qreal dpr = devicePixelRatioF();
    QImage image(QSize(static_cast<int>(std::ceil(fadeRect_.width() * dpr)), static_cast<int>(std::ceil(fadeRect_.height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(-fadeRect_.topLeft());
    // A painter on an image starts with the application's font, not the label's.
    p.setFont(font());
    style()->drawItemText(&p, contentsRect(), flags(), palette(), isEnabled(), text, foregroundRole());
    return image;
  }

  // The fade's frame over `area`: the card's surface, the going text, the coming one.
  void paintFade(QPainter& p, const QRect& area) const {
    p.fillRect(area, surface_);
    const double shown = std::clamp(fade_.value(), 0.0, 1.0);
    p.setOpacity(1 - shown);
    p.drawImage(fadeRect_.topLeft(), going_);
    p.setOpacity(shown);
    p.drawImage(fadeRect_.topLeft(), coming_);
  }

  // A frame of the fade straight to the screen; false where Qt has to repaint it.
  bool present() {
    QBackingStore* store = isVisible() ? window()->backingStore() : nullptr;
    if (store == nullptr || store->paintDevice() == nullptr) return false;
    fitFrameToDevice(frame_, store->paintDevice(), size());
    {
      QPainter p(&frame_);
      paintFade(p, fadeRect_);
    }
    return presenter_.present(frame_, std::span<const QRect>(&fadeRect_, 1));
  }

  void fadeStep() {
    if (!fading()) return;
    if (fade_.running() || fade_.value() < 1) {
      // The spring overshoots: for its last third the fade stands at 1, and a frame that
      // would show what is shown already is not drawn.
      const double shown = std::clamp(fade_.value(), 0.0, 1.0);
      if (shown == shownOnScreen_) return;
      shownOnScreen_ = shown;
      if (!present()) update(fadeRect_);
      return;
    }
    // Over: the new text alone, drawn as a plain label over the card again.
    fading_ = false;
    going_ = QImage();
    coming_ = QImage();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    update(fadeRect_);
  }

  AnimatedValue fade_;
  bool fading_ = false;
  QImage going_;  // the text fading out
  QImage coming_;
  QRect fadeRect_;
  QColor surface_;
  double shownOnScreen_ = 0;  // the fade's value in the last frame drawn
  QImage frame_;  // the whole label, as the window's backing store holds it
  ViewPresenter presenter_;
};

// Stands in the card's column for a text that changes while the step is on screen (the title,
// the status line) and lays it over its whole rectangle. A label asks for a new layout with
// every new text, and one such request relays out the whole page, each wrapped text on it
// laid out anew, though the new text takes the room of the old; the slot passes it on only
// when the text's room changed: its heights (at the slot's width, when it wraps), or a width
// hint beyond any before (the column gives the text its whole width anyway, and a narrower
// text never loosens it).
class SteadySlot final : public QWidget {
 public:
  SteadySlot(QWidget* held, QWidget* parent) : QWidget(parent), held_(held) {
    held_->setParent(this);
    setSizePolicy(held_->sizePolicy());
    room_ = roomNow();
  }

  // The held text changed: asks the column for a new layout if its room did.
  void settle() {
    const Room now = roomNow();
    if (now == room_) return;
    room_ = now;
    updateGeometry();
  }

  QSize sizeHint() const override { return {room_.widthHint, room_.heightHint}; }
  QSize minimumSizeHint() const override { return {room_.minimumWidth, room_.minimumHeight}; }
  bool hasHeightForWidth() const override { return QWidgetItem(held_).hasHeightForWidth(); }
  int heightForWidth(int width) const override { return QWidgetItem(held_).heightForWidth(width); }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::LayoutRequest:  // from the held label, which has no layout to ask
        settle();
        return true;
      case QEvent::Resize:
        // The column has just laid the text out for this width, as it needed it then; the
        // text may answer the new width with a new need (the status line's reserve).
        room_ = roomNow();
        held_->setGeometry(rect());
        settle();
        break;
      default:
        break;
    }
    return QWidget::event(event);
  }

 private:
  struct Room {
    int widthHint = 0;
    int minimumWidth = 0;
    int heightHint = 0;
    int minimumHeight = 0;
    int heightAtWidth = -1;
    bool operator==(const Room&) const = default;
  };
  Room roomNow() const {
    const QWidgetItem item(held_);
    const QSize hint = item.sizeHint(), minimum = item.minimumSize();
    return {std::max(room_.widthHint, hint.width()), std::max(room_.minimumWidth, minimum.width()), hint.height(),
            minimum.height(), item.hasHeightForWidth() && width() > 0 ? item.heightForWidth(width()) : -1};
  }

  QWidget* held_;
  Room room_;
};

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
  auto* title = new FadingTitle(feedback);
  title_ = title;
  title_->setObjectName(QStringLiteral("tryItTitle"));
  title_->setAlignment(Qt::AlignHCenter);
  titleSlot_ = new SteadySlot(title_, feedback);
  feedback->contentLayout()->addWidget(titleSlot_);
  feedback->contentLayout()->addSpacing(10);
  status_ = new ThemedLabel(QString(), Theme::font(12, Theme::regular, true), Tone::secondary, feedback);
  status_->setObjectName(QStringLiteral("tryItStatus"));
  status_->setAlignment(Qt::AlignHCenter);
  status_->setWordWrap(true);
  status_->setContentsMargins(24, 0, 24, 0);
  status_->installEventFilter(this);
  statusSlot_ = new SteadySlot(status_, feedback);
  feedback->contentLayout()->addWidget(statusSlot_);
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

bool TryItStep::titleFading() const { return static_cast<FadingTitle*>(title_)->fading(); }

void TryItStep::refresh() {
  // Called on every change the model makes; each part is set only when what it shows changed.
  auto* ring = static_cast<Ring*>(ring_);
  ring->showFelt(model_.feltRecently(), isVisible());
  ring->showPulse(model_.pulse(), isVisible());
  static_cast<FadingTitle*>(title_)->showText(
      model_.feltRecently() ? QStringLiteral("Felt it") : QStringLiteral("Double-tap your MacBook"), isVisible());
  static_cast<SteadySlot*>(titleSlot_)->settle();
  const bool listening = model_.isListening();
  const QString status = statusLine(listening, model_.feltCount());
  if (status != status_->text()) status_->setText(status);
  reserveStatusHeight();
  static_cast<SteadySlot*>(statusSlot_)->settle();
  fadeInOut(relaunchRow_, !listening);
  rebuildActionCard();
}

void TryItStep::reserveStatusHeight() {
  // The status line keeps the height of the longest sentence it can show at its width, so
  // that a knock which shortens it moves nothing below.
  // A label of the same make, never shown, measures each sentence as the line would.
  const int width = status_->width();
  if (width <= 0) return;
  const long long count = model_.feltCount();
  if (width == reservedWidth_ && count == reservedCount_ && status_->font() == reservedFont_) return;
  reservedWidth_ = width;
  reservedCount_ = count;
  reservedFont_ = status_->font();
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
  for (const QString& text : {statusLine(false, count), statusLine(true, 0), statusLine(true, 1),
                              statusLine(true, std::max(2LL, count)), statusLine(true, std::max(10LL, count + 1))}) {
    statusProbe_->setText(text);
    reserved = std::max(reserved, statusProbe_->heightForWidth(width));
  }
  if (status_->minimumHeight() == reserved) return;
  status_->setMinimumHeight(reserved);
  // At once, not on the label's posted request: the column is laid out again on this pass.
  if (statusSlot_ != nullptr) static_cast<SteadySlot*>(statusSlot_)->settle();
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

