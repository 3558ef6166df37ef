// The pieces every probe shares, tested in process: lines on descriptor 1, the percentile
// rules, pumping the main event loop, throwaway suite names; and the sensor and permissions
// probes' report arithmetic on chosen numbers.
#include "QtTestApp.hpp"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "diagnostics/PermissionsReport.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "diagnostics/SensorProbeReport.hpp"

namespace {

// Whether `text` has the shape of `pattern`: '9' a decimal digit, 'X' an upper-case hexadecimal
// digit, anything else itself.
bool hasShape(const std::string& text, const std::string& pattern) {
  // Equal lengths are settled first, so pattern[i] below is in range for each i that text has.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char p = pattern[i];
    if (p == '9') {
      if (c < '0' || c > '9') return false;
    } else if (p == 'X') {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    } else if (c != p) {
      return false;
    }
  }
  return true;
}

// GoogleTest takes ownership of the environment and sets it up before the first test runs. The
// constant exists only so that the registration happens while namespace-scope objects are
// initialised.
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

using namespace vesk;
using namespace vesk::Diagnostics;

// What line() wrote to descriptor 1 while `body` ran.
template <class F>
std::string capturedStdout(F body) {
  // The pipe's write end takes the place of descriptor 1, and its first number is then closed.
  // That leaves descriptor 1 as this function's only write end, which is what lets the read loop
  // below come to an end.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  // Nobody reads the pipe while body runs, so its output has to fit in the pipe's capacity; more
  // would block the write for good. The long-line test below uses a reader thread for that reason.
  body();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Reading starts only after descriptor 1 is pointed back at the saved one. That drops the last
  // write end, so read() returns 0 once the pipe is drained instead of waiting for more.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return out;
}

TEST(ProbeOutput, LineWritesTheTextAndOneLineFeed) {
  // An empty text is not skipped: it still produces its line feed, which is how a report gets a
  // blank line.
  EXPECT_EQ(capturedStdout([] { line(""); }), "\n");
  EXPECT_EQ(capturedStdout([] { line("abc"); }), "abc\n");
  // A text that ends in a line feed gives an empty line after it.
  EXPECT_EQ(capturedStdout([] { line("header\n"); }), "header\n\n");
  // Two calls arrive in call order, and the multi-byte dash passes through unchanged.
  EXPECT_EQ(capturedStdout([] {
              line("one");
              line("two \u2014 three");
            }),
            "one\ntwo \u2014 three\n");
}

