#pragma once
// The command line's decision: which probe, renderer or recording option runs in place of the
// application, or which windows the application opens after launch. Parsing is pure so the
// option rules can be tested without starting anything.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/AcceptanceRecording.hpp"

namespace vesk {

namespace CommandLine {

// Rows of the option table, in the order they are tested.
enum class Option {
  dumpGlyphs,
  sensorCycles,
  reacquireProbe,
  sleepGateProbe,
  sensorProps,
  cpuProbe,
  emitProbe,
  latencyProbe,
  collectTaps,
  acceptance,
  hapticProbe,
  liveEmitProbe,
  permissions,
  configTrace,
  calibrationConfigProbe,
  draftMigrationProbe,
  dumpPanel,
  dumpOnboarding,
};

const char* text(Option option);

struct Decision {
  enum class Kind { launchApplication, runOption, usageError };
  Kind kind = Kind::launchApplication;

  // "--collect-taps": passive capture is switched on whatever else runs.
  std::optional<std::string> passiveCaptureDirectory;

  // kind == runOption
  Option option = Option::dumpGlyphs;
  std::int64_t count = 0;           // sensor cycles, reacquire cycles, emit and latency iterations
  double seconds = 0;               // cpu probe, permissions probe
  std::string directory;            // renderers
  std::int64_t acceptanceTaps = 50;
  double typingSeconds = 300.0;
  std::optional<Diagnostics::AcceptanceRecording> recording;

  // kind == usageError: the one line for standard error, without its line feed.
  std::string usageError;

  // Otherwise, lines for standard error (without their line feeds) that say what the command
  // line did not use: each argument that matches no option and is no option's value, and each
  // value that the option in force could not read and replaced by its default.
  std::vector<std::string> notices;

  // kind == launchApplication
  bool openSettings = false;
  bool openCalibration = false;
  std::optional<int> onboardingStep;  // 0 what it does, 1 permissions, 2 try it
};

// `arguments` is the whole argument list, the program path at index 0 included.
Decision decide(const std::vector<std::string>& arguments);

}  // namespace CommandLine
}  // namespace vesk
