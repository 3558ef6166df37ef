/*
 * Shows the calibrated threshold and the one in force, and lets the user adjust two detector
 * settings. The page keeps no values of its own: the sliders read the stored config through
 * callbacks and write a new one back with setConfig. Signals from the settings and from the engine
 * both lead to refresh(), which brings the widgets in line with the current state.
 * CalibrationPageModel supplies the value texts and decides when the in-force read-out and the
 * warning appear.
 */
#include "settings/calibration/CalibrationPage.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsView.hpp"
#include "settings/calibration/CalibrationPageModel.hpp"
#include "ui/Card.hpp"
#include "ui/Readout.hpp"
#include "ui/SliderRow.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// `settings` is held by reference and must outlive the page, while the engine is shared. The body
// uses engine_, because the parameter is empty after the move.
CalibrationPage::CalibrationPage(AppSettings& settings, std::shared_ptr<Engine> engine,
                                 std::function<void()> openSheet, QWidget* parent)
    : QWidget(parent), settings_(settings), engine_(std::move(engine)), openSheet_(std::move(openSheet)) {
  setObjectName(QStringLiteral("calibrationPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* calibration = new Card(QStringLiteral("Calibration"),
                               QStringLiteral("Coupling changes with the machine and the surface, so the threshold "
                                              "comes from your own taps rather than a shipped constant."),
                               this);
  calibration->setObjectName(QStringLiteral("calibration.card"));
  auto* row = new QWidget(calibration);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  // Both read-outs start without a value; refresh() supplies it.
  learned_ = new Readout(QStringLiteral("learned from your taps"), QString(), Tone::primary, row);
  learned_->setObjectName(QStringLiteral("calibration.learned"));
  inForce_ = new Readout(QStringLiteral("in force"), QString(), Tone::amber, row);
  inForce_->setObjectName(QStringLiteral("calibration.inForce"));
  calibrate_ = new VeskButton(QStringLiteral("Calibrate…"), VeskButtonStyle{.prominent = false}, row);
  calibrate_->setObjectName(QStringLiteral("calibration.calibrate"));
  connect(calibrate_, &QAbstractButton::clicked, this, [this] {
    // Without a callback the button does nothing; calling an empty std::function would throw.
    if (openSheet_) openSheet_();
  });
  // The read-outs take their natural width; the space between them and the button is free.
  h->addWidget(learned_, 0, Qt::AlignVCenter);
  h->addWidget(inForce_, 0, Qt::AlignVCenter);
  h->addStretch(1);
  h->addWidget(calibrate_, 0, Qt::AlignVCenter);
  calibration->addContent(row);
  column->addWidget(calibration);

  auto* detection = new Card(QStringLiteral("Sensitivity"),
                             QStringLiteral("These write straight into the detector. There is no second copy."), this);
  detection->setObjectName(QStringLiteral("sensitivity.card"));
  // Each write starts from the config stored at that moment, not from one captured when the page
  // was built, so it does not bring back old values of other settings.
  sensitivity_ = new SliderRow(
      QStringLiteral("Sensitivity"),
      {[this] { return settings_.config().sensitivity; },
       [this](double v) { settings_.setConfig(CalibrationPageModel::withSensitivity(settings_.config(), v)); }},
      {0.4, 2.0}, 0.05, [this] { return q(CalibrationPageModel::sensitivityReadout(settings_.config())); },
      QStringLiteral("Lower fires on lighter taps. Higher needs a firmer knock."), detection);
  sensitivity_->setObjectName(QStringLiteral("calibration.sensitivity"));
  // This slider reads and writes milliseconds; the model's functions translate to and from the
  // config in both directions.
  gate_ = new SliderRow(
      QStringLiteral("Ignore taps after typing"),
      {[this] { return CalibrationPageModel::gateWindowMs(settings_.config()); },
       [this](double ms) { settings_.setConfig(CalibrationPageModel::withGateWindowMs(settings_.config(), ms)); }},
      {150, 400}, 10, [this] { return q(CalibrationPageModel::gateReadout(settings_.config())); },
      QStringLiteral("Taps are ignored for this long after any keystroke or click. This is the knob that stops "
                     "typing from firing Vesk."),
      detection);
  gate_->setObjectName(QStringLiteral("calibration.gateWindow"));
  // The text is set once here; refresh() only shows or hides the label.
  gateWarning_ = new ThemedLabel(q(CalibrationPageModel::gateWarning()), Theme::font(11), Tone::orange, detection);
  gateWarning_->setObjectName(QStringLiteral("calibration.gateWarning"));
  gateWarning_->setWordWrap(true);
  detection->addContent(sensitivity_);
  detection->addContent(gate_);
  detection->addContent(gateWarning_);
  column->addWidget(detection);

  // Any stored change may move what runs (the resonator switch changes the threshold in force).
  connect(&settings_, &AppSettings::changed, this, &CalibrationPage::refresh);
  connect(engine_.get(), &Engine::changed, this, &CalibrationPage::refresh);
  // Comes last because refresh() uses the read-outs, the button, both sliders and the warning
  // without null checks.
  refresh();
}

// Reading again on each show means the page opens on current values, whether or not a signal
// announced the last change.
void CalibrationPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

// Takes everything from the settings and the engine and depends on no earlier call, so it can run
// at any time once the widgets exist.
void CalibrationPage::refresh() {
  const DetectorConfig& stored = settings_.config();
  learned_->setValue(q(CalibrationPageModel::learnedValue(stored)));
  learned_->valueLabel()->setTone(stored.calibratedThreshold ? Tone::primary : Tone::orange);

  // Read twice, as the read-out is decided and then built: each read takes the lock briefly.
  const bool inForce = CalibrationPageModel::showsInForce(stored, engine_->liveConfig());
  // The value is set before the read-out becomes visible, so it never appears with an outdated
  // number. While hidden it keeps its last text.
  if (inForce) {
    inForce_->setValue(
        q(CalibrationPageModel::thresholdText(CalibrationPageModel::liveThreshold(engine_->liveConfig()))));
  }
  inForce_->setVisible(inForce);
  // The same test that turns the learned read-out orange: without a calibrated threshold, the
  // button stands out as the next step.
  calibrate_->setProminent(!stored.calibratedThreshold);

  sensitivity_->sync();
  gate_->sync();
  gateWarning_->setVisible(CalibrationPageModel::gateWarningShown(stored));
}

// The settings window's Calibration section.
QWidget* SettingsView::calibrationPage() {
  // The page is created without a parent, so the caller has to give it one or delete it. The
  // callback holds only the panel model's address, which must stay valid as long as the page can
  // be clicked. It sets a flag on that model; the page opens no sheet itself.
  return new CalibrationPage(settings_, engine_, [panel = &panel_] { panel->setShowCalibration(true); });
}

}  // namespace vesk
