/*
 * Checks JSON reading and writing through its results and error types. Text becomes either a value
 * with sorted keys or an ordered one that keeps document order, and typed lookups then accept or
 * refuse each member without converting between kinds. Writing goes back to text, plain or
 * canonical, and refuses what JSON cannot hold. Bad input is expected as ReadError and bad output
 * as WriteError. The last group holds the reader to its limits on depth, size and time.
 */
#include "Sanitized.hpp"
#include "platform/Json.hpp"
#include "ThreadCpuTime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <string>
#include <cstdint>
#include <limits>

namespace json = vesk::platform::json;

namespace {

// The value decides, not the spelling: 2.0 and 2e0 are whole and read as 2, while 1.5 would lose
// its fraction and is refused. Range is checked against the requested type, so 4294967296 (2^32)
// fails as 32 bits and passes as 64.
TEST(JsonRead, IntegersAreStrict) {
  const auto v = json::parse(R"({"two":2,"twoPointZero":2.0,"twoE0":2e0,"half":1.5,"yes":true,
                                 "text":"3","neg":-1,"big":4294967296,"null":null})");
  EXPECT_EQ(json::required<int>(v, "two"), 2);
  EXPECT_EQ(json::required<int>(v, "twoPointZero"), 2);
  EXPECT_EQ(json::required<int>(v, "twoE0"), 2);
  EXPECT_THROW(json::required<int>(v, "half"), json::ReadError);
  EXPECT_THROW(json::required<int>(v, "yes"), json::ReadError);
  EXPECT_THROW(json::required<int>(v, "text"), json::ReadError);
  EXPECT_THROW(json::required<unsigned>(v, "neg"), json::ReadError);
  EXPECT_THROW(json::required<std::int32_t>(v, "big"), json::ReadError);
  EXPECT_EQ(json::required<std::int64_t>(v, "big"), 4294967296LL);
  EXPECT_THROW(json::required<int>(v, "null"), json::ReadError);
}

// The largest int64, 2^63-1, has no exact double; the nearest one is 2^63. A range check that
// converts the limit to double and compares with "not greater" would let 2^63 through, so the
// upper bound has to be exclusive for doubles. The lower bound, -2^63, is exact and belongs to the
// range.
TEST(JsonRead, IntegerBoundsAreExact) {
  const auto v = json::parse(R"({"i64max":9223372036854775807,"u64max":18446744073709551615,
                                 "twoTo63":9223372036854775808.0,"twoTo64":18446744073709551616.0,
                                 "minus2To63":-9223372036854775808.0,"i8":127,"i8over":128,"i8min":-128.0,
                                 "i8under":-129.0})");
  EXPECT_EQ(json::required<std::int64_t>(v, "i64max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json::required<std::uint64_t>(v, "u64max"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_THROW(json::required<std::int64_t>(v, "u64max"), json::ReadError);
  EXPECT_THROW(json::required<std::int64_t>(v, "twoTo63"), json::ReadError);
  EXPECT_THROW(json::required<std::uint64_t>(v, "twoTo64"), json::ReadError);
  // The same member was refused as int64 above; 2^63 still fits in an unsigned 64-bit integer.
  EXPECT_EQ(json::required<std::uint64_t>(v, "twoTo63"), 9223372036854775808ULL);
  EXPECT_EQ(json::required<std::int64_t>(v, "minus2To63"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::required<std::int8_t>(v, "i8"), 127);
  EXPECT_THROW(json::required<std::int8_t>(v, "i8over"), json::ReadError);
  EXPECT_EQ(json::required<std::int8_t>(v, "i8min"), -128);
  EXPECT_THROW(json::required<std::int8_t>(v, "i8under"), json::ReadError);
}

TEST(JsonRead, DoublesTakeAnyNumberButNoBoolean) {
  const auto v = json::parse(R"({"i":3,"d":0.25,"b":false,"s":"1.0","big":1e300})");
  EXPECT_EQ(json::required<double>(v, "i"), 3.0);
  EXPECT_EQ(json::required<double>(v, "d"), 0.25);
  EXPECT_THROW(json::required<double>(v, "b"), json::ReadError);
  EXPECT_THROW(json::required<double>(v, "s"), json::ReadError);
  // 1e300 is finite as a double but far beyond the largest float, about 3.4e38, so it is refused
  // instead of narrowed.
  EXPECT_THROW(json::required<float>(v, "big"), json::ReadError);
  EXPECT_EQ(json::required<double>(v, "big"), 1e300);
}

TEST(JsonRead, BooleansAndStringsAreStrict) {
  const auto v = json::parse(R"({"one":1,"t":true,"s":"x","n":null})");
  EXPECT_THROW(json::required<bool>(v, "one"), json::ReadError);
  EXPECT_TRUE(json::required<bool>(v, "t"));
  EXPECT_THROW(json::required<std::string>(v, "one"), json::ReadError);
  EXPECT_EQ(json::required<std::string>(v, "s"), "x");
}

// A lookup by member gives a null pointer for an absent key and a pointer to a null value for an
// explicit null. The optional read folds both into nullopt; the required read throws for both,
// with a message that says which it was.
TEST(JsonRead, MissingAndNullAreToldApart) {
  const auto v = json::parse(R"({"n":null,"x":1})");
  EXPECT_EQ(json::member(v, "missing"), nullptr);
  ASSERT_NE(json::member(v, "n"), nullptr);
  EXPECT_TRUE(json::member(v, "n")->is_null());
  EXPECT_EQ(json::optional<int>(v, "missing"), std::nullopt);
  EXPECT_EQ(json::optional<int>(v, "n"), std::nullopt);
  EXPECT_EQ(json::optional<int>(v, "x"), 1);
  try {
    json::required<int>(v, "missing");
    FAIL();
  } catch (const json::ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
  try {
    json::required<int>(v, "n");
    FAIL();
  } catch (const json::ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("null"), std::string::npos);
  }
  // A present value of the wrong type is an error, not an absent value.
  EXPECT_THROW(json::optional<int>(json::parse(R"({"x":"1"})"), "x"), json::ReadError);
  // Asking an array for a key is an error, not the null pointer that stands for an absent key.
  EXPECT_THROW(json::member(json::parse("[1]"), "x"), json::ReadError);
}

// Both readers must refuse the same texts, including trailing characters after a complete value, a
// leading zero, and the byte 0xff, which never occurs in UTF-8.
TEST(JsonRead, MalformedTextThrowsReadError) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1}x", "\"\xff\"", "NaN", "01"}) {
    EXPECT_THROW(json::parse(text), json::ReadError) << text;
    EXPECT_THROW(json::parseOrdered(text), json::ReadError) << text;
  }
}

