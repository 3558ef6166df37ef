#pragma once
// The detector settings a user can change: how hard a tap must be, the windows that turn
// onsets into single, double and triple taps, which tap counts fire, and the ceiling and
// motion gate that refuse impacts that are no taps. The fixed signal-processing constants
// live in DSPTuning.
//
// A configuration holds any values; what the detector needs is established by
// madeCoherent(), which replaces unusable values and reports each replacement.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.hpp"

namespace vesk {

using TapCountSet = std::set<std::int64_t>;

struct DetectorConfig {
  // One correction made by coherence.
  struct CoherenceIssue {
    std::string field;    // the field's name as in the JSON form, e.g. "gateWindowNs"
    std::string reason;   // lower case, no final full stop
    std::string applied;  // the value used instead, as display text

    CoherenceIssue() = default;
    CoherenceIssue(std::string field, std::string reason, std::string applied)
        : field(std::move(field)), reason(std::move(reason)), applied(std::move(applied)) {}

    // "gateWindowNs: negative window. Using 0 ms." (logs and probes)
    std::string description() const;
    // The same with the field's label: "Gate window: negative window. Using 0 ms."
    std::string userFacingDescription() const;

    bool operator==(const CoherenceIssue&) const = default;
  };

  // The tap counts that can be armed: 1...3.
  static constexpr std::int64_t supportedTapCountsMin = 1;
  static constexpr std::int64_t supportedTapCountsMax = 3;
  // The longest allowed time window (10 s).
  static constexpr std::int64_t maxWindowNs = 10'000'000'000;

  double sensitivity = 1.0;                    // multiplies the base threshold
  std::optional<double> calibratedThreshold;   // g; replaces defaultThreshold when present
  double defaultThreshold = 0.032;             // g
  std::int64_t gateWindowNs = 180'000'000;     // onsets refused this long after an input
  std::int64_t minInterTapNs = 100'000'000;    // closer onsets are not two taps
  std::int64_t maxInterTapNs = 220'000'000;    // widest gap between taps of one group
  std::int64_t confirmWindowNs = 220'000'000;  // wait after the last tap before confirming
  std::int64_t refractoryNs = 600'000'000;     // after a firing, onsets join no group
  TapCountSet armedTapCounts{2};               // the tap counts that fire
  std::optional<double> onsetCeilingG = 0.7;   // g; stronger onsets are refused; absent: none
  double motionGateG = 0.0;                    // g; 0 switches the motion gate off
  std::optional<std::int64_t> calibratedInterTapNs;  // window fitted by the last calibration

  // The default configuration (ceiling 0.7 g).
  DetectorConfig() = default;

  // Memberwise. Unlike the default configuration, passing std::nullopt for the ceiling
  // means no ceiling at all.
  DetectorConfig(double sensitivity, std::optional<double> calibratedThreshold,
                 double defaultThreshold, std::int64_t gateWindowNs, std::int64_t minInterTapNs,
                 std::int64_t maxInterTapNs, std::int64_t confirmWindowNs,
                 std::int64_t refractoryNs, TapCountSet armedTapCounts,
                 std::optional<double> onsetCeilingG, double motionGateG,
                 std::optional<std::int64_t> calibratedInterTapNs = std::nullopt);

  // The older form with a single tap count: armed {tapCountToFire}, ceiling 0.7 g, motion
  // gate off, no calibrated window.
  DetectorConfig(double sensitivity, std::optional<double> calibratedThreshold,
                 double defaultThreshold, std::int64_t gateWindowNs, std::int64_t minInterTapNs,
                 std::int64_t maxInterTapNs, std::int64_t confirmWindowNs,
                 std::int64_t refractoryNs, std::int64_t tapCountToFire);

  static const DetectorConfig& defaults();

  // (calibratedThreshold, else defaultThreshold) x sensitivity, before the detector's
  // signal-dependent floors.
  double effectiveThreshold() const;

  // The older single-count view: the smallest armed count, or 2 when none is armed.
  std::int64_t tapCountToFire() const;
  // Replaces the armed counts by {count}.
  void setTapCountToFire(std::int64_t count);

  // Coherence. Each call resolves afresh; none is meant for a per-sample path.
  DetectorConfig madeCoherent() const;
  std::vector<CoherenceIssue> coherenceIssues() const;
  bool isCoherent() const;
  // The label the user interface shows for a field name; unknown names are shown as given.
  static std::string fieldLabel(std::string_view field);

  // JSON form (the stored "detectorConfig" value). Keys are written in a fixed order, the
  // legacy "tapCountToFire" included for older readers. Encoding throws
  // platform::json::WriteError when a number is not finite, so nothing half-valid is stored.
  platform::json::Ordered toJson() const;
  std::string encodeJson() const;
  // Decoding starts from the defaults and is strict; a value of the wrong kind throws
  // platform::json::ReadError naming the first failing key. Unknown keys are ignored.
  template <platform::json::JsonType J>
  static DetectorConfig fromJson(const J& object);
  static DetectorConfig decodeJson(std::string_view text);

  bool operator==(const DetectorConfig&) const = default;

 private:
  struct Resolution;
  static Resolution resolve(const DetectorConfig& config);
};

extern template DetectorConfig DetectorConfig::fromJson(const platform::json::Value&);
extern template DetectorConfig DetectorConfig::fromJson(const platform::json::Ordered&);

}  // namespace vesk
