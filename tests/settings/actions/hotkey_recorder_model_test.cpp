// The key-combination recorder's state machine, replayed from one table of cases in the window
// system's terms, and Qt's key events translated into those terms.
#include "QtTestApp.hpp"
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <optional>
#include <string>
#include <vector>

#include "emit/HotkeyCombination.hpp"
#include "settings/actions/HotkeyRecorderModel.hpp"
#include "settings/actions/RecorderKeyEvents.hpp"

namespace {

// Registered from a static initialiser, so that googletest sets up the Qt application before the
// first test; googletest also deletes the environment.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

using vesk::HotkeyModifiers;
using vesk::HotkeyRecorderModel;
using vesk::HotkeySpec;
using vesk::RecorderEvent;
namespace F = vesk::RecorderFlags;

// One thing that happens to the recorder. Clicking and leaving use neither the code nor the flags,
// so both default to zero and those steps name just their kind.
struct Step {
  enum Kind { click, disappear, keyDown, unknownKeyDown, flags } kind;
  std::uint16_t code = 0;
  std::uint64_t modifierFlags = 0;
};

Step clickStep() { return {Step::click}; }
Step leave() { return {Step::disappear}; }
Step down(std::uint16_t code, std::uint64_t f = 0) { return {Step::keyDown, code, f}; }
// The flags are the state after the change, which is how a press differs from a release: code 56
// with the Shift flag is left Shift going down, and code 56 with 0 is the same key coming up.
Step flags(std::uint16_t code, std::uint64_t f) { return {Step::flags, code, f}; }
// Needs a kind of its own, because 0 is a real key's code as well: down(0) in the table is an
// ordinary bare key.
Step unknownDown(std::uint64_t f = 0) { return {Step::unknownKeyDown, 0, f}; }

const HotkeyModifiers cmd = HotkeyModifiers::command;

// The complaint is the key's display name followed by a fixed ending. Shift, Command and Option
// bound alone get this ending; Fn gets the one below.
std::string typing(const std::string& d) { return d + std::string(HotkeyRecorderModel::typingKeySuffix); }
std::string lone(const std::string& d) { return d + std::string(HotkeyRecorderModel::loneModifierSuffix); }
const std::string bare(HotkeyRecorderModel::bareKeyComplaint);
const std::string unsendable(HotkeyRecorderModel::unsendableKeyComplaint);

// Steps and the state expected after the last of them. The written combinations are compared in
// order, so a case with two recordings lists both.
struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<HotkeySpec> written;
  // Also stands for the monitor, which must be installed exactly while recording goes on.
  bool recording;
  std::optional<std::string> complaint;
  // The modifier pressed but not yet released, which would be bound alone if it came up next. It
  // is last and has a default, so rows that expect none leave it out.
  std::optional<HotkeySpec> pending = std::nullopt;
};

