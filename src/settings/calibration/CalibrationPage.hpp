#pragma once
// The Calibration page.
//
// Shows: the "Calibration" card (the threshold learned from the user's taps, the threshold in
// force when the running detector differs from it by more than 0.0005 g, and "Calibrate…",
// prominent while uncalibrated) and the "Sensitivity" card (the sensitivity and "Ignore taps
// after typing" sliders, and an orange warning while the stored gate window is below 150 ms).
// Reads: the stored configuration, and the running one through the engine's live
// configuration. Writes: the stored configuration's sensitivity and gate window, only when the
// user moves a slider (showing a stored value outside a slider's range leaves it as stored);
// "Calibrate…" runs the open-sheet action.
// Redraws: when the store's configuration changes, when the engine publishes a change (entering
// or leaving calibration mode, a detector started), and when the page is shown.
//
// Main thread only; the live configuration is read under the engine's detector lock within
// the call.
#include <QWidget>

#include <functional>
#include <memory>

namespace vesk {

class AppSettings;
class Engine;
class Readout;
class SliderRow;
class ThemedLabel;
class VeskButton;

class CalibrationPage : public QWidget {
  Q_OBJECT

 public:
  // `settings` and `engine` must outlive the page; `openSheet` puts the calibration sheet up.
  CalibrationPage(AppSettings& settings, std::shared_ptr<Engine> engine, std::function<void()> openSheet,
                  QWidget* parent = nullptr);

  // Reads everything again; writes nothing.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  AppSettings& settings_;
  std::shared_ptr<Engine> engine_;
  std::function<void()> openSheet_;

  Readout* learned_ = nullptr;
  Readout* inForce_ = nullptr;
  VeskButton* calibrate_ = nullptr;
  SliderRow* sensitivity_ = nullptr;
  SliderRow* gate_ = nullptr;
  ThemedLabel* gateWarning_ = nullptr;
};

}  // namespace vesk
