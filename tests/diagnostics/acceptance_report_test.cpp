// The acceptance run's scoring, report rows, spoken duration and the texts it stores in each
// session, checked without a machine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/DetectorConfig.hpp"
#include "diagnostics/Acceptance.hpp"

namespace {

using namespace vesk::Diagnostics;

// Builds a score from literals. Latencies go in as milliseconds but lag samples are stored in
// seconds, and lagCount makes a ramp of 1, 2, 3 ... ms, so a percentile's value gives away the
// index it was taken from. Left at 0 it leaves the lag list empty, which is the case of no input
// events.
AcceptanceScore score(std::int64_t taps, std::int64_t hits, std::vector<double> latencies, std::int64_t falseTriggers,
                      double typing, std::size_t lagCount = 0) {
  AcceptanceScore s;
  s.taps = taps;
  s.hits = hits;
  s.latenciesMs = std::move(latencies);
  s.falseTriggers = falseTriggers;
  s.typingSeconds = typing;
  for (std::size_t i = 0; i < lagCount; ++i) s.lagSeconds.push_back(0.001 * static_cast<double>(i + 1));
  return s;
}

// Pins both sides of each bar. The hit-rate and p95 bars are inclusive, so 49 of 50 (98.0 %) and a
// p95 of 250 ms pass while 48 of 50 and 250.1 ms do not. The case with no hits also carries an
// empty latency list, which the verdict has to survive.
TEST(AcceptanceReport, VerdictBars) {
  struct Case {
    AcceptanceScore s;
    bool pass;
  } cases[] = {
      {score(10, 10, {220, 230}, 0, 20), true},
      {score(50, 49, {240}, 0, 20), true},                // exactly 98.0 % passes
      {score(50, 48, {240}, 0, 20), false},               // 96 %
      {score(10, 10, {200, 250}, 0, 20), true},           // p95 exactly 250 ms passes
      {score(10, 10, {200, 250.1}, 0, 20), false},
      {score(10, 10, {220}, 1, 20), false},               // one false trigger
      {score(10, 0, {}, 0, 20), false},                   // no trigger at all
      {score(10, 7, {220, 221, 222, 223, 224, 225, 226}, 0, 20), false},  // 30 % missed
  };
  for (const auto& c : cases) EXPECT_EQ(passed(c.s), c.pass) << scoreLines(c.s)[0];
}

TEST(AcceptanceReport, RowsOfAPassingRun) {
  const auto rows = scoreLines(score(10, 10, {221.25, 222.5, 230.04}, 0, 20.7, 30));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "  hit rate            100.0 % (10/10)   bar 98 %   PASS");
  EXPECT_EQ(rows[1], "  latency p50         222.5 ms");
  EXPECT_EQ(rows[2], "  latency p95         230.0 ms   bar 250 ms   PASS");
  // The typing time is rounded for display: 20.7 s reads as 21 s.
  EXPECT_EQ(rows[3], "  false triggers      0 in 21 s of typing   bar 0   PASS");
  // 30 values of 1 ... 30 ms: by count, index 15, 28 and 29.
  EXPECT_EQ(rows[4], "  HID delivery lag    p50 16.00 ms  p95 29.00 ms  p99 30.00 ms  max 30.00 ms  (n=30)");
  EXPECT_EQ(rows[5], "                      -> earlySettleNs would need >= 35 ms to keep the");
  EXPECT_EQ(rows[6], "                         typing gate's reach; see rejected/early-fire-on-count.");
}

TEST(AcceptanceReport, RowsOfAFailingRun) {
  // Without a hit there is no latency to quote, so both latency rows drop out and the
  // false-trigger row moves up to index 1. The 29 lag samples sit one below the 30 that earned
  // percentiles in the passing run.
  const auto rows = scoreLines(score(10, 0, {}, 2, 300, 29));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "  hit rate            0.0 % (0/10)   bar 98 %   FAIL");
  EXPECT_EQ(rows[1], "  false triggers      2 in 300 s of typing   bar 0   FAIL");
  EXPECT_EQ(rows[2], "  HID delivery lag    only 29 events; too few to quote a percentile");
  // A single 300 ms sample is its own p95. With no lag samples the last row says so instead of
  // printing zeros.
  EXPECT_EQ(scoreLines(score(1, 1, {300}, 0, 1))[2], "  latency p95         300.0 ms   bar 250 ms   FAIL");
  EXPECT_EQ(scoreLines(score(1, 1, {300}, 0, 1)).back(),
            "  HID delivery lag    no input events reached this process (secure input?)");
}

