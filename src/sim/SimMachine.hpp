#pragma once
// Simulated Mac (src/sim): the machine state every stand-in reads.
//
// The settable state of the simulated machine, kept in machine.json under the simulation
// directory. Every stand-in reads it on each check, so `vesk-sim` and tests can change the
// machine under a running process.
//
// machine.json is one JSON object. Known keys and their defaults are those of MachineState;
// a missing key, or one of the wrong type, takes its default. Permission requests are kept as
// counters under "requests": {"input": N, "accessibility": M}. Keys this build does not know
// are kept when the file is rewritten.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

struct MachineState {
  bool inputMonitoring = true;
  bool accessibility = true;
  bool secureInput = false;
  bool grantOnRequest = false;
  std::string sensor = "normal";
  std::string audio = "present";
  std::string shortcutsTool = "/usr/bin/shortcuts";
  std::string sayTool = "/usr/bin/say";
  // The look the windows follow: "light" or "dark"; any other text reads as "light".
  std::string appearance = "light";
  // The accessibility setting that turns springs into a short ease.
  bool reduceMotion = false;

  bool operator==(const MachineState&) const = default;
};

// A hand-edited machine.json is small; a larger file is not a machine description and reads
// as a corrupt one.
inline constexpr std::size_t kMaxMachineFileBytes = std::size_t{1} << 20;

// $VESK_SIM_DIR, or ${XDG_STATE_HOME:-$HOME/.local/state}/vesk/machine. The environment is
// read on every call so tests can point it elsewhere at any time.
std::filesystem::path simDir();
// simDir() / "machine.json".
std::filesystem::path machineFile();

// The current state. The file is parsed again only when its identity, size or modification
// time changed (a file changed in the last few seconds is also compared byte for byte, as
// file times are coarse). A missing file is all defaults; a corrupt one is reported to the
// system log (once per version of the file) and read as all defaults; a key of the wrong
// type is reported and takes its default. Thread-safe.
MachineState readMachine();

// Creates simDir() when it is missing (mode 0700: only the owner may reach the machine) and
// checks that nobody else can change it: a folder of another user's, or one group or others
// may write to, is refused. False with one line in `error` (when given) otherwise. Files in
// the folder are created 0600. A machine.json of another user's or writable by group or
// others is refused the same way: it reads as all defaults and is not replaced.
bool prepareSimDir(std::string* error = nullptr);

// Why the machine is refused and read as all defaults (its folder, a folder above it or
// machine.json could have been changed by someone else), as one line; none when it is not.
std::optional<std::string> machineRefusal();

// Replaces the state atomically (temporary file in the same directory, then rename), creating
// the directory when needed. Counters and unknown keys already in the file are kept. On
// failure returns false and, when `error` is given, one line saying what went wrong.
bool writeMachine(const MachineState& state, std::string* error = nullptr);

// Reads the state, lets `change` edit it and writes it back, all under the lock writers of
// every process take, so concurrent changes of different keys are all kept. Exceptions of
// `change` pass through and nothing is written.
bool updateMachine(const std::function<void(MachineState&)>& change, std::string* error = nullptr);

// Records that the program asked for a permission ("input" or "accessibility"). The state
// changes only when grantOnRequest is set, in which case the permission becomes granted.
// Other names are reported to the system log and ignored.
void recordPermissionRequest(std::string_view permission);

// How many times `permission` was requested, as recorded in machine.json (0 when unknown).
std::int64_t permissionRequestCount(std::string_view permission);

}  // namespace vesk::platform
