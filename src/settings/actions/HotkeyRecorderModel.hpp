#pragma once
// What the key-combination recorder does with the keys it sees, apart from any widget: the
// recording state, the lone-modifier candidate, the complaint shown under the button, and the
// judgement of each key-down and modifier change the recording monitor hands it. Events come
// in the window system's terms (macOS key codes and device-independent modifier flags), so
// every edge case can be replayed from a table.
//
// Main thread only, like the widget that owns it; the hooks run synchronously inside the call
// that needs them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "emit/HotkeyCombination.hpp"
#include "emit/HotkeyModifiers.hpp"

namespace vesk {

// The window system's device-independent modifier flags of a key event.
namespace RecorderFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
// The flag that a modifier of a key combination stands for.
std::uint64_t flag(HotkeyModifiers modifier);
}  // namespace RecorderFlags

// One event as the recording monitor delivers it: a key going down, a key going down that has
// no key code the emitter could post (a dead key; its `keyCode` means nothing), or a modifier
// key (or Caps Lock) changing the flags; `modifierFlags` are the flags after the event.
struct RecorderEvent {
  enum class Type { keyDown, unknownKeyDown, flagsChanged, other };
  Type type = Type::other;
  std::uint16_t keyCode = 0;
  std::uint64_t modifierFlags = 0;

  bool operator==(const RecorderEvent&) const = default;
};

// Control, Option, Shift and Command held with the event's key, never Fn (a held Fn is how a
// laptop reaches its function keys, not a modifier of them), and never the event's own
// modifier key.
HotkeyModifiers eventModifiers(const RecorderEvent& event);
// Whether a flags change is the press, not the release, of its modifier key.
bool isPress(const RecorderEvent& event);
// How many of Control, Option, Shift, Command and Fn are held.
int heldModifierCount(const RecorderEvent& event);

class HotkeyRecorderModel {
 public:
  struct Hooks {
    // Installs the recording monitor; whether one was installed.
    std::function<bool()> installMonitor;
    std::function<void()> removeMonitor;
    // Writes the committed combination to the binding.
    std::function<void(const HotkeySpec&)> write;
  };

  static constexpr std::string_view bareKeyComplaint =
      "Pick something with at least one modifier — a bare key would fire while you type.";
  static constexpr std::string_view typingKeySuffix =
      " is also a typing key, so a stray double-tap sends a real modifier. Harmless on its own, "
      "but a rare combination misfires less.";
  // A key held with modifiers that has no key code to send: nothing can be committed.
  static constexpr std::string_view unsendableKeyComplaint =
      "That key has no code Vesk can send — pick another one.";
  static constexpr std::string_view loneModifierSuffix =
      " works. A lone modifier is easier to hit by accident than a combination.";

  explicit HotkeyRecorderModel(Hooks hooks);
  ~HotkeyRecorderModel();
  HotkeyRecorderModel(const HotkeyRecorderModel&) = delete;
  HotkeyRecorderModel& operator=(const HotkeyRecorderModel&) = delete;

  bool recording() const { return recording_; }
  bool monitorInstalled() const { return monitor_; }
  const std::optional<std::string>& complaint() const { return complaint_; }
  const std::optional<HotkeySpec>& pendingBare() const { return pendingBare_; }

  // The button: ends a recording under way, otherwise starts one.
  void click();
  // The control went away (another page, another kind of action): stops without writing.
  void disappear() { endRecording(); }
  // The monitor's handler. Every event it is given is consumed.
  void handle(const RecorderEvent& event);

  // The complaint a committed combination earns, if any.
  static std::optional<std::string> complaintFor(const HotkeySpec& combo);

  // Called after every change of the state above.
  std::function<void()> onChange;

 private:
  void beginRecording();
  void endRecording();
  void commit(const HotkeySpec& combo);
  void changed();

  Hooks hooks_;
  bool recording_ = false;
  bool monitor_ = false;
  std::optional<std::string> complaint_;
  std::optional<HotkeySpec> pendingBare_;
};

}  // namespace vesk