TEST(ProbeOutput, LineLongerThanAPipeBufferArrivesWhole) {
  // A Linux pipe holds 65,536 bytes by default, so 200,001 bytes cannot go in at once: the writer
  // has to wait for space and carry on with the rest.
  const std::string big(200'000, 'x');
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string out;
  // The reader has to be running before line(big) is called, or the write would fill the pipe and
  // never return.
  std::thread reader([&] {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  });
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  line(big);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // The join comes after descriptor 1 is restored, because the reader stops only at end of file,
  // when the last write end is gone. Joining earlier would hang. It also makes out readable here
  // without a race.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(out, big + "\n");
}

TEST(ProbeOutput, FormatUsesTheCLocaleDecimalPoint) {
  // The double nearest to 1.255 lies just below it, so two decimals give 1.25 and not 1.26.
  EXPECT_EQ(format("%.2f ms", 1.255), "1.25 ms");
  EXPECT_EQ(format("%+.2f per cycle", 0.5), "+0.50 per cycle");
  EXPECT_EQ(format("%s=%d", "n", 3), "n=3");
  // The result has 601 characters, so a long text must come back whole and not be cut at some
  // fixed length.
  const std::string longer(600, 'y');
  EXPECT_EQ(format("%s!", longer.c_str()), longer + "!");
}

TEST(ProbeOutput, TruncatingPercentile) {
  // No samples give 0 here, whereas the rounding rule below gives NaN for the same input.
  EXPECT_EQ(truncatingPercentile({}, 0.5), 0);
  // With one sample n - 1 is 0, so each q lands on index 0.
  for (const double q : {0.0, 0.5, 0.95, 1.0}) EXPECT_EQ(truncatingPercentile({7}, q), 7);
  // n = 4: q (n - 1) = 1.5 truncates to 1; 0.95 * 3 = 2.85 truncates to 2.
  EXPECT_EQ(truncatingPercentile({40, 10, 30, 20}, 0.5), 20);
  EXPECT_EQ(truncatingPercentile({40, 10, 30, 20}, 0.95), 30);
  // 1.0 * 3 = 3 is the last index of the sorted 10, 20, 30, 40, so no clamp is needed at q = 1.
  EXPECT_EQ(truncatingPercentile({40, 10, 30, 20}, 1.0), 40);
}

TEST(ProbeOutput, RoundingPercentile) {
  EXPECT_TRUE(std::isnan(roundingPercentile({}, 0.5)));
  // n = 4, q = 0.5: 1.5 rounds up to index 2.
  EXPECT_EQ(roundingPercentile({4, 1, 3, 2}, 0.5), 3);
  // 0.95 * 3 = 2.85 rounds to index 3, the largest value; the truncating rule would stop at index
  // 2.
  EXPECT_EQ(roundingPercentile({4, 1, 3, 2}, 0.95), 4);
  EXPECT_EQ(roundingPercentile({4, 1, 3, 2}, 0.0), 1);
  EXPECT_EQ(roundingPercentile({5}, 0.95), 5);
}

TEST(ProbeOutput, ByCountPercentile) {
  // n = 4: floor(0.5 * 4) = 2; floor(0.95 * 4) = 3; q = 1 is held to n - 1.
  EXPECT_EQ(byCountPercentile({4, 1, 3, 2}, 0.5), 3);
  EXPECT_EQ(byCountPercentile({4, 1, 3, 2}, 0.95), 4);
  EXPECT_EQ(byCountPercentile({4, 1, 3, 2}, 1.0), 4);
}

TEST(ProbeOutput, PumpRunsTimersUntilTheDeadline) {
  bool fired = false;
  // The timer fires only if an event loop runs on this thread, so fired shows that the pump
  // handles events and does not merely sleep through the interval.
  QTimer::singleShot(50, [&] { fired = true; });
  const auto start = std::chrono::steady_clock::now();
  pumpMainRunLoop(0.25);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(fired);
  // The pump is asked for 250 ms. The lower bound allows 10 ms for timer granularity, while the
  // upper one is loose so that a busy machine does not fail the test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(240));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(ProbeOutput, ThrowawaySuiteIsThePrefixAndAnUpperCaseUuid) {
  const std::string a = throwawaySuiteName("dev.vesk.configtrace.");
  const std::string b = throwawaySuiteName("dev.vesk.configtrace.");
  // The prefix contains neither '9' nor 'X', so hasShape compares it literally; the groups of 8,
  // 4, 4, 4 and 12 digits must be in upper case.
  EXPECT_TRUE(hasShape(a, "dev.vesk.configtrace.XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) << a;
  EXPECT_NE(a, b);
}

TEST(SensorCycleReport, DividesByTheCountFromTwoCyclesOn) {
  struct Case {
    std::int64_t cycles, before, after;
    std::string first, verdict;
    int status;
  };
  // The rate is (after - before) / max(cycles, 1). The rows pin the verdict from both sides: 1/2 =
  // 0.50 is a leak and 1/3 = 0.33 is not. A falling count, (10 - 12) / 20 = -0.10, is no leak
  // either.
  const std::vector<Case> cases = {
      {0, 10, 10, "  0 cycles after warm-up: mach ports 10 -> 10  (+0.00 per cycle)", "  no meaningful leak", 0},
      // No cycles and one cycle both take the whole difference.
      {0, 10, 11, "  0 cycles after warm-up: mach ports 10 -> 11  (+1.00 per cycle)", "  LEAKING", 1},
      {1, 10, 11, "  1 cycles after warm-up: mach ports 10 -> 11  (+1.00 per cycle)", "  LEAKING", 1},
      {2, 10, 11, "  2 cycles after warm-up: mach ports 10 -> 11  (+0.50 per cycle)", "  LEAKING", 1},
      {3, 10, 11, "  3 cycles after warm-up: mach ports 10 -> 11  (+0.33 per cycle)", "  no meaningful leak", 0},
      {20, 15, 35, "  20 cycles after warm-up: mach ports 15 -> 35  (+1.00 per cycle)", "  LEAKING", 1},
      {20, 12, 10, "  20 cycles after warm-up: mach ports 12 -> 10  (-0.10 per cycle)", "  no meaningful leak", 0},
  };
  for (const Case& c : cases) {
    const ProbeReport r = sensorCycleReport(c.cycles, c.before, c.after);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], c.first);
    EXPECT_EQ(r.lines[1], c.verdict);
    EXPECT_EQ(r.status, c.status) << c.first;
  }
}

TEST(SensorCycleReport, AnUncountableDescriptorTableMeasuresNothing) {
  // A count of -1 stands for a failed count. Without a check of its own, the pair -1, -1 would
  // have a difference of 0 and read as no leak, so status 2 keeps it apart from both verdicts.
  for (const auto& [before, after] : std::vector<std::pair<std::int64_t, std::int64_t>>{{-1, -1}, {-1, 12}, {12, -1}}) {
    const ProbeReport r = sensorCycleReport(20, before, after);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_NE(r.lines[0].find("could not count open descriptors"), std::string::npos) << r.lines[0];
    EXPECT_EQ(r.lines[0].find("no meaningful leak"), std::string::npos);
  }
}

TEST(SensorCycleReport, DescriptorsOfThisProcessCanBeCounted) {
  const std::int64_t before = openDescriptorCount();
  ASSERT_GT(before, 0);
  // One more open file must raise the count by exactly one, and closing it must bring the count
  // back. A count that left a descriptor of its own open would break both comparisons.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(openDescriptorCount(), before + 1);
  ::close(fd);
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(SensorProperties, TwentyNineKeysInOrder) {
  const auto& keys = sensorPropertyKeys();
  ASSERT_EQ(keys.size(), 29u);
  EXPECT_EQ(keys.front(), "ReportInterval");
  EXPECT_EQ(keys[16], "ODR");
  EXPECT_EQ(keys.back(), "Product");
}

// Quiet samples with a burst of `g` on x at the samples listed.
std::vector<AccelSample> samplesWithBursts(std::size_t n, const std::vector<std::size_t>& bursts, float g) {
  std::vector<AccelSample> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Samples are 1.25 ms apart, so 40 samples make 50 ms and 120 make 150 ms. The haptic tests
    // below place hits and bursts by this step.
    samples[i].tNs = static_cast<std::int64_t>(i) * 1'250'000;
    samples[i].arrivalNs = samples[i].tNs;
    // Alternating noise of 0.001 g so the floor is not 0.
    samples[i].x = (i % 2 == 0) ? 0.001f : -0.001f;
    // The steady -1 g on z must not show up in the results, since the envelope measures distance
    // from the local mean.
    samples[i].z = -1.0f;
  }
  // A burst is added to the noise already there, and each listed index must be below n.
  for (std::size_t b : bursts) samples[b].x += g;
  return samples;
}

TEST(HapticReport, TooFewSamplesUpToTwoThousand) {
  const ProbeReport zero = hapticReport({}, {}, {"generic"});
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.lines, std::vector<std::string>{"too few samples (0)"});
  // 2000 samples are still too few and 2001 are enough, so the two calls fix the limit from both
  // sides.
  const ProbeReport limit = hapticReport(samplesWithBursts(2000, {}, 0), {}, {"generic"});
  EXPECT_EQ(limit.lines, std::vector<std::string>{"too few samples (2000)"});
  EXPECT_EQ(limit.status, 2);
  const ProbeReport enough = hapticReport(samplesWithBursts(2001, {}, 0), {}, {"generic"});
  EXPECT_EQ(enough.status, 0);
  EXPECT_EQ(enough.lines.at(2), "  samples            2001");
}

