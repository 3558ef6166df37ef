#pragma once
// The tap detector: turns accelerometer samples into tap onsets, refuses onsets caused by
// typing and clicking, groups onsets into single, double and triple taps and reports a
// Trigger when a closed group has an armed tap count.
//
// A single-threaded state machine without a lock: the caller serialises every call (the
// engine holds its detector lock). Per sample the work is constant and allocates nothing
// besides the logs' entries, which live in room reserved at construction.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/DSP.hpp"
#include "core/DSPTuning.hpp"
#include "core/DetectorConfig.hpp"
#include "core/DetectorPairRescue.hpp"
#include "core/Types.hpp"

namespace vesk {

// One closed group as the detector logs it.
struct TapGroupEvent {
  std::int64_t tNs;                     // when the group closed
  std::vector<std::int64_t> tapOnsets;  // the stored onset times, oldest first, at most four
  std::int64_t tapCount;                // onsets that joined (may exceed the stored four)
  double score;                         // smallest stored strength, 0 when none is stored
  bool fired;                           // whether the group produced a Trigger

  bool operator==(const TapGroupEvent&) const = default;
};

// What the engine feeds samples and inputs through.
class TapDetecting {
 public:
  virtual ~TapDetecting() = default;

  virtual const DetectorConfig& config() const = 0;
  virtual void setConfig(const DetectorConfig& config) = 0;
  // In-place modification; the derived configuration is rebuilt once at its end.
  virtual void modifyConfig(const std::function<void(DetectorConfig&)>& change) = 0;
  virtual const TapCountSet& effectiveArmedTapCounts() const = 0;
  virtual std::optional<Trigger> ingest(const AccelSample& sample) = 0;
  virtual void ingest(const InputEvent& input) = 0;
  virtual std::vector<OnsetEvent> drainOnsets() = 0;
  virtual void reset() = 0;

 protected:
  TapDetecting() = default;
  TapDetecting(const TapDetecting&) = default;
  TapDetecting& operator=(const TapDetecting&) = default;
};

class TapDetector final : public TapDetecting {
 public:
  static constexpr std::int64_t noWindow = std::numeric_limits<std::int64_t>::min();
  static constexpr std::size_t storedGroupOnsets = 4;

  TapDetector(const DetectorConfig& config, const DSPTuning& tuning,
              std::optional<TapCountSet> armedTapCounts = std::nullopt);

  // Configuration. A write keeps the detection state; the new windows apply from the next
  // comparison on.
  const DetectorConfig& config() const override { return config_; }
  void setConfig(const DetectorConfig& config) override;
  void modifyConfig(const std::function<void(DetectorConfig&)>& change) override;
  const std::optional<TapCountSet>& armedTapCounts() const { return armedTapCounts_; }
  void setArmedTapCounts(std::optional<TapCountSet> counts);
  const DetectorConfig& effectiveConfig() const { return effectiveConfig_; }
  const DSPTuning& tuning() const { return tuning_; }
  const TapCountSet& effectiveArmedTapCounts() const override { return firingCounts_; }
  const TapCountSet& firingCounts() const { return firingCounts_; }

  // At most one Trigger per sample.
  std::optional<Trigger> ingest(const AccelSample& sample) override;
  // Keyboard and pointer activity: opens the input gate and looks back at the newest onset.
  void ingest(const InputEvent& input) override;

  std::vector<OnsetEvent> drainOnsets() override;
  std::vector<TapGroupEvent> drainGroups();

  // Back to the initial detection state; configuration, tuning and the armed override stay.
  void reset() override;

  // Read-outs.
  double envelope() const { return chain_.envelope(); }
  double noiseFloor() const { return chain_.noiseFloor(); }
  double activeThreshold() const { return threshold(); }
  bool isArmedForTesting() const { return armed_; }
  double envelopeForTesting() const { return envelopeForTesting_; }
  const SignalChain& chain() const { return chain_; }
  const PairRescue& rescue() const { return rescue_; }

  struct ReplayGroupsResult {
    std::vector<Trigger> triggers;
    std::vector<OnsetEvent> onsets;
    std::vector<TapGroupEvent> groups;
  };
  struct ReplayResult {
    std::vector<Trigger> triggers;
    std::vector<OnsetEvent> onsets;
  };

  // Runs a fresh detector over recorded samples (in array order). Before each sample every
  // input not yet ingested whose time is at or before the sample's goes in, in array order;
  // neither array needs to be sorted.
  static ReplayGroupsResult replayGroups(const std::vector<AccelSample>& samples,
                                         const std::vector<InputEvent>& inputs,
                                         const DetectorConfig& config, const DSPTuning& tuning,
                                         const std::optional<TapCountSet>& armedTapCounts = std::nullopt);
  static ReplayResult replay(const std::vector<AccelSample>& samples,
                             const std::vector<InputEvent>& inputs, const DetectorConfig& config,
                             const DSPTuning& tuning,
                             const std::optional<TapCountSet>& armedTapCounts = std::nullopt);

 private:
  struct PendingOnset {
    std::int64_t tNs;
    double peak;
    bool suppressedByGate;
    bool joinedGroup;
  };
  struct GroupOnset {
    std::int64_t tNs;
    double strength;
  };

  void deriveConfiguration();
  double threshold() const;
  void dropSignalState();
  std::optional<Trigger> acceptOnset(std::int64_t t, double strength);
  bool join(std::int64_t t, double strength);
  void extendGroup(std::int64_t t, double strength);
  void clearGroup();
  void publishPending();
  std::optional<Trigger> closeGroup(std::int64_t now);
  bool groupOpen() const { return groupLastOnsetNs_.has_value(); }
  void appendOnset(const OnsetEvent& event);
  void appendGroup(TapGroupEvent event);

  DetectorConfig config_;
  std::optional<TapCountSet> armedTapCounts_;
  DetectorConfig effectiveConfig_;
  const DSPTuning tuning_;
  SignalChain chain_;
  PairRescue rescue_;
  std::int64_t sampleIndex_ = 0;
  std::optional<std::int64_t> lastSampleNs_;
  bool armed_ = true;
  std::optional<std::int64_t> lastOnsetNs_;
  std::optional<PendingOnset> pending_;
  std::array<GroupOnset, storedGroupOnsets> group_{};
  std::size_t groupStored_ = 0;
  std::int64_t groupCount_ = 0;
  std::optional<std::int64_t> groupLastOnsetNs_;
  std::optional<std::int64_t> groupDeadlineNs_;
  std::optional<std::int64_t> lastGroupingOnsetNs_;
  std::int64_t refractoryUntilNs_ = noWindow;
  std::int64_t gateUntilNs_ = noWindow;
  std::int64_t noiseFloorHoldUntilNs_ = noWindow;
  std::vector<OnsetEvent> onsetLog_;
  std::vector<TapGroupEvent> groupLog_;
  TapCountSet firingCounts_;
  std::array<bool, 4> fires_{};  // fires_[n] for n in 1...3, so closing a group needs no lookup
  double envelopeForTesting_ = 0.0;
  // Capacities as used: a negative capacity acts as 0.
  std::size_t onsetCapacity_;
  std::size_t groupCapacity_;
};

}  // namespace vesk
