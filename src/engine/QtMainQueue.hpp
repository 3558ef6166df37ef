#pragma once
// Binds the platform's main queue to the Qt event loop of the running application, marks the
// calling thread as the main thread, and routes Qt's own warnings to the system log so that
// standard error carries only the application's own lines.
namespace vesk {
void bindMainQueueToQt();
}