TEST(HapticReport, PeaksInTheWindowAfterEachHitDecideTheVerdict) {
  // Hits at samples 1000 and 2000; a strong burst 50 ms after the second, a weak one after
  // the first, and a very strong one outside every window.
  const auto samples = samplesWithBursts(3000, {1040, 2040, 2900}, 0);
  // The samples were built with g = 0, so the listed positions added nothing; each burst gets its
  // own height here. The weak one peaks near 0.004 g over a floor near 0.001 g, about 4 times and
  // below the limit of 6. The strong one reaches about 0.051 g.
  auto strong = samples;
  strong[2040].x += 0.05f;
  strong[1040].x += 0.003f;
  strong[2900].x += 0.5f;
  const std::vector<HapticHit> hits = {{"weak", samples[1000].tNs}, {"strong", samples[2000].tNs}};
  const ProbeReport r = hapticReport(strong, hits, {"weak", "strong", "never"});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 12u);
  EXPECT_EQ(r.lines[1], "TAPTIC ENGINE PROBE \u2014 inside a real NSApplication, accelerometer open");
  EXPECT_NE(r.lines[6].find("weak         peak in window  "), std::string::npos) << r.lines[6];
  EXPECT_NE(r.lines[6].find("nothing above noise"), std::string::npos) << r.lines[6];
  EXPECT_NE(r.lines[7].find("REGISTERS"), std::string::npos) << r.lines[7];
  // No hit carries this name, so it has no window and its peak stays 0; the pattern still gets its
  // row.
  EXPECT_EQ(r.lines[8], "  never        peak in window  0.00000 g   0.0x floor   nothing above noise");
  EXPECT_EQ(r.lines[10], "  A deliberate finger tap on this chassis runs a few tenths of a g.");
}