TEST(JsonRead, OrderedKeepsDocumentOrder) {
  const auto v = json::parseOrdered(R"({"b":1,"a":2,"c":3})");
  EXPECT_EQ(json::dump(v), R"({"b":1,"a":2,"c":3})");
  EXPECT_EQ(json::dump(json::parse(R"({"b":1,"a":2,"c":3})")), R"({"a":2,"b":1,"c":3})");
}

// JSON has no notation for NaN or infinity. The bad number is tried at the top and inside an
// object in an array in an object, so a check of the outer level alone would not pass.
TEST(JsonWrite, DumpRefusesNonFiniteAnywhere) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    json::Ordered top = bad;
    json::Ordered nested = json::Ordered::object();
    nested["a"] = json::Ordered::array({1, json::Ordered::object({{"b", bad}})});
    EXPECT_THROW(json::dump(top), json::WriteError);
    EXPECT_THROW(json::dump(nested), json::WriteError);
    EXPECT_THROW(json::requireFinite(nested), json::WriteError);
    json::Value sorted = json::Value::object({{"x", json::Value::array({bad})}});
    EXPECT_THROW(json::dump(sorted), json::WriteError);
    EXPECT_THROW(json::canonical(sorted), json::WriteError);
  }
  EXPECT_NO_THROW(json::requireFinite(json::Value::parse(R"({"a":[1.5,2]})")));
}

TEST(JsonWrite, DumpRefusesInvalidUtf8) {
  // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  json::Ordered v = std::string("\xc3\x28");
  EXPECT_THROW(json::dump(v), json::WriteError);
  EXPECT_THROW(json::canonical(json::Value(std::string("a\xff"))), json::WriteError);
}

TEST(JsonWrite, DumpKeepsInsertionOrder) {
  json::Ordered v = json::Ordered::object();
  v["zeta"] = 1;
  v["alpha"] = "x";
  v["mid"] = json::Ordered::array({true, nullptr});
  EXPECT_EQ(json::dump(v), R"({"zeta":1,"alpha":"x","mid":[true,null]})");
  EXPECT_EQ(json::dump(v, 2), "{\n  \"zeta\": 1,\n  \"alpha\": \"x\",\n  \"mid\": [\n    true,\n    null\n  ]\n}");
}

// Canonical text sorts keys at every level, so "b/c" comes before "y" inside "m", writes a slash
// as \/ and leaves non-ASCII characters as their UTF-8 bytes.
TEST(JsonCanonical, SortedKeysSlashesAndRawUtf8) {
  json::Value v = json::Value::object();
  v["z"] = "a/b";
  v["a"] = "caf\xc3\xa9 \xf0\x9f\x8c\x90";
  v["m"] = json::Value::object({{"y", 1}, {"b/c", "\"q\"\\"}});
  EXPECT_EQ(json::canonical(v),
            "{\"a\":\"caf\xc3\xa9 \xf0\x9f\x8c\x90\",\"m\":{\"b\\/c\":\"\\\"q\\\"\\\\\",\"y\":1},\"z\":\"a\\/b\"}");
  // Control characters are escaped; the escape of a slash is not doubled after a backslash.
  EXPECT_EQ(json::canonical(json::Value("\\/\n")), R"("\\\/\n")");
  // The escaped slash reads back as a plain one, so the round trip gives an equal value.
  EXPECT_EQ(json::parse(json::canonical(v)), v);
}

