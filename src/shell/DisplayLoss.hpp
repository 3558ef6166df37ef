#pragma once
// What Vesk does when its X display goes away under it: the server ends or is killed, or it
// drops our connection. Qt's X11 platform ends the process with exit(1) as soon as it finds the
// connection broken. That skips the balanced quit, so a key combination being posted at that
// moment would be cut between its key-down and its key-up; and exit() runs the static
// destructors while the post queue, the accelerometer and the control socket's threads still
// run, which read what those destructors free.
//
// So Vesk ends first, by itself: every queued key combination is posted, one under way is let
// finish, later ones are held (HotkeyEmitter::holdPostingForExit), the children and the
// control socket are taken along, one line says the display was lost, and _exit() ends the
// process with displayLostStatus, past every exit handler and static destructor. Nothing of
// this needs the main thread, the event loop or the display, which may all be in the middle
// of Qt's own handling of the loss.
//
// The moment to act is Qt's warning about the broken connection, which Qt writes through the
// message handler just before its exit(1), on the thread that found the break (the main thread
// for the event queue, any thread for Xlib's I/O error handler). The handler installed here
// passes every message on as before and then asks xcb whether Qt's connection has failed: the
// answer, not the warning's wording, decides. An exit handler alone would come too late: exit()
// runs exit handlers and static destructors together, newest first, so everything made after
// the handler's registration, Qt's own lazily made globals among them, would already be gone.
// It stays as a backstop for a loss that no warning announced (warnings switched off by
// QT_LOGGING_RULES), registered as the event loop starts; endIfDisplayLost() after the loop
// catches a quit (SIGPIPE from the dead socket, say) that won the race against Qt's check.
//
// Nothing here acts on a platform other than xcb, where there is no X connection to lose.
#include <string>

namespace vesk {

// The exit status of a run that ended because its display went away.
inline constexpr int displayLostStatus = 1;

// Main thread, once the QApplication exists and after bindMainQueueToQt() (its message handler
// is the one passed on to). Does nothing on another platform than xcb.
void watchForDisplayLoss();

// Main thread, right before the application's event loop runs: registers the exit handler.
void eventLoopStarts();

// Ends the process as above when Qt's X connection has failed; otherwise returns. Any thread.
void endIfDisplayLost();

// The line written on standard error, line feed included, for the display named `name`.
std::string displayLostLine(const char* name);

}  // namespace vesk
