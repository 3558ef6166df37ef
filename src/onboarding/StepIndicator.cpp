/*
 * Shows progress as numbered columns of fixed width, joined by connectors that share the remaining
 * width. The current step is the single source: setCurrent stores it, and refresh derives the
 * state and accessible name of each column and the lighting of both connectors from it. The column
 * and connector classes are private to this code, so the indicator keeps them in arrays and
 * refresh casts them back to their own types.
 */
#include "onboarding/StepIndicator.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"

namespace vesk {

namespace {

using Step = OnboardingModel::Step;

// One step: a round badge with the title beneath it. It does not work out its own state; refresh
// sets it, and painting picks the checkmark or number, the fill and the title's weight from it.
class StepColumn final : public QWidget {
 public:
  StepColumn(Step step, QWidget* parent) : QWidget(parent), step_(step) {
    setFixedWidth(StepIndicator::columnWidth);
    setFixedHeight(StepIndicator::badgeSide + StepIndicator::badgeToTitle + titleHeight());
  }

  void setState(StepIndicator::State state) {
    state_ = state;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Theme::appearanceOf(this);
    const double side = StepIndicator::badgeSide;
    const QRectF badge((width() - side) / 2, 0, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(state_ == StepIndicator::State::ahead ? Theme::primary(look, 0.08) : Theme::veskAmber());
    p.drawEllipse(badge);
    if (state_ == StepIndicator::State::done) {
      // The mark is a square of 11 * 1.15 = 12.65, shifted back by half its side from the badge's
      // centre so that it sits in the middle.
      const double s = 11 * 1.15;
      Symbols::draw(p, QStringLiteral("checkmark"), QRectF(badge.center() - QPointF(s / 2, s / 2), QSizeF(s, s)),
                    Qt::white, Theme::bold);
    } else {
      p.setFont(Theme::font(12, Theme::semibold, true));
      p.setPen(state_ == StepIndicator::State::current ? QColor(Qt::white) : Theme::color(Tone::secondary, look));
      p.drawText(badge, Qt::AlignCenter, QString::number(OnboardingModel::number(step_)));
    }
    const bool current = state_ == StepIndicator::State::current;
    p.setFont(titleFont(current));
    p.setPen(Theme::color(current ? Tone::primary : Tone::secondary, look));
    const QRectF title(0, side + StepIndicator::badgeToTitle, width(), titleHeight());
    // The title keeps its ideal size: it may reach past the column, never wrapped or cut.
    p.drawText(title.adjusted(-40, 0, 40, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
               QString::fromUtf8(OnboardingModel::title(step_).data(),
                                 static_cast<int>(OnboardingModel::title(step_).size())));
  }

  bool event(QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) update();
    return QWidget::event(e);
  }

 private:
  static QFont titleFont(bool current) { return Theme::font(12, current ? Theme::semibold : Theme::regular); }
  // Measured with the semibold font of the current step whatever the state, so the column's fixed
  // height stays the same when the step becomes current or stops being so.
  static int titleHeight() { return QFontMetrics(titleFont(true)).height(); }

  Step step_;
  StepIndicator::State state_ = StepIndicator::State::ahead;
};

// The line between two columns. The widget starts at the top of the row and is taller than the
// line: the first connectorTop units stay unpainted, which lowers the line beside the badges.
class Connector final : public QWidget {
 public:
  explicit Connector(QWidget* parent) : QWidget(parent) {
    setFixedHeight(StepIndicator::connectorTop + StepIndicator::connectorHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setLit(bool lit) {
    lit_ = lit;
    update();
  }
  bool lit() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const Appearance look = Theme::appearanceOf(this);
    p.fillRect(QRectF(0, StepIndicator::connectorTop, width(), StepIndicator::connectorHeight),
               lit_ ? Theme::withOpacity(Theme::veskAmber(), 0.6) : Theme::primary(look, 0.12));
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) update();
    return QWidget::event(e);
  }

 private:
  bool lit_ = false;
};

}  // namespace

// Compares positions by raw value: with the current step at 1, step 0 is done, 1 is current and 2
// is ahead.
StepIndicator::State StepIndicator::stateOf(Step step, Step current) {
  const int s = OnboardingModel::rawValue(step);
  const int c = OnboardingModel::rawValue(current);
  if (s < c) return State::done;
  if (s == c) return State::current;
  return State::ahead;
}

QString StepIndicator::accessibilityLabel(Step step, Step current) {
  // A string_view need not end in a null character, so the length is passed along with the data.
  const std::string_view title = OnboardingModel::title(step);
  QString label = QStringLiteral("Step %1, ").arg(OnboardingModel::number(step)) +
                  QString::fromUtf8(title.data(), static_cast<int>(title.size()));
  if (step == current) label += QStringLiteral(", current");
  return label;
}

StepIndicator::StepIndicator(Step current, QWidget* parent) : QWidget(parent), current_(current) {
  setObjectName(QStringLiteral("stepIndicator"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (Step step : OnboardingModel::allSteps) {
    // The raw value is also the array index, so raw values must run 0, 1, 2 in the order of
    // allSteps; refresh relies on the same match when it pairs allSteps[i] with connectors_[i].
    const int i = OnboardingModel::rawValue(step);
    auto* column = new StepColumn(step, this);
    column->setObjectName(QStringLiteral("stepColumn%1").arg(i + 1));
    columns_[i] = column;
    row->addWidget(column, 0, Qt::AlignTop);
    // Connector i joins columns i and i + 1, so the last of the three columns has none after it.
    if (i < 2) {
      auto* line = new Connector(this);
      line->setObjectName(QStringLiteral("stepConnector%1").arg(i + 1));
      connectors_[i] = line;
      row->addWidget(line, 1, Qt::AlignTop);
    }
  }
  // Comes after the loop because refresh dereferences each column and connector slot.
  refresh();
}

void StepIndicator::setCurrent(Step step) {
  // Steps may go backwards too: refresh recomputes everything, so columns that were done become
  // ahead again.
  current_ = step;
  refresh();
}

void StepIndicator::refresh() {
  for (Step step : OnboardingModel::allSteps) {
    // The cast is unchecked and holds because the constructor puts nothing but StepColumn objects
    // in columns_; the same goes for Connector below.
    auto* column = static_cast<StepColumn*>(columns_[OnboardingModel::rawValue(step)]);
    column->setState(stateOf(step, current_));
    column->setAccessibleName(accessibilityLabel(step, current_));
  }
  for (int i = 0; i < 2; ++i) {
    // A connector is lit once the step on its left is done: with the current step at 1, the first
    // is lit and the second is not.
    const bool lit = stateOf(OnboardingModel::allSteps[i], current_) == State::done;
    static_cast<Connector*>(connectors_[i])->setLit(lit);
    // Mirrored as a dynamic property, which can be read through a plain QWidget pointer without
    // knowing the Connector type.
    connectors_[i]->setProperty("lit", lit);
  }
}

}  // namespace vesk
