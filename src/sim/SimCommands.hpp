#pragma once
// Simulated Mac (src/sim): the control socket's language, shared by `vesk-sim` and the stand-ins.
//
// The text commands of the simulated machine's control socket and the sensor modes of
// machine.json. `vesk-sim` validates with the same parsers the receiving side uses, so a
// command the tool accepts is one the running process understands.
//
// Commands, one a datagram, words separated by blanks, each option at most once:
//   tap [count=N] [gap_ms=G] [g=A] [axis=x|y|z]   defaults 2, 150, 0.08, z
//   type [keys=N] [interval_ms=I]                 defaults 20, 120
//   haptic [g=A]                                  default 0.01
//   sleep
//   wake
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

enum class SimCommandKind { tap, type, haptic, sleep, wake };

struct SimCommand {
  SimCommandKind kind = SimCommandKind::tap;
  // tap
  int count = 2;         // 1 ... 100
  double gapMs = 150;    // 0 ... 10000
  double g = 0.08;       // (0, 16]; haptic uses it too, with its own default 0.01
  char axis = 'z';       // 'x' | 'y' | 'z'
  // type
  int keys = 20;             // 1 ... 10000
  double intervalMs = 120;   // (0, 10000]

  bool operator==(const SimCommand&) const = default;
};

// The command in `text`, or no value with a one-line reason in `error` (when given).
std::optional<SimCommand> parseSimCommand(std::string_view text, std::string* error = nullptr);

// The canonical text of a command (every option spelled out), which parses back to itself.
std::string formatSimCommand(const SimCommand& command);

enum class SensorKind { normal, absent, silent, rate, refuse, noclient, hang, leak, replay };

struct SensorMode {
  SensorKind kind = SensorKind::normal;
  double rateHz = 0;        // rate:HZ, 0 < HZ <= 10000
  double hangSeconds = 0;   // hang:S, 0 <= S <= 3600
  std::string replayDir;    // replay:DIR, not empty

  bool operator==(const SensorMode&) const = default;
};

// "normal", "absent", "silent", "rate:HZ", "refuse", "noclient", "hang:S", "leak",
// "replay:DIR"; anything else gives no value and a one-line reason in `error`.
std::optional<SensorMode> parseSensorMode(std::string_view text, std::string* error = nullptr);

}  // namespace vesk::platform
