// The CPU time the calling thread has used. A bound on how much work a call does is measured
// on it rather than on the wall clock, which a shared machine stretches whenever the test is
// descheduled.
#pragma once

#include <time.h>

#include <chrono>

namespace vesk::testing {

inline std::chrono::nanoseconds threadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace vesk::testing
