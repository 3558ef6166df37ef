#include "shell/CommandLine.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "diagnostics/Acceptance.hpp"
#include "platform/Numbers.hpp"

namespace vesk::CommandLine {
namespace {

struct Args {
  const std::vector<std::string>& list;

  std::optional<std::size_t> find(std::string_view option) const {
    const auto it = std::find(list.begin(), list.end(), option);
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
  }
  bool has(std::string_view option) const { return find(option).has_value(); }
  // The argument right after the first occurrence of `option`, when there is one.
  std::optional<std::string> next(std::string_view option, std::size_t skip = 0) const {
    const auto at = find(option);
    if (!at || *at + 1 + skip >= list.size()) return std::nullopt;
    return list[*at + 1 + skip];
  }
  std::int64_t integer(std::string_view option, std::int64_t fallback) const {
    const auto v = next(option);
    if (!v) return fallback;
    return platform::parseInteger<std::int64_t>(*v).value_or(fallback);
  }
  double floating(std::string_view option, double fallback) const {
    const auto v = next(option);
    if (!v) return fallback;
    return platform::parseDouble(*v).value_or(fallback);
  }
};

struct UsageError {
  std::string line;
};

// Every option the command line knows, and which arguments after it are its value, so that
// whatever else was typed can be named as ignored.
enum class Takes {
  nothing,
  number,          // the next argument, unless it is another option
  anything,        // the next argument, whatever it is (the renderers' directories)
  unlessDash,      // the next argument, unless it begins with "-"
  numberAndNumber  // the next two ("--acceptance"): taps, then typing seconds
};

struct Known {
  std::string_view text;
  Takes takes;
};

constexpr Known kKnown[] = {
    {"--dump-glyphs", Takes::anything},
    {"--sensor-cycles", Takes::number},
    {"--reacquire-probe", Takes::number},
    {"--sleep-gate-probe", Takes::nothing},
    {"--sensor-props", Takes::nothing},
    {"--cpu-probe", Takes::number},
    {"--emit-probe", Takes::number},
    {"--latency-probe", Takes::number},
    {"--collect-taps", Takes::unlessDash},
    {"--acceptance", Takes::numberAndNumber},
    {"--haptic-probe", Takes::nothing},
    {"--live-emit-probe", Takes::nothing},
    {"--permissions", Takes::number},
    {"--config-trace", Takes::nothing},
    {"--calibration-config-probe", Takes::nothing},
    {"--draft-migration-probe", Takes::nothing},
    {"--dump-panel", Takes::anything},
    {"--dump-onboarding", Takes::anything},
    {"--record", Takes::unlessDash},
    {"--surface", Takes::unlessDash},
    {"--tap-category", Takes::unlessDash},
    {"--onboarding", Takes::nothing},
    {"--onboarding-step", Takes::number},
    {"--settings", Takes::nothing},
    {"--calibrate", Takes::nothing},
};

bool isOption(std::string_view argument) {
  return std::any_of(std::begin(kKnown), std::end(kKnown), [&](const Known& k) { return k.text == argument; });
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Which arguments are the value of an option other than "--acceptance": the one after each
// option's first occurrence, as the decision reads it.
std::vector<bool> optionValues(const std::vector<std::string>& list) {
  std::vector<bool> value(list.size(), false);
  for (const Known& k : kKnown) {
    const auto it = std::find(list.begin(), list.end(), k.text);
    if (it == list.end()) continue;
    const auto next = static_cast<std::size_t>(it - list.begin()) + 1;
    if (next >= list.size()) continue;
    const std::string& v = list[next];
    switch (k.takes) {
      case Takes::nothing:
      case Takes::numberAndNumber: break;
      case Takes::number: value[next] = !isOption(v); break;
      case Takes::anything: value[next] = true; break;
      case Takes::unlessDash: value[next] = !(!v.empty() && v.front() == '-'); break;
    }
  }
  return value;
}

// The argument in the typing-seconds place of "--acceptance", two places on, unless it is an
// option or the value of the option in between ("--acceptance --record DIR").
std::optional<std::size_t> typingSecondsAt(const std::vector<std::string>& list, const std::vector<bool>& values) {
  const auto it = std::find(list.begin(), list.end(), "--acceptance");
  if (it == list.end()) return std::nullopt;
  const auto at = static_cast<std::size_t>(it - list.begin()) + 2;
  if (at >= list.size() || isOption(list[at]) || values[at]) return std::nullopt;
  return at;
}

// The line naming every argument after the program path that is neither an option nor an
// option's value, or nothing when there is none.
std::optional<std::string> ignoredArguments(const std::vector<std::string>& list) {
  std::vector<bool> used = optionValues(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i == 0 || isOption(list[i])) used[i] = true;
  }
  if (const auto it = std::find(list.begin(), list.end(), "--acceptance"); it != list.end()) {
    const auto taps = static_cast<std::size_t>(it - list.begin()) + 1;
    if (taps < list.size()) used[taps] = true;
    if (const auto typing = typingSecondsAt(list, optionValues(list))) used[*typing] = true;
  }
  std::string names;
  std::size_t count = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (used[i]) continue;
    names += (count++ == 0 ? " " : ", ") + inQuotes(list[i]);
  }
  if (count == 0) return std::nullopt;
  return std::string("vesk: ignoring ") + (count == 1 ? "an unknown argument" : "unknown arguments") + names;
}

// A recording option's value: absent option gives none; a missing value or one that looks
// like another option is a usage error.
std::optional<std::string> valueAfter(const Args& args, std::string_view option) {
  if (!args.has(option)) return std::nullopt;
  const auto v = args.next(option);
  if (!v || (!v->empty() && v->front() == '-')) throw UsageError{std::string(option) + " needs a value"};
  return v;
}

// A value that was given but cannot be read falls back to the default; the line says so. An
// option in the value's place is no value at all, and says nothing.
std::optional<std::string> unreadInteger(std::string_view option, const std::optional<std::string>& value,
                                         std::int64_t fallback) {
  if (!value || isOption(*value) || platform::parseInteger<std::int64_t>(*value)) return std::nullopt;
  return "vesk: " + std::string(option) + ": " + inQuotes(*value) + " is not a whole number; using " +
         std::to_string(fallback);
}

std::optional<std::string> unreadDouble(std::string_view option, const std::optional<std::string>& value,
                                        double fallback) {
  if (!value || isOption(*value) || platform::parseDouble(*value)) return std::nullopt;
  return "vesk: " + std::string(option) + ": " + inQuotes(*value) + " is not a number; using " +
         platform::formatDouble(fallback);
}

}  // namespace

