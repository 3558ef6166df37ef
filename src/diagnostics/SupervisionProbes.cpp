// The reacquire and sleep-gate probes: a real engine on the user's settings, with its sensor
// queue wedged on purpose, watched from the main thread. Every wait runs the main event loop
// so the engine's main-queue answers, its watchdog timer and published state go on as in the
// application.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "engine/InputActivityMonitor.hpp"
#include "platform/NotificationCenter.hpp"

namespace vesk::Diagnostics {

namespace {

constexpr const char* kUserSuite = "dev.vesk.settings";

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the wall clock is set, so the differences can be trusted as
// durations.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* boolText(bool value) { return value ? "true" : "false"; }

// The probes end with exit, so the settings and the engine they build are never torn down.
struct LiveEngine {
  AppSettings* settings = nullptr;
  std::shared_ptr<Engine> engine;
};

// The settings come first because the engine is built on a reference to them. The extra heap-held
// pointer keeps the engine's count above zero after the returned struct is gone.
LiveEngine buildOnUserSettings() {
  LiveEngine live;
  live.settings = new AppSettings(kUserSuite);
  live.engine = Engine::create(*live.settings);
  new std::shared_ptr<Engine>(live.engine);  // kept for the process, past the probe's frame
  return live;
}

}  // namespace

// Runs in three parts: repeated reacquires with watchdog ticks alongside, one reacquire against a
// long wedge, and a burst of toggles against a shorter one. The numbers gathered on the way give
// three verdicts, and the process ends with 0 only if all three hold.
void reacquireProbe(std::int64_t cycles) {
  const LiveEngine live = buildOnUserSettings();
  Engine& engine = *live.engine;
  const PermissionState grants = printPermissionsHeader();
  // Missing grants do not end this probe, unlike the sleep-gate one, since part of what it
  // measures happens without them.
  if (!grants.accessibility || !grants.inputMonitoring) {
    line("NOTE: not both granted. start() still publishes `permissions` and");
    line("      `status` before it gives up, which is the write this probe is");
    line("      about \u2014 but the sensor and the keystroke gate are never");
    line("      reached, so the NSEvent counter cannot rise. Grant both for");
    line("      the full picture.");
  }

  engine.setEnabled(true);
  // Time for the start to be answered on the main queue before anything is measured.
  pumpMainRunLoop(1.0);

  // The worst call covers both reacquire and watchdog and decides the ALIVE verdict; the other
  // three are only printed.
  double worstGap = 0, worstReacquire = 0, worstWatchdog = 0, worstCall = 0;
  std::int64_t alongsideTicks = 0;
  // Feeds the worst call itself, so a caller that drops the result, as the toggle part does, still
  // counts towards the verdict.
  auto timedReacquire = [&] {
    const auto start = Clock::now();
    engine.reacquire();
    const double ms = msSince(start);
    worstCall = std::max(worstCall, ms);
    return ms;
  };
  auto timedWatchdog = [&] {
    const auto start = Clock::now();
    engine.watchdog();
    const double ms = msSince(start);
    worstCall = std::max(worstCall, ms);
    return ms;
  };

  // With zero cycles only this part is skipped; the wedge and toggle parts still run.
  for (std::int64_t i = 0; i < cycles; ++i) {
    worstReacquire = std::max(worstReacquire, timedReacquire());

    // Published state read over and over right after the reacquire, as the menu would.
    const auto readStart = Clock::now();
    // Spins for 50 ms without running the event loop, so main-queue answers wait until the next
    // pump. The volatile locals keep the reads from being optimised away.
    while (secondsSince(readStart) < 0.05) {
      [[maybe_unused]] const volatile bool running = engine.status().kind() == EngineStatus::Case::running;
      [[maybe_unused]] const volatile bool granted = engine.permissions().accessibility;
      [[maybe_unused]] const volatile double rate = engine.sampleRateHz();
      [[maybe_unused]] const volatile std::uint64_t samples = engine.lastSampleCount();
    }

    const auto windowStart = Clock::now();
    auto lastTick = windowStart;
    // One watchdog call per 50 ms pump gives about eight ticks in the 400 ms window. The gap
    // therefore normally sits a little above 50 ms, and a stall shows as more than that.
    while (secondsSince(windowStart) < 0.4) {
      worstWatchdog = std::max(worstWatchdog, timedWatchdog());
      const auto now = Clock::now();
      worstGap = std::max(worstGap, std::chrono::duration<double, std::milli>(now - lastTick).count());
      lastTick = now;
      ++alongsideTicks;
      pumpMainRunLoop(0.05);
    }
  }

  // Lets the last cycle's answers arrive before the queue is blocked.
  pumpMainRunLoop(1.0);
  constexpr double kLongWedgeS = 4.0;
  engine.probeWedgeSensorQueue(kLongWedgeS);
  worstReacquire = std::max(worstReacquire, timedReacquire());

  std::int64_t wedgedTicks = 0;
  const auto wedgedStart = Clock::now();
  // Watches for 3.5 s of the 4 s wedge, about seven ticks, so the status below is read while the
  // queue is still blocked. The 1.5 s pump after it goes past the end of the wedge.
  while (secondsSince(wedgedStart) < 3.5) {
    worstWatchdog = std::max(worstWatchdog, timedWatchdog());
    ++wedgedTicks;
    pumpMainRunLoop(0.5);
  }
  const std::string whileWedged = statusText(engine.status());
  pumpMainRunLoop(1.5);
  const std::string onceCleared = statusText(engine.status());

  engine.probeWedgeSensorQueue(2.0);
  timedReacquire();
  // Six off-and-on pairs and a final off make the 13 toggles, made without running the event loop
  // in between.
  for (int i = 0; i < 6; ++i) {
    engine.setEnabled(false);
    engine.setEnabled(true);
  }
  engine.setEnabled(false);
  // Twice the length of the 2 s wedge, so calls held up by it can finish and answer before the
  // status is read.
  pumpMainRunLoop(4.0);
  const std::string afterToggles = statusText(engine.status());
  pumpMainRunLoop(0.5);

  // Read last, after every part, so that late answers are counted too.
  const std::int64_t engineOffMain = Engine::offMainViolations();
  const long monitorOffMain = InputActivityMonitor::offMainCalls();

  line("");
  line("  " + std::to_string(cycles) + " reacquires, " + std::to_string(alongsideTicks) +
       " main-thread watchdog ticks alongside them");
  line(format("  worst gap between main-thread ticks  %.1f ms", worstGap));
  line(format("  worst reacquire() on the main thread %.1f ms", worstReacquire));
  line(format("  worst watchdog() on the main thread  %.1f ms", worstWatchdog));
  line("  @Published lifecycle work off main   " + std::to_string(engineOffMain));
  line("  NSEvent monitor calls off main       " + std::to_string(monitorOffMain));
  line("");
  line(format("  sensor queue wedged for %.0f s:", kLongWedgeS));
  line("    main-thread watchdog ticks during it " + std::to_string(wedgedTicks));
  line("    status while wedged                  " + whileWedged);
  line("    status once it cleared               " + onceCleared);
  line("  13 Enable-detection toggles against a wedged sensor:");
  line("    status once it cleared               " + afterToggles);
  line("");

  const bool clean = engineOffMain == 0 && monitorOffMain == 0;
  // A call that waited on a wedged queue would take seconds, far over the 100 ms limit. At least
  // one tick must also have happened during the long wedge.
  const bool alive = worstCall < 100.0 && wedgedTicks >= 1;
  // The last toggle was off, so any other status means an earlier request had the last word.
  const bool settled = afterToggles == "off";
  line(clean ? "  CLEAN: every published write and every AppKit call stayed on main"
             : "  RACE: the reacquire mutated main-thread-only state off the main thread");
  line(alive ? "  ALIVE: the main thread never waited on the sensor" : "  FROZEN: the main thread blocked on sensor work");
  line(settled ? "  SETTLED: the last toggle won, not the slowest sensor call"
               : "  STALE: a superseded sensor call published over the user's last choice");
  finish(clean && alive && settled ? 0 : 1);
}

// Measures how far the detector's timeline still moves after sleep is announced, with a healthy
// and a wedged sensor queue, and compares it with the off switch. Exit status 2 means there was
// nothing to measure, 1 that samples got through, 0 that both wedged cases were gated.
void sleepGateProbe() {
  const LiveEngine live = buildOnUserSettings();
  Engine& engine = *live.engine;
  const PermissionState grants = printPermissionsHeader();
  if (!grants.accessibility || !grants.inputMonitoring) {
    line("NOTE: not both granted, so the sensor is never opened and there is");
    line("      no stream to measure. Grant both and rerun.");
    finish(2);
  }

  auto armedLine = [&] {
    line("  armed: status=" + statusText(engine.status()) + " inputTapActive=" + boolText(engine.inputTapActive()));
  };
  // Needed before each measurement, as the one before ended in sleep or off. Polls for up to 6 s,
  // then settles for half a second and asks again, so an engine that ran briefly and dropped out
  // counts as not armed.
  auto arm = [&] {
    engine.setEnabled(true);
    const auto start = Clock::now();
    while (secondsSince(start) < 6.0) {
      if (engine.status().kind() == EngineStatus::Case::running) break;
      pumpMainRunLoop(0.1);
    }
    pumpMainRunLoop(0.5);
    armedLine();
    return engine.status().kind() == EngineStatus::Case::running;
  };
  // Only the notification is sent; the machine itself stays awake, so the probe can go on
  // measuring.
  auto postWillSleep = [] { platform::post(platform::SystemNotification::willSleep); };
  auto advanceMs = [&](double wait, bool switchOff) {
    // Read before the switch, so whatever the detector takes in while the gate closes is counted.
    // From 5'000'000'000 to 5'004'000'000 ns is an advance of 4.00 ms.
    const std::int64_t before = engine.snapshot().startNs;
    if (switchOff) {
      engine.setEnabled(false);
    } else {
      postWillSleep();
    }
    pumpMainRunLoop(wait);
    const std::int64_t after = engine.snapshot().startNs;
    const double advance = static_cast<double>(after - before) / 1'000'000.0;
    line("  status=" + statusText(engine.status()) + " inputTapActive=" + boolText(engine.inputTapActive()) +
         format(" detector timeline advanced %.2f ms", advance));
    return advance;
  };

  line("healthy queue, willSleep, 1 s:");
  if (!arm()) finish(2);
  const double healthy = advanceMs(1.0, false);

  line("sensor queue wedged 3 s, willSleep, 2 s:");
  if (!arm()) finish(2);
  // Wedged only once armed, because arming waits for the engine to run. At 3 s it outlasts the 2 s
  // measurement, so a gate that had to wait for the sensor queue would show up as an advance.
  engine.probeWedgeSensorQueue(3.0);
  const double wedgedSleep = advanceMs(2.0, false);

  line("control: sensor queue wedged 3 s, setEnabled(false), 2 s:");
  if (!arm()) finish(2);
  engine.probeWedgeSensorQueue(3.0);
  const double wedgedOff = advanceMs(2.0, true);

  // Waits out the last second of the wedge before reporting.
  pumpMainRunLoop(1.5);
  line("");
  line(format("  healthy willSleep   %.2f ms", healthy));
  line(format("  wedged  willSleep   %.2f ms", wedgedSleep));
  line(format("  wedged  off switch  %.2f ms", wedgedOff));
  // Exactly 10 ms still passes, and both wedged cases must: 4 ms and 12 ms is a failure. The
  // healthy figure is printed for comparison and decides nothing.
  if (wedgedSleep <= 10.0 && wedgedOff <= 10.0) {
    line("  GATED: sleep stops feeding the detector as fast as the off switch");
    finish(0);
  }
  line("  LEAKS: samples reach the detector after sleep removed the keystroke gate");
  finish(1);
}

}  // namespace vesk::Diagnostics
