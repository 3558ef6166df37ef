// The tap monitor's store and models, with the frame rate and the snapshots as inputs, and the
// trace's drawing algorithm as data.
#include "engine/EngineTestSupport.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "settings/monitor/GatePill.hpp"
#include "settings/monitor/MonitorNumbersView.hpp"
#include "settings/monitor/MonitorStore.hpp"
#include "settings/monitor/TraceView.hpp"
#include "ui/Readout.hpp"

namespace vesk {
namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new testing::QtEnvironment);

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(MonitorStoreRate, TheScreenRateIsClampedToThirtyToSixty) {
  struct Case {
    std::optional<double> screen;
    int rate;
  } cases[] = {{std::nullopt, 60}, {120.0, 60}, {60.0, 60}, {59.94, 59}, {59.0, 59}, {45.0, 45}, {31.0, 31},
               {30.0, 30},         {24.0, 30},  {0.0, 30},  {-5.0, 30},  {std::numeric_limits<double>::quiet_NaN(), 60}};
  for (const Case& c : cases) {
    EXPECT_EQ(MonitorStore::pullRate(c.screen), c.rate) << (c.screen ? *c.screen : -1.0);
  }
}

class MonitorStoreTest : public testing::EngineTest {
 protected:
  // A store bound to a real engine whose snapshots the test writes; not polling.
  std::unique_ptr<MonitorStore> boundStore(std::optional<double> screen = 60.0) {
    auto store = std::make_unique<MonitorStore>([screen] { return screen; });
    makeEngine();
    store->setSnapshotSourceForTesting([this](Engine&) { return next_; });
    store->start(engine_);
    store->stop();
    return store;
  }

  static MonitorSnapshot frameAt(std::int64_t nowNs) {
    MonitorSnapshot s;
    s.nowNs = nowNs;
    s.startNs = nowNs - MonitorSnapshot::spanNs;
    s.envelope.assign(MonitorSnapshot::bucketCount, 0.001f);
    s.threshold = 0.01;
    s.noiseFloor = 0.0004;
    return s;
  }

  MonitorSnapshot next_ = frameAt(10 * kSecond);
};

// A store polling beside a reference timer of the same whole-millisecond interval on the same
// event loop, until the reference has fired a second's worth of times. A loaded machine holds
// both up alike, so the periods of the rate in which the reference fired are the periods in
// which the store's own timer can have pulled.
struct PollRun {
  std::int64_t pulls = 0;
  std::int64_t referenceFirings = 0;
  std::int64_t periodsWithAFiring = 0;  // after the first, which the pull at the start covers
  double seconds = 0;
};

PollRun pollBesideAReference(MonitorStore& store, const std::shared_ptr<Engine>& engine, int rate) {
  QTimer reference;
  reference.setTimerType(Qt::PreciseTimer);
  reference.setInterval(std::max(1, static_cast<int>(std::floor(1000.0 / rate))));
  PollRun run;
  std::int64_t lastPeriod = 0;
  const std::int64_t before = MonitorStore::totalPulls();
  const auto start = std::chrono::steady_clock::now();
  QObject::connect(&reference, &QTimer::timeout, [&] {
    ++run.referenceFirings;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto period = static_cast<std::int64_t>(elapsed * rate);
    if (period > lastPeriod) ++run.periodsWithAFiring;
    lastPeriod = std::max(lastPeriod, period);
  });
  store.start(engine);
  reference.start();
  testing::pumpUntil([&] { return run.referenceFirings >= rate; }, std::chrono::seconds(60));
  store.stop();
  reference.stop();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.pulls = MonitorStore::totalPulls() - before;
  return run;
}

TEST_F(MonitorStoreTest, PollsAtTheClampedRateOfTheScreen) {
  makeEngine();
  struct Case {
    std::optional<double> screen;
    int rate;
  } cases[] = {{120.0, 60}, {24.0, 30}, {std::nullopt, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen ? *c.screen : -1.0);
    MonitorStore store([s = c.screen] { return s; });
    const PollRun run = pollBesideAReference(store, engine_, c.rate);
    EXPECT_EQ(store.rate(), c.rate);
    ASSERT_GE(run.referenceFirings, c.rate) << "the event loop did not run the timers";
    // Never ahead of the rate: one pull at the start, then at most one a period.
    EXPECT_LE(run.pulls, std::floor(run.seconds * c.rate) + 1) << run.seconds << " s";
    // Behind it only where the timer itself was held up: a firing in a period not yet pulled
    // pulls. The two timers fire microseconds apart, so a few may land across a period's edge.
    EXPECT_GE(run.pulls, (1 + run.periodsWithAFiring) * 0.97 - 2)
        << run.referenceFirings << " firings in " << run.periodsWithAFiring << " periods, " << run.seconds << " s";
  }
}

