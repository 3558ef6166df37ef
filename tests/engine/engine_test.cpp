// The engine's construction, published state, sample and input roads and monitor snapshot,
// over the simulated accelerometer and a recording poster.
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "EngineTestSupport.hpp"
#include "emit/KeyCodes.hpp"
#include "emit/ShortcutsCatalog.hpp"
#include "format/AcceptanceRecorder.hpp"
#include "platform/Json.hpp"
#include "platform/SystemLog.hpp"

namespace vesk::testing {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr std::int64_t kBucket = EnvelopeRing::bucketNs;

AccelSample sampleAt(std::int64_t tNs, float z = -1.0f) { return AccelSample{tNs, tNs, 0.0f, 0.0f, z}; }

// ---------------------------------------------------------------- ring and logs

TEST(EnvelopeRingTest, AdvancingZeroesTheBucketsInBetween) {
  EnvelopeRing ring;
  ring.record(10 * kBucket, 0.5f);
  for (int b = 11; b < 40; ++b) ring.record(b * kBucket, 0.25f);  // fills slots 11...39
  ring.record(29 * kBucket + 1, 0.75f);  // an older bucket only raises its own slot
  EXPECT_EQ(ring.slot(29), 0.75f);
  EXPECT_EQ(ring.newestBucket(), 39);

  // 20 buckets later: exactly those 20 are zeroed, the last being the sample's own.
  ring.record(59 * kBucket, 0.125f);
  for (int b = 40; b < 59; ++b) EXPECT_EQ(ring.slot(b), 0.0f) << b;
  EXPECT_EQ(ring.slot(59), 0.125f);
  EXPECT_EQ(ring.slot(39), 0.25f);
  EXPECT_EQ(ring.slot(10), 0.5f);

  // 600 buckets later every slot is zeroed.
  ring.record(659 * kBucket, 0.0625f);
  for (int s = 0; s < 512; ++s) EXPECT_EQ(ring.slot(s), s == (659 & 511) ? 0.0625f : 0.0f) << s;
}

TEST(EnvelopeRingTest, TwoSamplesInOneBucketKeepTheLarger) {
  EnvelopeRing ring;
  ring.record(3 * kBucket + 10, 0.2f);
  ring.record(3 * kBucket + 20, 0.1f);
  EXPECT_EQ(ring.slot(3), 0.2f);
  ring.record(4 * kBucket - 1, 0.3f);
  EXPECT_EQ(ring.slot(3), 0.3f);
}

// A late sample from 512 or more buckets back would land in the slot of a newer bucket (and, with
// a remainder taken of a negative bucket, outside the ring): it is left out.
TEST(EnvelopeRingTest, SamplesTooOldForTheRingAreLeftOut) {
  EnvelopeRing ring;
  ring.record(1000 * kBucket, 0.01f);
  ring.record((1000 - 512) * kBucket, 0.9f);  // same slot as bucket 1000
  EXPECT_EQ(ring.slot(1000 & 511), 0.01f);
  ring.record((1000 - 511) * kBucket, 0.02f);  // still inside the ring: its own slot
  EXPECT_EQ(ring.slot((1000 - 511) & 511), 0.02f);
  ring.record(-700 * kBucket, 0.9f);  // before the epoch
  ring.record(-3 * kBucket, 0.9f);
  std::vector<float> copy;
  ring.copyOldestFirst(copy);
  ASSERT_EQ(copy.size(), 512u);
  EXPECT_EQ(copy.front(), 0.02f);
  EXPECT_EQ(copy.back(), 0.01f);
  for (std::size_t k = 1; k + 1 < copy.size(); ++k) EXPECT_EQ(copy[k], 0.0f) << k;
}

TEST(BoundedLogTest, DropsTheOldestWhenFull) {
  BoundedLog<int, 4> log;
  for (int i = 1; i <= 6; ++i) log.push(i);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], 3);
  EXPECT_EQ(log.back(), 6);
}

