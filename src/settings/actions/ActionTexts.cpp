/*
 * Assembles the card texts that vary with a tap count, an action kind or a measured value, joining
 * header constants with short literals.
 */
#include "settings/actions/ActionTexts.hpp"

#include "platform/Numbers.hpp"

namespace vesk::ActionTexts {

std::string caption(std::int64_t tapCount, bool compact) {
  switch (tapCount) {
    case 2:
      return compact ? "What a confirmed double-tap does, the way Back Tap works on iPhone."
                     : "What a confirmed double-tap does. The gesture is fixed; the action is yours, the way "
                       "Back Tap works on iPhone.";
    case 3:
      return "Three knocks inside the same join window. Unbound by default, and the hardest of the three to "
             "fire by accident.";
    // Also reached by counts other than 1, 2 and 3, so a newly wired count needs its own case or
    // it is described as a single tap.
    default: return "A single deliberate tap. Unbound by default.";
  }
}

std::string hotkeyHintText(bool compact) {
  // Copied into an owned string because the constant is a view that cannot be appended to.
  std::string text(hotkeyHint);
  if (!compact) {
    text += " ";
    text += hotkeyHintExample;
  }
  return text;
}

std::string keyDownsUps(long downs, long ups) { return std::to_string(downs) + " / " + std::to_string(ups); }

std::string_view nothingText(std::int64_t tapCount) { return tapCount == 1 ? nothingSingle : nothingOther; }

std::string_view testHelp(VeskAction::Kind kind) {
  switch (kind) {
    case VeskAction::Kind::hotkey: return "Send this combination to the frontmost app once";
    case VeskAction::Kind::shortcut: return "Run this Shortcut once, now";
    // Breaks out to the shared return below, which also keeps the function defined for a value
    // outside the enum.
    case VeskAction::Kind::none: break;
  }
  return "Nothing to test";
}

std::string milliseconds(std::int64_t ns, int decimals) {
  // The division is done in double to keep the fraction: 1'500'000 ns becomes 1.5, where integer
  // division would give 1.
  return platform::formatFixed(static_cast<double>(ns) / 1'000'000.0, decimals) + " ms";
}

std::string sentResult(const HotkeySpec& combo) { return "Sent " + combo.description() + " to the frontmost app."; }

std::string startedResult(const std::string& name) {
  return "Started \"" + name + "\". Vesk does not wait for it to finish.";
}

}  // namespace vesk::ActionTexts
