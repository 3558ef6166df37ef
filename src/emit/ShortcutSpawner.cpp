#include "emit/ShortcutSpawner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "emit/HotkeyEmitter.hpp"
#include "platform/Process.hpp"
#include "platform/Text.hpp"
#include "sim/SimMachine.hpp"

namespace vesk {
namespace {

std::int64_t emitNow() { return EmitClock::nowNs(); }

std::atomic<int>& inFlight() {
  static std::atomic<int> runs{0};
  return runs;
}

// One place among the runs in flight, given back when the run's process has ended (or never
// started).
class RunSlot {
 public:
  static std::optional<RunSlot> take() {
    if (inFlight().fetch_add(1) >= ShortcutsProcessSpawner::maxRunsInFlight) {
      inFlight().fetch_sub(1);
      return std::nullopt;
    }
    return RunSlot();
  }
  RunSlot(RunSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  RunSlot& operator=(RunSlot&&) = delete;
  ~RunSlot() {
    if (held_) inFlight().fetch_sub(1);
  }

 private:
  RunSlot() = default;
  bool held_ = true;
};

// Hands the outcome to the completion once; later deliveries of the same run find nothing.
// The handler runs after the lock is released, so it may take locks of its own.
class OneShot {
 public:
  explicit OneShot(std::function<void(const ShortcutOutcome&)> handler) : handler_(std::move(handler)) {}

  void deliver(const ShortcutOutcome& outcome) {
    std::function<void(const ShortcutOutcome&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = std::move(handler_);
      handler_ = nullptr;
    }
    if (handler) handler(outcome);
  }

 private:
  std::mutex mutex_;
  std::function<void(const ShortcutOutcome&)> handler_;
};

// A very long limit would overflow the clock arithmetic; a century is as good as forever.
std::chrono::nanoseconds watchdogDelay(double seconds) {
  const double bounded = std::min(seconds, 100.0 * 365 * 24 * 3600);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(bounded));
}

// Waits for the child on a thread of its own (a blocked spawn-queue worker could hold up the
// watchdog) and turns its end into the outcome.
void watchRun(platform::ChildProcess child, std::string name, std::int64_t start, std::shared_ptr<OneShot> oneShot,
              RunSlot slot) {
  TextBox box(ShortcutsProcessSpawner::errorOutputCap);
  const auto sink = [&box](std::string_view bytes) { box.append(bytes); };
  const auto exit = child.wait(sink);
  // What the child wrote just before it ended may still sit in the pipe. Take only what is
  // there: a grandchild holding the pipe open must not keep the outcome waiting.
  child.drainAvailable(sink, box.room());
  child.closeOutput();
  { [[maybe_unused]] const RunSlot done = std::move(slot); }
  const std::int64_t latency = emitNow() - start;

  ShortcutOutcome outcome{name, latency, std::nullopt};
  const platform::ProcessExit end = exit.value_or(platform::ProcessExit{true, -1});
  if (!end.exited || end.status != 0) {
    std::string detail = platform::text::trimWhitespaceAndNewlines(box.text());
    if (detail.empty()) detail = "exit status " + std::to_string(end.status);
    outcome.error = EmitError::shortcutFailed(name, end.status, std::move(detail));
  }
  oneShot->deliver(outcome);
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  if (platform::text::isValidUtf8(bytes)) return std::string(bytes);
  // ICU replaces each maximal invalid subpart by one U+FFFD, so a character cut short at the
  // end becomes a single replacement character.
  const auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::string out;
  s.toUTF8String(out);
  return out;
}

void TextBox::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (data_.size() >= cap_) return;
  data_.append(bytes.substr(0, cap_ - data_.size()));
}

std::string TextBox::text() const {
  std::lock_guard lock(mutex_);
  return decodeUtf8Lossy(data_);
}

std::size_t TextBox::size() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

std::size_t TextBox::room() const {
  std::lock_guard lock(mutex_);
  return cap_ - std::min(cap_, data_.size());
}

std::string ShortcutsProcessSpawner::executablePath() { return platform::readMachine().shortcutsTool; }

int ShortcutsProcessSpawner::runsInFlight() { return inFlight().load(); }

ShortcutsProcessSpawner::ShortcutsProcessSpawner(std::string executable, double watchdogSeconds)
    : executable_(std::move(executable)),
      watchdog_(watchdogSeconds),
      queue_(std::make_shared<platform::ConcurrentQueue>("dev.vesk.shortcut.spawn", platform::QoS::userInitiated)) {}

void ShortcutsProcessSpawner::spawn(const std::string& shortcut, std::function<void(const ShortcutOutcome&)> completion) {
  const std::int64_t start = emitNow();
  auto oneShot = std::make_shared<OneShot>(std::move(completion));

  // The work holds copies, not the spawner: a run lives on its own until it has reported.
  queue_->async([executable = executable_, name = shortcut, start, oneShot] {
    auto fail = [&](EmitError error) { oneShot->deliver(ShortcutOutcome{name, emitNow() - start, std::move(error)}); };
    // The argument vector ends a text at its first NUL, which would run a different Shortcut.
    if (name.find('\0') != std::string::npos) {
      fail(EmitError::shortcutFailed(name, -1, "name contains a NUL character"));
      return;
    }
    if (!platform::isExecutableFile(executable)) {
      fail(EmitError::shortcutsCLIMissing(executable));
      return;
    }
    std::optional<RunSlot> slot = RunSlot::take();
    if (!slot) {
      fail(EmitError::shortcutFailed(name, -1,
                                     std::to_string(maxRunsInFlight) + " earlier Shortcut runs have not ended yet"));
      return;
    }
    std::string launchError;
    auto child = platform::ChildProcess::spawn(executable, {"run", "--", name},
                                               platform::ChildProcess::Capture::standardError, &launchError);
    if (!child) {
      fail(EmitError::shortcutFailed(name, -1, launchError));
      return;
    }
    try {
      std::thread(watchRun, std::move(*child), name, start, oneShot, std::move(*slot)).detach();
    } catch (const std::exception& e) {
      // Nobody can wait for the process; it is reaped in the background when it ends.
      fail(EmitError::shortcutFailed(name, -1, std::string("cannot watch the run: ") + e.what()));
    }
  });

  if (watchdog_ > 0) {
    // The work holds the queue: delayed work dies with its queue, and a run must still time out
    // when the spawner that started it is gone.
    queue_->asyncAfter(watchdogDelay(watchdog_), [queue = queue_, name = shortcut, start, oneShot, seconds = watchdog_] {
      (void)queue;
      // The process is left running; its own end later finds the run already reported.
      oneShot->deliver(ShortcutOutcome{name, emitNow() - start, EmitError::shortcutTimedOut(name, seconds)});
    });
  }
}

}  // namespace vesk
