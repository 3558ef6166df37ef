// The Calibration page and the calibration sheet in the real settings window, on a real engine
// over the simulated machine: knocks from vesk-sim, typing that the gate suppresses, every way
// the sheet can go, and what each leaves in the store and the running detector.
#include "ColourContrast.hpp"
#include "engine/EngineTestSupport.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/Types.hpp"
#include "platform/Defaults.hpp"
#include "platform/Numbers.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"
#include "settings/calibration/CalibrationPage.hpp"
#include "settings/calibration/CalibrationView.hpp"
#include "ui/Readout.hpp"
#include "ui/SliderRow.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

constexpr std::int64_t ms = 1'000'000;
using Phase = CalibrationSheetModel::Phase;
using testing::pumpFor;
using testing::pumpUntil;

template <class T = QWidget>
T* find(QWidget* root, const char* name) {
  return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

std::string textOf(QWidget* root, const char* name) {
  auto* label = find<ThemedLabel>(root, name);
  return label ? label->text().toStdString() : "<missing " + std::string(name) + ">";
}

std::string readoutValue(QWidget* root, const char* name) {
  auto* r = find<Readout>(root, name);
  return r ? r->value().toStdString() : "<missing>";
}

// A click as the user makes it: only on an enabled, visible button.
void click(QAbstractButton* b) {
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

class CalibrationSheetTest : public testing::EngineTest {
 protected:
  // The stored configuration's bytes in the settings suite.
  std::string storedJson() {
    const auto bytes = settings_->defaults().data("detectorConfig");
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
  }
  // What a fresh start would load.
  DetectorConfig reloaded() { return AppSettings("dev.vesk.settings").config(); }

  void TearDown() override {
    controller_.reset();
    testing::EngineTest::TearDown();
  }

  SettingsWindowController& open(bool detecting) {
    makeEngine();
    if (detecting) {
      engine_->setEnabled(true);
      EXPECT_TRUE(pumpUntil([&] { return engine_->status() == EngineStatus::running(); }));
      EXPECT_TRUE(platform::hid::ensureControlSocket());
    }
    controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
    controller_->present(false);
    controller_->panel().setSection(SettingsSection::calibration);
    return *controller_;
  }

  QWidget* page() { return controller_->view()->page(SettingsSection::calibration); }
  QDialog* sheet() { return controller_->view()->calibrationSheet(); }
  CalibrationView* view() { return sheet() ? sheet()->findChild<CalibrationView*>() : nullptr; }

  // Opens the sheet from the page's button and lets the restarted detector settle.
  CalibrationView* openSheet() {
    click(find<VeskButton>(page(), "calibration.calibrate"));
    EXPECT_NE(sheet(), nullptr);
    if (!sheet()) return nullptr;
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(engine_->isCalibrating());
    if (engine_->status() == EngineStatus::running()) {
      EXPECT_TRUE(letTheDetectorSettle());
    }
    return view();
  }

  // One knock gesture from the simulated machine, waited for until the capture holds it.
  void knock(int taps, double g, int gapMs = 180) {
    const std::size_t before = engine_->calibrationProgress().onsetTimesNs.size();
    char strength[32];
    std::snprintf(strength, sizeof strength, "g=%.3f", g);
    ASSERT_EQ(sim({"tap", "count=" + std::to_string(taps), "gap_ms=" + std::to_string(gapMs), strength}), 0);
    ASSERT_TRUE(pumpUntil([&] { return engine_->calibrationProgress().onsetTimesNs.size() >= before + taps; },
                          std::chrono::seconds(10)));
  }

  // Ten gestures a second apart, as the engine's capture holds them once they are all in: one
  // onset for each strength, 200 ms apart.
  static CalibrationProgress tenGestures(const std::vector<double>& strengths) {
    CalibrationProgress p;
    for (int i = 0; i < 10; ++i) {
      for (std::size_t k = 0; k < strengths.size(); ++k) {
        p.onsetTimesNs.push_back(i * 1000 * ms + static_cast<std::int64_t>(k) * 200 * ms);
        p.strengths.push_back(strengths[k]);
      }
    }
    return p;
  }

  // Hands the sheet's poll `p` at a time well after its last gesture, so that it is judged.
  static void feed(CalibrationView* v, const CalibrationProgress& p) {
    v->setProgressForTesting([p] { return p; });
    v->setClockForTesting([] { return 20'000 * ms; });
  }

  std::unique_ptr<SettingsWindowController> controller_;
};

TEST_F(CalibrationSheetTest, TenDoubleTapsReviewAndUseThisStoresTheResult) {
  auto& c = open(true);
  (void)c;
  EXPECT_EQ(readoutValue(page(), "calibration.learned"), "uncalibrated");
  EXPECT_TRUE(find<VeskButton>(page(), "calibration.calibrate")->prominent());
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->phase(), Phase::collecting);
  EXPECT_TRUE(find(v, "calibration.sensorWarning")->isHidden());

  for (int i = 0; i < 10; ++i) {
    knock(2, 0.06 + 0.06 * i / 9.0);
    if (i < 9) {
      // The next gesture starts more than 600 ms after this one's last tap.
      pumpFor(std::chrono::milliseconds(700));
      // The sheet reads the capture on its own timer.
      EXPECT_TRUE(pumpUntil([&] { return v->model().gestures.size() >= static_cast<std::size_t>(i + 1); }));
      EXPECT_EQ(v->model().gestures.size(), static_cast<std::size_t>(i + 1));
      EXPECT_EQ(textOf(v, "calibration.count"), std::to_string(i + 1) + " / 10");
    }
  }
  const CalibrationProgress progress = engine_->calibrationProgress();
  ASSERT_EQ(progress.onsetTimesNs.size(), 20u);
  const std::int64_t last = progress.onsetTimesNs.back();
  std::int64_t reviewedAt = 0;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (v->phase() == Phase::collecting) return false;
        reviewedAt = MachClock::nowNanos() - engine_->epochNs();
        return true;
      },
      std::chrono::seconds(5)));
  ASSERT_EQ(v->phase(), Phase::review);
  const double afterLastMs = static_cast<double>(reviewedAt - last) / ms;
  std::printf("review %.0f ms after the last tap\n", afterLastMs);
  EXPECT_GE(afterLastMs, 600.0);
  EXPECT_LT(afterLastMs, 1600.0);  // one 50 ms poll, and a shared machine's late timers
  EXPECT_FALSE(v->polling());

  // The read-outs are those of the calibration over the same ten gestures. The noise floor
  // moves with every sample; the one the sheet took is in its result.
  ASSERT_TRUE(v->model().result);
  const CalibrationProgress settled = engine_->calibrationProgress();
  ASSERT_EQ(settled.onsetTimesNs, progress.onsetTimesNs);
  const auto expected = TapCalibration::calibrate(
      TapCalibration::gestures(settled.onsetTimesNs, settled.strengths, TapCalibration::gestureSpanNs),
      v->model().result->noiseFloor, false, settled.ringRatios, DSPTuning::defaults());
  ASSERT_TRUE(expected);
  EXPECT_EQ(v->model().result, expected);
  EXPECT_EQ(readoutValue(v, "calibration.weakest"), platform::formatFixed(expected->weakestStrength, 3));
  EXPECT_EQ(readoutValue(v, "calibration.median"), platform::formatFixed(expected->medianStrength, 3));
  EXPECT_EQ(readoutValue(v, "calibration.threshold"), platform::formatFixed(expected->threshold, 3));
  EXPECT_EQ(find<Readout>(v, "calibration.threshold")->label(), QStringLiteral("threshold"));
  EXPECT_EQ(readoutValue(v, "calibration.margin"),
            platform::formatFixed(expected->weakestStrength / expected->threshold, 2) + "×");
  EXPECT_TRUE(find(v, "calibration.sensitivityNote")->isHidden());
  EXPECT_GT(expected->weakestStrength, 0.04);
  EXPECT_LT(expected->medianStrength, 0.2);
  ASSERT_TRUE(expected->interTapNs);
  EXPECT_EQ(textOf(v, "calibration.timingNote"), *v->model().timingNote());
  EXPECT_TRUE(pumpUntil([&] { return v->model().revealed; }));

  click(find<VeskButton>(v, "calibration.useThis"));
  EXPECT_FALSE(engine_->isCalibrating());
  EXPECT_FALSE(controller_->panel().showCalibration());
  const DetectorConfig stored = settings_->config();
  EXPECT_EQ(stored.calibratedThreshold, expected->threshold);
  EXPECT_EQ(stored.maxInterTapNs, *expected->interTapNs);
  EXPECT_EQ(stored.confirmWindowNs, *expected->interTapNs);
  EXPECT_EQ(stored.calibratedInterTapNs, *expected->interTapNs);
  EXPECT_EQ(reloaded(), stored);
  EXPECT_EQ(readoutValue(page(), "calibration.learned"), platform::formatFixed(expected->threshold, 3));
  EXPECT_EQ(find<Readout>(page(), "calibration.learned")->label(), QStringLiteral("learned from your taps"));
  EXPECT_FALSE(find<VeskButton>(page(), "calibration.calibrate")->prominent());
  EXPECT_TRUE(find(page(), "calibration.inForce")->isHidden());
  // The running detector now listens at the learned threshold.
  EXPECT_EQ(engine_->liveConfig().calibratedThreshold, expected->threshold);
  EXPECT_DOUBLE_EQ(engine_->snapshot().threshold, expected->threshold);
  EXPECT_TRUE(pumpUntil([&] { return sheet() == nullptr; }));
}

