/*
 * Turns a timespec into UTC or local text by breaking it into calendar fields and formatting those
 * with strftime; wallNow() supplies the present time.
 */
#include "format/SessionTime.hpp"


namespace vesk::sessiontime {

namespace {
std::string fields(const std::tm& tm, const char* pattern) {
  char buf[64];
  // strftime returns 0 when the result does not fit, so a pattern too long for buf would give an
  // empty string.
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string isoUtcMillis(const std::timespec& t) {
  std::tm tm{};
  gmtime_r(&t.tv_sec, &tm);
  // Truncated, not rounded: 45,999,999 ns gives 45, written below as ".045".
  const auto millis = static_cast<int>((t.tv_nsec / 1000000) % 1000);
  const char ms[5] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                      static_cast<char>('0' + millis % 10), '\0'};
  return fields(tm, "%Y-%m-%dT%H:%M:%S") + ms + "Z";
}

std::string isoUtcSeconds(const std::timespec& t) {
  std::tm tm{};
  gmtime_r(&t.tv_sec, &tm);
  return fields(tm, "%Y-%m-%dT%H:%M:%SZ");
}

std::string localStamp(const std::timespec& t) {
  tzset();  // follow a time-zone change made while the process runs
  std::tm tm{};
  localtime_r(&t.tv_sec, &tm);
  return fields(tm, "%Y%m%d-%H%M%S");
}

std::timespec wallNow() {
  std::timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

}  // namespace vesk::sessiontime
