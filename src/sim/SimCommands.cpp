/*
 * Reads and writes the small text language that steers the simulated machine: commands with
 * KEY=VALUE options, and sensor modes such as rate:HZ. parseSimCommand splits the text into words,
 * picks the kind and its allowed options by the first word, and checks the values through readInt
 * and readNumber; formatSimCommand writes a command back in canonical form. parseSensorMode shares
 * the number check and the fail helper. The parsers stop at the first problem, return nullopt and
 * leave a one-line reason.
 */
#include "sim/SimCommands.hpp"

#include <cmath>
#include <vector>

#include "platform/Numbers.hpp"

namespace vesk::platform {
namespace {

// Line ends count as blanks, so "sleep\n" is still the single word "sleep".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The returned views point into the caller's text and are valid only as long as that is.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// T appears only in the return type, so callers have to name it. A null error is allowed and just
// discards the reason.
template <class T>
std::optional<T> fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return std::nullopt;
}

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Cuts a trailing ".0", so "150.0" becomes "150" while "0.08" stays as it is. The size test leaves
// at least one character in front.
std::string shortNumber(double v) {
  std::string s = formatDouble(v);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Text that is no integer and a number out of range get the same message. out is written only on
// success, so on failure the default in the command survives.
bool readInt(std::string_view key, std::string_view value, int lo, int hi, int& out, std::string& why) {
  const auto v = parseInteger<int>(value);
  if (!v || *v < lo || *v > hi) {
    why = std::string(key) + " must be a whole number from " + std::to_string(lo) + " to " +
          std::to_string(hi) + ", not " + inQuotes(value);
    return false;
  }
  out = *v;
  return true;
}

// `lo` is inclusive unless `loOpen`; `hi` is inclusive.
bool readNumber(std::string_view key, std::string_view value, double lo, bool loOpen, double hi,
                double& out, std::string& why) {
  const auto v = parseDouble(value);
  if (!v || (loOpen ? *v <= lo : *v < lo) || *v > hi) {
    why = std::string(key) + " must be a number " + (loOpen ? "above " : "from ") + shortNumber(lo) +
          (loOpen ? " up to " : " to ") + shortNumber(hi) + ", not " + inQuotes(value);
    return false;
  }
  out = *v == 0 ? 0.0 : *v;  // no "-0" in the canonical text
  return true;
}

}  // namespace

std::optional<SimCommand> parseSimCommand(std::string_view text, std::string* error) {
  const auto w = words(text);
  if (w.empty()) return fail<SimCommand>(error, "empty command");
  SimCommand cmd;
  const std::string_view name = w[0];
  // Left empty for sleep and wake, which the loop below takes to mean that the command accepts no
  // options at all.
  std::vector<std::string_view> allowed;
  if (name == "tap") {
    cmd.kind = SimCommandKind::tap;
    allowed = {"count", "gap_ms", "g", "axis"};
  } else if (name == "type") {
    cmd.kind = SimCommandKind::type;
    allowed = {"keys", "interval_ms"};
  } else if (name == "haptic") {
    cmd.kind = SimCommandKind::haptic;
    // tap and haptic share the field g but not its default, so the haptic one is set before an
    // option can replace it.
    cmd.g = 0.01;
    allowed = {"g"};
  } else if (name == "sleep") {
    cmd.kind = SimCommandKind::sleep;
  } else if (name == "wake") {
    cmd.kind = SimCommandKind::wake;
  } else {
    return fail<SimCommand>(error, "unknown command " + inQuotes(name));
  }

  std::vector<std::string_view> seen;
  for (std::size_t i = 1; i < w.size(); ++i) {
    const std::string_view word = w[i];
    if (allowed.empty()) return fail<SimCommand>(error, std::string(name) + " takes no options, not " + inQuotes(word));
    // Splits at the first '=', so "count=" has an empty value and "g=1=2" has the value "1=2";
    // both are left to the number readers to judge. A word starting with '=' has no key and is
    // refused here.
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0)
      return fail<SimCommand>(error, "expected KEY=VALUE after " + std::string(name) + ", not " + inQuotes(word));
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = word.substr(eq + 1);
    bool known = false;
    for (auto a : allowed) known = known || a == key;
    if (!known) return fail<SimCommand>(error, "unknown option " + inQuotes(key) + " for " + std::string(name));
    for (auto s : seen) {
      if (s == key) return fail<SimCommand>(error, "option " + inQuotes(key) + " given twice");
    }
    seen.push_back(key);

    std::string why;
    bool ok = true;
    // The key is already known to belong to this command, so the chain tests only its name. Zero
    // is allowed for gap_ms, but g and interval_ms must be above it. A new option needs an entry
    // in allowed as well as a branch here.
    if (key == "count") {
      ok = readInt(key, value, 1, 100, cmd.count, why);
    } else if (key == "gap_ms") {
      ok = readNumber(key, value, 0, false, 10000, cmd.gapMs, why);
    } else if (key == "g") {
      ok = readNumber(key, value, 0, true, 16, cmd.g, why);
    } else if (key == "axis") {
      if (value == "x" || value == "y" || value == "z") {
        cmd.axis = value[0];
      } else {
        ok = false;
        why = "axis must be x, y or z, not " + inQuotes(value);
      }
    } else if (key == "keys") {
      ok = readInt(key, value, 1, 10000, cmd.keys, why);
    } else if (key == "interval_ms") {
      ok = readNumber(key, value, 0, true, 10000, cmd.intervalMs, why);
    }
    if (!ok) return fail<SimCommand>(error, why);
  }
  return cmd;
}

