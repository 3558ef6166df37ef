/*
 * Runs small shell scripts in place of the real command-line tool and checks that each spawned run
 * reports its outcome at most once. A run goes from spawn() to a child process, whose exit status
 * and error output become the outcome passed to the callback on another thread. A watchdog may
 * report a timeout first, but it leaves the process alive. The number of runs in flight is shared
 * by the whole process, so a hung run from one test can take a place in a later one. Callbacks
 * that may come after a test has ended hold their collector by shared pointer.
 */
#include "emit/ShortcutSpawner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "emit/ScriptTool.hpp"
#include "sim/SimMachine.hpp"

using namespace std::chrono_literals;
using vesk::EmitError;
using vesk::ShortcutOutcome;
using vesk::ShortcutsProcessSpawner;
using vesk::testing::Collector;
using vesk::testing::ScriptDir;

namespace {

// Each test gets its own fixture object and so its own script directory, which the scripts reach
// as $D.
class SpawnerTest : public ::testing::Test {
 protected:
  // Runs one Shortcut and returns the single outcome, after checking that no second one follows.
  ShortcutOutcome runOnce(const std::string& tool, const std::string& name, double watchdog = 60) {
    ShortcutsProcessSpawner spawner(tool, watchdog);
    Collector<ShortcutOutcome> outcomes;
    spawner.spawn(name, [&](const ShortcutOutcome& o) { outcomes.add(o); });
    auto got = outcomes.waitFor(1);
    EXPECT_EQ(got.size(), 1u);
    // A second report would come after the first, so the count is read again after a pause.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outcomes.items().size(), 1u);
    // A failed EXPECT does not return, so an empty list must not reach front().
    return got.empty() ? ShortcutOutcome{} : got.front();
  }

  ScriptDir dir;
};

TEST_F(SpawnerTest, EveryWayAProcessEndsGivesItsOutcome) {
  struct Case {
    const char* label;
    const char* body;
    // Empty for a run that has to succeed.
    std::optional<EmitError> error;
  };
  // The script writes 10000 bytes, of which the error text must keep the first 4096.
  const std::string flood(4096, 'x');
  // Error text is trimmed, so the blanks and newlines around "it broke" disappear. With no text,
  // the message is built from the status. A process killed by a signal reports the signal's number
  // as its status, 9 for KILL.
  const Case cases[] = {
      {"success ignores error output", "echo 'just a warning' >&2; exit 0", std::nullopt},
      {"status with error text", "printf '  it broke\\n\\n' >&2; exit 2", EmitError::shortcutFailed("S", 2, "it broke")},
      {"status without error text", "exit 1", EmitError::shortcutFailed("S", 1, "exit status 1")},
      {"error output is capped at 4096 bytes",
       "head -c 10000 /dev/zero | tr '\\000' x >&2; exit 1", EmitError::shortcutFailed("S", 1, flood)},
      {"killed by a signal", "kill -9 $$", EmitError::shortcutFailed("S", 9, "exit status 9")},
      {"killed after writing", "echo 'terminated by hand' >&2; kill -TERM $$",
       EmitError::shortcutFailed("S", SIGTERM, "terminated by hand")},
      // Written just before the end: only draining the pipe after the exit finds it.
      {"last words before exit", "printf 'last words' >&2; exec false", EmitError::shortcutFailed("S", 1, "last words")},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The counter gives each case a script file of its own.
    const auto outcome = runOnce(dir.script("tool" + std::to_string(i++), c.body), "S");
    EXPECT_EQ(outcome.name, "S");
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.succeeded(), !c.error.has_value());
    EXPECT_GT(outcome.completionLatencyNs, 0);
  }
}

