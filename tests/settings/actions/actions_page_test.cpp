// The Actions page and the compact double-tap card, driven like a user would: kinds chosen on
// the picker, Shortcuts picked, Test pressed, keys recorded; over a real engine on the
// simulated machine.
#include "engine/EngineTestSupport.hpp"
#include "ColourContrast.hpp"
#include "Sanitized.hpp"
#include "ThreadCpuTime.hpp"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QScreen>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "emit/EmitError.hpp"
#include "emit/ShortcutsCatalog.hpp"
#include "settings/actions/ActionCard.hpp"
#include "settings/actions/ActionTesting.hpp"
#include "settings/actions/ActionTexts.hpp"
#include "settings/actions/ActionsPage.hpp"
#include "settings/actions/HotkeyRecorderView.hpp"
#include "settings/actions/SegmentedPicker.hpp"
#include "settings/SettingsSection.hpp"
#include "settings/SettingsView.hpp"
#include "settings/SettingsWindowController.hpp"
#include "settings/PanelModel.hpp"
#include "ui/Readout.hpp"
#include "ui/Theme.hpp"
#include "ui/ThemedLabel.hpp"
#include "ui/VeskButton.hpp"

namespace vesk {
namespace {

// The initialiser runs before main, so googletest knows of the environment before it starts the
// first test. Googletest takes ownership of the pointer, which is why nothing here deletes it; the
// variable is just there to hang the call on.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

// Takes the length from the view, since a string_view need not end in a null character, and
// decodes UTF-8 so that characters such as the ellipsis come through whole.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The tests act through widgets and then compare three places: what settings_ stores, what engine_
// runs with and what the cards show. open() has to come first, because the accessors below go
// through controller_, which is empty until then. A test that cares about the list of Shortcuts
// calls shortcutsTool before open(), so that its script answers the new engine's first reading.
class ActionsPageTest : public testing::EngineTest {
 protected:
  // The window and the host were built over settings_ and engine_, so both go before the base
  // fixture's own teardown runs. The host goes ahead of the controller, because the card inside it
  // came from the controller's view.
  void TearDown() override {
    compactHost_.reset();
    controller_.reset();
    EngineTest::TearDown();
  }

  // The engine, then the settings window on its Actions page.
  void open(bool realPoster = false) {
    // The list of Shortcuts is cached for the process; each test starts from none read. A
    // reading the last engine still has under way would fill the cache again once emptied.
    if (engine_) {
      // Both numbers are counts of readings: with three requested and two applied, one is still on
      // its way and the loop keeps pumping. On the first open() of a test this is skipped if no
      // engine exists yet.
      ASSERT_TRUE(testing::pumpUntil(
          [&] { return EngineTesting::listingsApplied(*engine_) >= EngineTesting::listingsRequested(*engine_); },
          std::chrono::seconds(60)));
    }
    // Emptied after the wait above and before the new engine is made. Earlier, a late reading
    // could fill it again; later, the new engine could already have taken the old names.
    ShortcutsCatalog::invalidate();
    // A test may call open() more than once, so these can still hold the last window. They are
    // dropped before engine_ is replaced below, since the window was built on the old engine.
    compactHost_.reset();
    controller_.reset();
    if (realPoster) {
      // This branch makes the engine through Engine::create with default options apart from the
      // watchdog timer, so posted keys end up in the simulated machine's event log, which a test
      // can read back. The other branch gives the engine whose poster_ can be told to fail.
      settings_ = std::make_unique<AppSettings>("dev.vesk.settings");
      Engine::Options options;
      options.watchdogTimer = false;
      engine_ = Engine::create(*settings_, options);
    } else {
      makeEngine();
    }
    controller_ = std::make_unique<SettingsWindowController>(*settings_, engine_);
    controller_->present(false);
    controller_->panel().setSection(SettingsSection::actions);
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    // Later checks of visibility, geometry and grabbed pixels count on a window that is really on
    // screen.
    ASSERT_TRUE(testing::pumpUntil([&] { return window()->windowHandle() && window()->windowHandle()->isExposed(); }));
  }

  // These accessors hand out pointers that belong to the window. A further open() destroys that
  // window, so a pointer fetched before it must be fetched again.
  QWidget* window() const { return controller_->window(); }
  ActionsPage* page() const { return window()->findChild<ActionsPage*>(); }
  // The number is the tap count, not the place on the page: card(2) is the double tap, although it
  // stands first.
  ActionCard* card(std::int64_t n) const {
    return window()->findChild<ActionCard*>(QStringLiteral("actionCard.%1").arg(n));
  }
  // The General page's compact double-tap card, built by the window's view.
  ActionCard* compactCard() {
    // The general page is requested for its effect, before its card is looked up by name. If the
    // window holds no such card, one is made in a separate shown widget. Later calls find
    // compactHost_ set and return the same card instead of making a second.
    controller_->view()->page(SettingsSection::general);
    if (auto* c = window()->findChild<ActionCard*>(QStringLiteral("actionCard.2.compact"))) return c;
    if (!compactHost_) {
      compactHost_ = std::make_unique<QWidget>();
      auto* column = new QVBoxLayout(compactHost_.get());
      // Adding the card to the layout makes compactHost_ its parent, so it is destroyed with the
      // host and the lookup below can find it among the host's children.
      column->addWidget(controller_->view()->actionCard(2, true));
      compactHost_->show();
    }
    return compactHost_->findChild<ActionCard*>(QStringLiteral("actionCard.2.compact"));
  }


