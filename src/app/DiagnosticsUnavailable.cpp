// The probes and the window renderers come with the diagnostics and the windows; until they
// are part of the build, each option says so in one line and ends with the usage status.
#include <cstdio>
#include <cstdlib>

#include "app/Diagnostics.hpp"

namespace vesk {
namespace {

[[noreturn]] void unavailable(CommandLine::Option option) {
  std::fprintf(stderr, "%s is not available in this build\n", CommandLine::text(option));
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace

namespace Diagnostics {
using CommandLine::Option;
void sensorCycles(std::int64_t) { unavailable(Option::sensorCycles); }
void reacquireProbe(std::int64_t) { unavailable(Option::reacquireProbe); }
void sleepGateProbe() { unavailable(Option::sleepGateProbe); }
void sensorProperties() { unavailable(Option::sensorProps); }
void cpuProbe(double) { unavailable(Option::cpuProbe); }
void emitProbe(std::int64_t) { unavailable(Option::emitProbe); }
void latencyProbe(std::int64_t) { unavailable(Option::latencyProbe); }
void acceptance(std::int64_t, double, const std::optional<AcceptanceRecording>&) { unavailable(Option::acceptance); }
void hapticProbe() { unavailable(Option::hapticProbe); }
void liveEmitProbe() { unavailable(Option::liveEmitProbe); }
void permissionsProbe(double) { unavailable(Option::permissions); }
void configTrace() { unavailable(Option::configTrace); }
void calibrationConfigProbe() { unavailable(Option::calibrationConfigProbe); }
void draftMigrationProbe() { unavailable(Option::draftMigrationProbe); }
}  // namespace Diagnostics

namespace OnboardingDump {
void run(const std::string&) { unavailable(CommandLine::Option::dumpOnboarding); }
}
namespace PanelDump {
void run(const std::string&) { unavailable(CommandLine::Option::dumpPanel); }
}

}  // namespace vesk
