/*
 * Drives ActionRunner through its whole dispatch path and checks the statistics it keeps and
 * publishes. A Rig wires the runner to a recording poster, a stubbed list of Shortcuts and a
 * spawner, which either starts a shell script as a real process or holds completions until the
 * test delivers them. A call to run() returns the statistics of the dispatch itself, while posted
 * keys and finished Shortcuts report later, often from other threads. Tests therefore drain the
 * post queue or poll stats() before they check late results. Publications are counted through
 * onChange, so each test takes its baseline count before the step it measures.
 */
#include "emit/ActionRunner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "emit/ScriptTool.hpp"
#include "platform/Text.hpp"
#include "sim/SimMachine.hpp"

using namespace std::chrono_literals;
using vesk::ActionBindings;
using vesk::ActionRunner;
using vesk::ActionStats;
using vesk::BrokenBinding;
using vesk::EmitError;
using vesk::HotkeyEmitter;
using vesk::HotkeySpec;
using vesk::ShortcutOutcome;
using vesk::ShortcutsListing;
using vesk::VeskAction;
using vesk::errorLine;
using vesk::testing::Collector;
using vesk::testing::ScriptDir;

namespace {

// The list of Shortcuts as the runner sees it, set by the test.
class StubResolver : public vesk::ShortcutNameResolving {
 public:
  // The cached list wins, and `fresh` answers when nothing is cached. It starts as unknown, so a
  // test that clears the cache has to set `fresh` to get a readable list.
  ShortcutsListing listing() override {
    std::lock_guard lock(mutex);
    ++listingCalls;
    return cached.value_or(fresh);
  }
  // An empty optional means that no list has been read yet, which is different from a list that
  // was read and came back unknown: the runner starts a Shortcut in the first case and refuses it
  // in the second.
  std::optional<ShortcutsListing> cachedListing() override {
    std::lock_guard lock(mutex);
    return cached;
  }
  void setCached(std::optional<ShortcutsListing> l) {
    std::lock_guard lock(mutex);
    cached = std::move(l);
  }

  std::mutex mutex;
  std::optional<ShortcutsListing> cached;
  ShortcutsListing fresh = ShortcutsListing::unknown();
  int listingCalls = 0;
};

// Holds completions until the test delivers them, so the order of outcomes is the test's.
class ManualSpawner : public vesk::ShortcutSpawning {
 public:
  // In the `immediately` mode the run is copied and removed before its completion is called, so
  // `runs` stays empty. The completion runs with `mutex` held, so it must not call spawn or finish
  // on this object.
  void spawn(const std::string& name, std::function<void(const ShortcutOutcome&)> completion) override {
    std::lock_guard lock(mutex);
    runs.emplace_back(name, std::move(completion));
    if (immediately) {
      auto run = runs.back();
      runs.pop_back();
      run.second(*immediately == "ok" ? ShortcutOutcome{name, 5, std::nullopt}
                                      : ShortcutOutcome{name, 5, EmitError::shortcutsCLIMissing(*immediately)});
    }
  }
  // `i` is the position in order of spawning. Finished runs stay in the vector, so earlier indices
  // remain valid, and at() throws on an index that was never spawned.
  void finish(std::size_t i, std::optional<EmitError> error, std::int64_t latency = 1000) {
    // Copied under the lock and called after it is released, so a completion may start another run
    // without deadlocking on `mutex`.
    std::pair<std::string, std::function<void(const ShortcutOutcome&)>> run;
    {
      std::lock_guard lock(mutex);
      run = runs.at(i);
    }
    run.second(ShortcutOutcome{run.first, latency, std::move(error)});
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::function<void(const ShortcutOutcome&)>>> runs;
  std::optional<std::string> immediately;  // "ok", or a path for a missing tool, delivered inside spawn
};

// Serves as the emitter's own combination and as the expected action. The default bindings hold an
// equal one for two taps, which is why run(2) posts keys throughout these tests.
const HotkeySpec kCombo = HotkeySpec::recommendedDefault();

// One runner with all its collaborators. `tool` matters only when no spawner is passed, so tests
// with a ManualSpawner give an empty string. `trusted` set to false makes every post fail for lack
// of the Accessibility grant.
struct Rig {
  explicit Rig(const std::string& tool, bool trusted = true, std::shared_ptr<vesk::ShortcutSpawning> spawner = nullptr,
               ActionBindings bindings = ActionBindings::defaults()) {
    poster = std::make_shared<vesk::RecordingPoster>();
    emitter = HotkeyEmitter::create(kCombo, HotkeyEmitter::Options::defaults(), poster,
                                    std::make_shared<vesk::AlwaysTrustedPermission>(trusted),
                                    std::make_shared<vesk::StubSecureInput>(false));
    resolver = std::make_shared<StubResolver>();
    if (!spawner) spawner = std::make_shared<vesk::ShortcutsProcessSpawner>(tool, 60);
    runner = ActionRunner::create(std::move(bindings), emitter, spawner, resolver);
    changes = std::make_shared<Collector<ActionStats>>();
    // Captures the shared collector and not the Rig, so a callback that comes late from another
    // thread still has a live object to write to.
    runner->onChange = [c = changes](const ActionStats& s) { c->add(s); };
  }
  // Runs before the members are destroyed, so queued posts finish while the poster and the emitter
  // still exist. Outcomes of Shortcuts are waited for separately, with waitUntil.
  ~Rig() { runner->drainPending(); }

