// The executable's entry: a probe, a renderer or the menu-bar application, as the command line
// decides.
#include <QApplication>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/GlyphDump.hpp"
#include "engine/QtMainQueue.hpp"
#include "format/PassiveCapture.hpp"
#include "platform/Defaults.hpp"
#include "platform/WriteAll.hpp"
#include "onboarding/OnboardingWindowController.hpp"
#include "shell/AppDelegate.hpp"
#include "shell/CommandLine.hpp"
#include "shell/DisplayLoss.hpp"
#include "shell/DisplayPlatform.hpp"
#include "shell/MissingResources.hpp"
#include "shell/QuitOnSignals.hpp"
#include "sim/HIDEventSystem.hpp"

namespace {

[[noreturn]] void endWith(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace vesk;
  using CommandLine::Option;

  // A thread or memory that cannot be had, at start or later, ends Vesk with a line saying so.
  endOnMissingResources();
  const std::vector<std::string> arguments(argv, argv + argc);

  chooseDisplayPlatform();
  // Bound before the application exists, so that Qt's start-up warnings already go to the
  // system log rather than onto standard error.
  bindMainQueueToQt();
  // Qt sees only the program name: our command line ignores arguments it does not know (and
  // names them), and Qt's own options ("-platform", "-display", …) must not change what runs
  // or abort it. Nothing on this system passes arguments of its own to the program, so every
  // argument the command line does not use is one the user typed.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);  // an accessory: it lives in the status item
  // From here a lost X display ends the process by our own way out, not by Qt's exit().
  watchForDisplayLoss();

  const CommandLine::Decision decision = CommandLine::decide(arguments);
  // What was typed and not used is said before anything runs; a usage error is the one line.
  if (decision.kind != CommandLine::Decision::Kind::usageError) {
    for (const std::string& notice : decision.notices) {
      const std::string line = notice + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  // Passive capture comes before "--acceptance" in the option order, so its notice comes
  // before any usage error of the recording options.
  if (decision.passiveCaptureDirectory) PassiveCollection::enable(*decision.passiveCaptureDirectory);

  if (decision.kind == CommandLine::Decision::Kind::usageError) {
    const std::string line = decision.usageError + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    endWith(2);
  }

  if (decision.kind == CommandLine::Decision::Kind::runOption) {
    switch (decision.option) {
      case Option::dumpGlyphs: GlyphDump::run(decision.directory); endWith(0);
      case Option::sensorCycles: Diagnostics::sensorCycles(decision.count);
      case Option::reacquireProbe: Diagnostics::reacquireProbe(decision.count);
      case Option::sleepGateProbe: Diagnostics::sleepGateProbe();
      case Option::sensorProps: Diagnostics::sensorProperties();
      case Option::cpuProbe: Diagnostics::cpuProbe(decision.seconds);
      case Option::emitProbe: Diagnostics::emitProbe(decision.count);
      case Option::latencyProbe: Diagnostics::latencyProbe(decision.count);
      case Option::collectTaps: break;  // never decides by itself
      case Option::acceptance:
        Diagnostics::acceptance(decision.acceptanceTaps, decision.typingSeconds, decision.recording);
      case Option::hapticProbe: Diagnostics::hapticProbe();
      case Option::liveEmitProbe: Diagnostics::liveEmitProbe();
      case Option::permissions: Diagnostics::permissionsProbe(decision.seconds);
      case Option::configTrace: Diagnostics::configTrace();
      case Option::calibrationConfigProbe: Diagnostics::calibrationConfigProbe();
      case Option::draftMigrationProbe: Diagnostics::draftMigrationProbe();
      case Option::dumpPanel: PanelDump::run(decision.directory); endWith(0);
      case Option::dumpOnboarding: OnboardingDump::run(decision.directory); endWith(0);
    }
  }

  std::optional<OnboardingModel::Step> onboardingStep;
  if (decision.onboardingStep) onboardingStep = OnboardingModel::stepFromRawValue(*decision.onboardingStep);

  // From here a signal that would end the process asks the application to quit instead; one
  // that lands while the application is still being set up is acted on once its loop runs.
  quitOnSignals();
  // The simulated machine's commands (taps, typing, sleep and wake) reach this process from
  // now until it ends, whether or not detection ever starts.
  platform::hid::ensureControlSocket();
  // Settings that cannot be read or kept are said at start, not first at the first change.
  if (const auto suite = platform::Defaults::suite("dev.vesk.settings")) {
    if (const auto problem = suite->unusable()) {
      platform::writeStderr("vesk: settings: " + *problem + "; using the defaults, and changes will not be kept\n");
    }
  }
  auto delegate = std::make_unique<AppDelegate>(decision.openSettings, decision.openCalibration, onboardingStep);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, delegate.get(), &AppDelegate::applicationWillTerminate);
  QMetaObject::invokeMethod(delegate.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
  eventLoopStarts();
  const int status = app.exec();
  // exec() may have ended without aboutToQuit (an exit() from elsewhere); quit the same way.
  delegate->applicationWillTerminate();
  // A quit that came with the display's end (SIGPIPE from its socket) still says so, and
  // nothing is torn down on a connection that is gone.
  endIfDisplayLost();
  delegate.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