// A key-down is judged at once: with a modifier it is written and recording ends, bare it is
// refused and recording goes on. A modifier alone has to wait for its release. Control then Option
// shows why: Control becomes the candidate, Option makes two held and drops it, and the releases
// then find no candidate, so nothing is written.
TEST(HotkeyRecorderModel, StateTable) {
  // The codes follow the physical key: 40 is K, 53 Escape, 55 and 54 left and right Command, 56
  // and 60 left and right Shift, 58 and 61 left and right Option, 59 Control, 63 Fn. Right Command
  // pressed alone is therefore written as 54 and not as 55.
  const std::vector<Case> cases = {
      {"Escape ends recording and writes nothing", {clickStep(), down(53)}, {}, false, std::nullopt},
      {"Escape keeps the complaint of a refused key", {clickStep(), down(0), down(53)}, {}, false, bare},
      {"a bare key is refused and recording goes on", {clickStep(), down(0)}, {}, true, bare},
      {"a bare key, then Command with K", {clickStep(), down(0), down(40, F::command)},
       {HotkeySpec(40, cmd)}, false, std::nullopt},
      {"Ctrl+Opt+K is committed on the key-down of K",
       {clickStep(), flags(59, F::control), flags(58, F::control | F::option), down(40, F::control | F::option)},
       {HotkeySpec(40, HotkeyModifiers::control | HotkeyModifiers::option)}, false, std::nullopt},
      {"Fn is not a modifier of a function key", {clickStep(), down(122, F::function)}, {}, true, bare},
      {"Fn held with a letter is still a bare key", {clickStep(), flags(63, F::function), down(0, F::function)},
       {}, true, bare},
      {"Shift alone is a typing key", {clickStep(), flags(56, F::shift), flags(56, 0)},
       {HotkeySpec(56, {})}, false, typing("LShift")},
      {"Fn alone works with the lone-modifier warning", {clickStep(), flags(63, F::function), flags(63, 0)},
       {HotkeySpec(63, {})}, false, lone("Fn")},
      {"Control then Option commits nothing",
       {clickStep(), flags(59, F::control), flags(58, F::control | F::option), flags(58, F::control), flags(59, 0)},
       {}, true, std::nullopt},
      {"a second modifier drops the candidate",
       {clickStep(), flags(59, F::control), flags(58, F::control | F::option)}, {}, true, std::nullopt},
      {"right Command alone keeps its right-hand key code", {clickStep(), flags(54, F::command), flags(54, 0)},
       {HotkeySpec(54, {})}, false, typing("RCmd")},
      {"Caps Lock is ignored", {clickStep(), flags(57, F::capsLock), flags(57, 0)}, {}, true, std::nullopt},
      {"Caps Lock leaves the candidate",
       {clickStep(), flags(56, F::shift), flags(57, F::shift | F::capsLock), flags(56, F::capsLock)},
       {HotkeySpec(56, {})}, false, typing("LShift")},
      {"a pressed modifier is a candidate until released", {clickStep(), flags(55, F::command)}, {}, true,
       std::nullopt, HotkeySpec(55, {})},
      {"a key-down drops the candidate and is judged itself", {clickStep(), flags(55, F::command), down(0, 0)}, {},
       true, bare},
      {"Command held, then K", {clickStep(), flags(55, F::command), down(40, F::command)}, {HotkeySpec(40, cmd)},
       false, std::nullopt},
      {"a modifier held before recording makes the next one no candidate",
       {clickStep(), flags(56, F::control | F::shift), flags(56, F::control), flags(59, 0)}, {}, true, std::nullopt},
      {"a release that does not match the candidate drops it",
       {clickStep(), flags(55, F::command), flags(60, F::command)}, {}, true, std::nullopt},
      {"a modifier key going down is committed bare", {clickStep(), down(61)}, {HotkeySpec(61, {})}, false,
       typing("ROpt")},
      {"a modifier's own flag is not its modifier", {clickStep(), down(55, F::command | F::shift)},
       {HotkeySpec(55, HotkeyModifiers::shift)}, false, std::nullopt},
      {"leaving the page ends recording without writing", {clickStep(), flags(56, F::shift), leave(), flags(56, 0)},
       {}, false, std::nullopt},
      {"a second click cancels", {clickStep(), down(0), clickStep()}, {}, false, bare},
      {"the complaint outlives its recording", {clickStep(), flags(56, F::shift), flags(56, 0)},
       {HotkeySpec(56, {})}, false, typing("LShift")},
      {"the next recording clears the complaint", {clickStep(), flags(56, F::shift), flags(56, 0), clickStep()},
       {HotkeySpec(56, {})}, true, std::nullopt},
      {"a combination after a bare modifier clears the complaint",
       {clickStep(), flags(56, F::shift), flags(56, 0), clickStep(), down(40, F::control)},
       {HotkeySpec(56, {}), HotkeySpec(40, HotkeyModifiers::control)}, false, std::nullopt},
      {"a key without a code, bare, is refused like any bare key", {clickStep(), unknownDown()}, {}, true, bare},
      {"a key without a code under a modifier is refused and recording goes on",
       {clickStep(), unknownDown(F::control | F::option)}, {}, true, unsendable},
      {"a key without a code drops the candidate", {clickStep(), flags(55, F::command), unknownDown(F::command)}, {},
       true, unsendable},
      {"after a key without a code a real one still commits",
       {clickStep(), unknownDown(F::control), down(40, F::control)}, {HotkeySpec(40, HotkeyModifiers::control)}, false,
       std::nullopt},
      {"keys before recording are not seen", {down(40, F::command), flags(56, F::shift), flags(56, 0)}, {}, false,
       std::nullopt},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These counters and the list stand before the model, so they outlive it. The model's
    // destructor calls the remover when a recording is still running, as it is at the end of
    // several cases.
    int installed = 0;
    int removed = 0;
    std::vector<HotkeySpec> written;
    // The three callbacks install the monitor and say whether that worked, remove it, and receive
    // a finished combination.
    HotkeyRecorderModel model({[&] {
                                 ++installed;
                                 return true;
                               },
                               [&] { ++removed; }, [&](const HotkeySpec& s) { written.push_back(s); }});
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::click: model.click(); break;
        case Step::disappear: model.disappear(); break;
        case Step::keyDown: model.handle({RecorderEvent::Type::keyDown, step.code, step.modifierFlags}); break;
        case Step::unknownKeyDown:
          model.handle({RecorderEvent::Type::unknownKeyDown, step.code, step.modifierFlags});
          break;
        case Step::flags: model.handle({RecorderEvent::Type::flagsChanged, step.code, step.modifierFlags}); break;
      }
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(model.recording(), c.recording);
    EXPECT_EQ(model.monitorInstalled(), c.recording);
    // Checks the balance and not just the model's own word: two installs with one removal, or a
    // removal too many, would show here even if monitorInstalled() looked right.
    EXPECT_EQ(installed - removed, c.recording ? 1 : 0) << "installed " << installed << ", removed " << removed;
    // The complaint is kept apart from the recording. It stays after Escape or a finished
    // recording and goes when the next one starts.
    EXPECT_EQ(model.complaint(), c.complaint);
    EXPECT_EQ(model.pendingBare(), c.pending);
  }
}

