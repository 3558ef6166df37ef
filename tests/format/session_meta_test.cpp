/*
 * Checks that session metadata survives the trip to JSON text and back, that the text keeps one
 * fixed form, and that decoding refuses members that are missing, null or of the wrong type. These
 * tests start from one complete sample record, which is round-tripped as it is or edited so that a
 * single member is wrong. The machine tests derive model, chip and system version from prepared
 * text files and a release string, with "unknown" as the fallback. The final test reads the real
 * host and can therefore check only the shape of the result.
 */
#include <gtest/gtest.h>

#include "FormatTestSupport.hpp"
#include "format/SessionMeta.hpp"

namespace vesk {
namespace {
namespace json = platform::json;
using testing::TempDir;

// Values are given by position, so their order must follow the struct's fields. The timing numbers
// agree with each other: 1e9 / 796.3 is 1,255,808 ns when truncated, and 5 s divided by that is
// 3981 whole samples. The notes hold a slash and a non-ASCII letter for the text checks.
SessionMeta sampleMeta() {
  return SessionMeta{1,
                     "tap_deck__lap__20250102-153045__0a1b2c",
                     Category::tapDeck,
                     Surface::lap,
                     123456789012,
                     "2025-01-02T14:30:45.123Z",
                     1250,
                     796.3,
                     1255808,
                     5000000000,
                     3981,
                     MachineInfo{"Mac14,2", "Apple M2", "14.2.1"},
                     Split::test,
                     10,
                     "run: vesk --acceptance 10 / notes \xC3\xA9",
                     "vesk acceptance 0.1.0"};
}

// Compares member by member so that a failure names the field. A field added to the metadata must
// be added here too, or the round-trip tests will not notice its loss.
void expectSame(const SessionMeta& a, const SessionMeta& b) {
  EXPECT_EQ(a.schema, b.schema);
  EXPECT_EQ(a.sessionId, b.sessionId);
  EXPECT_EQ(a.category, b.category);
  EXPECT_EQ(a.surface, b.surface);
  EXPECT_EQ(a.epochMachNs, b.epochMachNs);
  EXPECT_EQ(a.epochWallIso, b.epochWallIso);
  EXPECT_EQ(a.reportIntervalUs, b.reportIntervalUs);
  EXPECT_EQ(a.nominalRateHz, b.nominalRateHz);
  EXPECT_EQ(a.nominalIntervalNs, b.nominalIntervalNs);
  EXPECT_EQ(a.durationNs, b.durationNs);
  EXPECT_EQ(a.sampleCount, b.sampleCount);
  EXPECT_EQ(a.machine.model, b.machine.model);
  EXPECT_EQ(a.machine.chip, b.machine.chip);
  EXPECT_EQ(a.machine.os, b.machine.os);
  EXPECT_EQ(a.split, b.split);
  EXPECT_EQ(a.expectedTriggers, b.expectedTriggers);
  EXPECT_EQ(a.operatorNotes, b.operatorNotes);
  EXPECT_EQ(a.toolVersion, b.toolVersion);
}

TEST(SessionMeta, FileRoundTripsAndKeepsTheCanonicalForm) {
  const SessionMeta meta = sampleMeta();
  const std::string text = meta.encodeFile();
  expectSame(SessionMeta::decodeFile(text), meta);

  // Sorted member order, slash escaped, non-ASCII raw, pretty-printed (one member a line).
  const char* order[] = {"\"category\"", "\"duration_ns\"", "\"epoch_mach_ns\"", "\"epoch_wall_iso\"",
                         "\"expected_triggers\"", "\"machine\"", "\"chip\"", "\"model\"", "\"os\"",
                         "\"nominal_interval_ns\"", "\"nominal_rate_hz\"", "\"operator_notes\"",
                         "\"report_interval_us\"", "\"sample_count\"", "\"schema\"", "\"session_id\"",
                         "\"split\"", "\"surface\"", "\"tool_version\""};
  // Each search starts where the previous key was found, so a key out of order is not found at
  // all. The keys of the nested machine object are listed right after "machine", since they are
  // sorted within their own object.
  std::size_t at = 0;
  for (const char* key : order) {
    const auto found = text.find(key, at);
    // Has to stop the test, because npos would otherwise become the start of the next search.
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(text.find("\"operator_notes\": \"run: vesk --acceptance 10 \\/ notes \xC3\xA9\""), std::string::npos)
      << text;
  // The rate must print in its short form, without the digits that binary rounding would add.
  EXPECT_NE(text.find("\"nominal_rate_hz\": 796.3,\n"), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST(SessionMeta, StrictDecoding) {
  const json::Value good = sampleMeta().toJson();
  // Nothing is converted to fit: 1.5 is not cut to 1, true is not taken as 1, and "796.3" is not
  // parsed as a number. The nested machine object is held to the same rules.
  struct Case {
    const char* what;
    std::function<void(json::Value&)> edit;
  } failing[] = {
      {"no tool_version", [](json::Value& j) { j.erase("tool_version"); }},
      {"null expected_triggers", [](json::Value& j) { j["expected_triggers"] = nullptr; }},
      {"unknown surface", [](json::Value& j) { j["surface"] = "table"; }},
      {"unknown category", [](json::Value& j) { j["category"] = "tap_lid"; }},
      {"unknown split", [](json::Value& j) { j["split"] = "holdout"; }},
      {"fractional count", [](json::Value& j) { j["sample_count"] = 1.5; }},
      {"boolean schema", [](json::Value& j) { j["schema"] = true; }},
      {"string rate", [](json::Value& j) { j["nominal_rate_hz"] = "796.3"; }},
      {"machine not an object", [](json::Value& j) { j["machine"] = "Mac"; }},
      {"machine without os", [](json::Value& j) { j["machine"].erase("os"); }},
      {"null machine", [](json::Value& j) { j["machine"] = nullptr; }},
  };
  for (const auto& c : failing) {
    // A fresh copy for each case, so that an earlier edit cannot cause a later failure.
    json::Value j = good;
    c.edit(j);
    EXPECT_THROW((void)SessionMeta::fromJson(j), json::ReadError) << c.what;
  }
  EXPECT_THROW((void)SessionMeta::decodeFile("[1,2]"), json::ReadError);
  EXPECT_THROW((void)SessionMeta::decodeFile(""), json::ReadError);

  json::Value extra = good;
  // Three changes that must be accepted: an unknown member, a schema number other than 1, and a
  // rate written as an integer. The unknown member is dropped when the record is encoded again.
  extra["colour"] = "blue";
  extra["schema"] = 2;
  extra["nominal_rate_hz"] = 796;
  const SessionMeta m = SessionMeta::fromJson(extra);
  EXPECT_EQ(m.schema, 2);
  EXPECT_EQ(m.nominalRateHz, 796.0);
  EXPECT_EQ(m.toJson().count("colour"), 0u);
}

// Encoding and decoding check presence and type, not sense, so an empty id and a negative duration
// pass through. Code that depends on valid values must check them itself.
TEST(SessionMeta, RecordChecksNothing) {
  SessionMeta m = sampleMeta();
  m.sessionId = "";
  m.durationNs = -5;
  expectSame(SessionMeta::decodeFile(m.encodeFile()), m);
}

TEST(MachineInfo, ReadsEachSourceIndependently) {
  TempDir dir;
  testing::spit(dir / "product_name", "ThinkPad X1 Carbon\n");
  // The chip comes from the first "model name" line, and the second processor's line must not
  // replace it. Only the text after the colon is kept, without the surrounding space.
  testing::spit(dir / "cpuinfo",
                "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 CPU @ 2.60GHz\n"
                "processor\t: 1\nmodel name\t: second\n");
  MachineInfo both = MachineInfo::fromSources(dir / "product_name", dir / "cpuinfo", "6.1.0-18-amd64");
  EXPECT_EQ(both.model, "ThinkPad X1 Carbon");
  EXPECT_EQ(both.chip, "Intel(R) Core(TM) i7 CPU @ 2.60GHz");
  EXPECT_EQ(both.os, "6.1.0");

  // One missing source affects its own field only. The release "5.10" is filled up to three
  // numbers.
  MachineInfo noModel = MachineInfo::fromSources(dir / "missing", dir / "cpuinfo", "5.10");
  EXPECT_EQ(noModel.model, "unknown");
  EXPECT_EQ(noModel.chip, "Intel(R) Core(TM) i7 CPU @ 2.60GHz");
  EXPECT_EQ(noModel.os, "5.10.0");

  // A file holding just a line feed counts as having no value, the same as a missing file.
  testing::spit(dir / "empty", "\n");
  testing::spit(dir / "nocpu", "processor\t: 0\n");
  MachineInfo none = MachineInfo::fromSources(dir / "empty", dir / "nocpu", "");
  EXPECT_EQ(none.model, "unknown");
  EXPECT_EQ(none.chip, "unknown");
  EXPECT_EQ(none.os, "unknown");

  // Bytes that are not UTF-8 must not make the metadata unencodable.
  testing::spit(dir / "latin1", "Caf\xE9 Book\n");
  MachineInfo odd = MachineInfo::fromSources(dir / "latin1", dir / "nocpu", "6.1");
  // The lone byte E9 is replaced by EF BF BD, the UTF-8 form of U+FFFD, and the rest of the name
  // is kept.
  EXPECT_EQ(odd.model, "Caf\xEF\xBF\xBD Book");
}

TEST(MachineInfo, OsVersionIsThreeNumbers) {
  // Parts are read as numbers, so "06.01.002" loses its leading zeros. Missing parts become 0, a
  // fourth part is dropped, and a suffix such as "+rpt" ends the version. Text with no leading
  // number gives "unknown".
  struct Case {
    const char* release;
    const char* os;
  } cases[] = {{"6.1.0-18-amd64", "6.1.0"}, {"5.10", "5.10.0"}, {"6", "6.0.0"},  {"06.01.002", "6.1.2"},
               {"4.19.0.1", "4.19.0"},      {"abc", "unknown"}, {"", "unknown"}, {"6.1.55+rpt", "6.1.55"}};
  for (const auto& c : cases) EXPECT_EQ(MachineInfo::osVersionFromRelease(c.release), c.os) << c.release;
}

TEST(MachineInfo, CurrentNeverFailsAndEncodes) {
  const MachineInfo m = MachineInfo::current();
  EXPECT_FALSE(m.model.empty());
  EXPECT_FALSE(m.chip.empty());
  // Two dots mean three numbers; a host without a usable release string may report "unknown"
  // instead.
  EXPECT_TRUE(m.os == "unknown" || std::count(m.os.begin(), m.os.end(), '.') == 2) << m.os;
  const MachineInfo back = MachineInfo::fromJson(json::parse(json::canonical(m.toJson())));
  EXPECT_EQ(back.model, m.model);
  EXPECT_EQ(back.chip, m.chip);
  EXPECT_EQ(back.os, m.os);
}

}  // namespace
}  // namespace vesk
