#pragma once
// The Advanced page's four live numbers of the signal: the newest envelope, the threshold (in
// amber), the noise floor, and the count of onsets in the monitor's window.
//
// Reads the NumbersModel; writes nothing. Changes when the model publishes its numbers (every
// tenth pull of the store) and when the appearance changes. Main thread only.
#include <QWidget>

namespace vesk {

class NumbersModel;
class Readout;

class MonitorNumbersView : public QWidget {
  Q_OBJECT

 public:
  explicit MonitorNumbersView(NumbersModel& model, QWidget* parent = nullptr);

  Readout* envelope() const { return envelope_; }
  Readout* threshold() const { return threshold_; }
  Readout* noiseFloor() const { return noiseFloor_; }
  Readout* onsets() const { return onsets_; }

 private:
  NumbersModel& model_;
  Readout* envelope_;
  Readout* threshold_;
  Readout* noiseFloor_;
  Readout* onsets_;
};

}  // namespace vesk