// ---------------------------------------------------------------- snapshot and input road

TEST_F(EngineTest, SnapshotRightAfterConstructionIsEmpty) {
  Engine& e = makeEngine();
  const MonitorSnapshot s = e.snapshot();
  EXPECT_EQ(s.envelope, std::vector<float>(512, 0.0f));
  EXPECT_EQ(s.bucketNs, 8'333'333);
  EXPECT_EQ(s.startNs, -511 * 8'333'333LL);
  EXPECT_TRUE(s.onsets.empty());
  EXPECT_TRUE(s.triggers.empty());
  EXPECT_TRUE(s.gateSpans.empty());
  EXPECT_EQ(s.threshold, 0.032);
  EXPECT_GE(s.nowNs, 0);
  EXPECT_EQ(e.status(), EngineStatus::off());
  EXPECT_EQ(e.sampleRateHz(), 0);
  EXPECT_EQ(e.triggerCount(), 0);
  EXPECT_TRUE(e.permissions().accessibility && e.permissions().inputMonitoring);
}

TEST_F(EngineTest, SamplesAreDroppedUntilAccepted) {
  Engine& e = makeEngine();
  EngineTesting::feed(e, sampleAt(100 * kBucket));
  EXPECT_EQ(EngineTesting::ringNewestBucket(e), 0);
  EngineTesting::setAccepting(e, true);
  EngineTesting::feed(e, sampleAt(100 * kBucket));
  EXPECT_EQ(EngineTesting::ringNewestBucket(e), 100);
}

// Snapshots are taken on the main thread while samples stream in; ASan/TSan-style faults in
// the ring or the logs would show here.
TEST_F(EngineTest, SnapshotRingFollowsTheSamplesAndLeavesStaleOnesOut) {
  Engine& e = makeEngine();
  EngineTesting::setAccepting(e, true);
  for (int b = 0; b <= 600; ++b) EngineTesting::feed(e, sampleAt(b * kBucket, b % 2 ? -1.2f : -0.8f));
  // A sample from long ago: left out of the ring rather than written over bucket 600's slot.
  EngineTesting::feed(e, sampleAt(88 * kBucket));
  const MonitorSnapshot s = e.snapshot();
  EXPECT_EQ(s.startNs, (600 - 511) * kBucket);
  ASSERT_EQ(s.envelope.size(), 512u);
  EXPECT_EQ(EngineTesting::ringNewestBucket(e), 600);
}

