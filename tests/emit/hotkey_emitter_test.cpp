/*
 * Drives the emitter with recording posters and fixed permissions, then repeats the main cases
 * with CGEventPoster on a simulated keyboard event system. One emission runs the checks, validates
 * both key events, then posts key-down, hold, key-up and a modifier release if the release flags
 * are not 0. emit() finishes this before it returns and throws on failure; emitAsync() queues it,
 * so its outcome shows in stats() and onEmit, and tests call drainPending() before they look.
 * Other tests cover sequences from several threads, the emitter's end while work is queued, and
 * two ways for the process to exit.
 */
#include "emit/HotkeyEmitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Queue.hpp"
#include "sim_fixture.hpp"

namespace vesk {
namespace {

using Phase = EmittedKeyEvent::Phase;
using Options = HotkeyEmitter::Options;
using FailMode = RecordingPoster::FailMode;
using namespace std::chrono_literals;

// Key 41 with Control, Option and Command, which is why the expected events below carry 41 and
// 0x1C0029, or 0x1C0000 without side bits.
const HotkeySpec kDefault = HotkeySpec::recommendedDefault();

// An emitter wired to a recording poster, with trust and secure input fixed by the arguments. The
// test keeps its own reference to the poster, so it can read the events and change the failure
// mode later. poster must stay declared before emitter: members are initialised in that order, and
// create() is handed the poster.
struct Rig {
  explicit Rig(FailMode mode = FailMode::none(), bool trusted = true, bool secure = false, Options opts = Options::defaults())
      : poster(std::make_shared<RecordingPoster>(mode)),
        emitter(HotkeyEmitter::create(kDefault, opts, poster, std::make_shared<AlwaysTrustedPermission>(trusted),
                                      std::make_shared<StubSecureInput>(secure))) {}
  std::shared_ptr<RecordingPoster> poster;
  std::shared_ptr<HotkeyEmitter> emitter;
};

// Runs f and hands back the EmitError it throws, so a test can compare the whole error and not
// just its type. An exception of another type passes through. If nothing is thrown, the failure is
// recorded and the returned error merely gives the caller something to compare.
EmitError thrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const EmitError& e) {
    return e;
  }
  ADD_FAILURE() << "nothing thrown";
  return EmitError::postFailed("nothing thrown");
}

TEST(HotkeyEmitter, DefaultCombinationIsOneBalancedPair) {
  Rig rig;
  std::vector<EmitStats> reported;
  rig.emitter->onEmit = [&](const EmitStats& s) { reported.push_back(s); };
  const auto before = std::chrono::system_clock::now();
  EXPECT_FALSE(rig.emitter->stats().secondsSinceLastEmit(before).has_value());
  const EmitStats s = rig.emitter->emit();
  // The key-up carries the same flags as the key-down. Letting go of the modifiers is a separate
  // step, which the poster counts and does not list among its events.
  EXPECT_EQ(rig.poster->events(), (std::vector<EmittedKeyEvent>{{Phase::down, 41, 0x1C0029}, {Phase::up, 41, 0x1C0029}}));
  EXPECT_EQ(rig.poster->modifierReleases(), 1);
  EXPECT_EQ(s.emitCount, 1);
  EXPECT_EQ(s.failureCount, 0);
  EXPECT_EQ(s.keyDownsPosted, 1);
  EXPECT_EQ(s.keyUpsPosted, 1);
  EXPECT_EQ(s.pairsCompleted, 1);
  EXPECT_EQ(s.unbalancedPairs, 0);
  EXPECT_FALSE(s.hasStuckKey());
  EXPECT_EQ(s.lastEmitted, kDefault);
  // Both optionals must hold a value before they are dereferenced below, so this has to be an
  // assert and not an expectation.
  ASSERT_TRUE(s.lastEmitMachNs && s.lastKeyDownMachNs);
  // The hold lies between the key-down and the end of the sequence.
  EXPECT_GE(*s.lastEmitMachNs - *s.lastKeyDownMachNs, 8'000'000);
  ASSERT_TRUE(s.secondsSinceLastEmit(std::chrono::system_clock::now()).has_value());
  EXPECT_GE(*s.secondsSinceLastEmit(std::chrono::system_clock::now()), 0.0);
  // onEmit ran once and got the very snapshot that emit() returned and that stats() still gives.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], s);
  EXPECT_EQ(rig.emitter->stats(), s);
}

