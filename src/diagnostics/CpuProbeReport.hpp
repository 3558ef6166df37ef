#pragma once
// The CPU probe's verdict from the open and closed pull rates, apart from the window, so the
// bounds can be checked on chosen numbers.
//
// Threads: pure function; any thread.
#include "diagnostics/SensorProbeReport.hpp"

namespace vesk::Diagnostics {

// At least 20 pulls a second while open and at most 1 once closed; the verdict lines and the
// status (0 OK, 1 SUSPECT or LEAK).
ProbeReport cpuVerdict(double openPollsPerSecond, double closedPollsPerSecond);

}  // namespace vesk::Diagnostics
