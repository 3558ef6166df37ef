// Decodes arbitrary bytes as a detector configuration and makes it coherent. Checks that
// nothing crashes, that the coherent form keeps every promise the detector relies on, and
// that it is a fixed point. The bytes are also read as raw field values, so that NaNs,
// infinities and extreme integers reach coherence too (JSON cannot carry the first two).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/DSPTuning.hpp"
#include "core/DetectorConfig.hpp"
#include "platform/Json.hpp"

namespace {

using vesk::DetectorConfig;

// Aborting, rather than returning an error, makes the fuzzer keep the input as a finding; the
// message tells which promise broke.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config_fuzz: %s\n", what);
  std::abort();
}

bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
// Presence must match first. When both are empty, `!a` ends the test before either optional is
// dereferenced.
bool sameDouble(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || sameDouble(*a, *b));
}

// Equality that lets a NaN equal a NaN: fields taken over unchanged may hold one.
bool same(const DetectorConfig& a, const DetectorConfig& b) {
  return sameDouble(a.sensitivity, b.sensitivity) &&
         sameDouble(a.calibratedThreshold, b.calibratedThreshold) &&
         sameDouble(a.defaultThreshold, b.defaultThreshold) && a.gateWindowNs == b.gateWindowNs &&
         a.minInterTapNs == b.minInterTapNs && a.maxInterTapNs == b.maxInterTapNs &&
         a.confirmWindowNs == b.confirmWindowNs && a.refractoryNs == b.refractoryNs &&
         a.armedTapCounts == b.armedTapCounts && sameDouble(a.onsetCeilingG, b.onsetCeilingG) &&
         sameDouble(a.motionGateG, b.motionGateG) && a.calibratedInterTapNs == b.calibratedInterTapNs;
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

// Runs every promise against one configuration, whichever way it was built. The order matters: the
// storage test at the end relies on the thresholds having already been found finite.
void check(const DetectorConfig& input) {
  const auto issues = input.coherenceIssues();
  const DetectorConfig coherent = input.madeCoherent();
  // Holds in both directions: a reported issue must come with a changed field, and a changed field
  // must be reported.
  if (issues.empty() != same(coherent, input)) fail("issues do not match the changes");
  for (const auto& issue : issues) {
    if (issue.field.empty() || issue.reason.empty() || issue.applied.empty()) fail("empty issue text");
    (void)issue.userFacingDescription();
  }

  const std::int64_t debounce = vesk::DSPTuning::defaults().onsetDebounceNs;
  for (std::int64_t w : {coherent.gateWindowNs, coherent.refractoryNs, coherent.confirmWindowNs,
                         coherent.maxInterTapNs, coherent.minInterTapNs}) {
    if (w < 0 || w > DetectorConfig::maxWindowNs) fail("window out of range");
  }
  // The windows form a chain, debounce <= minimum gap <= maximum gap <= confirmation. The gate and
  // refractory windows have no place in it and are only held to the range above.
  if (!(debounce <= coherent.minInterTapNs && coherent.minInterTapNs <= coherent.maxInterTapNs &&
        coherent.maxInterTapNs <= coherent.confirmWindowNs))
    fail("windows out of order");
  for (std::int64_t n : coherent.armedTapCounts) {
    if (n < DetectorConfig::supportedTapCountsMin || n > DetectorConfig::supportedTapCountsMax)
      fail("unsupported armed count");
  }
  if (!positiveFinite(coherent.sensitivity) || !positiveFinite(coherent.defaultThreshold) ||
      (coherent.calibratedThreshold && !positiveFinite(*coherent.calibratedThreshold)))
    fail("threshold not positive");

  const double factor = *DetectorConfig::defaults().onsetCeilingG / DetectorConfig::defaults().defaultThreshold;
  // A calibrated threshold replaces the default one, and sensitivity scales whichever is used:
  // sensitivity 2 with a calibrated 0.5 gives 1.0, whatever the default is.
  const double threshold = coherent.sensitivity * coherent.calibratedThreshold.value_or(coherent.defaultThreshold);
  // The one named exception: when the raised ceiling overflows, a second pass reports it again.
  const bool overflowing = coherent.onsetCeilingG && !std::isfinite(threshold * factor);
  // Written as a negated `<` so that a NaN on either side fails too; equality is also a failure.
  if (coherent.onsetCeilingG && !overflowing && !(threshold < *coherent.onsetCeilingG))
    fail("ceiling not above the threshold");

  // The second pass must leave the values alone even when the ceiling overflows; that exception
  // covers only the report tested next.
  const DetectorConfig again = coherent.madeCoherent();
  if (!same(again, coherent)) fail("coherence is not idempotent");
  if (!overflowing && !again.isCoherent()) fail("a coherent configuration reports issues");

  // A coherent configuration that can be stored reads back unchanged.
  try {
    const std::string text = coherent.encodeJson();
    if (!same(DetectorConfig::decodeJson(text), coherent)) fail("round trip changed the configuration");
  } catch (const vesk::platform::json::WriteError&) {
    // A refusal is accepted only if the motion gate or the ceiling is not finite. The other
    // floating-point fields were shown finite above, so they cannot excuse one.
    if (std::isfinite(coherent.motionGateG) && (!coherent.onsetCeilingG || std::isfinite(*coherent.onsetCeilingG)))
      fail("a finite configuration was refused");
  }
}

// Reads the next value and advances `p`, never past `end`. A short tail fills the first bytes and
// the rest stay zero: with 3 bytes left, an int64 takes 3, keeps 5 zero bytes, and later calls
// return zero. Copying with memcpy also avoids unaligned reads.
template <class T>
T take(const std::uint8_t*& p, const std::uint8_t* end) {
  T v{};
  const auto n = std::min<std::size_t>(sizeof(T), static_cast<std::size_t>(end - p));
  std::memcpy(&v, p, n);
  p += n;
  return v;
}

// The order of the reads is the input layout: a presence byte, eleven 8-byte fields, the armed
// byte at offset 89, then the counts. Reordering them changes what existing corpus inputs mean.
DetectorConfig fromRaw(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  const auto presence = take<std::uint8_t>(p, end);
  DetectorConfig c;
  c.sensitivity = take<double>(p, end);
  c.calibratedThreshold = take<double>(p, end);
  // The bytes are consumed before the field is dropped, so later fields keep their offsets
  // whatever the presence bits say.
  if (!(presence & 1)) c.calibratedThreshold.reset();
  c.defaultThreshold = take<double>(p, end);
  c.gateWindowNs = take<std::int64_t>(p, end);
  c.minInterTapNs = take<std::int64_t>(p, end);
  c.maxInterTapNs = take<std::int64_t>(p, end);
  c.confirmWindowNs = take<std::int64_t>(p, end);
  c.refractoryNs = take<std::int64_t>(p, end);
  c.onsetCeilingG = take<double>(p, end);
  if (!(presence & 2)) c.onsetCeilingG.reset();
  c.motionGateG = take<double>(p, end);
  c.calibratedInterTapNs = take<std::int64_t>(p, end);
  if (!(presence & 4)) c.calibratedInterTapNs.reset();
  c.armedTapCounts.clear();
  const auto armed = take<std::uint8_t>(p, end);
  // The low three bits ask for up to 7 counts, fewer if the input ends: 0x0B asks for 3. Signed
  // bytes let negative counts through as well.
  for (int i = 0; i < (armed & 7) && p < end; ++i) c.armedTapCounts.insert(take<std::int8_t>(p, end));
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    check(DetectorConfig::decodeJson(text));
  } catch (const vesk::platform::json::ReadError&) {
    // Refused input is an ordinary outcome.
  }
  // Runs even when the text was refused as JSON; an empty input has no presence byte to start
  // from.
  if (size > 0) check(fromRaw(data, size));
  return 0;
}
