/*
 * Turns a stream of key events into at most one written combination per recording. A key pressed
 * with a modifier is committed at once. A lone modifier only becomes a candidate when pressed and
 * is committed on its release, provided no other key or second modifier came in between. Commit,
 * Escape, a second click and disappear all finish through endRecording, which takes the monitor
 * down and drops the candidate.
 */
#include "settings/actions/HotkeyRecorderModel.hpp"

#include <array>
#include <utility>

#include "emit/KeyCodes.hpp"

namespace vesk {

namespace {

struct FlagRow {
  HotkeyModifiers modifier;
  std::uint64_t flag;
};

// Shared by the flag lookup, the modifier set and the held count, so a modifier added here reaches
// all three. Caps Lock has no row and therefore never counts as held.
constexpr std::array<FlagRow, 5> kFlagRows = {{
    {HotkeyModifiers::control, RecorderFlags::control},
    {HotkeyModifiers::option, RecorderFlags::option},
    {HotkeyModifiers::shift, RecorderFlags::shift},
    {HotkeyModifiers::command, RecorderFlags::command},
    {HotkeyModifiers::function, RecorderFlags::function},
}};

}  // namespace

std::uint64_t RecorderFlags::flag(HotkeyModifiers modifier) {
  for (const auto& row : kFlagRows)
    if (row.modifier == modifier) return row.flag;
  // Without a matching row the mask is 0, which makes isPress answer false.
  return 0;
}

HotkeyModifiers eventModifiers(const RecorderEvent& event) {
  HotkeyModifiers mods;
  for (const auto& row : kFlagRows) {
    if (row.modifier == HotkeyModifiers::function) continue;
    if ((event.modifierFlags & row.flag) != 0) mods.insert(row.modifier);
  }
  // Pressing a Command key sets the Command flag itself. With flags 0x120000 (Command and Shift)
  // the result for that key is Shift alone, and with 0x100000 it is empty, so a lone modifier is
  // not listed as its own modifier.
  if (const auto role = KeyCodes::modifierRole(event.keyCode); role && mods.contains(role->modifier))
    mods.remove(role->modifier);
  return mods;
}

bool isPress(const RecorderEvent& event) {
  const auto role = KeyCodes::modifierRole(event.keyCode);
  if (!role) return false;
  return (event.modifierFlags & RecorderFlags::flag(role->modifier)) != 0;
}

// Counts flags, not keys: both Shift keys held together count as one. Fn is included here, unlike
// in eventModifiers, so Fn with Control counts as two.
int heldModifierCount(const RecorderEvent& event) {
  int n = 0;
  for (const auto& row : kFlagRows)
    if ((event.modifierFlags & row.flag) != 0) ++n;
  return n;
}

HotkeyRecorderModel::HotkeyRecorderModel(Hooks hooks) : hooks_(std::move(hooks)) {}

HotkeyRecorderModel::~HotkeyRecorderModel() {
  // A recorder that goes away mid-recording must not leave its monitor behind.
  if (monitor_ && hooks_.removeMonitor) hooks_.removeMonitor();
}

void HotkeyRecorderModel::click() {
  if (recording_) {
    endRecording();
  } else {
    beginRecording();
  }
}

void HotkeyRecorderModel::beginRecording() {
  if (recording_) return;  // one monitor per control
  complaint_.reset();
  pendingBare_.reset();
  recording_ = true;
  // A missing hook counts as no monitor installed. The recording is still on in that case, and
  // removeMonitor will not be called for it.
  monitor_ = hooks_.installMonitor ? hooks_.installMonitor() : false;
  changed();
}

void HotkeyRecorderModel::endRecording() {
  // Taken before the flags are cleared, so that a call while idle, such as disappear() with no
  // recording, signals nothing.
  const bool wasActive = recording_ || monitor_;
  if (monitor_ && hooks_.removeMonitor) hooks_.removeMonitor();
  monitor_ = false;
  recording_ = false;
  // A candidate belongs to the recording it started in.
  pendingBare_.reset();
  if (wasActive) changed();
}

std::optional<std::string> HotkeyRecorderModel::complaintFor(const HotkeySpec& combo) {
  // Tested first, so a modifier that meets both conditions gets the typing-key text.
  if (combo.isTypingModifier()) return combo.description() + std::string(typingKeySuffix);
  if (combo.isBareModifier()) return combo.description() + std::string(loneModifierSuffix);
  return std::nullopt;
}

void HotkeyRecorderModel::commit(const HotkeySpec& combo) {
  // The complaint is advice and does not block the write below. A combination that earns none
  // clears the earlier text.
  complaint_ = complaintFor(combo);
  if (hooks_.write) hooks_.write(combo);
  endRecording();
  changed();
}

void HotkeyRecorderModel::handle(const RecorderEvent& event) {
  if (!recording_) return;
  switch (event.type) {
    case RecorderEvent::Type::keyDown: {
      pendingBare_.reset();
      // Checked before the modifiers, so Escape cannot be recorded even with Command held. It ends
      // the recording without writing.
      if (event.keyCode == 53) {  // Escape
        endRecording();
        return;
      }
      const HotkeyModifiers mods = eventModifiers(event);
      // Fn is not among these modifiers, so a key held with Fn alone is refused as a bare key and
      // recording continues.
      if (!mods.isEmpty() || KeyCodes::isModifier(event.keyCode)) {
        commit(HotkeySpec(event.keyCode, mods));
        return;
      }
      complaint_ = std::string(bareKeyComplaint);
      changed();
      return;
    }
    case RecorderEvent::Type::unknownKeyDown: {
      // Without modifiers it is a bare key like any other; with them it would be a fine
      // combination but for the key, so the complaint says what is wrong with it. Recording
      // goes on either way.
      pendingBare_.reset();
      complaint_ = std::string(eventModifiers(event).isEmpty() ? bareKeyComplaint : unsendableKeyComplaint);
      changed();
      return;
    }
    case RecorderEvent::Type::flagsChanged: {
      // Caps Lock and other keys that only change flags leave the candidate alone.
      if (!KeyCodes::isModifier(event.keyCode)) return;
      if (isPress(event)) {
        // Control followed by Shift gives a count of 2 and drops the candidate, so releasing
        // either key afterwards commits nothing.
        if (heldModifierCount(event) == 1) {
          pendingBare_ = HotkeySpec(event.keyCode, eventModifiers(event));
        } else {
          pendingBare_.reset();
        }
        changed();
        return;
      }
      if (pendingBare_ && pendingBare_->keyCode == event.keyCode) {
        // A copy is needed because commit takes a reference and endRecording clears pendingBare_
        // while commit is still running.
        const HotkeySpec combo = *pendingBare_;
        pendingBare_.reset();
        commit(combo);
        return;
      }
      pendingBare_.reset();
      changed();
      return;
    }
    case RecorderEvent::Type::other: return;
  }
}

void HotkeyRecorderModel::changed() {
  if (onChange) onChange();
}

}  // namespace vesk
