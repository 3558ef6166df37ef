/*
 * Maps a floating-point setting onto an integer slider and back, and draws that slider in the
 * theme's colours. The step count is fixed at construction, and both conversions depend on it.
 * Data from the model goes through the getter and positionOf() to the slider; a user's move goes
 * through valueAt() to the setter, then to the readout and the edited signal. Nothing here watches
 * the model, so the owner has to call sync() when the value changes elsewhere.
 */
#include "ui/SliderRow.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <cmath>

#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"

namespace vesk {
namespace {

// The small slider, drawn in the kit's colours over the style's own geometry (so a drag and a
// click land where the style puts the knob): a thin capsule track, amber up to the knob, and a
// round knob. Track and knob keep 3:1 against the card in either appearance; the knob wears
// an amber ring while the slider has keyboard focus.
class RowSlider final : public QSlider {
 public:
  using QSlider::QSlider;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const Appearance look = Theme::appearanceOf(this);
    const bool dark = look == Appearance::dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (!isEnabled()) p.setOpacity(0.4);

    // The knob is capped at 16, at the handle's height and at 12 more than the groove's: a groove
    // of 4 and a handle of 20 give 16.
    const double knob = std::min<double>({16.0, double(handle.height()), double(groove.height()) + 12});
    const QPointF centre = QRectF(handle).center();
    const double y = centre.y();
    const double left = groove.left() + knob / 2;
    const double right = groove.right() + 1 - knob / 2;
    // The track runs 2 past the knob centre's range on both sides, the radius of its round ends.
    // The minimum of 4 keeps it at least a full circle when the groove is very narrow.
    const QRectF track(left - 2, y - 2, std::max(right - left + 4, 4.0), 4);
    p.setBrush(Theme::primary(look, dark ? trackOpacityDark : trackOpacityLight));
    p.drawPath(Theme::capsule(track));
    p.setBrush(Theme::veskAmber());
    p.drawPath(Theme::capsule(QRectF(track.left(), track.top(), std::max(centre.x() - track.left(), 4.0), 4)));

    const QRectF knobRect(centre.x() - knob / 2, y - knob / 2, knob, knob);
    // Drawn before the knob, which covers its middle and leaves a ring 3 wide.
    if (Theme::showsFocusRing(this)) {
      p.setBrush(Theme::withOpacity(Theme::veskAmber(), 0.5));
      p.drawEllipse(knobRect.adjusted(-3, -3, 3, 3));
    }
    // Light: a white knob with a grey rim; dark: a light grey knob, which stands out by itself.
    p.setBrush(dark ? QColor(0xD6, 0xD6, 0xD6) : Theme::primary(look, knobRimOpacityLight));
    p.drawEllipse(knobRect);
    if (!dark) {
      p.setBrush(QColor(Qt::white));
      p.drawEllipse(knobRect.adjusted(1.25, 1.25, -1.25, -1.25));
    }
  }

 public:
  static constexpr double trackOpacityDark = 0.38;
  static constexpr double trackOpacityLight = 0.45;
  static constexpr double knobRimOpacityLight = 0.5;
};

int countSteps(DoubleRange range, double step) {
  // Written as negations so that a NaN step or bound also ends up here. One step is the least, so
  // positionOf() and valueAt() have two ends to work with.
  if (!(step > 0) || !(range.upper > range.lower)) return 1;
  // A range of 0.5 to 2.0 in steps of 0.05 gives 30. The clamp below comes before the cast, so a
  // tiny step cannot overflow the int.
  const double n = std::round((range.upper - range.lower) / step);
  return static_cast<int>(std::clamp(n, 1.0, 1'000'000.0));
}

}  // namespace

SliderRow::SliderRow(const QString& title, DoubleBinding value, DoubleRange range, double step,
                     std::function<QString()> readout, const std::optional<QString>& help, QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      range_(range),
      step_(step),
      steps_(countSteps(range, step)),
      readoutText_(std::move(readout)) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);

  auto* first = new QHBoxLayout();
  first->setContentsMargins(0, 0, 0, 0);
  title_ = new ThemedLabel(title, Theme::font(12), Tone::primary, this);
  title_->setObjectName(QStringLiteral("sliderTitle"));
  readout_ = new ThemedLabel(QString(), Theme::font(12, Theme::medium, true), Tone::secondary, this);
  readout_->setObjectName(QStringLiteral("sliderReadout"));
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  first->addWidget(title_);
  first->addStretch(1);
  first->addWidget(readout_);
  stack->addLayout(first);

  slider_ = new RowSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("slider"));
  slider_->setAccessibleName(title);
  slider_->setMinimumHeight(sliderMinimumHeight);
  {
    const QSignalBlocker block(slider_);
    slider_->setRange(0, steps_);
    slider_->setSingleStep(1);
    // A page is a tenth of the travel, 3 of 30 steps, but at least one step on a short slider.
    slider_->setPageStep(std::max(1, steps_ / 10));
  }
  Theme::neverTakeWheel(slider_);
  stack->addWidget(slider_);

  if (help) {
    help_ = new ThemedLabel(*help, Theme::font(10), Tone::tertiary, this);
    help_->setObjectName(QStringLiteral("sliderHelp"));
    help_->setWordWrap(true);
    stack->addWidget(help_);
  }

  // Only reached by the user: sync() moves the slider with its signals blocked.
  connect(slider_, &QSlider::valueChanged, this, &SliderRow::userMoved);
  sync();
}

int SliderRow::positionOf(double value) const {
  // Infinity goes to the top end; negative infinity and NaN go to the bottom, as neither compares
  // greater than 0. Casting NaN to int would be undefined.
  if (!std::isfinite(value)) return value > 0 ? steps_ : 0;
  const double span = range_.upper - range_.lower;
  if (!(span > 0)) return 0;
  // With 0.5 to 2.0 in 30 steps, 1.0 lands on 10. Clamping before the cast keeps a far-off value
  // within int.
  const double pos = std::round((value - range_.lower) / span * steps_);
  return static_cast<int>(std::clamp(pos, 0.0, static_cast<double>(steps_)));
}

double SliderRow::valueAt(int position) const {
  const int p = std::clamp(position, 0, steps_);
  // The last position gives the upper bound exactly, even when the steps do not divide the range:
  // 0 to 1 by 0.3 has 3 steps and yields 0, 0.3, 0.6 and 1.
  if (p == steps_) return range_.upper;
  return std::min(range_.upper, range_.lower + p * step_);
}

void SliderRow::sync() {
  if (value_.get) {
    // Without the blocker, showing a value would write it back snapped: a stored 1.02 in the range
    // above sits at position 10 and would become 1.0.
    const QSignalBlocker block(slider_);
    slider_->setValue(positionOf(value_.get()));
  }
  readout_->setText(readoutText_ ? readoutText_() : QString());
}

void SliderRow::userMoved(int position) {
  const double v = valueAt(position);
  // The setter runs first, so that a readout reading the model, and listeners to edited, find the
  // new value in place.
  if (value_.set) value_.set(v);
  readout_->setText(readoutText_ ? readoutText_() : QString());
  Q_EMIT edited(v);
}

}  // namespace vesk