TEST_F(MonitorStoreTest, APullWithoutAnEngineOnlyCountsItself) {
  MonitorStore store([] { return 60.0; });
  QSignalSpy frames(&store.trace(), &TraceModel::frameChanged);
  QSignalSpy gates(&store.numbers(), &NumbersModel::gateActiveChanged);
  const std::int64_t before = MonitorStore::totalPulls();
  store.pull();
  store.pull();
  EXPECT_EQ(MonitorStore::totalPulls(), before + 2);
  EXPECT_EQ(store.frameIndex(), 0);
  EXPECT_EQ(frames.count(), 0);
  EXPECT_EQ(gates.count(), 0);
  EXPECT_EQ(store.trace().frame().bucketNs, 1);  // still the empty frame
  EXPECT_TRUE(store.trace().frame().envelope.empty());
  EXPECT_EQ(store.trace().scale(), 0.02);

  // An engine that goes away leaves the store counting only.
  makeEngine();
  store.start(engine_);
  store.stop();
  EXPECT_EQ(store.frameIndex(), 1);
  engine_.reset();  // its deletion comes through the main queue
  EXPECT_TRUE(testing::pumpUntil([&] { return !store.hasEngine(); }));
  const std::int64_t mid = MonitorStore::totalPulls();
  store.pull();
  EXPECT_EQ(MonitorStore::totalPulls(), mid + 1);
  EXPECT_EQ(store.frameIndex(), 1);
}

TEST_F(MonitorStoreTest, TheFirstNumbersComeOnTheTenthPullThatReachedAnEngine) {
  MonitorStore store([] { return 60.0; });
  store.pull();
  store.pull();  // no engine: these do not count towards the ten
  makeEngine();
  store.setSnapshotSourceForTesting([this](Engine&) { return next_; });
  next_.envelope.back() = 0.0125f;
  next_.threshold = 0.0321;
  next_.noiseFloor = 0.00049;
  next_.onsets = {{next_.nowNs - 4 * kSecond, 0.05, false}, {next_.nowNs - kSecond, 0.05, true}};
  QSignalSpy updates(&store.numbers(), &NumbersModel::onsetCountChanged);
  QSignalSpy frames(&store.trace(), &TraceModel::frameChanged);
  store.start(engine_);  // pull 1
  store.stop();
  for (int i = 2; i <= 9; ++i) store.pull();
  EXPECT_EQ(store.frameIndex(), 9);
  EXPECT_EQ(frames.count(), 9);  // the trace takes every pull
  EXPECT_EQ(updates.count(), 0);
  EXPECT_EQ(store.numbers().envelope(), "0.000");
  EXPECT_EQ(store.numbers().onsetCount(), "0");
  store.pull();
  EXPECT_EQ(updates.count(), 1);
  EXPECT_EQ(store.numbers().envelope(), "0.013");  // "%.3f" of 0.0125f, which is just above
  EXPECT_EQ(store.numbers().threshold(), "0.032");
  EXPECT_EQ(store.numbers().noiseFloor(), "0.000");
  EXPECT_EQ(store.numbers().onsetCount(), "2");  // the whole 4.27 s of the snapshot
  for (int i = 0; i < 9; ++i) store.pull();
  EXPECT_EQ(updates.count(), 1);
  store.pull();
  EXPECT_EQ(updates.count(), 2);  // published again although nothing changed

  // frameIndex carries on across a stop and a start.
  store.start(engine_);
  store.stop();
  EXPECT_EQ(store.frameIndex(), 21);
}

TEST_F(MonitorStoreTest, AStartWhilePollingOnlyRebindsTheEngine) {
  auto store = boundStore();
  store->start(engine_);
  ASSERT_TRUE(store->polling());
  const std::int64_t index = store->frameIndex();
  const std::int64_t pulls = MonitorStore::totalPulls();
  store->start(engine_);  // no immediate pull this time
  EXPECT_LE(store->frameIndex() - index, MonitorStore::totalPulls() - pulls);
  EXPECT_TRUE(store->polling());
  store->stop();
  EXPECT_FALSE(store->polling());
  // A store dropped while polling takes its timer with it.
  store->start(engine_);
  store.reset();
  testing::pumpFor(std::chrono::milliseconds(60));
}

