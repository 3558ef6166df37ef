#pragma once
// The command line's probes and renderers. A probe never returns: it prints its report and
// ends the process with its status. A renderer returns, and the caller exits with status 0.
#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics/AcceptanceRecording.hpp"

namespace vesk {

namespace Diagnostics {
[[noreturn]] void sensorCycles(std::int64_t cycles);
[[noreturn]] void reacquireProbe(std::int64_t cycles);
[[noreturn]] void sleepGateProbe();
[[noreturn]] void sensorProperties();
[[noreturn]] void cpuProbe(double seconds);
[[noreturn]] void emitProbe(std::int64_t iterations);
[[noreturn]] void latencyProbe(std::int64_t iterations);
[[noreturn]] void acceptance(std::int64_t taps, double typingSeconds, const std::optional<AcceptanceRecording>& recording);
[[noreturn]] void hapticProbe();
[[noreturn]] void liveEmitProbe();
[[noreturn]] void permissionsProbe(double seconds);
[[noreturn]] void configTrace();
[[noreturn]] void calibrationConfigProbe();
[[noreturn]] void draftMigrationProbe();
}  // namespace Diagnostics

namespace OnboardingDump {
void run(const std::string& directory);
}
namespace PanelDump {
void run(const std::string& directory);
}

}  // namespace vesk
