/*
 * Builds the cards once, in the constructor, then fills them from refresh(), which runs on the
 * changed signals of AppSettings and Engine and asks for permissions, settings and engine status
 * afresh. Little goes the other way: the enable switch writes to AppSettings, the permission
 * buttons call PermissionState, and the migration notice's button moves the panel to another
 * section. PermissionStatusRow is a widget of its own whose dot, pill and button change together
 * through setGranted(). The builders must run before refresh(), because it uses their widgets
 * without a check.
 */
#include "settings/GeneralPage.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "emit/VeskAction.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "settings/PageParts.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsView.hpp"
#include "settings/monitor/TapMonitorView.hpp"
#include "ui/Card.hpp"
#include "ui/Readout.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/ToggleSwitch.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

using PageParts::q;

namespace {

// The dot's tone and the text beside it, chosen together so that the two cannot disagree.
struct StatusLook {
  Tone dot;
  const char* label;
};

// The switch has no default, so compilers that warn about unhandled enum values can point out a
// status added later. The return after it covers a value outside the listed ones, which shows as
// off.
StatusLook statusLook(const EngineStatus& status) {
  switch (status.kind()) {
    case EngineStatus::Case::off:
      return {Tone::secondary, "Off"};
    case EngineStatus::Case::running:
      return {Tone::green, "Listening"};
    case EngineStatus::Case::needsPermission:
      return {Tone::orange, "Needs permission"};
    case EngineStatus::Case::sensorLost:
      return {Tone::orange, "Sensor unavailable"};
  }
  return {Tone::secondary, "Off"};
}

}  // namespace