TEST(HotkeyEmitter, FlagsFollowTheOptions) {
  // The three options are, in order, whether to add the left and right side bits, the hold in
  // nanoseconds, and whether to check secure input and Accessibility first. With the first one
  // off, 0x1C0029 becomes 0x1C0000.
  Rig rig(FailMode::none(), true, false, Options{false, 0, true});
  rig.emitter->emit();
  EXPECT_EQ(rig.poster->events()[0].flagsRaw, 0x1C0000u);
  rig.poster->clear();
  rig.emitter->emit(HotkeySpec(0, HotkeyModifiers()));  // release flags 0: no release
  EXPECT_EQ(rig.poster->events(), (std::vector<EmittedKeyEvent>{{Phase::down, 0, 0}, {Phase::up, 0, 0}}));
  // This 1 is left over from the first emission: clear() empties the events but not the count, so
  // an extra release would make it 2.
  EXPECT_EQ(rig.poster->modifierReleases(), 1);
  rig.poster->clear();
  // Options given with the call replace the emitter's own for this emission, so the side bit 0x10
  // appears although the rig was built without side bits.
  rig.emitter->emit(HotkeySpec(54, HotkeyModifiers()), Options::defaults());  // bare right Command
  EXPECT_EQ(rig.poster->events(), (std::vector<EmittedKeyEvent>{{Phase::down, 54, 0x100010}, {Phase::up, 54, 0}}));
  EXPECT_EQ(rig.poster->modifierReleases(), 1);
}

TEST(HotkeyEmitter, FailedKeyUpIsAnUnbalancedPair) {
  Rig rig(FailMode::onPost(Phase::up));
  const auto e = thrownBy([&] { rig.emitter->emit(); });
  EXPECT_EQ(e, EmitError::postFailed("injected failure on up"));
  const auto s = rig.emitter->stats();
  EXPECT_EQ(s.keyDownsPosted, 1);
  EXPECT_EQ(s.keyUpsPosted, 0);
  // The pair counts as completed because its key-down went out and the sequence ran to its end.
  // One down with no up also makes it unbalanced, which is what hasStuckKey() reports.
  EXPECT_EQ(s.pairsCompleted, 1);
  EXPECT_EQ(s.unbalancedPairs, 1);
  EXPECT_TRUE(s.hasStuckKey());
  EXPECT_EQ(s.failureCount, 1);
  EXPECT_EQ(s.emitCount, 0);
  EXPECT_EQ(s.lastErrorText, errorLine(e));
  // The modifiers are released even though the key-up failed, so a stuck key does not bring stuck
  // modifiers with it.
  EXPECT_EQ(rig.poster->modifierReleases(), 1);
}

TEST(HotkeyEmitter, FailedKeyDownStillPostsTheUpAfterTheHold) {
  Rig rig(FailMode::onPost(Phase::down));
  const auto t0 = std::chrono::steady_clock::now();
  const auto e = thrownBy([&] { rig.emitter->emit(); });
  // The default hold of 8 ms is waited out although the key-down failed; a failure does not cut
  // the sequence short.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 8ms);
  EXPECT_EQ(e, EmitError::postFailed("injected failure on down"));
  EXPECT_EQ(rig.poster->events(), (std::vector<EmittedKeyEvent>{{Phase::up, 41, 0x1C0029}}));
  EXPECT_EQ(rig.poster->modifierReleases(), 1);
  const auto s = rig.emitter->stats();
  EXPECT_EQ(s.keyDownsPosted, 0);
  EXPECT_EQ(s.keyUpsPosted, 1);
  // Without a posted key-down there is no pair to complete. The lone key-up does no harm to the
  // balance: unbalancedPairs counts downs without ups, not the reverse.
  EXPECT_EQ(s.pairsCompleted, 0);
  EXPECT_EQ(s.unbalancedPairs, 0);
  EXPECT_EQ(s.failureCount, 1);
  EXPECT_FALSE(s.lastKeyDownMachNs.has_value());
}

