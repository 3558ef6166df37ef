// The emit, latency and live-emit probes: their bars and percentile rows on chosen numbers,
// and each probe through the real executable on a throwaway simulated machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RealProcess.hpp"
#include "diagnostics/EmitterProbeReport.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vesk::Diagnostics;
using vesk::testing::StdoutTo;
using vesk::testing::Sandbox;
using vesk::testing::outputLines;
using vesk::testing::runProbe;

TEST(EmitProbeReport, RowsUseTheTruncatingRuleInMilliseconds) {
  EXPECT_EQ(latencyRow("emit()      (blocking) ", {}), "emit()      (blocking)    0.000 ms   0.000 ms   0.000 ms");
  // n = 4: p50 takes index 1, p95 index 2.
  EXPECT_EQ(latencyRow("x", {4'000'000, 1'000'000, 3'000'000, 2'500'000}), "x   2.500 ms   3.000 ms   4.000 ms");
}

TEST(EmitProbeReport, OneSamplePeriodIsTheBar) {
  EXPECT_TRUE(queuedHandoffWithinSamplePeriod({}));
  EXPECT_TRUE(queuedHandoffWithinSamplePeriod({10, 1'256'000}));
  EXPECT_FALSE(queuedHandoffWithinSamplePeriod({10, 1'256'001}));
}

TEST(LatencyProbeReport, SumOfThePercentilesAgainstTheBar) {
  const auto pass = latencySections({220.0}, {30.0}, {250.0});
  EXPECT_EQ(pass.at(10), "  A + B at p95         250.0 ms   PRD bar 250 ms  ->  PASS");
  const auto fail = latencySections({220.0}, {30.5}, {251.0});
  EXPECT_EQ(fail.at(10), "  A + B at p95         250.5 ms   PRD bar 250 ms  ->  FAIL");
  // Rounding rule: n = 4, q = 0.5 takes index 2.
  const auto four = latencySections({1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4});
  EXPECT_EQ(four.at(2), "     p50 3.0 ms   p95 4.0 ms");
  EXPECT_EQ(four.at(7), "     p50 3.00 ms   p95 4.00 ms   max 4.00 ms");
}

TEST(LatencyProbeReport, TheSyntheticTapsStartAtOneAndAHalfAndOnePointSixFiveSeconds) {
  EXPECT_FLOAT_EQ(syntheticDoubleTapSample(0).z, -0.9796f);
  EXPECT_FLOAT_EQ(syntheticDoubleTapSample(1'500'000'000).x, 0.0f);
  const auto inFirst = syntheticDoubleTapSample(1'501'000'000);
  EXPECT_GT(inFirst.x, 0.2f);
  EXPECT_FLOAT_EQ(inFirst.z, static_cast<float>(2.0 * inFirst.x - 0.9796));
  EXPECT_FLOAT_EQ(syntheticDoubleTapSample(1'600'000'000).x, 0.0f);
  EXPECT_GT(syntheticDoubleTapSample(1'651'000'000).x, 0.2f);
}

TEST(EmitProbe, TwoThousandEmitsStayBalancedAndTheVerdictFollowsTheWorstHandOff) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--emit-probe", "2000"}, 180s, StdoutTo::pipe);
  const auto lines = outputLines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out << r.err;
  EXPECT_EQ(lines[0], "cost to the calling thread, 2000 iterations");
  EXPECT_EQ(lines[1], "one accelerometer sample period = 1.256 ms");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "path                       p50        p95        max");
  EXPECT_EQ(lines[4].rfind("emit()      (blocking) ", 0), 0u);
  double p50 = -1, p95 = -1, worst = -1;
  ASSERT_EQ(std::sscanf(lines[5].c_str(), "emitAsync() (detector) %lf ms %lf ms %lf ms", &p50, &p95, &worst), 3)
      << lines[5];
  // The typical hand-off is a push onto a queue, far inside a sample period even under
  // sanitizers; only the worst of 2000 is at the mercy of a shared machine's scheduler.
  EXPECT_LT(p50, 0.5) << lines[5];
  long pairs = -1, unbalanced = -1, downs = -1, ups = -1;
  ASSERT_EQ(std::sscanf(lines[7].c_str(), "pairs completed %ld, unbalanced %ld, downs %ld, ups %ld", &pairs, &unbalanced,
                        &downs, &ups),
            4)
      << lines[7];
  EXPECT_EQ(unbalanced, 0);
  EXPECT_GE(pairs, 2000);
  // Queued emits are still being posted when the statistics are read: at most one in flight.
  EXPECT_LE(downs - ups, 1);
  // The verdict is the probe's reading of its own worst figure, which is printed truncated to a
  // microsecond: strictly below the bar passes, strictly above fails, on it may go either way.
  if (worst < 1.256) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines[8], "OK: the detector path costs a fraction of a sample period.");
  } else if (worst > 1.256) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(lines[8], "FAIL: worst detector-path handoff exceeded one sample period.");
  } else {
    EXPECT_EQ(r.status, lines[8].rfind("OK: ", 0) == 0 ? 0 : 1) << r.out;
  }
  // Nothing reached the simulated machine: the poster only records.
  EXPECT_FALSE(std::filesystem::exists(machine.root() / "sim" / "events.jsonl"));
}

TEST(EmitProbe, NoIterationsPrintsZerosAndPasses) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--emit-probe", "0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("emit()      (blocking)    0.000 ms   0.000 ms   0.000 ms\n"
                       "emitAsync() (detector)    0.000 ms   0.000 ms   0.000 ms\n\n"
                       "pairs completed 0, unbalanced 0, downs 0, ups 0\n"
                       "OK: the detector path costs a fraction of a sample period.\n"),
            std::string::npos)
      << r.out;
}