TEST_F(SpawnerTest, NamesReachTheToolAsOneArgumentAfterTheSeparator) {
  // Ends each argument with a NUL, the one byte an argument cannot contain, so names with spaces
  // or line breaks can be read back unchanged.
  const std::string tool = dir.script("tool", "printf '%s\\0' \"$@\" > \"$D/args\"");
  // Several names below would create this file if a shell ever evaluated them; its absence at the
  // end shows that they stayed plain text.
  const std::string pwned = dir.file("pwned");
  const std::string names[] = {
      "-h", "--help", "a; touch " + pwned, "$(touch " + pwned + ")", "`touch " + pwned + "`", "it's \"quoted\"",
      "two  inner spaces", "*", "line\nbreak", "Ünïcødé ⌘",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto outcome = runOnce(tool, name);
    EXPECT_TRUE(outcome.succeeded()) << (outcome.error ? outcome.error->description() : "");
    EXPECT_EQ(outcome.name, name);
    // The separator comes before the name so that names such as -h are not taken as options.
    EXPECT_EQ(dir.readArgs("args"), (std::vector<std::string>{"run", "--", name}));
  }
  EXPECT_FALSE(dir.exists("pwned"));
}

TEST_F(SpawnerTest, ANameWithANulIsRefusedWithoutRunningTheTool) {
  const std::string tool = dir.script("tool", "printf '%s\\0' \"$@\" > \"$D/args\"");
  // The length is given because the constructor would otherwise stop at the NUL and keep only
  // "Good".
  const std::string name("Good\0Evil", 9);
  const auto outcome = runOnce(tool, name);
  EXPECT_EQ(outcome.name, name);
  // Arguments are C strings, so the tool would have received "Good" and run another Shortcut.
  // Status -1 marks a run that never started.
  EXPECT_EQ(outcome.error, EmitError::shortcutFailed(name, -1, "name contains a NUL character"));
  EXPECT_FALSE(dir.exists("args"));
}

TEST_F(SpawnerTest, AMissingToolStartsNothing) {
  const std::string missing = dir.file("no-such-tool");
  EXPECT_EQ(runOnce(missing, "S").error, EmitError::shortcutsCLIMissing(missing));

  // Present but not executable, and a directory, are just as missing.
  const std::string plain = dir.script("plain", "exit 0");
  ::chmod(plain.c_str(), 0644);
  EXPECT_EQ(runOnce(plain, "S").error, EmitError::shortcutsCLIMissing(plain));
  // A directory usually has execute permission too, so that permission alone does not make a path
  // a tool.
  EXPECT_EQ(runOnce(dir.path().string(), "S").error, EmitError::shortcutsCLIMissing(dir.path().string()));
}

TEST_F(SpawnerTest, ALaunchFailureCarriesTheSystemsReason) {
  // Executable, but neither a binary nor a script: exec refuses it.
  const std::string tool = dir.file("garbage");
  {
    // The inner block closes the stream before the launch; Linux refuses to execute a file that is
    // still open for writing, and would give a different reason.
    std::ofstream out(tool, std::ios::binary);
    out << "\x01\x02\x03 not a program\n";
  }
  ::chmod(tool.c_str(), 0755);
  EXPECT_EQ(runOnce(tool, "S").error, EmitError::shortcutFailed("S", -1, "Exec format error"));
}

TEST_F(SpawnerTest, TheWatchdogReportsOnceAndLeavesTheProcessRunning) {
  // The script runs for 2 s against a watchdog of 0.3 s, which leaves about 1.7 s to see it alive
  // after the timeout was reported.
  const std::string tool = dir.script("tool", "echo $$ > \"$D/pid\"; sleep 2; touch \"$D/finished\"; exit 0");
  dir.killAtEnd("pid");
  ShortcutsProcessSpawner spawner(tool, 0.3);
  Collector<ShortcutOutcome> outcomes;
  spawner.spawn("Slow", [&](const ShortcutOutcome& o) { outcomes.add(o); });

  const auto got = outcomes.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, EmitError::shortcutTimedOut("Slow", 0.3));
  // The watchdog's 0.3 s in nanoseconds: a timeout must not be reported early.
  EXPECT_GE(got[0].completionLatencyNs, 300'000'000);
  ASSERT_TRUE(dir.waitForFile("pid", 30s));
  const auto pid = dir.readPid(dir.file("pid"));
  ASSERT_TRUE(pid);
  EXPECT_FALSE(dir.exists("finished"));
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(*pid, 0), 0) << "the Shortcut must be left running";

  // Its end later reports nothing more.
  ASSERT_TRUE(dir.waitForFile("finished", 60s));
  // The file appears just before the script exits, so the pause covers the exit itself, when a
  // second report could come.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(outcomes.items().size(), 1u);
}

