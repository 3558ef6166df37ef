/*
 * Takes both privacy flags from one machine reading per call, with nothing cached here, and turns
 * each request into a recorded ask followed by opening a fixed settings pane, whose address is
 * checked first.
 */
#include "engine/PermissionState.hpp"

#include "platform/UrlOpener.hpp"
#include "sim/SimMachine.hpp"

namespace vesk {

PermissionState PermissionState::current() {
  const platform::MachineState machine = platform::readMachine();
  return PermissionState{machine.accessibility, machine.inputMonitoring};
}

void PermissionState::requestAccessibility() {
  platform::recordPermissionRequest("accessibility");
  open(accessibilityPaneUrl);
}

void PermissionState::requestInputMonitoring() {
  platform::recordPermissionRequest("input");
  open(inputMonitoringPaneUrl);
}

void PermissionState::open(std::string_view url) {
  if (!platform::isOpenableUrl(url)) return;
  platform::openUrl(url);
}

}  // namespace vesk
