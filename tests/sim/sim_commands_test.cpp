/*
 * Pins down the text forms of simulator commands and sensor modes. Both parsers return an empty
 * result for bad text and give a reason through an optional error pointer; for good text, the kind
 * tells which of the other fields apply. Commands also go the other way, through a formatter whose
 * output has to parse back to an equal command. Sensor modes are a bare word, or a word, a colon
 * and an argument.
 */
#include "sim/SimCommands.hpp"

#include <gtest/gtest.h>

using namespace vesk::platform;

namespace {

TEST(SimCommands, DefaultsPerCommand) {
  auto tap = parseSimCommand("tap");
  ASSERT_TRUE(tap);
  EXPECT_EQ(tap->kind, SimCommandKind::tap);
  EXPECT_EQ(tap->count, 2);
  EXPECT_EQ(tap->gapMs, 150);
  EXPECT_EQ(tap->g, 0.08);
  EXPECT_EQ(tap->axis, 'z');

  auto type = parseSimCommand("type");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->kind, SimCommandKind::type);
  EXPECT_EQ(type->keys, 20);
  EXPECT_EQ(type->intervalMs, 120);

  auto haptic = parseSimCommand("haptic");
  ASSERT_TRUE(haptic);
  EXPECT_EQ(haptic->kind, SimCommandKind::haptic);
  // The same field g has a default for each command: 0.01 here against 0.08 for a tap.
  EXPECT_EQ(haptic->g, 0.01);

  EXPECT_EQ(parseSimCommand("sleep")->kind, SimCommandKind::sleep);
  EXPECT_EQ(parseSimCommand("wake")->kind, SimCommandKind::wake);
}

TEST(SimCommands, OptionsInAnyOrderWithAnyBlanks) {
  // Leading blanks, a tab, a double space and a closing newline all count as plain separators.
  auto c = parseSimCommand("  tap\taxis=x  g=0.5 count=3 gap_ms=80.5\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 3);
  EXPECT_EQ(c->gapMs, 80.5);
  EXPECT_EQ(c->g, 0.5);
  EXPECT_EQ(c->axis, 'x');
  auto t = parseSimCommand("type interval_ms=30 keys=5");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->keys, 5);
  EXPECT_EQ(t->intervalMs, 30);
  EXPECT_EQ(parseSimCommand("haptic g=0.02")->g, 0.02);
  // Zero is a valid gap, though a negative one is refused; a leading plus sign on a count is
  // accepted.
  EXPECT_EQ(parseSimCommand("tap gap_ms=0")->gapMs, 0);
  EXPECT_EQ(parseSimCommand("tap count=+4")->count, 4);
}

TEST(SimCommands, RefusesBadCommandsWithOneLineReasons) {
  // Besides unknown words and missing values, these cover counts just outside the range (0 and
  // 101), options that belong to another command, options given twice, and numbers with something
  // left over, such as 2x or 0,5. A count must be written as a whole number, so 1e1 is refused
  // even though g may use an exponent.
  const char* bad[] = {
      "",           "   ",           "knock",           "TAP",            "tap count",     "tap =3",
      "tap count=", "tap count=0",   "tap count=101",   "tap count=2.5",  "tap count=2x",  "tap count=1 count=2",
      "tap g=0",    "tap g=-0.1",    "tap g=nan",       "tap g=inf",      "tap g=17",      "tap gap_ms=-1",
      "tap axis=w", "tap axis=",     "tap axis=xy",     "tap keys=3",     "type count=3",  "type keys=0",
      "type interval_ms=0",          "haptic count=1",  "haptic g=0,5",   "sleep now",     "wake g=1",
      "tap g=0.1 g=0.2",             "tap count=1e1",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(parseSimCommand(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_FALSE(parseSimCommand("tap count=0"));  // no error text wanted
}

TEST(SimCommands, CanonicalTextParsesBackToTheSameCommand) {
  for (const char* text : {"tap", "tap count=5 gap_ms=12.25 g=0.3 axis=y", "type keys=7 interval_ms=33",
                           "haptic g=0.015", "sleep", "wake", "tap g=1e-05"}) {
    auto c = parseSimCommand(text);
    ASSERT_TRUE(c) << text;
    const std::string canonical = formatSimCommand(*c);
    auto back = parseSimCommand(canonical);
    ASSERT_TRUE(back) << canonical;
    // The commands are compared, not the texts, since the canonical form may spell a number
    // differently and adds options that were left out.
    EXPECT_EQ(*back, *c) << canonical;
  }
  // Defaults are written out in a fixed order, so the text keeps its meaning without them.
  EXPECT_EQ(formatSimCommand(*parseSimCommand("tap")), "tap count=2 gap_ms=150 g=0.08 axis=z");
  EXPECT_EQ(formatSimCommand(*parseSimCommand("type")), "type keys=20 interval_ms=120");
  EXPECT_EQ(formatSimCommand(*parseSimCommand("haptic")), "haptic g=0.01");
}

TEST(SensorModes, AcceptsEveryModeWithItsArgument) {
  struct Case {
    const char* text;
    SensorKind kind;
  };
  for (const Case& c : {Case{"normal", SensorKind::normal}, Case{"absent", SensorKind::absent},
                        Case{"silent", SensorKind::silent}, Case{"refuse", SensorKind::refuse},
                        Case{"noclient", SensorKind::noclient}, Case{"leak", SensorKind::leak}}) {
    auto m = parseSensorMode(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->kind, c.kind) << c.text;
  }
  auto rate = parseSensorMode("rate:100.5");
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->kind, SensorKind::rate);
  EXPECT_EQ(rate->rateHz, 100.5);
  auto hang = parseSensorMode("hang:2");
  ASSERT_TRUE(hang);
  EXPECT_EQ(hang->kind, SensorKind::hang);
  EXPECT_EQ(hang->hangSeconds, 2);
  // A hang of zero seconds is allowed, whereas a rate of zero is refused below.
  EXPECT_EQ(parseSensorMode("hang:0")->hangSeconds, 0);
  auto replay = parseSensorMode("replay:/data/session one");
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->kind, SensorKind::replay);
  EXPECT_EQ(replay->replayDir, "/data/session one");
  // The argument begins after the first colon, so later colons and blanks belong to the folder
  // name.
  EXPECT_EQ(parseSensorMode("replay:a:b")->replayDir, "a:b");
}

TEST(SensorModes, RefusesUnknownModesAndBadArguments) {
  // Mode words must match exactly, in case and without a trailing blank. A mode that takes no
  // argument refuses even the bare colon, and the others refuse an empty argument.
  for (const char* text : {"", "Normal", "normal ", "fast", "rate", "rate:", "rate:0", "rate:-5", "rate:abc",
                           "rate:1e9", "rate:nan", "hang:", "hang:-1", "hang:x", "hang:3601", "replay:", "leak:1",
                           "absent:"}) {
    std::string error;
    EXPECT_FALSE(parseSensorMode(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
