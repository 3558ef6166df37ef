/*
 * Builds a column of cards once, in the constructor, and afterwards updates their contents from
 * refresh(). User input goes to AppSettings: a slider writes through its msBinding(), the buttons
 * through their click handlers. The changed signals of AppSettings and Engine lead back to
 * refresh(), which reads the stored configuration, the live one and the engine's status again and
 * hands them to the widgets. The page holds no copy of the settings, just the note and issue texts
 * last shown, to tell when those lists need rebuilding. The card builders must run before the
 * first refresh(), which uses their widgets unchecked.
 */
#include "settings/AdvancedPage.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "settings/ExperimentalCard.hpp"
#include "settings/PageParts.hpp"
#include "settings/PanelModel.hpp"
#include "settings/SettingsView.hpp"
#include "settings/monitor/MonitorNumbersView.hpp"
#include "ui/Card.hpp"
#include "ui/Readout.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

using PageParts::q;

namespace {

constexpr double nsPerMs = 1'000'000.0;

// One slider of the timing card. The field is a pointer to member, so one loop in makeTimingCard()
// can bind and read any nanosecond field; range and step are in milliseconds, the unit the binding
// speaks.
struct SliderRowPlan {
  const char* objectName;
  const char* title;
  AdvancedPage::NsField field;
  DoubleRange range;
  double step;
  // True sends the readout through msReadout(), which adds the live value when it differs; false
  // shows the stored value alone.
  bool showsInForce;
  const char* help;
};

const SliderRowPlan sliderPlans[] = {
    {"advanced.minGap", "Min gap between taps", &DetectorConfig::minInterTapNs, {100, 200}, 10, true, nullptr},
    {"advanced.maxGap", "Max gap between taps", &DetectorConfig::maxInterTapNs, {200, 700}, 10, true, nullptr},
    {"advanced.confirmWindow", "Confirm window", &DetectorConfig::confirmWindowNs, {160, 300}, 10, true,
     "How long Vesk waits after your second tap before acting. It is also the widest gap allowed between the two "
     "taps, so lowering it makes a slower double-tap stop registering: measured on this machine, 180 ms catches about "
     "half the gestures 220 ms catches. Raising it adds the same delay to every tap."},
    {"advanced.refractory", "Refractory", &DetectorConfig::refractoryNs, {200, 1500}, 50, false, nullptr},
};

// Wraps a layout in a plain widget, which then owns the layout and has no parent until it is added
// somewhere. The margins are zeroed here, so a caller that wants its own must set them after the
// call.
QWidget* holderFor(QLayout* layout) {
  auto* w = new QWidget;
  layout->setContentsMargins(0, 0, 0, 0);
  w->setLayout(layout);
  return w;
}

}  // namespace

