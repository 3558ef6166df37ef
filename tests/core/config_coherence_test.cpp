/*
 * Checks how DetectorConfig repairs settings that contradict each other. A table edits the default
 * config, then compares the repaired copy from madeCoherent, the list from coherenceIssues and the
 * answer of isCoherent with what is expected. The rules run in a fixed order and later ones see
 * the values earlier ones corrected, so one bad field can raise several issues and the order of
 * the expected list matters. The remaining tests cover a ceiling that overflows and the texts
 * shown for an issue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core/DetectorConfig.hpp"

namespace vesk {
namespace {

using Issue = DetectorConfig::CoherenceIssue;
constexpr std::int64_t ms = 1'000'000;
// Kept at namespace scope so that the captureless lambdas in the table can use it.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// One row of the table. Both functions start from a fresh default config, so a row names only the
// fields that differ from the defaults.
struct CoherenceCase {
  const char* name;
  std::function<void(DetectorConfig&)> input;     // applied to the defaults
  std::function<void(DetectorConfig&)> expected;  // applied to the defaults
  // Field, problem and replacement text, in the order the rules report them; empty means the input
  // was already coherent.
  std::vector<Issue> issues;
};

// Windows are first clamped to 0 to 10 s, then fitted to the 100 ms debounce and to each other.
// Tap counts, sensitivity and thresholds follow, and the onset ceiling comes last because it is
// compared with the corrected threshold and sensitivity.
TEST(ConfigCoherence, RulesTable) {
  const CoherenceCase cases[] = {
      {"defaults are coherent", [](DetectorConfig&) {}, [](DetectorConfig&) {}, {}},
      {"negative gate", [](DetectorConfig& c) { c.gateWindowNs = -5 * ms; },
       [](DetectorConfig& c) { c.gateWindowNs = 0; },
       {{"gateWindowNs", "negative window", "0 ms"}}},
      {"zero gate stays", [](DetectorConfig& c) { c.gateWindowNs = 0; },
       [](DetectorConfig& c) { c.gateWindowNs = 0; }, {}},
      {"refractory over 10 s", [](DetectorConfig& c) { c.refractoryNs = 12'000 * ms; },
       [](DetectorConfig& c) { c.refractoryNs = 10'000 * ms; },
       {{"refractoryNs", "window over 10000 ms", "10000 ms"}}},
      {"refractory exactly 10 s stays", [](DetectorConfig& c) { c.refractoryNs = 10'000'000'000; },
       [](DetectorConfig& c) { c.refractoryNs = 10'000'000'000; }, {}},
      {"clamp order gate, refractory, confirm, max, min",
       [](DetectorConfig& c) {
         // The fields are set in the reverse of the order in which the issues are expected, which
         // shows that the report follows the rules and not the assignments.
         c.minInterTapNs = -1;
         c.maxInterTapNs = std::numeric_limits<std::int64_t>::max();
         // One nanosecond over the limit is enough to be clamped.
         c.confirmWindowNs = 10'000'000'001;
         c.refractoryNs = std::numeric_limits<std::int64_t>::min();
         c.gateWindowNs = 20'000 * ms;
       },
       [](DetectorConfig& c) {
         c.gateWindowNs = 10'000 * ms;
         c.refractoryNs = 0;
         c.confirmWindowNs = 10'000 * ms;
         c.maxInterTapNs = 10'000 * ms;
         // Corrected twice: -1 is first clamped to 0, then raised to the debounce, which is why
         // this field appears in two issues.
         c.minInterTapNs = 100 * ms;
       },
       {{"gateWindowNs", "window over 10000 ms", "10000 ms"},
        {"refractoryNs", "negative window", "0 ms"},
        {"confirmWindowNs", "window over 10000 ms", "10000 ms"},
        {"maxInterTapNs", "window over 10000 ms", "10000 ms"},
        {"minInterTapNs", "negative window", "0 ms"},
        {"minInterTapNs", "onsets closer than the 100 ms debounce are merged into one, so a smaller minimum is unreachable",
         "100 ms"}}},
      {"confirm 50 ms pulls the maximum down",
       [](DetectorConfig& c) { c.confirmWindowNs = 50 * ms; },
       [](DetectorConfig& c) {
         c.confirmWindowNs = 100 * ms;
         // Follows from the confirm window: once that is raised to 100 ms, the default maximum of
         // 220 ms lies beyond it and is pulled down. The default minimum already equals 100 ms, so
         // it raises no issue.
         c.maxInterTapNs = 100 * ms;
       },
       {{"confirmWindowNs", "a window under the 100 ms debounce leaves no spacing two separate onsets can have", "100 ms"},
        {"maxInterTapNs", "a tap 220 ms after the last one would arrive after the group had already fired at 100 ms",
         "100 ms"}}},
      {"confirm 180 ms", [](DetectorConfig& c) { c.confirmWindowNs = 180 * ms; },
       [](DetectorConfig& c) {
         c.confirmWindowNs = 180 * ms;
         // Here the confirm window is above the debounce and stays, so the maximum is the only
         // field to change.
         c.maxInterTapNs = 180 * ms;
       },
       {{"maxInterTapNs", "a tap 220 ms after the last one would arrive after the group had already fired at 180 ms",
         "180 ms"}}},
      {"maximum under the debounce",
       [](DetectorConfig& c) { c.maxInterTapNs = 50 * ms; },
       [](DetectorConfig& c) { c.maxInterTapNs = 100 * ms; },
       {{"maxInterTapNs", "a maximum under the 100 ms debounce leaves no spacing two separate onsets can have",
         "100 ms"}}},
      {"minimum over the maximum", [](DetectorConfig& c) { c.minInterTapNs = 300 * ms; },
       [](DetectorConfig& c) { c.minInterTapNs = 220 * ms; },
       {{"minInterTapNs", "no spacing can be both over 300 ms and under 220 ms", "220 ms"}}},
      {"milliseconds are cut towards zero",
       [](DetectorConfig& c) {
         // Equal to the confirm window, which is allowed; only a maximum above it is lowered.
         c.maxInterTapNs = 229'999'999;
         c.confirmWindowNs = 229'999'999;
         c.minInterTapNs = 300 * ms - 1;
       },
       [](DetectorConfig& c) {
         c.maxInterTapNs = 229'999'999;
         c.confirmWindowNs = 229'999'999;
         // The field takes the maximum to the nanosecond, while the issue text shows whole
         // milliseconds: 229,999,999 ns reads as 229 ms.
         c.minInterTapNs = 229'999'999;
       },
       {{"minInterTapNs", "no spacing can be both over 299 ms and under 229 ms", "229 ms"}}},
      {"armed outside 1...3", [](DetectorConfig& c) { c.armedTapCounts = {4, 0, 2}; },
       [](DetectorConfig& c) { c.armedTapCounts = {2}; },
       {{"armedTapCounts", "only 1...3 taps can be told apart, so [0, 4] cannot be armed", "[2]"}}},
      {"armed {4}", [](DetectorConfig& c) { c.armedTapCounts = {4}; },
       [](DetectorConfig& c) { c.armedTapCounts = {}; },
       {{"armedTapCounts", "only 1...3 taps can be told apart, so [4] cannot be armed", "nothing armed"}}},
      {"armed nothing is coherent", [](DetectorConfig& c) { c.armedTapCounts = {}; },
       [](DetectorConfig& c) { c.armedTapCounts = {}; }, {}},
      {"armed all three", [](DetectorConfig& c) { c.armedTapCounts = {1, 2, 3}; },
       [](DetectorConfig& c) { c.armedTapCounts = {1, 2, 3}; }, {}},
      {"sensitivity 0", [](DetectorConfig& c) { c.sensitivity = 0; }, [](DetectorConfig&) {},
       {{"sensitivity", "not a positive number", "1.0"}}},
      {"sensitivity nan", [](DetectorConfig& c) { c.sensitivity = nan; }, [](DetectorConfig&) {},
       {{"sensitivity", "not a positive number", "1.0"}}},
      {"sensitivity inf", [](DetectorConfig& c) { c.sensitivity = inf; }, [](DetectorConfig&) {},
       {{"sensitivity", "not a positive number", "1.0"}}},
      {"default threshold negative", [](DetectorConfig& c) { c.defaultThreshold = -0.01; }, [](DetectorConfig&) {},
       {{"defaultThreshold", "not a positive threshold in g", "0.032"}}},
      {"calibrated threshold zero", [](DetectorConfig& c) { c.calibratedThreshold = 0.0; }, [](DetectorConfig&) {},
       {{"calibratedThreshold", "not a positive threshold in g", "uncalibrated"}}},
      {"ceiling zero", [](DetectorConfig& c) { c.onsetCeilingG = 0.0; }, [](DetectorConfig&) {},
       {{"onsetCeilingG", "not a positive ceiling in g", "0.7 g"}}},
      {"ceiling nan", [](DetectorConfig& c) { c.onsetCeilingG = nan; }, [](DetectorConfig&) {},
       {{"onsetCeilingG", "not a positive ceiling in g", "0.7 g"}}},
      {"threshold at the ceiling",
       [](DetectorConfig& c) { c.defaultThreshold = 1.0; },
       [](DetectorConfig& c) {
         c.defaultThreshold = 1.0;
         // The threshold times 0.7 / 0.032, the ratio of the default ceiling to the default
         // threshold. In double that ratio falls just short of 21.875, and the issue text prints
         // the digits in full.
         c.onsetCeilingG = 21.874999999999996;
       },
       {{"onsetCeilingG",
         "a threshold of 1.0 g is not below the 0.7 g ceiling, so every onset would be discarded as too large",
         "21.874999999999996 g"}}},
      {"threshold exactly equal to the ceiling is corrected",
       [](DetectorConfig& c) {
         // The threshold has to be strictly below the ceiling, so equality is corrected as well.
         c.defaultThreshold = 0.5;
         c.onsetCeilingG = 0.5;
       },
       [](DetectorConfig& c) {
         c.defaultThreshold = 0.5;
         // The ratio is formed first, as in the other rows; another order of operations could
         // round differently and break the exact comparison.
         c.onsetCeilingG = 0.5 * (0.7 / 0.032);
       },
       {{"onsetCeilingG",
         "a threshold of 0.5 g is not below the 0.5 g ceiling, so every onset would be discarded as too large",
         "10.937499999999998 g"}}},
      {"calibrated threshold and sensitivity take part",
       [](DetectorConfig& c) {
         // A calibrated threshold takes the place of the default one, and sensitivity multiplies
         // it: 0.4 x 2.0 = 0.8, which is over the 0.7 ceiling although 0.4 alone is not.
         c.calibratedThreshold = 0.4;
         c.sensitivity = 2.0;
       },
       [](DetectorConfig& c) {
         c.calibratedThreshold = 0.4;
         c.sensitivity = 2.0;
         c.onsetCeilingG = 0.8 * (0.7 / 0.032);
       },
       {{"onsetCeilingG",
         "a threshold of 0.8 g is not below the 0.7 g ceiling, so every onset would be discarded as too large",
         "17.499999999999996 g"}}},
      {"a replaced ceiling is compared next",
       [](DetectorConfig& c) {
         c.onsetCeilingG = -1.0;
         // Equal to the default ceiling that replaces the -1, so the replacement fails the
         // comparison in turn and a second issue is raised for the same field.
         c.defaultThreshold = 0.7;
       },
       [](DetectorConfig& c) {
         c.defaultThreshold = 0.7;
         c.onsetCeilingG = 0.7 * (0.7 / 0.032);
       },
       {{"onsetCeilingG", "not a positive ceiling in g", "0.7 g"},
        {"onsetCeilingG",
         "a threshold of 0.7 g is not below the 0.7 g ceiling, so every onset would be discarded as too large",
         "15.312499999999996 g"}}},
      {"an absent ceiling is never compared",
       [](DetectorConfig& c) {
         // No ceiling means no upper limit on an onset, so even a threshold of 5 g has nothing to
         // conflict with, and the field stays empty.
         c.onsetCeilingG.reset();
         c.defaultThreshold = 5.0;
       },
       [](DetectorConfig& c) {
         c.onsetCeilingG.reset();
         c.defaultThreshold = 5.0;
       },
       {}},
      {"motion gate and calibrated window are taken over",
       [](DetectorConfig& c) {
         // No rule looks at these two fields, so even negative values pass through unchanged and
         // unreported.
         c.motionGateG = -3;
         c.calibratedInterTapNs = -7;
       },
       [](DetectorConfig& c) {
         c.motionGateG = -3;
         c.calibratedInterTapNs = -7;
       },
       {}},
      {"every rule in order",
       [](DetectorConfig& c) {
         c.gateWindowNs = -1;
         // Ten nanoseconds, not milliseconds: it is inside the 0 to 10 s range, so only the
         // debounce rule corrects it.
         c.confirmWindowNs = 10;
         c.minInterTapNs = 50 * ms;
         c.armedTapCounts = {-1};
         c.sensitivity = -1;
         c.defaultThreshold = 0;
         // Dropped rather than replaced by a number, which leaves the repaired default threshold
         // of 0.032 in force for the ceiling check.
         c.calibratedThreshold = nan;
         // Positive, so it passes the first ceiling check and fails only against the threshold.
         c.onsetCeilingG = 0.01;
       },
       [](DetectorConfig& c) {
         c.gateWindowNs = 0;
         c.confirmWindowNs = 100 * ms;
         c.maxInterTapNs = 100 * ms;
         c.minInterTapNs = 100 * ms;
         c.armedTapCounts = {};
         // Built from the repaired values, threshold 0.032 at sensitivity 1.0; a ceiling computed
         // from the raw 0 and -1 would be useless. The product comes back to the default ceiling,
         // shown as 0.7 g.
         c.onsetCeilingG = 0.032 * (0.7 / 0.032);
       },
       {{"gateWindowNs", "negative window", "0 ms"},
        {"confirmWindowNs", "a window under the 100 ms debounce leaves no spacing two separate onsets can have", "100 ms"},
        {"maxInterTapNs", "a tap 220 ms after the last one would arrive after the group had already fired at 100 ms",
         "100 ms"},
        {"minInterTapNs", "onsets closer than the 100 ms debounce are merged into one, so a smaller minimum is unreachable",
         "100 ms"},
        {"armedTapCounts", "only 1...3 taps can be told apart, so [-1] cannot be armed", "nothing armed"},
        {"sensitivity", "not a positive number", "1.0"},
        {"defaultThreshold", "not a positive threshold in g", "0.032"},
        {"calibratedThreshold", "not a positive threshold in g", "uncalibrated"},
        {"onsetCeilingG",
         "a threshold of 0.032 g is not below the 0.01 g ceiling, so every onset would be discarded as too large",
         "0.7 g"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    DetectorConfig input, expected;
    tc.input(input);
    tc.expected(expected);
    // Returns a corrected copy and leaves the input as it was, so the issues below are still those
    // of the uncorrected settings.
    const DetectorConfig coherent = input.madeCoherent();
    EXPECT_EQ(coherent, expected);
    EXPECT_EQ(input.coherenceIssues(), tc.issues);
    // The flag and the list have to agree: a config is coherent exactly when it has no issues.
    EXPECT_EQ(input.isCoherent(), tc.issues.empty());
    // The result is a fixed point.
    EXPECT_EQ(coherent.madeCoherent(), coherent);
    // One pass must be enough in every row, even where one correction triggers another.
    EXPECT_TRUE(coherent.isCoherent());
  }
}

TEST(ConfigCoherence, OverflowingCeilingIsTheOneFixedPointException) {
  // T x F overflows: the raised ceiling is infinite, and a second pass replaces it.
  DetectorConfig c;
  // The effective threshold, 1e307 x 10 = 1e308, still fits in a double, but multiplied by about
  // 21.9 it exceeds the largest double, near 1.8e308.
  c.defaultThreshold = 1e307;
  c.sensitivity = 10;
  const DetectorConfig once = c.madeCoherent();
  ASSERT_TRUE(once.onsetCeilingG);
  EXPECT_TRUE(std::isinf(*once.onsetCeilingG));
  // An infinite ceiling is itself an issue, so the corrected copy is not coherent, unlike the
  // result of each row in the table.
  EXPECT_FALSE(once.isCoherent());
}

TEST(ConfigCoherence, IssueTexts) {
  const Issue gate("gateWindowNs", "negative window", "0 ms");
  // The plain description uses the field's own name and the user-facing one its label; the rest of
  // the sentence is the same.
  EXPECT_EQ(gate.description(), "gateWindowNs: negative window. Using 0 ms.");
  EXPECT_EQ(gate.userFacingDescription(), "Gate window: negative window. Using 0 ms.");
  const Issue ceiling("onsetCeilingG", "not a positive ceiling in g", "0.7 g");
  // This field has no label, so its raw name appears in the user-facing text too.
  EXPECT_EQ(ceiling.userFacingDescription(), "onsetCeilingG: not a positive ceiling in g. Using 0.7 g.");

  const std::pair<const char*, const char*> labels[] = {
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
      {"onsetCeilingG", "onsetCeilingG"},
      {"motionGateG", "motionGateG"},
      {"", ""},
      {"Sensitivity", "Sensitivity"},
  };
  // The lookup is exact and never fails: an unknown name comes back unchanged. That covers the
  // empty string, the two fields without a label, and "Sensitivity", which is already a label and
  // not a field name.
  for (const auto& [field, label] : labels) EXPECT_EQ(DetectorConfig::fieldLabel(field), label) << field;
}

}  // namespace
}  // namespace vesk