TEST(HapticReport, AZeroFloorIsTakenAsATinyOneAndAPeakEqualToSixFloorsIsNotAbove) {
  // Every sample at rest: the envelope is 0 everywhere except around a burst, so the floor is
  // 0 and the ratio is taken against 1e-9.
  std::vector<AccelSample> samples(2500);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].tNs = static_cast<std::int64_t>(i) * 1'250'000;
  // The spike comes 20 samples, or 25 ms, after the hit at sample 1480. It disturbs too few
  // envelope values to lift the floor from 0.
  samples[1500].x = 1.0f;
  const ProbeReport r = hapticReport(samples, {{"p", samples[1480].tNs}}, {"p"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.lines[3].find("resting floor      0.00000 g"), std::string::npos) << r.lines[3];
  EXPECT_NE(r.lines[6].find("REGISTERS"), std::string::npos) << r.lines[6];
  EXPECT_NE(r.lines[6].find("x floor"), std::string::npos);

  // Floor and peak both 0: 0 is not above 6 x 0.
  std::vector<AccelSample> flat(2500);
  // These samples keep time 0 and zero axes, so the verdict rests on the comparison being strict.
  const ProbeReport none = hapticReport(flat, {{"p", 0}}, {"p"});
  EXPECT_EQ(none.lines[6], "  p            peak in window  0.00000 g   0.0x floor   nothing above noise");
}

TEST(HapticReport, AHitBeforeAnySampleCoversTheFirst150Ms) {
  auto samples = samplesWithBursts(3000, {}, 0);
  samples[100].x += 0.2f;  // 125 ms of sample time: inside the window of a hit at 0
  // The envelope begins at sample 64, which is 80 ms in, so sample 100 is both covered by it and
  // early enough for the window.
  const ProbeReport r = hapticReport(samples, {{"early", 0}}, {"early"});
  EXPECT_NE(r.lines[6].find("REGISTERS"), std::string::npos) << r.lines[6];
}

TEST(HapticEnvelope, DistanceFromTheLocalMean) {
  std::vector<AccelSample> samples(200);
  for (auto& s : samples) s.z = -1.0f;
  samples[100].x = 0.64f;  // 1/64 of it goes into the mean around it
  const auto env = hapticEnvelope(samples);
  // The envelope has no value for the first 64 and last 64 samples, so env[i] belongs to sample i
  // + 64.
  ASSERT_EQ(env.size(), 200u - 128u);
  EXPECT_NEAR(env[100 - 64].value, 0.64 - 0.01, 1e-6);
  // This is sample 64. The spike is 36 samples later, beyond the stretch averaged here, and the
  // constant z cancels out.
  EXPECT_NEAR(env[0].value, 0.0, 1e-9);
  // For an even count the upper of the two middle values is taken, 3 from 1, 2, 3, 4, and not
  // their average of 2.5.
  EXPECT_EQ(upperMedian({3, 1, 2, 4}), 3);
}

TEST(PermissionsReport, RowsInTheTableColumns) {
  // The time column is 8 characters wide and the next one 20. The first two rows have equal flags
  // and could not reveal swapped columns; the third can.
  EXPECT_EQ(permissionsHeaderRow(), "t       Input Monitoring    Accessibility");
  EXPECT_EQ(permissionsRow(0, {true, true}), "0s      granted             granted");
  EXPECT_EQ(permissionsRow(12, {false, false}), "12s     not granted         not granted");
  // PermissionState is {accessibility, inputMonitoring}.
  EXPECT_EQ(permissionsRow(3, PermissionState{false, true}), "3s      granted             not granted");
}

TEST(PermissionsReport, ModificationDateOfAFile) {
  // On Linux this path leads to the running test binary, so it exists, but its date changes with
  // each build. Only the shape is checked, with +0000 taken literally, so the time must be given
  // in UTC.
  const auto text = modificationDateText("/proc/self/exe");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(hasShape(*text, "9999-99-99 99:99:99 +0000")) << *text;
  EXPECT_FALSE(modificationDateText("/nonexistent/vesk").has_value());
}

}  // namespace
