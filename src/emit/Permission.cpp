#include "emit/Permission.hpp"

#include "sim/SimMachine.hpp"

namespace vesk {

// The simulated machine stands for the system here: machine.json is read on every check, so a
// grant or revoke from outside is seen at once.
bool SystemAccessibilityPermission::isTrusted() const { return platform::readMachine().accessibility; }

bool SystemAccessibilityPermission::requestAccess() {
  platform::recordPermissionRequest("accessibility");
  return platform::readMachine().accessibility;
}

bool SystemSecureInput::isSecureInputActive() const { return platform::readMachine().secureInput; }

}  // namespace vesk