TEST_F(MonitorStoreTest, TheScaleFollowsAPeakAtOnceAndDecaysThreePercentAPull) {
  auto store = boundStore();
  next_.envelope[100] = 0.5f;
  store->pull();
  EXPECT_DOUBLE_EQ(store->trace().scale(), 0.5);
  next_.envelope[100] = 0.001f;
  double expected = 0.5;
  for (int i = 0; i < 200; ++i) {
    store->pull();
    expected = std::max(expected * 0.97, 0.02);
    ASSERT_NEAR(store->trace().scale(), expected, 1e-12) << i;
  }
  EXPECT_EQ(store->trace().scale(), 0.02);  // the floor

  // The chart's top is the largest of the scale, 1.6 x the threshold and the current peak.
  next_.threshold = 0.05;
  store->pull();
  const auto plot = TraceView::plot(store->trace().frame(), store->trace().scale(), QSizeF(400, 92));
  EXPECT_DOUBLE_EQ(plot.top, 0.08);
  next_.envelope[200] = 0.03f;
  store->pull();
  EXPECT_NEAR(store->trace().scale(), 0.03, 1e-9);
}

TEST_F(MonitorStoreTest, TheGateFlagIsPublishedOnlyOnChangeAndASpanEndingNowCounts) {
  auto store = boundStore();
  GatePill pill(store->numbers(), true);
  QSignalSpy gates(&store->numbers(), &NumbersModel::gateActiveChanged);
  const std::int64_t now = next_.nowNs;
  next_.gateSpans = {{now - 2 * kSecond, now - kSecond}, {now - 180'000'000, now}};  // ends exactly now
  store->pull();
  EXPECT_TRUE(store->numbers().gateActive());
  EXPECT_EQ(pill.text(), "PAUSED FOR TYPING");
  store->pull();
  store->pull();
  EXPECT_EQ(gates.count(), 1);
  next_.gateSpans.back().upper = now - 1;  // ended a nanosecond ago
  store->pull();
  EXPECT_FALSE(store->numbers().gateActive());
  EXPECT_EQ(pill.text(), "LISTENING");
  EXPECT_EQ(gates.count(), 2);
  next_.gateSpans.clear();
  store->pull();
  EXPECT_EQ(gates.count(), 2);
  EXPECT_EQ(pill.opacity(), 1.0);
  pill.setArmed(false);
  EXPECT_EQ(pill.opacity(), 0.35);
}

TEST_F(MonitorStoreTest, NumbersViewShowsWhatTheModelPublishes) {
  auto store = boundStore();
  MonitorNumbersView view(store->numbers());
  EXPECT_EQ(view.envelope()->value(), "0.000");
  EXPECT_EQ(view.onsets()->value(), "0");
  EXPECT_EQ(view.onsets()->label(), "onsets, 3.5 s");
  EXPECT_EQ(view.threshold()->label(), "threshold, g");
  next_.threshold = 0.032;
  next_.onsets = {{next_.nowNs - kSecond, 0.04, false}};
  for (int i = 0; i < 9; ++i) store->pull();  // the tenth pull (with start's)
  EXPECT_EQ(view.threshold()->value(), "0.032");
  EXPECT_EQ(view.onsets()->value(), "1");
  EXPECT_EQ(view.noiseFloor()->value(), "0.000");
}

TEST(TracePlot, OnsetsFadeOverTheWindowAndOlderOnesAreNotDrawn) {
  MonitorSnapshot s;
  s.nowNs = 20 * kSecond;
  s.startNs = s.nowNs - MonitorSnapshot::spanNs;
  s.envelope.assign(MonitorSnapshot::bucketCount, 0.0f);
  s.threshold = 0.02;
  s.onsets = {{s.nowNs - 4 * kSecond, 0.05, false},             // counted, not drawn
              {s.nowNs - TraceView::windowNs, 0.05, false},     // exactly 3.5 s: fade 0
              {s.nowNs - 2 * kSecond, 0.05, true},              // about 43 %
              {s.nowNs, 0.05, false}};                          // just now: full
  s.triggers = {s.nowNs - 4 * kSecond, s.nowNs - kSecond};
  const QSizeF size(350, 92);
  const auto plot = TraceView::plot(s, 0.02, size);
  ASSERT_EQ(plot.onsets.size(), 3u);
  EXPECT_EQ(plot.onsets[0].fade, 0.0);
  EXPECT_DOUBLE_EQ(plot.onsets[0].rect.left(), -1.0);
  EXPECT_NEAR(plot.onsets[1].fade, 1 - 2.0 / 3.5, 1e-12);
  EXPECT_NEAR(plot.onsets[1].fade, 0.43, 0.005);
  EXPECT_TRUE(plot.onsets[1].suppressed);
  EXPECT_DOUBLE_EQ(plot.onsets[1].rect.left(), 350 * 1.5 / 3.5 - 1);
  EXPECT_DOUBLE_EQ(plot.onsets[1].rect.width(), 2.0);
  EXPECT_EQ(plot.onsets[2].fade, 1.0);
  // Bars stand on the bottom edge, as high as their strength on the square-root scale.
  const double top = std::max(0.02, 1.6 * 0.02);
  EXPECT_DOUBLE_EQ(plot.top, top);
  EXPECT_DOUBLE_EQ(plot.onsets[2].rect.bottom(), 92.0);
  EXPECT_NEAR(plot.onsets[2].rect.top(), 92 - 0.94 * 92 * std::sqrt(std::min(0.05 / top, 1.0)), 1e-9);
  EXPECT_NEAR(plot.thresholdY, 92 - 0.94 * 92 * std::sqrt(0.02 / top), 1e-9);
  ASSERT_EQ(plot.triggers.size(), 1u);
  EXPECT_NEAR(plot.triggers[0].fade, 1 - 1 / 3.5, 1e-12);
  EXPECT_DOUBLE_EQ(plot.triggers[0].band.width(), 3.0);
  EXPECT_DOUBLE_EQ(plot.triggers[0].band.height(), 92.0);
  EXPECT_EQ(plot.triggers[0].dot, QRectF(350 * 2.5 / 3.5 - 3.5, 3, 7, 7));
}

