/*
 * Holds the fixed wording as compile-time string views and declares the functions that build the
 * variable wording. The views point at literals, so they stay valid for the whole run and can be
 * passed around without copying. Several texts quote or continue one another, so a change to one
 * may need a matching change elsewhere.
 */
#pragma once
// The words of the action cards: captions, the single-tap caution, hints, notes, help texts and
// the results of Test. One place, so the cards, their tests and the page renderer agree.
//
// Constants and pure functions; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "emit/HotkeyCombination.hpp"
#include "emit/VeskAction.hpp"

namespace vesk::ActionTexts {

// `compact` shortens only the double-tap caption; the other counts read the same on both card
// sizes.
std::string caption(std::int64_t tapCount, bool compact);

inline constexpr std::string_view kindHotkey = "Send a hotkey";
inline constexpr std::string_view kindShortcut = "Run a Shortcut";
inline constexpr std::string_view kindNone = "Do nothing";

// The figures are literal text and depend on each other: 3.5 fires per 20 minutes over 40 minutes
// makes the seven that the sentence goes on to mention. Change them together.
inline constexpr std::string_view singleTapCaution =
    "A single tap fires far more easily by accident than a double — one knock is all a mug, a "
    "footfall or a hard keystroke produces. Measured on 40 minutes of this machine doing ordinary "
    "things: single tap fires 3.5 times per 20 minutes when nobody is tapping, and four of the "
    "seven were while typing. Double tap fires zero times over the same recordings.";

inline constexpr std::string_view hotkeyHint = "Bind the same combination in whatever app should react.";
// Follows hotkeyHint after a single space added by hotkeyHintText, so neither constant has a space
// at the joint.
inline constexpr std::string_view hotkeyHintExample =
    "A dictation app, for example, can take it as a second shortcut in toggle mode: a double-tap "
    "then starts and stops dictation, and the shortcut you already use stays as it is.";
std::string hotkeyHintText(bool compact);

inline constexpr std::string_view keyDownsUpsLabel = "key downs / ups";
// Downs come first, matching the label: 3 downs and 2 ups read "3 / 2".
std::string keyDownsUps(long downs, long ups);

inline constexpr std::string_view shortcutPickerLabel = "Shortcut";
inline constexpr std::string_view chooseShortcut = "Choose a Shortcut…";
// Starts with its own space, so it can be put directly after a name.
inline constexpr std::string_view missingSuffix = " (missing)";
inline constexpr std::string_view noShortcutsFound = "No Shortcuts found.";
inline constexpr std::string_view shortcutsUnreadable = "Vesk cannot read your Shortcuts.";
// The two notes below that tell the user to press Refresh repeat this word, so renaming the button
// means editing them too.
inline constexpr std::string_view refresh = "Refresh";
inline constexpr std::string_view refreshHelp = "List your Shortcuts again. This reads the list; it runs nothing.";
inline constexpr std::string_view shortcutNoteListed =
    "Vesk starts the Shortcut and returns immediately, so a slow Shortcut never delays detection. "
    "It runs only on a real tap or on Test.";
inline constexpr std::string_view shortcutNoteEmpty = "Add one in Shortcuts.app, then press Refresh.";
inline constexpr std::string_view shortcutNoteUnreadable = "Open Shortcuts.app once, then press Refresh.";

inline constexpr std::string_view nothingSingle =
    "Nothing is bound to a single tap. Single taps are still detected and drawn in the tap "
    "monitor; Vesk just does not act on them.";
inline constexpr std::string_view nothingOther =
    "Taps are still detected, counted and drawn in the tap monitor — Vesk just does not send "
    "anything. Useful while you tune sensitivity.";
// A count of 1 gets nothingSingle; every other count gets nothingOther.
std::string_view nothingText(std::int64_t tapCount);

inline constexpr std::string_view dispatchLabel = "dispatch";
inline constexpr std::string_view shortcutTookLabel = "Shortcut took";
inline constexpr std::string_view notAvailable = "—";
inline constexpr std::string_view test = "Test";
// The help of Test for the kind of the binding.
std::string_view testHelp(VeskAction::Kind kind);
// Nanoseconds as milliseconds with the given decimals, "C" locale.
std::string milliseconds(std::int64_t ns, int decimals);

std::string sentResult(const HotkeySpec& combo);
// Says only that the Shortcut was started, since its outcome is not known when this text is made.
std::string startedResult(const std::string& name);

}  // namespace vesk::ActionTexts