  // T has to fit the widget's real class as well as its object name, since findChild matches on
  // both: asking for a Readout under a label's name yields null and a failure that prints the
  // name.
  template <class T>
  static T* part(ActionCard* c, const char* name) {
    T* w = c->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static QString text(ActionCard* c, const char* name) { return part<ThemedLabel>(c, name)->text(); }
  static QString readout(ActionCard* c, const char* name) { return part<Readout>(c, name)->value(); }

  static void chooseKind(ActionCard* c, VeskAction::Kind kind) {
    const auto& kinds = VeskAction::allKinds();
    // A segment's index is taken to be the kind's position in allKinds(): hotkey 0, shortcut 1 and
    // none 2, the order of the labels checked in the first test. Clicking the segment, rather than
    // writing the setting, sends the choice through the card's own handling.
    c->kindPicker()->segment(static_cast<int>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin()))->click();
  }

  // Waits for the engine's first reading of the list of Shortcuts.
  void waitForListing(bool readable) {
    // The test for more than zero matters: before the engine has asked for anything both counts
    // are 0, and 0 >= 0 would end the wait with no list read.
    ASSERT_TRUE(testing::pumpUntil([&] {
      const auto requested = EngineTesting::listingsRequested(*engine_);
      return requested > 0 && EngineTesting::listingsApplied(*engine_) >= requested;
    }, std::chrono::seconds(60)));
    ASSERT_EQ(engine_->shortcutsReadable(), readable);
  }

  // A key event as Qt hands it to the window's widgets.
  void sendKey(QEvent::Type type, int key, Qt::KeyboardModifiers mods) {
    // With nothing focused the window itself gets the event. sendEvent delivers before it returns,
    // so a test can check the outcome on the next line without pumping.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window();
    // This constructor leaves the native key symbol at 0, and a modifier without a symbol is taken
    // as the left-hand key.
    QKeyEvent e(type, key, mods);
    QApplication::sendEvent(target, &e);
  }

  // Members are destroyed in reverse order of declaration, so even without TearDown the host would
  // go before the controller.
  std::unique_ptr<SettingsWindowController> controller_;
  std::unique_ptr<QWidget> compactHost_;
};

// The page's order differs from the order of the tap counts: double, single, triple, that is 2, 1,
// 3.
TEST_F(ActionsPageTest, ThreeCardsDoubleSingleTriple) {
  open();
  std::vector<QString> titles;
  for (ActionCard* c : page()->cards()) titles.push_back(c->titleLabel()->text());
  EXPECT_EQ(titles, (std::vector<QString>{"Double tap", "Single tap", "Triple tap"}));
  EXPECT_EQ(card(2)->captionLabel()->text(), q(ActionTexts::caption(2, false)));
  EXPECT_EQ(card(1)->captionLabel()->text(), "A single deliberate tap. Unbound by default.");
  EXPECT_TRUE(card(3)->captionLabel()->text().startsWith("Three knocks inside the same join window."));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(card(2)->kindPicker()->segment(i)->text(), q(std::vector<std::string_view>{
                                                                                          ActionTexts::kindHotkey,
                                                                                          ActionTexts::kindShortcut,
                                                                                          ActionTexts::kindNone}[i]));
  // The double tap comes bound to the default combination.
  EXPECT_EQ(card(2)->kindPicker()->current(), 0);
  EXPECT_EQ(card(2)->recorder()->button()->text(), "Ctrl+Opt+Cmd+;");
}

// Follows one choice into the stored binding, the card and the engine's armed tap counts. No
// pumping stands between a click and the checks after it, so the change has to reach the settings,
// the card and the engine within the click.
TEST_F(ActionsPageTest, SendAHotkeyOnTheSingleTapCardBindsCautionsAndArms) {
  open();
  ActionCard* single = card(1);
  EXPECT_EQ(single->kindPicker()->current(), 2);
  EXPECT_TRUE(single->caution()->isHidden());
  EXPECT_EQ(text(single, "nothingText"), q(ActionTexts::nothingSingle));
  EXPECT_FALSE(single->testButton()->isEnabled());
  EXPECT_EQ(single->testButton()->toolTip(), "Nothing to test");
  EXPECT_EQ(readout(single, "dispatch"), "—");
  EXPECT_FALSE(engine_->liveConfig().armedTapCounts.contains(1));

  chooseKind(single, VeskAction::Kind::hotkey);
  // No combination has been remembered for tap count 1 yet, so choosing the kind binds the default
  // one, the same as the double tap comes with.
  EXPECT_EQ(settings_->bindings()[1], VeskAction::hotkey(HotkeySpec::parsing("Ctrl+Opt+Cmd+;")));
  EXPECT_FALSE(single->caution()->isHidden());
  EXPECT_EQ(single->caution()->text(), q(ActionTexts::singleTapCaution));
  EXPECT_FALSE(single->hotkeySection()->isHidden());
  EXPECT_TRUE(single->nothingSection()->isHidden());
  EXPECT_EQ(single->recorder()->button()->text(), "Ctrl+Opt+Cmd+;");
  EXPECT_EQ(single->testButton()->toolTip(), "Send this combination to the frontmost app once");
  EXPECT_TRUE(single->testButton()->isEnabled());
  EXPECT_TRUE(engine_->liveConfig().armedTapCounts.contains(1));

  // A remembered combination survives switching away and back.
  settings_->setHotkeyDraft(HotkeySpec::parsing("Cmd+K"), 1);
  // The draft was changed in the settings, not through the recorder, so this shows that the card
  // follows the settings while it is open.
  EXPECT_EQ(single->recorder()->button()->text(), "Cmd+K");
  chooseKind(single, VeskAction::Kind::none);
  EXPECT_TRUE(single->caution()->isHidden());
  EXPECT_FALSE(engine_->liveConfig().armedTapCounts.contains(1));
  chooseKind(single, VeskAction::Kind::hotkey);
  // Choosing none took away the binding but left the draft. Had the draft gone too, the default
  // combination would be bound again here in place of Cmd+K.
  EXPECT_EQ(settings_->bindings()[1], VeskAction::hotkey(HotkeySpec::parsing("Cmd+K")));
}

// An empty name counts as a real binding: the kind is stored and the tap count armed, while the
// card keeps Test disabled until a name is picked.
TEST_F(ActionsPageTest, RunAShortcutWithNothingRememberedAsksForOneAndCannotTest) {
  // The tool's output is one name a line. The doubled backslash leaves a plain \n for the shell's
  // printf to turn into a line break.
  shortcutsTool("printf 'Lights\\nMusic\\n'");
  open();
  waitForListing(true);
  ActionCard* triple = card(3);
  chooseKind(triple, VeskAction::Kind::shortcut);
  EXPECT_EQ(settings_->bindings()[3], VeskAction::shortcut("", false));
  EXPECT_TRUE(engine_->liveConfig().armedTapCounts.contains(3));
  QComboBox* picker = triple->shortcutPicker();
  ASSERT_FALSE(picker->isHidden());
  // Three entries for two names: the prompt to choose stands at 0, Lights at 1 and Music at 2.
  EXPECT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->currentText(), "Choose a Shortcut…");
  EXPECT_EQ(picker->itemText(1), "Lights");
  EXPECT_FALSE(triple->testButton()->isEnabled());
  EXPECT_EQ(triple->testButton()->toolTip(), "Run this Shortcut once, now");
  EXPECT_EQ(text(triple, "shortcutNote"), q(ActionTexts::shortcutNoteListed));
  EXPECT_FALSE(part<Readout>(triple, "shortcutTook")->isHidden());