TEST(LatencyProbe, TenRunsAreMeasuredAndTheVerdictFollowsTheSum) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--latency-probe", "10"}, 180s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = outputLines(r.out);
  ASSERT_GE(lines.size(), 15u) << r.out;
  EXPECT_EQ(lines[1], "END-TO-END LATENCY \u2014 second onset to observed key event");
  EXPECT_EQ(lines[2], "  runs                 10");
  // A run whose key event the tap has not seen 300 ms after the decision is left unmeasured,
  // which a loaded machine can cause; the count and its complement must agree all the same.
  int measured = -1, missed = -1;
  ASSERT_EQ(std::sscanf(lines[3].c_str(), "  measured             %d   (%d produced no observed event)", &measured,
                        &missed),
            2)
      << lines[3];
  EXPECT_GE(measured, 1);
  EXPECT_EQ(measured + missed, 10);
  double a50 = 0, a95 = 0, sum = 0;
  ASSERT_EQ(std::sscanf(lines[6].c_str(), "     p50 %lf ms   p95 %lf ms", &a50, &a95), 2) << lines[6];
  // The detector decides one confirm window (220 ms) after the second onset, to a sample: this
  // is sample time, so no load moves it.
  EXPECT_NEAR(a50, 220.0, 2.0);
  EXPECT_NEAR(a95, 220.0, 2.0);
  double b50 = 0, b95 = 0, bMax = 0;
  ASSERT_EQ(std::sscanf(lines[11].c_str(), "     p50 %lf ms   p95 %lf ms   max %lf ms", &b50, &b95, &bMax), 3)
      << lines[11];
  EXPECT_LE(b50, b95);
  EXPECT_LE(b95, bMax);
  char verdict[8] = {};
  ASSERT_EQ(std::sscanf(lines[14].c_str(), "  A + B at p95 %lf ms   PRD bar 250 ms  ->  %7s", &sum, verdict), 2)
      << lines[14];
  // The hand-off is wall clock, at the mercy of a shared machine: the test holds the probe to
  // its own sum and bar, not to the machine's speed.
  EXPECT_NEAR(sum, a95 + b95, 0.11);
  EXPECT_STREQ(verdict, sum <= 250.0 ? "PASS" : "FAIL");
  EXPECT_EQ(lines.back(), "  detected, and how accurately its onset is located, need recordings.");
  // The probe's combination went out tagged and balanced.
  const std::string events = vesk::testing::readFile(machine.root() / "sim" / "events.jsonl");
  EXPECT_NE(events.find("\"key_code\":106"), std::string::npos);
}

