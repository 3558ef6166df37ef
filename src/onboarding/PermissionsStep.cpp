#include "onboarding/PermissionsStep.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVariantAnimation>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>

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

  // The note and the stalled-grant offer share the place below the rows with the relaunch
  // offer: what leaves fades out there, then what arrives fades in there, and the place takes
  // the height of what it holds.
  auto* place = new QGridLayout;
  place->setContentsMargins(0, 0, 0, 0);
  place->setSpacing(0);
  place->addWidget(relaunchOffer_, 0, 0, Qt::AlignTop);
  auto* guidance = new QWidget(this);
  guidance->setObjectName(QStringLiteral("permissionsGuidance"));
  auto* guidanceStack = new QVBoxLayout(guidance);
  guidanceStack->setContentsMargins(0, 0, 0, 0);
  guidanceStack->setSpacing(spacing);
  place->addWidget(guidance, 0, 0, Qt::AlignTop);
  stack->addLayout(place);

  note_ = new QWidget(guidance);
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
  guidanceStack->addWidget(note_);

  stalledOffer_ = makeOffer(
      TintedPanel::Fill::primary, QStringLiteral("questionmark.circle"), 18, Tone::tertiary,
      QStringLiteral("Switched it on and nothing changed here?"),
      QStringLiteral("macOS answers this question once per launch, so relaunch first. If it still reads Not granted, "
                     "the list is holding an older copy of Vesk: pick Vesk there, take it out of the list, then add "
                     "this one."),
      8, model, guidance);
  stalledOffer_->setObjectName(QStringLiteral("stalledGrantOffer"));
  guidanceStack->addWidget(stalledOffer_);
  stack->addStretch(1);

  connect(&model_, &OnboardingModel::changed, this, &PermissionsStep::refresh);
  refresh();
}

PermissionsStep::~PermissionsStep() = default;

namespace {

QVariantAnimation* fadeOf(QWidget* part) {
  return part->findChild<QVariantAnimation*>(QStringLiteral("fade"), Qt::FindDirectChildrenOnly);
}

bool fadingOut(QWidget* part) {
  QVariantAnimation* fade = fadeOf(part);
  return fade != nullptr && fade->endValue().toDouble() < 0.5;
}

}  // namespace

void PermissionsStep::refresh() {
  const PermissionState& p = model_.permissions();
  inputRow_->setGranted(p.inputMonitoring);
  axRow_->setGranted(p.accessibility);
  const bool fresh = model_.inputMonitoringGrantedThisSession();
  const bool both = p.inputMonitoring && p.accessibility;
  // What leaves goes first; what arrives in the same place waits until it has gone, so that
  // the two are never drawn over one another. Each fade that ends comes back here.
  const std::pair<QWidget*, bool> parts[] = {
      {note_, !fresh}, {stalledOffer_, !fresh && !both}, {relaunchOffer_, fresh}};
  for (const auto& [part, shown] : parts) {
    if (!shown) reveal(part, false);
  }
  const bool clear = std::none_of(std::begin(parts), std::end(parts), [](const auto& e) { return fadingOut(e.first); });
  for (const auto& [part, shown] : parts) {
    if (shown && clear) reveal(part, true);
  }
}

void PermissionsStep::reveal(QWidget* part, bool shown) {
  QVariantAnimation* running = fadeOf(part);
  // Where the part is heading: a running fade's end, else whether it shows.
  const bool heading = running ? running->endValue().toDouble() > 0.5 : !part->isHidden();
  if (heading == shown) return;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(part->graphicsEffect());
  const double from = effect ? effect->opacity() : (part->isHidden() ? 0.0 : 1.0);
  if (running) {
    running->disconnect();
    delete running;
  }
  const QWidget* window = this->window();
  if (window == nullptr || window == this || !window->isVisible()) {
    // Not on screen (first layout, a rendering): simply there or not.
    part->setGraphicsEffect(nullptr);
    part->setVisible(shown);
    return;
  }
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(part);
    part->setGraphicsEffect(effect);
  }
  effect->setOpacity(from);
  part->show();
  // A part on its way out keeps its place until it is transparent (for the spring, the first
  // time it reaches nothing: its swing past zero would not show), then goes; one on its way in
  // is drawn plainly once it is there. A reversal mid-way starts from the opacity reached.
  auto* fade = new QVariantAnimation(part);
  fade->setObjectName(QStringLiteral("fade"));
  veskAnimation(*fade, standardSpring(), Theme::machineReduceMotion());
  fade->setStartValue(from);
  fade->setEndValue(shown ? 1.0 : 0.0);
  auto settle = [this, part, fade, shown] {
    fade->disconnect();
    fade->stop();
    fade->setObjectName(QString());
    fade->deleteLater();
    part->setGraphicsEffect(nullptr);
    if (!shown) part->hide();
    refresh();
  };
  connect(fade, &QVariantAnimation::valueChanged, effect, [effect, shown, settle](const QVariant& v) {
    const double opacity = std::clamp(v.toDouble(), 0.0, 1.0);
    effect->setOpacity(opacity);
    if (!shown && opacity <= 0) settle();
  });
  connect(fade, &QVariantAnimation::finished, part, settle);
  fade->start();
}

}  // namespace vesk
