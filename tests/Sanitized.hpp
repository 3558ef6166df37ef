#pragma once
// Whether this test binary was built with a sanitizer. Sanitizer builds run several times
// slower, hold freed memory back in a quarantine and check for leaks as each process ends, so
// a bound on how long something takes, or on how much memory it peaks at, holds only for the
// other builds.

namespace vesk::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vesk::testing
