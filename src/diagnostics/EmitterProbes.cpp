// The emit, latency and live-emit probes: what posting a key combination costs the caller,
// how long a synthetic double tap takes to become a key event that an independent listener
// sees, and whether the emitter ever leaves modifiers held.
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/DSPTuning.hpp"
#include "core/Detector.hpp"
#include "core/DetectorConfig.hpp"
#include "core/Types.hpp"
#include "diagnostics/Diagnostics.hpp"
#include "diagnostics/EmitterProbeReport.hpp"
#include "diagnostics/ProbeOutput.hpp"
#include "diagnostics/ProbeSignals.hpp"
#include "emit/HotkeyEmitter.hpp"
#include "emit/Permission.hpp"
#include "emit/Poster.hpp"
#include "sim/KeyboardEvents.hpp"

namespace vesk::Diagnostics {

namespace {

namespace cg = platform;

constexpr std::uint16_t kProbeKeyCode = 106;  // F16: nothing on the machine answers it
// Limits the system's flags to the bits that count as held modifiers here;
// waitForModifiersToClear() and the live probe's own check must use the same mask to agree.
constexpr EventFlags kModifierMask = 0x1E0000;
// Each trial waits up to 2 s after the bare post and again after the emitter's, so twelve trials
// can spend about 48 s waiting.
constexpr int kLiveTrials = 12;
constexpr const char* kNotTrusted = "Accessibility not granted to this binary; CGEventPost would be a no-op.";

// Shared by realEmitter() and the bare posts of the live probe, so both send the same key with the
// same modifiers and their leftovers can be compared.
HotkeySpec probeCombination() {
  HotkeyModifiers mods;
  mods.insert(HotkeyModifiers::control);
  mods.insert(HotkeyModifiers::option);
  mods.insert(HotkeyModifiers::shift);
  mods.insert(HotkeyModifiers::command);
  return HotkeySpec(kProbeKeyCode, mods);
}

// Posts real key events into the system, unlike the emitter in emitProbe(), which is given a
// recording poster.
std::shared_ptr<HotkeyEmitter> realEmitter() {
  return HotkeyEmitter::create(probeCombination(), HotkeyEmitter::Options::defaults(),
                               std::make_shared<CGEventPoster>(cg::kCGEventSourceStatePrivate, cg::kCGHIDEventTap),
                               std::make_shared<SystemAccessibilityPermission>(), std::make_shared<SystemSecureInput>());
}

void sleepFor(std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); }

void emitIgnoringErrors(HotkeyEmitter& emitter) {
  try {
    emitter.emit();
  } catch (const EmitError&) {
    // Shows in the statistics, and in the latency probe as a run without an observed event.
  }
}

}  // namespace

static void report(const std::string& label, const std::vector<std::int64_t>& durationsNs) {
  line(latencyRow(label, durationsNs));
}

// Returns 0 as soon as no masked modifier is held, or the last bits read once the time is up. The
// state is read before the first wait, so modifiers that are already clear cost no delay.
static EventFlags waitForModifiersToClear(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  EventFlags flags = cg::CGEventSourceFlagsState(cg::kCGEventSourceStateCombinedSessionState) & kModifierMask;
  while (flags != 0) {
    pumpMainRunLoop(0.02);
    if (std::chrono::steady_clock::now() >= deadline) break;
    flags = cg::CGEventSourceFlagsState(cg::kCGEventSourceStateCombinedSessionState) & kModifierMask;
  }
  return flags;
}

