#include "diagnostics/ProbeOutput.hpp"

#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <locale.h>
#include <unistd.h>

#include "emit/HotkeyEmitter.hpp"
#include "emit/Permission.hpp"
#include "platform/Process.hpp"
#include "platform/WriteAll.hpp"
#include "sim/HIDEventSystem.hpp"

namespace vesk::Diagnostics {

void line(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  bytes.push_back('\n');
  // A closed or full descriptor ends the line: nothing more can reach it.
  (void)platform::writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

std::string format(const char* fmt, ...) {
  // Qt sets the process locale from the environment; numbers must not follow it.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = ::uselocale(cLocale);
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  char small[256];
  const int needed = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(needed));
  } else if (needed >= 0) {
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<std::size_t>(needed));
  }
  va_end(again);
  ::uselocale(previous);
  return out;
}

void finish(int status) {
  // A combination still queued or under way (the engine a probe runs posts on a knock, on a
  // queue of its own) would otherwise be cut between its key-down and key-up: a modifier left
  // held on the user's keyboard. Bounds as for a lost display.
  HotkeyEmitter::holdPostingForExit(std::chrono::milliseconds(1000), std::chrono::milliseconds(2000));
  // _exit() skips the end of exit(), which would end them.
  platform::endChildren();
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit() runs no exit handlers, so the socket file a probe's sensor bound goes here.
  platform::hid::removeControlSocketFile();
  ::_exit(status);
}

void pumpMainRunLoop(double seconds) {
  QEventLoop loop;
  const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 86'400'000.0) : 0.0;
  QTimer::singleShot(static_cast<int>(std::lround(ms)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

PermissionState readGrants() {
  PermissionState grants = PermissionState::current();
  grants.accessibility = SystemAccessibilityPermission().isTrusted();
  return grants;
}

PermissionState printPermissionsHeader() {
  const PermissionState grants = readGrants();
  line(std::string("permissions: accessibility=") + (grants.accessibility ? "true" : "false") +
       " inputMonitoring=" + (grants.inputMonitoring ? "true" : "false"));
  return grants;
}

std::string statusText(const EngineStatus& status) { return status.description(); }

std::string throwawaySuiteName(std::string_view prefix) {
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  return std::string(prefix) + uuid.toStdString();
}

namespace {

std::size_t clampIndex(double index, std::size_t n) {
  if (!(index > 0)) return 0;
  if (index >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::size_t>(index);
}

}  // namespace

std::int64_t truncatingPercentile(std::vector<std::int64_t> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = std::floor(q * static_cast<double>(values.size() - 1));
  return values[clampIndex(at, values.size())];
}

double roundingPercentile(std::vector<double> values, double q) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const double at = std::round(q * static_cast<double>(values.size() - 1));  // halves away from zero
  return values[clampIndex(at, values.size())];
}

double byCountPercentile(std::vector<double> values, double q) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const double at = std::floor(q * static_cast<double>(values.size()));
  return values[clampIndex(at, values.size())];
}

}  // namespace vesk::Diagnostics
