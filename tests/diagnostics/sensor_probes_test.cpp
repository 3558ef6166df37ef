// The sensor-cycle, sensor-property and haptic probes through the real executable on a
// throwaway simulated machine, in each of the sensor's modes that matter to them.
#include <gtest/gtest.h>

#include <string>

#include "RealProcess.hpp"

namespace {

using namespace std::chrono_literals;
using vesk::testing::StdoutTo;
using vesk::testing::Sandbox;
using vesk::testing::runProbe;

TEST(SensorCyclesProbe, HealthySensorLeaksNothing) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--sensor-cycles", "20"});
  // Stopping here on a wrong status prints both streams and keeps the later lines from indexing
  // into output that is not there.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = vesk::testing::outputLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // rfind with position 0 looks for a match at the very start only, so a result of 0 means "begins
  // with". The port counts that follow vary and are left open.
  EXPECT_EQ(lines[0].rfind("  20 cycles after warm-up: mach ports ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("(+0.00 per cycle)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "  no meaningful leak");
  EXPECT_EQ(r.err, "");
}

TEST(SensorCyclesProbe, LeakingSensorIsCaught) {
  Sandbox machine;
  // The sensor's mode is set before the probe starts, so the probe meets it from its first start
  // on.
  ASSERT_EQ(machine.sim({"sensor", "leak"}), 0);
  const auto r = runProbe(machine, {"--sensor-cycles", "20"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  // The searched text spans the line break, so the verdict has to follow directly after the rate.
  EXPECT_NE(r.out.find("(+1.00 per cycle)\n  LEAKING\n"), std::string::npos) << r.out;
}

TEST(SensorCyclesProbe, RefusedStartEndsWithTheFailureLineInTheWarmUp) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"sensor", "refuse"}), 0);
  // Through a pipe: the buffered failure line still arrives before the process is gone.
  const auto r = runProbe(machine, {"--sensor-cycles", "20"}, 60s, StdoutTo::pipe);
  // Status 1 is also the leak verdict, so the text has to tell the two apart. A single line shows
  // that no report follows the failed start.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("cycle 0: start failed: ", 0), 0u) << r.out;
  EXPECT_EQ(vesk::testing::outputLines(r.out).size(), 1u) << r.out;
}

TEST(SensorCyclesProbe, TheOptionTableOrderDecidesAndNoCyclesStillWarmUp) {
  Sandbox machine;
  // --emit-probe comes first on the command line, yet the sensor probe answers, so the order of
  // the arguments does not decide. The 0 is accepted as a count and reported as such.
  const auto r = runProbe(machine, {"--emit-probe", "5", "--sensor-cycles", "0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("  0 cycles after warm-up: mach ports ", 0), 0u) << r.out;
}

TEST(SensorPropertiesProbe, ListsTheAnsweredKeysAndTheCount) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--sensor-props"}, 60s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("  ReportInterval         = 1250\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  Product                = "), std::string::npos) << r.out;
  // The text is compared with the very end of the output, so nothing may come after it.
  const std::string tail =
      " of 29 candidate keys returned a value.\n"
      "  Keys absent here are not necessarily unsupported \u2014 there is no\n"
      "  enumeration API, so this can only report what it thought to ask.\n";
  // Without this check the subtraction below could wrap around on short output, and substr would
  // throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  // The leading blank line separates the listed keys from the count, so the 3 cannot be the tail
  // of a larger number such as 13.
  EXPECT_NE(r.out.find("\n\n  3 of 29"), std::string::npos) << r.out;
}

TEST(SensorPropertiesProbe, RefusedStartIsStatusOne) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"sensor", "refuse"}), 0);
  const auto r = runProbe(machine, {"--sensor-props"});
  // A refused start gives status 1 here, while the haptic probe below answers a sensor that cannot
  // start with 2.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("could not start sensor: ", 0), 0u) << r.out;
}

TEST(HapticProbe, OnePatternStaysInTheNoiseAndOneRegisters) {
  Sandbox machine;
  // Through a pipe: every line of the report arrives, in order, before the exit.
  const auto r = runProbe(machine, {"--haptic-probe"}, 120s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = vesk::testing::outputLines(r.out);
  ASSERT_EQ(lines.size(), 12u) << r.out;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "TAPTIC ENGINE PROBE \u2014 inside a real NSApplication, accelerometer open");
  EXPECT_EQ(lines[2].rfind("  samples            ", 0), 0u);
  // The label with its padding is 21 characters long, so the number starts there. More than 2000
  // is the least the report accepts.
  EXPECT_GT(std::stoi(lines[2].substr(21)), 2000);
  // The measured values differ from run to run, so only their size is fixed: a floor below 0.01 g,
  // and a session maximum below 0.1 g on the next line.
  EXPECT_EQ(lines[3].rfind("  resting floor      0.00", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("  session max        0.0", 0), 0u) << lines[4];
  // Each pattern name is padded to 13 characters, and the three rows keep this order, which lets
  // the checks below pick them by index.
  EXPECT_EQ(lines[6].rfind("  generic      peak in window  ", 0), 0u) << lines[6];
  EXPECT_EQ(lines[7].rfind("  alignment    peak in window  ", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8].rfind("  levelChange  peak in window  ", 0), 0u) << lines[8];
  // The alignment tick is the weakest pattern, the level change the strongest.
  EXPECT_NE(lines[7].find("nothing above noise"), std::string::npos) << r.out;
  EXPECT_NE(lines[8].find("REGISTERS"), std::string::npos) << r.out;
  EXPECT_EQ(lines[10], "  A deliberate finger tap on this chassis runs a few tenths of a g.");
  EXPECT_EQ(lines[11], "  Anything under about 6x the floor is not a usable stimulus.");
}

TEST(HapticProbe, SilentSensorMeasuresNothing) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"sensor", "silent"}), 0);
  const auto r = runProbe(machine, {"--haptic-probe"});
  // This sensor starts but delivers nothing, so the run gets as far as the report, which then
  // consists of the single line compared below.
  ASSERT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "too few samples (0)\n");
}

TEST(HapticProbe, SensorThatCannotStartMeasuresNothing) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"sensor", "absent"}), 0);
  const auto r = runProbe(machine, {"--haptic-probe"});
  ASSERT_EQ(r.status, 2) << r.out << r.err;
  // The same status 2 as for a silent sensor, told apart by the text.
  EXPECT_EQ(r.out.rfind("accelerometer failed: ", 0), 0u) << r.out;
}

}  // namespace