// Scales first and truncates after: 220 ms gives 220000000, and 0.0000019 ms gives 1. The range is
// tested on the double, before the cast, because converting a double outside the 64-bit range is
// undefined behaviour.
std::optional<std::int64_t> AdvancedPage::nanosecondsFromMilliseconds(double ms) {
  if (!std::isfinite(ms)) return std::nullopt;
  const double ns = std::trunc(ms * nsPerMs);
  // Both bounds are exact doubles: -2^63 fits, 2^63 does not.
  if (!(ns >= -9223372036854775808.0 && ns < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(ns);
}

// Both lambdas hold the settings by reference, so the binding must not outlive them. Reading
// divides the stored count: 220000000 ns comes back as 220.0.
DoubleBinding AdvancedPage::msBinding(AppSettings& settings, NsField field) {
  return DoubleBinding{
      [&settings, field] { return static_cast<double>(settings.config().*field) / nsPerMs; },
      [&settings, field](double ms) {
        const auto ns = nanosecondsFromMilliseconds(ms);
        if (!ns) return;
        // Copied at the time of the write, not when the binding was made, so changes to the other
        // fields in between are kept.
        DetectorConfig next = settings.config();
        next.*field = *ns;
        settings.setConfig(next);
      },
  };
}

// Compares the nanosecond counts rather than the printed numbers, so even a difference of one
// nanosecond brings the arrow.
std::string AdvancedPage::msReadout(std::int64_t storedNs, std::int64_t inForceNs) {
  const std::string stored = PageParts::whole(static_cast<double>(storedNs) / nsPerMs) + " ms";
  if (storedNs == inForceNs) return stored;
  return stored + " \u2192 " + PageParts::whole(static_cast<double>(inForceNs) / nsPerMs) + " ms";
}

AdvancedPage::AdvancedPage(SettingsView& view) : view_(view) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  // No spacing at this level: the box around the migration card carries its own 12 below it and
  // the inner column spaces the rest, so a closed box leaves no gap at the top.
  page->setSpacing(0);
  // The migration card's room, with the spacing under it, closes up as the card fades, so the
  // cards below rise with it.
  page->addWidget(new ClipBox(migrationCard_ = makeMigrationCard(), QMargins(0, 0, 0, 12)));
  auto* col = new QVBoxLayout;
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  page->addLayout(col);
  col->addWidget(timingCard_ = makeTimingCard());
  col->addWidget(signalCard_ = makeSignalCard());
  col->addWidget(new ExperimentalCard(view_));
  col->addWidget(makeFootnote());

  connect(&view_.settings(), &AppSettings::changed, this, &AdvancedPage::refresh);
  connect(&view_.engine(), &Engine::changed, this, &AdvancedPage::refresh);
  // The signals report later changes only, so the first values are filled in by hand, once the
  // widgets exist.
  refresh();
}

Card* AdvancedPage::makeMigrationCard() {
  auto* card = new Card(QStringLiteral("Settings updated"),
                        QString::fromUtf8("These were saved by an earlier version of Vesk and no longer work the way "
                                          "they did. Everything you chose \u2014 your hotkeys, Shortcuts and tap "
                                          "bindings \u2014 is untouched."));
  card->setObjectName(QStringLiteral("advanced.migrationCard"));
  notes_ = new QVBoxLayout;
  notes_->setSpacing(8);
  card->addContent(holderFor(notes_));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* gotIt = new VeskButton(QStringLiteral("Got it"), VeskButtonStyle{.prominent = false});
  gotIt->setObjectName(QStringLiteral("advanced.migrationCard.gotIt"));
  // Empties the stored notes and does not touch the card; refresh() fades it when it finds no
  // notes left.
  connect(gotIt, &QAbstractButton::clicked, this, [this] { view_.settings().setMigrationNotes({}); });
  row->addWidget(gotIt);
  QWidget* rowHolder = holderFor(row);
  rowHolder->setMinimumHeight(40);
  card->addContent(rowHolder);
  return card;
}

Card* AdvancedPage::makeTimingCard() {
  auto* card = new Card(QStringLiteral("Timing"),
                        QStringLiteral("Gaps and windows in milliseconds. The readouts show what the detector is "
                                       "running right now."));
  card->setObjectName(QStringLiteral("advanced.timingCard"));
  experimentBanner_ = PageParts::text(QString(), Theme::font(11), Tone::orange, true);
  experimentBanner_->setObjectName(QStringLiteral("advanced.experimentBanner"));
  card->addContent(experimentBanner_);

  auto* readouts = new QHBoxLayout;
  readouts->setSpacing(18);
  effectiveThreshold_ = new Readout(QStringLiteral("effective threshold"), QString(), Tone::primary);
  effectiveThreshold_->setObjectName(QStringLiteral("advanced.effectiveThreshold"));
  calibrated_ = new Readout(QStringLiteral("calibrated"), QString(), Tone::secondary);
  calibrated_->setObjectName(QStringLiteral("advanced.calibrated"));
  confirmWindow_ = new Readout(QStringLiteral("confirm window"), QString(), Tone::secondary);
  confirmWindow_->setObjectName(QStringLiteral("advanced.confirmWindowInForce"));
  for (Readout* r : {effectiveThreshold_, calibrated_, confirmWindow_}) readouts->addWidget(r, 1);
  card->addContent(holderFor(readouts));

  issues_ = new QVBoxLayout;
  issues_->setSpacing(4);
  QWidget* issuesHolder = holderFor(issues_);
  issuesHolder->setObjectName(QStringLiteral("advanced.issues"));
  card->addContent(issuesHolder);

  AppSettings& settings = view_.settings();
  for (const SliderRowPlan& plan : sliderPlans) {
    const NsField field = plan.field;
    const bool inForce = plan.showsInForce;
    // Reads the store and the engine anew on each call, so the text is right after either has
    // changed. The field and the flag are captured by value and stay valid after the loop over the
    // plans.
    auto readout = [this, field, inForce] {
      const std::int64_t stored = view_.settings().config().*field;
      if (!inForce) return q(PageParts::whole(static_cast<double>(stored) / nsPerMs) + " ms");
      return q(msReadout(stored, view_.engine().liveConfig().*field));
    };
    auto* row = new SliderRow(QString::fromUtf8(plan.title), msBinding(settings, field), plan.range, plan.step, readout,
                              plan.help ? std::optional<QString>(QString::fromUtf8(plan.help)) : std::nullopt);
    row->setObjectName(QString::fromUtf8(plan.objectName));
    sliders_.push_back(row);
    card->addContent(row);
  }

  auto* resetRow = new QHBoxLayout;
  resetRow->addStretch(1);
  auto* reset = new VeskButton(QStringLiteral("Reset to defaults"), VeskButtonStyle{.prominent = false});
  reset->setObjectName(QStringLiteral("advanced.reset"));
  connect(reset, &QAbstractButton::clicked, this, [this] { view_.settings().resetDetectionToDefaults(); });
  resetRow->addWidget(reset);
  card->addContent(holderFor(resetRow));
  return card;
}

Card* AdvancedPage::makeSignalCard() {
  auto* card = new Card(QStringLiteral("Live signal"),
                        QStringLiteral("Everything in g, the unit the detector thresholds in. Same feed as the tap "
                                       "monitor on General."));
  card->setObjectName(QStringLiteral("advanced.signalCard"));
  numbers_ = new MonitorNumbersView(view_.panel().monitor().numbers());
  numbers_->setObjectName(QStringLiteral("advanced.monitorNumbers"));
  // Starts fully opaque; refresh() finds this effect again through graphicsEffect() to dim the
  // numbers. The widget owns the effect, so it needs no member of its own.
  auto* effect = new QGraphicsOpacityEffect(numbers_);
  effect->setOpacity(1.0);
  numbers_->setGraphicsEffect(effect);
  card->addContent(numbers_);
  return card;
}

QWidget* AdvancedPage::makeFootnote() {
  auto* col = new QVBoxLayout;
  col->setSpacing(4);
  auto* line = PageParts::text(QString::fromUtf8("Sensor: built-in accelerometer, 796 Hz at a 1250 \u00B5s report interval."),
                               Theme::font(10, Theme::regular, true), Tone::tertiary, true);
  line->setObjectName(QStringLiteral("advanced.footnote"));
  col->addWidget(line);
  QWidget* holder = holderFor(col);
  // Has to follow holderFor(), which would reset these margins to zero.
  col->setContentsMargins(4, 0, 4, 0);
  return holder;
}

// The descriptions serve as a key: when they match those shown last, in the same order, the
// existing labels stay, so a refresh caused by something else does not recreate them.
void AdvancedPage::rebuildNotes() {
  const auto& notes = view_.settings().migrationNotes();
  std::vector<std::string> ids;
  for (const auto& n : notes) ids.push_back(n.description());
  if (ids == shownNotes_) return;
  shownNotes_ = ids;
  // takeAt() hands the item over, and deleting a layout item does not delete its widget, so both
  // go here. The widget goes first because it is reached through the item. A null from the empty
  // layout ends the loop.
  while (QLayoutItem* item = notes_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& note : notes) {
    auto* entry = new QVBoxLayout;
    entry->setSpacing(1);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* field = PageParts::text(q(note.field), Theme::font(12, Theme::medium), Tone::primary);
    field->setObjectName(QStringLiteral("note.field"));
    head->addWidget(field);
    auto* change = PageParts::text(q(note.was + " \u2192 " + note.now), Theme::font(12, Theme::regular, true), Tone::orange);
    change->setObjectName(QStringLiteral("note.change"));
    head->addWidget(change);
    head->addStretch(1);
    entry->addLayout(head);
    auto* why = PageParts::text(q(note.why), Theme::font(11), Tone::secondary, true);
    why->setObjectName(QStringLiteral("note.why"));
    entry->addWidget(why);
    QWidget* holder = holderFor(entry);
    holder->setObjectName(QStringLiteral("advanced.note"));
    notes_->addWidget(holder);
  }
}

// Follows the same scheme as rebuildNotes(): compare the texts, clear the list, then add one label
// per issue.
void AdvancedPage::rebuildIssues(const std::vector<DetectorConfig::CoherenceIssue>& issues) {
  std::vector<std::string> ids;
  for (const auto& i : issues) ids.push_back(i.userFacingDescription());
  if (ids == shownIssues_) return;
  shownIssues_ = ids;
  while (QLayoutItem* item = issues_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const std::string& text : ids) {
    auto* row = PageParts::text(q(text), Theme::font(11), Tone::orange, true);
    row->setObjectName(QStringLiteral("advanced.issue"));
    issues_->addWidget(row);
  }
  issues_->parentWidget()->setVisible(!ids.empty());
}

void AdvancedPage::refresh() {
  AppSettings& settings = view_.settings();
  Engine& engine = view_.engine();

  fadeInOut(migrationCard_, !settings.migrationNotes().empty());
  // A card that goes keeps its notes while it fades, so it leaves whole rather than shrinking
  // at once; the notes of a later launch replace them.
  if (!settings.migrationNotes().empty()) rebuildNotes();

  // The configuration in force, then the tuning in force: two short holds of the lock.
  const DetectorConfig live = engine.liveConfig();
  const DSPTuning tuning = engine.liveTuning();
  const auto parts = SettingsView::nonDefaultParts(tuning);
  experimentBanner_->setVisible(!parts.empty());
  if (!parts.empty()) {
    std::string joined;
    // The separator goes in front of a part and is left out while the string is still empty, so
    // parts a and b give "a, b" and a single part has no comma.
    for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    experimentBanner_->setText(q("Running an experiment: " + joined + ". Not the shipped detector."));
  }
  // These three readouts come from the live snapshot taken above, so they can differ from the
  // stored values behind the sliders.
  effectiveThreshold_->setValue(q(PageParts::thousandths(live.effectiveThreshold())));
  calibrated_->setValue(live.calibratedThreshold ? q(PageParts::thousandths(*live.calibratedThreshold))
                                                 : QStringLiteral("not yet"));
  confirmWindow_->setValue(q(PageParts::whole(static_cast<double>(live.confirmWindowNs) / nsPerMs) + " ms"));

  // The issues are worked out from the stored configuration, not from the live one.
  rebuildIssues(settings.config().coherenceIssues());
  // Brings the sliders in line with values changed elsewhere, such as by the reset button.
  for (SliderRow* row : sliders_) row->sync();

  // graphicsEffect() returns the base class, hence the cast; a null result skips the dimming. Any
  // status other than running draws the numbers at 0.4.
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(numbers_->graphicsEffect())) {
    effect->setOpacity(engine.status().kind() == EngineStatus::Case::running ? 1.0 : 0.4);
  }
}

// The page is returned without a parent, so the caller has to place it in one. It keeps a
// reference to this view, which must outlive it.
QWidget* SettingsView::advancedPage() { return new AdvancedPage(*this); }

}  // namespace vesk
