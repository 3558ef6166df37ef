/*
 * Looks up a pattern's peak strength and passes it to hid::injectHaptic, which stamps it with the
 * current tick and adds it under the accelerometer's mutex.
 */
#include "sim/Haptics.hpp"

#include "sim/HIDEventSystem.hpp"

namespace vesk::platform {

HapticFeedbackPerformer& HapticFeedbackPerformer::defaultPerformer() {
  static HapticFeedbackPerformer* performer = new HapticFeedbackPerformer();  // lives for the process
  return *performer;
}

double HapticFeedbackPerformer::strengthG(HapticPattern pattern) {
  switch (pattern) {
    case HapticPattern::generic: return 0.007;
    case HapticPattern::alignment: return 0.004;
    case HapticPattern::levelChange: return 0.03;
  }
  // Reached only by a value outside the three enumerators.
  return 0.01;
}

void HapticFeedbackPerformer::perform(HapticPattern pattern) { hid::injectHaptic(strengthG(pattern)); }

}  // namespace vesk::platform
