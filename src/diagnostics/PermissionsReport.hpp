#pragma once
// The rows of the permissions probe's table and its identity lines, apart from the probe.
//
// Threads: pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/PermissionState.hpp"

namespace vesk::Diagnostics {

// "t", "Input Monitoring" and "Accessibility" in the table's columns.
std::string permissionsHeaderRow();
// The time cell ("3s" padded to 6), the Input Monitoring cell padded to 18, the Accessibility cell.
std::string permissionsRow(std::int64_t seconds, const PermissionState& grants);
// The file's modification time as "yyyy-MM-dd HH:mm:ss +0000", nothing when it cannot be read.
std::optional<std::string> modificationDateText(const std::string& path);

}  // namespace vesk::Diagnostics
