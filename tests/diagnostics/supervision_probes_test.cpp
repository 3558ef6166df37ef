// The reacquire, sleep-gate and permissions probes through the real executable on a throwaway
// simulated machine: verdicts on a healthy machine, and what a missing grant changes.
#include <gtest/gtest.h>

#include <string>

#include "RealProcess.hpp"

namespace {

using namespace std::chrono_literals;
using vesk::testing::StdoutTo;
using vesk::testing::Sandbox;
using vesk::testing::runProbe;

// Compared byte for byte as part of the start of the output, so its line breaks and indentation
// are part of the expectation. The healthy run above all must not print it, which its search for
// "NOTE:" checks.
const std::string kReacquireNote =
    "NOTE: not both granted. start() still publishes `permissions` and\n"
    "      `status` before it gives up, which is the write this probe is\n"
    "      about \u2014 but the sensor and the keystroke gate are never\n"
    "      reached, so the NSEvent counter cannot rise. Grant both for\n"
    "      the full picture.\n";

TEST(ReacquireProbe, HealthyMachineIsCleanAliveAndSettled) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--reacquire-probe", "2"}, 120s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // rfind with position 0 looks at the start of the string and nowhere else, so this is a prefix
  // test. The prefix stops after "2 reacquires, " because what follows depends on the run.
  EXPECT_EQ(r.out.rfind("permissions: accessibility=true inputMonitoring=true\n\n  2 reacquires, ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("NOTE:"), std::string::npos);
  // The gap line is matched by its label because its value is a measurement. The two counters
  // include the newline, which pins them to exactly 0.
  for (const char* text : {"  worst gap between main-thread ticks  ", "  @Published lifecycle work off main   0\n",
                           "  NSEvent monitor calls off main       0\n", "  sensor queue wedged for 4 s:\n",
                           "  13 Enable-detection toggles against a wedged sensor:\n    status once it cleared               off\n"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
  const std::string verdicts =
      "\n  CLEAN: every published write and every AppKit call stayed on main\n"
      "  ALIVE: the main thread never waited on the sensor\n"
      "  SETTLED: the last toggle won, not the slowest sensor call\n";
  // Without this guard a shorter output would make the unsigned subtraction below wrap, and substr
  // would throw instead of showing what was printed.
  ASSERT_GE(r.out.size(), verdicts.size());
  EXPECT_EQ(r.out.substr(r.out.size() - verdicts.size()), verdicts) << r.out;
  // The user's suite is read, never written.
  EXPECT_TRUE(machine.suitesWithPrefix("dev.vesk.settings").empty());
}

// Zero reacquires keep the run short and make the measured values predictable, while the later
// parts of the probe still have to run.
TEST(ReacquireProbe, MissingGrantAddsTheNoteAndGoesOn) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"revoke", "input"}), 0);
  const auto r = runProbe(machine, {"--reacquire-probe", "0"});
  // Asks for an exit status of some value, not for a particular one. The text checks below carry
  // the expectation.
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(r.out.rfind("permissions: accessibility=true inputMonitoring=false\n" + kReacquireNote + "\n  0 reacquires, 0 main",
                        0),
            0u)
      << r.out;
  // With no reacquire there is no gap to measure, so here even the value is fixed at 0.0.
  EXPECT_NE(r.out.find("  worst gap between main-thread ticks  0.0 ms\n"), std::string::npos) << r.out;
  // The toggle verdict comes last in the output, so finding it shows that the missing grant did
  // not end the probe early.
  EXPECT_NE(r.out.find("  SETTLED: "), std::string::npos) << r.out;
}

TEST(SleepGateProbe, SleepGatesTheDetectorOnAHealthyMachine) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--sleep-gate-probe"}, 120s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = vesk::testing::outputLines(r.out);
  ASSERT_EQ(lines.size(), 15u) << r.out;
  EXPECT_EQ(lines[0], "permissions: accessibility=true inputMonitoring=true");
  EXPECT_EQ(lines[1], "healthy queue, willSleep, 1 s:");
  EXPECT_EQ(lines[2], "  armed: status=running inputTapActive=true");
  // The prefix ends before the measured advance, which differs from run to run.
  EXPECT_EQ(lines[3].rfind("  status=off inputTapActive=false detector timeline advanced ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "sensor queue wedged 3 s, willSleep, 2 s:");
  EXPECT_EQ(lines[7], "control: sensor queue wedged 3 s, setEnabled(false), 2 s:");
  EXPECT_EQ(lines[10], "");
  // The three summary rows repeat the runs in order, and their measured columns are left out of
  // the comparison.
  EXPECT_EQ(lines[11].rfind("  healthy willSleep   ", 0), 0u);
  EXPECT_EQ(lines[12].rfind("  wedged  willSleep   ", 0), 0u);
  EXPECT_EQ(lines[13].rfind("  wedged  off switch  ", 0), 0u);
  EXPECT_EQ(lines[14], "  GATED: sleep stops feeding the detector as fast as the off switch");
}

TEST(SleepGateProbe, RevokedGrantMeasuresNothing) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"revoke", "accessibility"}), 0);
  const auto r = runProbe(machine, {"--sleep-gate-probe"});
  ASSERT_EQ(r.status, 2) << r.out << r.err;
  // Comparing the whole output, not a prefix, also proves that no measurement was printed after
  // the note.
  EXPECT_EQ(r.out,
            "permissions: accessibility=false inputMonitoring=true\n"
            "NOTE: not both granted, so the sensor is never opened and there is\n"
            "      no stream to measure. Grant both and rerun.\n");
}

