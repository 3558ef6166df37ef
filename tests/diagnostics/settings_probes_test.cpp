// The settings plumbing probes: through the real executable on a throwaway machine (rows,
// verdicts, which suites stay behind, the user's suite untouched), and the draft-migration
// run in process with a scenario seeded to fail on purpose.
#include "QtTestApp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RealProcess.hpp"
#include "diagnostics/SettingsProbeRuns.hpp"

namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

using namespace std::chrono_literals;
using vesk::testing::Sandbox;
using vesk::testing::outputLines;
using vesk::testing::runProbe;

// Compared byte for byte after each probe run, so even a rewrite with the same values in another
// layout would fail.
const std::string kUserSuiteText = "{\"enabled\":{\"bool\":false},\"hotkeyDraft.2\":{\"string\":\"Ctrl+Opt+L\"}}\n";

void seedUserSuite(const Sandbox& machine) {
  // The directory has to exist first, because ofstream does not create it. The temporary stream
  // closes at the end of its statement, so the text is in the file before a probe starts.
  std::filesystem::create_directories(machine.defaultsDir());
  std::ofstream(machine.suiteFile("dev.vesk.settings"), std::ios::binary) << kUserSuiteText;
}

// The status is matched with a space after it. "OK  " is padded to the width of "FAIL", so a row
// begins with "OK" and three spaces, and a closing line that begins with "OK:" is not counted.
int countRows(const std::vector<std::string>& lines, const std::string& status) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(status + " ", 0) == 0;
  return n;
}