TEST(LatencyProbe, WithoutAccessibilityNothingIsPosted) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"revoke", "accessibility"}), 0);
  const auto r = runProbe(machine, {"--latency-probe", "10"});
  ASSERT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "Accessibility not granted to this binary; CGEventPost would be a no-op.\n");
  EXPECT_FALSE(std::filesystem::exists(machine.root() / "sim" / "events.jsonl"));
}

TEST(LatencyProbe, NoRunsMeasuresNothing) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--latency-probe", "0"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out,
            "\nEND-TO-END LATENCY \u2014 second onset to observed key event\n"
            "  runs                 0\n"
            "  measured             0   (0 produced no observed event)\n"
            "\n"
            "  Synthetic gesture, real detector, real CGEventPost, observed by an\n"
            "  independent tap. Measures the PIPELINE. Whether a real finger tap is\n"
            "  detected, and how accurately its onset is located, need recordings.\n");
}

TEST(LiveEmitProbe, RawPostsLeaveModifiersTheEmitterNever) {
  Sandbox machine;
  const auto r = runProbe(machine, {"--live-emit-probe"}, 180s, StdoutTo::pipe);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = outputLines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[0], "trials 12 each");
  int raw = -1;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "raw CGEvent, no Vesk code : %d/12", &raw), 1) << lines[1];
  EXPECT_GT(raw, 0);
  EXPECT_EQ(lines[2], "through HotkeyEmitter     : 0/12 left flags asserted after 2 s");
  EXPECT_EQ(lines[3], "emitter pairs completed 12, unbalanced 0");
  EXPECT_EQ(lines[5], "OK: the emitter always drops the modifiers it asserted.");
  EXPECT_EQ(lines[6], "For contrast, a raw post that omits the release left them asserted " + std::to_string(raw) +
                          "/12 times \u2014 that is what this fix prevents.");
}

TEST(LiveEmitProbe, WithoutAccessibilityNothingIsPosted) {
  Sandbox machine;
  ASSERT_EQ(machine.sim({"revoke", "accessibility"}), 0);
  const auto r = runProbe(machine, {"--live-emit-probe"});
  ASSERT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "Accessibility not granted to this binary; CGEventPost would be a no-op.\n");
}

// The probes post real combinations; a signal in the middle of one, or while the raw trial's
// modifiers are still asserted, waits for the combination and releases what is held before
// the probe ends as the signal would have ended it.
TEST(KeyPostingProbes, ASignalMidCombinationLeavesNoKeyOrModifierDown) {
  struct Case {
    std::vector<std::string> args;
    int signo;
  };
  const Case cases[] = {
      {{"--live-emit-probe"}, SIGINT},   {{"--live-emit-probe"}, SIGTERM},   {{"--live-emit-probe"}, SIGHUP},
      {{"--latency-probe", "5"}, SIGINT}, {{"--latency-probe", "5"}, SIGTERM}, {{"--latency-probe", "5"}, SIGHUP},
  };
  constexpr long kModifierMask = 0x00FF0000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " and " + ::strsignal(c.signo));
    Sandbox machine;
    const auto eventsFile = machine.root() / "sim" / "events.jsonl";
    const auto events = [&] {
      std::vector<nlohmann::json> all;
      std::istringstream lines(vesk::testing::readFile(eventsFile));
      for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) all.push_back(j);
      }
      return all;
    };
    std::vector<std::string> args = {VESK_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    vesk::testing::Child probe(machine, args, "vesk");
    ASSERT_TRUE(probe.started());
    // The first key of a combination is down: signal now.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool down = false;
    while (!down && std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : events()) down = down || e.value("type", "") == "key_down";
      if (!down) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(down) << probe.out() << probe.err();
    probe.signal(c.signo);
    const auto status = probe.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + c.signo) << probe.out() << probe.err();

    int downs = 0, ups = 0;
    const auto all = events();
    for (const auto& e : all) {
      if (e.value("type", "") == "key_down") ++downs;
      if (e.value("type", "") == "key_up") ++ups;
    }
    EXPECT_EQ(downs, ups) << vesk::testing::readFile(eventsFile);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().value("flags", -1L) & kModifierMask, 0) << vesk::testing::readFile(eventsFile);
  }
}

}  // namespace
