#pragma once
// The in-process centre for the machine's sleep and wake notifications. The simulated HID
// event system posts to it on the `sleep` and `wake` commands.
#include <functional>

namespace vesk::platform {

enum class SystemNotification { willSleep, didWake };

// Registers `observer` for `name` and returns its token (never 0). Observers run on the
// posting thread, in the order they were added, with no lock held, so an observer may add or
// remove observers and may post. An observer added during a post runs from the next post on.
int addObserver(SystemNotification name, std::function<void()> observer);
// Unknown or already removed tokens are ignored. Once this returns the observer is never
// called again and no call of it is still running on another thread, so whatever it
// captured may be destroyed (a call on the caller's own thread, i.e. an observer removing
// itself, is not waited for).
void removeObserver(int token);
void post(SystemNotification name);

}  // namespace vesk::platform