TEST_F(EngineTest, InputRoadClampsGatesAndMergesSpans) {
  Engine& e = makeEngine();
  EngineTesting::setAccepting(e, true);
  const std::int64_t newest = 300;
  EngineTesting::feed(e, sampleAt(newest * kBucket + 5'000'000));
  const std::int64_t start = newest * kBucket;

  // Stamped before the newest bucket: raised to its start.
  EngineTesting::feed(e, InputEvent{start - 50'000'000, InputEventKind::keyDown, 12});
  // Scrolling reaches the detector but holds no gate span.
  EngineTesting::feed(e, InputEvent{start + 900'000'000, InputEventKind::scroll, -1});
  EngineTesting::feed(e, InputEvent{start + 900'000'000, InputEventKind::mouseMoved, -1});
  // Two gating inputs 100 ms apart under the 180 ms window: one span to 280 ms after the first.
  EngineTesting::feed(e, InputEvent{start + 2'000'000'000, InputEventKind::keyDown, 0});
  EngineTesting::feed(e, InputEvent{start + 2'100'000'000, InputEventKind::keyUp, 0});

  const MonitorSnapshot s = e.snapshot();
  ASSERT_EQ(s.gateSpans.size(), 2u);
  EXPECT_EQ(s.gateSpans[0], (GateSpan{start, start + 180'000'000}));
  EXPECT_EQ(s.gateSpans[1], (GateSpan{start + 2'000'000'000, start + 2'280'000'000}));
}

// The spans are drawn with the window the detector gates with, which coherence may have
// changed from the stored one.
TEST_F(EngineTest, GateSpansUseTheDetectorsCoherentWindow) {
  Engine& e = makeEngine();
  struct Case {
    std::int64_t stored;
    std::int64_t used;
  };
  for (const Case c : {Case{-5'000'000, 0}, Case{20'000'000'000, DetectorConfig::maxWindowNs}}) {
    DetectorConfig config = settings_->config();
    config.gateWindowNs = c.stored;
    settings_->setConfig(config);
    ASSERT_EQ(e.liveConfig().gateWindowNs, c.used);
    const std::int64_t t = EngineTesting::ringNewestBucket(e) * kBucket + 1'000'000;
    EngineTesting::feed(e, InputEvent{t, InputEventKind::mouseDown, 0});
    const MonitorSnapshot s = e.snapshot();
    ASSERT_FALSE(s.gateSpans.empty());
    EXPECT_EQ(s.gateSpans.back(), (GateSpan{t, t + c.used})) << c.stored;
  }
}

TEST_F(EngineTest, InputRecordsCarryTheClampedTimeAndOnlyRealCodes) {
  Engine& e = makeEngine();
  EngineTesting::setAccepting(e, true);
  AcceptanceRecorder::Options options{dir_ / "rec", Category::typing, Surface::desk, Split::test, 0, "", "test", 1250};
  auto recorder = std::make_shared<AcceptanceRecorder>(options, e.epochNs(), 0, [] { return std::int64_t{0}; });
  e.setRecorder(recorder);
  EngineTesting::feed(e, sampleAt(10 * kBucket));
  EngineTesting::feed(e, InputEvent{1, InputEventKind::flagsChanged, -1});
  EngineTesting::feed(e, InputEvent{20 * kBucket, InputEventKind::keyDown, 0});
  EngineTesting::feed(e, InputEvent{20 * kBucket + 1, InputEventKind::mouseDown, 1});
  e.setRecorder(nullptr);
  EXPECT_EQ(recorder->counts().inputs, 3);
  recorder->finish("done");

  std::vector<platform::json::Value> lines;
  std::istringstream in(readFile(recorder->dir() / "input.jsonl"));
  for (std::string line; std::getline(in, line);) lines.push_back(platform::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["t_ns"], 10 * kBucket);
  EXPECT_FALSE(lines[0].contains("code"));
  EXPECT_EQ(lines[1]["code"], 0);
  EXPECT_EQ(lines[2]["code"], 1);
}

// ---------------------------------------------------------------- published state, hooks

TEST_F(EngineTest, OffMainCallsAreCountedLoggedAndCarriedOut) {
  Engine& e = makeEngine();
  std::mutex lock;
  std::vector<std::string> logged;
  platform::setSystemLogHook([&](std::string_view line) {
    std::lock_guard g(lock);
    logged.emplace_back(line);
  });
  const std::int64_t before = Engine::offMainViolations();
  std::thread([&] { e.setEnabled(false); }).join();
  platform::setSystemLogHook({});
  // setEnabled, and inside it stop, stopSensors and beginSensorOp, each for itself.
  EXPECT_EQ(Engine::offMainViolations() - before, 4);
  std::lock_guard g(lock);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), "vesk: setEnabled(_:) ran off the main thread");
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "vesk: stopSensors() ran off the main thread"), 1);
  EXPECT_TRUE(EngineTesting::busy(e));  // the stop was queued all the same
  EXPECT_TRUE(settle());
  // On the main thread nothing is counted.
  e.setEnabled(false);
  EXPECT_EQ(Engine::offMainViolations() - before, 4);
}

TEST_F(EngineTest, ShortcutListingsLandOnMainAndStaleOnesAreDropped) {
  const auto tool = dir_ / "shortcuts";
  {
    std::ofstream out(tool);
    out << "#!/bin/sh\nif [ \"$1\" = list ]; then printf 'Lights\\nMusic\\n'; fi\n";
  }
  ::chmod(tool.c_str(), 0755);
  machine_.shortcutsTool = tool.string();
  writeMachine();

  Engine& e = makeEngine();
  ASSERT_TRUE(pumpUntil([&] { return e.shortcutsReadable(); }));
  EXPECT_EQ(e.shortcutNames(), (std::vector<std::string>{"Lights", "Music"}));

  // A listing that finishes after a newer one has landed changes nothing.
  const std::uint64_t n = EngineTesting::listingsRequested(e);
  EngineTesting::applyListing(e, n + 2, {"Newer"}, true);
  EngineTesting::applyListing(e, n + 1, {"Older"}, false);
  EXPECT_EQ(e.shortcutNames(), (std::vector<std::string>{"Newer"}));
  EXPECT_TRUE(e.shortcutsReadable());
}

TEST_F(EngineTest, ABurstOfCatalogRefreshesReadsTheListOnceOrTwice) {
  const auto tool = dir_ / "shortcuts";
  const auto runs = dir_ / "runs";
  {
    std::ofstream out(tool);
    out << "#!/bin/sh\necho run >> '" << runs.string() << "'\nsleep 0.3\nprintf 'Lights\\n'\n";
  }
  ::chmod(tool.c_str(), 0755);
  machine_.shortcutsTool = tool.string();
  writeMachine();

  Engine& e = makeEngine();
  ASSERT_TRUE(pumpUntil([&] { return e.shortcutsReadable(); }));
  std::filesystem::remove(runs);
  // As a flood of wake commands does: each asks for a fresh list while one is being read.
  for (int i = 0; i < 100; ++i) e.refreshShortcutCatalog();
  ASSERT_TRUE(pumpUntil([&] { return EngineTesting::listingsApplied(e) == EngineTesting::listingsRequested(e); },
                        std::chrono::seconds(60)));
  pumpFor(std::chrono::milliseconds(500));  // nothing more may start afterwards
  const std::string text = readFile(runs);
  const auto count = std::count(text.begin(), text.end(), '\n');
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 2);
  EXPECT_EQ(e.shortcutNames(), (std::vector<std::string>{"Lights"}));
}

TEST_F(EngineTest, EngineDroppedWhileAListingRunsPublishesNothing) {
  ShortcutsCatalog::invalidate();
  shortcutsTool("touch \"$D/listing-started\"; sleep 1; printf 'Late\\n'");
  Engine& e = makeEngine();
  int published = 0;
  QObject::connect(&e, &Engine::shortcutNamesChanged, [&] { ++published; });
  QObject::connect(&e, &Engine::shortcutsReadableChanged, [&] { ++published; });
  const auto reading = EngineTesting::catalogReading(e);
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(dir_ / "listing-started"); }, std::chrono::seconds(60)));

  const QPointer<Engine> gone(&e);
  engine_.reset();
  // Gone at once, while its listing still runs: nothing the listing holds keeps it.
  EXPECT_TRUE(gone.isNull());
  EXPECT_TRUE(EngineTesting::readingBusy(*reading));

  // The listing ran to its end and was read...
  ASSERT_TRUE(pumpUntil([&] { return !EngineTesting::readingBusy(*reading); }, std::chrono::seconds(60)));
  EXPECT_EQ(ShortcutsCatalog::cachedListing(), (ShortcutsListing{{"Late"}, true}));
  // ...and what it handed to the main queue, which runs before this marker, reached nobody.
  bool markerRan = false;
  platform::mainAsync([&] { markerRan = true; });
  ASSERT_TRUE(pumpUntil([&] { return markerRan; }));
  EXPECT_EQ(published, 0);
}