// Each double gets the fewest digits that read back to the same value: 0.1 needs one,
// 21.874999999999996 needs all seventeen. A whole double keeps its ".0", which tells 1.0 from an
// integer.
TEST(JsonCanonical, DoublesAreShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{796.3, "796.3"}, {0.1, "0.1"}, {21.874999999999996, "21.874999999999996"},
                        {1.0, "1.0"},     {-0.5, "-0.5"}, {1e-05, "1e-05"}, {0.0, "0.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(json::canonical(json::Value(c.value)), c.text) << c.text;
    EXPECT_EQ(json::parse(json::canonical(json::Value(c.value))).get<double>(), c.value);
  }
  EXPECT_EQ(json::canonical(json::Value(796)), "796");
  EXPECT_EQ(json::canonical(json::Value::object({{"rate", 796.3}}), true), "{\n  \"rate\": 796.3\n}");
}

}  // namespace

namespace bounds {

// A depth of 2 gives "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonBounds, NestingDeeperThanTheLimitIsAReadErrorNotACrash) {
  for (const std::size_t depth : {std::size_t{1}, json::kMaxDepth}) {
    EXPECT_NO_THROW(json::parse(nested(depth))) << depth;
    EXPECT_NO_THROW(json::parseOrdered(nested(depth))) << depth;
  }
  for (const std::size_t depth : {json::kMaxDepth + 1, std::size_t{100'000}, std::size_t{400'000}}) {
    EXPECT_THROW(json::parse(nested(depth)), json::ReadError) << depth;
    EXPECT_THROW(json::parseOrdered(nested(depth)), json::ReadError) << depth;
  }
  // Objects count as well, and brackets inside strings do not.
  std::string objects;
  // Counting up to and including the limit opens one object too many. The same number of braces
  // closes them, so the text is well formed and depth alone can refuse it.
  for (std::size_t i = 0; i <= json::kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(json::kMaxDepth + 1, '}');
  EXPECT_THROW(json::parse(objects), json::ReadError);
  // The escaped quote in the middle does not end the string. A scan that took it for the end would
  // count the thousand braces after it as nesting.
  const std::string inString = "{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}";
  EXPECT_NO_THROW(json::parseOrdered(inString));
}

TEST(JsonBounds, TextLargerThanTheLimitIsAReadError) {
  // The brackets and quotes take the 4 bytes subtracted, so the text is exactly at the limit.
  std::string big = "[\"" + std::string(json::kMaxTextBytes - 4, 'x') + "\"]";
  ASSERT_EQ(big.size(), json::kMaxTextBytes);
  EXPECT_NO_THROW(json::parse(big));
  // A space after the bracket is insignificant in JSON, so the text stays valid and is only one
  // byte too long.
  big.insert(1, " ");
  EXPECT_THROW(json::parse(big), json::ReadError);
  EXPECT_THROW(json::parseOrdered(big), json::ReadError);
}

TEST(JsonBounds, OrderedReadingOfManyKeysIsLinear) {
  std::string text = "{";
  constexpr int kKeys = 100'000;
  // Keys run down from "100000" to "1" while values run up from 0, so document order differs from
  // sorted order and key k holds 100000 - k.
  for (int i = 0; i < kKeys; ++i) text += (i ? ",\"" : "\"") + std::to_string(kKeys - i) + "\":" + std::to_string(i);
  text += ",\"7\":\"last\"}";
  const auto start = vesk::testing::threadCpuTime();
  const auto v = json::parseOrdered(text);
  const auto took = vesk::testing::threadCpuTime() - start;
  // A linear search per key took 16 s; the sanitizers' instrumentation slows a linear reading
  // several times over, and a quadratic one more than that.
  EXPECT_LT(took, std::chrono::seconds(vesk::testing::kSanitized ? 12 : 3));
  // The second "7" adds no member, so the count stays at the number of distinct keys.
  ASSERT_EQ(v.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(v.begin().key(), std::to_string(kKeys));
  EXPECT_EQ(v.at("1"), kKeys - 1);
  // A repeated key keeps its first position and its last value.
  EXPECT_EQ(v.at("7"), "last");
  auto it = v.begin();
  // Key "7" was first written at index 100000 - 7 = 99993 and must still stand there.
  std::advance(it, kKeys - 7);
  EXPECT_EQ(it.key(), "7");
}

}  // namespace bounds
