/*
 * Runs a calibration as a sheet: collects taps, then shows what was measured. Showing the sheet
 * begins calibration on the engine and calls restart(), which starts a timer; at each tick step()
 * passes the engine's capture to the model, until the model reports that collection is over.
 * Polling then stops, fillReview() writes the model's texts into the widgets, showPhase() swaps
 * the visible section and a queued reveal() fades the parts in. The phase lives in the model and
 * the widgets mirror it. Leaving by a button, by hiding or by destruction ends calibration on the
 * engine.
 */
#include "settings/calibration/CalibrationView.hpp"

#include <QCoreApplication>
#include <QLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/Types.hpp"
#include "engine/Engine.hpp"
#include "platform/Numbers.hpp"
#include "settings/SettingsView.hpp"
#include "ui/Motion.hpp"
#include "ui/Readout.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

bool reduceMotion() { return Theme::machineReduceMotion(); }


// The ten dots of the collecting section: amber and full size for each kept gesture, a faint
// dot at 0.72 of the size for each still to come.
class DotsView final : public QWidget {
 public:
  static constexpr int count = CalibrationSheetModel::gesturesNeeded;
  static constexpr int side = 12;
  static constexpr int spacing = 6;

  explicit DotsView(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < count; ++i) {
      // Each dot has its own fill value, 0 for empty and 1 for kept. A change of the value asks
      // for a repaint, which is what makes the spring visible.
      auto value = std::make_unique<AnimatedValue>(0.0);
      connect(value.get(), &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
      filled_.push_back(std::move(value));
    }
    // Ten dots of 12 and nine gaps of 6 make 174 across; no gap follows the last dot.
    setFixedSize(count * side + (count - 1) * spacing, side);
  }

  // Gives all ten dots a target, not just the newest, so a fall back to 0 after a restart empties
  // them again. With 3 kept, dots 0 to 2 fill and the rest go to 0.
  void setKept(int kept, bool animated) {
    kept_ = kept;
    for (int i = 0; i < count; ++i) {
      const double target = i < kept ? 1.0 : 0.0;
      if (animated) {
        filled_[static_cast<std::size_t>(i)]->animateTo(target, standardSpring(), reduceMotion());
      } else {
        filled_[static_cast<std::size_t>(i)]->set(target);
      }
    }
    update();
  }
  int kept() const { return kept_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const Appearance look = Theme::appearanceOf(this);
    const QColor empty = Theme::primary(look, 0.12);
    const QColor& amber = Theme::veskAmber();
    for (int i = 0; i < count; ++i) {
      const double f = filled_[static_cast<std::size_t>(i)]->value();
      const QColor fill = Theme::mix(empty, amber, f);
      // An empty dot is 12 × 0.72 = 8.64 across and a kept one 12. Both are drawn around the same
      // centre, so the row does not shift while a dot grows.
      const double scale = 0.72 + 0.28 * f;  // the spring may overshoot a little
      const double d = side * scale;
      const QPointF centre(i * (side + spacing) + side / 2.0, side / 2.0);
      p.setBrush(fill);
      p.drawEllipse(centre, d / 2, d / 2);
    }
  }

 private:
  std::vector<std::unique_ptr<AnimatedValue>> filled_;
  int kept_ = 0;
};

// The strengths, sorted, as bars against the threshold in force.
class DistributionView final : public QWidget {
 public:
  static constexpr int areaHeight = 76;
  static constexpr int padding = 10;
  static constexpr int barSpacing = 5;
  static constexpr double unrevealedScale = 0.05;