TEST_F(EngineTest, TestActionPostsAtOnceAndIsNoTrigger) {
  Engine& e = makeEngine();
  int triggers = 0;
  e.onTrigger = [&] { ++triggers; };
  const ActionStats stats = e.testAction(2);
  EXPECT_EQ(poster_->events().size(), 2u);  // posted before returning
  EXPECT_EQ(stats.emit.emitCount, 1);
  EXPECT_EQ(e.actionStats(), stats);
  EXPECT_EQ(e.triggerCount(), 0);
  EXPECT_FALSE(e.lastLatencyMs());
  EXPECT_EQ(triggers, 0);
  EXPECT_THROW(
      {
        machine_.accessibility = false;
        writeMachine();
        e.testAction(2);
      },
      EmitError);
}

TEST_F(EngineTest, SettingsHooksReachTheDetectorAndTheRunner) {
  Engine& e = makeEngine();
  DetectorConfig config = settings_->config();
  config.sensitivity = 1.5;
  settings_->setConfig(config);
  EXPECT_EQ(e.liveConfig().sensitivity, 1.5);
  EXPECT_EQ(e.userSensitivity(), 1.5);

  settings_->setExperimentalLapPairing(true);
  EXPECT_EQ(e.liveTuning(), DSPTuning::lapPairingExperiment());
  EXPECT_EQ(e.liveConfig().sensitivity, 1.5);

  ActionBindings bindings = settings_->bindings();
  bindings.set(1, VeskAction::hotkey(HotkeySpec::parsing("Cmd+K")));
  settings_->setBindings(bindings);
  EXPECT_EQ(e.runner().bindings(), settings_->bindings());
  EXPECT_EQ(e.liveConfig().armedTapCounts, (TapCountSet{1, 2}));
}

