/*
 * Turns a stream of accelerometer samples and input events into tap triggers. Each sample passes
 * through the signal chain, and an envelope that reaches the threshold becomes an onset, which may
 * join the open group of taps. The onset stays pending while its peak is collected, then goes to
 * the onset log and updates its group. A group closes at its deadline or when a tap arrives too
 * late to join, and fires if its tap count is armed. Input events open a gate that keeps onsets
 * out of groups and also reach back to an onset just before them. Samples must arrive in time
 * order, since older ones are ignored.
 */
#include "core/Detector.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace vesk {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Window ends and distances saturate, so a time far in the future (a bogus input stamp, a
// clock jump) pins a window at the end of the range instead of wrapping it into the past.
std::int64_t addSat(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out;
  // A sum overflows only when both operands share a sign, so the sign of b tells which end was
  // passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::int64_t subSat(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out;
  // A difference overflows only when the signs differ; subtracting a negative b passes the upper
  // end.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

std::size_t usableCapacity(std::int64_t capacity) noexcept {
  return capacity <= 0 ? 0 : static_cast<std::size_t>(capacity);
}

// Room reserved up front; the engine drains after every sample, so the logs stay far below
// this in live use and never reallocate.
constexpr std::size_t kMaxReserve = 4096;

// Makes room before adding by dropping the oldest entries, so the log ends at no more than its
// capacity. A capacity of 0 keeps it empty.
template <class T>
void appendBounded(std::vector<T>& log, T entry, std::size_t capacity) {
  if (capacity == 0) {
    log.clear();
    return;
  }
  if (log.size() >= capacity) {
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - capacity + 1));
  }
  log.push_back(std::move(entry));
}

template <class T>
std::vector<T> drain(std::vector<T>& log) {
  if (log.empty()) return {};
  std::vector<T> out(std::make_move_iterator(log.begin()), std::make_move_iterator(log.end()));
  log.clear();  // keeps the reserved room
  return out;
}

}  // namespace

TapDetector::TapDetector(const DetectorConfig& config, const DSPTuning& tuning,
                         std::optional<TapCountSet> armedTapCounts)
    : config_(config),
      armedTapCounts_(std::move(armedTapCounts)),
      tuning_(tuning),
      chain_(tuning),
      rescue_(tuning.polarizationLookaheadSamples),
      onsetCapacity_(usableCapacity(tuning.onsetLogCapacity)),
      groupCapacity_(usableCapacity(tuning.groupLogCapacity)) {
  // The reserve is capped separately from the capacity, so a very large capacity costs no memory
  // up front.
  onsetLog_.reserve(std::min(onsetCapacity_, kMaxReserve));
  groupLog_.reserve(std::min(groupCapacity_, kMaxReserve));
  deriveConfiguration();
}

// Detection reads the derived values, so every change to config_ or armedTapCounts_ must end here.
// An explicit set replaces the configuration's counts, even when it is empty. fires_ is indexed by
// the tap count itself: {2, 5} sets only fires_[2], and slot 0 stays false.
void TapDetector::deriveConfiguration() {
  effectiveConfig_ = config_.madeCoherent();
  const TapCountSet& source = armedTapCounts_ ? *armedTapCounts_ : effectiveConfig_.armedTapCounts;
  firingCounts_.clear();
  fires_.fill(false);
  for (std::int64_t n : source) {
    if (n >= 1 && n <= 3) {
      firingCounts_.insert(n);
      fires_[static_cast<std::size_t>(n)] = true;
    }
  }
}

// Signal state and an open group survive the change. Deadlines and window ends already computed
// keep their old values; later ones use the new configuration.
void TapDetector::setConfig(const DetectorConfig& config) {
  config_ = config;
  deriveConfiguration();
}

// The callback edits the configuration as it was set, not the coherent copy derived from it.
void TapDetector::modifyConfig(const std::function<void(DetectorConfig&)>& change) {
  change(config_);
  deriveConfiguration();
}

void TapDetector::setArmedTapCounts(std::optional<TapCountSet> counts) {
  armedTapCounts_ = std::move(counts);
  deriveConfiguration();
}