// Writes out every option of the kind in a fixed order, defaults included, so equal commands give
// equal text. For example, "type interval_ms=120 keys=5" comes back as "type keys=5
// interval_ms=120".
std::string formatSimCommand(const SimCommand& c) {
  switch (c.kind) {
    case SimCommandKind::tap:
      return "tap count=" + std::to_string(c.count) + " gap_ms=" + shortNumber(c.gapMs) +
             " g=" + shortNumber(c.g) + " axis=" + std::string(1, c.axis);
    case SimCommandKind::type:
      return "type keys=" + std::to_string(c.keys) + " interval_ms=" + shortNumber(c.intervalMs);
    case SimCommandKind::haptic:
      return "haptic g=" + shortNumber(c.g);
    case SimCommandKind::sleep:
      return "sleep";
    case SimCommandKind::wake:
      return "wake";
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

std::optional<SensorMode> parseSensorMode(std::string_view text, std::string* error) {
  SensorMode m;
  struct Plain {
    std::string_view name;
    SensorKind kind;
  };
  static constexpr Plain plain[] = {{"normal", SensorKind::normal},   {"absent", SensorKind::absent},
                                    {"silent", SensorKind::silent},   {"refuse", SensorKind::refuse},
                                    {"noclient", SensorKind::noclient}, {"leak", SensorKind::leak}};
  // These names must match the whole text, so "normal " with a blank after it is refused. The
  // forms with a value are recognised by their prefix below.
  for (const auto& p : plain) {
    if (text == p.name) {
      m.kind = p.kind;
      return m;
    }
  }
  std::string why;
  if (text.starts_with("rate:")) {
    m.kind = SensorKind::rate;
    if (!readNumber("rate", text.substr(5), 0, true, 10000, m.rateHz, why)) return fail<SensorMode>(error, why);
    return m;
  }
  if (text.starts_with("hang:")) {
    m.kind = SensorKind::hang;
    // Unlike a rate, a hang of 0 is accepted; the upper limit of 3600 is one hour.
    if (!readNumber("hang", text.substr(5), 0, false, 3600, m.hangSeconds, why))
      return fail<SensorMode>(error, why + " (seconds)");
    return m;
  }
  if (text.starts_with("replay:")) {
    m.kind = SensorKind::replay;
    // Everything after the colon is the directory, blanks and further colons included. Whether it
    // exists is not tested here; checkedSensor in the command line tool does that.
    m.replayDir = std::string(text.substr(7));
    if (m.replayDir.empty()) return fail<SensorMode>(error, "replay needs a directory: replay:DIR");
    return m;
  }
  return fail<SensorMode>(error, "unknown sensor mode " + inQuotes(text) +
                                     " (normal, absent, silent, rate:HZ, refuse, noclient, hang:S, leak, replay:DIR)");
}

}  // namespace vesk::platform
