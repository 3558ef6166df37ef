/*
 * Joins the monotonic clock's two fields into one 64-bit count: 2 s and 5 ns give 2000000005.
 */
#include "platform/MachTime.hpp"

#include <time.h>

namespace vesk::platform {

std::uint64_t machAbsoluteTime() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

Timebase machTimebase() noexcept { return Timebase{1, 1}; }

}  // namespace vesk::platform
