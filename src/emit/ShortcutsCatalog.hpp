#pragma once
// The list of the user's Shortcuts, read by running the `shortcuts` tool with "list", and
// the one process-wide cache of the last good list. The runner checks names against the
// cache before it runs one; the settings window offers the names in its picker.
//
// Any thread: the cache, the count of readings held and the time limit are each guarded by the
// catalog's lock, which is never held while the tool runs, so readings on several threads run
// side by side and the last to succeed is what is cached. A reading blocks its caller for up
// to listTimeout + terminateGrace: the engine reads on a utility queue, never on the main
// thread. ShortcutsListing is a plain value.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct ShortcutsListing {
  std::vector<std::string> names;  // in the tool's order, without repeats
  bool succeeded = false;

  // No names, not succeeded: the result of every failed reading.
  static ShortcutsListing unknown() { return {}; }

  // Whether `name`, trimmed of blanks (tab and Unicode space separators; line breaks stay),
  // is exactly one of `names`.
  bool contains(std::string_view name) const;

  bool operator==(const ShortcutsListing&) const = default;
};

class ShortcutNameResolving {
 public:
  virtual ~ShortcutNameResolving() = default;
  // May run the tool.
  virtual ShortcutsListing listing() = 0;
  // What is known without running anything; none when nothing has been read yet.
  virtual std::optional<ShortcutsListing> cachedListing() { return listing(); }
};

// Process-wide state and the reading itself.
namespace ShortcutsCatalog {

inline constexpr std::size_t outputCap = 1 << 20;
inline constexpr double defaultListTimeout = 3.0;
// After the time limit the tool is asked to terminate and given this much longer.
inline constexpr double terminateGrace = 0.5;
// A tool that outlives even that is left running, watched until it ends (or the process
// does). While this many readings are held by tools that have not ended, a reading starts
// nothing and yields `unknown` at once.
inline constexpr int maxReadingsHeld = 3;

// Readings whose tool has been started and has not ended, those left running included.
int readingsHeld();

// How long a reading waits for the tool (3 s unless changed, e.g. by tests).
double listTimeout();
void setListTimeout(double seconds);

// The tool's path: `shortcutsTool` of machine.json ("/usr/bin/shortcuts" by default).
std::string toolPath();
bool isCLIAvailable();

// Splits the tool's output at line feeds (a CR LF pair is no split point), trims blanks and
// line breaks, drops empty lines and repeats.
std::vector<std::string> parse(std::string_view text);

// Reads the list now (outside the cache lock; up to listTimeout + terminateGrace) and keeps
// it when it succeeded or nothing was cached; returns what is cached afterwards.
ShortcutsListing refreshListing();
// The cached listing, or refreshListing() when nothing is cached.
ShortcutsListing listing();
// The cached listing; never runs the tool.
std::optional<ShortcutsListing> cachedListing();
std::vector<std::string> available();
std::vector<std::string> refresh();
void invalidate();

}  // namespace ShortcutsCatalog

class CatalogNameResolver : public ShortcutNameResolving {
 public:
  ShortcutsListing listing() override { return ShortcutsCatalog::listing(); }
  std::optional<ShortcutsListing> cachedListing() override { return ShortcutsCatalog::cachedListing(); }
};

}  // namespace vesk