// Times both emit paths against a recording poster, so the figures cover the emitter's own work
// and not the system's event posting. The status is 0 only if no queued handoff exceeded a sample
// period and no pair was left unbalanced.
void emitProbe(std::int64_t iterations) {
  const std::int64_t n = std::max<std::int64_t>(iterations, 0);
  auto emitter = HotkeyEmitter::create(HotkeySpec::recommendedDefault(), HotkeyEmitter::Options::defaults(),
                                       std::make_shared<RecordingPoster>(RecordingPoster::FailMode::none()),
                                       std::make_shared<AlwaysTrustedPermission>(true),
                                       std::make_shared<StubSecureInput>(false));
  new std::shared_ptr<HotkeyEmitter>(emitter);  // its post queue outlives the probe's frame
  line("cost to the calling thread, " + std::to_string(n) + " iterations");
  line("one accelerometer sample period = 1.256 ms\n");

  std::vector<std::int64_t> blocking, queued;
  // Limits the up-front reservation to 16,777,216 entries, 128 MiB a vector, so a huge count does
  // not claim all its memory at once. Longer runs grow the vectors as they go.
  blocking.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 24)));
  queued.reserve(blocking.capacity());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t start = MachClock::nowNanos();
    emitIgnoringErrors(*emitter);
    // The duration is computed before push_back() runs, so a reallocation of the vector is not
    // charged to the emit.
    blocking.push_back(MachClock::nowNanos() - start);
  }
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t start = MachClock::nowNanos();
    // Only the handoff is timed here; the emit itself may still be waiting in the queue when the
    // loop ends.
    emitter->emitAsync();
    queued.push_back(MachClock::nowNanos() - start);
  }

  line("path                       p50        p95        max");
  report("emit()      (blocking) ", blocking);
  report("emitAsync() (detector) ", queued);

  // Gives the queued emits time to finish before the counters are read; read at once, the totals
  // could miss pairs still in the queue.
  pumpMainRunLoop(2.0);
  const EmitStats stats = emitter->stats();
  line("");
  line("pairs completed " + std::to_string(stats.pairsCompleted) + ", unbalanced " +
       std::to_string(stats.unbalancedPairs) + ", downs " + std::to_string(stats.keyDownsPosted) + ", ups " +
       std::to_string(stats.keyUpsPosted));
  const bool handoffOk = queuedHandoffWithinSamplePeriod(queued);
  line(handoffOk ? "OK: the detector path costs a fraction of a sample period."
                 : "FAIL: worst detector-path handoff exceeded one sample period.");
  if (stats.unbalancedPairs > 0) line("FAIL: a key-down went out without its key-up.");
  finish(handoffOk && stats.unbalancedPairs == 0 ? 0 : 1);
}

