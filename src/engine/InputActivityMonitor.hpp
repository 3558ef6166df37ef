#pragma once
// Watches keyboard, mouse-button, scroll and trackpad activity and turns each event into an
// InputEvent on the engine's clock. The global monitor sees the whole session (here: the
// simulated machine's input events); the local one is an event filter on our own windows,
// which never consumes what it sees.
//
// Main thread: start, stop and handle, and onEvent is called there (the simulated session's
// events are carried over from its thread first). A start or stop from another thread is
// counted (offMainCalls) and carried out. The static key tables are for any thread, and so are
// offMainCalls and setDeliveryLagSink, each behind a lock of its own; the sink is called on
// the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/Types.hpp"

class QObject;

namespace vesk {

class InputActivityMonitor : public std::enable_shared_from_this<InputActivityMonitor> {
 public:
  // Event type numbers of the window system, the ones the monitors listen for.
  enum EventType : int {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    rotate = 18,
    beginGesture = 19,
    endGesture = 20,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    magnify = 30,
    swipe = 31,
    pressure = 34,
  };
  static constexpr std::uint64_t kEventMask = 20507794462ULL;

  // One delivered window-system event.
  struct SystemEvent {
    int type = 0;
    double timestampSeconds = 0;  // seconds of system uptime
    int keyCode = 0;
    int buttonNumber = 0;
  };

  static std::shared_ptr<InputActivityMonitor> make(std::function<std::int64_t()> epochNs,
                                                    std::function<void(const InputEvent&)> onEvent);
  ~InputActivityMonitor();
  InputActivityMonitor(const InputActivityMonitor&) = delete;
  InputActivityMonitor& operator=(const InputActivityMonitor&) = delete;

  void start();
  void stop();
  bool globalMonitorInstalled() const { return globalMonitor_.has_value(); }
  bool localMonitorInstalled() const { return localMonitor_ != nullptr; }

  // Converts one event and hands it to onEvent; events of other types are ignored.
  void handle(const SystemEvent& event);

  // The kind an event type becomes, or none for a type that is not monitored.
  static std::optional<InputEventKind> kindFor(int type);
  // The macOS virtual key code of a Qt key, or none for a key without one. `keypad` is Qt's
  // keypad flag of the event: a key of the numeric keypad has a code of its own, whatever it
  // produces (a digit with Num Lock on, an arrow or Home with it off).
  static std::optional<std::uint16_t> macKeyCode(int qtKey, bool keypad = false);
  // Whether a Qt key is a modifier, which the window system reports as a flags change.
  static bool isModifierKey(int qtKey);

  static long offMainCalls();
  static void setDeliveryLagSink(std::function<void(double)> sink);

 private:
  InputActivityMonitor(std::function<std::int64_t()> epochNs, std::function<void(const InputEvent&)> onEvent);
  static void countOffMain();

  std::optional<int> globalMonitor_;
  QObject* localMonitor_ = nullptr;
  std::function<void(const InputEvent&)> onEvent_;
  std::function<std::int64_t()> epochNs_;
};

}  // namespace vesk