double TapDetector::threshold() const {
  const DetectorConfig& c = effectiveConfig_;
  const double base = c.sensitivity * (c.calibratedThreshold ? *c.calibratedThreshold : c.defaultThreshold);
  // The floor follows the noise: at the default tuning a noise floor of 0.01 gives 4 * 0.01 =
  // 0.04, which overrides both the 0.02 minimum and a base of 0.03.
  const double floor = std::max(tuning_.minThresholdG, tuning_.noiseSnrMultiple * chain_.noiseFloor());
  double threshold = std::max(base, floor);
  // While a further tap could still join the group, the factor applies after the maximum, so a
  // fraction below 1 can take the threshold under the floor. The default of 1.0 changes nothing.
  if (groupLastOnsetNs_ && lastSampleNs_ && addSat(*groupLastOnsetNs_, c.maxInterTapNs) >= *lastSampleNs_) {
    threshold *= tuning_.inGestureThresholdFraction;
  }
  return threshold;
}

// Starts the signal path afresh after a break, including the warm-up count. Unlike reset, it keeps
// the logs, the last sample time and the gate and refractory windows.
void TapDetector::dropSignalState() {
  chain_.reset();
  rescue_.clear();
  sampleIndex_ = 0;
  armed_ = true;
  lastOnsetNs_.reset();
  lastGroupingOnsetNs_.reset();
  noiseFloorHoldUntilNs_ = noWindow;
  // Publishing comes first so that the pending onset still reaches the log; the group is then
  // dropped without an event.
  publishPending();
  clearGroup();
}

std::optional<Trigger> TapDetector::ingest(const AccelSample& sample) {
  const std::int64_t t = sample.tNs;
  if (lastSampleNs_) {
    // An older sample is skipped before it touches any state. An equal time is accepted.
    if (t < *lastSampleNs_) return std::nullopt;
    // At the default of 20 ms, a gap of exactly 20 ms carries on and a longer one restarts the
    // filters, which would otherwise join unrelated stretches of signal.
    if (subSat(t, *lastSampleNs_) > tuning_.gapResetNs) dropSignalState();
  }
  lastSampleNs_ = t;
  ++sampleIndex_;

  // The filters feed their output back into themselves, so one NaN would stay in them until a
  // reset. It has to be caught before the chain.
  if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z)) {
    dropSignalState();
    return std::nullopt;
  }

  // The hold is set further down, when an onset is found, so it takes effect from the sample after
  // the onset.
  const double env = chain_.process(static_cast<double>(sample.x), static_cast<double>(sample.y),
                                    static_cast<double>(sample.z), t < noiseFloorHoldUntilNs_);

  // The current sample counts towards the peak before the age check. The wait is the longer of the
  // two times, 25 ms by default, so that a key press just after the onset can still mark it as
  // suppressed.
  if (pending_) {
    if (env > pending_->peak) pending_->peak = env;
    if (subSat(t, pending_->tNs) >= std::max(tuning_.peakHoldNs, tuning_.preGateNs)) publishPending();
  }

  // Read after publishing, because that can clear the group and with it the in-gesture factor.
  const double thr = threshold();
  envelopeForTesting_ = env;

  if (tuning_.pairRescueEnabled) {
    const Axis3 axis = chain_.polarizationAxis();
    rescue_.feed(sampleIndex_, t, env, thr, chain_.rectilinearity(), axis.x, axis.y, axis.z, tuning_,
                 effectiveConfig_);
  }

  std::optional<Trigger> fromOnset;
  // One crossing gives one onset. With a threshold of 0.05 and the default tuning, the detector
  // rearms once the envelope is down to 0.02 and 100 ms have passed since the onset. Warm-up
  // excludes the first 200 samples, so sample 201 is the earliest that can count.
  if (armed_) {
    if (sampleIndex_ > tuning_.warmupSamples && env >= thr) {
      armed_ = false;
      lastOnsetNs_ = t;
      noiseFloorHoldUntilNs_ = addSat(t, tuning_.noiseFloorHoldNs);
      if (effectiveConfig_.motionGateG > 0.0 && chain_.bulkMotion() > effectiveConfig_.motionGateG) {
        // The whole machine is moving: this is no knock, and any taps before it are suspect.
        appendOnset(OnsetEvent{t, env, true});
        clearGroup();
      } else {
        fromOnset = acceptOnset(t, env);
      }
    }
  } else if (env <= thr * tuning_.releaseFraction &&
             (!lastOnsetNs_ || subSat(t, *lastOnsetNs_) >= tuning_.onsetDebounceNs)) {
    armed_ = true;
  }

  std::optional<Trigger> fromDeadline;
  // Checked after the onset, so a tap landing on the deadline sample can still join and move the
  // deadline on.
  if (groupDeadlineNs_ && t >= *groupDeadlineNs_) fromDeadline = closeGroup(t);

  if (fromOnset) return fromOnset;
  return fromDeadline;
}