  // Picking one binds it, marked as picked from the list; Test may run it.
  picker->setCurrentIndex(2);
  // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the signal is
  // emitted by hand. Without it the picker would show Music with nothing bound.
  Q_EMIT picker->activated(2);
  EXPECT_EQ(settings_->bindings()[3], VeskAction::shortcut("Music", true));
  EXPECT_EQ(picker->count(), 2);  // nothing left to choose instead
  EXPECT_EQ(picker->currentText(), "Music");
  EXPECT_TRUE(triple->testButton()->isEnabled());
}

TEST_F(ActionsPageTest, ARememberedNameNoLongerListedIsMarkedMissing) {
  shortcutsTool("printf 'Lights\\n'");
  open();
  waitForListing(true);
  // The draft is stored before the kind is chosen, so the choice finds a name to bind. As the name
  // is not in the list just read, it gets an entry of its own at 0, where the prompt to choose
  // would otherwise stand, and the listed names move down to 1.
  settings_->setShortcutDraft("Gone", 3, true);
  chooseKind(card(3), VeskAction::Kind::shortcut);
  QComboBox* picker = card(3)->shortcutPicker();
  EXPECT_EQ(picker->itemText(0), "Gone (missing)");
  EXPECT_EQ(picker->currentIndex(), 0);
  EXPECT_EQ(picker->itemText(1), "Lights");
}

// A name wider than the picker ends in an ellipsis on the button, with the whole name as its
// tool tip; the open list is no wider than the screen, lies inside it, and wears the window's
// appearance with the amber highlight in both appearances.
TEST_F(ActionsPageTest, ALongNameInThePickerIsShortenedWithTheWholeNameAsToolTipAndItsListOnScreenAndLegible) {
  // The name is pasted into a single-quoted printf format below, so it must hold no apostrophe,
  // percent sign or backslash; one of those would end the quoting or change what the tool prints.
  const std::string longName =
      "Turn on every light in the living room, dim the hall to a third and start the evening playlist on the "
      "kitchen speaker";
  shortcutsTool("printf '" + longName + "\\nLights\\n'");
  open();
  waitForListing(true);
  settings_->setShortcutDraft(longName, 3, true);
  chooseKind(card(3), VeskAction::Kind::shortcut);
  ShortcutPicker* picker = card(3)->shortcutPicker();
  // Two entries mean that the long name was recognised as a listed one: a missing name or a prompt
  // would have added a third.
  ASSERT_TRUE(testing::pumpUntil([&] { return picker->isVisible() && picker->count() == 2; }));
  // The entry's data carries the full name while its text may be cut, so the binding does not
  // depend on how much of the name is displayed.
  EXPECT_EQ(picker->currentData().toString(), q(longName));
  EXPECT_LE(picker->width(), 260);
  EXPECT_LE(picker->fontMetrics().horizontalAdvance(picker->currentText()), ShortcutPicker::maxEntryWidth)
      << "an entry of the list is shortened too";
  const QString shown = picker->displayedText();
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\u2026"))) << shown.toStdString();
  // The ellipsis is a single UTF-16 unit, so chopping one character leaves the letters shown,
  // which must be the beginning of the real name.
  EXPECT_TRUE(q(longName).startsWith(shown.chopped(1)));
  // The tool tip may be broken over several lines. Taking line breaks and spaces out of both sides
  // compares the letters in their order, wherever the breaks fall.
  EXPECT_EQ(picker->toolTip().remove(QLatin1Char('\n')).remove(QLatin1Char(' ')), q(longName).remove(QLatin1Char(' ')));

  // A short name shows whole and needs no tool tip.
  picker->setCurrentIndex(1);
  EXPECT_EQ(picker->displayedText(), QStringLiteral("Lights"));
  EXPECT_TRUE(picker->toolTip().isEmpty());
  picker->setCurrentIndex(0);

  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
    controller_->view()->setAppearance(appearance);
    picker->showPopup();
    // An open list lives in a top-level window of its own, apart from the settings window, so its
    // position, its palette and its picture are taken from that window.
    QWidget* list = picker->view()->window();
    ASSERT_TRUE(testing::pumpUntil([&] { return list->isVisible(); }));
    // The geometry of a top-level window is in desktop coordinates, as is the screen's available
    // area, so the two rectangles can be compared directly.
    const QRect room = picker->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(list->geometry())) << "list at " << list->geometry().x() << "," << list->geometry().y()
                                                  << " " << list->width() << "x" << list->height();
    const QPalette& colours = picker->view()->palette();
    EXPECT_EQ(colours.color(QPalette::Highlight), Theme::veskAmber());
    EXPECT_EQ(colours.color(QPalette::Base), Theme::palette(appearance).controlBackground);
    EXPECT_EQ(list->palette().color(QPalette::Window), Theme::palette(appearance).windowBackground);
    EXPECT_EQ(list->palette().color(QPalette::Highlight), Theme::veskAmber());
    // What the open list draws: the chosen row in amber, another row on the window's colour.
    QAbstractItemView* rows = picker->view();
    const QImage drawn = list->grab().toImage();
    // Reads one pixel of a row. The row's rectangle is in viewport coordinates, mapped to the
    // list's window and then scaled to the image: at a ratio of 2 the point (50, 10) reads the
    // pixel (100, 20).
    auto at = [&](const QModelIndex& index) {
      const QRect r = rows->visualRect(index);
      // The row's far end, past any text, inside the list's own width.
      const int x = std::min(r.right(), rows->viewport()->width() - 1) - 3;
      const QPoint p = rows->viewport()->mapTo(list, QPoint(x, r.center().y())) * drawn.devicePixelRatio();
      return drawn.pixelColor(p);
    };
    const QColor chosenPixel = at(rows->currentIndex());
    // With two entries this is the one that is not chosen, whichever of them is current.
    const QColor otherPixel = at(picker->model()->index(rows->currentIndex().row() == 0 ? 1 : 0, 0));
    EXPECT_EQ(chosenPixel.rgb(), Theme::veskAmber().rgb()) << chosenPixel.name().toStdString();
    EXPECT_EQ(otherPixel.rgb(), Theme::palette(appearance).windowBackground.rgb()) << otherPixel.name().toStdString();
    // The chosen row's text stands at 4.5:1 or better on the amber: the pixel of its text that
    // differs most from the amber is the text's own colour.
    const QRect chosenRow = QRect(rows->viewport()->mapTo(list, rows->visualRect(rows->currentIndex()).topLeft()),
                                  rows->visualRect(rows->currentIndex()).size());
    // A ratio of 1 is the lowest there is, that of two equal colours. A row drawn without text
    // would leave it at 1 and fail the check below.
    double best = 1;
    for (int y = chosenRow.top(); y <= chosenRow.bottom(); ++y) {
      for (int x = chosenRow.left(); x <= chosenRow.right(); ++x) {
        const QPoint p = QPoint(x, y) * drawn.devicePixelRatio();
        // A row may reach past the picture's edge, and pixelColor has no valid colour to give
        // there, so such points are left out.
        if (drawn.rect().contains(p)) best = std::max(best, testing::contrastRatio(drawn.pixelColor(p), Theme::veskAmber()));
      }
    }
    EXPECT_GE(best, 4.5) << "the chosen row's text on amber";
    picker->hidePopup();
    // The wait matters to the next round: a list still on screen would satisfy its wait for a
    // visible list before the list had been opened in the new appearance.
    ASSERT_TRUE(testing::pumpUntil([&] { return !list->isVisible(); }));
  }
}

