/*
 * Renders an engine status as text, quoting the stored reason only when the sensor has been lost.
 */
#include "engine/EngineStatus.hpp"

namespace vesk {

std::string EngineStatus::description() const {
  switch (case_) {
    case Case::sensorLost: return "sensorLost(\"" + reason_ + "\")";
    case Case::off: return "off";
    case Case::running: return "running";
    case Case::needsPermission: return "needsPermission";
  }
  return "off";
}

}  // namespace vesk