enum class Away { cancel, escape, closeWindow };

TEST_F(CalibrationSheetTest, CancelEscapeAndClosingKeepTheStoredConfiguration) {
  for (Away away : {Away::cancel, Away::escape, Away::closeWindow}) {
    SCOPED_TRACE(static_cast<int>(away));
    auto& c = open(true);
    DetectorConfig before = settings_->config();
    before.sensitivity = 1.3;
    before.calibratedThreshold = 0.05;
    before.gateWindowNs = 200 * ms;
    settings_->setConfig(before);
    const std::string json = storedJson();
    CalibrationView* v = openSheet();
    ASSERT_NE(v, nullptr);
    knock(2, 0.08);
    switch (away) {
      case Away::cancel:
        click(find<VeskButton>(v, "calibration.cancel"));
        break;
      case Away::escape:
        QTest::keyClick(sheet(), Qt::Key_Escape);
        break;
      case Away::closeWindow:
        c.window()->close();
        break;
    }
    EXPECT_FALSE(engine_->isCalibrating());
    EXPECT_FALSE(c.panel().showCalibration());
    EXPECT_TRUE(pumpUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(settings_->config(), before);
    EXPECT_EQ(storedJson(), json);
    EXPECT_EQ(engine_->liveConfig(), settings_->effectiveConfig().madeCoherent());
    controller_.reset();
  }
}

TEST_F(CalibrationSheetTest, StartOverClearsTheCaptureAndKeepsCalibrating) {
  open(true);
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  knock(2, 0.08);
  ASSERT_TRUE(pumpUntil([&] { return v->model().gestures.size() == 1; }));
  click(find<VeskButton>(v, "calibration.startOver"));
  EXPECT_TRUE(engine_->isCalibrating());
  EXPECT_TRUE(engine_->calibrationProgress().onsetTimesNs.empty());
  EXPECT_TRUE(v->model().gestures.empty());
  EXPECT_EQ(textOf(v, "calibration.count"), "0 / 10");
  EXPECT_TRUE(v->polling());
  EXPECT_TRUE(find(v, "calibration.useThis")->isHidden());
}

// The sheet is as tall as what it shows: it grows for the ignored-taps line and, once Start
// over has faded that line out, shrinks back to the height it had without it.
TEST_F(CalibrationSheetTest, TheSheetShrinksBackWhenStartOverTakesTheIgnoredTapsAway) {
  open(false);
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  CalibrationProgress capture;
  v->setProgressForTesting([&] { return capture; });
  QWidget* ignored = find(v, "calibration.suppressedRow");
  ASSERT_TRUE(pumpUntil([&] { return sheet()->isVisible() && sheet()->height() == sheet()->sizeHint().height(); }));
  const int without = sheet()->height();

  capture.suppressed = 2;
  ASSERT_TRUE(pumpUntil([&] {
    return ignored->isVisible() && sheet()->height() > without && sheet()->height() == sheet()->sizeHint().height();
  }));
  const int with = sheet()->height();
  EXPECT_GE(with - without, ignored->height());

  capture.suppressed = 0;
  click(find<VeskButton>(v, "calibration.startOver"));
  ASSERT_TRUE(pumpUntil([&] { return ignored->isHidden(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(pumpUntil([&] { return sheet()->height() == without; }, std::chrono::seconds(5)))
      << "the sheet stayed " << sheet()->height() << " pt high, " << sheet()->height() - without << " pt too many";
  EXPECT_EQ(v->height(), sheet()->height());
}

// The sheet has an edge: the window behind it is veiled while it is up. In the dark the
// sheet's one-point border stands out from the veil at 3:1 or better; in the light the sheet's
// surface stands out from the veil and its border from its surface.
TEST_F(CalibrationSheetTest, TheSheetHasAVisibleEdgeOverAVeiledWindow) {
  struct Row {
    const char* appearance;
    double edgeOnVeil;
    double surfaceOnVeil;
    double edgeOnSurface;
  };
  for (const Row& r : {Row{"dark", 3.0, 1.25, 2.0}, Row{"light", 1.0, 1.4, 1.5}}) {
    const char* appearance = r.appearance;
    SCOPED_TRACE(appearance);
    machine_.appearance = appearance;
    writeMachine();
    open(false);
    QWidget* window = controller_->window();
    QWidget* sidebar = window->findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    const QPoint behind = sidebar->mapTo(window, QPoint(8, sidebar->height() - 60));
    const QColor clear = window->grab().toImage().pixelColor(behind * window->devicePixelRatioF());

    CalibrationView* v = openSheet();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sheet()->isVisible(); }));
    const QColor veiled = window->grab().toImage().pixelColor(behind * window->devicePixelRatioF());
    EXPECT_LT(veiled.lightness(), clear.lightness()) << "the window behind the sheet is dimmed";
    const QImage drawn = sheet()->grab().toImage();
    const int mid = drawn.height() / 2;
    const QColor edge = drawn.pixelColor(0, mid);
    const QColor inside = drawn.pixelColor(static_cast<int>(3 * drawn.devicePixelRatio()), mid);
    EXPECT_GE(testing::contrastRatio(edge, veiled), r.edgeOnVeil) << edge.name().toStdString() << " on " << veiled.name().toStdString();
    EXPECT_GE(testing::contrastRatio(inside, veiled), r.surfaceOnVeil) << inside.name().toStdString() << " on " << veiled.name().toStdString();
    EXPECT_GE(testing::contrastRatio(edge, inside), r.edgeOnSurface) << edge.name().toStdString() << " on " << inside.name().toStdString();

    click(find<VeskButton>(v, "calibration.cancel"));
    ASSERT_TRUE(pumpUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(window->grab().toImage().pixelColor(behind * window->devicePixelRatioF()), clear) << "the veil goes with it";
    controller_.reset();
  }
}

// The sheet has no title bar of its own, but a plain window manager may frame it anyway: the
// frame then reads the sheet's title, the one over its content, not "Untitled".
TEST_F(CalibrationSheetTest, TheSheetsWindowIsNamedAsTheSheetIs) {
  open(false);
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(sheet()->windowTitle(), QStringLiteral("Learn my tap"));
  auto* title = v->findChild<QLabel*>(QStringLiteral("calibration.title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), sheet()->windowTitle());
}

TEST_F(CalibrationSheetTest, TypingDuringCollectionIsCountedAsIgnoredTaps) {
  open(true);
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(find(v, "calibration.suppressedRow")->isHidden());
  // Knocks while the keys are still coming: the gate suppresses them.
  ASSERT_EQ(sim({"type", "keys=30", "interval_ms=40"}), 0);
  ASSERT_EQ(sim({"tap", "count=1", "g=0.1"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return engine_->calibrationProgress().suppressed >= 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(pumpUntil([&] { return v->model().suppressed == engine_->calibrationProgress().suppressed; }));
  const std::int64_t n = v->model().suppressed;
  EXPECT_FALSE(find(v, "calibration.suppressedRow")->isHidden());
  EXPECT_EQ(textOf(v, "calibration.suppressed"), std::to_string(n) + (n == 1 ? " tap" : " taps") +
                                                       " ignored — the gate saw keyboard or trackpad activity.");
  EXPECT_TRUE(v->model().gestures.empty());
  // Start over clears the count; the label fades out and gives its room back. The typing
  // shakes the case too: let the burst end first, or it is counted again.
  std::int64_t seen = -1;
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(pumpUntil(
      [&] {
        const std::int64_t now = engine_->calibrationProgress().suppressed;
        if (now != seen) {
          seen = now;
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(800);
      },
      std::chrono::seconds(20)));
  click(find<VeskButton>(v, "calibration.startOver"));
  EXPECT_EQ(v->model().suppressed, 0);
  EXPECT_TRUE(pumpUntil([&] { return find(v, "calibration.suppressedRow")->isHidden(); }, std::chrono::seconds(5)));
}

TEST_F(CalibrationSheetTest, DetectionOffShowsTheSensorWarning) {
  open(false);
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(find(v, "calibration.sensorWarning")->isHidden());
  EXPECT_EQ(textOf(v, "calibration.sensorWarningText"), "The sensor is not running. Enable detection first.");
  engine_->setEnabled(true);
  ASSERT_TRUE(pumpUntil([&] { return engine_->status() == EngineStatus::running(); }));
  EXPECT_TRUE(find(v, "calibration.sensorWarning")->isHidden());
  EXPECT_TRUE(v->polling());  // polling went on throughout
}

// Ten gestures whose strengths give no result, fed through the sheet's own poll.
TEST_F(CalibrationSheetTest, AResultlessCalibrationShowsTheFailedSection) {
  open(false);
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  feed(v, tenGestures({0.0}));
  ASSERT_TRUE(pumpUntil([&] { return v->phase() != Phase::collecting; }));
  EXPECT_EQ(v->phase(), Phase::failed);
  EXPECT_FALSE(find(v, "calibration.failed")->isHidden());
  EXPECT_TRUE(find(v, "calibration.review")->isHidden());
  EXPECT_TRUE(find(v, "calibration.useThis")->isHidden());
  EXPECT_EQ(textOf(v, "calibration.failedTitle"), "That did not give a clean distribution.");
  EXPECT_EQ(textOf(v, "calibration.subtitle"), "Here is what Vesk measured.");
  EXPECT_FALSE(v->polling());
  click(find<VeskButton>(v, "calibration.cancel"));
  EXPECT_FALSE(engine_->isCalibrating());
}

TEST_F(CalibrationSheetTest, ReviewWithAChangedSensitivityShowsTheThresholdInForce) {
  open(false);
  DetectorConfig stored = settings_->config();
  stored.sensitivity = 1.25;
  settings_->setConfig(stored);
  CalibrationView* v = openSheet();
  ASSERT_NE(v, nullptr);
  CalibrationProgress p = tenGestures({0.08, 0.09});
  p.noiseFloor = 0.001;
  feed(v, p);
  ASSERT_TRUE(pumpUntil([&] { return v->phase() == Phase::review; }));
  const CalibrationResult r = *v->model().result;
  EXPECT_EQ(find<Readout>(v, "calibration.threshold")->label(), QStringLiteral("threshold in force"));
  EXPECT_EQ(readoutValue(v, "calibration.threshold"), platform::formatFixed(r.threshold * 1.25, 3));
  EXPECT_FALSE(find(v, "calibration.sensitivityNote")->isHidden());
  EXPECT_EQ(textOf(v, "calibration.sensitivityNote"), v->model().sensitivityNote(1.25));
  click(find<VeskButton>(v, "calibration.cancel"));
}

double opacity(QWidget* w) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

// The review's parts come in one after another; under Reduce Motion all at once.
TEST_F(CalibrationSheetTest, ReduceMotionRevealsWithoutDelays) {
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    machine_.reduceMotion = reduce;
    writeMachine();
    open(false);
    CalibrationView* v = openSheet();
    ASSERT_NE(v, nullptr);
    CalibrationProgress p = tenGestures({0.08, 0.09});
    p.ringRatios = {0.3};
    feed(v, p);
    ASSERT_TRUE(pumpUntil([&] { return v->phase() == Phase::review; }));
    QWidget* timing = find(v, "calibration.timingNote");
    // Laid out unrevealed; under Reduce Motion the reveal may already have begun by now.
    if (!v->model().revealed) {
      EXPECT_EQ(opacity(timing), 0.0);
    }
    ASSERT_TRUE(pumpUntil([&] { return v->model().revealed; }));
    // The read-outs fade in at once either way; the timing note waits 0.3 s behind them
    // unless Reduce Motion is on. Judged at the first frame the read-outs move, so a machine
    // too busy to run the animation on time cannot blur the two.
    QWidget* readouts = find(v, "calibration.readouts");
    const auto revealedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return opacity(readouts) > 0.0; }, std::chrono::seconds(5)));
    const bool prompt = std::chrono::steady_clock::now() - revealedAt < std::chrono::milliseconds(250);
    if (reduce) {
      EXPECT_GT(opacity(timing), 0.0);
    } else if (prompt) {
      EXPECT_EQ(opacity(timing), 0.0);  // still waiting out its 0.3 s
    }
    EXPECT_TRUE(pumpUntil([&] { return opacity(timing) == 1.0 && opacity(find(v, "calibration.readouts")) == 1.0; },
                          std::chrono::seconds(5)));
    click(find<VeskButton>(v, "calibration.cancel"));
    controller_.reset();
  }
}

// ---- the page

TEST_F(CalibrationSheetTest, AStoredGateWindowBelowTheSliderStaysUntilTheSliderMoves) {
  makeEngine();
  DetectorConfig stored = settings_->config();
  stored.gateWindowNs = 120 * ms;
  settings_->setConfig(stored);
  const std::string json = storedJson();
  controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
  controller_->present(false);
  controller_->panel().setSection(SettingsSection::calibration);
  pumpFor(std::chrono::milliseconds(50));
  QWidget* p = page();
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(settings_->config().gateWindowNs, 120 * ms);
  EXPECT_EQ(storedJson(), json);
  auto* gate = find<SliderRow>(p, "calibration.gateWindow");
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->readoutLabel()->text(), QStringLiteral("120 ms"));
  EXPECT_FALSE(find(p, "calibration.gateWarning")->isHidden());
  EXPECT_EQ(textOf(p, "calibration.gateWarning"),
            "Below 150 ms this stops covering the gap between keystrokes, so typing can fire a tap. Raise it back to "
            "180 ms if Vesk starts triggering mid-sentence.");
  // Other changes refresh the page without writing the gate either.
  stored.sensitivity = 1.5;
  settings_->setConfig(stored);
  EXPECT_EQ(settings_->config().gateWindowNs, 120 * ms);

  // The user moves it one step up: from the range's start.
  gate->slider()->setFocus();
  QTest::keyClick(gate->slider(), Qt::Key_Right);
  const std::int64_t moved = settings_->config().gateWindowNs;
  EXPECT_GE(moved, 150 * ms);
  EXPECT_LE(moved, 400 * ms);
  EXPECT_EQ(moved % (10 * ms), 0);
  EXPECT_TRUE(find(p, "calibration.gateWarning")->isHidden());
  EXPECT_EQ(settings_->config().sensitivity, 1.5);
}

TEST_F(CalibrationSheetTest, PageReadoutsFollowTheStoredAndTheRunningConfiguration) {
  makeEngine();
  controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
  controller_->present(false);
  controller_->panel().setSection(SettingsSection::calibration);
  QWidget* p = page();
  auto* learned = find<Readout>(p, "calibration.learned");
  auto* inForce = find<Readout>(p, "calibration.inForce");
  auto* calibrate = find<VeskButton>(p, "calibration.calibrate");
  EXPECT_EQ(learned->value(), QStringLiteral("uncalibrated"));
  EXPECT_EQ(learned->valueLabel()->tone(), Tone::orange);
  EXPECT_TRUE(inForce->isHidden());
  EXPECT_TRUE(calibrate->prominent());

  struct Case {
    double calibrated;
    double sensitivity;
    bool resonator;
    std::optional<std::string> inForce;
  };
  const Case cases[] = {
      {0.041, 1.0, false, std::nullopt},
      {0.041, 1.2, false, "0.049"},
      {0.041, 1.0, true, "0.011"},
      {0.041, 1.5, true, "0.017"},
  };
  for (const auto& c : cases) {
    settings_->setExperimentalResonator(c.resonator);
    DetectorConfig stored = settings_->config();
    stored.calibratedThreshold = c.calibrated;
    stored.sensitivity = c.sensitivity;
    settings_->setConfig(stored);
    EXPECT_EQ(learned->value(), QStringLiteral("0.041"));
    EXPECT_EQ(learned->valueLabel()->tone(), Tone::primary);
    EXPECT_FALSE(calibrate->prominent());
    EXPECT_EQ(inForce->isHidden(), !c.inForce) << c.sensitivity << c.resonator;
    if (c.inForce) {
      EXPECT_EQ(inForce->value().toStdString(), *c.inForce);
    }
  }
  EXPECT_EQ(find<SliderRow>(p, "calibration.sensitivity")->readoutLabel()->text(), QStringLiteral("1.50×"));
}

}  // namespace
}  // namespace vesk
