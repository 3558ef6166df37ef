#pragma once
// Simulated Mac (src/sim): stands in for the system-wide input event monitor.
//
// The global input monitor of the simulated machine: key, flags, mouse and scroll events of
// the whole session, as another application's typing would produce them. The `type` command
// of the control socket feeds it; the input activity monitor observes it.
#include <cstdint>
#include <functional>

namespace vesk::platform {

struct SimInputEvent {
    enum Kind { keyDown, keyUp, flagsChanged, mouseDown, mouseUp, mouseMoved, scroll, trackpadTouch };
    Kind kind = keyDown;
    int code = 0;         // virtual key code for key events, 0 otherwise
    uint64_t ticks = 0;   // machine ticks (machAbsoluteTime) when the event happened
};

// Registers `observer` and returns its token (never 0). Observers run on the posting thread,
// in the order they were added, with no lock held.
int addGlobalInputObserver(std::function<void(const SimInputEvent&)> observer);
// Unknown tokens are ignored. Once this returns, the observer is not called again (unless it
// is the one calling, from inside its own call).
void removeGlobalInputObserver(int token);
// Hands `event` to every observer.
void postGlobalInputEvent(const SimInputEvent& event);

}  // namespace vesk::platform