// ---------------------------------------------------------------- over the simulated sensor

class LiveEngineTest : public EngineTest {
 protected:
  Engine& startLive() {
    Engine& e = makeEngine();
    e.setEnabled(true);
    EXPECT_TRUE(pumpUntil([&] { return e.status() == EngineStatus::running(); }));
    EXPECT_TRUE(platform::hid::ensureControlSocket());
    // Let the filters and the noise floor settle before knocking.
    EXPECT_TRUE(letTheDetectorSettle());
    return e;
  }
};

TEST_F(LiveEngineTest, ADoubleTapGivesOneTriggerAndOneBalancedCombination) {
  Engine& e = startLive();
  int onTrigger = 0;
  e.onTrigger = [&] { ++onTrigger; };
  ASSERT_EQ(sim({"tap"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return e.triggerCount() >= 1; }));
  pumpFor(std::chrono::milliseconds(1500));  // nothing more follows
  e.drainPendingActions();
  pumpUntil([&] { return e.actionStats().emit.emitCount >= 1; }, std::chrono::seconds(5));

  EXPECT_EQ(e.triggerCount(), 1);
  EXPECT_EQ(onTrigger, 1);
  ASSERT_TRUE(e.lastLatencyMs());
  EXPECT_GT(*e.lastLatencyMs(), 0);
  EXPECT_FALSE(e.lastActionFailed());
  const auto events = poster_->events();
  ASSERT_EQ(events.size(), 2u);
  const HotkeySpec combo = HotkeySpec::recommendedDefault();
  EXPECT_EQ(events[0].phase, EmittedKeyEvent::Phase::down);
  EXPECT_EQ(events[1].phase, EmittedKeyEvent::Phase::up);
  EXPECT_EQ(events[0].keyCode, combo.keyCode);
  EXPECT_EQ(events[1].keyCode, combo.keyCode);
  EXPECT_EQ(poster_->modifierReleases(), 1);
  EXPECT_EQ(e.actionStats().runCount, 1);
  EXPECT_EQ(e.actionStats().emit.unbalancedPairs, 0);

  const MonitorSnapshot s = e.snapshot();
  EXPECT_EQ(s.triggers.size(), 1u);
  EXPECT_GE(s.onsets.size(), 2u);
  EXPECT_GT(*std::max_element(s.envelope.begin(), s.envelope.end()), 0.03f);
  EXPECT_GT(s.noiseFloor, 0);
}