// Both grants are present here, so the probe gets past the permission check and stops at the
// engine's state. It ends with the same status 2 as a missing grant.
TEST(SleepGateProbe, EngineThatNeverRunsEndsAfterTheFirstArmedLine) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"sensor", "absent"}), 0);
  const auto r = runProbe(machine, {"--sleep-gate-probe"});
  ASSERT_EQ(r.status, 2) << r.out << r.err;
  const auto lines = vesk::testing::outputLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1], "healthy queue, willSleep, 1 s:");
  // The match ends at the open parenthesis, leaving the reason inside it free to change.
  EXPECT_EQ(lines[2].rfind("  armed: status=sensorLost(", 0), 0u) << lines[2];
}

// Starts with the empty line after the "bundle" line and ends with the table's header, so a test
// can append the first row directly.
const std::string kIdentityTail =
    "\n"
    "A grant is keyed to this binary's signature. Replace the app and the\n"
    "switch in System Settings belongs to the copy you replaced.\n"
    "\n"
    "Started from a terminal, this reads YOUR TERMINAL's grants: macOS credits\n"
    "a permission to whichever process was responsible for the launch. The\n"
    "reading that describes Vesk is the one the first-run window shows when\n"
    "you open Vesk.app itself.\n"
    "\n"
    "t       Input Monitoring    Accessibility\n";

TEST(PermissionsProbe, ASingleReadingOnAGrantedMachine) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--permissions"}, 60s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The expected path has its symbolic links resolved, so a build directory reached through a link
  // still compares equal to what the probe prints.
  const std::string exe = std::filesystem::canonical(VESK_BINARY).string();
  // The prefix stops after "built    " because the value there changes with the build.
  EXPECT_EQ(r.out.rfind("binary   " + exe + "\nbuilt    ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nbundle   none at " + std::filesystem::path(exe).parent_path().string() + "\n" + kIdentityTail +
                       "0s      granted             granted\n\nREADY: both granted, Vesk can arm.\n"),
            std::string::npos)
      << r.out;
}

TEST(PermissionsProbe, ARevokeDuringTheWatchShowsAsARowAndDecidesTheVerdict) {
  Sandbox machine;
  // Uses Child instead of runProbe because the grant has to change while the probe is still
  // running.
  vesk::testing::Child vesk(machine, {VESK_BINARY, "--permissions", "3"}, "vesk");
  ASSERT_TRUE(vesk.started());
  // Waiting for the 0 s row makes sure the first reading was taken with both grants. A revoke
  // before it would leave no change for the watch to show.
  ASSERT_TRUE(vesk.waitForOutput("0s      granted             granted\n", 30s)) << vesk.out();
  ASSERT_EQ(machine.sim({"revoke", "accessibility"}), 0);
  const auto status = vesk.wait(60s);
  ASSERT_EQ(status, 1) << vesk.out() << vesk.err();
  const std::string out = vesk.out();
  // Cuts away the identity text, so that the line numbers below count from the 0 s row.
  const auto table = out.find("0s      granted             granted\n");
  ASSERT_NE(table, std::string::npos);
  const std::string after = out.substr(table);
  const auto lines = vesk::testing::outputLines(after);
  // 0 s, the change at 1 s or 2 s or 3 s, the closing row at 3 s, an empty line, the verdict.
  ASSERT_EQ(lines.size(), 5u) << after;
  // Searches inside the row because the second at which the change is noticed is not fixed.
  EXPECT_NE(lines[1].find("granted             not granted"), std::string::npos) << after;
  EXPECT_EQ(lines[2], "3s      granted             not granted");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "Accessibility is not granted to THIS binary. Same two remedies.");
}

// With both grants gone the remedies are written out once, under Input Monitoring, and the
// Accessibility line refers back to them.
TEST(PermissionsProbe, MissingInputMonitoringGivesBothRemedies) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"revoke", "all"}), 0);
  const auto r = runProbe(machine, {"--permissions", "0.5"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  const std::string tail =
      "0s      not granted         not granted\n"
      "\n"
      "Input Monitoring is not granted to THIS binary.\n"
      "  If its switch is already on: quit Vesk and open it again. macOS\n"
      "  fixed this answer when the process started.\n"
      "  If it is still not granted after that: the list holds an older copy.\n"
      "  Take Vesk out of the list with the minus button, then add this one.\n"
      "Accessibility is not granted to THIS binary. Same two remedies.\n";
  // The same guard as in the healthy reacquire test: it keeps the subtraction below from wrapping
  // on a short output.
  ASSERT_GE(r.out.size(), tail.size());
  // Below one second: the 0 s row only, no closing row.
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

}  // namespace
