#pragma once
// Posts one key combination as a balanced sequence of synthetic key events: a key-down that
// carries every modifier flag, a short hold, the key-up, then the release of the modifiers the
// sequence asserted, so that nothing is left held whatever fails on the way.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/Types.hpp"
#include "emit/EmitError.hpp"
#include "emit/HotkeyCombination.hpp"
#include "emit/Permission.hpp"
#include "emit/Poster.hpp"

namespace vesk::platform {
class SerialQueue;
}

namespace vesk {

// Monotonic nanoseconds from the machine's absolute time and its timebase (read once). The
// emitter, the action runner and the Shortcut spawner measure latencies with it; its values
// are comparable with each other and count from no particular epoch.
namespace EmitClock {
std::int64_t nowNs();
}

struct EmitStats {
  long emitCount = 0;
  long failureCount = 0;
  std::optional<std::int64_t> lastEmitMachNs;
  std::optional<std::chrono::system_clock::time_point> lastEmitDate;
  std::optional<HotkeySpec> lastEmitted;
  std::optional<std::string> lastErrorText;
  long keyDownsPosted = 0;
  long keyUpsPosted = 0;
  std::optional<std::int64_t> lastKeyDownMachNs;
  long pairsCompleted = 0;
  long unbalancedPairs = 0;

  bool hasStuckKey() const { return unbalancedPairs > 0; }
  // Seconds from the last success to `now`; absent before the first success.
  std::optional<double> secondsSinceLastEmit(std::chrono::system_clock::time_point now) const;

  bool operator==(const EmitStats&) const = default;
};

class HotkeyEmitter : public std::enable_shared_from_this<HotkeyEmitter> {
  struct Token {};

 public:
  struct Options {
    bool includeDeviceSideFlags = true;
    std::int64_t keyDownHoldNs = 8'000'000;  // 0 or less: no pause
    bool requireAccessibility = true;

    static Options defaults() { return {}; }
    bool operator==(const Options&) const = default;
  };

  // The post queue's label.
  static constexpr const char* postQueueLabel = "dev.vesk.emit.post";

  // Asynchronous sequences hold the emitter weakly, so it always lives in a shared_ptr.
  static std::shared_ptr<HotkeyEmitter> create(HotkeySpec hotkey, Options options,
                                               std::shared_ptr<KeyEventPosting> poster,
                                               std::shared_ptr<AccessibilityPermissionChecking> permission,
                                               std::shared_ptr<SecureInputChecking> secureInput);
  HotkeyEmitter(Token, HotkeySpec hotkey, Options options, std::shared_ptr<KeyEventPosting> poster,
                std::shared_ptr<AccessibilityPermissionChecking> permission,
                std::shared_ptr<SecureInputChecking> secureInput);
  ~HotkeyEmitter();
  HotkeyEmitter(const HotkeyEmitter&) = delete;
  HotkeyEmitter& operator=(const HotkeyEmitter&) = delete;

  HotkeySpec hotkey() const;
  void setHotkey(HotkeySpec hotkey);
  Options options() const;
  void setOptions(Options options);
  EmitStats stats() const;
  void resetStats();

  // Blocking forms: post on the caller's thread; return the statistics or throw the EmitError.
  EmitStats emit();
  EmitStats emit(HotkeySpec hotkey, std::optional<Options> options = std::nullopt);
  // The trigger does not choose the combination.
  EmitStats emit(const Trigger& trigger);

  // Queues one sequence on the post queue and returns at once. An absent combination is the
  // current one, read now; absent options are read when the sequence runs. Errors reach only
  // stats and onEmit.
  void emitAsync(std::optional<HotkeySpec> hotkey = std::nullopt, std::optional<Options> options = std::nullopt);
  // Returns once every sequence queued before the call has finished.
  void drainPending();

  // For a process that must end without its balanced quit (its display is gone): waits up to
  // `drainBound` for the sequences of every emitter of the process, those queued included, to
  // be posted, then holds every sequence not yet begun before its first event, for good, and
  // waits up to `finishBound` for one still under way to end. Once it returns the process can
  // end at any moment with no key or modifier of ours left down. True when nothing was left
  // under way. Any thread but a post queue's; the process is meant to end right after.
  static bool holdPostingForExit(std::chrono::milliseconds drainBound, std::chrono::milliseconds finishBound);

  // The checks before posting, without posting or recording anything. Throw the EmitError.
  void preflight() const;
  void preflight(HotkeySpec hotkey) const;

  // Called after each recorded success or failure, with the post lock held and the state lock
  // free. Set once, before the first emission.
  std::function<void(const EmitStats&)> onEmit;

  const std::shared_ptr<KeyEventPosting>& poster() const { return poster_; }

 private:
  EmitStats runSequence(HotkeySpec hotkey, std::optional<Options> options);
  EmitStats recordFailure(const EmitError& error);
  void check(const EmittedKeyEvent& down, const EmittedKeyEvent& up, const Options& options) const;
  void postBalanced(const EmittedKeyEvent& down, const EmittedKeyEvent& up, std::int64_t holdNs);

  const std::shared_ptr<KeyEventPosting> poster_;
  const std::shared_ptr<AccessibilityPermissionChecking> permission_;
  const std::shared_ptr<SecureInputChecking> secureInput_;
  mutable std::mutex lock_;  // state lock: hotkey_, options_, stats_
  HotkeySpec hotkey_;
  Options options_;
  EmitStats stats_;
  std::mutex postLock_;  // held over one whole key sequence
  std::unique_ptr<platform::SerialQueue> postQueue_;
};

}  // namespace vesk