// Each row sets up one state and names the error that must win in it. No error means that both
// preflight() and emit() must pass.
TEST(HotkeyEmitter, PreChecksInOrder) {
  struct Case {
    const char* what;
    bool trusted, secure, requireAx;
    FailMode mode;
    std::optional<EmitError> error;
    std::size_t eventsPosted;
  };
  // The first row breaks both rules at once, which fixes the order: secure input before trust. The
  // third row has the same state with the checks off and goes through. The last row shows that the
  // key-up is validated before the key-down is posted, so a key that could not be let go is not
  // pressed.
  const std::vector<Case> cases = {
      {"secure input is told first", false, true, true, FailMode::none(), EmitError::secureInputActive(), 0},
      {"missing trust", false, false, true, FailMode::none(), EmitError::accessibilityNotTrusted(), 0},
      {"checks off: only validation", false, true, false, FailMode::none(), std::nullopt, 2},
      {"checks off, validation still runs", false, true, false, FailMode::onValidate(Phase::down),
       EmitError::eventCreationFailed(41), 0},
      {"key-up that cannot be built posts nothing", true, false, true, FailMode::onValidate(Phase::up),
       EmitError::eventCreationFailed(41), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.mode, c.trusted, c.secure, Options{true, 0, c.requireAx});
    if (c.error) {
      EXPECT_EQ(thrownBy([&] { rig.emitter->preflight(); }), *c.error);
      EXPECT_EQ(rig.emitter->stats(), EmitStats());  // preflight records nothing
      // The same refusal through emit() does count as a failure, in contrast to preflight(). No
      // modifiers are released, as none were pressed.
      EXPECT_EQ(thrownBy([&] { rig.emitter->emit(); }), *c.error);
      EXPECT_EQ(rig.emitter->stats().failureCount, 1);
      EXPECT_EQ(rig.poster->modifierReleases(), 0);
    } else {
      EXPECT_NO_THROW(rig.emitter->preflight(kDefault));
      EXPECT_NO_THROW(rig.emitter->emit());
    }
    // preflight() posts nothing even when it passes, so the two events in the passing row both
    // come from emit().
    EXPECT_EQ(rig.poster->events().size(), c.eventsPosted);
  }
}

TEST(HotkeyEmitter, OtherPosterErrorsBecomePostFailed) {
  // A poster that fails with a type the emitter does not know. The caller still gets an EmitError,
  // with the what() text of the original as its detail.
  struct Throwing final : KeyEventPosting {
    void post(const EmittedKeyEvent&) override { throw std::runtime_error("wire cut"); }
  };
  auto emitter = HotkeyEmitter::create(kDefault, Options{true, 0, true}, std::make_shared<Throwing>(),
                                       std::make_shared<AlwaysTrustedPermission>(true), std::make_shared<StubSecureInput>(false));
  EXPECT_EQ(thrownBy([&] { emitter->emit(); }), EmitError::postFailed("wire cut"));
}

TEST(HotkeyEmitter, SuccessClearsTheErrorAndFailureKeepsTheLastSuccess) {
  Rig rig(FailMode::none(), true, false, Options{true, 0, true});
  rig.emitter->emit();
  const auto ok = rig.emitter->stats();
  // The mode is changed between blocking calls, while no sequence is running that could be reading
  // it.
  rig.poster->failMode = FailMode::onPost(Phase::up);
  EXPECT_THROW(rig.emitter->emit(HotkeySpec(0, HotkeyModifiers::command)), EmitError);
  auto s = rig.emitter->stats();
  EXPECT_TRUE(s.lastErrorText.has_value());
  // The failed attempt used key 0 with Command, yet the last success on record is still the
  // default combination with its own times.
  EXPECT_EQ(s.lastEmitted, ok.lastEmitted);
  EXPECT_EQ(s.lastEmitMachNs, ok.lastEmitMachNs);
  EXPECT_EQ(s.lastEmitDate, ok.lastEmitDate);
  rig.poster->failMode = FailMode::none();
  rig.emitter->emit();
  s = rig.emitter->stats();
  EXPECT_FALSE(s.lastErrorText.has_value());
  EXPECT_EQ(s.emitCount, 2);
  EXPECT_EQ(s.failureCount, 1);
  EXPECT_EQ(s.unbalancedPairs, 1);  // the stuck key stays on record
  rig.emitter->resetStats();
  EXPECT_EQ(rig.emitter->stats(), EmitStats());
}

