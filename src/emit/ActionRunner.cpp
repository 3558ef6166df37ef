/*
 * Turns a tap count into its bound action, dispatches it and keeps the statistics of how that
 * went. Key combinations go to the emitter and Shortcuts to the spawner; their results come back
 * later through two hooks, which update the same statistics. One lock guards the bindings and the
 * statistics, and it is released before work is handed on or listeners are called. A dispatch is
 * recorded before its work is handed on, so an early result is not overwritten. Listeners get a
 * copy, completed with the emitter's own figures.
 */
#include "emit/ActionRunner.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/Text.hpp"

namespace vesk {
namespace {

// No measurement stays empty instead of turning into 0 ms; 2'500'000 ns becomes 2.5.
std::optional<double> millis(const std::optional<std::int64_t>& ns) {
  if (!ns) return std::nullopt;
  return static_cast<double>(*ns) / 1e6;
}

// Why a listed Shortcut may not be run; none when the listing confirms it.
std::optional<EmitError> staleness(const ShortcutsListing& listing, const std::string& trimmedName, bool wasListed) {
  // Comes first because the names of a failed listing prove nothing: a Shortcut absent from it may
  // well exist. The search is exact, so the name must already be trimmed.
  if (!listing.succeeded) return EmitError::shortcutsUnreadable(trimmedName);
  if (std::find(listing.names.begin(), listing.names.end(), trimmedName) != listing.names.end()) return std::nullopt;
  return EmitError::shortcutMissing(trimmedName, wasListed);
}

}  // namespace

std::optional<double> ActionStats::lastDispatchMs() const { return millis(lastDispatchLatencyNs); }
std::optional<double> ActionStats::lastCompletionMs() const { return millis(lastCompletionLatencyNs); }

std::shared_ptr<ActionRunner> ActionRunner::create(ActionBindings bindings, std::shared_ptr<HotkeyEmitter> emitter,
                                                   std::shared_ptr<ShortcutSpawning> spawner,
                                                   std::shared_ptr<ShortcutNameResolving> resolver) {
  auto runner = std::make_shared<ActionRunner>(Token{}, std::move(bindings), std::move(emitter), std::move(spawner),
                                               std::move(resolver));
  // The runner owns the emitter and the emitter holds this hook, so a strong pointer here would
  // keep both alive for good. It is set after construction because a weak pointer needs the
  // finished shared one.
  std::weak_ptr<ActionRunner> weak = runner;
  runner->emitter_->onEmit = [weak](const EmitStats& emitStats) {
    if (auto r = weak.lock()) r->emitterReported(emitStats);
  };
  return runner;
}

ActionRunner::ActionRunner(Token, ActionBindings bindings, std::shared_ptr<HotkeyEmitter> emitter,
                           std::shared_ptr<ShortcutSpawning> spawner, std::shared_ptr<ShortcutNameResolving> resolver)
    : emitter_(std::move(emitter)),
      spawner_(std::move(spawner)),
      resolver_(std::move(resolver)),
      bindings_(std::move(bindings)) {}

ActionBindings ActionRunner::bindings() const {
  std::lock_guard lock(lock_);
  return bindings_;
}

void ActionRunner::setBindings(const ActionBindings& bindings) {
  ActionStats copy;
  {
    std::lock_guard lock(lock_);
    // Setting equal bindings publishes nothing and keeps the present error. A real change drops
    // both error fields, since they speak of bindings that may be gone.
    if (bindings_ == bindings) return;
    bindings_ = bindings;
    stats_.brokenBinding.reset();
    stats_.lastErrorText.reset();
    copy = stats_;
  }
  // Outside the lock, so a listener that asks the runner for something does not block on it.
  publish(std::move(copy));
}

VeskAction ActionRunner::action(std::int64_t tapCount) const {
  std::lock_guard lock(lock_);
  return bindings_[tapCount];
}

ActionStats ActionRunner::stats() const {
  // Lock order: the runner lock, then the emitter's state lock.
  std::lock_guard lock(lock_);
  // The emitter's part is not kept up to date in the runner's own statistics; each copy handed out
  // has it filled in.
  ActionStats copy = stats_;
  copy.emit = emitter_->stats();
  return copy;
}

// Publishes nothing itself, so listeners see the cleared figures with the next change.
void ActionRunner::resetStats() {
  {
    std::lock_guard lock(lock_);
    stats_ = ActionStats();
  }
  emitter_->resetStats();
}

void ActionRunner::preflight() const {
  std::vector<HotkeySpec> combos;
  {
    std::lock_guard lock(lock_);
    combos = bindings_.hotkeySpecs();
  }
  // Works on a copy of the combinations so that the lock is not held during the emitter's calls.
  for (const auto& combo : combos) emitter_->preflight(combo);
}

ActionStats ActionRunner::run(std::int64_t tapCount) {
  VeskAction bound;
  {
    std::lock_guard lock(lock_);
    bound = bindings_[tapCount];
  }
  // The lock is free again here, as the dispatch takes it several times itself.
  if (bound.kind() != VeskAction::Kind::none) return run(bound, tapCount, false);

  ActionStats copy;
  {
    std::lock_guard lock(lock_);
    // An unbound tap is not a dispatch: the run count and last action stay, and no listener is
    // told. An unbound triple tap adds one here and sets the last tap count to 3.
    stats_.unboundCount += 1;
    stats_.lastTapCount = tapCount;
    copy = stats_;
  }
  copy.emit = emitter_->stats();
  return copy;
}

ActionStats ActionRunner::run(const Trigger& trigger) { return run(static_cast<std::int64_t>(trigger.tapCount())); }

// The one path for every dispatch, by tap or directly. Without a tap count the last one is left
// alone. Waiting matters to key combinations only, and only there is an emitter failure thrown to
// the caller as well as recorded.
ActionStats ActionRunner::run(const VeskAction& action, std::optional<std::int64_t> tapCount, bool waitForHotkey) {
  const std::int64_t start = EmitClock::nowNs();
  // Called under the lock for every dispatch.
  const auto dispatched = [&](ActionStats& s) {
    s.runCount += 1;
    s.lastAction = action;
    if (tapCount) s.lastTapCount = *tapCount;
  };
  // The last step of every dispatch: the latency, then publish.
  const auto finish = [&](std::int64_t latency, const std::function<void(ActionStats&)>& more) {
    ActionStats copy;
    {
      std::lock_guard lock(lock_);
      stats_.lastDispatchLatencyNs = latency;
      if (more) more(stats_);
      copy = stats_;
    }
    return publish(std::move(copy));
  };

  switch (action.kind()) {
    case VeskAction::Kind::hotkey: {
      const HotkeySpec combo = *action.hotkeySpec();
      // The bookkeeping goes in before the work is handed on: a failure reported by the
      // emitter hook before we got here again would otherwise be wiped out and the failed
      // post would read as a success.
      {
        std::lock_guard lock(lock_);
        dispatched(stats_);
        stats_.lastCompletionLatencyNs.reset();
        stats_.lastErrorText.reset();
      }
      if (!waitForHotkey) {
        emitter_->emitAsync(combo, std::nullopt);
        // Measures only the handing over, as the key press may not have happened yet. A later
        // failure arrives through the emitter's hook.
        return finish(EmitClock::nowNs() - start, nullptr);
      }
      try {
        emitter_->emit(combo, std::nullopt);
      } catch (const std::exception& e) {
        // Recorded and published before it is thrown on, so listeners learn of the failure even if
        // the caller swallows it.
        const std::string line = errorLine(e);
        finish(dispatchLatency(action, start), [&](ActionStats& s) { s.lastErrorText = line; });
        throw;
      }
      return finish(dispatchLatency(action, start), nullptr);
    }

    case VeskAction::Kind::shortcut: {
      const std::string trimmed = platform::text::trimBlanks(*action.shortcutName());
      // A blank name counts as a run with an error, but not as a Shortcut run, and nothing is
      // spawned.
      if (trimmed.empty()) {
        return finish(dispatchLatency(action, start), [&](ActionStats& s) {
          dispatched(s);
          s.lastCompletionLatencyNs.reset();
          s.lastErrorText = errorLine(EmitError::noShortcutChosen());
        });
      }

      // Only a listing already at hand is consulted, so a tap does not wait for a new one. With
      // none cached the Shortcut is run unchecked and its outcome tells.
      if (const auto cached = resolver_->cachedListing()) {
        if (const auto error = staleness(*cached, trimmed, action.shortcutWasListedWhenBound())) {
          const std::int64_t d = dispatchLatency(action, start);
          const std::string line = errorLine(*error);
          return finish(d, [&](ActionStats& s) {
            s.staleShortcutCount += 1;
            // A direct run has no tap count and is recorded under 0.
            s.brokenBinding = BrokenBinding(tapCount.value_or(0), trimmed, line);
            dispatched(s);
            s.lastCompletionLatencyNs.reset();
            s.lastErrorText = line;
          });
        }
      }

      // As for key combinations: recorded first, so an outcome that arrives at once (a
      // missing tool) is neither erased nor compared against the previous action.
      {
        std::lock_guard lock(lock_);
        stats_.shortcutRunCount += 1;
        dispatched(stats_);
        stats_.lastErrorText.reset();  // the completion latency stays until the outcome
      }
      // The outcome can come after the runner is gone; it is then dropped.
      std::weak_ptr<ActionRunner> weak = weak_from_this();
      spawner_->spawn(trimmed, [weak](const ShortcutOutcome& outcome) {
        if (auto r = weak.lock()) r->record(outcome);
      });
      return finish(dispatchLatency(action, start), nullptr);
    }

    // Reached only when this action is passed in directly, since a tap without a binding is
    // handled before the dispatch.
    case VeskAction::Kind::none:
      return finish(dispatchLatency(action, start), [&](ActionStats& s) {
        dispatched(s);
        s.lastErrorText.reset();
      });
  }
  return stats();
}

// Checks the bound Shortcuts against a listing requested here, with the lock free meanwhile. The
// first broken one in binding order is kept; if none is broken, an earlier report is cleared.
std::optional<BrokenBinding> ActionRunner::revalidateShortcutBindings() {
  ActionBindings current;
  {
    std::lock_guard lock(lock_);
    current = bindings_;
  }
  const ShortcutsListing listing = resolver_->listing();

  std::optional<BrokenBinding> found;
  for (const auto& binding : current.shortcutBindings()) {
    // The trimmed name is the one a run would use and record, so both find the same binding.
    const std::string trimmed = platform::text::trimBlanks(binding.name);
    // A binding with no name chosen is not a missing Shortcut; running it reports its own error.
    if (trimmed.empty()) continue;
    if (const auto error = staleness(listing, trimmed, binding.wasListedWhenBound)) {
      found = BrokenBinding(binding.count, trimmed, errorLine(*error));
      break;
    }
  }

  ActionStats copy;
  bool changed;
  {
    std::lock_guard lock(lock_);
    // Repeating the check with the same result stays silent, so listeners hear only of a binding
    // that broke or recovered.
    changed = stats_.brokenBinding != found;
    stats_.brokenBinding = found;
    copy = stats_;
  }
  if (changed) publish(std::move(copy));
  return found;
}

void ActionRunner::drainPending() { emitter_->drainPending(); }

ActionStats ActionRunner::publish(ActionStats copy) const {
  copy.emit = emitter_->stats();
  if (onChange) onChange(copy);
  return copy;
}

// Counts every outcome, even one that belongs to an earlier dispatch. If "Notes" succeeds after a
// key combination was dispatched, the success is counted but that combination's error stays.
void ActionRunner::record(const ShortcutOutcome& outcome) {
  ActionStats copy;
  {
    std::lock_guard lock(lock_);
    stats_.lastCompletionLatencyNs = outcome.completionLatencyNs;
    if (outcome.succeeded()) {
      stats_.shortcutSuccessCount += 1;
      // Only the success of the action last dispatched clears its error; the outcome carries
      // the trimmed name that was run, so the bound name is compared trimmed too.
      const auto& last = stats_.lastAction;
      if (last && last->kind() == VeskAction::Kind::shortcut &&
          platform::text::trimBlanks(*last->shortcutName()) == outcome.name) {
        stats_.lastErrorText.reset();
      }
    } else {
      stats_.shortcutFailureCount += 1;
      // Relies on every failed outcome carrying an error.
      stats_.lastErrorText = errorLine(*outcome.error);
    }
    copy = stats_;
  }
  publish(std::move(copy));
}

void ActionRunner::emitterReported(const EmitStats& emitStats) {
  ActionStats copy;
  {
    std::lock_guard lock(lock_);
    // A report without an error leaves the text alone, so a key press that worked does not erase a
    // Shortcut's failure.
    if (emitStats.lastErrorText) stats_.lastErrorText = emitStats.lastErrorText;
    copy = stats_;
  }
  // Uses the figures the hook was given and does not ask the emitter again from inside its own
  // report.
  copy.emit = emitStats;
  if (onChange) onChange(copy);
}

// For key combinations the time runs to the key press, if there was one since the start; an older
// press belongs to an earlier dispatch. Started at 1'000'000 and pressed at 1'400'000 gives
// 400'000 ns. With the press at 900'000 and the clock at 2'000'000 it is 1'000'000 ns.
std::int64_t ActionRunner::dispatchLatency(const VeskAction& action, std::int64_t startNs) const {
  const std::int64_t now = EmitClock::nowNs();
  if (action.kind() == VeskAction::Kind::hotkey) {
    const auto keyDown = emitter_->stats().lastKeyDownMachNs;
    if (keyDown && *keyDown >= startNs) return *keyDown - startNs;
  }
  return now - startNs;
}

}  // namespace vesk
