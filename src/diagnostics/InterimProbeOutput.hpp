#pragma once
// The few probe-output pieces the acceptance run needs: one unbuffered write per line, the
// two percentile rules it uses and the main-loop pump. They belong with the shared probe
// output and are to be folded into it once that exists; until then they live here under a
// name of their own so the two cannot collide.
//
// Threading: line() is safe from any thread (one write(2) per line); pump() only on the main
// thread.
#include <string_view>
#include <vector>

namespace vesk::Diagnostics::interim {

// Writes `text` and a line feed to standard output in one write(2) of the whole line,
// retried after a short write. A closed pipe loses the line; nothing is buffered.
void line(std::string_view text);

// The element at min(n - 1, q × (n - 1) rounded half away from zero) of `sorted`; NaN when
// empty.
double percentileRounding(const std::vector<double>& sorted, double q);
// The element at min(n - 1, ⌊q × n⌋) of `sorted`, which must not be empty.
double percentileByCount(const std::vector<double>& sorted, double q);

// Runs the main event loop for `seconds`, so timers, main-queue work and event monitors
// proceed; returns at that deadline.
void pump(double seconds);

}  // namespace vesk::Diagnostics::interim
