/*
 * Checks the detector settings as a value type and as JSON. The first tests pin the defaults, the
 * constructors and the values computed from fields; the rest send settings through decodeJson,
 * toJson and encodeJson. Decoding starts from the defaults and changes just what the text
 * supplies, so expected results are written as edits to a default object and compared whole.
 * Out-of-range numbers pass through unchanged, whereas wrong kinds and non-finite numbers raise an
 * error.
 */
#include "core/DetectorConfig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace vesk {
namespace {

namespace json = platform::json;

TEST(DetectorConfig, DefaultsAndDerivedValues) {
  const DetectorConfig& d = DetectorConfig::defaults();
  EXPECT_EQ(d, DetectorConfig{});
  EXPECT_EQ(d.sensitivity, 1.0);
  EXPECT_FALSE(d.calibratedThreshold);
  // With no calibrated threshold and a sensitivity of 1.0, this value comes back unscaled as the
  // effective threshold, 0.032 * 1.0.
  EXPECT_EQ(d.defaultThreshold, 0.032);
  EXPECT_EQ(d.gateWindowNs, 180'000'000);
  EXPECT_EQ(d.minInterTapNs, 100'000'000);
  EXPECT_EQ(d.maxInterTapNs, 220'000'000);
  EXPECT_EQ(d.confirmWindowNs, 220'000'000);
  EXPECT_EQ(d.refractoryNs, 600'000'000);
  EXPECT_EQ(d.armedTapCounts, TapCountSet{2});
  EXPECT_EQ(d.onsetCeilingG, 0.7);
  EXPECT_EQ(d.motionGateG, 0.0);
  EXPECT_FALSE(d.calibratedInterTapNs);
  EXPECT_EQ(d.effectiveThreshold(), 0.032);

  DetectorConfig c;
  c.sensitivity = 1.5;
  c.calibratedThreshold = 0.05;
  // A calibrated threshold replaces the default one and is then scaled by sensitivity: 0.05 * 1.5
  // = 0.075, with 0.032 playing no part.
  EXPECT_EQ(c.effectiveThreshold(), 0.05 * 1.5);
}

TEST(DetectorConfig, ConstructorsAndTheCeilingAsymmetry) {
  // The memberwise form leaves an unspecified ceiling absent; the default has 0.7 g.
  const DetectorConfig m(1.0, std::nullopt, 0.032, 180'000'000, 100'000'000, 220'000'000,
                         220'000'000, 600'000'000, TapCountSet{2}, std::nullopt, 0.0);
  EXPECT_FALSE(m.onsetCeilingG);
  EXPECT_NE(m, DetectorConfig::defaults());

  // The typed std::int64_t in last place selects the form that takes a single count. It becomes a
  // one-element set, and the omitted trailing fields take their defaults, including the 0.7 g
  // ceiling.
  const DetectorConfig legacy(1.0, std::nullopt, 0.032, 180'000'000, 100'000'000, 220'000'000,
                              220'000'000, 600'000'000, std::int64_t{3});
  EXPECT_EQ(legacy.armedTapCounts, TapCountSet{3});
  EXPECT_EQ(legacy.onsetCeilingG, 0.7);
  EXPECT_EQ(legacy.motionGateG, 0.0);
  EXPECT_FALSE(legacy.calibratedInterTapNs);
}

// The single count is computed from the set: the lowest armed count, or 2 when nothing is armed.
TEST(DetectorConfig, TapCountToFireView) {
  DetectorConfig c;
  c.armedTapCounts = {1, 3};
  EXPECT_EQ(c.tapCountToFire(), 1);
  c.armedTapCounts = {};
  EXPECT_EQ(c.tapCountToFire(), 2);
  c.armedTapCounts = {2, 3};
  // Writing through the view replaces the whole set, so {2, 3} becomes {1} and not {1, 2, 3}.
  c.setTapCountToFire(1);
  EXPECT_EQ(c.armedTapCounts, TapCountSet{1});
}

struct DecodeCase {
  const char* name;
  const char* text;
  std::function<void(DetectorConfig&)> expect;  // applied to the defaults
};

// Null depends on the key: a plain field keeps its default, a null armedTapCounts defers to
// tapCountToFire, and a null ceiling removes the ceiling. A missing ceiling key still means 0.7 g.
TEST(DetectorConfigJson, DecodesTable) {
  const DecodeCase cases[] = {
      {"empty object", "{}", [](DetectorConfig&) {}},
      {"legacy count only", R"({"tapCountToFire":3})", [](DetectorConfig& c) { c.armedTapCounts = {3}; }},
      {"empty array wins over legacy", R"({"armedTapCounts":[],"tapCountToFire":2})",
       [](DetectorConfig& c) { c.armedTapCounts = {}; }},
      {"null array falls back to legacy", R"({"armedTapCounts":null,"tapCountToFire":1})",
       [](DetectorConfig& c) { c.armedTapCounts = {1}; }},
      {"legacy null keeps default", R"({"tapCountToFire":null})", [](DetectorConfig&) {}},
      {"array repeats count once", R"({"armedTapCounts":[3,1,3]})", [](DetectorConfig& c) { c.armedTapCounts = {1, 3}; }},
      {"array ignores legacy of wrong type", R"({"armedTapCounts":[1],"tapCountToFire":"x"})",
       [](DetectorConfig& c) { c.armedTapCounts = {1}; }},
      {"null ceiling is no ceiling", R"({"onsetCeilingG":null})", [](DetectorConfig& c) { c.onsetCeilingG.reset(); }},
      {"ceiling value", R"({"onsetCeilingG":0.5})", [](DetectorConfig& c) { c.onsetCeilingG = 0.5; }},
      {"null calibrated threshold", R"({"calibratedThreshold":null})", [](DetectorConfig&) {}},
      {"calibrated values", R"({"calibratedThreshold":0.04,"calibratedInterTapNs":230000000})",
       [](DetectorConfig& c) {
         c.calibratedThreshold = 0.04;
         // This gap exceeds the default 220 ms maximum, yet decoding neither clamps it nor raises
         // the maximum.
         c.calibratedInterTapNs = 230'000'000;
       }},
      {"null plain fields keep defaults", R"({"sensitivity":null,"gateWindowNs":null,"motionGateG":null})",
       [](DetectorConfig&) {}},
      {"integer into double field", R"({"sensitivity":2,"motionGateG":0})", [](DetectorConfig& c) { c.sensitivity = 2.0; }},
      {"integral double into integer field", R"({"gateWindowNs":2.0e8})", [](DetectorConfig& c) { c.gateWindowNs = 200'000'000; }},
      {"values are taken uncorrected",
       R"({"gateWindowNs":-5,"minInterTapNs":-1,"maxInterTapNs":99999999999,"confirmWindowNs":0,"refractoryNs":9223372036854775807,"defaultThreshold":-1,"armedTapCounts":[0,7]})",
       [](DetectorConfig& c) {
         // Decoding must keep even unusable values so that the stored settings survive a reload.
         // The detector derives its own coherent form, in which a negative gate window becomes 0.
         c.gateWindowNs = -5;
         c.minInterTapNs = -1;
         c.maxInterTapNs = 99'999'999'999;
         c.confirmWindowNs = 0;
         // The largest 64-bit value is still accepted; one more, 9223372036854775808, is refused
         // in the table below.
         c.refractoryNs = std::numeric_limits<std::int64_t>::max();
         c.defaultThreshold = -1;
         c.armedTapCounts = {0, 7};
       }},
      {"unknown keys ignored", R"({"future":{"x":[1]},"sensitivity":1.25})", [](DetectorConfig& c) { c.sensitivity = 1.25; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    DetectorConfig expected;
    tc.expect(expected);
    // Whole-object equality also catches a decoder that disturbs a field the row never mentions.
    EXPECT_EQ(DetectorConfig::decodeJson(tc.text), expected);
  }
}

struct RefusalCase {
  const char* text;
  const char* reportedKey;
};

// An integer field takes a number written as a double only when it is integral: 2.0e8 decodes
// above, while 1.5 is refused here. Booleans never count as numbers.
TEST(DetectorConfigJson, RefusesWrongKindsNamingTheFirstFailingKey) {
  const RefusalCase cases[] = {
      {R"({"sensitivity":true})", "sensitivity"},
      {R"({"sensitivity":"1"})", "sensitivity"},
      {R"({"gateWindowNs":1.5})", "gateWindowNs"},
      {R"({"gateWindowNs":true})", "gateWindowNs"},
      {R"({"refractoryNs":9223372036854775808})", "refractoryNs"},
      {R"({"calibratedInterTapNs":0.5})", "calibratedInterTapNs"},
      {R"({"onsetCeilingG":false})", "onsetCeilingG"},
      {R"({"onsetCeilingG":[0.7]})", "onsetCeilingG"},
      {R"({"armedTapCounts":[2,1.5]})", "armedTapCounts"},
      {R"({"armedTapCounts":[true]})", "armedTapCounts"},
      {R"({"armedTapCounts":2})", "armedTapCounts"},
      {R"({"tapCountToFire":2.5})", "tapCountToFire"},
      // Read order decides which key is reported, not document order.
      {R"({"motionGateG":"x","sensitivity":"x"})", "sensitivity"},
      {R"({"tapCountToFire":"x","motionGateG":true,"calibratedThreshold":"x"})", "calibratedThreshold"},
      {R"({"armedTapCounts":"x","onsetCeilingG":"x"})", "onsetCeilingG"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    try {
      (void)DetectorConfig::decodeJson(tc.text);
      ADD_FAILURE() << "decoded";
    } catch (const json::ReadError& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The colon keeps a longer key with the same beginning from passing.
      EXPECT_EQ(std::string(e.what()).rfind(std::string(tc.reportedKey) + ":", 0), 0u) << e.what();
    }
  }
  // These texts are either valid JSON that is not an object or incomplete JSON, so there is no key
  // to name and only the error type is checked.
  for (const char* text : {"[]", "null", "3", "\"{}\"", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)DetectorConfig::decodeJson(text), json::ReadError);
  }
}

TEST(DetectorConfigJson, EncodesKeysInOrderWithLegacyCount) {
  DetectorConfig c;
  c.calibratedThreshold = 0.04;
  c.calibratedInterTapNs = 230'000'000;
  // Listed out of order on purpose: the array must come out as [1,3] and the legacy count as 1,
  // the lowest.
  c.armedTapCounts = {3, 1};
  // Comparing the exact text pins the key order and the decimal point on whole doubles, such as
  // 1.0.
  EXPECT_EQ(c.encodeJson(),
            R"({"sensitivity":1.0,"calibratedThreshold":0.04,"defaultThreshold":0.032,)"
            R"("gateWindowNs":180000000,"minInterTapNs":100000000,"maxInterTapNs":220000000,)"
            R"("confirmWindowNs":220000000,"refractoryNs":600000000,"armedTapCounts":[1,3],)"
            R"("calibratedInterTapNs":230000000,"onsetCeilingG":0.7,"motionGateG":0.0,"tapCountToFire":1})");

  DetectorConfig none;
  none.armedTapCounts = {};
  none.onsetCeilingG.reset();
  const auto j = none.toJson();
  EXPECT_FALSE(j.contains("calibratedThreshold"));
  EXPECT_FALSE(j.contains("calibratedInterTapNs"));
  // An absent ceiling has to be written as null, because leaving the key out would reload as 0.7
  // g. Absent calibrated values can be left out, since absence is their default.
  EXPECT_TRUE(j.at("onsetCeilingG").is_null());
  EXPECT_EQ(j.at("armedTapCounts"), json::Ordered::array());
  // The legacy count reads 2 for an empty set, but on reload the empty array wins, so nothing
  // becomes armed.
  EXPECT_EQ(j.at("tapCountToFire"), 2);
}

TEST(DetectorConfigJson, RoundTripsFiniteConfigurations) {
  std::vector<DetectorConfig> configs(6);
  configs[1].onsetCeilingG.reset();
  configs[1].armedTapCounts = {};
  configs[2] = DetectorConfig(0.1, 1e-300, 21.874999999999996, -1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), 0, 12'000'000'000, TapCountSet{-4, 0, 1, 2, 3, 99},
                              -0.5, 0.05, std::int64_t{229'999'999});
  // A calibrated threshold of zero is present, not absent, and must reload that way.
  configs[3].calibratedThreshold = 0.0;
  configs[3].sensitivity = -2.5;
  configs[4].motionGateG = 1e300;
  // This integer has no exact double representation, so passing it through a double on either side
  // would break the equality.
  configs[5].armedTapCounts = {std::numeric_limits<std::int64_t>::max()};
  for (const auto& c : configs) {
    const std::string text = c.encodeJson();
    SCOPED_TRACE(text);
    EXPECT_EQ(DetectorConfig::decodeJson(text), c);
  }
}

// JSON has no notation for NaN or infinity, so writing must fail instead of substituting another
// value.
TEST(DetectorConfigJson, RefusesToEncodeNonFiniteNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::function<void(DetectorConfig&)> mutations[] = {
      [&](DetectorConfig& c) { c.sensitivity = nan; },
      [&](DetectorConfig& c) { c.calibratedThreshold = inf; },
      [&](DetectorConfig& c) { c.defaultThreshold = -inf; },
      // Written as null this would reload as "no ceiling".
      [&](DetectorConfig& c) { c.onsetCeilingG = nan; },
      [&](DetectorConfig& c) { c.motionGateG = inf; },
  };
  for (const auto& mutate : mutations) {
    // A fresh object per mutation leaves exactly one bad field, so each double field has to be
    // checked by itself.
    DetectorConfig c;
    mutate(c);
    EXPECT_THROW((void)c.toJson(), json::WriteError);
    EXPECT_THROW((void)c.encodeJson(), json::WriteError);
  }
}

}  // namespace
}  // namespace vesk
