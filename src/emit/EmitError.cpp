/*
 * Builds the error values of action emission and composes the two texts the user reads. Each
 * factory fills in the payload of its case and then calls finish(), which writes description and
 * suggestion from that payload, so a payload set later would be missing from the texts. The
 * errorLine overloads form a chain: the exception_ptr one rethrows to reach the exception, the
 * next looks for an EmitError inside it, and the last joins the two texts.
 */
#include "emit/EmitError.hpp"

#include <cmath>
#include <limits>

#include "platform/Numbers.hpp"

namespace vesk {

namespace {

// Whole seconds, truncated toward zero. Only the spawner's 30 s limit is ever passed; anything
// that is no finite 64-bit number is written the way a double prints, rather than wrapping.
std::string wholeSeconds(double s) {
  // The range is tested before the cast because converting a double outside the range of long long
  // is undefined behaviour; 9.2e18 lies just under 2^63. 30.9 gives "30", and -0.5 gives "0".
  if (std::isfinite(s) && s > -9.2e18 && s < 9.2e18) return std::to_string(static_cast<long long>(std::trunc(s)));
  return platform::formatDouble(s);
}

}  // namespace

// finish() returns a reference to the local e, so the return statement copies the finished value
// out before e is destroyed. The other factories rely on the same copy.
EmitError EmitError::eventCreationFailed(std::uint16_t keyCode) {
  EmitError e(Case::eventCreationFailed);
  e.keyCode_ = keyCode;
  return e.finish();
}
EmitError EmitError::postFailed(std::string detail) {
  EmitError e(Case::postFailed);
  e.detail_ = std::move(detail);
  return e.finish();
}
EmitError EmitError::invalidHotkey(std::string text, std::string reason) {
  EmitError e(Case::invalidHotkey);
  e.text_ = std::move(text);
  e.reason_ = std::move(reason);
  return e.finish();
}
EmitError EmitError::shortcutsCLIMissing(std::string path) {
  EmitError e(Case::shortcutsCLIMissing);
  e.path_ = std::move(path);
  return e.finish();
}
EmitError EmitError::shortcutFailed(std::string name, std::int32_t exitCode, std::string detail) {
  EmitError e(Case::shortcutFailed);
  e.name_ = std::move(name);
  e.exitCode_ = exitCode;
  e.detail_ = std::move(detail);
  return e.finish();
}
// The value is kept unrounded while the text shows whole seconds: 30 and 30.5 both read "30 s",
// yet the two errors compare unequal.
EmitError EmitError::shortcutTimedOut(std::string name, double seconds) {
  EmitError e(Case::shortcutTimedOut);
  e.name_ = std::move(name);
  e.seconds_ = seconds;
  return e.finish();
}
// The flag changes no more than the wording: it selects one of two pairs of texts in finish().
EmitError EmitError::shortcutMissing(std::string name, bool wasListedWhenBound) {
  EmitError e(Case::shortcutMissing);
  e.name_ = std::move(name);
  e.wasListed_ = wasListedWhenBound;
  return e.finish();
}
EmitError EmitError::shortcutsUnreadable(std::string name) {
  EmitError e(Case::shortcutsUnreadable);
  e.name_ = std::move(name);
  return e.finish();
}
// These three cases carry no payload, so their texts are fixed and two values of the same case
// always compare equal.
EmitError EmitError::accessibilityNotTrusted() { return EmitError(Case::accessibilityNotTrusted).finish(); }
EmitError EmitError::secureInputActive() { return EmitError(Case::secureInputActive).finish(); }
EmitError EmitError::noShortcutChosen() { return EmitError(Case::noShortcutChosen).finish(); }

// Composes both texts from case_ and the payload fields. The switch has no default, which lets a
// compiler warn about an enumerator that is not handled; a case left out would keep both texts
// empty and break the header's promise that they never are.
EmitError& EmitError::finish() {
  const std::string q = "\"";
  switch (case_) {
    case Case::eventCreationFailed:
      description_ = "the system refused to build a key event for key code " + std::to_string(keyCode_) + ".";
      suggestion_ = "Pick a different key in Settings → Shortcut.";
      break;
    case Case::postFailed:
      description_ = "posting the key event failed: " + detail_;
      suggestion_ = "Check that Accessibility is still granted; macOS revokes it when the app binary changes.";
      break;
    case Case::invalidHotkey:
      // The reason is a fragment without a closing period, because one is added here. Text "Cmd+"
      // with reason "no key after the modifiers" reads: "Cmd+" is not a valid hotkey: no key after
      // the modifiers.
      description_ = q + text_ + q + " is not a valid hotkey: " + reason_ + ".";
      suggestion_ = "Write it like Ctrl+Opt+Cmd+; or ⌃⌥⌘; — modifiers first, one key last.";
      break;
    case Case::shortcutsCLIMissing:
      description_ = "the Shortcuts command line tool is missing at " + path_ + ".";
      suggestion_ = "Open Shortcuts.app once to let macOS install its command line tool.";
      break;
    case Case::shortcutFailed:
      description_ = "the Shortcut " + q + name_ + q + " failed (exit " + std::to_string(exitCode_) + "): " + detail_;
      suggestion_ =
          "Open Shortcuts.app and run it by hand to see what it is asking for. A Shortcut that needs a "
          "confirmation or an app that is not open will fail the same way when Vesk runs it.";
      break;
    case Case::shortcutTimedOut:
      description_ = "the Shortcut " + q + name_ + q + " has not finished after " + wholeSeconds(seconds_) +
                     " s; it is still running.";
      suggestion_ =
          "Nothing was cancelled. If it waits for you every time, it is not a good fit for a tap gesture; pick "
          "a Shortcut that runs unattended.";
      break;
    case Case::shortcutMissing:
      // A name that was listed when bound is reported as renamed or deleted since; otherwise the
      // text claims no more than that the name cannot be found.
      if (wasListed_) {
        description_ = "The Shortcut " + q + name_ + q + " no longer exists. Pick another.";
        suggestion_ =
            "It was there when you picked it, so it has since been renamed or deleted. Vesk did not run "
            "anything and will not, until you choose again.";
      } else {
        description_ = "Vesk cannot find a Shortcut called " + q + name_ + q + ".";
        suggestion_ = "Open Settings → Action and choose one from the list.";
      }
      break;
    case Case::shortcutsUnreadable:
      description_ = "Vesk cannot read your Shortcuts, so it did not run " + q + name_ + q + ".";
      suggestion_ =
          "Open Shortcuts.app once, then press Refresh in Settings → Action. Vesk will not run a Shortcut it "
          "cannot first confirm exists.";
      break;
    case Case::accessibilityNotTrusted:
      description_ = "Vesk cannot post keystrokes: Accessibility permission is not granted.";
      suggestion_ =
          "Open System Settings → Privacy & Security → Accessibility, switch Vesk on (use + to add it if it is "
          "missing), then quit and reopen Vesk. If you are running Vesk from a terminal, grant the terminal "
          "instead. macOS caches this per binary, so the toggle must be re-flipped after you replace the app.";
      break;
    case Case::secureInputActive:
      description_ = "another app has secure input on, so macOS would discard the keystroke.";
      suggestion_ =
          "Click out of the password field that has focus. If nothing obvious has one, a terminal or password "
          "manager may be holding secure input; quitting it releases it. Vesk did not send anything, rather "
          "than reporting a keystroke that macOS threw away.";
      break;
    case Case::noShortcutChosen:
      description_ = "Vesk is set to run a Shortcut, but no Shortcut has been picked.";
      suggestion_ = "Pick one in Settings → Action, or switch the action back to a hotkey.";
      break;
  }
  return *this;
}

// Compares the case and every payload field. The two texts are left out because finish() derives
// them from exactly these fields. A NaN in seconds_ makes an error unequal even to itself. A new
// payload field has to be added here too.
bool EmitError::operator==(const EmitError& o) const noexcept {
  return case_ == o.case_ && keyCode_ == o.keyCode_ && detail_ == o.detail_ && text_ == o.text_ &&
         reason_ == o.reason_ && path_ == o.path_ && name_ == o.name_ && exitCode_ == o.exitCode_ &&
         seconds_ == o.seconds_ && wasListed_ == o.wasListed_;
}

std::string errorLine(const EmitError& error) { return error.description() + " " + error.recoverySuggestion(); }

std::string errorLine(const std::exception& error) {
  // The cast looks at the dynamic type, so an EmitError caught as std::exception still gets its
  // recovery suggestion; what() alone would give just the description.
  if (const auto* e = dynamic_cast<const EmitError*>(&error)) return errorLine(*e);
  return error.what();
}

std::string errorLine(const std::exception_ptr& error) {
  try {
    // An exception_ptr cannot be inspected directly, so the exception is thrown again and caught
    // here. Catching by reference keeps its dynamic type, which the overload called below depends
    // on.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorLine(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace vesk