// Any trigger returned belongs to the earlier group that this onset closed, not to the onset
// itself. The previous pending onset is published first because there is one slot, and because a
// peak above the ceiling must clear the group before a new tap can join it.
std::optional<Trigger> TapDetector::acceptOnset(std::int64_t t, double strength) {
  publishPending();
  std::optional<Trigger> result;
  bool joined = false;
  const bool insideGate = t < gateUntilNs_;
  if (!insideGate) {
    // Closing comes before the refractory check: if the old group fires, the window it opens
    // already applies to this tap.
    if (groupOpen() && subSat(t, *groupLastOnsetNs_) > effectiveConfig_.maxInterTapNs) result = closeGroup(t);
    if (t >= refractoryUntilNs_) joined = join(t, strength);
    // Set after join, which measures the distance to the previous onset. It moves on even when the
    // tap is refused, but not for onsets inside the gate.
    lastGroupingOnsetNs_ = t;
  }
  pending_ = PendingOnset{t, strength, insideGate, joined};
  return result;
}

bool TapDetector::join(std::int64_t t, double strength) {
  if (!groupOpen()) {
    // An onset too close to the last one cannot start a group, even if that one was refused. A run
    // of close impacts thus keeps itself out until a long enough pause.
    if (lastGroupingOnsetNs_ && subSat(t, *lastGroupingOnsetNs_) < effectiveConfig_.minInterTapNs) return false;
    groupStored_ = 0;
    groupCount_ = 0;
    rescue_.scheduleAnchorCapture(sampleIndex_);
    extendGroup(t, strength);
    return true;
  }
  if (subSat(t, *groupLastOnsetNs_) < effectiveConfig_.minInterTapNs) {
    // Two onsets that close together are one impact ringing, not a double tap.
    clearGroup();
    return false;
  }
  extendGroup(t, strength);
  return true;
}

// The count goes on rising after the storage is full, which lets closeGroup recognise a group with
// too many taps. Each tap restarts the confirm window.
void TapDetector::extendGroup(std::int64_t t, double strength) {
  ++groupCount_;
  if (groupCount_ <= static_cast<std::int64_t>(storedGroupOnsets)) group_[groupStored_++] = GroupOnset{t, strength};
  groupLastOnsetNs_ = t;
  groupDeadlineNs_ = addSat(t, effectiveConfig_.confirmWindowNs);
}

// Leaves no event, so closeGroup copies what it needs before calling this. The anchor capture
// scheduled by the group's first tap is cancelled with it.
void TapDetector::clearGroup() {
  groupStored_ = 0;
  groupCount_ = 0;
  groupLastOnsetNs_.reset();
  groupDeadlineNs_.reset();
  rescue_.cancelAnchorCapture();
}

void TapDetector::publishPending() {
  if (!pending_) return;
  const PendingOnset p = *pending_;
  if (const auto& ceiling = effectiveConfig_.onsetCeilingG) {
    // The ceiling is judged on the held peak, and a peak equal to it still passes. A blow above it
    // clears the open group even if it never joined.
    const bool tooStrong = *ceiling < p.peak;
    appendOnset(OnsetEvent{p.tNs, p.peak, p.suppressedByGate || tooStrong});
    if (tooStrong) {
      // A blow this hard is no tap, and the group it belongs to is not trustworthy either.
      clearGroup();
      pending_.reset();
      return;
    }
  } else {
    appendOnset(OnsetEvent{p.tNs, p.peak, p.suppressedByGate});
  }
  // A grouped tap counts with its held peak, not with the value at the crossing.
  if (p.joinedGroup && groupStored_ > 0 && group_[groupStored_ - 1].tNs == p.tNs) {
    // The matching time shows that the last stored tap is this very onset; the group may have been
    // cleared since it joined.
    group_[groupStored_ - 1].strength = p.peak;
  }
  pending_.reset();
}

