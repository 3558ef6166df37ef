/*
 * Pins the plain data types and constants that other code relies on: the text form of input event
 * kinds, record equality, tick-to-nanosecond conversion and the tuning presets. Event kinds are
 * taken from enum to text and back, directly and through JSON, so a renamed or reordered kind
 * fails here. Presets are compared with the defaults field by field and then as whole objects,
 * which catches an unintended difference in a field not named here.
 */
#include "core/Types.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/DSPTuning.hpp"

namespace vesk {
namespace {

TEST(InputEventKind, RawValuesRoundTripAndRejectNearMisses) {
  for (InputEventKind kind : allInputEventKinds) {
    EXPECT_EQ(inputEventKindFromRawValue(rawValue(kind)), kind);
  }
  EXPECT_EQ(inputEventKindFromRawValue("key_down"), InputEventKind::keyDown);
  // Matching is exact: case, a missing underscore, a trailing space or a dash instead of an
  // underscore each give an empty optional.
  for (const char* text : {"KEY_DOWN", "Key_down", "", "keydown", "key_down ", "mouse-down"}) {
    EXPECT_FALSE(inputEventKindFromRawValue(text).has_value()) << text;
  }
}

TEST(InputEventKind, DeclarationOrderAndGating) {
  // Must stop the test on a mismatch, because the loop below indexes the eight expected names by
  // this size.
  ASSERT_EQ(allInputEventKinds.size(), 8u);
  const char* expected[] = {"key_down",   "key_up",      "flags_changed", "mouse_down",
                            "mouse_up",   "mouse_moved", "scroll",        "trackpad_touch"};
  for (std::size_t i = 0; i < allInputEventKinds.size(); ++i) {
    EXPECT_EQ(rawValue(allInputEventKinds[i]), expected[i]);
    // Pointer movement and scrolling are the two kinds that do not gate detection.
    const bool quiet = allInputEventKinds[i] == InputEventKind::mouseMoved || allInputEventKinds[i] == InputEventKind::scroll;
    EXPECT_EQ(gatesDetection(allInputEventKinds[i]), !quiet) << expected[i];
  }
  std::unordered_set<InputEventKind> set(allInputEventKinds.begin(), allInputEventKinds.end());
  EXPECT_EQ(set.size(), 8u);
}

TEST(InputEventKind, JsonUsesRawValueAndRefusesUnknownText) {
  platform::json::Value v = InputEventKind::trackpadTouch;
  EXPECT_EQ(v, "trackpad_touch");
  EXPECT_EQ(platform::json::Value("scroll").get<InputEventKind>(), InputEventKind::scroll);
  EXPECT_THROW(platform::json::Value("Scroll").get<InputEventKind>(), platform::json::ReadError);
  // A JSON number fails with the same error type as unknown text, so callers need one catch for
  // both.
  EXPECT_THROW(platform::json::Value(3).get<InputEventKind>(), platform::json::ReadError);
}

TEST(Records, EqualityCoversEveryField) {
  EXPECT_NE((OnsetEvent{5, 0.1, false}), (OnsetEvent{5, 0.1, true}));
  EXPECT_EQ((OnsetEvent{5, 0.1, false}), (OnsetEvent{5, 0.1, false}));
  // Same tap values in another order make a different trigger.
  EXPECT_NE((Trigger{9, {1, 2}, 0.1}), (Trigger{9, {2, 1}, 0.1}));
  EXPECT_NE((AccelSample{1, 2, 0.f, 0.f, 1.f}), (AccelSample{1, 3, 0.f, 0.f, 1.f}));
  EXPECT_NE((InputEvent{1, InputEventKind::keyDown, 4}), (InputEvent{1, InputEventKind::keyDown, -1}));
  EXPECT_EQ((Trigger{9, {1, 2, 3}, 0.1}).tapCount(), 3u);
  EXPECT_EQ((Trigger{9, {}, 0.1}).tapCount(), 0u);
  EXPECT_EQ(AccelSample::byteWidth, 28);
}

TEST(MachClock, ConvertsWithTimebase) {
  EXPECT_EQ(MachClock::toNanos(123456789, {1, 1}), 123456789);
  // Ticks are multiplied by the first timebase number and divided by the second: 24,000,000 * 125
  // / 3 is exactly one second. A single tick gives 41.67, cut to 41, and a zero divisor returns
  // the ticks unchanged.
  EXPECT_EQ(MachClock::toNanos(24'000'000, {125, 3}), 1'000'000'000);
  EXPECT_EQ(MachClock::toNanos(1, {125, 3}), 41);  // truncates
  EXPECT_EQ(MachClock::toNanos(777, {1, 0}), 777);
  // The process timebase here is 1/1.
  EXPECT_EQ(MachClock::toNanos(42), 42);
  const auto a = MachClock::nowNanos();
  const auto b = MachClock::nowNanos();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

TEST(DSPTuning, PresetsDifferWhereTheySay) {
  const DSPTuning& d = DSPTuning::defaults();
  const DSPTuning& r = DSPTuning::resonatorFrontEnd();
  const DSPTuning& l = DSPTuning::lapPairingExperiment();
  EXPECT_EQ(d, DSPTuning::defaults());
  EXPECT_EQ(d, DSPTuning{});
  EXPECT_NE(r, d);
  EXPECT_NE(l, d);
  EXPECT_NE(r, l);
  // The same address on a second call shows that the presets are shared objects, so holding a
  // reference to one is enough.
  EXPECT_EQ(&d, &DSPTuning::defaults());

  EXPECT_EQ(d.sampleRateHz, 796.3);
  EXPECT_EQ(d.onsetDebounceNs, 100'000'000);
  EXPECT_EQ(d.preGateNs, 25'000'000);
  EXPECT_EQ(d.onsetLogCapacity, 512);
  EXPECT_EQ(d.groupLogCapacity, 256);

  EXPECT_EQ(r.resonatorHz, 40.0);
  EXPECT_EQ(r.resonatorQ, d.resonatorQ);
  EXPECT_EQ(r.minThresholdG, 0.002);
  // Putting the two changed fields back must restore the defaults exactly, which proves that the
  // preset differs nowhere else.
  DSPTuning back = r;
  back.resonatorHz = d.resonatorHz;
  back.minThresholdG = d.minThresholdG;
  EXPECT_EQ(back, d);

  EXPECT_TRUE(l.pairRescueEnabled);
  EXPECT_EQ(l.pairRescueAnchorFraction, 0.3);
  EXPECT_EQ(l.pairRescueRectMax, d.pairRescueRectMax);
  back = l;
  back.pairRescueEnabled = false;
  back.pairRescueAnchorFraction = 0.0;
  EXPECT_EQ(back, d);
}

TEST(DSPTuning, StoresOutOfRangeValuesUnchangedAndNaNIsUnequal) {
  DSPTuning t;
  t.envelopePeakSamples = 0;
  t.polarizationWindowSamples = 100;
  t.polarizationLookaheadSamples = 0;
  EXPECT_EQ(t.envelopePeakSamples, 0);
  EXPECT_EQ(t.polarizationWindowSamples, 100);
  t.minThresholdG = std::numeric_limits<double>::quiet_NaN();
  // NaN differs from itself, so a tuning that holds one is unequal even to its own copy; equality
  // compares values, not bytes.
  EXPECT_FALSE(t == t);
}

}  // namespace
}  // namespace vesk
