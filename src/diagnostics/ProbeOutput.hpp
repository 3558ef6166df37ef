#pragma once
// What every command-line probe shares: lines that reach standard output unbuffered, text
// formatted in the "C" locale, the permissions header, the three percentile rules, letting the
// main event loop run until a deadline, throwaway settings suites and the way a probe ends.
//
// Threads: main thread only, except line() and the percentile rules, which any thread may use.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EngineStatus.hpp"
#include "engine/PermissionState.hpp"

namespace vesk::Diagnostics {

// The text and one line feed, in one write(2) on descriptor 1, retried on a short write, so a
// line survives the process ending through exit and never interleaves with another writer.
void line(std::string_view text);

// printf-style formatting in the "C" locale, whatever locale the process runs in.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Flushes both standard streams and ends the process with `status`, after the children still
// running (a stalled speech tool, a hung Shortcut). The engine's queues and the accelerometer
// thread may still run, so nothing is torn down on the way out; a key combination being
// posted is let finish first (HotkeyEmitter::holdPostingForExit). Not on a post queue.
[[noreturn]] void finish(int status);

// Runs the main event loop until `seconds` from now: a nested event loop ended by a timer.
void pumpMainRunLoop(double seconds);

// The two grants as the system answers them now, without prompting.
PermissionState readGrants();
// "permissions: accessibility=… inputMonitoring=…"; returns the grants it printed.
PermissionState printPermissionsHeader();

// "off", "running", "needsPermission", or sensorLost with its reason.
std::string statusText(const EngineStatus& status);

// A suite nobody else uses: `prefix` and a fresh upper-case UUID without braces.
std::string throwawaySuiteName(std::string_view prefix);

// The percentile rules, each over the values sorted ascending (the functions sort a copy).
// Truncating: index min(n - 1, floor(q (n - 1))); 0 for no values.
std::int64_t truncatingPercentile(std::vector<std::int64_t> values, double q);
// Rounding: index min(n - 1, round(q (n - 1))), halves away from zero; NaN for no values.
double roundingPercentile(std::vector<double> values, double q);
// By count: index min(n - 1, floor(q n)); never called without values.
double byCountPercentile(std::vector<double> values, double q);

}  // namespace vesk::Diagnostics