std::optional<Trigger> TapDetector::closeGroup(std::int64_t now) {
  if (!groupDeadlineNs_) return std::nullopt;
  // The deadline can come before the peak hold ends. Publishing now gives the last tap its peak so
  // far and applies the ceiling before the group is judged.
  if (pending_ && pending_->joinedGroup) {
    publishPending();
    // Publishing can refuse the onset above the ceiling and clear the group with it; a
    // cleared group leaves no event.
    if (!groupDeadlineNs_) return std::nullopt;
  }

  std::int64_t n = groupCount_;
  // One slot more than a group stores, for the crest that pair rescue may add to a lone tap. Such
  // a crest turns a count of 1 into 2.
  std::array<GroupOnset, storedGroupOnsets + 1> stored{};
  std::size_t storedCount = groupStored_;
  std::copy(group_.begin(), group_.begin() + static_cast<std::ptrdiff_t>(groupStored_), stored.begin());
  if (tuning_.pairRescueEnabled && n == 1 && storedCount == 1) {
    if (const auto crest = rescue_.rescue(stored[0].tNs, stored[0].strength, refractoryUntilNs_, gateUntilNs_,
                                          tuning_, effectiveConfig_)) {
      stored[storedCount++] = GroupOnset{crest->tNs, crest->amplitude};
      n = 2;
    }
  }
  // Must follow the copies and the rescue, as it wipes the stored taps and cancels the anchor
  // capture.
  clearGroup();

  double score = 0.0;
  std::vector<std::int64_t> times;
  times.reserve(storedCount);
  for (std::size_t i = 0; i < storedCount; ++i) {
    times.push_back(stored[i].tNs);
    // The score is the weakest tap: strengths of 0.30 and 0.12 give 0.12.
    if (i == 0 || stored[i].strength < score) score = stored[i].strength;
  }
  // The range test guards the index into fires_. The last condition requires a stored time for
  // each counted tap.
  const bool fired = n >= 1 && n <= 3 && fires_[static_cast<std::size_t>(n)] &&
                     storedCount == static_cast<std::size_t>(n);

  if (!fired) {
    appendGroup(TapGroupEvent{now, std::move(times), n, score, false});
    return std::nullopt;
  }
  appendGroup(TapGroupEvent{now, times, n, score, true});
  // Runs from the moment of closing, not from the last tap, and only after a group that fired.
  refractoryUntilNs_ = addSat(now, effectiveConfig_.refractoryNs);
  return Trigger{now, std::move(times), score};
}

void TapDetector::appendOnset(const OnsetEvent& event) { appendBounded(onsetLog_, event, onsetCapacity_); }

void TapDetector::appendGroup(TapGroupEvent event) { appendBounded(groupLog_, std::move(event), groupCapacity_); }

void TapDetector::ingest(const InputEvent& input) {
  if (!gatesDetection(input.kind)) return;
  const std::int64_t t = input.tNs;
  // The maximum means that an event with an older stamp cannot shorten a gate already open.
  gateUntilNs_ = std::max(gateUntilNs_, addSat(t, effectiveConfig_.gateWindowNs));

  const std::int64_t lookBack = tuning_.preGateNs;
  // Both ends are included: at the default 25 ms, an input at 100 ms covers onsets from 75 to 100
  // ms. Later onsets are left to the gate.
  auto justBefore = [&](std::int64_t onsetNs) {
    const std::int64_t d = subSat(t, onsetNs);
    return d >= 0 && d <= lookBack;
  };
  // A key press right after the group's last tap means that tap was the press.
  if (groupOpen() && justBefore(*groupLastOnsetNs_)) clearGroup();
  // A pending onset is newer than anything it would follow in the log, so it is marked first and
  // carries the flag along when published.
  if (pending_ && justBefore(pending_->tNs)) {
    pending_->suppressedByGate = true;
    return;
  }
  // Reaches the last onset only while it is still in the log; a drained one can no longer be
  // marked.
  if (!onsetLog_.empty() && justBefore(onsetLog_.back().tNs)) onsetLog_.back().suppressedByGate = true;
}

