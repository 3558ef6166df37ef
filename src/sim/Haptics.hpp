#pragma once
// Simulated Mac (src/sim): stands in for the trackpad's haptic feedback engine.
//
// The machine's haptic engine. On the simulated machine each feedback pattern is a short buzz
// of a strength of its own injected into the accelerometer signal of this process, as the
// `haptic` control command does: a level change is felt most, an alignment tick least.
//
// Threads: any thread; performing never blocks.
#include <string_view>

namespace vesk::platform {

enum class HapticPattern { generic, alignment, levelChange };

class HapticFeedbackPerformer {
 public:
  // The performer of the running session.
  static HapticFeedbackPerformer& defaultPerformer();

  // Plays the pattern at once.
  void perform(HapticPattern pattern);

  // The peak, in g, that the pattern leaves in the accelerometer signal.
  static double strengthG(HapticPattern pattern);
};

}  // namespace vesk::platform