// Takes the action by value and moves it into the click handler, so the caller need not keep it
// alive.
PermissionStatusRow::PermissionStatusRow(const QString& name, const QString& reason, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
  setMinimumHeight(40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  dot_ = new StatusDot(7, Tone::red, this);
  dot_->setObjectName(QStringLiteral("dot"));
  row->addWidget(dot_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* nameLabel = PageParts::text(name, Theme::font(12, Theme::medium), Tone::primary);
  nameLabel->setObjectName(QStringLiteral("name"));
  texts->addWidget(nameLabel);
  auto* reasonLabel = PageParts::text(reason, Theme::font(10), Tone::tertiary, true);
  reasonLabel->setObjectName(QStringLiteral("reason"));
  texts->addWidget(reasonLabel);
  row->addLayout(texts, 1);

  pill_ = new TintedPill(QStringLiteral("Not granted"), Theme::font(10, Theme::medium), Tone::red, this);
  pill_->setObjectName(QStringLiteral("pill"));
  row->addWidget(pill_, 0, Qt::AlignVCenter);

  button_ = new VeskButton(QStringLiteral("Open System Settings"), VeskButtonStyle{.prominent = false}, this);
  button_->setObjectName(QStringLiteral("open"));
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // An empty std::function throws when called, so a row built without an action has a button that
  // does nothing.
  connect(button_, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  row->addWidget(button_, 0, Qt::AlignVCenter);
  // Sets the flag and the three widgets to one common state, which holds until the owner reports a
  // grant.
  setGranted(false);
}

// The button is offered just while the permission is missing. Safe to repeat with the same value,
// as refresh() does, since it sets states and toggles nothing.
void PermissionStatusRow::setGranted(bool granted) {
  granted_ = granted;
  dot_->setTone(granted ? Tone::green : Tone::red);
  pill_->set(granted ? QStringLiteral("Granted") : QStringLiteral("Not granted"), granted ? Tone::green : Tone::red);
  button_->setVisible(!granted);
}

// Picks the singular for exactly 1: 1 gives "1 tap", 3 gives "3 taps", and 0 would give "0 taps".
QString GeneralPage::lastSeenText(std::int64_t tapCount) {
  const QString count = tapCount == 1 ? QStringLiteral("1 tap") : QString::number(tapCount) + QStringLiteral(" taps");
  return QStringLiteral("Last seen: ") + count + QString::fromUtf8(" \u2014 nothing bound to it, so ") +
         QStringLiteral("Vesk did nothing.");
}

GeneralPage::GeneralPage(SettingsView& view) : view_(view) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  col->addWidget(permissionCard_ = makePermissionCard());
  col->addWidget(migrationNotice_ = makeMigrationNotice());
  col->addWidget(statusCard_ = makeStatusCard());
  col->addWidget(monitorCard_ = makeMonitorCard());
  // The Actions page's compact card for the double tap.
  col->addWidget(view_.actionCard(2, true));

  connect(&view_.settings(), &AppSettings::changed, this, &GeneralPage::refresh);
  connect(&view_.engine(), &Engine::changed, this, &GeneralPage::refresh);
  // Fills in the first state by hand, since the signals tell of later changes only, and comes last
  // because it needs the widgets made above.
  refresh();
}

// The rows start as not granted, and the card's visibility is not decided here: refresh() does
// both. The buttons just send the request; its outcome shows when refresh() next reads the
// permissions.
Card* GeneralPage::makePermissionCard() {
  auto* card = new Card(QStringLiteral("Vesk needs two permissions"),
                        QString::fromUtf8("Detection stays off until both are granted. Set up Vesk\u2026 walks you "
                                          "through them."));
  card->setObjectName(QStringLiteral("general.permissionCard"));
  card->contentLayout()->setSpacing(8);
  inputMonitoringRow_ = new PermissionStatusRow(
      QStringLiteral("Input Monitoring"),
      QStringLiteral("Reads the accelerometer, and sees when you type so typing never counts as a tap."),
      [] { PermissionState::requestInputMonitoring(); });
  inputMonitoringRow_->setObjectName(QStringLiteral("permission.inputMonitoring"));
  accessibilityRow_ = new PermissionStatusRow(QStringLiteral("Accessibility"), QStringLiteral("Presses the keyboard shortcut for you."),
                                        [] { PermissionState::requestAccessibility(); });
  accessibilityRow_->setObjectName(QStringLiteral("permission.accessibility"));
  card->addContent(inputMonitoringRow_);
  card->addContent(accessibilityRow_);
  return card;
}

// Built without a card title or subtitle, because the row carries its own heading beside the
// button. refresh() shows it while there are migration notes, the same condition the Advanced
// page's card uses.
Card* GeneralPage::makeMigrationNotice() {
  auto* card = new Card(std::nullopt, std::nullopt);
  card->setObjectName(QStringLiteral("general.migrationNotice"));
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(PageParts::text(QStringLiteral("Settings updated"), Theme::font(13, Theme::semibold), Tone::primary));
  texts->addWidget(PageParts::text(
      QStringLiteral("An earlier version of Vesk saved timing that no longer works the way it did, so this launch "
                     "changed it. Hotkeys, Shortcuts and tap bindings are untouched; the details are under Advanced."),
      Theme::font(11), Tone::secondary, true));
  row->addLayout(texts, 1);
  row->addSpacing(8);
  auto* show = new VeskButton(QStringLiteral("Show"), VeskButtonStyle{.prominent = false});
  show->setObjectName(QStringLiteral("general.migrationNotice.show"));
  // Only the Advanced page's "Got it" clears the notes.
  connect(show, &QAbstractButton::clicked, this, [this] { view_.panel().setSection(SettingsSection::advanced); });
  row->addWidget(show, 0, Qt::AlignVCenter);
  auto* holder = new QWidget;
  holder->setMinimumHeight(40);
  holder->setLayout(row);
  row->setContentsMargins(0, 0, 0, 0);
  card->addContent(holder);
  return card;
}

// The values set here are placeholders for the time before the first refresh(), which replaces the
// switch state, the status and the three readouts.
Card* GeneralPage::makeStatusCard() {
  auto* card = new Card(std::nullopt, std::nullopt);
  card->setObjectName(QStringLiteral("general.statusCard"));

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(14);
  enableSwitch_ = new ToggleSwitch(QStringLiteral("Enable detection"), Theme::font(13, Theme::semibold));
  enableSwitch_->setObjectName(QStringLiteral("general.enable"));
  enableSwitch_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Only the user's click writes; refresh() shows the stored value without writing.
  connect(enableSwitch_, &QAbstractButton::clicked, this, [this](bool on) { view_.settings().setEnabled(on); });
  top->addWidget(enableSwitch_);
  // Takes up the free width, pushing the status to the right edge while the switch stays at its
  // fixed size on the left.
  top->addStretch(1);
  top->addSpacing(8);
  auto* status = new QHBoxLayout;
  status->setSpacing(6);
  statusDot_ = new StatusDot(8, Tone::secondary);
  statusDot_->setObjectName(QStringLiteral("general.statusDot"));
  status->addWidget(statusDot_, 0, Qt::AlignVCenter);
  statusLabel_ = PageParts::text(QStringLiteral("Off"), Theme::font(12, Theme::medium), Tone::secondary);
  statusLabel_->setObjectName(QStringLiteral("general.statusLabel"));
  status->addWidget(statusLabel_, 0, Qt::AlignVCenter);
  top->addLayout(status);
  auto* topHolder = new QWidget;
  topHolder->setLayout(top);
  card->addContent(topHolder);

  auto* readouts = new QHBoxLayout;
  readouts->setContentsMargins(0, 0, 0, 0);
  readouts->setSpacing(18);
  sampleRate_ = new Readout(QStringLiteral("sample rate"), QStringLiteral("0 Hz"), Tone::secondary);
  sampleRate_->setObjectName(QStringLiteral("general.sampleRate"));
  tapsFired_ = new Readout(QStringLiteral("taps fired"), QStringLiteral("0"), Tone::secondary);
  tapsFired_->setObjectName(QStringLiteral("general.tapsFired"));
  lastLatency_ = new Readout(QStringLiteral("last latency"), QString::fromUtf8(PageParts::notAvailable), Tone::secondary);
  lastLatency_->setObjectName(QStringLiteral("general.lastLatency"));
  // The same stretch for all three, so they share the row's width evenly.
  for (Readout* r : {sampleRate_, tapsFired_, lastLatency_}) readouts->addWidget(r, 1);
  auto* readoutHolder = new QWidget;
  readoutHolder->setLayout(readouts);
  card->addContent(readoutHolder);

  experimentLine_ = PageParts::text(QStringLiteral("Running an experiment, not the shipped detector. See Advanced."),
                                    Theme::font(11), Tone::orange, true);
  experimentLine_->setObjectName(QStringLiteral("general.experimentLine"));
  card->addContent(experimentLine_);
  return card;
}

Card* GeneralPage::makeMonitorCard() {
  auto* card = new Card(QStringLiteral("Tap monitor"),
                        QStringLiteral("Taps as they land. A grey spike was ignored because you were typing."));
  card->setObjectName(QStringLiteral("general.monitorCard"));
  // The view gets the running state as it is now, by the same test refresh() later passes to
  // setArmed().
  monitor_ = new TapMonitorView(view_.sharedEngine(), view_.engine().status().kind() == EngineStatus::Case::running,
                                view_.panel().monitor());
  monitor_->setObjectName(QStringLiteral("general.tapMonitor"));
  card->addContent(monitor_);
  // Stays empty until refresh() finds a gesture to report and supplies the text.
  unboundLine_ = PageParts::text(QString(), Theme::font(11), Tone::secondary, true);
  unboundLine_->setObjectName(QStringLiteral("general.unboundLine"));
  card->addContent(unboundLine_);
  return card;
}

// Reads the current state and sets it on the widgets without writing to the settings, so it can
// run again at any time on the main thread.
void GeneralPage::refresh() {
  AppSettings& settings = view_.settings();
  Engine& engine = view_.engine();

  // One snapshot serves the card and both rows, so they agree with each other within a refresh.
  const PermissionState permissions = view_.permissions();
  // One missing permission is enough to keep the card: with accessibility granted and input
  // monitoring not, !(true && false) is true. It goes when both are granted.
  fadeInOut(permissionCard_, !(permissions.accessibility && permissions.inputMonitoring));
  inputMonitoringRow_->setGranted(permissions.inputMonitoring);
  accessibilityRow_->setGranted(permissions.accessibility);

  fadeInOut(migrationNotice_, !settings.migrationNotes().empty());

  enableSwitch_->setChecked(settings.enabled());
  const StatusLook look = statusLook(engine.status());
  statusDot_->setTone(look.dot, standardSpring());
  statusLabel_->setText(QString::fromUtf8(look.label));
  sampleRate_->setValue(q(PageParts::whole(engine.sampleRateHz()) + " Hz"));
  tapsFired_->setValue(QString::number(engine.triggerCount()));
  const auto latency = engine.lastLatencyMs();
  // Tests whether there is a latency, not whether it is nonzero, so a value of 0 would still be
  // shown as a number.
  lastLatency_->setValue(latency ? q(PageParts::whole(*latency) + " ms") : QString::fromUtf8(PageParts::notAvailable));
  // The line appears as soon as the live tuning differs from the default in at least one part; the
  // Advanced page names the parts.
  experimentLine_->setVisible(!SettingsView::nonDefaultParts(engine.liveTuning()).empty());

  monitor_->setArmed(engine.status().kind() == EngineStatus::Case::running);

  const auto gesture = engine.lastUnboundGesture();
  // The && reads tapCount only when there is a gesture. The binding is looked up again on each
  // refresh, so after an unbound triple tap the line shows while bindings()[3] is none, and goes
  // once an action is bound to 3, even if the engine still reports that gesture.
  const bool showUnbound = gesture && settings.bindings()[gesture->tapCount].kind() == VeskAction::Kind::none;
  unboundLine_->setVisible(showUnbound);
  // Without a gesture there is no count to format, so the old text stays behind in the hidden
  // label.
  if (showUnbound) unboundLine_->setText(lastSeenText(gesture->tapCount));
}

}  // namespace vesk

namespace vesk {

// Returns the page without a parent for the caller to place. The page refers back to this view, so
// the view must live longer.
QWidget* SettingsView::generalPage() { return new GeneralPage(*this); }

}  // namespace vesk
