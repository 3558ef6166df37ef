// The permissions probe: which copy of the executable runs, and whether it holds the two
// grants, watched once a second for a while so that a switch toggled meanwhile shows as a row.
#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/PermissionsReport.hpp"
#include "diagnostics/ProbeOutput.hpp"

namespace vesk::Diagnostics {

namespace {

// No bundle here: the executable is /proc/self/exe.
std::string executablePath() {
  // The link is read with an error code, so a failure does not throw but falls through to the
  // first program argument, and then to the word "unknown", which permissionsProbe tests for.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) return exe.string();
  const QStringList arguments = QCoreApplication::arguments();
  if (!arguments.isEmpty() && !arguments.first().isEmpty()) return arguments.first().toStdString();
  return "unknown";
}

}  // namespace

// Follows symbolic links, as stat does. The time is broken down in UTC, which is what makes the
// literal +0000 in the format true.
std::optional<std::string> modificationDateText(const std::string& path) {
  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0) return std::nullopt;
  const std::time_t seconds = attributes.st_mtime;
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) return std::nullopt;
  char text[64];
  // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
  // so it must not be used. A four-digit year needs 25 characters and the terminator.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc) == 0) return std::nullopt;
  return std::string(text);
}

namespace {

// Only ever lengthens: a text at or over the width comes back whole and pushes the later columns
// to the right.
std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

// The cells are 6 and 18 wide with two spaces between, so the last one starts at column 28,
// counted from 0. The header row uses the same widths, and the two have to change together.
std::string permissionsRow(std::int64_t seconds, const PermissionState& grants) {
  return pad(std::to_string(seconds) + "s", 6) + "  " + pad(grants.inputMonitoring ? "granted" : "not granted", 18) +
         "  " + (grants.accessibility ? "granted" : "not granted");
}

std::string permissionsHeaderRow() { return pad("t", 6) + "  " + pad("Input Monitoring", 18) + "  Accessibility"; }

void permissionsProbe(double seconds) {
  const std::string path = executablePath();
  line("binary   " + path);
  if (const auto built = modificationDateText(path)) line("built    " + *built);
  // The word "unknown" has no parent directory, so the current directory stands in for it.
  const std::string bundlePath = path == "unknown" ? std::string(".") : std::filesystem::path(path).parent_path().string();
  line("bundle   none at " + bundlePath);

  line("");
  line("A grant is keyed to this binary's signature. Replace the app and the");
  line("switch in System Settings belongs to the copy you replaced.");
  line("");
  line("Started from a terminal, this reads YOUR TERMINAL's grants: macOS credits");
  line("a permission to whichever process was responsible for the launch. The");
  line("reading that describes Vesk is the one the first-run window shows when");
  line("you open Vesk.app itself.");
  line("");

  line(permissionsHeaderRow());
  PermissionState last = readGrants();
  line(permissionsRow(0, last));
  std::int64_t polled = 0;
  // Time is counted in polls of one second each: for 2.5 seconds the loop polls at 1 and 2 and
  // stops. An infinite or NaN duration polls not at all, where infinity would otherwise never end
  // the loop.
  for (std::int64_t i = 1; std::isfinite(seconds) && static_cast<double>(i) <= seconds; ++i) {
    pumpMainRunLoop(1.0);
    const PermissionState now = readGrants();
    polled = i;
    // Rows are printed on a change only, so a long watch with steady grants stays short.
    if (now != last) {
      last = now;
      line(permissionsRow(i, last));
    }
  }
  // The closing row shows how long the grants were watched even if nothing changed; under one
  // second row 0 already says it all.
  if (seconds >= 1.0) line(permissionsRow(polled, last));

  line("");
  if (last.inputMonitoring && last.accessibility) {
    line("READY: both granted, Vesk can arm.");
    // finish does not return, so the lines below are reached only with at least one grant missing,
    // and the exit status is 0 for ready and 1 otherwise.
    finish(0);
  }
  if (!last.inputMonitoring) {
    line("Input Monitoring is not granted to THIS binary.");
    line("  If its switch is already on: quit Vesk and open it again. macOS");
    line("  fixed this answer when the process started.");
    line("  If it is still not granted after that: the list holds an older copy.");
    line("  Take Vesk out of the list with the minus button, then add this one.");
  }
  if (!last.accessibility) line("Accessibility is not granted to THIS binary. Same two remedies.");
  finish(1);
}

}  // namespace vesk::Diagnostics