TEST(TracePlot, GateSpansAreClippedToTheWindowAndAtLeastOnePointWide) {
  MonitorSnapshot s;
  s.nowNs = 20 * kSecond;
  const std::int64_t ws = s.nowNs - TraceView::windowNs;
  s.gateSpans = {{ws - 2 * kSecond, ws - kSecond},             // before the window
                 {ws - kSecond, ws + kSecond},                 // runs into it
                 {ws + 2 * kSecond, ws + 2 * kSecond + 1'000'000},  // 0.1 pt long
                 {s.nowNs - 100'000'000, s.nowNs + kSecond}};  // still open
  const auto plot = TraceView::plot(s, 0.02, QSizeF(350, 92));
  ASSERT_EQ(plot.gates.size(), 3u);
  EXPECT_EQ(plot.gates[0], QRectF(0, 0, 100, 92));
  EXPECT_DOUBLE_EQ(plot.gates[1].width(), 1.0);
  EXPECT_DOUBLE_EQ(plot.gates[2].left(), 340.0);
  EXPECT_DOUBLE_EQ(plot.gates[2].right(), 350.0);
}

TEST(TracePlot, OldBucketsAreSkippedAndAnEmptyFrameIsOnlyTheThresholdAtTheBottom) {
  MonitorSnapshot s;
  s.nowNs = 20 * kSecond;
  s.startNs = s.nowNs - MonitorSnapshot::spanNs;
  s.envelope.assign(MonitorSnapshot::bucketCount, 0.01f);
  const auto plot = TraceView::plot(s, 0.02, QSizeF(350, 92));
  ASSERT_GT(plot.envelope.size(), 2);
  EXPECT_EQ(plot.envelope.front(), QPointF(0, 92));
  EXPECT_EQ(plot.envelope.back(), QPointF(350, 92));
  const QPointF first = plot.envelope[1];
  EXPECT_GE(first.x(), -2.0);
  EXPECT_LT(first.x(), 2.0);
  for (const QPointF& p : plot.envelope) EXPECT_GE(p.x(), -2.0);
  // 512 buckets reach about 4.27 s back; only those of the last 3.5 s (and 2 pt) are drawn.
  EXPECT_LT(plot.envelope.size(), 1 + 512 - 80);
  // A bucket the scale cannot place is left out of the outline, not drawn at a wild height.
  s.envelope[400] = std::numeric_limits<float>::quiet_NaN();
  const auto holed = TraceView::plot(s, 0.02, QSizeF(350, 92));
  EXPECT_EQ(holed.envelope.size(), plot.envelope.size() - 1);
  for (const QPointF& p : holed.envelope) EXPECT_TRUE(std::isfinite(p.y()));

  TraceModel empty;
  const auto none = TraceView::plot(empty.frame(), empty.scale(), QSizeF(350, 92));
  EXPECT_TRUE(none.envelope.isEmpty());
  EXPECT_TRUE(none.gates.empty());
  EXPECT_TRUE(none.onsets.empty());
  EXPECT_TRUE(none.triggers.empty());
  EXPECT_EQ(none.thresholdY, 92.0);
}

}  // namespace
}  // namespace vesk