  // Waits until the statistics satisfy `done` (outcomes arrive on other threads).
  ActionStats waitUntil(const std::function<bool(const ActionStats&)>& done) {
    // On timeout the last snapshot is returned without a failure, so callers have to check the
    // value they waited for.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      auto s = runner->stats();
      if (done(s)) return s;
      std::this_thread::sleep_for(5ms);
    }
    return runner->stats();
  }

  std::shared_ptr<vesk::RecordingPoster> poster;
  std::shared_ptr<HotkeyEmitter> emitter;
  std::shared_ptr<StubResolver> resolver;
  std::shared_ptr<ActionRunner> runner;
  // Gets one entry for each call of onChange, so its size is the number of publications so far.
  std::shared_ptr<Collector<ActionStats>> changes;
};

// The tool is started as `run -- <name>`, so the script finds the Shortcut's name in its third
// argument.
class RunnerTest : public ::testing::Test {
 protected:
  // Succeeds for every name except "Prep"; records the arguments of the last run.
  std::string tool() {
    // The pause keeps a run's outcome from arriving before the dispatch has returned.
    return dir.script("tool", "printf '%s\\0' \"$@\" > \"$D/args\"; [ \"$3\" = Prep ] && exit 7; sleep 0.2");
  }
  // Belongs to the fixture and so outlives the Rig objects local to a test body. The script and
  // its args file are still there while a Rig shuts down.
  ScriptDir dir;
};

// What a dispatch must leave in a field that had a value before it.
enum class Field { cleared, kept, set, arrivesLater };

// Each case starts from statistics that already hold an error, a completion latency and tap count
// 9. A field that is cleared can then be told apart from one that was never written.
TEST_F(RunnerTest, EveryDispatchPathSetsClearsAndKeepsItsCounters) {
  const ShortcutsListing listed{{"Listed"}, true};
  const std::string accessibilityLine = errorLine(EmitError::accessibilityNotTrusted());
  // The first fields are the input and the rest the expectation. The expected counters are
  // differences from the state after the preparation, not totals.
  struct Case {
    const char* label;
    bool trusted;
    std::optional<ShortcutsListing> cached;
    VeskAction action;
    // Without a value the dispatch must leave the recorded count alone, so `after` still shows the
    // 9 of the preparation.
    std::optional<std::int64_t> tapCount;
    // A waiting dispatch throws the posting error to its caller. Without waiting, run() returns
    // normally and the error shows up in the statistics later.
    bool wait;
    // Expected
    std::optional<EmitError> thrown;
    long runs, shortcutRuns, stale;
    Field error;
    std::string errorText;  // when set
    Field completion;
    // Compared as a whole value. A Shortcut refused without a tap count is recorded under count 0,
    // as the "Typo" case shows.
    std::optional<BrokenBinding> broken;
  };
  // The wording of the error depends on whether the name was picked from the list or typed, so the
  // flag has to match the second argument of the case's VeskAction::shortcut.
  const auto missing = [](const std::string& n, bool listedWhenBound) {
    return errorLine(EmitError::shortcutMissing(n, listedWhenBound));
  };
  // For example, " Listed " with an unreadable list and 3 taps is trimmed to "Listed" and refused:
  // one dispatch, no Shortcut run, one stale count and a broken binding at 3. A blank name is
  // refused too, but it counts as neither stale nor broken, since there is no name to look up.
  const Case cases[] = {
      {"combination, trigger road", true, std::nullopt, VeskAction::hotkey(kCombo), 2, false,  //
       std::nullopt, 1, 0, 0, Field::cleared, "", Field::cleared, std::nullopt},
      // The failure comes from the post queue, possibly before the dispatch returns.
      {"combination, trigger road, posting fails later", false, std::nullopt, VeskAction::hotkey(kCombo), 2, false,
       std::nullopt, 1, 0, 0, Field::arrivesLater, "", Field::cleared, std::nullopt},
      {"combination, waiting", true, std::nullopt, VeskAction::hotkey(kCombo), 2, true,  //
       std::nullopt, 1, 0, 0, Field::cleared, "", Field::cleared, std::nullopt},
      {"combination, waiting, not trusted", false, std::nullopt, VeskAction::hotkey(kCombo), std::nullopt, true,
       EmitError::accessibilityNotTrusted(), 1, 0, 0, Field::set, accessibilityLine, Field::cleared, std::nullopt},
      {"Shortcut without a name", true, listed, VeskAction::shortcut(" \t ", false), 1, false,  //
       std::nullopt, 1, 0, 0, Field::set, errorLine(EmitError::noShortcutChosen()), Field::cleared, std::nullopt},
      {"Shortcut, list unreadable", true, ShortcutsListing::unknown(), VeskAction::shortcut(" Listed ", true), 3,
       false, std::nullopt, 1, 0, 1, Field::set, errorLine(EmitError::shortcutsUnreadable("Listed")), Field::cleared,
       BrokenBinding(3, "Listed", errorLine(EmitError::shortcutsUnreadable("Listed")))},
      {"Shortcut picked from the list, since deleted", true, listed, VeskAction::shortcut("Gone", true), 1, false,
       std::nullopt, 1, 0, 1, Field::set, missing("Gone", true), Field::cleared,
       BrokenBinding(1, "Gone", missing("Gone", true))},
      {"Shortcut typed by hand, not listed", true, listed, VeskAction::shortcut("Typo", false), std::nullopt, false,
       std::nullopt, 1, 0, 1, Field::set, missing("Typo", false), Field::cleared,
       BrokenBinding(0, "Typo", missing("Typo", false))},
      {"Shortcut confirmed by the list (trimmed)", true, listed, VeskAction::shortcut("\tListed  ", true), 2, false,
       std::nullopt, 1, 1, 0, Field::cleared, "", Field::kept, std::nullopt},
      {"Shortcut while no list has been read", true, std::nullopt, VeskAction::shortcut("Anything", false), 2, false,
       std::nullopt, 1, 1, 0, Field::cleared, "", Field::kept, std::nullopt},
      {"nothing", true, listed, VeskAction::none(), 1, false,  //
       std::nullopt, 1, 0, 0, Field::cleared, "", Field::kept, std::nullopt},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new Rig for each case lets the checks further down use plain totals, such as exactly one
    // emit.
    Rig rig(tool(), c.trusted);
    // Leave an error and a completion latency behind: a Shortcut run that fails.
    rig.runner->run(VeskAction::shortcut("Prep", false), 9, false);
    const ActionStats before = rig.waitUntil([](const ActionStats& s) { return s.shortcutFailureCount == 1; });
    ASSERT_TRUE(before.lastErrorText);
    ASSERT_TRUE(before.lastCompletionLatencyNs);
    // The statistics change before the runner publishes them: let both of the preparation's
    // publications (its dispatch and its outcome) arrive before counting.
    ASSERT_EQ(rig.changes->waitFor(2).size(), 2U);
    // Set only after the preparation. A readable list without "Prep" would have had that run
    // refused, and it would have left no completion latency behind.
    rig.resolver->setCached(c.cached);
    const std::size_t changesBefore = rig.changes->items().size();

    std::optional<ActionStats> returned;
    std::optional<EmitError> thrown;
    // A throw loses the return value, so `returned` stays empty and the statistics are read from
    // the runner instead.
    try {
      returned = rig.runner->run(c.action, c.tapCount, c.wait);
    } catch (const EmitError& e) {
      thrown = e;
    }
    // What the dispatch itself published (a thrown error returns nothing).
    const ActionStats after = returned ? *returned : rig.runner->stats();

    EXPECT_EQ(thrown, c.thrown);
    // A lower bound, because the emitter's report of a key combination may already have been
    // published. The exact number is checked at the end of the case.
    EXPECT_GE(rig.changes->items().size(), changesBefore + 1);
    EXPECT_EQ(after.runCount - before.runCount, c.runs);
    EXPECT_EQ(after.shortcutRunCount - before.shortcutRunCount, c.shortcutRuns);
    EXPECT_EQ(after.staleShortcutCount - before.staleShortcutCount, c.stale);
    // An explicit `none` action is a dispatch like the others. Only a tap count without a binding
    // raises this counter, as the next test shows.
    EXPECT_EQ(after.unboundCount, before.unboundCount);
    EXPECT_EQ(after.lastAction, c.action);
    EXPECT_EQ(after.lastTapCount, c.tapCount ? c.tapCount : before.lastTapCount);
    EXPECT_TRUE(after.lastDispatchLatencyNs);
    EXPECT_GE(*after.lastDispatchLatencyNs, 0);
    switch (c.error) {
      case Field::cleared: EXPECT_EQ(after.lastErrorText, std::nullopt); break;
      case Field::kept: EXPECT_EQ(after.lastErrorText, before.lastErrorText); break;
      case Field::set: EXPECT_EQ(after.lastErrorText, c.errorText); break;
      case Field::arrivesLater: break;
    }
    if (c.completion == Field::cleared) {
      EXPECT_EQ(after.lastCompletionLatencyNs, std::nullopt);
    } else {
      EXPECT_EQ(after.lastCompletionLatencyNs, before.lastCompletionLatencyNs);
    }
    EXPECT_EQ(after.brokenBinding, c.broken);

    // What arrives later.
    rig.runner->drainPending();
    if (c.action.kind() == VeskAction::Kind::hotkey) {
      const auto s = rig.runner->stats();
      // Read after the drain, when the post has either succeeded or failed. The sum of 1 also
      // rules out a key combination that was posted or reported twice.
      EXPECT_EQ(s.emit.emitCount + s.emit.failureCount, 1);
      // Settles the case marked arrivesLater: whichever came first, the dispatch or the failed
      // post, the error must be visible now.
      EXPECT_EQ(s.lastErrorText, c.trusted ? std::nullopt : std::optional<std::string>(accessibilityLine));
    }
    if (c.shortcutRuns == 1) {
      // The preparation failed, so the first success can only come from the run under test.
      const auto s = rig.waitUntil([](const ActionStats& x) { return x.shortcutSuccessCount == 1; });
      EXPECT_EQ(s.shortcutSuccessCount, 1);
      EXPECT_EQ(s.lastErrorText, std::nullopt);
      EXPECT_NE(s.lastCompletionLatencyNs, before.lastCompletionLatencyNs);
      const auto trimmed = vesk::platform::text::trimBlanks(*c.action.shortcutName());
      // The blanks around the bound name must not reach the tool: "\tListed  " arrives as
      // "Listed".
      EXPECT_EQ(dir.readArgs("args"), (std::vector<std::string>{"run", "--", trimmed}));
    } else {
      // There is no event to wait for when nothing should happen, so a stray run gets a short time
      // to show itself.
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(rig.runner->stats().shortcutRunCount, before.shortcutRunCount);
    }
    // The dispatch, the emitter's report of a key combination, the outcome of a run.
    const bool hotkey = c.action.kind() == VeskAction::Kind::hotkey;
    // A refused Shortcut or `none` adds 1 publication in total. A key combination adds 2, and so
    // does a Shortcut that was started.
    EXPECT_EQ(rig.changes->items().size(), changesBefore + 1 + (hotkey ? 1 : 0) + c.shortcutRuns);
  }
}

TEST_F(RunnerTest, AnUnboundTapOnlyCountsTheTap) {
  Rig rig(tool());
  // The default bindings have nothing at three taps. The tap count is recorded, but no dispatch is
  // counted and nothing is published.
  const auto s = rig.runner->run(3);
  EXPECT_EQ(s.unboundCount, 1);
  EXPECT_EQ(s.lastTapCount, 3);
  EXPECT_EQ(s.runCount, 0);
  EXPECT_TRUE(rig.changes->items().empty());

  vesk::Trigger trigger{0, {1, 2}, 0.1};
  // The overload that takes a Trigger has to find the same default binding that run(2) does.
  const auto bound = rig.runner->run(trigger);
  EXPECT_EQ(bound.runCount, 1);
  EXPECT_EQ(bound.lastAction, VeskAction::hotkey(kCombo));
  rig.runner->drainPending();
  EXPECT_EQ(rig.poster->events().size(), 2u) << "queued before the drain, posted when it returns";
}

TEST_F(RunnerTest, AFailureThatArrivesBeforeTheBookkeepingIsNotErased) {
  // A missing tool is reported at once; here the outcome even arrives inside spawn itself.
  auto spawner = std::make_shared<ManualSpawner>();
  spawner->immediately = "/no/such/shortcuts";
  Rig rig("", true, spawner);
  // The completion has already run by the time spawn returns. If run() cleared the previous error
  // after spawning, it would wipe out this new one, so the returned snapshot must already hold
  // both the count and the text.
  const auto s = rig.runner->run(VeskAction::shortcut("Any", false), 1, false);
  EXPECT_EQ(s.shortcutFailureCount, 1);
  EXPECT_EQ(s.lastErrorText, errorLine(EmitError::shortcutsCLIMissing("/no/such/shortcuts")));
  EXPECT_EQ(rig.runner->stats().lastErrorText, s.lastErrorText);

  // The same with a real process and a tool that is not there.
  Rig real(dir.file("missing-tool"));
  // The return value is ignored because a real process may report after the dispatch has returned.
  // The failure is polled for instead.
  real.runner->run(VeskAction::shortcut("Any", false), 1, false);
  const auto r = real.waitUntil([](const ActionStats& x) { return x.shortcutFailureCount == 1; });
  EXPECT_EQ(r.lastErrorText, errorLine(EmitError::shortcutsCLIMissing(dir.file("missing-tool"))));

  // Key combinations on the trigger road: every failed post stays visible once drained.
  Rig keys("", false);
  // Whether the post queue or the dispatching thread writes first varies, so one round could pass
  // by luck. Each round dispatches again and must end with the error in place.
  for (int i = 0; i < 50; ++i) {
    keys.runner->run(2);
    keys.runner->drainPending();
    ASSERT_EQ(keys.runner->stats().lastErrorText, errorLine(EmitError::accessibilityNotTrusted())) << "round " << i;
  }
}

TEST_F(RunnerTest, ASuccessClearsTheErrorOnlyWhileItsShortcutIsTheLastAction) {
  auto spawner = std::make_shared<ManualSpawner>();
  Rig rig("", true, spawner);
  // Bound with blanks: the run and its outcome use the trimmed name.
  rig.runner->run(VeskAction::shortcut("  Slow ", false), 1, false);
  // The same action twice gives two outstanding runs, so the older one can fail while the newer
  // one is still open.
  rig.runner->run(VeskAction::shortcut("  Slow ", false), 1, false);
  ASSERT_EQ(spawner->runs.size(), 2u);
  EXPECT_EQ(spawner->runs[0].first, "Slow");
  // "Slow" is still the last action although this is its older run, so the failure is shown.
  spawner->finish(0, EmitError::shortcutFailed("Slow", 1, "exit status 1"));
  EXPECT_TRUE(rig.runner->stats().lastErrorText);
  spawner->finish(1, std::nullopt, 777);
  auto s = rig.runner->stats();
  EXPECT_EQ(s.lastErrorText, std::nullopt) << "the latest run of the last action succeeded";
  EXPECT_EQ(s.lastCompletionLatencyNs, 777);
  EXPECT_EQ(s.shortcutSuccessCount, 1);
  EXPECT_EQ(s.shortcutFailureCount, 1);

  // A later action's error survives the success of an earlier Shortcut.
  rig.runner->run(VeskAction::shortcut("Earlier", false), 1, false);
  // A blank name never reaches the spawner, so "Earlier" keeps index 2 as the newest run in
  // `runs`.
  rig.runner->run(VeskAction::shortcut("", false), 2, false);
  const auto noName = errorLine(EmitError::noShortcutChosen());
  spawner->finish(2, std::nullopt);
  s = rig.runner->stats();
  // The success of "Earlier" is counted but may not clear this text, because the error belongs to
  // the action that came after it.
  EXPECT_EQ(s.lastErrorText, noName);
  EXPECT_EQ(s.shortcutSuccessCount, 2);
}

TEST_F(RunnerTest, BindingsChangesClearOnlyWhenTheyDiffer) {
  Rig rig(tool());
  // An unreadable list makes the runner refuse "X", which leaves both a broken binding and an
  // error text for setBindings to clear or keep.
  rig.resolver->setCached(ShortcutsListing::unknown());
  rig.runner->run(VeskAction::shortcut("X", false), 1, false);
  ASSERT_TRUE(rig.runner->stats().brokenBinding);
  const std::size_t n = rig.changes->items().size();

  // Equal to the bindings the Rig started with, so the call must neither publish nor clear what
  // the refused run recorded.
  rig.runner->setBindings(ActionBindings::defaults());
  EXPECT_EQ(rig.changes->items().size(), n);
  EXPECT_TRUE(rig.runner->stats().brokenBinding);
  EXPECT_TRUE(rig.runner->stats().lastErrorText);

  ActionBindings other;
  other.set(1, VeskAction::shortcut("X", false));
  rig.runner->setBindings(other);
  EXPECT_EQ(rig.changes->items().size(), n + 1);
  EXPECT_EQ(rig.runner->stats().brokenBinding, std::nullopt);
  EXPECT_EQ(rig.runner->stats().lastErrorText, std::nullopt);
  EXPECT_EQ(rig.runner->bindings(), other);
  EXPECT_EQ(rig.runner->action(1), VeskAction::shortcut("X", false));
  // The new bindings replace the old ones and are not merged with them: the default for two taps
  // is gone.
  EXPECT_EQ(rig.runner->action(2), VeskAction::none());
}

TEST_F(RunnerTest, RevalidationReportsTheLowestBrokenCountAndPublishesChangesOnly) {
  // Set out of order on purpose: the result has to follow the tap count, not the order of the
  // calls.
  ActionBindings bindings;
  bindings.set(3, VeskAction::shortcut("Three", true));
  bindings.set(1, VeskAction::shortcut(" One\t", false));
  bindings.set(2, VeskAction::shortcut("  ", false));  // no name: skipped
  Rig rig(tool(), true, nullptr, bindings);
  rig.resolver->setCached(ShortcutsListing{{"Other"}, true});

  const BrokenBinding one(1, "One", errorLine(EmitError::shortcutMissing("One", false)));
  // Both "One" and "Three" are missing from the list, and count 1 is reported because it is lower
  // than 3. The name appears trimmed, without the tab it was bound with.
  EXPECT_EQ(rig.runner->revalidateShortcutBindings(), one);
  EXPECT_EQ(rig.runner->revalidateShortcutBindings(), one);
  // Two checks, one publication: the second found the same value and stayed quiet.
  EXPECT_EQ(rig.changes->items().size(), 1u);
  EXPECT_EQ(rig.runner->stats().lastErrorText, std::nullopt) << "revalidation touches no error text";

  // A refused run of the same binding records the same value, so the next check is quiet.
  rig.runner->run(1);
  EXPECT_EQ(rig.runner->stats().brokenBinding, one);
  const std::size_t n = rig.changes->items().size();
  rig.runner->revalidateShortcutBindings();
  EXPECT_EQ(rig.changes->items().size(), n);

  // Both names are listed now, so the broken binding is cleared, and clearing it is a change that
  // has to be published.
  rig.resolver->setCached(ShortcutsListing{{"One", "Three"}, true});
  EXPECT_EQ(rig.runner->revalidateShortcutBindings(), std::nullopt);
  EXPECT_EQ(rig.changes->items().size(), n + 1);
  EXPECT_EQ(rig.runner->stats().brokenBinding, std::nullopt);

  // With an unreadable list no name can be confirmed, so both named bindings fail and the lower
  // count is reported again.
  rig.resolver->setCached(ShortcutsListing::unknown());
  EXPECT_EQ(rig.runner->revalidateShortcutBindings(),
            BrokenBinding(1, "One", errorLine(EmitError::shortcutsUnreadable("One"))));

  // With nothing cached the resolver's own listing() decides.
  rig.resolver->setCached(std::nullopt);
  // "One" is listed here and "Three" is not, so the result moves to count 3. That shows the answer
  // came from `fresh`, not from the unknown list cached before.
  rig.resolver->fresh = ShortcutsListing{{"One"}, true};
  EXPECT_EQ(rig.runner->revalidateShortcutBindings(),
            BrokenBinding(3, "Three", errorLine(EmitError::shortcutMissing("Three", true))));
}

TEST_F(RunnerTest, ResetPreflightAndDerivedValues) {
  Rig untrusted(tool(), false);
  EXPECT_THROW(untrusted.runner->preflight(), EmitError);
  EXPECT_EQ(untrusted.runner->stats().emit.failureCount, 0) << "preflight records nothing";
  Rig trusted(tool());
  EXPECT_NO_THROW(trusted.runner->preflight());

  // Waits for the post, so the emit count can be read without draining first.
  trusted.runner->run(VeskAction::hotkey(kCombo), 2, true);
  auto s = trusted.runner->stats();
  EXPECT_EQ(s.emit.emitCount, 1);
  ASSERT_TRUE(s.lastDispatchMs());
  EXPECT_DOUBLE_EQ(*s.lastDispatchMs(), static_cast<double>(*s.lastDispatchLatencyNs) / 1e6);
  // A key combination has no completion to time, so the derived value is empty rather than 0.
  EXPECT_EQ(s.lastCompletionMs(), std::nullopt);
  EXPECT_FALSE(s.hasStuckKey());
  const std::size_t n = trusted.changes->items().size();
  trusted.runner->resetStats();
  // Equality with a default ActionStats includes the emitter's part, whose emit count was 1 just
  // before. The reset therefore has to reach the emitter's numbers as well, and it publishes
  // nothing.
  EXPECT_EQ(trusted.runner->stats(), ActionStats());
  EXPECT_EQ(trusted.changes->items().size(), n);
}

TEST_F(RunnerTest, AWaitingDispatchIsTimedToTheKeyDownNotTheHold) {
  Rig rig(tool());
  // In nanoseconds, so 600 ms: long enough that a latency which included the hold could not pass
  // the check below.
  constexpr std::int64_t kHold = 600'000'000;
  rig.emitter->setOptions(HotkeyEmitter::Options{true, kHold, true});
  const auto s = rig.runner->run(VeskAction::hotkey(kCombo), 2, true);
  ASSERT_TRUE(s.lastDispatchLatencyNs && s.emit.lastKeyDownMachNs && s.emit.lastEmitMachNs);
  // Confirms that the hold really took place before run() returned. Without it the latency check
  // would prove nothing.
  EXPECT_GE(*s.emit.lastEmitMachNs - *s.emit.lastKeyDownMachNs, kHold);
  EXPECT_LT(*s.lastDispatchLatencyNs, kHold) << "the latency runs to the key-down, before the hold";
}

TEST_F(RunnerTest, AnEmitterSuccessLeavesTheRunnersLaterErrorAlone) {
  Rig rig(tool());
  // A hold of 300 ms leaves time for the second dispatch to record its error before the first one
  // reports success.
  rig.emitter->setOptions(HotkeyEmitter::Options{true, 300'000'000, true});
  rig.runner->run(2);                                     // queued; its success is reported after the hold
  rig.runner->run(VeskAction::shortcut("", false), 1, false);  // the error of the action after it
  rig.runner->drainPending();
  const auto s = rig.runner->stats();
  EXPECT_EQ(s.emit.emitCount, 1);
  EXPECT_EQ(s.lastErrorText, errorLine(EmitError::noShortcutChosen()));
}

TEST_F(RunnerTest, OnChangeMayCallBackIntoTheRunnerFromEveryThread) {
  // onChange runs outside the runner lock everywhere (with the post lock held for the
  // emitter's reports), so reading the runner from it must neither deadlock nor throw.
  auto spawner = std::make_shared<ManualSpawner>();
  Rig rig("", true, spawner);
  // The callback is stored in the runner itself. A shared pointer captured there would form a
  // cycle and keep the runner alive for good.
  std::weak_ptr<ActionRunner> weak = rig.runner;
  // Atomic because onChange is called from the post queue as well as from this thread.
  std::atomic<int> calls{0};
  // Replaces the Rig's own callback, so `changes` receives nothing in this test and the counting
  // is done here.
  rig.runner->onChange = [weak, &calls](const ActionStats&) {
    if (auto r = weak.lock()) {
      (void)r->stats();
      (void)r->bindings();
      (void)r->action(2);
      calls += 1;
    }
  };
  std::atomic<bool> stop{false};
  // Keeps reading the statistics from a third thread, so the runner's lock is contended while the
  // callbacks run.
  std::thread reader([&] {
    while (!stop) (void)rig.runner->stats();
  });
  for (int i = 0; i < 20; ++i) {
    rig.runner->run(2);                                         // post queue reports
    rig.runner->run(VeskAction::hotkey(kCombo), 2, true);       // reported on this thread
    // No list is cached yet, so "S" is started without being looked up and leaves a run for finish
    // to complete.
    rig.runner->run(VeskAction::shortcut("S", false), 1, false);
    // Only this thread spawns, so the last index is the run started on the line before. Its
    // completion is delivered on this thread.
    spawner->finish(spawner->runs.size() - 1, std::nullopt);    // an outcome
    rig.runner->run(VeskAction::none(), 3, false);
  }
  // The reports of run(2) come from the post queue. They must all have arrived before the calls
  // are counted.
  rig.runner->drainPending();
  ActionBindings other;
  other.set(1, VeskAction::shortcut("Gone", false));
  rig.runner->setBindings(other);
  // The list lacks "Gone", so the revalidation finds a newly broken binding and publishes once.
  rig.resolver->setCached(ShortcutsListing{{"Other"}, true});
  rig.runner->revalidateShortcutBindings();
  stop = true;
  reader.join();
  // Each round: two dispatches and two reports of key combinations, a Shortcut dispatch and
  // its outcome, one `none`; then the bindings and the revalidation.
  EXPECT_EQ(calls.load(), 20 * 7 + 2);
}

TEST_F(RunnerTest, WorksWithTheRealCatalogAndTool) {
  ScriptDir sim;
  ::setenv("VESK_SIM_DIR", sim.path().c_str(), 1);
  // `list` prints one name per line, one of them with a space inside. `run` ends with the
  // comparison, so the script exits with 0 for Alpha and with a failure for other names.
  const std::string tool = dir.script("shortcuts", R"(case "$1" in
  list) printf 'Alpha\nBeta Gamma\n' ;;
  run) printf '%s\0' "$@" > "$D/args"; [ "$3" = Alpha ] ;;
esac)");
  vesk::platform::MachineState state;
  state.shortcutsTool = tool;
  ASSERT_TRUE(vesk::platform::writeMachine(state));
  // The catalog is reached through static calls, so a listing read by an earlier test could still
  // be held. It is dropped here and again at the end.
  vesk::ShortcutsCatalog::invalidate();

  auto emitter = HotkeyEmitter::create(kCombo, HotkeyEmitter::Options::defaults(),
                                       std::make_shared<vesk::RecordingPoster>(),
                                       std::make_shared<vesk::AlwaysTrustedPermission>(true),
                                       std::make_shared<vesk::StubSecureInput>(false));
  ActionBindings bindings;
  bindings.set(1, VeskAction::shortcut(" Alpha ", true));
  bindings.set(3, VeskAction::shortcut("Delta", true));
  auto runner = ActionRunner::create(
      bindings, emitter,
      std::make_shared<vesk::ShortcutsProcessSpawner>(vesk::ShortcutsProcessSpawner::executablePath(), 60),
      std::make_shared<vesk::CatalogNameResolver>());

  // Reads the list through the script before the bindings are checked. "Beta Gamma" must arrive as
  // one name.
  EXPECT_EQ(vesk::ShortcutsCatalog::refreshListing(), (ShortcutsListing{{"Alpha", "Beta Gamma"}, true}));
  EXPECT_EQ(runner->revalidateShortcutBindings(),
            BrokenBinding(3, "Delta", errorLine(EmitError::shortcutMissing("Delta", true))));

  runner->run(1);
  ActionStats s;
  // At most 6000 rounds of 10 ms, about 60 s. The assignment inside the condition leaves the
  // latest snapshot in `s` for the check that follows.
  for (int i = 0; i < 6000 && (s = runner->stats()).shortcutSuccessCount == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.shortcutSuccessCount, 1);
  EXPECT_EQ(dir.readArgs("args"), (std::vector<std::string>{"run", "--", "Alpha"}));

  // "Delta" is not in the list that was read, so the dispatch is refused: the stale count rises to
  // 1 and the run count stays at the 1 from Alpha.
  runner->run(3);
  EXPECT_EQ(runner->stats().staleShortcutCount, 1);
  EXPECT_EQ(runner->stats().shortcutRunCount, 1);

  vesk::ShortcutsCatalog::invalidate();
  ::unsetenv("VESK_SIM_DIR");
}

}  // namespace
