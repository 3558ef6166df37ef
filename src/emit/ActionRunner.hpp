#pragma once
// Turns a confirmed tap count into the action bound to it and keeps the statistics of
// everything it ran. Key combinations go to the emitter's post queue; a Shortcut is checked
// against the last list of Shortcuts read (once one has been read) and run through the
// spawner, its outcome folded in when it arrives. Every change of the statistics is
// published through onChange, from whichever thread made it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/Types.hpp"
#include "emit/EmitError.hpp"
#include "emit/HotkeyEmitter.hpp"
#include "emit/ShortcutSpawner.hpp"
#include "emit/ShortcutsCatalog.hpp"
#include "emit/VeskAction.hpp"

namespace vesk {

// A Shortcut binding that cannot be run: its name is not in the list of Shortcuts, or the list
// could not be read.
struct BrokenBinding {
  std::int64_t tapCount = 0;
  std::string name;  // trimmed of blanks, as it would be run
  std::string text;  // the error line of the reason

  BrokenBinding() = default;
  BrokenBinding(std::int64_t tapCount, std::string name, std::string text)
      : tapCount(tapCount), name(std::move(name)), text(std::move(text)) {}
  bool operator==(const BrokenBinding&) const = default;
};

struct ActionStats {
  EmitStats emit;                 // the emitter's, merged into every copy handed out
  long runCount = 0;              // every dispatch, refused Shortcuts included
  long unboundCount = 0;          // taps of a count bound to nothing
  long shortcutRunCount = 0;      // Shortcut runs started
  long shortcutFailureCount = 0;  // runs that ended with an error
  long shortcutSuccessCount = 0;  // runs that ended without one
  long staleShortcutCount = 0;    // Shortcuts not run because the list did not confirm them
  std::optional<VeskAction> lastAction;  // as bound
  std::optional<std::int64_t> lastTapCount;
  std::optional<std::int64_t> lastDispatchLatencyNs;
  std::optional<std::int64_t> lastCompletionLatencyNs;
  std::optional<std::string> lastErrorText;
  std::optional<BrokenBinding> brokenBinding;

  bool hasStuckKey() const { return emit.unbalancedPairs > 0; }
  std::optional<double> lastDispatchMs() const;
  std::optional<double> lastCompletionMs() const;

  bool operator==(const ActionStats&) const = default;
};

class ActionRunner : public std::enable_shared_from_this<ActionRunner> {
  struct Token {};

 public:
  // Outcomes and emitter reports hold the runner weakly, so it always lives in a shared_ptr.
  // Installs the emitter's onEmit hook.
  static std::shared_ptr<ActionRunner> create(ActionBindings bindings, std::shared_ptr<HotkeyEmitter> emitter,
                                              std::shared_ptr<ShortcutSpawning> spawner,
                                              std::shared_ptr<ShortcutNameResolving> resolver);
  ActionRunner(Token, ActionBindings bindings, std::shared_ptr<HotkeyEmitter> emitter,
               std::shared_ptr<ShortcutSpawning> spawner, std::shared_ptr<ShortcutNameResolving> resolver);
  ActionRunner(const ActionRunner&) = delete;
  ActionRunner& operator=(const ActionRunner&) = delete;

  ActionBindings bindings() const;
  // Different bindings clear the broken binding and the last error and publish; equal ones
  // change nothing.
  void setBindings(const ActionBindings& bindings);
  VeskAction action(std::int64_t tapCount) const;

  // A copy with the emitter's current statistics merged in.
  ActionStats stats() const;
  HotkeyEmitter& hotkeyEmitter() const { return *emitter_; }
  const std::shared_ptr<HotkeyEmitter>& emitter() const { return emitter_; }
  // Zeroes the runner's and the emitter's statistics; publishes nothing.
  void resetStats();

  // The emitter's checks for every bound key combination, in ascending tap count; throws the
  // first failure and records nothing.
  void preflight() const;

  // The bound action, never waiting for a key combination to be posted (so never throws for a
  // bound action). An unbound count only counts the tap.
  ActionStats run(std::int64_t tapCount);
  ActionStats run(const Trigger& trigger);
  // One dispatch. With waitForHotkey a key combination is posted on this thread and its
  // EmitError thrown.
  ActionStats run(const VeskAction& action, std::optional<std::int64_t> tapCount, bool waitForHotkey);

  // Tests the Shortcut bindings against the list of Shortcuts (running the tool only when
  // nothing is cached); publishes only when the broken binding changed.
  std::optional<BrokenBinding> revalidateShortcutBindings();

  // Returns once every key combination already queued has been posted. Shortcut runs are not
  // waited for.
  void drainPending();

  // Called outside the runner lock after every published change, from any thread. Set once,
  // before the runner is used.
  std::function<void(const ActionStats&)> onChange;

 private:
  ActionStats publish(ActionStats copy) const;
  void record(const ShortcutOutcome& outcome);
  void emitterReported(const EmitStats& emitStats);
  std::int64_t dispatchLatency(const VeskAction& action, std::int64_t startNs) const;

  const std::shared_ptr<HotkeyEmitter> emitter_;
  const std::shared_ptr<ShortcutSpawning> spawner_;
  const std::shared_ptr<ShortcutNameResolving> resolver_;
  mutable std::mutex lock_;  // guards bindings_ and stats_
  ActionBindings bindings_;
  ActionStats stats_;  // its emit field is not kept current
};

}  // namespace vesk