TEST_F(LiveEngineTest, ASingleTapWithOnlyDoubleArmedIsTheLastUnboundGesture) {
  Engine& e = startLive();
  ASSERT_EQ(sim({"tap", "count=1"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return e.lastUnboundGesture().has_value(); }));
  EXPECT_EQ(e.lastUnboundGesture()->tapCount, 1);
  EXPECT_GT(e.lastUnboundGesture()->atNs, 0);
  pumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(e.triggerCount(), 0);
  EXPECT_TRUE(poster_->events().empty());
}

TEST_F(LiveEngineTest, TypingGatesKnocksInsideTheWindow) {
  // Keystrokes reach the detector through the main thread; a wide gate keeps the test about
  // gating rather than about how late a loaded machine delivers them.
  Engine& e = startLive();
  DetectorConfig config = settings_->config();
  config.gateWindowNs = 600'000'000;
  settings_->setConfig(config);
  ASSERT_EQ(e.liveConfig().gateWindowNs, 600'000'000);
  ASSERT_TRUE(e.inputTapActive());
  // Keys every 60 ms for 1.8 s, with a double tap in the middle of them. The knock waits until
  // the engine shows the gate open, however late a loaded machine delivers the keystrokes.
  const auto gateOpen = [&] {
    const MonitorSnapshot s = e.snapshot();
    return std::any_of(s.gateSpans.begin(), s.gateSpans.end(),
                       [&](const GateSpan& span) { return span.lower <= s.nowNs && s.nowNs + 300'000'000 < span.upper; });
  };
  ASSERT_EQ(sim({"type", "keys=30", "interval_ms=60"}), 0);
  ASSERT_TRUE(pumpUntil(gateOpen));
  ASSERT_EQ(sim({"tap"}), 0);
  // Both knocks have been seen and suppressed, and the typing is over, so a trigger of this
  // knock would have fired by now.
  const auto suppressedCount = [&] {
    const MonitorSnapshot s = e.snapshot();
    return std::count_if(s.onsets.begin(), s.onsets.end(), [](const OnsetEvent& o) { return o.suppressedByGate; });
  };
  ASSERT_TRUE(pumpUntil([&] { return suppressedCount() >= 1; }));
  const auto gateClosed = [&] {
    const MonitorSnapshot s = e.snapshot();
    return !s.gateSpans.empty() && s.gateSpans.back().upper < s.nowNs;
  };
  ASSERT_TRUE(pumpUntil(gateClosed));
  pumpFor(std::chrono::milliseconds(100));  // let a trigger already on the main queue arrive
  EXPECT_EQ(e.triggerCount(), 0);

  // Once the typing has stopped the same knock fires.
  ASSERT_EQ(sim({"tap"}), 0);
  EXPECT_TRUE(pumpUntil([&] { return e.triggerCount() == 1; }));
}

TEST_F(LiveEngineTest, AnAcceptanceCollectorTakesTriggersInsteadOfTheAction) {
  Engine& e = startLive();
  std::atomic<int> collected{0};
  e.setOnTriggerForTesting([&](const Trigger& t) {
    if (t.tapCount() == 2) collected += 1;
  });
  ASSERT_EQ(sim({"tap"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return e.triggerCount() == 1; }));
  e.setOnTriggerForTesting({});
  EXPECT_EQ(collected.load(), 1);
  EXPECT_FALSE(e.lastActionFailed());
  e.drainPendingActions();
  EXPECT_TRUE(poster_->events().empty());
  EXPECT_EQ(e.snapshot().triggers.size(), 1u);
}

}  // namespace
}  // namespace vesk::testing
