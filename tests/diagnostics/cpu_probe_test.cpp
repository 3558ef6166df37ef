// The tap-monitor CPU probe: its verdict bounds on chosen rates, and the real executable with
// the real settings window on a throwaway simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RealProcess.hpp"
#include "diagnostics/CpuProbeReport.hpp"

namespace {

using namespace std::chrono_literals;
using vesk::Diagnostics::cpuVerdict;
using vesk::testing::StdoutTo;
using vesk::testing::Sandbox;
using vesk::testing::outputLines;
using vesk::testing::runProbe;

// Both bounds are inclusive: 20.0 polls a second open and 1.0 closed still pass. They are judged
// independently, so 19.9 open with 30.0 closed yields both complaints, SUSPECT first, and the OK
// line appears when neither bound is broken. One complaint or two, the status is 1.
TEST(CpuVerdict, TheOpenAndClosedBounds) {
  struct Case {
    double open, closed;
    std::vector<std::string> lines;
    int status;
  };
  const std::string suspect19 =
      "SUSPECT: the panel was open but barely polled (19.9/s). The probe may not have rendered the window, so phase 3 "
      "proves nothing.";
  const std::vector<Case> cases = {
      {20.0, 1.0, {"OK: the monitor polls only while the panel is on screen (20.0/s open, 1.0/s closed)."}, 0},
      {60.0, 0.0, {"OK: the monitor polls only while the panel is on screen (60.0/s open, 0.0/s closed)."}, 0},
      {60.0, 1.5, {"LEAK: the monitor is still polling 1.5 times a second with the panel closed."}, 1},
      {19.9, 0.0, {suspect19}, 1},
      {19.9, 30.0, {suspect19, "LEAK: the monitor is still polling 30.0 times a second with the panel closed."}, 1},
      // An interval of 0 reads as 0 everywhere.
      {0.0,
       0.0,
       {"SUSPECT: the panel was open but barely polled (0.0/s). The probe may not have rendered the window, so phase 3 "
        "proves nothing."},
       1},
  };
  for (const Case& c : cases) {
    const auto r = cpuVerdict(c.open, c.closed);
    // Whole vectors are compared, so an extra line, a missing one or a changed order fails as well
    // as a changed text.
    EXPECT_EQ(r.lines, c.lines) << c.open << " " << c.closed;
    EXPECT_EQ(r.status, c.status) << c.open << " " << c.closed;
  }
}

// Runs the three phases for real and holds the printed rates to the bounds that the verdict table
// above checks on chosen numbers.
TEST(CpuProbe, TheMonitorPollsOnlyWhileTheWindowIsOnScreen) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--cpu-probe", "3"}, 180s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = outputLines(r.out);
  // The checks below index up to lines[9], so a shorter output has to stop the test here.
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[0], "permissions: accessibility=true inputMonitoring=true");
  EXPECT_EQ(lines[1], "detection enabled: true");
  EXPECT_EQ(lines[2], "sampling 3.0 s per phase, CPU as % of one core");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "phase                     CPU%   monitor polls/s");
  // The CPU figure is parsed just to reach the polling column behind it. No bound is put on it,
  // since it depends on the machine's load.
  double cpu = 0, never = -1, open = -1, closed = -1;
  // A space in a sscanf format matches any amount of white space, so column padding does not
  // matter. A result of 2 means that the row's label matched and both numbers were read.
  ASSERT_EQ(std::sscanf(lines[5].c_str(), "1. panel never opened  %lf %lf", &cpu, &never), 2) << lines[5];
  ASSERT_EQ(std::sscanf(lines[6].c_str(), "2. panel open          %lf %lf", &cpu, &open), 2) << lines[6];
  ASSERT_EQ(std::sscanf(lines[7].c_str(), "3. panel closed again  %lf %lf", &cpu, &closed), 2) << lines[7];
  // Exact equality is right here: before the window is built there is no poll to count, and a
  // count of zero gives a rate of exactly zero.
  EXPECT_EQ(never, 0.0);
  EXPECT_GE(open, 20.0);
  EXPECT_LE(closed, 1.0);
  EXPECT_NE(lines[5].find("   window not built yet"), std::string::npos) << lines[5];
  EXPECT_NE(lines[6].find("   polling=true visible=true"), std::string::npos) << lines[6];
  EXPECT_NE(lines[7].find("   polling=false visible=false"), std::string::npos) << lines[7];
  EXPECT_EQ(lines[8], "");
  // The measured rates follow the parenthesis and differ from run to run, so the comparison stops
  // there.
  EXPECT_EQ(lines[9].rfind("OK: the monitor polls only while the panel is on screen (", 0), 0u) << lines[9];
}

TEST(CpuProbe, MissingGrantsOnlyAddTheNote) {
  Sandbox machine;
  // The grant is taken away before the probe starts, so its very first line already reports it.
  ASSERT_EQ(machine.sim({"revoke", "input"}), 0);
  const auto r = runProbe(machine, {"--cpu-probe", "1"}, 180s);
  // The test asks for an exit status but not for a particular one; what matters here is the text.
  ASSERT_TRUE(r.status.has_value()) << r.out;
  EXPECT_EQ(r.out.rfind("permissions: accessibility=true inputMonitoring=false\n"
                        "NOTE: not both granted, so the sensor will not start. The monitor timer,\n"
                        "      which is what this probe is about, runs either way \u2014 but the\n"
                        "      absolute numbers are lower than a fully armed app.\n"
                        "detection enabled: true\n",
                        0),
            0u)
      << r.out;
  // The row of the last phase shows that the probe went on through its phases in spite of the
  // missing grant.
  EXPECT_NE(r.out.find("3. panel closed again"), std::string::npos) << r.out;
}

}  // namespace