TEST(HotkeyEmitter, AsyncUsesTheCombinationOfTheCall) {
  Rig rig(FailMode::none(), true, false, Options{true, 20'000'000, true});
  // The combination is fixed when emitAsync() is called. The 20 ms hold makes it likely that this
  // sequence is still under way when the hotkey changes, and its key-up must be for key 41 all the
  // same.
  rig.emitter->emitAsync();                                             // Ctrl+Opt+Cmd+;
  rig.emitter->setHotkey(HotkeySpec(0, HotkeyModifiers::command));
  // An empty first argument means the current hotkey, here the one just set, while the options are
  // given outright.
  rig.emitter->emitAsync(std::nullopt, Options{false, 0, true});       // Cmd+A, no side bits
  // Waits for the queue to run dry. Without it the events would be read while the sequences are
  // still being posted.
  rig.emitter->drainPending();
  EXPECT_EQ(rig.poster->events(), (std::vector<EmittedKeyEvent>{{Phase::down, 41, 0x1C0029},
                                                                {Phase::up, 41, 0x1C0029},
                                                                {Phase::down, 0, 0x100000},
                                                                {Phase::up, 0, 0x100000}}));
  EXPECT_EQ(rig.emitter->stats().emitCount, 2);
}

TEST(HotkeyEmitter, AsyncWithoutOptionsReadsThemWhenTheSequenceRuns) {
  Rig rig(FailMode::none(), true, false, Options{true, 0, true});
  rig.emitter->emitAsync(std::nullopt, Options{true, 300'000'000, true});  // holds the queue for 300 ms
  rig.emitter->emitAsync();  // its options are not fixed yet
  // This has to happen within the 300 ms that the first sequence holds the queue, because the
  // second one reads the options when its turn comes.
  rig.emitter->setOptions(Options{false, 0, true});
  rig.emitter->drainPending();
  const auto events = rig.poster->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].flagsRaw, 0x1C0029u);
  // Each sequence adds two events, so index 2 is the key-down of the second one.
  EXPECT_EQ(events[2].flagsRaw, 0x1C0000u) << "the second sequence took the options current when it ran";
}

TEST(HotkeyEmitter, AsyncErrorsReachOnlyStatsAndOnEmit) {
  // Trust is denied here, so the queued sequence fails. There is no caller to throw to, and
  // nothing is thrown on the queue's side either: the failure goes into the stats and onEmit.
  Rig rig(FailMode::none(), false, false);
  std::atomic<int> calls{0};
  std::string label;
  rig.emitter->onEmit = [&](const EmitStats& s) {
    calls += 1;
    // label is a plain string written on the queue's thread. It may be read below because
    // drainPending() has returned by then.
    label = platform::currentQueueLabel();
    // The state lock is free here.
    EXPECT_EQ(rig.emitter->stats().failureCount, s.failureCount);
  };
  rig.emitter->emitAsync();
  rig.emitter->drainPending();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(label, "dev.vesk.emit.post");
  EXPECT_EQ(rig.emitter->stats().lastErrorText, errorLine(EmitError::accessibilityNotTrusted()));
}

// Records events from any thread; a sequence in progress is marked so overlaps are seen.
struct OverlapPoster final : KeyEventPosting {
  std::mutex lock;
  std::vector<EmittedKeyEvent> events;
  std::atomic<int> open{0};
  std::atomic<bool> overlapped{false};
  void post(const EmittedKeyEvent& e) override {
    // fetch_add() returns the value before the addition, so anything but 0 means that another
    // sequence went down and has not released its modifiers yet.
    if (e.phase == Phase::down && open.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard<std::mutex> g(lock);
      events.push_back(e);
    }
    // Gives up the processor between the events of a sequence, which invites another thread to
    // break in if nothing keeps it out.
    std::this_thread::yield();
  }
  // The release ends a sequence here, not the key-up. A combination with release flags 0 gets no
  // such call and would leave open raised, so tests with this poster need a modifier in each
  // combination.
  void releaseModifiers(EventFlags) override { open.fetch_sub(1); }
};