TEST(ConfigTraceProbe, EveryWriteReachesTheDetectorAndOneSuiteStays) {
  Sandbox machine;
  seedUserSuite(machine);
  const auto r = runProbe(machine, {"--config-trace"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = outputLines(r.out);
  EXPECT_EQ(countRows(lines, "OK  "), 5) << r.out;
  EXPECT_EQ(countRows(lines, "FAIL"), 0) << r.out;
  // Each text is looked up on its own, so their order is not checked. The last one is a single
  // string, so its lines must follow one another. There 900 ms is stored and 220 ms is in force,
  // the difference this check allows, and the reported figure is left open.
  for (const char* text :
       {"one DetectorConfig, written by AppSettings, read by the live detector\n\n",
        "OK   gate window: panel wrote 240 ms, detector has 240 ms\n",
        "OK   sensitivity: panel wrote 1.35, detector has 1.35\n",
        "OK   calibrated threshold: panel wrote 0.567, detector has 0.567\n",
        "OK   armed counts after binding single tap: panel wrote [1, 2], detector has [1, 2]\n",
        "OK   armed counts after unbinding single tap: panel wrote [2], detector has [2]\n",
        "\nclamped-on-write check (these two are allowed to differ):\n"
        "  stored max inter-tap   : 900 ms\n"
        "  in force               : 220 ms\n"
        "  confirm window         : 220 ms\n"
        "  reported: maxInterTapNs: "}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
  EXPECT_EQ(lines.back(), "OK: every panel write reached the running detector.");
  EXPECT_EQ(lines[lines.size() - 2], "");
  // The name ends in a random part, so the suite can only be found by its prefix. This probe
  // leaves its suite behind; the draft-migration probe below must not.
  EXPECT_EQ(machine.suitesWithPrefix("dev.vesk.configtrace.").size(), 1u);
  EXPECT_EQ(vesk::testing::readFile(machine.suiteFile("dev.vesk.settings")), kUserSuiteText);

  // A second run leaves a second suite of its own.
  ASSERT_EQ(runProbe(machine, {"--config-trace"}).status, 0);
  EXPECT_EQ(machine.suitesWithPrefix("dev.vesk.configtrace.").size(), 2u);
}

TEST(CalibrationConfigProbe, CancelNeverPersistsTheDerivedConfig) {
  Sandbox machine;
  seedUserSuite(machine);
  const auto r = runProbe(machine, {"--calibration-config-probe"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = outputLines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  // Stored and effective values start out equal at 0.032, the baseline that the next line must
  // return to after a cancel.
  EXPECT_EQ(lines[0], "before: stored default=0.032 engine.effective=0.032");
  EXPECT_EQ(countRows(lines, "OK  "), 4) << r.out;
  EXPECT_EQ(lines[1], "OK   cancel keeps the stored config: stored default=0.032 (had 0.032)");
  // The cancel must not put back everything as it was when calibration began: a sensitivity
  // written in between has to stay.
  EXPECT_EQ(lines[3], "OK   stored write during calibration survives cancel: stored sensitivity=1.35");
  // The derived threshold depends on the calibration, so the number after the equals sign is not
  // fixed.
  EXPECT_EQ(lines[4].rfind("OK   cancel with the resonator on hands the detector the derived threshold: in force=", 0), 0u);
  EXPECT_EQ(lines[6], "OK: calibration restores the stored config, never the derived one.");
  EXPECT_EQ(machine.suitesWithPrefix("dev.vesk.calibrationconfigprobe.").size(), 1u);
  EXPECT_EQ(vesk::testing::readFile(machine.suiteFile("dev.vesk.settings")), kUserSuiteText);
}

TEST(DraftMigrationProbe, OldBuildDraftsSeedTheDoubleTapRowAndNoSuiteStays) {
  Sandbox machine;
  seedUserSuite(machine);
  const auto r = runProbe(machine, {"--draft-migration-probe"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = outputLines(r.out);
  ASSERT_EQ(lines.size(), 11u) << r.out;
  // The last line begins with "OK:" and is not among the nine.
  EXPECT_EQ(countRows(lines, "OK  "), 9) << r.out;
  EXPECT_EQ(lines[0], "OK   A bound shortcut survives: action={\"kind\":\"shortcut\",\"name\":\"Notes\"}");
  EXPECT_EQ(lines[3], "OK   B bare shortcutDraft seeds count 2: shortcutDraft(for: 2)=\"Notes\" (want \"Notes\")");
  // Count 1 shows its own combination, so the bare key feeds only the double-tap row.
  EXPECT_EQ(lines[5], "OK   C bare key does not leak into count 1: hotkeyDraft(for: 1)=Ctrl+Opt+Cmd+;");
  EXPECT_EQ(lines[8], "OK   D fresh shortcut draft is empty: \"\"");
  EXPECT_EQ(lines[10], "OK: old-build drafts seed the double-tap row.");
  EXPECT_TRUE(machine.suitesWithPrefix("dev.vesk.draftmigrationprobe.").empty());
  EXPECT_EQ(vesk::testing::readFile(machine.suiteFile("dev.vesk.settings")), kUserSuiteText);
}

// In process: a per-count key seeded into scenario A overrides the bare draft, so its check
// fails; the run reports it, goes on with every other check and still removes all four suites.
TEST(DraftMigrationRun, AFailingCheckIsReportedAndNoSuiteStays) {
  // This run happens in the test process itself, so the two variables set next must point it at
  // the sandbox before any suite is opened. Nothing here resets them afterwards.
  Sandbox machine;
  ::setenv("XDG_CONFIG_HOME", (machine.root() / "config").c_str(), 1);
  ::setenv("VESK_SIM_DIR", (machine.root() / "sim").c_str(), 1);
  std::vector<std::string> rows;
  std::vector<std::string> seededSuites;
  // The first callback receives each finished row. The second gets each scenario's suite before
  // its checks run, which is why a key written there can change the outcome. The return value is
  // the number of failed checks.
  const int failures = vesk::Diagnostics::runDraftMigrationScenarios(
      [&](const std::string& row) { rows.push_back(row); },
      [&](char scenario, vesk::platform::Defaults& suite) {
        // The names are kept because the suites themselves are gone once the run returns.
        seededSuites.push_back(suite.name());
        if (scenario == 'A') suite.setString("hotkeyDraft.2", "Ctrl+Opt+L");
      });
  EXPECT_EQ(failures, 1);
  // Ten rows, against the eleven lines of the executable, whose last line is the summary. One
  // failure in scenario A must not cut the rest short.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[1], "FAIL A bare hotkeyDraft seeds count 2: hotkeyDraft(for: 2)=Ctrl+Opt+L (want Ctrl+Opt+K)");
  EXPECT_EQ(countRows(rows, "OK  "), 8);
  // One suite for each of the scenarios A to D.
  ASSERT_EQ(seededSuites.size(), 4u);
  for (const auto& name : seededSuites) {
    // Checking the prefix first gives the last check its meaning: a suite under another name would
    // escape the search by prefix.
    EXPECT_EQ(name.rfind("dev.vesk.draftmigrationprobe.", 0), 0u) << name;
    EXPECT_FALSE(std::filesystem::exists(machine.suiteFile(name))) << name;
  }
  EXPECT_TRUE(machine.suitesWithPrefix("dev.vesk.draftmigrationprobe.").empty());
}

}  // namespace
