/*
 * Tests how stored detector settings are repaired against the current defaults. migrate() first
 * raises a gate that is too short and widens a confirm window that is too narrow, then lets the
 * coherence rules adjust what still conflicts. Each adjustment yields a note with the field's
 * label, the old and new value and the reason. The result must be coherent, and migrating it a
 * second time must change nothing.
 */
#include "emit/SettingsMigration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using vesk::DetectorConfig;
using vesk::SettingsMigration::migrate;
using vesk::SettingsMigration::Note;

namespace {

// Starts from the defaults and applies one change, so a case differs only in the fields it sets
// and its notes can come from nothing else.
DetectorConfig with(const std::function<void(DetectorConfig&)>& change) {
  DetectorConfig c = DetectorConfig::defaults();
  change(c);
  return c;
}

TEST(SettingsMigration, TheDefaultConfigurationNeedsNothing) {
  const auto result = migrate(DetectorConfig::defaults(), DetectorConfig::defaults());
  EXPECT_FALSE(result.changed());
  EXPECT_TRUE(result.notes.empty());
  EXPECT_EQ(result.config, DetectorConfig::defaults());
}

TEST(SettingsMigration, NotesCarryTheirExactTexts) {
  struct Case {
    const char* label;
    DetectorConfig stored;
    // The notes in the order they must appear; an empty list means the configuration is accepted
    // as it is.
    std::vector<Note> notes;
  };
  const std::string gateWhy =
      "Below 150 ms the gate stops covering the gap between keystrokes, so typing can fire a tap. Raised to the current "
      "default.";
  // Limits are compared in nanoseconds but written in rounded milliseconds. A gate of 149'999'999
  // ns is therefore under the minimum and raised, although its note says it was 150 ms, while
  // exactly 150'000'000 ns stays. Halves round away from zero, so -2'500'000 ns is written as -3
  // ms.
  const Case cases[] = {
      {"short gate", with([](auto& c) { c.gateWindowNs = 100'000'000; }),
       {Note("Gate window", "100 ms", "180 ms", gateWhy)}},
      {"gate just below the minimum rounds up", with([](auto& c) { c.gateWindowNs = 149'999'999; }),
       {Note("Gate window", "150 ms", "180 ms", gateWhy)}},
      {"a half rounds away from zero", with([](auto& c) { c.gateWindowNs = 149'500'000; }),
       {Note("Gate window", "150 ms", "180 ms", gateWhy)}},
      {"gate of exactly 150 ms stays", with([](auto& c) { c.gateWindowNs = 150'000'000; }), {}},
      {"negative gate", with([](auto& c) { c.gateWindowNs = -2'500'000; }),
       {Note("Gate window", "-3 ms", "180 ms", gateWhy)}},
      {"narrow confirm window is widened",
       with([](auto& c) {
         // The window is raised to the tap spacing of 220 ms; without this step the spacing would
         // be cut to fit 150 ms.
         c.confirmWindowNs = 150'000'000;
         c.maxInterTapNs = 220'000'000;
       }),
       {Note("Confirm window", "150 ms", "220 ms",
             "Your tap spacing of 220 ms was wider than the confirm window, which the detector has to clamp. Widening "
             "the window instead keeps more of the spacing you had.")}},
      {"confirm above the default is left to coherence",
       with([](auto& c) {
         // Here the window of 250 ms is kept and the spacing of 300 ms is cut down to it, the
         // opposite of the case before.
         c.confirmWindowNs = 250'000'000;
         c.maxInterTapNs = 300'000'000;
       }),
       {Note("Max gap between taps", "300 ms", "250 ms",
             "A tap 300 ms after the last one would arrive after the group had already fired at 250 ms.")}},
      {"minimum above the maximum", with([](auto& c) { c.minInterTapNs = 300'000'000; }),
       {Note("Min gap between taps", "300 ms", "220 ms", "No spacing can be both over 300 ms and under 220 ms.")}},
      {"sensitivity", with([](auto& c) { c.sensitivity = 0; }),
       {Note("Sensitivity", "adjusted", "adjusted", "Not a positive number.")}},
      {"armed counts", with([](auto& c) { c.armedTapCounts = {2, 5}; }),
       {Note("Taps that fire", "adjusted", "adjusted", "Only 1...3 taps can be told apart, so [5] cannot be armed.")}},
      {"a field without a label keeps its name", with([](auto& c) { c.onsetCeilingG = 0.0; }),
       {Note("onsetCeilingG", "adjusted", "adjusted", "Not a positive ceiling in g.")}},
      // Coherence sees the gate after step 1: the raised default is within range, so the only
      // coherence note is the refractory clamp.
      {"steps combine in order",
       with([](auto& c) {
         // The 50 ms gate is raised first, and 12 s is then clamped to the 10 s limit, so the
         // gate's note comes before the refractory one.
         c.gateWindowNs = 50'000'000;
         c.refractoryNs = 12'000'000'000;
       }),
       {Note("Gate window", "50 ms", "180 ms", gateWhy),
        Note("Refractory", "12000 ms", "10000 ms", "Window over 10000 ms.")}},
      // A negative maximum is first clamped to 0 and then raised to the debounce: two notes
      // naming the same field.
      {"two notes for one field", with([](auto& c) { c.maxInterTapNs = -1; }),
       {Note("Max gap between taps", "0 ms", "100 ms", "Negative window."),
        Note("Max gap between taps", "0 ms", "100 ms",
             "A maximum under the 100 ms debounce leaves no spacing two separate onsets can have.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = migrate(c.stored, DetectorConfig::defaults());
    // Compares texts and order together, so a reworded reason or a swapped pair of steps fails
    // here.
    EXPECT_EQ(result.notes, c.notes);
    // changed() has to agree with the notes: true exactly when there is at least one.
    EXPECT_EQ(result.changed(), !c.notes.empty());
    EXPECT_TRUE(result.config.isCoherent());
    // Migrating the result again finds nothing more.
    const auto again = migrate(result.config, DetectorConfig::defaults());
    EXPECT_TRUE(again.notes.empty());
    EXPECT_EQ(again.config, result.config);
  }
}

TEST(SettingsMigration, DescriptionAndRepairedValues) {
  const auto gate = migrate(with([](auto& c) { c.gateWindowNs = 100'000'000; }), DetectorConfig::defaults());
  ASSERT_EQ(gate.notes.size(), 1u);
  EXPECT_EQ(gate.notes[0].description(),
            "Gate window: was 100 ms, now 180 ms. Below 150 ms the gate stops covering the gap between keystrokes, so "
            "typing can fire a tap. Raised to the current default.");
  EXPECT_EQ(gate.notes[0].id(), "Gate window");
  // Only the gate differed from the defaults, so raising it restores the whole default
  // configuration.
  EXPECT_EQ(gate.config, DetectorConfig::defaults());

  const auto confirm = migrate(with([](auto& c) { c.confirmWindowNs = 150'000'000; }), DetectorConfig::defaults());
  // The window grows from 150 ms to the default spacing of 220 ms, and the spacing itself stays as
  // it was.
  EXPECT_EQ(confirm.config.confirmWindowNs, 220'000'000);
  EXPECT_EQ(confirm.config.maxInterTapNs, 220'000'000);

  // NaN compares false with every number, so a plain test for zero or less would let it through.
  // It must be replaced by 1.0.
  const auto sensitivity = migrate(with([](auto& c) { c.sensitivity = std::nan(""); }), DetectorConfig::defaults());
  EXPECT_EQ(sensitivity.config.sensitivity, 1.0);

  // Fields that need nothing are carried over untouched.
  const auto kept = migrate(with([](auto& c) {
                              c.motionGateG = 0.2;
                              c.calibratedInterTapNs = 260'000'000;
                              // A gate of 10 ns forces a repair, which shows that the two fields
                              // set above survive a migration that does change something.
                              c.gateWindowNs = 10;
                            }),
                            DetectorConfig::defaults());
  EXPECT_EQ(kept.config.motionGateG, 0.2);
  EXPECT_EQ(kept.config.calibratedInterTapNs, 260'000'000);
}

TEST(SettingsMigration, ExtremeTimesAreWrittenWithoutOverflow) {
  // The lowest 64-bit value cannot be negated, and subtracting half a millisecond to round it
  // would overflow. Its -9223372036854.775808 ms must still round to -9223372036855.
  const auto result = migrate(with([](auto& c) { c.gateWindowNs = std::numeric_limits<std::int64_t>::min(); }),
                              DetectorConfig::defaults());
  // Stops the test here if there is no note, because the next line reads the first one.
  ASSERT_FALSE(result.notes.empty());
  EXPECT_EQ(result.notes[0].was, "-9223372036855 ms");
  EXPECT_EQ(result.config.gateWindowNs, 180'000'000);
}

}  // namespace
