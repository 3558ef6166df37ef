#pragma once
// Makes an interrupted recorded acceptance run leave a complete, readable session behind.
// Once installed, no signal that would end the process by default (SIGINT, SIGTERM, SIGPIPE,
// SIGHUP, SIGQUIT, SIGUSR1, … see platform/EndingSignals) ends it outright: a handler hands
// each one to the signal queue "dev.vesk.acceptance.signal" (a self-pipe read by that queue's
// thread, since a signal whose disposition is "ignore" would never be seen at all), where the
// session being recorded is marked, finished and reported, and the children still running
// (the speech tool) are ended, before the process exits with status 130.
//
// While the run itself opens or finishes a session (hold() ... release()), a signal waits for
// it, so that the session's files come out whole: release() then seals whatever is registered
// and ends the process with 130.
//
// Threading: install(), hold() and release() on the main thread; seal() on the signal queue or,
// for a signal that waited, on the thread that calls release(). `recorder` only under `lock`.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "format/AcceptanceRecorder.hpp"

namespace vesk::AcceptanceAbort {

inline constexpr int abortStatus = 130;

// Guards `recorder` (and the held state).
std::mutex& lock();
// The session being recorded; set and cleared by the run under lock().
std::shared_ptr<AcceptanceRecorder>& recorder();

// Installs the handlers once per process; later calls do nothing.
void install();
// How many handlers are installed (0 before install(), then one for each ending signal).
std::size_t sourceCount();

// Seals the registered session, if any, ends the children still running and ends the process
// with status 130.
[[noreturn]] void seal(const std::string& name);

// The run is opening or finishing a session: signals wait for release().
void hold();
// Lets signals through again; when one arrived meanwhile, seals as it would have and ends the
// process. Returns only when none did.
void release();

}  // namespace vesk::AcceptanceAbort
