#pragma once
// The labelled slider row of the Calibration and Advanced pages: the title (12 pt) and, at the
// far right, the readout (12 pt medium, monospaced digits, secondary); under them a small
// slider at least 28 pt high; under that, only when given, the help text (10 pt tertiary,
// wrapping). Main thread only.
//
// The row never writes on its own. sync() reads the value through the binding and moves the
// slider with its signals blocked (a value outside the range is shown at the nearest end and
// left as stored); only a move by the user writes, through the binding, the range's minimum
// plus a whole number of steps. The slider never takes the wheel, focused or not, so turning the
// wheel over a scrolling page never changes a setting. The slider is drawn in the kit's
// colours: its track and knob stand at 3:1 or better against the card in either appearance.
//
// Usage:
//   auto* row = new SliderRow(QStringLiteral("Sensitivity"),
//                             {[&] { return settings.config().sensitivity; },
//                              [&](double v) { auto c = settings.config(); c.sensitivity = v; settings.setConfig(c); }},
//                             {0.5, 2.0}, 0.05, [&] { return sensitivityText(); }, std::nullopt, parent);
//   connect(&settings, &AppSettings::changed, row, &SliderRow::sync);   // follow the model
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QSlider;

namespace vesk {

class ThemedLabel;

// A two-way binding to a Double.
struct DoubleBinding {
  std::function<double()> get;
  std::function<void(double)> set;
};

struct DoubleRange {
  double lower = 0;
  double upper = 1;
};

class SliderRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int sliderMinimumHeight = 28;

  SliderRow(const QString& title, DoubleBinding value, DoubleRange range, double step,
            std::function<QString()> readout, const std::optional<QString>& help, QWidget* parent = nullptr);

  // Re-reads the value and the readout; writes nothing.
  void sync();

  QSlider* slider() const { return slider_; }
  ThemedLabel* titleLabel() const { return title_; }
  ThemedLabel* readoutLabel() const { return readout_; }
  ThemedLabel* helpLabel() const { return help_; }  // null without help
  int stepCount() const { return steps_; }
  // The slider position of `value` and the value of a position.
  int positionOf(double value) const;
  double valueAt(int position) const;

 Q_SIGNALS:
  // After the user moved the slider and the new value was written.
  void edited(double value);

 private:
  void userMoved(int position);

  DoubleBinding value_;
  DoubleRange range_;
  double step_;
  int steps_;
  std::function<QString()> readoutText_;
  QSlider* slider_ = nullptr;
  ThemedLabel* title_ = nullptr;
  ThemedLabel* readout_ = nullptr;
  ThemedLabel* help_ = nullptr;
};

}  // namespace vesk