// Plays the synthetic double tap to a detector in real time, emits on its first trigger and waits
// for the tap to see the key. A run without a usable event is left out of the figures and shows
// only as the difference between runs and measured. The status is 2 without permission, 1 if
// nothing was measured and 0 otherwise.
void latencyProbe(std::int64_t iterations) {
  const std::int64_t runs = std::max<std::int64_t>(iterations, 0);
  if (!SystemAccessibilityPermission().isTrusted()) {
    line(kNotTrusted);
    finish(2);
  }

  // Shared with the tap's thread, which runs until the process ends.
  struct Sink {
    // Guards the stamps, which the tap's thread appends while this thread clears and takes them.
    std::mutex lock;
    std::vector<std::uint64_t> stamps;
  };
  auto* sink = new Sink();
  sink->stamps.reserve(64);
  // The tap delivers on a thread of its own, so a key event is stamped when it lands, not when
  // the sample loop below next pauses.
  new cg::ListenOnlyTap([sink](const cg::TappedEvent& event) {
    // Keeps only key-downs that carry the poster's tag, so ordinary typing during a run cannot
    // pass for the probe's key, and the key-up of the same press adds no second stamp.
    if (event.type != cg::CGEventType::keyDown || event.userData != CGEventPoster::userDataTag) return;
    std::lock_guard lock(sink->lock);
    sink->stamps.push_back(static_cast<std::uint64_t>(event.receivedNs));
  });

  auto emitter = realEmitter();
  new std::shared_ptr<HotkeyEmitter>(emitter);
  // A signal waits for the combination in flight, so no key is left down by the probe's end.
  ProbeSignals::install();

  std::vector<double> a, b, naive;
  std::int64_t measured = 0;
  // The last sample falls at 1750 x 1,255,808 ns, about 2.198 s, which leaves roughly half a
  // second after the second knock for the detector to decide.
  constexpr int kSamples = 1751;
  constexpr std::int64_t kPeriodNs = 1'255'808;
  for (std::int64_t run = 0; run < runs; ++run) {
    // A new detector for each run keeps one gesture's history from influencing the next decision.
    TapDetector detector(DetectorConfig::defaults(), DSPTuning::defaults());
    {
      std::lock_guard lock(sink->lock);
      // Drops an event that arrived after the previous run had collected its stamps, which would
      // otherwise stand first in this run.
      sink->stamps.clear();
    }
    const std::int64_t start = MachClock::nowNanos();
    std::optional<std::int64_t> naiveStart, decision;
    std::optional<std::int64_t> onsetToDecisionNs;
    for (int i = 0; i < kSamples; ++i) {
      const std::int64_t t = static_cast<std::int64_t>(i) * kPeriodNs;
      const std::int64_t behind = start + t - MachClock::nowNanos();
      // Waits until the sample is due, counted from the run's start, so sleep errors do not add
      // up. A late loop skips the sleep and catches up.
      if (behind > 0) sleepFor(std::chrono::microseconds(std::min<std::int64_t>(behind / 1000, 5000)));
      // Sample 1314 falls at 1.65013 s and sample 1313 at 1.64888 s, so this is the first sample
      // at or after the second knock's onset at 1.65 s. The index depends on kPeriodNs and on the
      // onset in syntheticDoubleTapSample().
      if (i == 1314) naiveStart = MachClock::nowNanos();
      const AccelSample sample = syntheticDoubleTapSample(t);
      std::optional<Trigger> trigger = detector.ingest(sample);
      // Only the first trigger of a run is emitted. Its wall-clock time is taken before the emit,
      // so section B includes the cost of posting.
      if (trigger && !decision) {
        decision = MachClock::nowNanos();
        // Both times come from the samples, so pacing does not affect the difference. A trigger
        // without onsets counts as 0.
        onsetToDecisionNs = trigger->tNs - (trigger->tapOnsets.empty() ? trigger->tNs : trigger->tapOnsets.back());
        ProbeSignals::Posting posting;
        emitIgnoringErrors(*emitter);
      }
    }
    // Leaves time for the event to travel through the system to the tap before the stamps are
    // collected.
    sleepFor(std::chrono::milliseconds(300));
    if (!decision || !naiveStart) continue;
    std::vector<std::uint64_t> stamps;
    {
      std::lock_guard lock(sink->lock);
      // Swapping holds the lock only briefly, so the tap's thread is not kept waiting during the
      // arithmetic.
      stamps.swap(sink->stamps);
    }
    // An event stamped at or before the decision cannot come from this run's emit. Skipping the
    // run also keeps the B values positive.
    if (stamps.empty() || static_cast<std::int64_t>(stamps.front()) <= *decision) continue;
    const std::int64_t first = static_cast<std::int64_t>(stamps.front());
    b.push_back(static_cast<double>(first - *decision) / 1e6);
    a.push_back(static_cast<double>(*onsetToDecisionNs) / 1e6);
    naive.push_back(static_cast<double>(first - *naiveStart) / 1e6);
    ++measured;
  }

  line("");
  line("END-TO-END LATENCY \u2014 second onset to observed key event");
  line("  runs                 " + std::to_string(runs));
  line("  measured             " + std::to_string(measured) + "   (" + std::to_string(runs - measured) +
       " produced no observed event)");
  if (measured > 0) {
    for (const std::string& text : latencySections(a, b, naive)) line(text);
  }
  line("");
  line("  Synthetic gesture, real detector, real CGEventPost, observed by an");
  line("  independent tap. Measures the PIPELINE. Whether a real finger tap is");
  line("  detected, and how accurately its onset is located, need recordings.");
  finish(measured > 0 ? 0 : 1);
}

