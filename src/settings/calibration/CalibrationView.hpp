#pragma once
// The calibration sheet: learns the tap threshold and the double-tap timing from ten of the
// user's own gestures.
//
// Shows: the header; while collecting, ten dots and the count of gestures kept, how many
// onsets the typing gate suppressed, and a warning while the sensor is not running; in review,
// the four read-outs, the sensitivity note, the strengths against the threshold, the verdict
// and the ring and timing notes; when the taps gave no result, the failed section; the footer
// (Cancel, Start over, and Use this in review).
// Reads: the engine's calibration capture every 50 ms, its status, clock origin and the
// user's sensitivity. Writes: the engine's calibration mode (begun when the sheet is shown,
// the capture cleared at every restart, ended on Cancel, on Use this with the result, and
// whenever the sheet goes away however it goes, which commits nothing).
// Redraws: at each poll that changes the count or the suppressed number, when the engine's
// status changes, and while the reveal animations run.
//
// Main thread only: the poll is a main-thread timer and the reveal is queued on the main queue.
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <string_view>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "settings/calibration/CalibrationSheetModel.hpp"
#include "ui/Theme.hpp"

class QLabel;
class QVBoxLayout;

namespace vesk {

class Engine;
class Readout;
class ThemedLabel;
class VeskButton;

class CalibrationView : public QWidget {
  Q_OBJECT

 public:
  using Phase = CalibrationSheetModel::Phase;
  static constexpr int sheetWidth = 420;
  // The sheet's title, over its content and on its window.
  static constexpr std::string_view title = "Learn my tap";
  static constexpr std::chrono::milliseconds pollInterval{50};

  // `onClose` runs after Cancel and Use this; it takes the sheet down.
  CalibrationView(std::shared_ptr<Engine> engine, std::function<void()> onClose, QWidget* parent = nullptr);
  ~CalibrationView() override;

  // Clears the capture and collects afresh; the engine stays in calibration mode.
  void restart();
  // One poll of the capture.
  void step();

  const CalibrationSheetModel& model() const { return model_; }
  Phase phase() const { return model_.phase; }
  bool polling() const { return poll_.isActive(); }
  // Engine-clock now; the machine's clock less the engine's origin unless a test sets one.
  void setClockForTesting(std::function<std::int64_t()> nowNs) { clockForTesting_ = std::move(nowNs); }
  // The capture each poll reads; the engine's unless a test sets one.
  void setProgressForTesting(std::function<CalibrationProgress()> progress) { progressForTesting_ = std::move(progress); }

  // As tall as the shown parts need at the sheet's width, wrapped texts included.
  QSize sizeHint() const override;

  // The sheet's one-point edge is the primary colour at this opacity.
  static double edgeOpacity(Appearance look);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeCollecting();
  QWidget* makeReview();
  QWidget* makeFailed();
  QWidget* makeFooter();

  void cancel();
  void useThis();
  // Stops the poll and leaves calibration mode without a result (nothing when it has ended).
  void goAway();
  std::int64_t nowNs() const;

  void showPhase();
  void refreshCollecting();
  void refreshSensorWarning();
  void fillReview();
  void reveal();
  void fitWindow();


  std::shared_ptr<Engine> engine_;
  std::function<void()> onClose_;
  std::function<std::int64_t()> clockForTesting_;
  std::function<CalibrationProgress()> progressForTesting_;
  CalibrationSheetModel model_;
  QTimer poll_;
  bool appeared_ = false;
  std::uint64_t generation_ = 0;  // bumped at every restart; a queued reveal checks it

  ThemedLabel* subtitle_ = nullptr;
  QWidget* collecting_ = nullptr;
  QWidget* dots_ = nullptr;
  ThemedLabel* count_ = nullptr;
  QWidget* suppressedRow_ = nullptr;
  ThemedLabel* suppressedText_ = nullptr;
  QWidget* sensorWarning_ = nullptr;

  QWidget* review_ = nullptr;
  QWidget* readouts_ = nullptr;
  Readout* weakest_ = nullptr;
  Readout* median_ = nullptr;
  Readout* threshold_ = nullptr;
  Readout* margin_ = nullptr;
  ThemedLabel* sensitivityNote_ = nullptr;
  QWidget* distribution_ = nullptr;
  ThemedLabel* verdict_ = nullptr;
  ThemedLabel* ringNote_ = nullptr;
  ThemedLabel* timingNote_ = nullptr;

  QWidget* failed_ = nullptr;
  VeskButton* useThis_ = nullptr;
};

}  // namespace vesk
