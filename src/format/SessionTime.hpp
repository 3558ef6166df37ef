#pragma once
// Wall-clock texts of session names and metadata. Only numeric fields are formatted, so the
// process locale (which Qt sets) cannot change them.
#include <ctime>
#include <string>

namespace vesk::sessiontime {

// 2025-01-02T14:30:45.123Z (UTC, milliseconds).
std::string isoUtcMillis(const std::timespec& t);
// 2025-01-02T14:30:45Z (UTC, whole seconds).
std::string isoUtcSeconds(const std::timespec& t);
// 20250102-153045 in the machine's current time zone.
std::string localStamp(const std::timespec& t);

std::timespec wallNow();

}  // namespace vesk::sessiontime
