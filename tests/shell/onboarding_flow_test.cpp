// The first-run window as the application delegate runs it, over a real engine on a simulated
// machine of the test's own, driven from outside with vesk-sim: a knock lights the ring and is
// counted as a felt tap, a knock while typing is not; Done stores the completed first run and
// closes the window; a window closed without Done is replaced by the next request.
#include "QtTestApp.hpp"
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "onboarding/OnboardingWindowController.hpp"
#include "platform/Process.hpp"
#include "shell/AppDelegate.hpp"
#include "shell/DelegateFixture.hpp"
#include "sim/SimMachine.hpp"

using namespace std::chrono_literals;
using vesk::testing::pumpFor;
using vesk::testing::pumpUntil;
using vesk::AppDelegate;
using vesk::OnboardingModel;
using Step = OnboardingModel::Step;

namespace {

const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new vesk::testing::QtTestApp);

class OnboardingFlow : public vesk::testing::DelegateFixture {
 protected:
  void SetUp() override {
    DelegateFixture::SetUp();
    ASSERT_TRUE(vesk::platform::writeMachine(vesk::platform::MachineState{}));
  }

  // vesk-sim against this test's machine, while the event loop keeps running.
  int sim(const std::vector<std::string>& args) {
    std::string error;
    auto child = vesk::platform::ChildProcess::spawn(VESK_SIM_BINARY, args,
                                                     vesk::platform::ChildProcess::Capture::standardError, &error);
    if (!child) {
      ADD_FAILURE() << error;
      return -1;
    }
    std::string output;
    for (;;) {
      const auto exit = child->wait([&](std::string_view b) { output += b; },
                                    std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
      if (exit) {
        if (exit->status != 0) ADD_FAILURE() << output;
        return exit->status;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }

};

TEST_F(OnboardingFlow, AKnockLightsTheRingAndCountsAKnockWhileTypingDoesNot) {
  AppDelegate& d = make(false, false, Step::tryIt);
  ASSERT_TRUE(pumpUntil([&] { return d.onboardingWindow() != nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return d.engine()->status().kind() == vesk::EngineStatus::Case::running; }));
  OnboardingModel& m = d.onboardingWindow()->model();
  ASSERT_TRUE(pumpUntil([&] { return m.isFeedbackRunning(); }));
  EXPECT_TRUE(m.isListening());
  double brightest = 0;
  QObject::connect(&m, &OnboardingModel::pulseChanged, [&] { brightest = std::max(brightest, m.pulse()); });

  // The sensor may still be settling when the first knock arrives; knock until one is felt.
  for (int attempt = 0; attempt < 5 && m.feltCount() == 0; ++attempt) {
    ASSERT_EQ(sim({"tap"}), 0);
    pumpUntil([&] { return m.feltCount() > 0; }, 2000ms);
  }
  ASSERT_EQ(m.feltCount(), 1);
  EXPECT_GE(brightest, 0.35);
  EXPECT_TRUE(m.feltRecently());

  // Let the ring come to rest and the felt mark clear.
  ASSERT_TRUE(pumpUntil([&] { return !m.feltRecently() && m.pulse() < 0.021; }, 5000ms));
  // A gate of three seconds keeps the test about gating rather than about how evenly a loaded
  // machine delivers the keys, or how long it takes to start the knock.
  vesk::DetectorConfig config = d.settings().config();
  config.gateWindowNs = 3'000'000'000;
  d.settings().setConfig(config);
  ASSERT_EQ(d.engine()->liveConfig().gateWindowNs, 3'000'000'000);
  ASSERT_EQ(sim({"type", "keys=30", "interval_ms=100"}), 0);
  // The knock waits until the engine shows the typing's gate open, however late a loaded
  // machine delivers the keys. The first key's own bump comes before the key and is not gated,
  // and it comes through the sensor's queue, which a loaded machine may run behind the keys: so
  // the knock also waits until the detector has seen half a second past the gate's start, no
  // onset the gate let through is younger than a second, and the ring is at rest.
  const auto gateLeft = [&](const vesk::MonitorSnapshot& s) -> const vesk::GateSpan* {
    for (const vesk::GateSpan& span : s.gateSpans) {
      if (span.lower <= s.nowNs && s.nowNs + 2'000'000'000 < span.upper) return &span;
    }
    return nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] {
    const vesk::MonitorSnapshot s = d.engine()->snapshot();
    const vesk::GateSpan* gate = gateLeft(s);
    if (!gate) return false;
    const std::int64_t detectedUpTo = s.startNs + (vesk::MonitorSnapshot::bucketCount - 1) * s.bucketNs;
    const bool recentOnset = std::any_of(s.onsets.begin(), s.onsets.end(), [&](const vesk::OnsetEvent& o) {
      return !o.suppressedByGate && o.tNs > s.nowNs - 1'000'000'000;
    });
    return detectedUpTo >= gate->lower + 500'000'000 && !recentOnset && m.pulse() < 0.021;
  }));
  brightest = 0;
  ASSERT_EQ(sim({"tap"}), 0);
  pumpFor(1500ms);  // no knock is felt meanwhile
  EXPECT_EQ(m.feltCount(), 1);
  EXPECT_LT(brightest, 0.35);
}

TEST_F(OnboardingFlow, DoneStoresTheFirstRunAndAClosedWindowIsReplacedByTheNextRequest) {
  AppDelegate& d = make(false, false, Step::tryIt);
  ASSERT_TRUE(pumpUntil([&] { return d.onboardingWindow() != nullptr; }));
  auto* first = d.onboardingWindow();
  d.engine()->onTrigger();
  EXPECT_EQ(first->model().feltCount(), 1);

  // Closed without Done: the timers stop; the next request builds a new window on its step.
  first->window()->close();
  EXPECT_FALSE(first->model().isPolling());
  EXPECT_FALSE(d.settings().onboardingCompleted());
  d.openOnboarding();
  auto* second = d.onboardingWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->model().step(), Step::whatItDoes);
  EXPECT_EQ(second->model().feltCount(), 0);
  EXPECT_TRUE(second->window()->isVisible());

  // To the last step with Return, then Done with Return.
  ASSERT_TRUE(QTest::qWaitForWindowActive(second->window()));
  QTest::keyClick(second->window(), Qt::Key_Return);
  ASSERT_EQ(second->model().step(), Step::permissions);
  QTest::keyClick(second->window(), Qt::Key_Return);
  ASSERT_EQ(second->model().step(), Step::tryIt);
  QPointer<vesk::OnboardingWindowController> finished = second;
  QTest::keyClick(second->window(), Qt::Key_Return);
  EXPECT_TRUE(d.settings().onboardingCompleted());
  EXPECT_FALSE(second->window()->isVisible());
  EXPECT_EQ(d.onboardingWindow(), nullptr);

  // A quit before the event loop deletes the finished window: it goes with the delegate, and
  // with it the last hold on the engine, before the settings both refer to.
  QPointer<vesk::Engine> engine = d.engine().get();
  ASSERT_FALSE(finished.isNull());
  delegate_->applicationWillTerminate();
  delegate_.reset();
  EXPECT_TRUE(finished.isNull());
  EXPECT_TRUE(pumpUntil([&] { return engine.isNull(); }));
  // Stored in the suite, for the next launch.
  vesk::AppSettings reread("dev.vesk.settings");
  EXPECT_TRUE(reread.onboardingCompleted());
}

}  // namespace
