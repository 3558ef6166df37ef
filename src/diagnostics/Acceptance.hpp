#pragma once
// The live acceptance run's pieces that stand apart from the run itself: the argument check,
// the texts it stores in each recorded session, the spoken duration, and the scoring and
// report of a finished run, so that each can be checked without a machine.
//
// Threading: pure functions, except recordingNotes(…, Engine&, …), which reads the engine's
// configuration in force and so belongs on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/DetectorConfig.hpp"
#include "diagnostics/AcceptanceRecording.hpp"

namespace vesk {

class AppSettings;
class Engine;

namespace Diagnostics {

// Why `taps` and `typingSeconds` cannot be run (the one usage line), or nothing when they can:
// the prompt loop needs at least one prompt, and the banner, the notes and the remaining-time
// lines need the seconds as a 64-bit integer.
std::optional<std::string> acceptanceUsageProblem(std::int64_t taps, double typingSeconds);

std::string recordingNotes(const AcceptanceRecording& recording, AppSettings& settings, Engine& engine,
                           std::int64_t taps, double typingSeconds);
// The same from the two facts it shows: the lap-pairing switch and the configuration in force.
std::string recordingNotes(const AcceptanceRecording& recording, bool lapPairing, const DetectorConfig& inForce,
                           std::int64_t taps, double typingSeconds);

std::string acceptanceToolVersion(const AppSettings& settings);
std::string acceptanceToolVersion(bool resonator, bool lapPairing);

// Seconds as spoken words: "45 seconds", "5 minutes".
std::string spokenDuration(double seconds);

// What a finished run measured.
struct AcceptanceScore {
  std::int64_t taps = 0;
  std::int64_t hits = 0;
  std::vector<double> latenciesMs;  // ascending
  std::int64_t falseTriggers = 0;
  double typingSeconds = 0;
  std::vector<double> lagSeconds;  // ascending
};

double hitRate(const AcceptanceScore& score);
bool passed(const AcceptanceScore& score);
// The score rows of the report, from "  hit rate" to the delivery-lag lines.
std::vector<std::string> scoreLines(const AcceptanceScore& score);

}  // namespace Diagnostics
}  // namespace vesk
