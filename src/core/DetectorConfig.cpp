/*
 * Builds detector configurations, derives the base threshold and the single-count view from them,
 * and converts them to and from JSON. Reading starts from a default configuration and overwrites
 * what the object supplies, so older or partial objects still load. Writing and reading have to
 * agree on what a missing key and a null mean, above all for the ceiling. Values are not checked
 * for range here; that is left to madeCoherent().
 */
#include "core/DetectorConfig.hpp"

#include <cmath>
#include <utility>

namespace vesk {

namespace json = platform::json;

// Stores the values as given, without a check or replacement.
DetectorConfig::DetectorConfig(double sensitivity, std::optional<double> calibratedThreshold,
                               double defaultThreshold, std::int64_t gateWindowNs,
                               std::int64_t minInterTapNs, std::int64_t maxInterTapNs,
                               std::int64_t confirmWindowNs, std::int64_t refractoryNs,
                               TapCountSet armedTapCounts, std::optional<double> onsetCeilingG,
                               double motionGateG, std::optional<std::int64_t> calibratedInterTapNs)
    : sensitivity(sensitivity),
      calibratedThreshold(calibratedThreshold),
      defaultThreshold(defaultThreshold),
      gateWindowNs(gateWindowNs),
      minInterTapNs(minInterTapNs),
      maxInterTapNs(maxInterTapNs),
      confirmWindowNs(confirmWindowNs),
      refractoryNs(refractoryNs),
      armedTapCounts(std::move(armedTapCounts)),
      onsetCeilingG(onsetCeilingG),
      motionGateG(motionGateG),
      calibratedInterTapNs(calibratedInterTapNs) {}

// The 0.7 and 0.0 repeat the member initialisers in the header, so a change there has to be made
// here as well. Passing std::nullopt for the ceiling would switch it off.
DetectorConfig::DetectorConfig(double sensitivity, std::optional<double> calibratedThreshold,
                               double defaultThreshold, std::int64_t gateWindowNs,
                               std::int64_t minInterTapNs, std::int64_t maxInterTapNs,
                               std::int64_t confirmWindowNs, std::int64_t refractoryNs,
                               std::int64_t tapCountToFire)
    : DetectorConfig(sensitivity, calibratedThreshold, defaultThreshold, gateWindowNs,
                     minInterTapNs, maxInterTapNs, confirmWindowNs, refractoryNs,
                     TapCountSet{tapCountToFire}, 0.7, 0.0, std::nullopt) {}

// Built on the first call; concurrent first calls still build it just once. The reference stays
// valid until the process ends.
const DetectorConfig& DetectorConfig::defaults() {
  // Never destroyed: the accelerometer queue may still read it while the process exits.
  static const auto& config = *new const DetectorConfig();
  return config;
}

// A larger sensitivity asks for harder taps: a calibrated 0.05 g with sensitivity 2 gives 0.1 g.
double DetectorConfig::effectiveThreshold() const {
  return calibratedThreshold.value_or(defaultThreshold) * sensitivity;
}

// The set is ordered, so its first element is the smallest count: {2, 3} gives 2. The empty check
// must come first, as an empty set has no element to read.
std::int64_t DetectorConfig::tapCountToFire() const {
  return armedTapCounts.empty() ? 2 : *armedTapCounts.begin();
}

// Accepts any number; a count outside 1...3 stays until coherence removes it.
void DetectorConfig::setTapCountToFire(std::int64_t count) { armedTapCounts = TapCountSet{count}; }

namespace {

// A non-finite number has no JSON form, and writing null instead would reload as a different
// configuration (a NaN ceiling would come back as "no ceiling"), so the encoding is refused.
double finite(double v, const char* key) {
  // The key goes into the message so the failing field can be found.
  if (!std::isfinite(v)) throw json::WriteError(std::string(key) + ": not a finite number");
  return v;
}

}  // namespace

json::Ordered DetectorConfig::toJson() const {
  json::Ordered j = json::Ordered::object();
  j["sensitivity"] = finite(sensitivity, "sensitivity");
  // An absent threshold is written by leaving the key out, which reads back as absent.
  if (calibratedThreshold) j["calibratedThreshold"] = finite(*calibratedThreshold, "calibratedThreshold");
  j["defaultThreshold"] = finite(defaultThreshold, "defaultThreshold");
  j["gateWindowNs"] = gateWindowNs;
  j["minInterTapNs"] = minInterTapNs;
  j["maxInterTapNs"] = maxInterTapNs;
  j["confirmWindowNs"] = confirmWindowNs;
  j["refractoryNs"] = refractoryNs;
  json::Ordered counts = json::Ordered::array();
  for (std::int64_t n : armedTapCounts) counts.push_back(n);
  j["armedTapCounts"] = std::move(counts);
  if (calibratedInterTapNs) j["calibratedInterTapNs"] = *calibratedInterTapNs;
  // Unlike the other optional fields, a missing ceiling is written as null. Leaving the key out
  // would reload as the default 0.7 g and bring back a ceiling that had been removed.
  if (onsetCeilingG) {
    j["onsetCeilingG"] = finite(*onsetCeilingG, "onsetCeilingG");
  } else {
    j["onsetCeilingG"] = nullptr;
  }
  j["motionGateG"] = finite(motionGateG, "motionGateG");
  // Derived from the armed set: {1, 3} writes 1, and an empty set writes 2. The empty array
  // written above still wins when this form is read back.
  j["tapCountToFire"] = tapCountToFire();
  return j;
}

std::string DetectorConfig::encodeJson() const { return json::dump(toJson()); }

template <json::JsonType J>
DetectorConfig DetectorConfig::fromJson(const J& object) {
  if (!object.is_object()) throw json::ReadError("detectorConfig: expected an object");
  // Carries the defaults for every key the object lacks.
  DetectorConfig c;
  // Missing and null keep the default for plain fields.
  auto keep = [&]<class T>(const char* key, T& field) {
    if (auto v = json::optional<T>(object, key)) field = *v;
  };
  keep("sensitivity", c.sensitivity);
  // Assigned directly rather than through keep(), because the default is absent as well: missing
  // and null both mean uncalibrated.
  c.calibratedThreshold = json::optional<double>(object, "calibratedThreshold");
  keep("defaultThreshold", c.defaultThreshold);
  keep("gateWindowNs", c.gateWindowNs);
  keep("minInterTapNs", c.minInterTapNs);
  keep("maxInterTapNs", c.maxInterTapNs);
  keep("confirmWindowNs", c.confirmWindowNs);
  keep("refractoryNs", c.refractoryNs);
  c.calibratedInterTapNs = json::optional<std::int64_t>(object, "calibratedInterTapNs");
  // Only here do missing and null differ: null is an explicit "no ceiling".
  if (const J* ceiling = json::member(object, "onsetCeilingG")) {
    c.onsetCeilingG = ceiling->is_null() ? std::nullopt
                                         : std::optional<double>(json::as<double>(*ceiling, "onsetCeilingG"));
  }
  keep("motionGateG", c.motionGateG);
  const J* armed = json::member(object, "armedTapCounts");
  // An empty array counts as present and means that nothing is armed. Only a missing or null list
  // falls back to the single count, and without that either the default {2} stays.
  if (armed != nullptr && !armed->is_null()) {
    if (!armed->is_array()) throw json::ReadError("armedTapCounts: expected an array");
    TapCountSet counts;
    // Duplicates collapse in the set, and counts outside 1...3 are kept as read.
    for (const auto& e : *armed) counts.insert(json::as<std::int64_t>(e, "armedTapCounts"));
    c.armedTapCounts = std::move(counts);
  } else if (auto n = json::optional<std::int64_t>(object, "tapCountToFire")) {
    // Written by versions that knew a single tap count only.
    c.armedTapCounts = TapCountSet{*n};
  }
  return c;
}

// The template body is visible in this source file only, and the header declares these two
// instantiations extern. Another JSON type needs its own line here, or its callers will not link.
template DetectorConfig DetectorConfig::fromJson(const json::Value&);
template DetectorConfig DetectorConfig::fromJson(const json::Ordered&);

// The result may be incoherent: a negative window, for example, is read without complaint.
DetectorConfig DetectorConfig::decodeJson(std::string_view text) {
  return fromJson(json::parse(text));
}

}  // namespace vesk
