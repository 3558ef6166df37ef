#pragma once
// Runs a named Shortcut through the `shortcuts` command-line tool ("run", "--", the name) on
// a queue of its own, so the caller (the action runner on the accelerometer queue) never
// waits. Every run reports exactly one ShortcutOutcome: the tool missing, the launch failing,
// the way the process ended, or the watchdog running out, whichever comes first.
//
// A run that outlasts its watchdog is not stopped, but what the process holds for runs is
// bounded: while `maxRunsInFlight` runs (of any spawner) have not ended, a new run is refused
// as a failed launch, and a run still going when the process ends goes with it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "emit/EmitError.hpp"
#include "platform/Queue.hpp"

namespace vesk {

struct ShortcutOutcome {
  std::string name;  // exactly as passed to spawn
  std::int64_t completionLatencyNs = 0;  // from the spawn call to the outcome, EmitClock
  std::optional<EmitError> error;

  bool succeeded() const { return !error.has_value(); }
  bool operator==(const ShortcutOutcome&) const = default;
};

class ShortcutSpawning {
 public:
  virtual ~ShortcutSpawning() = default;
  // Returns at once. `completion` is called exactly once per call, from any thread (with the
  // watchdog off, a run whose process never ends reports nothing).
  virtual void spawn(const std::string& shortcut, std::function<void(const ShortcutOutcome&)> completion) = 0;
};

// Bytes collected from a child's output, at most `cap` of them; the rest is dropped so a
// chatty child can neither block on a full pipe nor grow our memory without bound.
class TextBox {
 public:
  explicit TextBox(std::size_t cap) : cap_(cap) {}
  void append(std::string_view bytes);
  // The bytes as UTF-8, each invalid sequence (a character cut at the cap included) replaced
  // by U+FFFD.
  std::string text() const;
  std::size_t size() const;
  std::size_t room() const;
  std::size_t cap() const { return cap_; }

 private:
  mutable std::mutex mutex_;
  std::string data_;
  const std::size_t cap_;
};

// Decodes bytes as UTF-8, replacing invalid sequences with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

class ShortcutsProcessSpawner : public ShortcutSpawning {
 public:
  static constexpr std::string_view defaultExecutablePath = "/usr/bin/shortcuts";
  static constexpr double defaultWatchdogSeconds = 30;
  static constexpr std::size_t errorOutputCap = 4096;
  // Each run holds a process, a thread and two descriptors until its process ends.
  static constexpr int maxRunsInFlight = 4;

  // Runs of every spawner in this process whose process has been started and has not ended.
  static int runsInFlight();

  // The tool's path on this machine: `shortcutsTool` of machine.json, "/usr/bin/shortcuts"
  // when unset.
  static std::string executablePath();

  // A watchdog of zero or less (or not a number) means no time limit.
  ShortcutsProcessSpawner(std::string executable, double watchdogSeconds);

  void spawn(const std::string& shortcut, std::function<void(const ShortcutOutcome&)> completion) override;

  const std::string& executable() const { return executable_; }
  double watchdog() const { return watchdog_; }
  platform::ConcurrentQueue& queue() { return *queue_; }

 private:
  const std::string executable_;
  const double watchdog_;
  // Shared with the work of every run: a run keeps the queue, and with it its pending
  // watchdog, alive after the spawner has gone, so it still reports.
  const std::shared_ptr<platform::ConcurrentQueue> queue_;
};

}  // namespace vesk
