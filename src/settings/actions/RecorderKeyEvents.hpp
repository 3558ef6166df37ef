#pragma once
// Qt's key events in the terms of the key-combination recorder: macOS virtual key codes and
// modifier flags. A PC keyboard's Control is Control, Alt is Option, Super (Qt's Meta) is
// Command; left and right modifier keys are told apart by the native key symbol the window
// system reports, where it reports one. Key codes come from the table the input activity
// monitor uses.
//
// Pure functions; called on the main thread by the recorder's event filter.
#include <cstdint>
#include <optional>

#include "settings/actions/HotkeyRecorderModel.hpp"

class QKeyEvent;

namespace vesk {

struct RecorderKeyTranslation {
  // The recorder takes the event away from the application: every key press and every
  // modifier change. Key releases of ordinary keys go on as usual.
  bool consume = false;
  // What the recorder's model is told; none for a consumed event it has no word for (a
  // repeat of a held modifier, a modifier key without a macOS key code). A key press without
  // a macOS key code is told as such.
  std::optional<RecorderEvent> event;
};

RecorderKeyTranslation translateKeyEvent(const QKeyEvent& event);

// The macOS key code of a modifier key (Caps Lock included) from its X11/xkb key symbol, which
// tells left from right; none for any other symbol.
std::optional<std::uint16_t> modifierKeyCodeForKeysym(std::uint32_t keysym);

}  // namespace vesk
