/*
 * Turns the two poll rates into a verdict, testing the open rate first because a quiet closed
 * phase means something only if polling was seen while open.
 */
#include "diagnostics/CpuProbeReport.hpp"

#include <string>

#include "diagnostics/ProbeOutput.hpp"

namespace vesk::Diagnostics {

ProbeReport cpuVerdict(double open, double closed) {
  ProbeReport r;
  const std::string leak =
      "LEAK: the monitor is still polling " + format("%.1f", closed) + " times a second with the panel closed.";
  if (open < 20.0) {
    r.lines.push_back("SUSPECT: the panel was open but barely polled (" + format("%.1f", open) +
                      "/s). The probe may not have rendered the window, so phase 3 proves nothing.");
    // A leak is still reported beside the doubt: 12.0 open and 30.0 closed gives both lines,
    // status 1.
    if (closed > 1.0) r.lines.push_back(leak);
    r.status = 1;
  } else if (closed <= 1.0) {
    r.lines.push_back("OK: the monitor polls only while the panel is on screen (" + format("%.1f", open) + "/s open, " +
                      format("%.1f", closed) + "/s closed).");
    r.status = 0;
  } else {
    r.lines.push_back(leak);
    r.status = 1;
  }
  return r;
}

}  // namespace vesk::Diagnostics
