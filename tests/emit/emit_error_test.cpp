/*
 * Pins down the exact wording of EmitError and the way errorLine() turns an exception into one
 * line. A table of errors goes through the text accessors, which must agree on one description,
 * and the suggestion is checked apart from it. Further tests cover payloads copied as given,
 * seconds too large for an integer, and equality, which goes by case and payload rather than by
 * rendered text. The last test feeds errorLine() an EmitError, a base reference, a plain exception
 * and exception pointers.
 */
#include "emit/EmitError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vesk {
namespace {

// One error with the two texts it must produce. They are held apart because errorLine() joins them
// with a space, as the ErrorLine test shows.
struct TextCase {
  EmitError error;
  const char* description;
  const char* suggestion;
};

TEST(EmitError, DescriptionsAndSuggestions) {
  // Where a payload steers the wording, the error appears twice. shortcutMissing() gives different
  // texts for true and false, while shortcutTimedOut() gives the same "30 s" for 30.0 and 30.9,
  // since the fraction is cut off and not rounded.
  const std::vector<TextCase> cases = {
      {EmitError::eventCreationFailed(41), "the system refused to build a key event for key code 41.",
       "Pick a different key in Settings → Shortcut."},
      {EmitError::postFailed("injected failure on down"), "posting the key event failed: injected failure on down",
       "Check that Accessibility is still granted; macOS revokes it when the app binary changes."},
      {EmitError::invalidHotkey("Ctrl+", "no key after the modifiers"),
       "\"Ctrl+\" is not a valid hotkey: no key after the modifiers.",
       "Write it like Ctrl+Opt+Cmd+; or ⌃⌥⌘; — modifiers first, one key last."},
      {EmitError::shortcutsCLIMissing("/usr/bin/shortcuts"),
       "the Shortcuts command line tool is missing at /usr/bin/shortcuts.",
       "Open Shortcuts.app once to let macOS install its command line tool."},
      {EmitError::shortcutFailed("Lights", -1, "launch failed"), "the Shortcut \"Lights\" failed (exit -1): launch failed",
       "Open Shortcuts.app and run it by hand to see what it is asking for. A Shortcut that needs a confirmation or "
       "an app that is not open will fail the same way when Vesk runs it."},
      {EmitError::shortcutTimedOut("Lights", 30.0), "the Shortcut \"Lights\" has not finished after 30 s; it is still running.",
       "Nothing was cancelled. If it waits for you every time, it is not a good fit for a tap gesture; pick a "
       "Shortcut that runs unattended."},
      {EmitError::shortcutTimedOut("Lights", 30.9), "the Shortcut \"Lights\" has not finished after 30 s; it is still running.",
       "Nothing was cancelled. If it waits for you every time, it is not a good fit for a tap gesture; pick a "
       "Shortcut that runs unattended."},
      {EmitError::shortcutMissing("Lights", true), "The Shortcut \"Lights\" no longer exists. Pick another.",
       "It was there when you picked it, so it has since been renamed or deleted. Vesk did not run anything and "
       "will not, until you choose again."},
      {EmitError::shortcutMissing("Lights", false), "Vesk cannot find a Shortcut called \"Lights\".",
       "Open Settings → Action and choose one from the list."},
      {EmitError::shortcutsUnreadable("Lights"), "Vesk cannot read your Shortcuts, so it did not run \"Lights\".",
       "Open Shortcuts.app once, then press Refresh in Settings → Action. Vesk will not run a Shortcut it cannot "
       "first confirm exists."},
      {EmitError::accessibilityNotTrusted(), "Vesk cannot post keystrokes: Accessibility permission is not granted.",
       "Open System Settings → Privacy & Security → Accessibility, switch Vesk on (use + to add it if it is "
       "missing), then quit and reopen Vesk. If you are running Vesk from a terminal, grant the terminal instead. "
       "macOS caches this per binary, so the toggle must be re-flipped after you replace the app."},
      {EmitError::secureInputActive(), "another app has secure input on, so macOS would discard the keystroke.",
       "Click out of the password field that has focus. If nothing obvious has one, a terminal or password manager "
       "may be holding secure input; quitting it releases it. Vesk did not send anything, rather than reporting a "
       "keystroke that macOS threw away."},
      {EmitError::noShortcutChosen(), "Vesk is set to run a Shortcut, but no Shortcut has been picked.",
       "Pick one in Settings → Action, or switch the action back to a hotkey."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_EQ(c.error.errorDescription(), c.description);
    EXPECT_EQ(c.error.failureReason(), c.description);
    // what() returns a C string, so EXPECT_STREQ compares the characters where EXPECT_EQ would
    // compare two pointers.
    EXPECT_STREQ(c.error.what(), c.description);
    EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion);
    EXPECT_FALSE(c.error.helpAnchor().has_value());
  }
}

TEST(EmitError, PayloadsGoInUnchanged) {
  // No trimming, no escaping.
  const auto e = EmitError::invalidHotkey("  \"x\"\n", "empty");
  // The outer quotes belong to the message; the inner quotes, the leading spaces and the newline
  // are the caller's own.
  EXPECT_EQ(e.description(), "\"  \"x\"\n\" is not a valid hotkey: empty.");
  // The cut goes toward zero: -2.7 becomes -2, where rounding down would give -3. A negative time
  // is printed, not refused.
  EXPECT_EQ(EmitError::shortcutTimedOut("a", -2.7).description(), "the Shortcut \"a\" has not finished after -2 s; it is still running.");
}

TEST(EmitError, NonFiniteSecondsStayReadable) {
  // 1e300 is finite but far beyond any built-in integer type, so cutting it to whole seconds by a
  // plain conversion would be undefined behaviour. The exponent form must appear instead.
  const auto e = EmitError::shortcutTimedOut("a", 1e300);
  EXPECT_NE(e.description().find("after 1e+300 s"), std::string::npos) << e.description();
}

TEST(EmitError, Equality) {
  EXPECT_NE(EmitError::shortcutMissing("X", true), EmitError::shortcutMissing("X", false));
  EXPECT_EQ(EmitError::shortcutMissing("X", true), EmitError::shortcutMissing("X", true));
  EXPECT_NE(EmitError::secureInputActive(), EmitError::accessibilityNotTrusted());
  EXPECT_EQ(EmitError::noShortcutChosen(), EmitError::noShortcutChosen());
  EXPECT_NE(EmitError::eventCreationFailed(1), EmitError::eventCreationFailed(2));
  EXPECT_NE(EmitError::shortcutFailed("a", 1, "d"), EmitError::shortcutFailed("a", 1, "e"));
  EXPECT_EQ(EmitError::shortcutTimedOut("a", 30), EmitError::shortcutTimedOut("a", 30.0));
  // Both would read "30 s", yet they differ, because equality looks at the stored seconds and not
  // at the shortened text.
  EXPECT_NE(EmitError::shortcutTimedOut("a", 30), EmitError::shortcutTimedOut("a", 30.5));
  // Same text in different cases is not the same error.
  EXPECT_NE(EmitError::shortcutsUnreadable("a"), EmitError::shortcutsCLIMissing("a"));
}

TEST(EmitError, ErrorLine) {
  EXPECT_EQ(errorLine(EmitError::noShortcutChosen()),
            "Vesk is set to run a Shortcut, but no Shortcut has been picked. Pick one in Settings → Action, or switch "
            "the action back to a hotkey.");
  // Binding the temporary to a const reference keeps the whole EmitError alive to the end of the
  // test. The static type is now std::exception, so errorLine() has to find the EmitError behind
  // it; what() alone would lose the suggestion.
  const std::exception& asBase = EmitError::secureInputActive();
  EXPECT_EQ(errorLine(asBase), errorLine(EmitError::secureInputActive()));
  EXPECT_EQ(errorLine(std::runtime_error("boom")), "boom");
  EXPECT_EQ(errorLine(std::make_exception_ptr(EmitError::postFailed("x"))), errorLine(EmitError::postFailed("x")));
  // An int has no what(), so a fixed text takes its place and the thrown value does not escape
  // from errorLine().
  EXPECT_EQ(errorLine(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace
}  // namespace vesk