// An installer that returns false does not stop the recording: the button still toggles, but the
// model must remember that there is no monitor.
TEST(HotkeyRecorderModel, WithoutAMonitorTheButtonStillRecordsAndEnds) {
  int removed = 0;
  std::vector<HotkeySpec> written;
  HotkeyRecorderModel model({[] { return false; }, [&] { ++removed; },
                             [&](const HotkeySpec& s) { written.push_back(s); }});
  model.click();
  EXPECT_TRUE(model.recording());
  EXPECT_FALSE(model.monitorInstalled());
  model.click();
  EXPECT_FALSE(model.recording());
  // Nothing was installed, so ending the recording must not call the remover; installs and
  // removals stay in balance.
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(written.empty());
}

// The model is destroyed at the end of the inner block with its recording still running, so the
// one removal counted afterwards came from the destructor.
TEST(HotkeyRecorderModel, GoingAwayMidRecordingRemovesTheMonitor) {
  int removed = 0;
  {
    HotkeyRecorderModel model({[] { return true; }, [&] { ++removed; }, [](const HotkeySpec&) {}});
    model.click();
  }
  EXPECT_EQ(removed, 1);
}

// The three questions that can be asked of an event: which modifiers go with the key, whether a
// modifier went down, and how many are held.
TEST(HotkeyRecorderModel, EventModifiersPressAndHeldCount) {
  struct Row {
    RecorderEvent e;
    HotkeyModifiers mods;
    bool press;
    int held;
  };
  using T = RecorderEvent::Type;
  // A modifier key does not count as its own modifier. Right Command down with Shift held gives
  // Shift alone, a press and two held; when it comes up its flag is gone, so it is no press and
  // one is held. Fn counts as held but is no modifier of a combination, and Caps Lock counts as
  // neither.
  const Row rows[] = {
      {{T::keyDown, 40, F::control | F::option | F::shift | F::command | F::function},
       HotkeyModifiers(HotkeyModifiers::control | HotkeyModifiers::option | HotkeyModifiers::shift | cmd), false, 5},
      {{T::flagsChanged, 55, F::command}, {}, true, 1},
      {{T::flagsChanged, 54, F::command | F::shift}, HotkeyModifiers::shift, true, 2},
      {{T::flagsChanged, 54, F::shift}, HotkeyModifiers::shift, false, 1},
      {{T::flagsChanged, 63, F::function}, {}, true, 1},
      {{T::flagsChanged, 57, F::capsLock}, {}, false, 0},
      {{T::keyDown, 0, F::capsLock}, {}, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.e.keyCode);
    EXPECT_EQ(vesk::eventModifiers(r.e), r.mods);
    EXPECT_EQ(vesk::isPress(r.e), r.press);
    EXPECT_EQ(vesk::heldModifierCount(r.e), r.held);
  }
}

