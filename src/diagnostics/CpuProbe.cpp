// The tap-monitor CPU probe: the real engine on the user's settings and the real settings
// window, measured in three phases (window never built, open, closed again), to show that the
// live tap monitor polls only while its window is on screen.
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/resource.h>

#include "diagnostics/CpuProbeReport.hpp"
#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "settings/SettingsWindowController.hpp"
#include "settings/monitor/MonitorStore.hpp"

namespace vesk::Diagnostics {

namespace {

struct PhaseMeasurement {
  double cpuPercent = 0;
  double pollsPerSecond = 0;
};

// User plus system time of this process, in seconds; 0 when the query fails.
double cpuSeconds() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(const std::string& name, const std::string& note, const PhaseMeasurement& m) {
  line(format("%s  %6.2f            %5.1f   %s", name.c_str(), m.cpuPercent, m.pollsPerSecond, note.c_str()));
}

PhaseMeasurement measure(double seconds) {
  pumpMainRunLoop(1.5);
  const double cpuStart = cpuSeconds();
  const std::int64_t pullsStart = MonitorStore::totalPulls();
  const auto start = std::chrono::steady_clock::now();
  pumpMainRunLoop(seconds);
  const double cpuEnd = cpuSeconds();
  const std::int64_t pullsEnd = MonitorStore::totalPulls();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  PhaseMeasurement m;
  if (elapsed > 0) {
    m.cpuPercent = (cpuEnd - cpuStart) / elapsed * 100.0;
    m.pollsPerSecond = static_cast<double>(pullsEnd - pullsStart) / elapsed;
  }
  return m;
}

}  // namespace

void cpuProbe(double seconds) {
  // Never torn down: the probe ends with exit.
  auto* settings = new AppSettings("dev.vesk.settings");
  const std::shared_ptr<Engine> engine = Engine::create(*settings);
  new std::shared_ptr<Engine>(engine);

  const PermissionState grants = printPermissionsHeader();
  if (!grants.accessibility || !grants.inputMonitoring) {
    line("NOTE: not both granted, so the sensor will not start. The monitor timer,");
    line("      which is what this probe is about, runs either way \u2014 but the");
    line("      absolute numbers are lower than a fully armed app.");
  }
  engine->setEnabled(settings->enabled());
  line(std::string("detection enabled: ") + (settings->enabled() ? "true" : "false"));
  line(format("sampling %.1f s per phase, CPU as %% of one core\n", seconds));
  pumpMainRunLoop(2.0);
  line("phase                     CPU%   monitor polls/s");

  const PhaseMeasurement never = measure(seconds);
  report("1. panel never opened", "window not built yet", never);

  auto* controller = new SettingsWindowController(*settings, engine);
  controller->present(false);
  const PhaseMeasurement open = measure(seconds);
  report("2. panel open        ", controller->debugState(), open);

  controller->window()->close();
  const PhaseMeasurement closed = measure(seconds);
  report("3. panel closed again", controller->debugState(), closed);

  line("");
  const ProbeReport verdict = cpuVerdict(open.pollsPerSecond, closed.pollsPerSecond);
  for (const std::string& text : verdict.lines) line(text);
  finish(verdict.status);
}

}  // namespace vesk::Diagnostics