  explicit DistributionView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(areaHeight + 2 * padding);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  // Replaces the whole chart, with the bars at a twentieth of their height until reveal(). Values
  // and timers have to be rebuilt together: the timer at index i reaches the bar at index i
  // through a raw pointer, so a timer kept from earlier data would point to a destroyed value.
  void setData(std::vector<double> strengths, std::optional<double> threshold) {
    layout_ = CalibrationSheetModel::distribution(std::move(strengths), threshold, areaHeight);
    barScale_.clear();
    delays_.clear();
    for (std::size_t i = 0; i < layout_.barHeights.size(); ++i) {
      auto value = std::make_unique<AnimatedValue>(unrevealedScale);
      connect(value.get(), &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
      barScale_.push_back(std::move(value));
      auto delay = std::make_unique<QTimer>();
      delay->setSingleShot(true);
      AnimatedValue* bar = barScale_.back().get();
      connect(delay.get(), &QTimer::timeout, this, [bar] { bar->animateTo(1.0, standardSpring(), reduceMotion()); });
      delays_.push_back(std::move(delay));
    }
    update();
  }

  // Each bar rises 20 ms after the one before; at once under Reduce Motion.
  void reveal() {
    for (std::size_t i = 0; i < barScale_.size(); ++i) {
      // With twenty bars the last one starts after 19 × 20 = 380 ms. The first has no delay and
      // needs no timer.
      const int delayMs = static_cast<int>(i) * 20;
      if (delayMs == 0 || reduceMotion()) {
        barScale_[i]->animateTo(1.0, standardSpring(), reduceMotion());
      } else {
        delays_[i]->start(delayMs);
      }
    }
  }

  const CalibrationSheetModel::Distribution& layoutForTesting() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const Appearance look = Theme::appearanceOf(this);
    p.fillPath(Theme::continuousRect(QRectF(rect()), 18), Theme::primary(look, 0.05));
    // The model's heights count upwards from the bottom, while y grows downwards in a widget, so
    // heights are subtracted from the bottom edge below.
    const QRectF area = QRectF(rect()).adjusted(padding, padding, -padding, -padding);
    const double bottom = area.bottom();
    if (layout_.lineHeight) {
      // The threshold, under the bars.
      const double y = bottom - *layout_.lineHeight;
      p.fillRect(QRectF(area.left(), y - 0.5, area.width(), 1), Theme::withOpacity(Theme::veskAmber(), 0.55));
    }
    const std::size_t n = layout_.barHeights.size();
    if (n > 0) {
      // The bars share what the gaps leave: twenty bars in 300 points get (300 - 19 × 5) / 20 =
      // 10.25 each. If the gaps alone need more than the area has, this turns negative, which is
      // why the width is held at 0 where the bar is built.
      const double width = (area.width() - barSpacing * static_cast<double>(n - 1)) / static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The animation scales the height alone; the foot stays on the bottom edge, so a bar grows
        // upwards.
        const double h = layout_.barHeights[i] * barScale_[i]->value();
        const QRectF bar(area.left() + static_cast<double>(i) * (width + barSpacing), bottom - h, std::max(width, 0.0), h);
        p.fillPath(Theme::continuousRect(bar, 2), Theme::withOpacity(Theme::veskAmber(), 0.75));
      }
    }
  }

 private:
  CalibrationSheetModel::Distribution layout_;
  // Runs index for index with layout_.barHeights; painting and revealing both rely on that.
  std::vector<std::unique_ptr<AnimatedValue>> barScale_;
  // Declared after barScale_ so that the timers are destroyed first, before the values they point
  // to.
  std::vector<std::unique_ptr<QTimer>> delays_;
};