std::vector<OnsetEvent> TapDetector::drainOnsets() { return drain(onsetLog_); }

std::vector<TapGroupEvent> TapDetector::drainGroups() { return drain(groupLog_); }

// Unlike dropSignalState, this discards the pending onset unpublished, empties the logs and
// forgets the last sample time, so a new stream may start at an earlier time. Configuration and
// tuning stay.
void TapDetector::reset() {
  chain_.reset();
  rescue_.clear();
  sampleIndex_ = 0;
  lastSampleNs_.reset();
  armed_ = true;
  lastOnsetNs_.reset();
  pending_.reset();
  clearGroup();
  lastGroupingOnsetNs_.reset();
  refractoryUntilNs_ = noWindow;
  gateUntilNs_ = noWindow;
  noiseFloorHoldUntilNs_ = noWindow;
  onsetLog_.clear();
  groupLog_.clear();
}

// Runs a recording through a new detector, draining after each sample so that the log capacities
// do not cut the result. Only samples move time forward, so the recording must run past a group's
// deadline for that group to close there.
TapDetector::ReplayGroupsResult TapDetector::replayGroups(const std::vector<AccelSample>& samples,
                                                          const std::vector<InputEvent>& inputs,
                                                          const DetectorConfig& config,
                                                          const DSPTuning& tuning,
                                                          const std::optional<TapCountSet>& armedTapCounts) {
  TapDetector detector(config, tuning, armedTapCounts);
  ReplayGroupsResult result;

  // Inputs by time (array order among equal times). Those due before a sample are always a
  // prefix of what remains in this order, however the samples jump; each batch then goes in
  // in array order.
  std::vector<std::size_t> byTime(inputs.size());
  std::iota(byTime.begin(), byTime.end(), std::size_t{0});
  std::stable_sort(byTime.begin(), byTime.end(),
                   [&](std::size_t a, std::size_t b) { return inputs[a].tNs < inputs[b].tNs; });
  std::size_t next = 0;
  std::vector<std::size_t> batch;
  auto ingestBatch = [&](std::size_t end) {
    if (next == end) return;
    batch.assign(byTime.begin() + static_cast<std::ptrdiff_t>(next), byTime.begin() + static_cast<std::ptrdiff_t>(end));
    // Restores array order within the batch. For inputs at 30, 20 and 10 with a sample at 20, the
    // batch holds indices 2 and 1 and is fed as 1, then 2.
    std::sort(batch.begin(), batch.end());
    for (std::size_t i : batch) detector.ingest(inputs[i]);
    next = end;
  };
  auto drainInto = [&] {
    for (OnsetEvent& e : detector.drainOnsets()) result.onsets.push_back(e);
    for (TapGroupEvent& g : detector.drainGroups()) result.groups.push_back(std::move(g));
  };

  for (const AccelSample& sample : samples) {
    std::size_t end = next;
    while (end < byTime.size() && inputs[byTime[end]].tNs <= sample.tNs) ++end;
    ingestBatch(end);
    if (auto trigger = detector.ingest(sample)) result.triggers.push_back(std::move(*trigger));
    drainInto();
  }
  // Inputs later than the last sample still go in, though no sample follows to act on their gate.
  ingestBatch(byTime.size());
  drainInto();
  return result;
}

TapDetector::ReplayResult TapDetector::replay(const std::vector<AccelSample>& samples,
                                              const std::vector<InputEvent>& inputs,
                                              const DetectorConfig& config, const DSPTuning& tuning,
                                              const std::optional<TapCountSet>& armedTapCounts) {
  ReplayGroupsResult all = replayGroups(samples, inputs, config, tuning, armedTapCounts);
  return ReplayResult{std::move(all.triggers), std::move(all.onsets)};
}

}  // namespace vesk
