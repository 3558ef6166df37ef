#pragma once
// Simulated Mac (src/sim): stands in for the keyboard event system that posts keys to other apps.
//
// The simulated CoreGraphics keyboard event system. Programs build keyboard events from event
// sources, set their type, flags and integer fields, and post them at the HID event tap. A
// posted event updates the session's modifier state (so a modifier that is never released
// stays visible in the live flags), is appended to events.jsonl under the simulation directory
// and reaches every listen-only tap of the process on the tap's own thread. Without
// Accessibility (machine.json) an event is written with "delivered": false and goes nowhere
// else, as the real system would drop it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <set>

namespace vesk::platform {

using CGEventFlags = std::uint64_t;
using CGKeyCode = std::uint16_t;

enum class CGEventType : std::uint32_t { keyDown = 10, keyUp = 11, flagsChanged = 12 };

// Event-source state ids.
enum CGEventSourceStateID : std::int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};

enum CGEventTapLocation : std::uint32_t {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
  kCGAnnotatedSessionEventTap = 2,
};

// Integer fields of an event.
enum CGEventField : std::uint32_t {
  kCGKeyboardEventKeycode = 9,
  kCGEventSourceUserData = 42,
};

class CGEventSource {
 public:
  explicit CGEventSource(CGEventSourceStateID id) : stateID(id) {}
  const CGEventSourceStateID stateID;
};

class CGEvent {
 public:
  CGEventType type = CGEventType::keyDown;
  CGKeyCode keyCode = 0;
  CGEventFlags flags = 0;
  std::int64_t userData = 0;
  CGEventSourceStateID sourceState = kCGEventSourceStateHIDSystemState;
};

using CGEventSourceRef = std::shared_ptr<CGEventSource>;
using CGEventRef = std::unique_ptr<CGEvent>;

// Null when the system refuses a source (see KeyboardEventFaults).
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
// Null when the system refuses the event. A null source is allowed.
CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, CGKeyCode keyCode, bool keyDown);
void CGEventSetType(CGEvent& event, CGEventType type);
CGEventType CGEventGetType(const CGEvent& event);
void CGEventSetFlags(CGEvent& event, CGEventFlags flags);
CGEventFlags CGEventGetFlags(const CGEvent& event);
void CGEventSetIntegerValueField(CGEvent& event, CGEventField field, std::int64_t value);
std::int64_t CGEventGetIntegerValueField(const CGEvent& event, CGEventField field);
// Posts at the given tap; never reports a failure.
void CGEventPost(CGEventTapLocation tap, const CGEvent& event);
// The modifier flags asserted right now: those left by posted events plus those the user holds.
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID);

// One event as a listen-only tap sees it.
struct TappedEvent {
  CGEventType type;
  CGKeyCode keyCode;
  CGEventFlags flags;
  std::int64_t userData;
  std::int64_t postedNs;    // clock of MachClock, when the event was posted
  std::int64_t receivedNs;  // clock of MachClock, when the tap's thread took it
};

// A listen-only event tap: every delivered event is handed to the callback on the tap's own
// thread, in posting order. Destruction stops the thread after the events already received.
class ListenOnlyTap {
 public:
  explicit ListenOnlyTap(std::function<void(const TappedEvent&)> callback);
  ~ListenOnlyTap();
  ListenOnlyTap(const ListenOnlyTap&) = delete;
  ListenOnlyTap& operator=(const ListenOnlyTap&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Test hooks for the parts of the system that can fail or that a person would change.
struct KeyboardEventFaults {
  bool refuseSources = false;            // CGEventSourceCreate returns null
  bool refuseAllEvents = false;          // CGEventCreateKeyboardEvent returns null
  std::set<CGKeyCode> refuseKeyCodes;    // ... for these key codes only
};
void setKeyboardEventFaults(KeyboardEventFaults faults);
// Modifier flags the user holds on the physical keyboard.
void setPhysicalModifierFlags(CGEventFlags flags);
// Forgets the modifier state left by posted events (a fresh login session).
void resetSessionModifierState();

// Where posted events are appended: simDir() / "events.jsonl".
std::string eventsFilePath();
// The JSON "type" word of an event type: "key_down", "key_up", "flags_changed".
const char* eventTypeWord(CGEventType type);

}  // namespace vesk::platform
