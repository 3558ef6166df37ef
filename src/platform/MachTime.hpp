#pragma once
// The machine's monotonic tick counter. Here ticks are CLOCK_MONOTONIC nanoseconds, so the
// timebase is 1/1; like the original counter it does not advance while the machine sleeps.
#include <cstdint>

namespace vesk::platform {

struct Timebase {
  std::uint32_t numer = 1;
  std::uint32_t denom = 1;
};

std::uint64_t machAbsoluteTime() noexcept;
Timebase machTimebase() noexcept;

}  // namespace vesk::platform