// Both tools give no names, so the picker is hidden either way. The exit status tells the cases
// apart: 1 makes the list unreadable, while 0 with no output is a list that was read and found
// empty.
TEST_F(ActionsPageTest, EmptyListTextsTellAReadListFromAnUnreadableOne) {
  struct Row {
    std::string tool;
    bool readable;
    std::string_view empty;
    std::string_view note;
  };
  // The unreadable list first: the cache keeps the last good list for the process, so only a
  // failure with nothing read before it shows as unreadable.
  const Row rows[] = {
      {"echo broken >&2; exit 1", false, ActionTexts::shortcutsUnreadable, ActionTexts::shortcutNoteUnreadable},
      {"exit 0", true, ActionTexts::noShortcutsFound, ActionTexts::shortcutNoteEmpty},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.tool);
    shortcutsTool(r.tool);
    // Opening again inside the loop gives each row a new engine and window and an emptied cache;
    // the script has to be in place before that.
    open();
    waitForListing(r.readable);
    chooseKind(card(3), VeskAction::Kind::shortcut);
    EXPECT_TRUE(card(3)->shortcutPicker()->isHidden());
    EXPECT_EQ(text(card(3), "shortcutsEmpty"), q(r.empty));
    EXPECT_EQ(text(card(3), "shortcutNote"), q(r.note));
  }
}

