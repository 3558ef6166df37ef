#pragma once
// The key-posting probes (--latency-probe, --live-emit-probe) end on a signal only between
// combinations: once installed, every signal that would end the process by default (see
// platform/EndingSignals) waits until the combination being posted is whole, lets the probe
// release what it still holds, and then ends the process with status 128 + the signal's number,
// as if the signal itself had ended it.
//
// Threading: install() on the main thread, once; Posting on the thread that posts. The handler
// only writes the signal's number to a pipe; a thread of its own reads it and ends the process.
#include <functional>

namespace vesk::Diagnostics::ProbeSignals {

// `beforeEnd` runs on the signal thread with no combination in flight and none to follow;
// whatever it posts is the last the process posts.
void install(std::function<void()> beforeEnd = {});

// Held over one combination: a signal meanwhile waits for the destructor.
class Posting {
 public:
  Posting();
  ~Posting();
  Posting(const Posting&) = delete;
  Posting& operator=(const Posting&) = delete;
};

}  // namespace vesk::Diagnostics::ProbeSignals
