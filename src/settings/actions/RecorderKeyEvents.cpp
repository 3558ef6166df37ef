#include "settings/actions/RecorderKeyEvents.hpp"

#include <QKeyEvent>

#include "emit/KeyCodes.hpp"
#include "engine/InputActivityMonitor.hpp"

namespace vesk {

std::optional<std::uint16_t> modifierKeyCodeForKeysym(std::uint32_t keysym) {
  switch (keysym) {
    case 0xffe1: return 56;  // Shift_L
    case 0xffe2: return 60;  // Shift_R
    case 0xffe3: return 59;  // Control_L
    case 0xffe4: return 62;  // Control_R
    case 0xffe5: return 57;  // Caps_Lock
    case 0xffe7: return 55;  // Meta_L
    case 0xffe8: return 54;  // Meta_R
    case 0xffe9: return 58;  // Alt_L
    case 0xffea: return 61;  // Alt_R
    case 0xffeb: return 55;  // Super_L
    case 0xffec: return 54;  // Super_R
    case 0xfe03: return 61;  // ISO_Level3_Shift: AltGr sits where the right Alt is
    default: return std::nullopt;
  }
}

namespace {

std::uint64_t flagsOf(Qt::KeyboardModifiers mods) {
  std::uint64_t flags = 0;
  if (mods & Qt::ShiftModifier) flags |= RecorderFlags::shift;
  if (mods & Qt::ControlModifier) flags |= RecorderFlags::control;
  if (mods & (Qt::AltModifier | Qt::GroupSwitchModifier)) flags |= RecorderFlags::option;
  if (mods & Qt::MetaModifier) flags |= RecorderFlags::command;
  return flags;
}

// Qt marks keypad keys with its keypad flag, except the keypad's = on X11, whose key symbol
// lies just past the range Qt checks.
bool fromKeypad(const QKeyEvent& e) {
  constexpr std::uint32_t kpSpace = 0xff80, kpEqual = 0xffbd;
  const std::uint32_t keysym = e.nativeVirtualKey();
  return e.modifiers().testFlag(Qt::KeypadModifier) || (keysym >= kpSpace && keysym <= kpEqual);
}

}  // namespace

RecorderKeyTranslation translateKeyEvent(const QKeyEvent& e) {
  RecorderKeyTranslation out;
  const bool press = e.type() == QEvent::KeyPress;
  if (!press && e.type() != QEvent::KeyRelease) return out;

  const auto nativeModifier = modifierKeyCodeForKeysym(e.nativeVirtualKey());
  const bool modifierKey = nativeModifier.has_value() || InputActivityMonitor::isModifierKey(e.key());
  if (!modifierKey) {
    // Key-downs are the recorder's; key-ups belong to whoever saw the key go down.
    if (!press) return out;
    out.consume = true;
    const auto code = InputActivityMonitor::macKeyCode(e.key(), fromKeypad(e));
    // A key with no code of ours (a dead key, a console switch) is still a key the user
    // pressed: the model answers it rather than letting it vanish.
    out.event = code ? RecorderEvent{RecorderEvent::Type::keyDown, *code, flagsOf(e.modifiers())}
                     : RecorderEvent{RecorderEvent::Type::unknownKeyDown, 0, flagsOf(e.modifiers())};
    return out;
  }

  out.consume = true;
  if (e.isAutoRepeat()) return out;  // a held modifier changes no flags
  const auto code = nativeModifier ? nativeModifier : InputActivityMonitor::macKeyCode(e.key());
  if (!code) return out;
  // The window system reports the flags after the change. Qt's state for a modifier's own
  // event is the state before it on some platforms and after it on others, so the key's own
  // flag is set from the press or release itself; the other modifiers did not change.
  std::uint64_t flags = flagsOf(e.modifiers());
  if (const auto role = KeyCodes::modifierRole(*code)) {
    const std::uint64_t own = RecorderFlags::flag(role->modifier);
    flags = press ? (flags | own) : (flags & ~own);
  }
  out.event = RecorderEvent{RecorderEvent::Type::flagsChanged, *code, flags};
  return out;
}

}  // namespace vesk