TEST_F(ActionsPageTest, ABrokenBindingIsShownInOrangeOnItsOwnCardOnly) {
  shortcutsTool("printf 'Lights\\n'");
  open();
  waitForListing(true);
  // Both names are stored as picked from the list, yet the tool prints just Lights, so of the two
  // bindings it is the one on triple taps that cannot be found.
  settings_->setShortcutDraft("Lights", 2, true);
  settings_->setShortcutDraft("Gone", 3, true);
  settings_->setActionKind(VeskAction::Kind::shortcut, 2);
  settings_->setActionKind(VeskAction::Kind::shortcut, 3);
  // The engine reports a broken binding through its statistics, so the test pumps until one
  // appears. The report carries its tap count, by which the right card can claim it.
  ASSERT_TRUE(testing::pumpUntil([&] { return engine_->actionStats().brokenBinding.has_value(); }));
  EXPECT_EQ(engine_->actionStats().brokenBinding->tapCount, 3);
  ThemedLabel* broken = part<ThemedLabel>(card(3), "shortcutNote");
  EXPECT_EQ(broken->text(), q(engine_->actionStats().brokenBinding->text));
  EXPECT_EQ(broken->tone(), Tone::orange);
  // This card also runs a Shortcut and has to keep its ordinary note. Without it the test would
  // pass for a card that shows the report whatever its tap count.
  ThemedLabel* fine = part<ThemedLabel>(card(2), "shortcutNote");
  EXPECT_EQ(fine->text(), q(ActionTexts::shortcutNoteListed));
  EXPECT_EQ(fine->tone(), Tone::secondary);
}

// The peak resident memory of the process so far, in bytes.
std::int64_t peakResidentBytes() {
  // VmHWM is a high-water mark: freeing memory does not lower it, so the difference of two
  // readings tells how far use rose above the earlier peak, not how much was allocated.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The six characters of the label are cut off, then stoll skips the blanks and stops at the
    // unit. A line of "VmHWM:   2048 kB" gives 2048 * 1024 = 2097152 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  // Reached when the file cannot be opened or has no such line.
  return -1;
}

// A Shortcut name of any length that cannot be found is shown on its card without making the
// card wider than the others, and showing it costs about the same whatever its length: one
// word of a thousand, sixteen thousand and a million letters, each bound to triple taps, then
// the whole page drawn with its shadows.
TEST_F(ActionsPageTest, AMissingShortcutNameOfAnyLengthKeepsItsCardToThePagesWidthAtABoundedCost) {
  shortcutsTool("printf 'Lights\\n'");
  open();
  waitForListing(true);
  QWidget* content = window()->findChild<QWidget*>(QStringLiteral("pageContent"));
  ASSERT_NE(content, nullptr);
  // A name that can be found is bound first, so the Shortcut section is laid out and visible
  // before measuring starts. What is measured afterwards is then the change of name.
  settings_->setShortcutDraft("Lights", 3, true);
  settings_->setActionKind(VeskAction::Kind::shortcut, 3);
  ASSERT_TRUE(testing::pumpUntil([&] { return card(3)->shortcutSection()->isVisible(); }));
  content->grab();  // the first drawing of the page, shadows and fonts included, is not the name's
  // Taken while the names are still short, as the width that both cards must keep in each round.
  const int cardWidth = card(2)->width();

  for (const std::size_t length : {std::size_t{1000}, std::size_t{16000}, std::size_t{1000000}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'W');
    // The lengths go upwards, so a longer name can still push the peak higher. In the opposite
    // order the first round would hide what the later ones use.
    const std::int64_t peakBefore = peakResidentBytes();
    const auto cpuBefore = testing::threadCpuTime();
    settings_->setShortcutDraft(name, 3, true);
    // The name is compared as well, because the report from the previous length is still there and
    // would end the wait at once.
    ASSERT_TRUE(testing::pumpUntil([&] {
      const auto& broken = engine_->actionStats().brokenBinding;
      return broken && broken->tapCount == 3 && broken->name == name;
    }, std::chrono::seconds(60)));
    // Layout changes are posted, not carried out at once. Sending them now settles the card's
    // height and width before the drawing, and counts their cost in the measured time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage drawn = content->grab().toImage();
    // Read before the printing and the checks, so the time covers storing the name, noticing that
    // it is missing, laying out and drawing.
    const auto cpu = testing::threadCpuTime() - cpuBefore;
    const std::int64_t grown = peakResidentBytes() - peakBefore;
    std::cout << length << " characters: " << std::chrono::duration<double>(cpu).count() << " s of main-thread CPU, "
              << grown / (1024 * 1024) << " MB more at the peak\n";

    ThemedLabel* note = part<ThemedLabel>(card(3), "shortcutNote");
    EXPECT_EQ(note->tone(), Tone::orange);
    EXPECT_TRUE(note->text().contains(QStringLiteral("WWWW")));
    EXPECT_TRUE(note->text().contains(QString::fromUtf8("\u2026"))) << "the long word is shortened with an ellipsis";
    EXPECT_EQ(card(3)->width(), cardWidth);
    EXPECT_EQ(card(2)->width(), cardWidth);
    EXPECT_LE(note->geometry().right(), card(3)->contentsRect().right());
    EXPECT_LT(card(3)->height(), 600);
    // The image is in device pixels and the widget in points: 700 points at a ratio of 2 make a
    // drawing 1400 wide.
    EXPECT_EQ(drawn.width(), content->width() * drawn.devicePixelRatio());
    EXPECT_LE(content->width(), window()->width());
    EXPECT_LE(card(3)->shortcutPicker()->width(), 260);
    // Instrumented code runs several times slower, and the address sanitizer's quarantine keeps
    // every freed copy of the name resident, so its peak says nothing about ours.
    EXPECT_LT(cpu, std::chrono::milliseconds(testing::kSanitized ? 2500 : 500));
    if (!testing::kSanitized) {
      // A million letters take about 2 MB as UTF-16, so 64 MB leaves room for some thirty copies
      // of the longest name, the drawing not counted.
      EXPECT_LT(grown, 64 * 1024 * 1024);
    }
  }
}