// One thread queues its sequences and two emit on their own threads, all through one emitter. The
// sequences must take turns whichever way they were started.
TEST(HotkeyEmitter, BlockingAndQueuedSequencesNeverInterleave) {
  auto poster = std::make_shared<OverlapPoster>();
  auto emitter = HotkeyEmitter::create(kDefault, Options{true, 200'000, true}, poster,
                                       std::make_shared<AlwaysTrustedPermission>(true), std::make_shared<StubSecureInput>(false));
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The thread's number serves as the key code, so a down and an up from different threads
        // can be told apart below.
        const HotkeySpec combo(static_cast<std::uint16_t>(t), HotkeyModifiers::command);
        if (t == 0)
          emitter->emitAsync(combo);
        else
          emitter->emit(combo);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Joining ends the blocking calls, but the first thread only queued its work. After this wait
  // nothing posts any more, and the events can be read without the lock.
  emitter->drainPending();
  EXPECT_FALSE(poster->overlapped.load());
  // 3 threads times 40 sequences times 2 events make 240. The assert also protects the loop, which
  // reads the events two at a time.
  ASSERT_EQ(poster->events.size(), 3u * kPerThread * 2);
  for (std::size_t i = 0; i < poster->events.size(); i += 2) {
    EXPECT_EQ(poster->events[i].phase, Phase::down);
    EXPECT_EQ(poster->events[i + 1].phase, Phase::up);
    EXPECT_EQ(poster->events[i].keyCode, poster->events[i + 1].keyCode);
  }
  EXPECT_EQ(emitter->stats().emitCount, 3 * kPerThread);
}

// Blocks the first post until released, so a test can drop its reference mid-sequence.
struct GatePoster final : KeyEventPosting {
  std::promise<void> entered;
  std::shared_future<void> gate;
  std::atomic<bool> first{true};
  explicit GatePoster(std::shared_future<void> g) : gate(std::move(g)) {}
  void post(const EmittedKeyEvent&) override {
    // exchange() returns true to the first caller only. A second set_value() on the same promise
    // would throw, and later posts must pass without waiting.
    if (first.exchange(false)) {
      entered.set_value();
      gate.wait();
    }
  }
};

TEST(HotkeyEmitter, LastReferenceDroppedOnThePostQueue) {
  std::promise<void> open;
  auto poster = std::make_shared<GatePoster>(open.get_future().share());
  // The future is taken before any work is queued, while the test still has the poster to itself.
  auto entered = poster->entered.get_future();
  auto emitter = HotkeyEmitter::create(kDefault, Options{true, 0, true}, poster,
                                       std::make_shared<AlwaysTrustedPermission>(true), std::make_shared<StubSecureInput>(false));
  std::weak_ptr<HotkeyEmitter> weak = emitter;
  emitter->emitAsync();
  emitter->emitAsync();  // still queued when the emitter goes: must do nothing
  // Once post() has been entered, the running sequence holds its own reference to the emitter.
  // Dropping the test's reference any earlier could end the emitter before the sequence begins.
  ASSERT_EQ(entered.wait_for(20s), std::future_status::ready);
  emitter.reset();      // the running sequence now holds the only reference
  EXPECT_FALSE(weak.expired());
  // Lets the sequence go on. When it ends it gives up the last reference, so the emitter is
  // destroyed on its own queue and must not wait there for that queue to finish.
  open.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(weak.expired());
}

// Stamps every key event it is handed with the time it was posted, in a record that outlives it.
struct StampingPoster final : KeyEventPosting {
  struct Record {
    std::mutex mutex;
    std::vector<std::pair<Phase, std::chrono::steady_clock::time_point>> posted;
    // Returns a copy of the posts made strictly later than t, taken under the lock, so it can be
    // used while the poster is still at work.
    std::vector<std::pair<Phase, std::chrono::steady_clock::time_point>> after(std::chrono::steady_clock::time_point t) {
      std::lock_guard lock(mutex);
      std::vector<std::pair<Phase, std::chrono::steady_clock::time_point>> later;
      for (const auto& p : posted)
        if (p.second > t) later.push_back(p);
      return later;
    }
  };
  void post(const EmittedKeyEvent& e) override {
    std::lock_guard lock(record->mutex);
    record->posted.push_back({e.phase, std::chrono::steady_clock::now()});
  }
  const std::shared_ptr<Record> record = std::make_shared<Record>();
};

TEST(HotkeyEmitter, DestroyedWithWorkQueuedDoesNotHang) {
  auto poster = std::make_shared<StampingPoster>();
  // Taken before poster is moved away below. The record is shared, so it can be read after the
  // poster has been destroyed.
  const auto record = poster->record;
  // The emitter holds the poster until it and its post queue are gone.
  const std::weak_ptr<StampingPoster> posterHeld = poster;
  // The poster is moved in, which leaves the test without a strong reference. If it kept one,
  // posterHeld would not expire and the wait below would run to its limit.
  auto emitter = HotkeyEmitter::create(kDefault, Options{true, 2'000'000, true}, std::move(poster),
                                       std::make_shared<AlwaysTrustedPermission>(true), std::make_shared<StubSecureInput>(false));
  for (int i = 0; i < 20; ++i) emitter->emitAsync();  // 20 sequences of at least 2 ms each
  // Dropped from a thread of its own, so that a hang fails the test rather than stalling it.
  auto dropped = std::async(std::launch::async, [&] { emitter.reset(); });
  ASSERT_EQ(dropped.wait_for(20s), std::future_status::ready) << "dropping the emitter hung";
  // Taken after reset() has returned. A key-up stamped later may belong to a key-down from before,
  // so the counts below are upper limits.
  const auto resetAt = std::chrono::steady_clock::now();
  // Whichever thread let go of it last, the emitter and its queue are taken down in bounded time.
  const auto deadline = resetAt + 20s;
  while (!posterHeld.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(posterHeld.expired()) << "the emitter or its post queue never finished going";
  // Only the sequence that was running when the last reference went may still post; nothing
  // queued behind it starts.
  const auto later = record->after(resetAt);
  // The one sequence still under way can add a down and an up, so at most one down and two events
  // in all.
  EXPECT_LE(std::count_if(later.begin(), later.end(), [](const auto& p) { return p.first == Phase::down; }), 1);
  EXPECT_LE(later.size(), 2u);
  // A default time point is the clock's epoch, so this returns the whole record. Twenty full
  // sequences would have made 40 events.
  EXPECT_LT(record->after({}).size(), 40u);  // not all twenty ran
}

// The way out of a process that cannot quit in order: what every emitter has queued is posted
// whole, and a sequence that would begin afterwards, queued or on the caller's thread, posts
// nothing. Ends the process, since the hold lasts until it ends.
[[noreturn]] void holdPostingForExitAndReport() {
  // A long hold keeps sequences under way while the hold for the exit is asked for.
  const Options slow{true, 20'000'000, true};
  // Two emitters, because the hold is asked for through a static function that names none of them
  // and must reach both queues.
  Rig a(FailMode::none(), true, false, slow);
  Rig b(FailMode::none(), true, false, slow);
  for (int i = 0; i < 3; ++i) {
    a.emitter->emitAsync();
    b.emitter->emitAsync();
  }
  const bool finished = HotkeyEmitter::holdPostingForExit(20s, 20s);
  // Three queued sequences of two events each give 6 for each poster; the modifier releases are
  // not among them.
  const std::size_t aPosted = a.poster->events().size();
  const std::size_t bPosted = b.poster->events().size();
  a.emitter->emitAsync();
  // Runs on a detached thread so that the report below is reached whether or not this call returns
  // while posting is held.
  std::thread([&] { b.emitter->emit(); }).detach();
  // Nothing is to happen: a while to see that it does not, far longer than a sequence.
  std::this_thread::sleep_for(300ms);
  // Written to stderr because that is the stream a death test matches. Equal numbers before and
  // after show that neither late call posted an event.
  std::fprintf(stderr, "finished=%d posted %zu and %zu, then %zu and %zu\n", finished ? 1 : 0, aPosted, bPosted,
               a.poster->events().size(), b.poster->events().size());
  std::fflush(stderr);
  // Ends the process without unwinding or running exit handlers and static destructors, so a and b
  // are not destroyed under the detached thread. The stream is flushed first because _Exit() need
  // not do it.
  std::_Exit(0);
}

TEST(HotkeyEmitterDeathTest, HoldingPostingForExitPostsWhatIsQueuedAndBeginsNothingAfter) {
  // In this style the child process runs the test binary anew up to this statement, instead of
  // going on from a bare fork, which would carry over only the forking thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(holdPostingForExitAndReport(), ::testing::ExitedWithCode(0),
              "finished=1 posted 6 and 6, then 6 and 6\n");
}

// exit() while the post queue posts, as when Qt ends the process: the static destructors run
// under the queue's thread, which reads the combination's tables for every sequence. Under
// ThreadSanitizer a table destroyed there is a reported race, which ends the process with 66.
[[noreturn]] void exitWhilePosting() {
  auto* rig = new Rig(FailMode::none(), true, false, Options{true, 0, true});  // lives on, as an app's does
  // Far more work than can finish before ten events are seen, so the queue is still posting when
  // exit() is called.
  for (int i = 0; i < 5000; ++i) rig->emitter->emitAsync();
  while (rig->poster->events().size() < 10) std::this_thread::yield();
  // Runs the static destructors on this thread while the queue's thread goes on; _Exit() would
  // skip them and test nothing.
  std::exit(0);
}

TEST(HotkeyEmitterDeathTest, ExitWhilePostingDestroysNothingThePostQueueReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code decides: a crash, or the 66 of a reported race, fails the test.
  EXPECT_EXIT(exitWhilePosting(), ::testing::ExitedWithCode(0), "");
}

// ---- through the simulated keyboard event system ----

class EmitterOnSimTest : public testing::SimMachineTest {
 protected:
  // Builds an emitter with the system-facing poster and permission classes, so trust, secure input
  // and events come from the simulated machine and not from fixed answers.
  std::shared_ptr<HotkeyEmitter> make(HotkeySpec combo, Options opts = Options::defaults()) {
    return HotkeyEmitter::create(combo, opts,
                                 std::make_shared<CGEventPoster>(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap),
                                 std::make_shared<SystemAccessibilityPermission>(), std::make_shared<SystemSecureInput>());
  }
  // The modifier flags that the session now takes as held. 0 after an emission means that nothing
  // was left pressed.
  static platform::CGEventFlags live() {
    return platform::CGEventSourceFlagsState(platform::kCGEventSourceStateCombinedSessionState);
  }
};

TEST_F(EmitterOnSimTest, DefaultCombination) {
  // Set up before the emission, so that its first event is not missed.
  testing::TapRecorder tap;
  auto emitter = make(kDefault);
  emitter->emitAsync();
  emitter->drainPending();
  const auto got = tap.waitFor(3);
  // Three events here against two in the recording poster: the modifier release is now a real
  // event, a flagsChanged with key code 0 and no flags.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, platform::CGEventType::keyDown);
  EXPECT_EQ(got[0].keyCode, 41);
  EXPECT_EQ(got[0].flags, 0x1c0029u);
  EXPECT_EQ(got[1].type, platform::CGEventType::keyUp);
  EXPECT_EQ(got[1].keyCode, 41);
  EXPECT_GE(got[1].postedNs - got[0].postedNs, 8'000'000);
  EXPECT_EQ(got[2].type, platform::CGEventType::flagsChanged);
  EXPECT_EQ(got[2].keyCode, 0);
  EXPECT_EQ(got[2].flags, 0u);
  // Each event of the sequence, the release included, carries the tag that marks it as the
  // emitter's own.
  for (const auto& e : got) EXPECT_EQ(e.userData, CGEventPoster::userDataTag);
  EXPECT_EQ(live(), 0u);  // nothing left held
  EXPECT_EQ(eventLines().size(), 3u);
}

TEST_F(EmitterOnSimTest, BareRightCommand) {
  testing::TapRecorder tap;
  auto emitter = make(HotkeySpec(54, HotkeyModifiers()));
  emitter->emit();
  const auto got = tap.waitFor(2);
  // Leaves time for an unwanted third event to arrive before the count is taken.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(tap.now().size(), 2u);  // no release
  // For a modifier key both halves are flagsChanged events, told apart by their flags: 0x100010
  // going down and 0 coming up. The second already clears the modifier, so no release follows.
  EXPECT_EQ(got[0].type, platform::CGEventType::flagsChanged);
  EXPECT_EQ(got[0].keyCode, 54);
  EXPECT_EQ(got[0].flags, 0x100010u);
  EXPECT_EQ(got[1].type, platform::CGEventType::flagsChanged);
  EXPECT_EQ(got[1].keyCode, 54);
  EXPECT_EQ(got[1].flags, 0u);
  EXPECT_EQ(live(), 0u);
}

TEST_F(EmitterOnSimTest, CapsLockIsAnOrdinaryKey) {
  testing::TapRecorder tap;
  auto emitter = make(HotkeySpec(57, HotkeyModifiers::shift));
  emitter->emit();
  const auto got = tap.waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  // Key 57 gives keyDown and keyUp, unlike Command above. Its flags 0x20002 are left Shift alone,
  // with nothing for Caps Lock itself, and the held Shift is why a release follows.
  EXPECT_EQ(got[0].type, platform::CGEventType::keyDown);
  EXPECT_EQ(got[0].keyCode, 57);
  EXPECT_EQ(got[0].flags, 0x20002u);
  EXPECT_EQ(got[1].type, platform::CGEventType::keyUp);
  EXPECT_EQ(got[2].type, platform::CGEventType::flagsChanged);
  EXPECT_EQ(live(), 0u);
}

TEST_F(EmitterOnSimTest, RefusedReleaseLeavesTheModifiersVisible) {
  auto emitter = make(kDefault, Options{true, 0, true});
  // Only key code 0 is refused, the one the release event uses. Key 41 passes validation, so the
  // down and the up go out and the failure comes at the last step.
  platform::setKeyboardEventFaults({.refuseSources = false, .refuseAllEvents = false, .refuseKeyCodes = {0}});
  EXPECT_EQ(thrownBy([&] { emitter->emit(); }), EmitError::eventCreationFailed(0));
  const auto s = emitter->stats();
  EXPECT_EQ(s.pairsCompleted, 1);
  EXPECT_EQ(s.unbalancedPairs, 0);  // the key itself went up
  EXPECT_EQ(s.failureCount, 1);
  EXPECT_EQ(live(), 0x1c0029u);     // and the session shows what was not released
}

TEST_F(EmitterOnSimTest, RefusedEventFailsValidationAndPostsNothing) {
  auto emitter = make(kDefault);
  // Now the combination's own key is refused. Validation meets this before the first post, so the
  // event log stays empty.
  platform::setKeyboardEventFaults({.refuseSources = false, .refuseAllEvents = false, .refuseKeyCodes = {41}});
  EXPECT_EQ(thrownBy([&] { emitter->emit(); }), EmitError::eventCreationFailed(41));
  EXPECT_TRUE(eventLines().empty());
}

TEST_F(EmitterOnSimTest, RefusalsForSecureInputThenAccessibility) {
  auto emitter = make(kDefault);
  // The arguments are trust, then secure input. Both rules are broken here, and secure input is
  // reported first, as in the preflight table.
  setMachine(false, true);
  EXPECT_EQ(thrownBy([&] { emitter->emit(); }), EmitError::secureInputActive());
  setMachine(false, false);
  EXPECT_EQ(thrownBy([&] { emitter->emit(); }), EmitError::accessibilityNotTrusted());
  EXPECT_TRUE(eventLines().empty());
  EXPECT_EQ(emitter->stats().failureCount, 2);
  // The same emitter works as soon as the machine allows it: the state is read afresh for each
  // emission, and earlier refusals leave nothing behind but the count.
  setMachine(true, false);
  EXPECT_NO_THROW(emitter->emit());
  EXPECT_EQ(eventLines().size(), 3u);
}

TEST_F(EmitterOnSimTest, UncheckedEventsWithoutAccessibilityAreDropped) {
  // With the last option off, neither trust nor secure input is checked before posting.
  auto emitter = make(kDefault, Options{true, 0, false});
  setMachine(false, false);
  EXPECT_NO_THROW(emitter->emit());  // posting reports nothing; the system just drops them
  const auto lines = eventLines();
  // The down, the up and the release are all logged as posted, but none is delivered. From emit()
  // alone a caller could not tell this from success.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(l["delivered"], false);
}

TEST_F(EmitterOnSimTest, ConcurrentSequencesStayWholeInTheEventStream) {
  testing::TapRecorder tap;
  auto emitter = make(kDefault, Options{true, 500'000, true});
  constexpr int kEach = 15;
  // Key 0 with Command is emitted from this thread while key 1 with Control goes through the
  // queue, so each event shows which side it came from.
  std::thread blocking([&] {
    for (int i = 0; i < kEach; ++i) emitter->emit(HotkeySpec(0, HotkeyModifiers::command));
  });
  for (int i = 0; i < kEach; ++i) emitter->emitAsync(HotkeySpec(1, HotkeyModifiers::control));
  // The lambda uses the emitter by reference and a joinable thread must not be destroyed, so the
  // join comes before anything that could end the test early.
  blocking.join();
  emitter->drainPending();
  // Two sides with 15 sequences of three events each make 90.
  const auto got = tap.waitFor(2 * kEach * 3);
  ASSERT_EQ(got.size(), 2u * kEach * 3);
  // Steps through whole sequences of down, up and release. An event from the other side in between
  // would shift the types or mismatch the key codes.
  for (std::size_t i = 0; i < got.size(); i += 3) {
    EXPECT_EQ(got[i].type, platform::CGEventType::keyDown);
    EXPECT_EQ(got[i + 1].type, platform::CGEventType::keyUp);
    EXPECT_EQ(got[i + 1].keyCode, got[i].keyCode);
    EXPECT_EQ(got[i + 2].type, platform::CGEventType::flagsChanged);
    EXPECT_EQ(got[i + 2].flags, 0u);
  }
  EXPECT_EQ(live(), 0u);
}

}  // namespace
}  // namespace vesk
