#include "core/Types.hpp"

namespace vesk::MachClock {

namespace {
// Read once; a function-local static makes the first read safe when threads race.
const platform::Timebase& timebase() noexcept {
  static const platform::Timebase tb = platform::machTimebase();
  return tb;
}
}  // namespace

std::int64_t toNanos(std::uint64_t ticks) noexcept { return toNanos(ticks, timebase()); }

std::int64_t nowNanos() noexcept { return toNanos(platform::machAbsoluteTime()); }

}  // namespace vesk::MachClock
