/*
 * Checks the text forms of one fixed instant: UTC with milliseconds, UTC in whole seconds, and a
 * local stamp that follows TZ.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "format/SessionTime.hpp"

namespace vesk {
namespace {

TEST(SessionTime, WallClockTexts) {
  const std::timespec t{1735828245, 7'999'999};  // 2025-01-02 14:30:45.007999999 UTC
  EXPECT_EQ(sessiontime::isoUtcMillis(t), "2025-01-02T14:30:45.007Z");  // truncated, not rounded
  EXPECT_EQ(sessiontime::isoUtcSeconds(t), "2025-01-02T14:30:45Z");
  EXPECT_EQ(sessiontime::isoUtcMillis(std::timespec{0, 999'999'999}), "1970-01-01T00:00:00.999Z");

  const char* saved = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer from getenv.
  const std::string savedTz = saved ? saved : "";
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(sessiontime::localStamp(t), "20250102-143045");
  // EST5 is five hours behind UTC, so 14:30:45 becomes 09:30:45.
  setenv("TZ", "EST5", 1);
  EXPECT_EQ(sessiontime::localStamp(t), "20250102-093045");
  if (saved) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
}

}  // namespace
}  // namespace vesk