// Alt becomes Option, and Meta or Super becomes Command. Qt's modifiers describe the moment before
// the event, so the pressed key's flag has to be added and the released one's taken away: right
// Super up arrives with Meta still set and must come out with no flags.
TEST(RecorderKeyEvents, QtKeyEventsBecomeMacKeyCodesAndFlags) {
  using T = RecorderEvent::Type;
  struct Row {
    std::string name;
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers mods;
    // The native symbol tells apart keys that Qt reports alike. Qt's Key_1 is code 83 with the
    // keypad's symbol 0xffb1 and code 18 with 0x31, and Control is 59 or 62 by its side. Zero
    // means that no symbol is known.
    quint32 keysym;
    bool autoRepeat;
    // Consuming and reporting are separate answers. A repeat of a held modifier is consumed with
    // no event, while an ordinary key's release is neither consumed nor reported.
    bool consume;
    std::optional<RecorderEvent> event;
  };
  const Row rows[] = {
      {"Ctrl+Alt+K", QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 0x6b, false, true,
       RecorderEvent{T::keyDown, 40, F::control | F::option}},
      {"Super+Shift+;", QEvent::KeyPress, Qt::Key_Colon, Qt::MetaModifier | Qt::ShiftModifier, 0x3a, false, true,
       RecorderEvent{T::keyDown, 41, F::command | F::shift}},
      {"a key-up passes", QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, 0x6b, false, false, std::nullopt},
      {"a key without a code is consumed and told", QEvent::KeyPress, Qt::Key_LaunchMail, Qt::NoModifier, 0, false,
       true, RecorderEvent{T::unknownKeyDown, 0, 0}},
      {"a dead key with Control held", QEvent::KeyPress, Qt::Key_Dead_Acute, Qt::ControlModifier, 0xfe51, false, true,
       RecorderEvent{T::unknownKeyDown, 0, F::control}},
      {"keypad 1 with Control", QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, 0xffb1, false,
       true, RecorderEvent{T::keyDown, 83, F::control}},
      {"keypad 1 with Num Lock off", QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier | Qt::KeypadModifier, 0xff9c,
       false, true, RecorderEvent{T::keyDown, 83, F::control}},
      {"keypad multiply", QEvent::KeyPress, Qt::Key_Asterisk, Qt::ControlModifier | Qt::KeypadModifier, 0xffaa, false,
       true, RecorderEvent{T::keyDown, 67, F::control}},
      {"keypad enter", QEvent::KeyPress, Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, 0xff8d, false, true,
       RecorderEvent{T::keyDown, 76, F::option}},
      {"keypad equals, which Qt does not flag", QEvent::KeyPress, Qt::Key_Equal, Qt::ControlModifier, 0xffbd, false,
       true, RecorderEvent{T::keyDown, 81, F::control}},
      {"the main row's 1 is not the keypad's", QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier, 0x31, false, true,
       RecorderEvent{T::keyDown, 18, F::control}},
      {"left Control down, state before the press", QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 0xffe3, false,
       true, RecorderEvent{T::flagsChanged, 59, F::control}},
      {"right Control down", QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, 0xffe4, false, true,
       RecorderEvent{T::flagsChanged, 62, F::control}},
      {"right Super down", QEvent::KeyPress, Qt::Key_Super_R, Qt::NoModifier, 0xffec, false, true,
       RecorderEvent{T::flagsChanged, 54, F::command}},
      {"right Super up, state before the release", QEvent::KeyRelease, Qt::Key_Super_R, Qt::MetaModifier, 0xffec,
       false, true, RecorderEvent{T::flagsChanged, 54, 0}},
      {"right Alt with Shift held", QEvent::KeyPress, Qt::Key_Alt, Qt::ShiftModifier, 0xffea, false, true,
       RecorderEvent{T::flagsChanged, 61, F::shift | F::option}},
      {"AltGr is the right Option", QEvent::KeyPress, Qt::Key_AltGr, Qt::NoModifier, 0xfe03, false, true,
       RecorderEvent{T::flagsChanged, 61, F::option}},
      {"right Shift released with left Control held", QEvent::KeyRelease, Qt::Key_Shift,
       Qt::ControlModifier, 0xffe2, false, true, RecorderEvent{T::flagsChanged, 60, F::control}},
      {"no native symbol: the left key", QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 0, false, true,
       RecorderEvent{T::flagsChanged, 56, F::shift}},
      {"Meta without a symbol is left Command", QEvent::KeyPress, Qt::Key_Meta, Qt::MetaModifier, 0, false, true,
       RecorderEvent{T::flagsChanged, 55, F::command}},
      {"Caps Lock", QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, 0xffe5, false, true,
       RecorderEvent{T::flagsChanged, 57, 0}},
      {"a repeat of a held modifier", QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 0xffe1, true, true,
       std::nullopt},
      {"Escape", QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 0xff1b, false, true,
       RecorderEvent{T::keyDown, 53, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The symbol goes in as the native virtual key. The scan code before it and the native
    // modifiers after it stay at 0, so the expected results cannot depend on them.
    QKeyEvent e(r.type, r.key, r.mods, 0, r.keysym, 0, QString(), r.autoRepeat);
    const auto t = vesk::translateKeyEvent(e);
    EXPECT_EQ(t.consume, r.consume);
    // Compared as optionals, so a row that expects no event fails if one is produced, and the
    // other way round.
    EXPECT_EQ(t.event, r.event);
  }
}

}  // namespace