// Compares bare posts with the emitter's, counting how often modifiers are still held 2 s later.
// In each trial the bare post goes first, so the emitter's trial is the last to post. Only the
// emitter's results decide the status; the bare count is printed for contrast.
void liveEmitProbe() {
  if (!SystemAccessibilityPermission().isTrusted()) {
    line(kNotTrusted);
    finish(2);
  }
  const EventFlags flags = probeCombination().eventFlags(true);
  const cg::CGEventSourceRef source = cg::CGEventSourceCreate(cg::kCGEventSourceStatePrivate);
  auto emitter = realEmitter();
  new std::shared_ptr<HotkeyEmitter>(emitter);
  // Whether the bare post of the current trial left its modifiers asserted: a signal then
  // releases them before the probe ends, as the emitter's trial would have.
  auto* rawAsserted = new std::atomic<bool>(false);
  // Installed before the first post, with the flag still false, so an early signal releases
  // nothing. Capturing the emitter by value keeps it alive for as long as the handler may run.
  ProbeSignals::install([emitter, rawAsserted, flags] {
    if (!rawAsserted->load()) return;
    try {
      emitter->poster()->releaseModifiers(flags);
    } catch (const EmitError&) {
      // Nothing more can be posted.
    }
  });
  const auto modifiersAsserted = [] {
    return (cg::CGEventSourceFlagsState(cg::kCGEventSourceStateCombinedSessionState) & kModifierMask) != 0;
  };

  int rawLeftovers = 0, emitterLeftovers = 0;
  for (int trial = 0; trial < kLiveTrials; ++trial) {
    {
      // A bare post with the modifiers on both events and no release afterwards.
      ProbeSignals::Posting posting;
      if (auto down = cg::CGEventCreateKeyboardEvent(source.get(), kProbeKeyCode, true)) {
        cg::CGEventSetFlags(*down, flags);
        cg::CGEventPost(cg::kCGHIDEventTap, *down);
      }
      sleepFor(std::chrono::milliseconds(8));
      if (auto up = cg::CGEventCreateKeyboardEvent(source.get(), kProbeKeyCode, false)) {
        cg::CGEventSetFlags(*up, flags);
        cg::CGEventPost(cg::kCGHIDEventTap, *up);
      }
      // Updated while Posting is still in scope, so a signal held back until the combination ends
      // finds the flag matching what was just posted.
      rawAsserted->store(modifiersAsserted());
    }
    if (waitForModifiersToClear(2.0) != 0) ++rawLeftovers;

    {
      ProbeSignals::Posting posting;
      emitIgnoringErrors(*emitter);
      // Read again after the emitter's post, so the flag left by the bare post does not outlast
      // modifiers that have since been released.
      rawAsserted->store(modifiersAsserted());
    }
    if (waitForModifiersToClear(2.0) != 0) ++emitterLeftovers;
  }

  const EmitStats stats = emitter->stats();
  const std::string trials = std::to_string(kLiveTrials);
  line("trials " + trials + " each");
  line("raw CGEvent, no Vesk code : " + std::to_string(rawLeftovers) + "/" + trials + " left flags asserted after 2 s");
  line("through HotkeyEmitter     : " + std::to_string(emitterLeftovers) + "/" + trials +
       " left flags asserted after 2 s");
  line("emitter pairs completed " + std::to_string(stats.pairsCompleted) + ", unbalanced " +
       std::to_string(stats.unbalancedPairs));
  line("");
  // finish() ends the process, so an unbalanced pair is reported ahead of leftover modifiers when
  // both occurred.
  if (stats.unbalancedPairs >= 1) {
    line("FAIL: a key-down went out without its key-up.");
    finish(1);
  }
  if (emitterLeftovers >= 1) {
    line("FAIL: the emitter left modifiers asserted. Its modifier release is not running on every path.");
    finish(1);
  }
  line("OK: the emitter always drops the modifiers it asserted.");
  if (rawLeftovers > 0) {
    line("For contrast, a raw post that omits the release left them asserted " + std::to_string(rawLeftovers) + "/" +
         trials + " times \u2014 that is what this fix prevents.");
  }
  finish(0);
}

}  // namespace vesk::Diagnostics
