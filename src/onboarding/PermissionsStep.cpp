#include "onboarding/PermissionsStep.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "engine/PermissionState.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "onboarding/PermissionRow.hpp"
#include "ui/Motion.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

namespace {

// A rounded panel of 22 pt continuous corners in one fill: the accent at 0.12 for the relaunch
// offer, the primary colour at 0.04 for the stalled-grant offer.
class TintedPanel final : public QWidget {
 public:
  enum class Fill { amber, primary };
  TintedPanel(Fill fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = fill_ == Fill::amber ? Theme::withOpacity(Theme::veskAmber(), 0.12)
                                          : Theme::primary(Theme::appearanceOf(this), 0.04);
    p.fillPath(Theme::continuousRect(QRectF(rect()), 22), c);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) update();
    return QWidget::event(e);
  }

 private:
  Fill fill_;
};

// The shared shape of both offers: symbol, two lines, a flexible space and "Relaunch Vesk".
QWidget* makeOffer(TintedPanel::Fill fill, const QString& symbol, int symbolSize, Tone symbolTone,
                   const QString& headline, const QString& detail, int minimumGap, OnboardingModel& model,
                   QWidget* parent) {
  auto* panel = new TintedPanel(fill, parent);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(12);
  auto* icon = new SymbolView(symbol, symbolSize, symbolTone, Theme::regular, panel);
  icon->setObjectName(QStringLiteral("offerSymbol"));
  row->addWidget(icon, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* head = new ThemedLabel(headline, Theme::font(12, Theme::medium), Tone::primary, panel);
  head->setObjectName(QStringLiteral("offerHeadline"));
  head->setWordWrap(true);
  auto* body = new ThemedLabel(detail, Theme::font(11), Tone::secondary, panel);
  body->setObjectName(QStringLiteral("offerDetail"));
  body->setWordWrap(true);
  texts->addWidget(head);
  texts->addWidget(body);
  row->addLayout(texts, 1);
  if (minimumGap > 0) row->addSpacing(minimumGap - 12 > 0 ? minimumGap - 12 : 0);
  auto* button = new VeskButton(QStringLiteral("Relaunch Vesk"), VeskButtonStyle{.prominent = false}, panel);
  button->setObjectName(QStringLiteral("relaunchVesk"));
  row->addWidget(button, 0, Qt::AlignVCenter);
  QObject::connect(button, &QAbstractButton::clicked, &model, [&model] { model.relaunch(); });
  return panel;
}

}  // namespace

PermissionsStep::PermissionsStep(OnboardingModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("permissionsStep"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(spacing);

  inputRow_ = new PermissionRow(QStringLiteral("Input Monitoring"),
                                QStringLiteral("Reads the accelerometer, and sees when you type so typing never counts "
                                               "as a tap."),
                                model.permissions().inputMonitoring, [] { PermissionState::requestInputMonitoring(); },
                                this);
  inputRow_->setObjectName(QStringLiteral("inputMonitoringRow"));
  axRow_ = new PermissionRow(QStringLiteral("Accessibility"), QStringLiteral("Presses the keyboard shortcut for you."),
                             model.permissions().accessibility, [] { PermissionState::requestAccessibility(); }, this);
  axRow_->setObjectName(QStringLiteral("accessibilityRow"));
  stack->addWidget(inputRow_);
  stack->addWidget(axRow_);

  relaunchOffer_ = makeOffer(TintedPanel::Fill::amber, QStringLiteral("arrow.clockwise.circle.fill"), 20, Tone::amber,
                             QStringLiteral("Input Monitoring is granted. Vesk needs a fresh start to use it."),
                             QStringLiteral("Relaunch quits and reopens Vesk, back on this step."), 0, model, this);
  relaunchOffer_->setObjectName(QStringLiteral("relaunchOffer"));
  stack->addWidget(relaunchOffer_);

  note_ = new QWidget(this);
  note_->setObjectName(QStringLiteral("permissionsNote"));
  auto* noteRow = new QHBoxLayout(note_);
  noteRow->setContentsMargins(6, 2, 6, 0);
  noteRow->setSpacing(8);
  noteRow->addWidget(new SymbolView(QStringLiteral("info.circle"), 11, Tone::tertiary, Theme::regular, note_), 0,
                     Qt::AlignTop);
  auto* noteText = new ThemedLabel(
      QStringLiteral("Grant each one in System Settings, then come back; this window updates by itself. macOS hands "
                     "Input Monitoring to a freshly opened Vesk, so after that grant you will be offered a Relaunch "
                     "that returns here."),
      Theme::font(11), Tone::secondary, note_);
  noteText->setObjectName(QStringLiteral("permissionsNoteText"));
  noteText->setWordWrap(true);
  noteRow->addWidget(noteText, 1);
  stack->addWidget(note_);

  stalledOffer_ = makeOffer(
      TintedPanel::Fill::primary, QStringLiteral("questionmark.circle"), 18, Tone::tertiary,
      QStringLiteral("Switched it on and nothing changed here?"),
      QStringLiteral("macOS answers this question once per launch, so relaunch first. If it still reads Not granted, "
                     "the list is holding an older copy of Vesk: pick Vesk there, take it out of the list, then add "
                     "this one."),
      8, model, this);
  stalledOffer_->setObjectName(QStringLiteral("stalledGrantOffer"));
  stack->addWidget(stalledOffer_);
  stack->addStretch(1);

  connect(&model_, &OnboardingModel::changed, this, &PermissionsStep::refresh);
  refresh();
}

PermissionsStep::~PermissionsStep() = default;

void PermissionsStep::refresh() {
  const PermissionState& p = model_.permissions();
  inputRow_->setGranted(p.inputMonitoring);
  axRow_->setGranted(p.accessibility);
  const bool fresh = model_.inputMonitoringGrantedThisSession();
  const bool both = p.inputMonitoring && p.accessibility;
  reveal(relaunchOffer_, fresh);
  reveal(note_, !fresh);
  reveal(stalledOffer_, !fresh && !both);
}

void PermissionsStep::reveal(QWidget* part, bool shown) {
  if (part->isHidden() == !shown) return;
  if (!shown) {
    part->setGraphicsEffect(nullptr);
    part->hide();
    return;
  }
  // Appearing parts fade in; the spring stands in for the opacity transition.
  auto* effect = new QGraphicsOpacityEffect(part);
  effect->setOpacity(0);
  part->setGraphicsEffect(effect);
  auto* fade = new AnimatedValue(0, effect);
  connect(fade, &AnimatedValue::valueChanged, effect, [effect, fade] { effect->setOpacity(fade->value()); });
  part->show();
  if (!isVisible()) {
    // Not on screen yet (first layout, or a rendering): shown at once.
    part->setGraphicsEffect(nullptr);
    return;
  }
  fade->animateTo(1.0, standardSpring(), Theme::machineReduceMotion());
}

}  // namespace vesk
