#pragma once
// The settings plumbing probes' check lists, runnable inside a process that goes on: each
// hands its rows to a sink as they are made and returns its failure count, and the probe
// prints the rows and ends the process with the verdict. Tests use the runs directly, with
// extra keys seeded into the draft-migration suites to make a check fail on purpose.
//
// Threads: main thread only (settings stores and engines).
#include <functional>
#include <string>
#include <string_view>

#include "platform/Defaults.hpp"

namespace vesk::Diagnostics {

using RowSink = std::function<void(const std::string&)>;

inline constexpr std::string_view kConfigTracePrefix = "dev.vesk.configtrace.";
inline constexpr std::string_view kCalibrationConfigPrefix = "dev.vesk.calibrationconfigprobe.";
inline constexpr std::string_view kDraftMigrationPrefix = "dev.vesk.draftmigrationprobe.";

// Every line of the probe but its verdict; the number of failed checks.
int runConfigTrace(const RowSink& sink);
int runCalibrationConfigChecks(const RowSink& sink);

// Called after a scenario's own keys were seeded ('A' to 'D') and before its settings store is
// built; the probe passes none.
using ScenarioSeed = std::function<void(char scenario, platform::Defaults& suite)>;
// Every line of the probe but its verdict; removes each scenario's suite, also after failures.
int runDraftMigrationScenarios(const RowSink& sink, const ScenarioSeed& extraSeed = {});

}  // namespace vesk::Diagnostics