TEST_F(SpawnerTest, ARunOutlivesItsSpawnerAndStillReportsOnce) {
  // exec puts sleep in the shell's place under the same process id, so killing the recorded id
  // ends the whole run.
  const std::string tool = dir.script("tool", "echo $$ > \"$D/pid\"; exec sleep 60");
  dir.killAtEnd("pid");
  // The callback keeps its own reference to the collector, because it can be called after the
  // spawner, or even this test, is gone.
  auto outcomes = std::make_shared<Collector<ShortcutOutcome>>();
  {
    // The block destroys the spawner right after spawn(), well before the 0.3 s are over.
    ShortcutsProcessSpawner spawner(tool, 0.3);
    spawner.spawn("Hang", [outcomes](const ShortcutOutcome& o) { outcomes->add(o); });
  }
  // The spawner is gone; the run it started still owes its one outcome.
  const auto got = outcomes->waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, EmitError::shortcutTimedOut("Hang", 0.3));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(outcomes->items().size(), 1u);
}

TEST_F(SpawnerTest, WithoutAWatchdogAHungRunNeverReports) {
  const std::string tool = dir.script("tool", "echo $$ > \"$D/pid\"; exec sleep 60");
  dir.killAtEnd("pid");
  // A watchdog of 0 seconds means that there is none.
  ShortcutsProcessSpawner spawner(tool, 0);
  // The run outlives the test (its end comes when the directory's cleanup kills it).
  auto outcomes = std::make_shared<Collector<ShortcutOutcome>>();
  spawner.spawn("Hang", [outcomes](const ShortcutOutcome& o) { outcomes->add(o); });
  // Waits until the script is really running; otherwise the silence below could come from a
  // process that has not started yet.
  ASSERT_TRUE(dir.waitForFile("pid", 30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(outcomes->items().empty());
}

TEST_F(SpawnerTest, AGrandchildHoldingTheErrorPipeDoesNotDelayTheOutcome) {
  // The background sleep inherits the error pipe and keeps it open for 30 s after the script
  // exits, so a reader that waits for the end of the pipe would report far too late.
  const std::string tool = dir.script("tool", "sleep 30 & echo $! > \"$D/pid\"; echo 'gave up' >&2; exit 4");
  dir.killAtEnd("pid");
  const auto t0 = std::chrono::steady_clock::now();
  // The watchdog is off, so the outcome can only come from the exit itself.
  const auto outcome = runOnce(tool, "S", 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  EXPECT_EQ(outcome.error, EmitError::shortcutFailed("S", 4, "gave up"));
}

TEST_F(SpawnerTest, RunsStartedTogetherCompleteIndependently) {
  // Each run writes when it started and when it ended, on the one clock of the machine, and
  // stays until the other has started (or 20 s have passed): runs made one after the other
  // would show the second starting after the first had ended.
  const std::string tool = dir.script("tool",
                                      "date +%s%N > \"$D/start.$3\"\n"
                                      "other=ok; [ \"$3\" = ok ] && other=bad\n"
                                      "sleep 0.3\n"
                                      "i=0; while [ ! -e \"$D/start.$other\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                                      "date +%s%N > \"$D/end.$3\"\n"
                                      "[ \"$3\" = ok ]");
  // The name is the script's third argument, after run and the separator. The script's last test
  // sets its status: 0 for ok, 1 for bad.
  ShortcutsProcessSpawner spawner(tool, 60);
  Collector<ShortcutOutcome> outcomes;
  spawner.spawn("ok", [&](const ShortcutOutcome& o) { outcomes.add(o); });
  spawner.spawn("bad", [&](const ShortcutOutcome& o) { outcomes.add(o); });
  const auto got = outcomes.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  // Either run may finish first, so outcomes are matched by name and not by position.
  for (const auto& o : got) {
    if (o.name == "ok") {
      EXPECT_TRUE(o.succeeded());
    } else {
      EXPECT_EQ(o.error, EmitError::shortcutFailed("bad", 1, "exit status 1"));
    }
    // Each script sleeps at least 0.3 s, so a shorter latency would mean that the clock was
    // started late.
    EXPECT_GE(o.completionLatencyNs, 300'000'000);
  }
  // Rules out one run reporting twice while the other stays silent.
  EXPECT_NE(got[0].name, got[1].name);
  const auto stamp = [&](const std::string& name) {
    std::ifstream in(dir.file(name));
    long long ns = 0;
    // ASSERT_TRUE returns without a value and so cannot be used in a lambda that returns one; a
    // failed read is recorded and gives 0.
    EXPECT_TRUE(in >> ns) << name;
    return ns;
  };
  const long long startOk = stamp("start.ok"), startBad = stamp("start.bad");
  const long long endOk = stamp("end.ok"), endBad = stamp("end.bad");
  // They overlapped: each started before the other ended.
  EXPECT_LT(startBad, endOk);
  EXPECT_LT(startOk, endBad);
}

TEST_F(SpawnerTest, SpawnReturnsAtOnceAndReportsOffTheCallersThread) {
  const std::string tool = dir.script("tool", "sleep 1");
  ShortcutsProcessSpawner spawner(tool, 60);
  Collector<std::thread::id> threads;
  const auto t0 = std::chrono::steady_clock::now();
  spawner.spawn("S", [&](const ShortcutOutcome&) { threads.add(std::this_thread::get_id()); });
  // A spawn() that waited for the tool would take at least a second.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);  // the tool runs for a second
  // Also keeps the collector alive until the callback, which holds it by reference, has run.
  const auto got = threads.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0], std::this_thread::get_id());
}

// Hung runs are not stopped, but only a few are held: the rest are refused as failed launches
// without starting a process, and once the held ones end, runs start again.
TEST_F(SpawnerTest, AtMostAFewRunsAreHeldAndTheRestAreRefused) {
  // Runs an earlier test of this process left going must have ended first.
  const auto settled = std::chrono::steady_clock::now() + 60s;
  while (ShortcutsProcessSpawner::runsInFlight() != 0 && std::chrono::steady_clock::now() < settled)
    std::this_thread::sleep_for(10ms);
  // A run still in flight would take one of the places, and the counts below would no longer add
  // up.
  ASSERT_EQ(ShortcutsProcessSpawner::runsInFlight(), 0);

  // Every process appends one line with its id, so the lines count the processes started. They
  // then wait for the release file.
  const std::string tool =
      dir.script("tool", "echo $$ >> \"$D/pids\"; while [ ! -e \"$D/release\" ]; do sleep 0.05; done");
  // No watchdog: a held run reports only when it ends, so every early outcome is a refusal.
  ShortcutsProcessSpawner spawner(tool, 0);
  constexpr int kRuns = 10;
  // With 10 runs and a limit of 4, 6 are refused. The expected message spells out the 4, so it has
  // to change together with the limit.
  constexpr int kHeld = ShortcutsProcessSpawner::maxRunsInFlight;
  Collector<ShortcutOutcome> outcomes;
  for (int i = 0; i < kRuns; ++i)
    spawner.spawn("Hang " + std::to_string(i), [&](const ShortcutOutcome& o) { outcomes.add(o); });
  const auto refusals = outcomes.waitFor(kRuns - kHeld);
  ASSERT_EQ(refusals.size(), static_cast<std::size_t>(kRuns - kHeld));
  for (const auto& o : refusals) {
    EXPECT_EQ(o.error, EmitError::shortcutFailed(o.name, -1, "4 earlier Shortcut runs have not ended yet"));
  }
  // Refused runs take no place, so the count stays at the limit.
  EXPECT_EQ(ShortcutsProcessSpawner::runsInFlight(), kHeld);
  // Only the held runs started a process.
  const auto started = [&] {
    std::ifstream in(dir.file("pids"));
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    return lines;
  };
  // The refusals can arrive before the held scripts have written their lines, so the file is
  // polled for up to a minute.
  const auto written = std::chrono::steady_clock::now() + 60s;
  while (started() < kHeld && std::chrono::steady_clock::now() < written) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started(), kHeld);

  // The held runs end and report; their places come back.
  std::ofstream(dir.file("release")).close();
  // The collector still holds the 6 refusals in front, so positions 6 to 9 are the held runs.
  const auto all = outcomes.waitFor(kRuns);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kRuns));
  for (std::size_t i = kRuns - kHeld; i < all.size(); ++i) EXPECT_TRUE(all[i].succeeded()) << all[i].name;
  // This is read as soon as the last outcome has arrived, so a run must give its place back before
  // it reports.
  EXPECT_EQ(ShortcutsProcessSpawner::runsInFlight(), 0);
  // Refused runs were not queued: the freed places started none of them.
  EXPECT_EQ(started(), kHeld);
  Collector<ShortcutOutcome> again;
  // The release file still exists, so this script ends at once, and its success shows that a place
  // is free again.
  spawner.spawn("Quick", [&](const ShortcutOutcome& o) { again.add(o); });
  const auto quick = again.waitFor(1);
  ASSERT_EQ(quick.size(), 1u);
  EXPECT_TRUE(quick[0].succeeded());
}