// The parent owns the label, so a caller may keep the pointer or drop it. The name becomes the
// object name, by which the label can be looked up.
ThemedLabel* text(const QString& s, const QFont& font, Tone tone, const char* name, QWidget* parent, bool wrap = true) {
  auto* label = new ThemedLabel(s, font, tone, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// A symbol and its text on one line, as a system label lays them out.
QWidget* symbolLabel(const QString& symbol, ThemedLabel* label, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  // The symbol takes the tone the label has at this moment, so the label needs its tone before it
  // is passed in.
  auto* icon = new SymbolView(symbol, 11, label->tone(), Theme::regular, row);
  h->addWidget(icon, 0, Qt::AlignTop);
  // The label arrives with another parent and moves into the row, so hiding the row hides symbol
  // and text together.
  label->setParent(row);
  h->addWidget(label, 1);
  return row;
}

}  // namespace

// The builders have to run before the refresh calls at the end, which write through the member
// pointers the builders set. Nothing is captured yet: calibration mode and polling begin in
// showEvent().
CalibrationView::CalibrationView(std::shared_ptr<Engine> engine, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("calibrationView"));
  setFixedWidth(sheetWidth);
  // The sheet itself holds the focus when it comes up, so no button wears a focus ring
  // before the user tabs to it; Escape still reaches the dialog.
  setFocusPolicy(Qt::StrongFocus);
  poll_.setInterval(pollInterval);
  connect(&poll_, &QTimer::timeout, this, &CalibrationView::step);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(14);
  column->addWidget(makeHeader());
  column->addWidget(makeCollecting());
  column->addWidget(makeReview());
  column->addWidget(makeFailed());
  column->addWidget(makeFooter());

  connect(engine_.get(), &Engine::statusChanged, this, &CalibrationView::refreshSensorWarning);
  refreshSensorWarning();
  showPhase();
  refreshCollecting();
}

CalibrationView::~CalibrationView() {
  // Destroyed without being hidden first (its window went away at once): still leave
  // calibration mode, so the detector returns to the stored configuration.
  goAway();
}

QWidget* CalibrationView::makeHeader() {
  auto* header = new QWidget(this);
  auto* v = new QVBoxLayout(header);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(3);
  v->addWidget(text(QString::fromUtf8(title.data(), qsizetype(title.size())), Theme::font(15, Theme::semibold), Tone::primary,
                    "calibration.title", header, false));
  subtitle_ = text(QString(), Theme::font(11), Tone::secondary, "calibration.subtitle", header);
  v->addWidget(subtitle_);
  return header;
}

QWidget* CalibrationView::makeCollecting() {
  collecting_ = new QWidget(this);
  collecting_->setObjectName(QStringLiteral("calibration.collecting"));
  auto* v = new QVBoxLayout(collecting_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);

  auto* row = new QWidget(collecting_);
  row->setMinimumHeight(24);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* dots = new DotsView(row);
  dots->setObjectName(QStringLiteral("calibration.dots"));
  dots_ = dots;
  h->addWidget(dots, 0, Qt::AlignVCenter);
  h->addStretch(1);
  count_ = text(QString(), Theme::font(12, Theme::medium, true), Tone::secondary, "calibration.count", row, false);
  h->addWidget(count_, 0, Qt::AlignVCenter);
  v->addWidget(row);

  suppressedText_ = text(QString(), Theme::font(11, Theme::regular, true), Tone::orange, "calibration.suppressed",
                         collecting_);
  suppressedRow_ = symbolLabel(QStringLiteral("hand.raised"), suppressedText_, collecting_);
  suppressedRow_->setObjectName(QStringLiteral("calibration.suppressedRow"));
  // Hidden from the start, because refreshCollecting() uses this state to notice the row's first
  // appearance.
  suppressedRow_->hide();
  // A fade-out ends later than the call that starts it, so the window is fitted from here. Fitted
  // when the fade begins, it would still count the row's height.
  whenFadedOut(suppressedRow_, [this] { fitWindow(); });
  v->addWidget(suppressedRow_);

  auto* warning = text(QStringLiteral("The sensor is not running. Enable detection first."), Theme::font(11),
                       Tone::orange, "calibration.sensorWarningText", collecting_);
  sensorWarning_ = symbolLabel(QStringLiteral("exclamationmark.triangle"), warning, collecting_);
  sensorWarning_->setObjectName(QStringLiteral("calibration.sensorWarning"));
  v->addWidget(sensorWarning_);
  return collecting_;
}

