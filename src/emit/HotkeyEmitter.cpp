#include "emit/HotkeyEmitter.hpp"

#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/MachTime.hpp"
#include "platform/Queue.hpp"

namespace vesk {

std::int64_t EmitClock::nowNs() {
  static const platform::Timebase tb = platform::machTimebase();
  const std::uint64_t denom = tb.denom == 0 ? 1 : tb.denom;
  return static_cast<std::int64_t>(platform::machAbsoluteTime() * tb.numer / denom);
}

std::optional<double> EmitStats::secondsSinceLastEmit(std::chrono::system_clock::time_point now) const {
  if (!lastEmitDate) return std::nullopt;
  return std::chrono::duration<double>(now - *lastEmitDate).count();
}

namespace {

// Whatever a poster throws becomes an EmitError: its own errors unchanged, anything else as a
// posting failure carrying that error's text.
template <class F>
void asEmitError(F&& f) {
  try {
    f();
  } catch (const EmitError&) {
    throw;
  } catch (const std::exception& e) {
    throw EmitError::postFailed(e.what());
  } catch (...) {
    throw EmitError::postFailed("unknown error");
  }
}

// What every emitter of the process has queued and under way, so that a process that cannot
// quit in order can still end between two sequences. Never destroyed: post queues may still
// run while the process exits.
struct PostingGate {
  std::mutex lock;
  std::condition_variable changed;
  long queued = 0;
  long underWay = 0;
  bool held = false;
};

PostingGate& postingGate() {
  static auto* gate = new PostingGate();
  return *gate;
}

void noteQueued() {
  PostingGate& g = postingGate();
  std::lock_guard<std::mutex> l(g.lock);
  ++g.queued;
}

void noteDequeued() {
  PostingGate& g = postingGate();
  {
    std::lock_guard<std::mutex> l(g.lock);
    --g.queued;
  }
  g.changed.notify_all();
}

// Held over one sequence, from its checks to its last event. Once posting is held for the
// process's end, a sequence waits here, before anything is posted, until the process is gone.
class SequenceUnderWay {
 public:
  SequenceUnderWay() {
    PostingGate& g = postingGate();
    std::unique_lock<std::mutex> l(g.lock);
    g.changed.wait(l, [&] { return !g.held; });
    ++g.underWay;
  }
  ~SequenceUnderWay() {
    PostingGate& g = postingGate();
    {
      std::lock_guard<std::mutex> l(g.lock);
      --g.underWay;
    }
    g.changed.notify_all();
  }
  SequenceUnderWay(const SequenceUnderWay&) = delete;
  SequenceUnderWay& operator=(const SequenceUnderWay&) = delete;
};

template <class F>
std::optional<EmitError> attempt(F&& f) {
  try {
    asEmitError(std::forward<F>(f));
  } catch (const EmitError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<HotkeyEmitter> HotkeyEmitter::create(HotkeySpec hotkey, Options options,
                                                     std::shared_ptr<KeyEventPosting> poster,
                                                     std::shared_ptr<AccessibilityPermissionChecking> permission,
                                                     std::shared_ptr<SecureInputChecking> secureInput) {
  return std::make_shared<HotkeyEmitter>(Token{}, hotkey, options, std::move(poster), std::move(permission),
                                         std::move(secureInput));
}

HotkeyEmitter::HotkeyEmitter(Token, HotkeySpec hotkey, Options options, std::shared_ptr<KeyEventPosting> poster,
                             std::shared_ptr<AccessibilityPermissionChecking> permission,
                             std::shared_ptr<SecureInputChecking> secureInput)
    : poster_(std::move(poster)),
      permission_(std::move(permission)),
      secureInput_(std::move(secureInput)),
      hotkey_(hotkey),
      options_(options),
      postQueue_(std::make_unique<platform::SerialQueue>(postQueueLabel, platform::QoS::userInteractive)) {}

// The queue's own destructor copes with being run on its thread (the last reference may be
// dropped by a sequence that had locked it), so nothing here joins that thread from itself.
HotkeyEmitter::~HotkeyEmitter() = default;

HotkeySpec HotkeyEmitter::hotkey() const {
  std::lock_guard<std::mutex> g(lock_);
  return hotkey_;
}

void HotkeyEmitter::setHotkey(HotkeySpec hotkey) {
  std::lock_guard<std::mutex> g(lock_);
  hotkey_ = hotkey;
}

HotkeyEmitter::Options HotkeyEmitter::options() const {
  std::lock_guard<std::mutex> g(lock_);
  return options_;
}

void HotkeyEmitter::setOptions(Options options) {
  std::lock_guard<std::mutex> g(lock_);
  options_ = options;
}

EmitStats HotkeyEmitter::stats() const {
  std::lock_guard<std::mutex> g(lock_);
  return stats_;
}

void HotkeyEmitter::resetStats() {
  std::lock_guard<std::mutex> g(lock_);
  stats_ = EmitStats();
}

EmitStats HotkeyEmitter::emit() {
  HotkeySpec combo;
  Options opts;
  {
    std::lock_guard<std::mutex> g(lock_);
    combo = hotkey_;
    opts = options_;
  }
  return runSequence(combo, opts);
}

EmitStats HotkeyEmitter::emit(HotkeySpec hotkey, std::optional<Options> options) { return runSequence(hotkey, options); }

EmitStats HotkeyEmitter::emit(const Trigger&) { return emit(); }

void HotkeyEmitter::emitAsync(std::optional<HotkeySpec> hotkey, std::optional<Options> options) {
  const HotkeySpec combo = hotkey ? *hotkey : this->hotkey();
  noteQueued();
  postQueue_->async([weak = weak_from_this(), combo, options] {
    // Counted as queued until its sequence has ended, not merely begun: between leaving the
    // queue and counting itself under way it would otherwise be neither, and a hold for the
    // process's end taken in that gap would stop it before its first event.
    struct Dequeued {
      ~Dequeued() { noteDequeued(); }
    } dequeued;
    auto self = weak.lock();
    if (!self) return;
    try {
      self->runSequence(combo, options);
    } catch (...) {
      // Recorded in stats and reported through onEmit; nobody waits for it.
    }
  });
}

void HotkeyEmitter::drainPending() {
  postQueue_->sync([] {});
}

bool HotkeyEmitter::holdPostingForExit(std::chrono::milliseconds drainBound, std::chrono::milliseconds finishBound) {
  PostingGate& g = postingGate();
  std::unique_lock<std::mutex> l(g.lock);
  // A queue that keeps being fed would never drain: past the bound what is queued stays unposted.
  g.changed.wait_for(l, drainBound, [&] { return g.queued <= 0 && g.underWay == 0; });
  g.held = true;
  return g.changed.wait_for(l, finishBound, [&] { return g.underWay == 0; });
}

void HotkeyEmitter::check(const EmittedKeyEvent& down, const EmittedKeyEvent& up, const Options& options) const {
  if (options.requireAccessibility) {
    // Secure input first: with both conditions present, that is what the user can act on.
    if (secureInput_->isSecureInputActive()) throw EmitError::secureInputActive();
    if (!permission_->isTrusted()) throw EmitError::accessibilityNotTrusted();
  }
  asEmitError([&] { poster_->validate(down); });
  asEmitError([&] { poster_->validate(up); });
}

namespace {

std::pair<EmittedKeyEvent, EmittedKeyEvent> pairFor(HotkeySpec combo, const HotkeyEmitter::Options& options) {
  return {EmittedKeyEvent(EmittedKeyEvent::Phase::down, combo.keyCode, combo.eventFlags(options.includeDeviceSideFlags)),
          EmittedKeyEvent(EmittedKeyEvent::Phase::up, combo.keyCode, combo.releaseFlags(options.includeDeviceSideFlags))};
}

}  // namespace

void HotkeyEmitter::preflight() const {
  HotkeySpec combo;
  Options opts;
  {
    std::lock_guard<std::mutex> g(lock_);
    combo = hotkey_;
    opts = options_;
  }
  const auto [down, up] = pairFor(combo, opts);
  check(down, up, opts);
}

void HotkeyEmitter::preflight(HotkeySpec hotkey) const {
  const Options opts = options();
  const auto [down, up] = pairFor(hotkey, opts);
  check(down, up, opts);
}

EmitStats HotkeyEmitter::recordFailure(const EmitError& error) {
  std::lock_guard<std::mutex> g(lock_);
  stats_.failureCount += 1;
  stats_.lastErrorText = errorLine(error);
  return stats_;
}

EmitStats HotkeyEmitter::runSequence(HotkeySpec combo, std::optional<Options> givenOptions) {
  std::unique_lock<std::mutex> post(postLock_);
  const SequenceUnderWay underWay;
  const Options opts = givenOptions ? *givenOptions : options();
  const auto [down, up] = pairFor(combo, opts);

  auto report = [this](const EmitStats& copy) {
    if (!onEmit) return;
    try {
      onEmit(copy);
    } catch (...) {
      // A hook must not turn a finished sequence into a failure or unwind the post queue.
    }
  };

  try {
    check(down, up, opts);
    postBalanced(down, up, opts.keyDownHoldNs);
  } catch (const EmitError& error) {
    const EmitStats copy = recordFailure(error);
    report(copy);
    throw;
  }

  EmitStats copy;
  {
    std::lock_guard<std::mutex> g(lock_);
    stats_.emitCount += 1;
    stats_.lastEmitMachNs = EmitClock::nowNs();
    stats_.lastEmitDate = std::chrono::system_clock::now();
    stats_.lastEmitted = combo;
    stats_.lastErrorText.reset();
    copy = stats_;
  }
  report(copy);
  return copy;
}

void HotkeyEmitter::postBalanced(const EmittedKeyEvent& down, const EmittedKeyEvent& up, std::int64_t holdNs) {
  std::vector<EmitError> errors;

  const auto downError = attempt([&] { poster_->post(down); });
  const bool downPosted = !downError;
  if (downPosted) {
    std::lock_guard<std::mutex> g(lock_);
    stats_.keyDownsPosted += 1;
    stats_.lastKeyDownMachNs = EmitClock::nowNs();
  } else {
    errors.push_back(*downError);
  }

  // The hold and the key-up come even after a failed key-down: the key may have gone out anyway.
  if (holdNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(holdNs));

  const auto upError = attempt([&] { poster_->post(up); });
  const bool upPosted = !upError;
  if (upPosted) {
    std::lock_guard<std::mutex> g(lock_);
    stats_.keyUpsPosted += 1;
  } else {
    errors.push_back(*upError);
  }
  if (up.flagsRaw != 0) {
    if (auto e = attempt([&] { poster_->releaseModifiers(up.flagsRaw); })) errors.push_back(*e);
  }

  if (downPosted) {
    std::lock_guard<std::mutex> g(lock_);
    stats_.pairsCompleted += 1;
    if (!upPosted) stats_.unbalancedPairs += 1;
  }
  if (!errors.empty()) throw errors.front();
}

}  // namespace vesk