TEST(TextBox, KeepsTheFirstBytesAndDecodesACutCharacterAsOneReplacement) {
  // With 5 bytes of room, "ab", "c" and two of the three bytes of the euro sign fill the box, and
  // "more" is dropped. The cut character becomes a single replacement character, not one for each
  // byte.
  vesk::TextBox box(5);
  box.append("ab");
  box.append("c\xE2\x82\xAC");  // "€" is three bytes, two of which still fit
  box.append("more");
  EXPECT_EQ(box.size(), 5u);
  EXPECT_EQ(box.room(), 0u);
  EXPECT_EQ(box.text(), "abc\xEF\xBF\xBD");
  // A byte that is invalid anywhere is replaced alone, and the text after it is kept.
  EXPECT_EQ(vesk::decodeUtf8Lossy("ok\xFFok"), "ok\xEF\xBF\xBDok");
}

TEST(ShortcutsProcessSpawner, TakesItsPathFromTheMachine) {
  ScriptDir sim;
  ::setenv("VESK_SIM_DIR", sim.path().c_str(), 1);
  // The directory holds no machine state yet, so the standard path applies.
  EXPECT_EQ(ShortcutsProcessSpawner::executablePath(), "/usr/bin/shortcuts");
  vesk::platform::MachineState state;
  state.shortcutsTool = sim.file("tool");
  ASSERT_TRUE(vesk::platform::writeMachine(state));
  // The state was written after the first call, so the path must be looked up each time and not
  // remembered.
  EXPECT_EQ(ShortcutsProcessSpawner::executablePath(), sim.file("tool"));
  ::unsetenv("VESK_SIM_DIR");

  // Building a spawner starts nothing and only keeps these values; a missing tool shows up when a
  // run is spawned.
  ShortcutsProcessSpawner spawner("/x", ShortcutsProcessSpawner::defaultWatchdogSeconds);
  EXPECT_EQ(spawner.executable(), "/x");
  EXPECT_EQ(spawner.watchdog(), 30.0);
  EXPECT_EQ(spawner.queue().label(), "dev.vesk.shortcut.spawn");
}

}  // namespace