TEST_F(ActionsPageTest, TestSendsTheDefaultCombinationAndBothDoubleTapCardsShowIt) {
  // The real poster is needed here, because the test reads the sent keys back from the simulated
  // machine's log.
  open(true);
  card(2)->testButton()->click();
  const QString sent = "Sent Ctrl+Opt+Cmd+; to the frontmost app.";
  EXPECT_EQ(card(2)->testResult()->text(), sent);
  EXPECT_FALSE(card(2)->testResult()->isHidden());
  // The compact card stands for the same tap count, so a test started on one card has to show on
  // both, while the single tap's card stays without a result.
  EXPECT_EQ(compactCard()->testResult()->text(), sent);
  EXPECT_FALSE(compactCard()->testResult()->isHidden());
  EXPECT_TRUE(card(1)->testResult()->isHidden());
  EXPECT_EQ(readout(card(2), "keyDownsUps"), "1 / 1");

  int downs = 0, ups = 0;
  std::string line, last;
  // The log holds one event a line. Key code 41 is the semicolon, so the loop counts the main
  // key's events and passes over those of the modifiers.
  std::ifstream in(dir_ / "sim" / "events.jsonl");
  while (std::getline(in, line)) {
    if (line.find("\"key_code\":41") != std::string::npos) {
      downs += line.find("\"key_down\"") != std::string::npos;
      ups += line.find("\"key_up\"") != std::string::npos;
    }
    // Kept for each line, whatever its key, so that after the loop it holds the final event. Its
    // flags must be 0: a combination that ended with a modifier still down would leave it stuck
    // for the app in front.
    last = line;
  }
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 1);
  EXPECT_NE(last.find("\"flags\":0,"), std::string::npos) << last;
  EXPECT_NE(readout(card(2), "dispatch"), "—");
  EXPECT_TRUE(readout(card(2), "dispatch").endsWith(" ms"));
  EXPECT_EQ(readout(card(1), "dispatch"), "—");

  // Secure input: the emitter's own text, and nothing posted.
  ASSERT_EQ(sim({"secure-input", "on"}), 0);
  // Started from the compact card this time, so the sharing of results is checked in the other
  // direction too, with an error in place of a success.
  compactCard()->testButton()->click();
  EXPECT_EQ(card(2)->testResult()->text(), q(EmitError::secureInputActive().description()));
  EXPECT_EQ(compactCard()->testResult()->text(), q(EmitError::secureInputActive().description()));
}

TEST_F(ActionsPageTest, WithoutAccessibilityAKeyTestIsDisabledUnlessPermissionsAreForced) {
  open();
  EXPECT_TRUE(card(2)->testButton()->isEnabled());
  ASSERT_EQ(sim({"revoke", "accessibility"}), 0);
  // Revoking changes the simulated machine alone; the refresh makes the engine take notice, and
  // the cards follow without pumping.
  engine_->refreshPermissions();
  EXPECT_FALSE(card(2)->testButton()->isEnabled());
  EXPECT_FALSE(compactCard()->testButton()->isEnabled());
  // Forced permissions take the place of the engine's on this page, so Test is enabled although
  // Accessibility is still revoked.
  page()->setForcedPermissions(PermissionState{true, true});
  EXPECT_TRUE(card(2)->testButton()->isEnabled());
  // A Shortcut needs no Accessibility.
  settings_->setShortcutDraft("Lights", 3, false);
  settings_->setActionKind(VeskAction::Kind::shortcut, 3);
  // An empty value hands the page back to the engine's permissions. It comes before the last two
  // checks, so the Shortcut's Test is shown to be enabled while Accessibility really is missing.
  page()->setForcedPermissions(std::nullopt);
  EXPECT_TRUE(card(3)->testButton()->isEnabled());
  EXPECT_FALSE(card(2)->testButton()->isEnabled());
}