const char* text(Option option) {
  switch (option) {
    case Option::dumpGlyphs: return "--dump-glyphs";
    case Option::sensorCycles: return "--sensor-cycles";
    case Option::reacquireProbe: return "--reacquire-probe";
    case Option::sleepGateProbe: return "--sleep-gate-probe";
    case Option::sensorProps: return "--sensor-props";
    case Option::cpuProbe: return "--cpu-probe";
    case Option::emitProbe: return "--emit-probe";
    case Option::latencyProbe: return "--latency-probe";
    case Option::collectTaps: return "--collect-taps";
    case Option::acceptance: return "--acceptance";
    case Option::hapticProbe: return "--haptic-probe";
    case Option::liveEmitProbe: return "--live-emit-probe";
    case Option::permissions: return "--permissions";
    case Option::configTrace: return "--config-trace";
    case Option::calibrationConfigProbe: return "--calibration-config-probe";
    case Option::draftMigrationProbe: return "--draft-migration-probe";
    case Option::dumpPanel: return "--dump-panel";
    case Option::dumpOnboarding: return "--dump-onboarding";
  }
  return "";
}

Decision decide(const std::vector<std::string>& arguments) {
  const Args args{arguments};
  Decision d;
  if (auto line = ignoredArguments(arguments)) d.notices.push_back(std::move(*line));
  auto note = [&](std::optional<std::string> line) {
    if (line) d.notices.push_back(std::move(*line));
  };
  auto run = [&](Option o) {
    d.kind = Decision::Kind::runOption;
    d.option = o;
    return d;
  };
  auto directory = [&](Option o) {
    d.directory = args.next(text(o)).value_or(".");
    return run(o);
  };
  // The counting probes: a negative count cannot run.
  auto counted = [&](Option o, std::int64_t fallback) {
    note(unreadInteger(text(o), args.next(text(o)), fallback));
    const std::int64_t n = args.integer(text(o), fallback);
    if (n < 0) {
      d.kind = Decision::Kind::usageError;
      d.usageError = std::string(text(o)) + " needs a count of 0 or more";
      return d;
    }
    d.count = n;
    return run(o);
  };

  if (args.has("--dump-glyphs")) return directory(Option::dumpGlyphs);
  if (args.has("--sensor-cycles")) return counted(Option::sensorCycles, 20);
  if (args.has("--reacquire-probe")) return counted(Option::reacquireProbe, 10);
  if (args.has("--sleep-gate-probe")) return run(Option::sleepGateProbe);
  if (args.has("--sensor-props")) return run(Option::sensorProps);
  if (args.has("--cpu-probe")) {
    note(unreadDouble("--cpu-probe", args.next("--cpu-probe"), 10.0));
    d.seconds = args.floating("--cpu-probe", 10.0);
    // A negative interval measures nothing: every phase would read as noise.
    if (d.seconds < 0) {
      d.kind = Decision::Kind::usageError;
      d.usageError = "--cpu-probe needs seconds of 0 or more";
      return d;
    }
    return run(Option::cpuProbe);
  }
  if (args.has("--emit-probe")) return counted(Option::emitProbe, 200);
  if (args.has("--latency-probe")) return counted(Option::latencyProbe, 30);
  if (args.has("--collect-taps")) {
    const auto v = args.next("--collect-taps");
    d.passiveCaptureDirectory = (v && !(!v->empty() && v->front() == '-')) ? *v : std::string("data/raw");
  }
  if (args.has("--acceptance")) {
    d.acceptanceTaps = args.integer("--acceptance", 50);
    const auto tapsText = args.next("--acceptance");
    note(unreadInteger("--acceptance", tapsText, 50));
    if (const auto typing = args.next("--acceptance", 1)) {
      d.typingSeconds = platform::parseDouble(*typing).value_or(300.0);
      // In the typing place may stand an option's value ("--acceptance --record DIR"): the
      // line is only for a word that is nobody else's.
      if (typingSecondsAt(arguments, optionValues(arguments))) note(unreadDouble("--acceptance", typing, 300.0));
    }
    try {
      if (const auto problem = Diagnostics::acceptanceUsageProblem(d.acceptanceTaps, d.typingSeconds))
        throw UsageError{*problem};
      if (const auto record = valueAfter(args, "--record")) {
        Diagnostics::AcceptanceRecording rec;
        // An empty name would make std::filesystem::absolute throw, and names no directory.
        if (record->empty()) throw UsageError{"--record needs a directory name, not an empty one"};
        std::error_code ec;
        rec.root = std::filesystem::absolute(std::filesystem::path(*record), ec);
        if (ec) throw UsageError{"--record " + *record + ": " + ec.message()};
        if (const auto surface = valueAfter(args, "--surface")) {
          const auto s = surfaceFromRawValue(*surface);
          if (!s) {
            std::string line = "--surface must be one of ";
            for (std::size_t i = 0; i < allSurfaces.size(); ++i) {
              if (i) line += ", ";
              line += rawValue(allSurfaces[i]);
            }
            throw UsageError{line};
          }
          rec.surface = *s;
          rec.surfaceWasDefaulted = false;
        }
        if (const auto category = valueAfter(args, "--tap-category")) {
          const auto c = categoryFromRawValue(*category);
          if (!c || !isTapCategory(*c)) throw UsageError{"--tap-category must be tap_palmrest, tap_deck or tap_bottom"};
          rec.tapCategory = *c;
        }
        d.recording = rec;
      } else if (args.has("--surface") || args.has("--tap-category")) {
        throw UsageError{"--surface and --tap-category only mean something with --record"};
      }
    } catch (const UsageError& e) {
      d.kind = Decision::Kind::usageError;
      d.usageError = e.line;
      return d;
    }
    return run(Option::acceptance);
  }
  if (args.has("--haptic-probe")) return run(Option::hapticProbe);
  if (args.has("--live-emit-probe")) return run(Option::liveEmitProbe);
  if (args.has("--permissions")) {
    note(unreadDouble("--permissions", args.next("--permissions"), 0.0));
    d.seconds = args.floating("--permissions", 0.0);
    return run(Option::permissions);
  }
  if (args.has("--config-trace")) return run(Option::configTrace);
  if (args.has("--calibration-config-probe")) return run(Option::calibrationConfigProbe);
  if (args.has("--draft-migration-probe")) return run(Option::draftMigrationProbe);
  if (args.has("--dump-panel")) return directory(Option::dumpPanel);
  if (args.has("--dump-onboarding")) return directory(Option::dumpOnboarding);

  d.kind = Decision::Kind::launchApplication;
  d.openSettings = args.has("--settings");
  d.openCalibration = args.has("--calibrate");
  if (args.has("--onboarding")) {
    int step = 0;
    if (args.has("--onboarding-step")) {
      const auto n = args.integer("--onboarding-step", 0);
      if (n == 2 || n == 3) step = static_cast<int>(n - 1);
      const auto given = args.next("--onboarding-step");
      if (given && !isOption(*given) && n != 1 && n != 2 && n != 3) {
        d.notices.push_back("vesk: --onboarding-step: " + inQuotes(*given) + " is not a step (1, 2 or 3); using 1");
      }
    }
    d.onboardingStep = step;
  }
  return d;
}

}  // namespace vesk::CommandLine