// The unit is chosen from the unrounded value: 89.5 rounds to 90 yet is still spoken in seconds,
// while 90 itself becomes 1.5 minutes and rounds up to 2.
TEST(AcceptanceReport, SpokenDuration) {
  struct Case {
    double s;
    const char* text;
  } cases[] = {{45, "45 seconds"}, {4, "4 seconds"}, {89.4, "89 seconds"}, {89.5, "90 seconds"},
               {90, "2 minutes"},  {300, "5 minutes"}, {300.7, "5 minutes"}, {0, "0 seconds"}};
  for (const auto& c : cases) EXPECT_EQ(spokenDuration(c.s), c.text) << c.s;
}

TEST(AcceptanceReport, ToolVersionNamesTheExperimentalSwitches) {
  EXPECT_EQ(acceptanceToolVersion(false, false), "vesk acceptance 0.1.0 (detector=default)");
  EXPECT_EQ(acceptanceToolVersion(true, false), "vesk acceptance 0.1.0 (detector=resonator)");
  EXPECT_EQ(acceptanceToolVersion(false, true), "vesk acceptance 0.1.0 (detector=lap_pairing_experiment)");
  // With both switches on, the names are joined by a plus sign, resonator first.
  EXPECT_EQ(acceptanceToolVersion(true, true), "vesk acceptance 0.1.0 (detector=resonator+lap_pairing_experiment)");
}

TEST(AcceptanceReport, RecordingNotes) {
  AcceptanceRecording rec;
  rec.root = "/tmp/corpus";
  const vesk::DetectorConfig config = vesk::DetectorConfig::defaults();
  // The typing time of 300.7 s shows up as 300 in the quoted command, cut off rather than rounded
  // as it is in the score row.
  const std::string notes = recordingNotes(rec, false, config, 10, 300.7);
  // Searching backwards from position 0 can match at the very start or not at all, so this is a
  // prefix test.
  EXPECT_EQ(notes.rfind("LIVE ACCEPTANCE run of the built app: `Vesk --acceptance 10 300 --record <dir>`.\n\n"
                        "detector tuning: DSPTuning.default\n"
                        "effective DetectorConfig: {",
                        0),
            0u)
      << notes;
  EXPECT_NE(notes.find("\"armedTapCounts\":[2]"), std::string::npos) << notes;
  // The closing brace in the search text ties the marks paragraph to the end of the config JSON,
  // with one blank line between them.
  EXPECT_NE(notes.find("}\n\nMARKS, NOT LABELS. `beep` marks say when the cue was audible"), std::string::npos);
  EXPECT_NE(notes.find("never ground truth.\n\nSURFACE WAS NOT STATED and defaults to desk. Every metric in FORMAT.md "
                       "is reported per surface, so correct this before using the session for anything "
                       "surface-specific."),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.back(), '\n');

  // Once the surface is stated the SURFACE paragraph disappears, and the notes end with the
  // sentence that came before it.
  rec.surface = vesk::Surface::lap;
  rec.surfaceWasDefaulted = false;
  const std::string stated = recordingNotes(rec, true, config, 3, 4);
  EXPECT_NE(stated.find("detector tuning: DSPTuning.lapPairingExperiment (the experimental lap pairing switch is ON)"),
            std::string::npos);
  EXPECT_EQ(stated.find("SURFACE"), std::string::npos);
  EXPECT_TRUE(stated.ends_with("never ground truth."));
}

TEST(AcceptanceReport, RefusesCountsThatCannotRun) {
  // Zero seconds of typing is accepted, whereas at least one tap is required.
  EXPECT_FALSE(acceptanceUsageProblem(1, 0).has_value());
  EXPECT_FALSE(acceptanceUsageProblem(50, 300).has_value());
  // This is the largest double below 2^63, so it still converts to a signed 64-bit integer. The
  // next double up is 2^63 itself, which does not fit and is refused in the list below.
  EXPECT_FALSE(acceptanceUsageProblem(1, 9223372036854774784.0).has_value());
  // NAN compares false with every number, so a check for negative or too-large values alone would
  // let it through. It needs a case of its own beside infinity.
  for (const auto& [taps, typing] : std::vector<std::pair<std::int64_t, double>>{
           {0, 300}, {-1, 300}, {1, -0.5}, {1, NAN}, {1, INFINITY}, {1, 9223372036854775808.0}})
    EXPECT_TRUE(acceptanceUsageProblem(taps, typing).has_value()) << taps << " " << typing;
}

}  // namespace
