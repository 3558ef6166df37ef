#pragma once
// The signals whose default action ends the process and that reach it from outside: another
// process, a closing terminal, a reader that went away, a timer or a resource limit. Whoever
// handles one of them handles them all, so that no way of stopping us skips the orderly end
// (a key combination half posted, a session left open, a child left running). The faults of
// the running code (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and abort()'s SIGABRT are
// not among them: those still end the process at once. Nor is SIGXFSZ, which whoever handles
// the others ignores: a write past the file-size limit fails and is reported like any other.
//
// Threading: any thread. The handler given to handleEndingSignals must be async-signal-safe.
#include <cstddef>
#include <span>
#include <string>

namespace vesk::platform {

// SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2 and the rest of their
// kind, the real-time signals included.
std::span<const int> endingSignals();

// "SIGQUIT", "SIGRTMIN+3"; "signal N" for a number of no known name.
std::string signalName(int signo);

// Gives every ending signal `handler` (restarting interrupted calls, no other signal blocked
// while it runs), and ignores SIGXFSZ. Returns how many handlers were set; the rest keep their
// disposition, and each failure is written to the system log.
std::size_t handleEndingSignals(void (*handler)(int));

}  // namespace vesk::platform