TEST_F(ActionsPageTest, TestOfAShortcutStartsItByNameAndShowsTheNameAsTyped) {
  // The script plays both roles of the tool. Called with list it prints the names; otherwise it
  // writes its arguments, each ended by a null byte, to a temporary file and renames it. The
  // rename makes the file appear complete, so waiting for it to exist is enough before reading.
  shortcutsTool(
      "if [ \"$1\" = list ]; then printf '%s\\n' '<b>Notes</b>' Lights; exit 0; fi\n"
      "printf '%s\\0' \"$@\" > \"$D/args.tmp\" && mv \"$D/args.tmp\" \"$D/args\"");
  open();
  waitForListing(true);
  ActionCard* triple = card(3);
  chooseKind(triple, VeskAction::Kind::shortcut);
  QComboBox* picker = triple->shortcutPicker();
  ASSERT_EQ(picker->itemText(1), "<b>Notes</b>");
  picker->setCurrentIndex(1);
  // Emitted by hand, as setCurrentIndex alone does not count as a user's choice.
  Q_EMIT picker->activated(1);
  ASSERT_EQ(settings_->bindings()[3], VeskAction::shortcut("<b>Notes</b>", true));

  triple->testButton()->click();
  EXPECT_EQ(triple->testResult()->text(), "Started \"<b>Notes</b>\". Vesk does not wait for it to finish.");
  // A label left to detect the format itself would take this name for markup and show Notes in
  // bold without its tags.
  EXPECT_EQ(triple->testResult()->textFormat(), Qt::PlainText);
  ASSERT_TRUE(testing::pumpUntil([&] { return std::filesystem::exists(dir_ / "args"); }));
  const std::string args = testing::readFile(dir_ / "args");
  // The length is given because the text contains null bytes, at the first of which a plain C
  // string would end: 4 bytes for run, 3 for the dashes and 13 for the name, 20 together.
  EXPECT_EQ(args, std::string("run\0--\0<b>Notes</b>\0", 20));
  // The result text is there as soon as the tool has been started, while the time taken is known
  // after it has ended, hence the pumping.
  ASSERT_TRUE(testing::pumpUntil([&] { return readout(triple, "shortcutTook") != "—"; }));
  EXPECT_TRUE(readout(triple, "shortcutTook").endsWith(" ms"));
}

TEST_F(ActionsPageTest, ReadoutsBelongToTheirOwnTapCount) {
  open();
  // Posting fails at the key-up, so the key-down has already gone out: one down and no up, shown
  // as 1 / 0 in orange.
  poster_->failMode = RecordingPoster::FailMode::onPost(EmittedKeyEvent::Phase::up);
  card(2)->testButton()->click();
  // A failed post publishes nothing itself; the emitter's report follows through the main queue.
  EXPECT_TRUE(testing::pumpUntil([&] { return readout(card(2), "keyDownsUps") == "1 / 0"; }));
  EXPECT_EQ(part<Readout>(card(2), "keyDownsUps")->valueLabel()->tone(), Tone::orange);
  // Put back before the next test action, which has to go through for the single tap's card to get
  // a figure.
  poster_->failMode = RecordingPoster::FailMode::none();

  settings_->setActionKind(VeskAction::Kind::hotkey, 1);
  engine_->testAction(1);
  EXPECT_NE(readout(card(1), "dispatch"), "—");
  // The figure belongs to the single tap just tested, so both cards of the double tap show the
  // dash, the full one and the compact one.
  EXPECT_EQ(readout(card(2), "dispatch"), "—");
  EXPECT_EQ(readout(compactCard(), "dispatch"), "—");
}

TEST_F(ActionsPageTest, TheCompactCardIsShort) {
  open();
  ActionCard* c = compactCard();
  EXPECT_EQ(c->titleLabel()->text(), "Double tap");
  EXPECT_EQ(c->captionLabel()->text(), "What a confirmed double-tap does, the way Back Tap works on iPhone.");
  EXPECT_EQ(text(c, "hotkeyHint"), "Bind the same combination in whatever app should react.");
  // Looked up directly, since part() would report a failure for a missing widget, and here its
  // absence is what is wanted. The other readout does exist on the compact card but is hidden.
  EXPECT_EQ(c->findChild<Readout*>(QStringLiteral("keyDownsUps")), nullptr);
  EXPECT_TRUE(part<Readout>(c, "shortcutTook")->isHidden());
  EXPECT_EQ(text(card(2), "hotkeyHint"), q(ActionTexts::hotkeyHintText(false)));
  EXPECT_TRUE(text(card(2), "hotkeyHint").startsWith("Bind the same combination in whatever app should react. "));
  // Compact: the recorder stands beside the hint; full: above it.
  EXPECT_GT(part<ThemedLabel>(c, "hotkeyHint")->geometry().left(), c->recorder()->geometry().right());
  // geometry() is relative to the parent widget, so these comparisons mean something as long as
  // the hint and the recorder share one.
  EXPECT_GT(part<ThemedLabel>(card(2), "hotkeyHint")->geometry().top(), card(2)->recorder()->geometry().bottom());
}

