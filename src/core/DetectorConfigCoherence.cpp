/*
 * Repairs a copy of a configuration and records a reason for every value it replaces. All rules
 * live in resolve(); madeCoherent() and coherenceIssues() each run it afresh and keep one half of
 * its result. The order of the rules matters: windows are bounded before they are compared with
 * each other, and the threshold's parts are repaired before the ceiling is measured against them.
 * The remaining functions turn the recorded issues into text for logs and the user interface.
 */
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/DSPTuning.hpp"
#include "core/DetectorConfig.hpp"
#include "platform/Numbers.hpp"

namespace vesk {

// The repaired copy and its corrections in the order they were made. A field can appear twice: a
// confirm window of -5 is first set to 0 and then raised to the debounce, and the later entry
// holds the value that stands.
struct DetectorConfig::Resolution {
  DetectorConfig config;
  std::vector<CoherenceIssue> issues;
};

namespace {

// Fractions of a millisecond are cut off, towards zero.
std::string ms(std::int64_t ns) { return std::to_string(ns / 1'000'000) + " ms"; }

std::string level(double g) { return platform::formatDouble(g); }

std::string list(const std::vector<std::int64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// Refuses zero, negative numbers, infinities and NaN.
bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

DetectorConfig::Resolution DetectorConfig::resolve(const DetectorConfig& input) {
  Resolution r{input, {}};
  DetectorConfig& c = r.config;
  auto issue = [&](std::string field, std::string reason, std::string applied) {
    r.issues.emplace_back(std::move(field), std::move(reason), std::move(applied));
  };
  // Always the shipped debounce: a tuning with another debounce must not make a stored
  // configuration incoherent.
  const std::int64_t debounce = DSPTuning::defaults().onsetDebounceNs;
  const DetectorConfig& shipped = defaults();

  // Brings a window into 0...10 s; both ends are allowed values.
  auto clampWindow = [&](const char* field, std::int64_t& window) {
    if (window < 0) {
      window = 0;
      issue(field, "negative window", "0 ms");
    } else if (window > maxWindowNs) {
      window = maxWindowNs;
      issue(field, "window over " + std::to_string(maxWindowNs / 1'000'000) + " ms", ms(maxWindowNs));
    }
  };
  // All five windows are bounded first, so the comparisons below work on values already in range.
  clampWindow("gateWindowNs", c.gateWindowNs);
  clampWindow("refractoryNs", c.refractoryNs);
  clampWindow("confirmWindowNs", c.confirmWindowNs);
  clampWindow("maxInterTapNs", c.maxInterTapNs);
  clampWindow("minInterTapNs", c.minInterTapNs);

  // A window under the debounce is raised to it; the reason reads "<before> the N ms debounce <after>".
  auto raiseToDebounce = [&](const char* field, std::int64_t& window, const char* before, const char* after) {
    // A window equal to the debounce is left alone and reported as no issue.
    if (window >= debounce) return;
    window = debounce;
    issue(field, before + (" the " + ms(debounce) + " debounce ") + after, ms(debounce));
  };

  // Must precede the next rule, which may lower the maximum gap to this window; that way the
  // lowered gap cannot fall under the debounce.
  raiseToDebounce("confirmWindowNs", c.confirmWindowNs, "a window under",
                  "leaves no spacing two separate onsets can have");
  // The confirm window wins over the gap: with 200 ms to confirm and a 220 ms maximum, the maximum
  // becomes 200 ms.
  if (c.confirmWindowNs < c.maxInterTapNs) {
    const std::int64_t before = c.maxInterTapNs;
    c.maxInterTapNs = c.confirmWindowNs;
    issue("maxInterTapNs",
          "a tap " + ms(before) + " after the last one would arrive after the group had already fired at " +
              ms(c.confirmWindowNs),
          ms(c.confirmWindowNs));
  }
  // Catches a maximum that was too small from the start. Raising it cannot push it past the
  // confirm window, which is at least the debounce by now.
  raiseToDebounce("maxInterTapNs", c.maxInterTapNs, "a maximum under",
                  "leaves no spacing two separate onsets can have");
  raiseToDebounce("minInterTapNs", c.minInterTapNs, "onsets closer than",
                  "are merged into one, so a smaller minimum is unreachable");
  // Here the maximum wins: a minimum of 150 ms with a maximum of 120 ms becomes 120 ms. Since both
  // were raised before, the windows end up ordered as debounce <= minimum <= maximum <= confirm
  // window.
  if (c.maxInterTapNs < c.minInterTapNs) {
    const std::int64_t before = c.minInterTapNs;
    c.minInterTapNs = c.maxInterTapNs;
    issue("minInterTapNs",
          "no spacing can be both over " + ms(before) + " and under " + ms(c.maxInterTapNs),
          ms(c.maxInterTapNs));
  }

  {
    std::vector<std::int64_t> refused, kept;
    // The set is walked in ascending order, so {0, 2, 5} keeps [2] and reports [0, 5].
    for (std::int64_t n : c.armedTapCounts) {
      (n >= supportedTapCountsMin && n <= supportedTapCountsMax ? kept : refused).push_back(n);
    }
    // A set that was empty to begin with is accepted without an issue, since arming nothing is a
    // valid choice. The set can also become empty here when no count is usable.
    if (!refused.empty()) {
      c.armedTapCounts = TapCountSet(kept.begin(), kept.end());
      issue("armedTapCounts",
            "only " + std::to_string(supportedTapCountsMin) + "..." +
                std::to_string(supportedTapCountsMax) + " taps can be told apart, so " +
                list(refused) + " cannot be armed",
            kept.empty() ? "nothing armed" : list(kept));
    }
  }

  if (!positiveFinite(c.sensitivity)) {
    c.sensitivity = 1.0;
    issue("sensitivity", "not a positive number", level(1.0));
  }
  if (!positiveFinite(c.defaultThreshold)) {
    c.defaultThreshold = shipped.defaultThreshold;
    issue("defaultThreshold", "not a positive threshold in g", level(shipped.defaultThreshold));
  }
  // Dropping the value makes the default threshold apply, which the rule above has just made
  // usable.
  if (c.calibratedThreshold && !positiveFinite(*c.calibratedThreshold)) {
    c.calibratedThreshold.reset();
    issue("calibratedThreshold", "not a positive threshold in g", "uncalibrated");
  }

  // An absent ceiling means none, so it is neither replaced here nor compared below.
  if (c.onsetCeilingG && !positiveFinite(*c.onsetCeilingG)) {
    c.onsetCeilingG = shipped.onsetCeilingG;
    issue("onsetCeilingG", "not a positive ceiling in g",
          shipped.onsetCeilingG ? level(*shipped.onsetCeilingG) + " g" : "none");
  }
  if (c.onsetCeilingG) {
    // The same product as effectiveThreshold(), taken from the repaired values.
    const double threshold = c.sensitivity * c.calibratedThreshold.value_or(c.defaultThreshold);
    const double ceiling = *c.onsetCeilingG;
    // Equality counts as a conflict too. A threshold of 0.8 g under a 0.7 g ceiling is multiplied
    // by 0.7 / 0.032 = 21.875, which raises the ceiling to 17.5 g. The threshold itself is left as
    // the user or the calibration set it.
    if (threshold >= ceiling) {
      // Keep the shipped proportion between ceiling and threshold.
      const double factor = shipped.onsetCeilingG.value_or(ceiling) / shipped.defaultThreshold;
      const double raised = threshold * factor;
      c.onsetCeilingG = raised;
      issue("onsetCeilingG",
            "a threshold of " + level(threshold) + " g is not below the " + level(ceiling) +
                " g ceiling, so every onset would be discarded as too large",
            level(raised) + " g");
    }
  }
  return r;
}

DetectorConfig DetectorConfig::madeCoherent() const { return resolve(*this).config; }

// Describes what would be replaced; the configuration itself is not changed.
std::vector<DetectorConfig::CoherenceIssue> DetectorConfig::coherenceIssues() const {
  return resolve(*this).issues;
}

// Relies on resolve() recording an issue with every replacement, so a new rule that changes a
// value silently would go unnoticed here.
bool DetectorConfig::isCoherent() const { return coherenceIssues().empty(); }

std::string DetectorConfig::fieldLabel(std::string_view field) {
  // The names must match the field strings passed to issue() in resolve(); a name without an entry
  // reaches the user in its JSON spelling.
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"sensitivity", "Sensitivity"},
      {"gateWindowNs", "Gate window"},
      {"minInterTapNs", "Min gap between taps"},
      {"maxInterTapNs", "Max gap between taps"},
      {"confirmWindowNs", "Confirm window"},
      {"refractoryNs", "Refractory"},
      {"armedTapCounts", "Taps that fire"},
      {"tapCountToFire", "Taps to fire"},
      {"defaultThreshold", "Default threshold"},
      {"calibratedThreshold", "Calibrated threshold"},
  };
  for (const auto& [name, label] : labels) {
    if (name == field) return std::string(label);
  }
  return std::string(field);
}

std::string DetectorConfig::CoherenceIssue::description() const {
  return field + ": " + reason + ". Using " + applied + ".";
}

// The label is looked up only when the text is built, so the issue itself keeps the JSON name that
// description() prints.
std::string DetectorConfig::CoherenceIssue::userFacingDescription() const {
  return fieldLabel(field) + ": " + reason + ". Using " + applied + ".";
}

}  // namespace vesk
