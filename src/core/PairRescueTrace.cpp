/*
 * Holds the process-wide observer slot for pair rescues, empty at start, and turns one rescue
 * record into a single text line, working out the amplitude ratio and tap spacing from the stored
 * fields as it does so.
 */
#include "core/PairRescueTrace.hpp"

#include <limits>

#include "platform/Numbers.hpp"

namespace vesk {

std::function<void(const PairRescueTrace::Record&)> PairRescueTrace::sink;

double PairRescueTrace::Record::ratio() const {
  // A NaN anchor fails this test as well, so it also yields infinity.
  return anchorAmplitude > 0 ? crestAmplitude / anchorAmplitude
                             : std::numeric_limits<double>::infinity();
}

std::int64_t PairRescueTrace::Record::interTapNs() const {
  // Wraps instead of overflowing for records no rescue could have made.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(crestTNs) -
                                   static_cast<std::uint64_t>(anchorTNs));
}

std::string PairRescueTrace::Record::line() const {
  using platform::formatFixed;
  // Nanoseconds become milliseconds with the sign kept: a crest 250,000,000 ns after its anchor
  // prints as dtMs=250.0.
  const double dtMs = static_cast<double>(interTapNs()) / 1'000'000.0;
  return "RESCUE anchorTNs=" + std::to_string(anchorTNs) +
         " anchorAmp=" + formatFixed(anchorAmplitude, 6) + " crestTNs=" + std::to_string(crestTNs) +
         " crestAmp=" + formatFixed(crestAmplitude, 6) + " ratio=" + formatFixed(ratio(), 4) +
         " thr=" + formatFixed(threshold, 6) + " rect=" + formatFixed(rect, 4) +
         " dtMs=" + formatFixed(dtMs, 1);
}

}  // namespace vesk
