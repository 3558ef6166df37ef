/*
 * Feeds argument lists to the command-line parser and compares the decision it returns, without
 * starting the application or running a probe. A decision is one of three kinds: launch the
 * application, run one option, or report a usage error. The kind tells which other fields a test
 * looks at, such as the windows to open, the option with its value, or the error line. Notices
 * about unused or unreadable arguments are collected beside the decision and do not change its
 * kind. The tests share no state, and most are tables of arguments with the expected outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/CommandLine.hpp"

using vesk::CommandLine::Decision;
using vesk::CommandLine::Option;
using vesk::CommandLine::decide;

namespace {

// Puts a program path in front, because the parser expects the list as main receives it, with the
// arguments proper starting at index 1. The list is taken by value, so the tables stay as written
// for use in failure messages.
Decision run(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/vesk");
  return decide(args);
}

}  // namespace

// The baseline: with no arguments nothing is requested, and both optionals are empty rather than
// holding a default.
TEST(CommandLine, NoArgumentsLaunchesTheApplication) {
  const auto d = run({});
  EXPECT_EQ(d.kind, Decision::Kind::launchApplication);
  EXPECT_FALSE(d.openSettings);
  EXPECT_FALSE(d.openCalibration);
  EXPECT_FALSE(d.onboardingStep.has_value());
  EXPECT_FALSE(d.passiveCaptureDirectory.has_value());
}

// In each pair the option typed second is the one expected, so the order of typing cannot be what
// decides. For example "--sleep-gate-probe --dump-glyphs" runs dumpGlyphs.
TEST(CommandLine, FirstPresentOptionByTableOrderDecides) {
  struct Case {
    std::vector<std::string> args;
    Option option;
  } cases[] = {
      {{"--sleep-gate-probe", "--dump-glyphs"}, Option::dumpGlyphs},
      {{"--emit-probe", "--sensor-cycles"}, Option::sensorCycles},
      {{"--dump-onboarding", "--dump-panel"}, Option::dumpPanel},
      {{"--config-trace", "--permissions"}, Option::permissions},
      {{"--draft-migration-probe", "--haptic-probe"}, Option::hapticProbe},
      {{"--live-emit-probe", "--acceptance"}, Option::acceptance},
      {{"--sensor-props", "--reacquire-probe"}, Option::reacquireProbe},
      {{"--calibration-config-probe"}, Option::calibrationConfigProbe},
      {{"--latency-probe", "--cpu-probe"}, Option::cpuProbe},
  };
  for (const auto& c : cases) {
    const auto d = run(c.args);
    EXPECT_EQ(d.kind, Decision::Kind::runOption) << c.args[0];
    EXPECT_EQ(d.option, c.option) << c.args[0];
  }
}

// A value counts only if the whole text parses: "+7" gives 7, while "7x" gives the default 20 and
// not 7. Falling back is not an error, so the option still runs.
TEST(CommandLine, ValuesFallBackToTheirDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::int64_t count;
    double seconds;
  } cases[] = {
      {{"--sensor-cycles"}, 20, 0},
      {{"--sensor-cycles", "7"}, 7, 0},
      {{"--sensor-cycles", "+7"}, 7, 0},
      {{"--sensor-cycles", "7x"}, 20, 0},
      {{"--reacquire-probe"}, 10, 0},
      {{"--emit-probe", "abc"}, 200, 0},
      {{"--latency-probe"}, 30, 0},
      {{"--cpu-probe", "soon"}, 0, 10.0},
      {{"--cpu-probe", "2.5"}, 0, 2.5},
      {{"--permissions"}, 0, 0.0},
      {{"--permissions", "4"}, 0, 4.0},
  };
  for (const auto& c : cases) {
    const auto d = run(c.args);
    // A count of 0 in a row means that the option takes seconds, and then that field is compared.
    // A row for an actual count of 0 would therefore need another marker.
    if (c.count != 0) {
      EXPECT_EQ(d.count, c.count) << c.args[0];
    } else {
      EXPECT_EQ(d.seconds, c.seconds) << c.args[0];
    }
  }
}

TEST(CommandLine, RendererDirectories) {
  EXPECT_EQ(run({"--dump-glyphs"}).directory, ".");
  // A renderer takes the next argument as its directory even if it looks like an option. Counts
  // and seconds differ: there an option in the value's place means that no value was given.
  EXPECT_EQ(run({"--dump-glyphs", "--settings"}).directory, "--settings");
  EXPECT_EQ(run({"--dump-panel", "out"}).directory, "out");
  EXPECT_EQ(run({"--dump-onboarding"}).directory, ".");
}

// Unlike the options that decide what runs, this one sets a directory and lets the parser go on,
// so it can accompany a probe or a normal launch.
TEST(CommandLine, CollectTapsDoesNotEndTheSearch) {
  auto d = run({"--collect-taps", "--acceptance", "5"});
  // The next argument starts with a dash, so it is not taken as the directory. The default
  // applies, and "--acceptance" is still found with its 5 taps.
  EXPECT_EQ(d.passiveCaptureDirectory, "data/raw");
  EXPECT_EQ(d.option, Option::acceptance);
  EXPECT_EQ(d.acceptanceTaps, 5);
  EXPECT_EQ(d.typingSeconds, 300.0);

  d = run({"--collect-taps", "/tmp/snips"});
  EXPECT_EQ(d.kind, Decision::Kind::launchApplication);
  EXPECT_EQ(d.passiveCaptureDirectory, "/tmp/snips");

  d = run({"--collect-taps"});
  EXPECT_EQ(d.passiveCaptureDirectory, "data/raw");
}

TEST(CommandLine, AcceptanceOptions) {
  auto d = run({"--acceptance", "20", "--record", "/tmp/corpus"});
  ASSERT_EQ(d.kind, Decision::Kind::runOption);
  EXPECT_EQ(d.acceptanceTaps, 20);
  EXPECT_EQ(d.typingSeconds, 300.0);
  ASSERT_TRUE(d.recording.has_value());
  EXPECT_EQ(d.recording->root, "/tmp/corpus");
  EXPECT_EQ(d.recording->surface, vesk::Surface::desk);
  // The surface falls back to desk, and the flag records that nobody chose it, so a default can be
  // told from a typed "desk".
  EXPECT_TRUE(d.recording->surfaceWasDefaulted);
  EXPECT_EQ(d.recording->tapCategory, vesk::Category::tapDeck);

  d = run({"--acceptance", "3", "12.5", "--record", "r", "--surface", "lap", "--tap-category", "tap_bottom"});
  EXPECT_EQ(d.acceptanceTaps, 3);
  EXPECT_EQ(d.typingSeconds, 12.5);
  ASSERT_TRUE(d.recording.has_value());
  // The relative "r" is resolved to an absolute path. Its full value depends on the directory the
  // test runs in, so only that property is checked.
  EXPECT_TRUE(d.recording->root.is_absolute());
  EXPECT_EQ(d.recording->surface, vesk::Surface::lap);
  EXPECT_FALSE(d.recording->surfaceWasDefaulted);
  EXPECT_EQ(d.recording->tapCategory, vesk::Category::tapBottom);

  d = run({"--acceptance"});
  EXPECT_EQ(d.acceptanceTaps, 50);
  EXPECT_FALSE(d.recording.has_value());

  // A value that does not parse takes the default; the edges of the range run.
  d = run({"--acceptance", "many", "forever"});
  EXPECT_EQ(d.kind, Decision::Kind::runOption);
  EXPECT_EQ(d.acceptanceTaps, 50);
  EXPECT_EQ(d.typingSeconds, 300.0);
  d = run({"--acceptance", "1", "0"});
  EXPECT_EQ(d.kind, Decision::Kind::runOption);
  EXPECT_EQ(d.acceptanceTaps, 1);
  EXPECT_EQ(d.typingSeconds, 0.0);
  // "nan" is treated as unreadable and replaced by the default. It does not reach the range check,
  // which would make it a usage error.
  EXPECT_EQ(run({"--acceptance", "1", "nan"}).typingSeconds, 300.0);
}

// One error is reported even when several apply, so the rows also fix the order of the checks.
// With "--surface table --tap-category typing" both values are wrong and the surface is the one
// named. "--tap-category" without "--record" is reported as meaningless before its missing value
// is noticed.
TEST(CommandLine, UsageErrorsInCheckOrder) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--acceptance", "--record", ""}, "--record needs a directory name, not an empty one"},
      {{"--acceptance", "--record"}, "--record needs a value"},
      {{"--acceptance", "--record", "--surface", "lap"}, "--record needs a value"},
      {{"--acceptance", "--record", "d", "--surface"}, "--surface needs a value"},
      {{"--acceptance", "--record", "d", "--surface", "table", "--tap-category", "typing"},
       "--surface must be one of desk, soft, lap"},
      {{"--acceptance", "--record", "d", "--tap-category", "typing"},
       "--tap-category must be tap_palmrest, tap_deck or tap_bottom"},
      {{"--acceptance", "--record", "d", "--tap-category", "-x"}, "--tap-category needs a value"},
      {{"--acceptance", "--surface", "lap"}, "--surface and --tap-category only mean something with --record"},
      {{"--acceptance", "--tap-category"}, "--surface and --tap-category only mean something with --record"},
      // Values that parse but cannot be run are refused rather than replaced.
      {{"--acceptance", "0"}, "--acceptance needs a tap count of at least 1"},
      {{"--acceptance", "-4", "20"}, "--acceptance needs a tap count of at least 1"},
      {{"--acceptance", "0", "--record", "d"}, "--acceptance needs a tap count of at least 1"},
      {{"--acceptance", "3", "-1"}, "--acceptance needs typing seconds from 0 to 9223372036854774784"},
      {{"--acceptance", "3", "1e19"}, "--acceptance needs typing seconds from 0 to 9223372036854774784"},
      {{"--sensor-cycles", "-1"}, "--sensor-cycles needs a count of 0 or more"},
      {{"--reacquire-probe", "-3"}, "--reacquire-probe needs a count of 0 or more"},
      {{"--emit-probe", "-200"}, "--emit-probe needs a count of 0 or more"},
      {{"--latency-probe", "-9223372036854775808"}, "--latency-probe needs a count of 0 or more"},
      {{"--cpu-probe", "-1"}, "--cpu-probe needs seconds of 0 or more"},
      {{"--cpu-probe", "-0.001"}, "--cpu-probe needs seconds of 0 or more"},
  };
  // The line is compared in full and has no "vesk: " in front, unlike the notices tested below.
  for (const auto& c : cases) {
    const auto d = run(c.args);
    EXPECT_EQ(d.kind, Decision::Kind::usageError);
    EXPECT_EQ(d.usageError, c.line);
  }
  // Recording options mean nothing without "--acceptance".
  EXPECT_EQ(run({"--surface", "lap"}).kind, Decision::Kind::launchApplication);
}

// Typed steps count from 1 and stored steps from 0, so "2" is stored as 1 and "3" as 2. An
// unreadable, missing or out-of-range step, such as "9", becomes 0. Without "--onboarding" the
// step is ignored and the optional stays empty, so no window is asked for.
TEST(CommandLine, LaunchRequests) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> step;
  } cases[] = {
      {{"--onboarding"}, 0},
      {{"--onboarding", "--onboarding-step", "2"}, 1},
      {{"--onboarding", "--onboarding-step", "3"}, 2},
      {{"--onboarding", "--onboarding-step", "9"}, 0},
      {{"--onboarding", "--onboarding-step", "1"}, 0},
      {{"--onboarding", "--onboarding-step", "two"}, 0},
      {{"--onboarding", "--onboarding-step"}, 0},
      {{"--onboarding-step", "2"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args).onboardingStep, c.step);
  // An argument that matches nothing does not keep the requests beside it from taking effect.
  const auto d = run({"--calibrate", "--settings", "--unknown"});
  EXPECT_TRUE(d.openSettings);
  EXPECT_TRUE(d.openCalibration);
  EXPECT_TRUE(run({"--calibrate"}).openCalibration);
}

// What the command line does not use is named, one line for the arguments that match nothing
// and one for each value that the option in force could not read; options' values, and
// options in a value's place, are not named.
TEST(CommandLine, NoticesNameWhatIsNotUsed) {
  // A bad value is named just when its option is the one that runs: "--dump-glyphs out
  // --sensor-cycles 3x" gives no notice, while "--sensor-cycles 3x" alone does. Position matters
  // too. In "--acceptance 5 --record corpus extra" the last word does not follow the tap count
  // directly, so it is unknown and not taken for typing seconds.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> notices;
  } cases[] = {
      {{}, {}},
      {{"--settings", "--calibrate", "--onboarding", "--onboarding-step", "2"}, {}},
      {{"--acceptance", "--record", "soft", "--categroy", "tap_deck"},
       {"vesk: ignoring unknown arguments \"--categroy\", \"tap_deck\""}},
      {{"--settings", "--verbose"}, {"vesk: ignoring an unknown argument \"--verbose\""}},
      {{"-platform", "xcb"}, {"vesk: ignoring unknown arguments \"-platform\", \"xcb\""}},
      {{""}, {"vesk: ignoring an unknown argument \"\""}},
      // Every option's value belongs to it, whichever option decides.
      {{"--dump-glyphs", "--settings"}, {}},
      {{"--dump-glyphs", "out", "--sensor-cycles", "3x", "--emit-probe", "9"}, {}},
      {{"--collect-taps", "snips", "--record", "r", "--surface", "lap", "--tap-category", "tap_deck"}, {}},
      {{"--collect-taps", "-x"}, {"vesk: ignoring an unknown argument \"-x\""}},
      {{"--acceptance", "5", "20", "--record", "corpus"}, {}},
      {{"--acceptance", "--record", "corpus"}, {}},
      {{"--acceptance", "5", "--record", "corpus", "extra"}, {"vesk: ignoring an unknown argument \"extra\""}},
      // A second occurrence of an option is an option still.
      {{"--settings", "--settings"}, {}},
      // Values the option in force cannot read, and what it uses instead.
      {{"--sensor-cycles", "3x"}, {"vesk: --sensor-cycles: \"3x\" is not a whole number; using 20"}},
      {{"--reacquire-probe", "2.5"}, {"vesk: --reacquire-probe: \"2.5\" is not a whole number; using 10"}},
      {{"--emit-probe", "abc"}, {"vesk: --emit-probe: \"abc\" is not a whole number; using 200"}},
      {{"--latency-probe", " 3"}, {"vesk: --latency-probe: \" 3\" is not a whole number; using 30"}},
      {{"--cpu-probe", "soon"}, {"vesk: --cpu-probe: \"soon\" is not a number; using 10.0"}},
      {{"--cpu-probe", "inf"}, {"vesk: --cpu-probe: \"inf\" is not a number; using 10.0"}},
      {{"--permissions", "4s"}, {"vesk: --permissions: \"4s\" is not a number; using 0.0"}},
      {{"--acceptance", "many", "forever"},
       {"vesk: --acceptance: \"many\" is not a whole number; using 50",
        "vesk: --acceptance: \"forever\" is not a number; using 300.0"}},
      {{"--onboarding", "--onboarding-step", "two"},
       {"vesk: --onboarding-step: \"two\" is not a step (1, 2 or 3); using 1"}},
      {{"--onboarding", "--onboarding-step", "9"}, {"vesk: --onboarding-step: \"9\" is not a step (1, 2 or 3); using 1"}},
      {{"--onboarding", "--onboarding-step", "1"}, {}},
      // An option where a value would be is no value: the default, without a word.
      {{"--sensor-cycles", "--settings"}, {}},
      {{"--cpu-probe", "--settings"}, {}},
      // Both kinds at once: the ignored arguments first.
      {{"--cpu-probe", "soon", "--zz"},
       {"vesk: ignoring an unknown argument \"--zz\"", "vesk: --cpu-probe: \"soon\" is not a number; using 10.0"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make empty and padded arguments visible in a failure message: an empty one shows as
    // [] and " 3" as [ 3].
    for (const auto& a : c.args) shown += " [" + a + "]";
    // Whole lists are compared, so a surplus notice or a changed order fails just as a wrong text
    // does.
    EXPECT_EQ(run(c.args).notices, c.notices) << shown;
  }
}
