/*
 * Builds the settings card for one tap count and keeps it in step with that count's binding. The
 * constructor creates all widgets once, connects the change signals of the settings, the engine
 * and the test results, and then fills everything through refresh(). What the user picks is
 * written to settings_ and not held in the card: the refresh functions read the binding, drafts,
 * Shortcut names and statistics anew each time, so repeated signals do no harm. The hotkey,
 * Shortcut and nothing sections all exist from the start, and refresh() decides which one shows.
 * Compact cards leave out some readouts.
 */
#include "settings/actions/ActionCard.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "settings/SettingsView.hpp"
#include "settings/actions/ActionTesting.hpp"
#include "settings/actions/ActionTexts.hpp"
#include "settings/actions/HotkeyRecorderView.hpp"
#include "settings/actions/SegmentedPicker.hpp"
#include "settings/actions/ShortcutPicker.hpp"
#include "ui/CrossFade.hpp"
#include "ui/LongText.hpp"
#include "ui/Readout.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/Transitions.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {

namespace {

// Passes the length along with the pointer, since a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The inverse of the lookup in choose(): the position in allKinds() is also the segment's index in
// kind_. A kind missing from the list would give the list's size, one past its last index.
int kindIndex(VeskAction::Kind kind) {
  const auto& kinds = VeskAction::allKinds();
  return static_cast<int>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
}

// An 11 pt wrapping text across the card.
ThemedLabel* note(const QString& text, Tone tone, QWidget* parent) {
  // AlignLeading follows the layout direction, so the text starts at the right edge in a
  // right-to-left layout.
  auto* label = new ThemedLabel(text, Theme::font(11), tone, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  return label;
}

// The same for a text that may quote a Shortcut's name, which can be a word of any length.
LongTextLabel* nameNote(Tone tone, QWidget* parent) {
  auto* label = new LongTextLabel(QString(), Theme::font(11), tone, parent);
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  return label;
}

// A bare container with neither layout nor place in the card: each build function gives it a
// layout and hands it to addContent() itself.
QWidget* section(QWidget* parent, const char* name) {
  auto* w = new QWidget(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

}  // namespace

// Keeps using settings, engine and results after construction, in slots and in callbacks, so all
// three must outlive the card.
ActionCard::ActionCard(AppSettings& settings, Engine& engine, ActionTestResults& results, std::int64_t tapCount,
                       bool compact, QWidget* parent)
    : Card(qs(SettingsView::rowTitle(tapCount)), qs(ActionTexts::caption(tapCount, compact)), parent),
      settings_(settings),
      engine_(engine),
      results_(results),
      tapCount_(tapCount),
      compact_(compact) {
  // The name tells the two forms of a card apart: tap count 2 gives "actionCard.2", and its
  // compact form "actionCard.2.compact".
  setObjectName(QStringLiteral("actionCard.%1%2").arg(tapCount).arg(compact ? QStringLiteral(".compact") : QString()));

  // The labels must stand in the order of VeskAction::allKinds(), because kindIndex() and choose()
  // translate between segment and kind by position alone. Reordering one list without the other
  // would bind a different kind from the one clicked.
  kind_ = new SegmentedPicker(qs(SettingsView::rowTitle(tapCount)),
                              {qs(ActionTexts::kindHotkey), qs(ActionTexts::kindShortcut), qs(ActionTexts::kindNone)},
                              this);
  kind_->setObjectName(QStringLiteral("kindPicker"));
  connect(kind_, &SegmentedPicker::chosen, this, &ActionCard::choose);
  addContent(kind_);

  caution_ = note(qs(ActionTexts::singleTapCaution), Tone::orange, this);
  caution_->setObjectName(QStringLiteral("singleTapCaution"));
  addContent(caution_);

  buildHotkeySection();
  buildShortcutSection();
  buildNothingSection();
  buildFooter();

  // Connected only after the build functions have run, because refresh() uses the widgets of every
  // section whatever kind is bound.
  connect(&settings_, &AppSettings::bindingsChanged, this, &ActionCard::refresh);
  connect(&settings_, &AppSettings::draftsChanged, this, &ActionCard::refresh);
  connect(&engine_, &Engine::actionStatsChanged, this, &ActionCard::refresh);
  connect(&engine_, &Engine::shortcutNamesChanged, this, &ActionCard::refresh);
  connect(&engine_, &Engine::shortcutsReadableChanged, this, &ActionCard::refresh);
  connect(&engine_, &Engine::permissionsChanged, this, &ActionCard::refresh);
  // The results object serves several tap counts and names the one that changed; the others are
  // ignored, and for its own only the result line needs an update.
  connect(&results_, &ActionTestResults::changed, this, [this](std::int64_t n) {
    if (n == tapCount_) refreshResult();
  });
  refresh();
}

ActionCard::~ActionCard() = default;

void ActionCard::buildHotkeySection() {
  hotkeySection_ = section(this, "hotkeySection");
  // The recorder holds no copy of the card's draft: it gets one function to read the draft and one
  // to store a new combination, both tied to this tap count. They capture the card, which owns the
  // recorder through hotkeySection_.
  recorder_ = new HotkeyRecorderView([this] { return settings_.hotkeyDraft(tapCount_); },
                                     [this](const HotkeySpec& combo) { settings_.setHotkeyDraft(combo, tapCount_); },
                                     hotkeySection_);
  hint_ = note(qs(ActionTexts::hotkeyHintText(compact_)), Tone::secondary, hotkeySection_);
  hint_->setObjectName(QStringLiteral("hotkeyHint"));
  // Compact puts the hint beside the recorder, where its stretch of 1 gives it the spare width.
  // The full form stacks them and adds the key counter, so keys_ is created only there and
  // refresh() has to test it before use.
  if (compact_) {
    auto* row = new QHBoxLayout(hotkeySection_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(recorder_, 0, Qt::AlignVCenter);
    row->addWidget(hint_, 1, Qt::AlignVCenter);
  } else {
    auto* column = new QVBoxLayout(hotkeySection_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(recorder_);
    column->addWidget(hint_);
    auto* readouts = new QHBoxLayout;
    readouts->setSpacing(18);
    keys_ = new Readout(qs(ActionTexts::keyDownsUpsLabel), QStringLiteral("0 / 0"), Tone::secondary, hotkeySection_);
    keys_->setObjectName(QStringLiteral("keyDownsUps"));
    readouts->addWidget(keys_, 1);
    column->addLayout(readouts);
  }
  addContent(hotkeySection_);
}

void ActionCard::buildShortcutSection() {
  shortcutSection_ = section(this, "shortcutSection");
  auto* column = new QVBoxLayout(shortcutSection_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* rowWidget = new QWidget(shortcutSection_);
  // Keeps the row at least 40 high whether it shows the picker or the text that replaces it when
  // there are no names.
  rowWidget->setMinimumHeight(40);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  picker_ = new ShortcutPicker(rowWidget);
  picker_->setObjectName(QStringLiteral("shortcutPicker"));
  picker_->setAccessibleName(qs(ActionTexts::shortcutPickerLabel));
  // AdjustToContents lets the box grow with its entries; this cap stops a long Shortcut name from
  // pushing the refresh button out of the row.
  picker_->setMaximumWidth(260);
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  picker_->setFont(Theme::font(12));
  Theme::neverTakeWheel(picker_);
  // activated comes only from a choice by the user, not from setCurrentIndex(), so filling the
  // picker in refreshShortcutSection() can't write a draft back.
  connect(picker_, &QComboBox::activated, this, &ActionCard::chooseShortcut);
  row->addWidget(picker_, 0, Qt::AlignVCenter);
  emptyList_ = new ThemedLabel(QString(), Theme::font(12), Tone::secondary, rowWidget);
  emptyList_->setObjectName(QStringLiteral("shortcutsEmpty"));
  row->addWidget(emptyList_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  refresh_ = new VeskButton(qs(ActionTexts::refresh), VeskButtonStyle{.prominent = false}, rowWidget);
  refresh_->setObjectName(QStringLiteral("refreshShortcuts"));
  refresh_->setToolTip(qs(ActionTexts::refreshHelp));
  // Only starts the request; the card is redrawn when the engine signals changed names or
  // readability, through the connections made in the constructor.
  connect(refresh_, &QAbstractButton::clicked, this, [this] { engine_.refreshShortcutCatalog(); });
  row->addWidget(refresh_, 0, Qt::AlignVCenter);
  column->addWidget(rowWidget);

  note_ = nameNote(Tone::secondary, shortcutSection_);
  note_->setObjectName(QStringLiteral("shortcutNote"));
  column->addWidget(note_);
  addContent(shortcutSection_);
}

void ActionCard::buildNothingSection() {
  nothingSection_ = section(this, "nothingSection");
  auto* column = new QVBoxLayout(nothingSection_);
  column->setContentsMargins(0, 0, 0, 0);
  nothing_ = note(qs(ActionTexts::nothingText(tapCount_)), Tone::secondary, nothingSection_);
  nothing_->setObjectName(QStringLiteral("nothingText"));
  column->addWidget(nothing_);
  addContent(nothingSection_);
}

void ActionCard::buildFooter() {
  footer_ = section(this, "actionFooter");
  auto* column = new QVBoxLayout(footer_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* rowWidget = new QWidget(footer_);
  rowWidget->setMinimumHeight(40);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(18);
  dispatch_ = new Readout(qs(ActionTexts::dispatchLabel), qs(ActionTexts::notAvailable), Tone::secondary, rowWidget);
  dispatch_->setObjectName(QStringLiteral("dispatch"));
  row->addWidget(dispatch_, 1, Qt::AlignVCenter);
  took_ = new Readout(qs(ActionTexts::shortcutTookLabel), qs(ActionTexts::notAvailable), Tone::secondary, rowWidget);
  took_->setObjectName(QStringLiteral("shortcutTook"));
  row->addWidget(took_, 1, Qt::AlignVCenter);
  row->addStretch(1);
  test_ = new VeskButton(qs(ActionTexts::test), VeskButtonStyle{.prominent = false}, rowWidget);
  test_->setObjectName(QStringLiteral("test"));
  connect(test_, &QAbstractButton::clicked, this, [this] { runTest(engine_, settings_, tapCount_, results_); });
  row->addWidget(test_, 0, Qt::AlignVCenter);
  column->addWidget(rowWidget);
  result_ = nameNote(Tone::secondary, footer_);
  result_->setObjectName(QStringLiteral("testResult"));
  // Starts hidden, as there may be no result yet; refreshResult() shows it once this tap count has
  // one.
  result_->hide();
  column->addWidget(result_);
  addContent(footer_);
}

// Overrides the engine's permissions for this card; an empty optional goes back to the engine's
// own. Refreshing the footer is enough, since the Test button's state is the one thing here that
// depends on them.
void ActionCard::setForcedPermissions(std::optional<PermissionState> permissions) {
  if (permissions == forcedPermissions_) return;
  forcedPermissions_ = permissions;
  refreshFooter();
}

PermissionState ActionCard::permissions() const {
  return forcedPermissions_ ? *forcedPermissions_ : engine_.permissions();
}

// The single path from state to widgets, run at construction, on the connected signals and after
// choose(). It may run at any time and any number of times.
void ActionCard::refresh() {
  const VeskAction bound = settings_.bindings()[tapCount_];
  const VeskAction::Kind kind = bound.kind();
  kind_->setCurrent(kindIndex(kind));
  // The warning concerns single taps that do something: it shows for tap count 1 with a hotkey or
  // a Shortcut bound, and stays away for tap count 2 or when nothing is bound.
  fadeVisible(caution_, tapCount_ == 1 && kind != VeskAction::Kind::none);

  // A new kind's section takes the old one's place with a cross-fade, so the card never shows
  // a frame with neither.
  QWidget* const sections[] = {hotkeySection_, shortcutSection_, nothingSection_};
  QWidget* const coming = kind == VeskAction::Kind::hotkey     ? hotkeySection_
                          : kind == VeskAction::Kind::shortcut ? shortcutSection_
                                                               : nothingSection_;
  // Must run before the loop below, which would already show the coming section and so leave no
  // pair to cross-fade. isHidden() looks at the widget's own flag, so the test also works while
  // the card or its window isn't on screen.
  for (QWidget* going : sections) {
    if (going != coming && !going->isHidden() && coming->isHidden()) crossFade(going, coming);
  }
  // Settles the final state for all three sections, including the cases without a cross-fade, such
  // as a refresh with an unchanged kind.
  for (QWidget* section : sections) fadeVisible(section, section == coming);
  if (kind == VeskAction::Kind::hotkey) {
    recorder_->refresh();
    if (keys_) {
      const EmitStats& emit = engine_.actionStats().emit;
      keys_->setValue(qs(ActionTexts::keyDownsUps(emit.keyDownsPosted, emit.keyUpsPosted)));
      // A single unbalanced pair is enough to turn the counter orange.
      keys_->valueLabel()->setTone(emit.unbalancedPairs >= 1 ? Tone::orange : Tone::secondary);
    }
  }
  if (kind == VeskAction::Kind::shortcut) refreshShortcutSection();
  refreshFooter();
  refreshResult();
}

void ActionCard::refreshShortcutSection() {
  const std::vector<std::string>& names = engine_.shortcutNames();
  // The draft, not the binding, is what the picker shows, so a remembered name that is no longer
  // in the engine's list still appears.
  const std::string remembered = settings_.shortcutDraft(tapCount_);
  const bool listed = std::find(names.begin(), names.end(), remembered) != names.end();

  picker_->setVisible(!names.empty());
  emptyList_->setVisible(names.empty());
  if (names.empty()) {
    emptyList_->setText(qs(engine_.shortcutsReadable() ? ActionTexts::noShortcutsFound
                                                        : ActionTexts::shortcutsUnreadable));
  } else {
    std::vector<std::pair<QString, QString>> entries;  // shown, stands for
    // A remembered name that is in the list needs no extra entry. Otherwise one goes first: with A
    // and B listed and C remembered, the entries are C with the missing suffix, then A, then B;
    // with nothing remembered, a prompt with empty data takes C's place.
    if (remembered.empty()) {
      entries.emplace_back(qs(ActionTexts::chooseShortcut), QString());
    } else if (!listed) {
      entries.emplace_back(picker_->entryText(qs(remembered), qs(ActionTexts::missingSuffix)), qs(remembered));
    }
    for (const auto& name : names) entries.emplace_back(picker_->entryText(qs(name)), qs(name));
    // Refilling a combo box reports changes of its own, none of them the user's choice, and
    // closes its open list: refill only when the entries changed.
    const QSignalBlocker block(picker_);
    // Comparing the counts first keeps the index into entries within range in the loop.
    bool same = picker_->count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < picker_->count(); ++i) {
      const auto& [shown, value] = entries[static_cast<std::size_t>(i)];
      same = picker_->itemText(i) == shown && picker_->itemData(i).toString() == value;
    }
    if (!same) {
      picker_->clear();
      for (const auto& [shown, value] : entries) picker_->addItem(shown, value);
    }
    // Looks the name up by item data, since the shown text can differ from it. Not found gives -1,
    // which becomes 0, the first entry. The signal blocker still covers this call.
    picker_->setCurrentIndex(std::max(0, picker_->findData(qs(remembered))));
  }

  const auto& broken = engine_.actionStats().brokenBinding;
  // The engine's broken binding may belong to another tap count; only the card it names shows its
  // text, and there it takes precedence over the general notes.
  if (broken && broken->tapCount == tapCount_) {
    note_->setFullText(qs(broken->text));
    note_->setTone(Tone::orange);
  } else {
    note_->setFullText(qs(!names.empty()                 ? ActionTexts::shortcutNoteListed
                      : engine_.shortcutsReadable() ? ActionTexts::shortcutNoteEmpty
                                                    : ActionTexts::shortcutNoteUnreadable));
    note_->setTone(Tone::secondary);
  }
}

void ActionCard::refreshFooter() {
  const VeskAction bound = settings_.bindings()[tapCount_];
  const ActionStats& stats = engine_.actionStats();
  // The statistics describe the last action of any tap count, so a card whose count wasn't the
  // last shows both times as not available.
  const bool mine = stats.lastTapCount == tapCount_;
  dispatch_->setValue(mine && stats.lastDispatchLatencyNs
                          ? qs(ActionTexts::milliseconds(*stats.lastDispatchLatencyNs, 2))
                          : qs(ActionTexts::notAvailable));
  took_->setVisible(!compact_ && bound.kind() == VeskAction::Kind::shortcut);
  took_->setValue(mine && stats.lastCompletionLatencyNs
                      ? qs(ActionTexts::milliseconds(*stats.lastCompletionLatencyNs, 0))
                      : qs(ActionTexts::notAvailable));
  // Goes through permissions(), so a forced state decides here whether the button can be pressed.
  test_->setEnabled(canTest(bound, permissions()));
  test_->setToolTip(qs(ActionTexts::testHelp(bound.kind())));
}

void ActionCard::refreshResult() {
  const auto text = results_.result(tapCount_);
  // Without a result the label keeps its old text while fadeVisible() takes it away, so it doesn't
  // go blank first.
  if (text) result_->setFullText(qs(*text));
  fadeVisible(result_, text.has_value());
}

void ActionCard::choose(int index) {
  const auto& kinds = VeskAction::allKinds();
  // Rejects an index outside allKinds() before it is used as a subscript.
  if (index < 0 || index >= static_cast<int>(kinds.size())) return;
  settings_.setActionKind(kinds[static_cast<std::size_t>(index)], tapCount_);
  // Choosing the kind already bound changes nothing and signals nothing; the picker still
  // shows the binding.
  refresh();
}

void ActionCard::chooseShortcut(int index) {
  if (index < 0) return;
  // Reads the plain name from the item data, as the visible text may carry the missing suffix. The
  // prompt entry yields an empty name.
  const std::string name = picker_->itemData(index).toString().toStdString();
  const auto& names = engine_.shortcutNames();
  // Checked against the engine's current names, because the picker can also hold the prompt or a
  // missing Shortcut; choosing one of those passes false.
  const bool listed = std::find(names.begin(), names.end(), name) != names.end();
  settings_.setShortcutDraft(name, tapCount_, listed);
}

}  // namespace vesk
