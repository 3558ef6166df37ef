#include "emit/ShortcutsCatalog.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "emit/ShortcutSpawner.hpp"
#include "platform/Process.hpp"
#include "platform/Text.hpp"
#include "sim/SimMachine.hpp"

namespace vesk {
namespace {

struct Cache {
  std::mutex mutex;
  std::optional<ShortcutsListing> listing;
};

Cache& cache() {
  static auto* c = new Cache;  // shared by every engine; outlives static destructors
  return *c;
}

std::atomic<double>& timeoutSetting() {
  static std::atomic<double> seconds{ShortcutsCatalog::defaultListTimeout};
  return seconds;
}

std::chrono::steady_clock::duration seconds(double s) {
  const double bounded = std::isfinite(s) ? std::clamp(s, 0.0, 3600.0) : 3600.0;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
}

std::atomic<int>& held() {
  static std::atomic<int> readings{0};
  return readings;
}

// A tool that did not end when asked: waited for on a thread of its own, which gives its
// reading's place back when it ends.
void leaveRunning(platform::ChildProcess child) {
  child.closeOutput();  // nobody reads what it writes any more
  try {
    std::thread([child = std::move(child)]() mutable {
      child.wait({});
      held().fetch_sub(1);
    }).detach();
  } catch (...) {
    // No thread to wait with: the child is reaped in the background, and its place is given
    // back now rather than never.
    held().fetch_sub(1);
  }
}

// One run of the tool. Every failure is `unknown`; the caller's cache rule keeps the last good
// list in force.
ShortcutsListing list() {
  const std::string tool = ShortcutsCatalog::toolPath();
  if (!platform::isExecutableFile(tool)) return ShortcutsListing::unknown();
  if (held().fetch_add(1) >= ShortcutsCatalog::maxReadingsHeld) {
    held().fetch_sub(1);
    return ShortcutsListing::unknown();
  }
  auto child = platform::ChildProcess::spawn(tool, {"list"}, platform::ChildProcess::Capture::standardOutput);
  if (!child) {
    held().fetch_sub(1);
    return ShortcutsListing::unknown();
  }

  TextBox box(ShortcutsCatalog::outputCap);
  const auto sink = [&box](std::string_view bytes) { box.append(bytes); };
  const auto exit = child->wait(sink, std::chrono::steady_clock::now() + seconds(ShortcutsCatalog::listTimeout()));
  if (!exit) {
    child->terminate();
    if (!child->wait(sink, std::chrono::steady_clock::now() + seconds(ShortcutsCatalog::terminateGrace))) {
      leaveRunning(std::move(*child));
    } else {
      held().fetch_sub(1);
    }
    return ShortcutsListing::unknown();
  }
  held().fetch_sub(1);
  if (!exit->exited || exit->status != 0) return ShortcutsListing::unknown();
  // The tool has ended, so all it wrote is already in the pipe; a grandchild that still holds
  // the pipe open is not waited for.
  child->drainAvailable(sink, box.room());
  return ShortcutsListing{ShortcutsCatalog::parse(box.text()), true};
}

}  // namespace

bool ShortcutsListing::contains(std::string_view name) const {
  const std::string trimmed = platform::text::trimBlanks(name);
  return std::find(names.begin(), names.end(), trimmed) != names.end();
}

namespace ShortcutsCatalog {

int readingsHeld() { return held().load(); }

double listTimeout() { return timeoutSetting().load(); }
void setListTimeout(double s) { timeoutSetting().store(s); }

std::string toolPath() { return platform::readMachine().shortcutsTool; }
bool isCLIAvailable() { return platform::isExecutableFile(toolPath()); }

std::vector<std::string> parse(std::string_view text) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  auto take = [&](std::string_view piece) {
    std::string name = platform::text::trimWhitespaceAndNewlines(piece);
    if (name.empty() || !seen.insert(name).second) return;
    names.push_back(std::move(name));
  };
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF is one character of text, so its line feed ends no line.
    if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
    take(text.substr(begin, i - begin));
    begin = i + 1;
  }
  take(text.substr(begin));
  return names;
}

ShortcutsListing refreshListing() {
  ShortcutsListing fresh = list();
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.listing || fresh.succeeded) c.listing = std::move(fresh);
  return *c.listing;
}

ShortcutsListing listing() {
  if (auto cached = cachedListing()) return *cached;
  return refreshListing();
}

std::optional<ShortcutsListing> cachedListing() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.listing;
}

std::vector<std::string> available() { return listing().names; }
std::vector<std::string> refresh() { return refreshListing().names; }

void invalidate() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.listing.reset();
}

}  // namespace ShortcutsCatalog
}  // namespace vesk