// Builds the review with empty texts; fillReview() supplies them once a result exists. The order
// of the addWidget() calls is the order on screen.
QWidget* CalibrationView::makeReview() {
  review_ = new QWidget(this);
  review_->setObjectName(QStringLiteral("calibration.review"));
  auto* v = new QVBoxLayout(review_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);

  readouts_ = new QWidget(review_);
  readouts_->setObjectName(QStringLiteral("calibration.readouts"));
  auto* h = new QHBoxLayout(readouts_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(18);
  weakest_ = new Readout(QStringLiteral("weakest tap"), QString(), Tone::primary, readouts_);
  weakest_->setObjectName(QStringLiteral("calibration.weakest"));
  median_ = new Readout(QStringLiteral("median"), QString(), Tone::primary, readouts_);
  median_->setObjectName(QStringLiteral("calibration.median"));
  threshold_ = new Readout(QStringLiteral("threshold"), QString(), Tone::amber, readouts_);
  threshold_->setObjectName(QStringLiteral("calibration.threshold"));
  margin_ = new Readout(QStringLiteral("margin"), QString(), Tone::primary, readouts_);
  margin_->setObjectName(QStringLiteral("calibration.margin"));
  // Equal stretch gives the four read-outs equal shares of the row, so they are not pushed about
  // by the length of their values.
  for (Readout* r : {weakest_, median_, threshold_, margin_}) h->addWidget(r, 1);
  v->addWidget(readouts_);

  sensitivityNote_ = text(QString(), Theme::font(11, Theme::regular, true), Tone::orange,
                          "calibration.sensitivityNote", review_);
  v->addWidget(sensitivityNote_);

  distribution_ = new DistributionView(review_);
  distribution_->setObjectName(QStringLiteral("calibration.distribution"));
  v->addWidget(distribution_);

  verdict_ = text(QString(), Theme::font(11), Tone::secondary, "calibration.verdict", review_);
  v->addWidget(verdict_);
  ringNote_ = text(QString(), Theme::font(11, Theme::regular, true), Tone::secondary, "calibration.ringNote", review_);
  v->addWidget(ringNote_);
  timingNote_ =
      text(QString(), Theme::font(11, Theme::regular, true), Tone::secondary, "calibration.timingNote", review_);
  v->addWidget(timingNote_);
  return review_;
}

QWidget* CalibrationView::makeFailed() {
  failed_ = new QWidget(this);
  failed_->setObjectName(QStringLiteral("calibration.failed"));
  auto* v = new QVBoxLayout(failed_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  v->addWidget(text(QStringLiteral("That did not give a clean distribution."), Theme::font(12, Theme::medium),
                    Tone::primary, "calibration.failedTitle", failed_));
  v->addWidget(text(QStringLiteral("Vesk needs ten taps of roughly the same strength. Try again on a firm surface, "
                                   "hitting the palm rest with a knuckle."),
                    Theme::font(11), Tone::secondary, "calibration.failedText", failed_));
  return failed_;
}

QWidget* CalibrationView::makeFooter() {
  auto* footer = new QWidget(this);
  auto* h = new QHBoxLayout(footer);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  auto* cancel = new VeskButton(QStringLiteral("Cancel"), VeskButtonStyle{.prominent = false}, footer);
  cancel->setObjectName(QStringLiteral("calibration.cancel"));
  connect(cancel, &QAbstractButton::clicked, this, &CalibrationView::cancel);
  auto* startOver = new VeskButton(QStringLiteral("Start over"), VeskButtonStyle{.prominent = false}, footer);
  startOver->setObjectName(QStringLiteral("calibration.startOver"));
  connect(startOver, &QAbstractButton::clicked, this, &CalibrationView::restart);
  // showPhase() shows this button in the review alone, so a click finds a result in the model.
  useThis_ = new VeskButton(QStringLiteral("Use this"), VeskButtonStyle{.prominent = true}, footer);
  useThis_->setObjectName(QStringLiteral("calibration.useThis"));
  connect(useThis_, &QAbstractButton::clicked, this, &CalibrationView::useThis);
  h->addWidget(cancel);
  h->addStretch(1);
  h->addWidget(startOver);
  h->addWidget(useThis_);
  return footer;
}

void CalibrationView::paintEvent(QPaintEvent*) {
  // The window background of the appearance the settings window runs in: the sheet is a
  // window of its own, and a palette does not pass from one window to another.
  const Appearance look = Theme::appearanceOf(this);
  QPainter p(this);
  p.fillRect(rect(), Theme::palette(look).windowBackground);
  // The sheet's edge, inside its own rectangle: over the dimmed window it is one line at
  // better than 3:1, so the sheet never merges with the window in the dark appearance.
  p.setPen(QPen(Theme::primary(look, edgeOpacity(look)), 1));
  p.setBrush(Qt::NoBrush);
  // The half-point inset centres the one-wide pen inside the outermost row and column. Drawn on
  // the bare rectangle, half of the line would fall outside the widget and be clipped.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

double CalibrationView::edgeOpacity(Appearance look) { return look == Appearance::dark ? 0.32 : 0.24; }

// The labels wrap, so the height follows from the width, and the width is fixed. Asking the layout
// at that width gives the height of the section now shown.
QSize CalibrationView::sizeHint() const { return {sheetWidth, heightForWidth(sheetWidth)}; }

void CalibrationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window restored from the Dock shows its sheet again; that is not a new calibration.
  if (event->spontaneous() || appeared_) return;
  // Marks that calibration mode was entered from here; goAway() ends it only while this is set. A
  // later hide clears it, so showing the sheet again starts a new calibration.
  appeared_ = true;
  setFocus(Qt::OtherFocusReason);
  engine_->beginCalibration();
  restart();
}

void CalibrationView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising hides the sheet with its window; the calibration goes on behind it.
  if (event->spontaneous()) return;
  goAway();
}

// Shared by hiding and destruction, which often follow each other: the first call clears
// appeared_, and the second then finds nothing left to end. A sheet that was never shown leaves
// the engine alone.
void CalibrationView::goAway() {
  poll_.stop();
  if (!appeared_) return;
  appeared_ = false;
  engine_->endCalibration(std::nullopt);
}

// Hands over no result, even when a finished review is on screen.
void CalibrationView::cancel() {
  poll_.stop();
  engine_->endCalibration(std::nullopt);
  if (onClose_) onClose_();
}

// The result has to reach the engine before onClose_ runs: closing hides the sheet, and the
// resulting goAway() ends calibration without a result.
void CalibrationView::useThis() {
  poll_.stop();
  engine_->endCalibration(model_.result);
  if (onClose_) onClose_();
}

// Serves both the first showing and "Start over". The engine's samples go before the model's
// state, since the next poll would otherwise read the old taps back in. The timer is started again
// because a completed collection has stopped it.
void CalibrationView::restart() {
  engine_->clearCalibrationSamples();
  // Outdates a reveal() still queued by the previous review; step() compares this number when the
  // queued call runs.
  ++generation_;
  model_.restart();
  poll_.start();
  showPhase();
  refreshCollecting();
}

// Subtracting the engine's epoch puts the clock on the time base of the onset times, as the model
// takes an age from the difference. A clock set for tests is returned as it is, so it has to give
// engine time already.
std::int64_t CalibrationView::nowNs() const {
  if (clockForTesting_) return clockForTesting_();
  return MachClock::nowNanos() - engine_->epochNs();
}

// One tick of the poll timer. The display is refreshed only when a number it shows has changed, so
// an idle tick leaves dots, texts and window alone.
void CalibrationView::step() {
  const std::size_t keptBefore = model_.gestures.size();
  const std::int64_t suppressedBefore = model_.suppressed;
  const bool done =
      model_.step(progressForTesting_ ? progressForTesting_() : engine_->calibrationProgress(), nowNs());
  if (model_.gestures.size() != keptBefore || model_.suppressed != suppressedBefore) refreshCollecting();
  if (!done) return;
  poll_.stop();
  // The review is filled before it is shown, so the window is measured with the final texts. When
  // the calibration failed there is no result, and this returns without touching anything.
  fillReview();
  showPhase();
  // Laid out unrevealed first, so the reveal has somewhere to start from.
  QPointer<CalibrationView> self(this);
  const std::uint64_t generation = generation_;
  // Queued behind the window fit that showPhase() has posted; the event loop delivers the two in
  // that order, so the sheet has its new size before the parts fade in.
  QMetaObject::invokeMethod(
      this,
      [self, generation] {
        if (self && self->generation_ == generation) self->reveal();
      },
      Qt::QueuedConnection);
}

// Shows exactly one of the three sections and asks for a new window height, because the sections
// differ in size. It reads the phase and never changes it, so it can be called again at no risk to
// the state.
void CalibrationView::showPhase() {
  const Phase phase = model_.phase;
  subtitle_->setText(phase == Phase::collecting
                         ? QStringLiteral("Double-tap the palm rest ten times, the way you actually will. Rest your "
                                          "hands away from the keyboard between taps.")
                         : QStringLiteral("Here is what Vesk measured."));
  collecting_->setVisible(phase == Phase::collecting);
  review_->setVisible(phase == Phase::review);
  failed_->setVisible(phase == Phase::failed);
  useThis_->setVisible(phase == Phase::review);
  fitWindow();
}

void CalibrationView::refreshCollecting() {
  // DotsView is local to this source file, so the member is cast back here; makeCollecting() puts
  // nothing else into it.
  auto* dots = static_cast<DotsView*>(dots_);
  const int kept = static_cast<int>(model_.gestures.size());
  // An unchanged count gives the dots no new target, so a refresh caused by suppressed taps does
  // not disturb a running spring. Before the sheet is visible the dots jump straight to their
  // state.
  if (dots->kept() != kept) dots->setKept(kept, isVisible());
  count_->setText(q(model_.countText()));

  const bool anySuppressed = model_.suppressed > 0;
  if (anySuppressed) {
    suppressedText_->setText(q(CalibrationSheetModel::suppressedText(model_.suppressed)));
    // Has to be read before fadeInOut() brings the row in. The window is fitted when the row first
    // appears, not each time the number in it goes up.
    const bool wasHidden = suppressedRow_->isHidden();
    fadeInOut(suppressedRow_, true);
    if (wasHidden) fitWindow();
  } else {
    // A restart clears the count: the label fades out, then gives its room back.
    fadeInOut(suppressedRow_, false);
  }
}

void CalibrationView::refreshSensorWarning() {
  const bool running = engine_->status().kind() == EngineStatus::Case::running;
  // Does nothing when the row already matches. A fresh row is not hidden: with the engine running,
  // false differs from true and the row is hidden; with it stopped, the row stays. isHidden()
  // gives the row's own state, whereas isVisible() would also be false while the sheet is not yet
  // on screen.
  if (sensorWarning_->isHidden() == running) return;
  sensorWarning_->setVisible(!running);
  fitWindow();
}

void CalibrationView::fillReview() {
  if (!model_.result) return;
  const CalibrationResult& r = *model_.result;
  // Read once, so that threshold, margin, notes and chart all describe the same sensitivity even
  // if the slider is moved later.
  const double s = engine_->userSensitivity();
  const double t = model_.thresholdInForce(s).value_or(r.threshold);
  const bool changed = CalibrationSheetModel::sensitivityChanged(s);

  weakest_->setValue(q(platform::formatFixed(r.weakestStrength, 3)));
  median_->setValue(q(platform::formatFixed(r.medianStrength, 3)));
  threshold_->labelLabel()->setText(changed ? QStringLiteral("threshold in force") : QStringLiteral("threshold"));
  threshold_->setValue(q(platform::formatFixed(t, 3)));
  margin_->setValue(q(platform::formatFixed(model_.margin(s), 2) + "×"));
  margin_->valueLabel()->setTone(model_.marginShort(s) ? Tone::orange : Tone::primary);

  sensitivityNote_->setText(q(model_.sensitivityNote(s)));
  // Shown only away from 1: at 1.0005 the note stays hidden, as the difference is within the
  // tolerance of 0.001.
  sensitivityNote_->setVisible(changed);

  // The chart gets the threshold in force rather than the measured one, so its line agrees with
  // the read-out above it.
  static_cast<DistributionView*>(distribution_)->setData(model_.strengths, model_.thresholdInForce(s));

  verdict_->setText(q(model_.verdict(s)));
  verdict_->setTone(model_.warned(s) ? Tone::orange : Tone::secondary);
  const auto ring = model_.ringNote();
  ringNote_->setText(ring ? q(*ring) : QString());
  ringNote_->setTone(model_.ringLoud() ? Tone::orange : Tone::secondary);
  // A note without content is taken out of the layout instead of being left as an empty line. Its
  // hidden state also tells reveal() to pass it over.
  ringNote_->setVisible(ring.has_value());
  const auto timing = model_.timingNote();
  timingNote_->setText(timing ? q(*timing) : QString());
  timingNote_->setTone(r.interTapClamped ? Tone::orange : Tone::secondary);
  timingNote_->setVisible(timing.has_value());

  // These parts wait unseen for reveal(), yet already take their room, so the sheet does not
  // change height while they fade in. The sensitivity note is not among them and shows as soon as
  // the review does.
  for (QWidget* w : {readouts_, distribution_, static_cast<QWidget*>(verdict_), static_cast<QWidget*>(ringNote_),
                     static_cast<QWidget*>(timingNote_)}) {
    holdTransparent(w);
  }
}

// Fades the parts in from top to bottom: read-outs at once, chart after 100 ms, verdict after 200
// ms, both notes after 300 ms. Relies on fillReview() having set the bars and made the parts
// transparent.
void CalibrationView::reveal() {
  model_.revealed = true;
  // One after another; under Reduce Motion all at once. A part left out of this review stays
  // out of the layout.
  const bool reduce = reduceMotion();
  const auto fadeIn = [reduce](QWidget* w, int delayMs) {
    // Without this check the fade would bring back a note that fillReview() has hidden for lack of
    // content.
    if (!w->isHidden()) fadeInOut(w, true, standardSpring(), reduce, reduce ? 0 : delayMs);
  };
  fadeIn(readouts_, 0);
  fadeIn(distribution_, 100);
  // The bars have delays of their own, counted from now and not from the start of the chart's
  // fade.
  static_cast<DistributionView*>(distribution_)->reveal();
  fadeIn(verdict_, 200);
  fadeIn(ringNote_, 300);
  fadeIn(timingNote_, 300);
}

void CalibrationView::fitWindow() {
  // The sheet is as tall as what it shows; its window follows. A part shown or hidden tells
  // each layout above it in turn, one posted request at a time, so the requests are all
  // carried out first: measured before that, the window would keep the height of what it
  // showed before, and never shrink.
  if (QWidget* w = window(); w != this && w->isVisible()) {
    QMetaObject::invokeMethod(
        w,
        [w = QPointer<QWidget>(w)] {
          // Each round delivers the requests posted so far, and those may post the next ones
          // further up; eight rounds bound the climb. The guarded pointer is tested before each
          // round and again afterwards, because delivering events can run code that destroys the
          // window.
          for (int level = 0; w && level < 8; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
          if (!w) return;
          // The layout is brought up to date before adjustSize() asks for its size hint; the other
          // way round, the window could be sized from figures of the earlier content.
          if (QLayout* l = w->layout()) l->activate();
          w->adjustSize();
        },
        Qt::QueuedConnection);
  }
}

}  // namespace vesk