TEST_F(ActionsPageTest, TheRecorderOfACardStoresWhatIsPressed) {
  open();
  HotkeyRecorderView* recorder = card(1)->recorder();
  chooseKind(card(1), VeskAction::Kind::hotkey);
  recorder = card(1)->recorder();
  recorder->button()->click();
  EXPECT_TRUE(recorder->model().recording());
  EXPECT_EQ(recorder->button()->text(), "Press keys…");
  EXPECT_TRUE(recorder->button()->prominent());
  EXPECT_FALSE(recorder->cancelLabel()->isHidden());

  // Qt reports the modifiers as they were before the press, so Control arrives with none and Alt
  // with Control. By the time of K both are held.
  sendKey(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
  sendKey(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier);
  sendKey(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(recorder->model().recording());
  EXPECT_EQ(recorder->button()->text(), "Ctrl+Opt+K");
  // A recording is stored twice, as the remembered draft and as the binding in force, so the
  // combination outlasts a change of kind.
  EXPECT_EQ(settings_->hotkeyDraft(1), HotkeySpec::parsing("Ctrl+Opt+K"));
  EXPECT_EQ(settings_->bindings()[1], VeskAction::hotkey(HotkeySpec::parsing("Ctrl+Opt+K")));
  EXPECT_TRUE(recorder->cancelLabel()->isHidden());
  EXPECT_TRUE(recorder->complaintLabel()->isHidden());

  // Leaving while recording removes the monitor and writes nothing.
  recorder->button()->click();
  ASSERT_TRUE(recorder->model().monitorInstalled());
  chooseKind(card(1), VeskAction::Kind::none);
  EXPECT_FALSE(recorder->model().recording());
  EXPECT_FALSE(recorder->model().monitorInstalled());
  // Ctrl+J would be accepted by a running recording, so the unchanged draft shows that keys no
  // longer reach the recorder.
  sendKey(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier);
  EXPECT_EQ(settings_->hotkeyDraft(1), HotkeySpec::parsing("Ctrl+Opt+K"));
}

// Draws `w` with its children at a device pixel ratio of 2 on the window background.
QImage renderWidget(QWidget* w, Appearance appearance) {
  // Twice the points in each direction: a widget of 300 by 200 gives 600 by 400 pixels. The ratio
  // has to be set before drawing, or the widget would fill just the top left quarter.
  QImage image(w->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  // With DrawChildren alone, render leaves out the widget's own window background, so the image is
  // filled first; otherwise the gaps would keep the undefined contents of a new image.
  image.fill(Theme::palette(appearance).windowBackground);
  w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Whether some pixel of `area` (in points) is close to `c`.
bool shows(const QImage& image, QRect area, const QColor& c) {
  // The factor is the ratio that renderWidget draws at, so the two must change together. An area
  // at (30, 4) of 40 by 6 points becomes (60, 8) of 80 by 12 pixels. Clipping keeps the loops
  // inside the image, and an area wholly outside gives false.
  area = QRect(area.topLeft() * 2, area.size() * 2).intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      // Each channel may be off by up to 23, which allows for blended edges: 200 against 223 is
      // close, against 224 is not. One such pixel is enough.
      if (std::abs(p.red() - c.red()) < 24 && std::abs(p.green() - c.green()) < 24 && std::abs(p.blue() - c.blue()) < 24)
        return true;
    }
  return false;
}

TEST_F(ActionsPageTest, RendersInBothAppearances) {
  shortcutsTool("printf '%s\\n' Lights '<b>Notes</b>'");
  open(true);
  waitForListing(true);
  settings_->setActionKind(VeskAction::Kind::hotkey, 1);
  settings_->setShortcutDraft("Lights", 3, true);
  settings_->setActionKind(VeskAction::Kind::shortcut, 3);
  card(2)->testButton()->click();
  const char* dir = std::getenv("VESK_RENDER_DIR");
  // The pictures go to the folder named by the environment variable, where they outlast the test,
  // or else into the test's own directory.
  const std::filesystem::path out = dir ? std::filesystem::path(dir) : dir_ / "renders";
  std::filesystem::create_directories(out);
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    const std::string name = appearance == Appearance::dark ? "dark" : "light";
    controller_->view()->setAppearance(appearance);
    controller_->panel().setSection(SettingsSection::general);
    ActionCard* compact = compactCard();
    // A compact card in its own host is outside the settings window, so the appearance set on the
    // view does not reach the host, and it is themed separately.
    if (compactHost_) Theme::apply(compactHost_.get(), appearance);
    testing::pumpFor(std::chrono::milliseconds(1500));  // fades settle
    ASSERT_TRUE(renderWidget(compact, appearance).save(QString::fromStdString((out / ("action-card-compact-" + name + ".png")).string())));
    controller_->panel().setSection(SettingsSection::actions);
    card(1)->recorder()->button()->click();  // recording: the prominent button
    testing::pumpFor(std::chrono::milliseconds(1500));
    // This local name hides the fixture's page(), hence the calls through this-> below.
    const QImage page = renderWidget(this->page(), appearance);
    ASSERT_TRUE(page.save(QString::fromStdString((out / ("actions-page-" + name + ".png")).string())));
    ASSERT_TRUE(window()->grab().save(QString::fromStdString((out / ("settings-actions-" + name + ".png")).string())));

    // The caution in orange, the recording button in amber, the cards on the control background.
    ActionCard* single = card(1);
    // Mapped to the page, because the image was drawn from the page's top left corner; shows()
    // then turns the points into pixels.
    const QRect caution(single->caution()->mapTo(this->page(), QPoint()), single->caution()->size());
    EXPECT_TRUE(shows(page, caution, Theme::palette(appearance).orange))
        << name << " " << caution.x() << "," << caution.y() << " " << caution.width() << "x" << caution.height() << " page "
        << page.width() << "x" << page.height() << " mid " << page.pixelColor(caution.center() * 2).name().toStdString();
    QWidget* button = single->recorder()->button();
    const QRect chrome(button->mapTo(this->page(), QPoint()), button->size());
    EXPECT_TRUE(shows(page, chrome, Theme::veskAmber())) << name;
    // A strip 40 by 6 points close to the card's top edge, where the card's own background is
    // expected to show.
    const QRect cardArea(card(2)->mapTo(this->page(), QPoint(30, 4)), QSize(40, 6));
    EXPECT_TRUE(shows(page, cardArea, Theme::palette(appearance).controlBackground)) << name;
    // A second click ends the recording. Left running, it would be stopped by the click of the
    // next round, and the button would not be prominent in the dark picture.
    single->recorder()->button()->click();
  }
}

}  // namespace
}  // namespace vesk
