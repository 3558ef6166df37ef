#pragma once
// The renderers' throwaway settings suites, gone however a renderer ends. A renderer removes
// its suites on the way out of its run; a signal whose default action ends the process (an
// interrupt, a hang-up, a reader that went away, and the like) would end it before that, so
// while a suite is held such a signal is first handed to a thread of this piece, which stops
// every suite write of the process, removes the held suites and then lets the signal end the
// process as it would have. A signal ignored when the process started stays ignored.
//
// Threading: hold() and release() on any thread; the removal runs on the queue
// "dev.vesk.throwaway.signal" (a self-pipe read by that queue's thread).
#include <cstddef>
#include <string>

namespace vesk::ThrowawaySuites {

// From now until release(name), a signal removes the suite `name` before the process ends.
// Installs the handlers on first use.
void hold(const std::string& name);
// Removes the suite (as Defaults::removeSuite) and no longer holds it.
void release(const std::string& name);

// How many signals are handled (0 before the first hold()).
std::size_t handledSignals();

}  // namespace vesk::ThrowawaySuites
