/*
 * Tests how key events are posted, first with a poster that only records them and then with one
 * that posts to a simulated machine. There, an event goes through post() to the tap recorder and
 * to the event log, and the tests compare both with what was asked for. Held modifiers, refused
 * events and permissions are set on the machine beforehand, because they decide what is delivered
 * and with which flags. Releasing modifiers works on the flags that are live at that moment, so
 * the order of posting, holding and releasing matters.
 */
#include "emit/Poster.hpp"

#include <gtest/gtest.h>

#include "emit/Permission.hpp"
#include "sim_fixture.hpp"

namespace vesk {
namespace {

using Phase = EmittedKeyEvent::Phase;
using platform::CGEventType;

TEST(EmittedKeyEvent, DescriptionAndPhase) {
  // The key is written by its name, so 41 appears as a semicolon, while 10 has no name and appears
  // as #10. Flags are in lower-case hexadecimal.
  EXPECT_EQ(EmittedKeyEvent(Phase::down, 41, 0x1C0000).description(), "down key=; flags=0x1c0000");
  EXPECT_EQ(EmittedKeyEvent(Phase::up, 10, 0).description(), "up key=#10 flags=0x0");
  EXPECT_EQ(EmittedKeyEvent::phaseFromRawValue("up"), Phase::up);
  EXPECT_EQ(EmittedKeyEvent::phaseFromRawValue("Up"), std::nullopt);
  EXPECT_NE(EmittedKeyEvent(Phase::down, 1, 2), EmittedKeyEvent(Phase::up, 1, 2));
}

TEST(RecordingPoster, InjectedFailures) {
  const EmittedKeyEvent down(Phase::down, 41, 0x1C0029), up(Phase::up, 41, 0x1C0029);
  {
    // Only the chosen phase fails: the down event is recorded, and the up event throws without
    // being recorded.
    RecordingPoster p(RecordingPoster::FailMode::onPost(Phase::up));
    p.post(down);
    try {
      p.post(up);
      ADD_FAILURE();
    } catch (const EmitError& e) {
      EXPECT_EQ(e, EmitError::postFailed("injected failure on up"));
    }
    // A release is counted apart from the events and adds none to the list. The count also
    // survives clear().
    p.releaseModifiers(0x1C0029);
    EXPECT_EQ(p.events(), std::vector<EmittedKeyEvent>{down});
    EXPECT_EQ(p.modifierReleases(), 1);
    p.clear();
    EXPECT_TRUE(p.events().empty());
    EXPECT_EQ(p.modifierReleases(), 1);
  }
  {
    RecordingPoster p(RecordingPoster::FailMode::onValidate(Phase::down));
    // EXPECT_THROW checks only the type, so the inner handler compares the value first and then
    // rethrows.
    EXPECT_THROW(
        try { p.validate(down); } catch (const EmitError& e) {
          EXPECT_EQ(e, EmitError::eventCreationFailed(41));
          throw;
        },
        EmitError);
    EXPECT_NO_THROW(p.validate(up));
    // A failure set for validate() leaves post() working, even for the same event.
    p.post(down);
    EXPECT_EQ(p.events(), std::vector<EmittedKeyEvent>{down});
  }
  EXPECT_EQ(RecordingPoster::FailMode::onPost(Phase::up), RecordingPoster::FailMode::onPost(Phase::up));
  EXPECT_NE(RecordingPoster::FailMode::onPost(Phase::up), RecordingPoster::FailMode::onValidate(Phase::up));
}

class CGEventPosterTest : public testing::SimMachineTest {};

TEST_F(CGEventPosterTest, OrdinaryKeyCarriesExactlyTheRequestedFlags) {
  // The tap exists before the post so that something is listening when the event goes out.
  testing::TapRecorder tap;
  platform::setPhysicalModifierFlags(0x100008);  // the user holds left Command
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  ASSERT_NE(poster.source(), nullptr);
  poster.post(EmittedKeyEvent(Phase::down, 0, 0x1C0000));
  const auto got = tap.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, CGEventType::keyDown);
  EXPECT_EQ(got[0].keyCode, 0);
  // The held Command is not mixed in: its bit 0x8 would have made this 0x1C0008.
  EXPECT_EQ(got[0].flags, 0x1C0000u);
  EXPECT_EQ(got[0].userData, CGEventPoster::userDataTag);
  EXPECT_GE(got[0].receivedNs, got[0].postedNs);

  const auto lines = eventLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["type"], "key_down");
  EXPECT_EQ(lines[0]["key_code"], 0);
  EXPECT_EQ(lines[0]["flags"], 0x1C0000);
  EXPECT_EQ(lines[0]["user_data"], CGEventPoster::userDataTag);
  EXPECT_EQ(lines[0]["delivered"], true);
  EXPECT_TRUE(lines[0]["t_ns"].is_number_integer());
}

TEST_F(CGEventPosterTest, ModifierKeyIsAFlagsChange) {
  testing::TapRecorder tap;
  platform::setPhysicalModifierFlags(0x100008);  // left Command held
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  poster.post(EmittedKeyEvent(Phase::down, 56, 0x40000));  // left Shift, asking for Control
  // Asking for Shift's own bits keeps them.
  poster.post(EmittedKeyEvent(Phase::down, 56, 0x20002));
  const auto got = tap.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, CGEventType::flagsChanged);
  EXPECT_EQ(got[0].keyCode, 56);
  // A modifier key takes the requested flags plus the live ones, here 0x140008. Shift's own bits
  // are missing because the request did not include them, although the key is Shift.
  EXPECT_EQ(got[0].flags, 0x40000u | 0x100008u);
  EXPECT_EQ(got[1].flags, 0x20002u | 0x40000u | 0x100008u);  // the first event's Control is live now
  EXPECT_EQ(eventLines()[0]["type"], "flags_changed");
}

TEST_F(CGEventPosterTest, CapsLockIsAnOrdinaryKey) {
  testing::TapRecorder tap;
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  // Code 57 is no modifier in the key table, so it gets key down and key up events instead of a
  // flags change.
  poster.post(EmittedKeyEvent(Phase::down, 57, 0));
  poster.post(EmittedKeyEvent(Phase::up, 57, 0));
  const auto got = tap.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, CGEventType::keyDown);
  EXPECT_EQ(got[1].type, CGEventType::keyUp);
  EXPECT_EQ(got[0].keyCode, 57);
}

TEST_F(CGEventPosterTest, ValidatePostsNothingAndReportsRefusedEvents) {
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  // With no fault set the event can be created, so validate() returns without throwing, and the
  // log must still be empty.
  poster.validate(EmittedKeyEvent(Phase::down, 41, 0x1C0029));
  EXPECT_TRUE(eventLines().empty());
  platform::setKeyboardEventFaults({.refuseKeyCodes = {41}});
  for (auto phase : {Phase::down, Phase::up}) {
    try {
      poster.validate(EmittedKeyEvent(phase, 41, 0));
      ADD_FAILURE();
    } catch (const EmitError& e) {
      EXPECT_EQ(e, EmitError::eventCreationFailed(41));
    }
    // post() meets the same refusal and must throw before anything reaches the log, which is
    // checked after the loop.
    EXPECT_THROW(poster.post(EmittedKeyEvent(phase, 41, 0)), EmitError);
  }
  EXPECT_TRUE(eventLines().empty());
  // The release event is built with key code 0, so refusing that code makes the release fail, and
  // the error names 0.
  platform::setKeyboardEventFaults({.refuseKeyCodes = {0}});
  try {
    poster.releaseModifiers(0x1C0029);
    ADD_FAILURE();
  } catch (const EmitError& e) {
    EXPECT_EQ(e, EmitError::eventCreationFailed(0));
  }
}

TEST_F(CGEventPosterTest, ReleaseKeepsWhatTheUserHolds) {
  testing::TapRecorder tap;
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  // Posting an ordinary key leaves its flags live in the session, which is why a release is needed
  // afterwards.
  poster.post(EmittedKeyEvent(Phase::down, 41, 0x1C0029));
  EXPECT_EQ(platform::CGEventSourceFlagsState(platform::kCGEventSourceStateCombinedSessionState), 0x1C0029u);
  // Set after the post and before the release, so the hold is part of the live state the release
  // reads. Taking 0x1C0029 away from it must leave 0x20002.
  platform::setPhysicalModifierFlags(0x20002);  // the user holds Shift
  poster.releaseModifiers(0x1C0029);
  const auto got = tap.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, CGEventType::flagsChanged);
  EXPECT_EQ(got[1].keyCode, 0);
  EXPECT_EQ(got[1].flags, 0x20002u);
  EXPECT_EQ(got[1].userData, CGEventPoster::userDataTag);
  // Once the user lets go, the session reads 0, so the release left none of the posted flags
  // behind.
  platform::setPhysicalModifierFlags(0);
  EXPECT_EQ(platform::CGEventSourceFlagsState(platform::kCGEventSourceStateCombinedSessionState), 0u);
}

TEST_F(CGEventPosterTest, RefusedSourceIsNoError) {
  platform::setKeyboardEventFaults({.refuseSources = true, .refuseAllEvents = false, .refuseKeyCodes = {}});
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  EXPECT_EQ(poster.source(), nullptr);
  // Posting works with a null source too, and the event is still logged.
  poster.post(EmittedKeyEvent(Phase::down, 0, 0));
  EXPECT_EQ(eventLines().size(), 1u);
}

TEST_F(CGEventPosterTest, LiveFlagsCanBeReplaced) {
  testing::TapRecorder tap;
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  // The replaced function stands for the live state: 0x820002 without the released 0x20002 is
  // 0x800000, a bit that nobody requested and that must survive.
  poster.liveFlags = [] { return EventFlags{0x800000 | 0x20002}; };
  poster.releaseModifiers(0x20002);
  const auto got = tap.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].flags, 0x800000u);
}

TEST_F(CGEventPosterTest, PermissionsReadTheMachineOnEveryCheck) {
  SystemAccessibilityPermission ax;
  // Both objects are built once and asked again after the machine changes, so an answer kept from
  // the first check would fail here.
  SystemSecureInput secure;
  EXPECT_TRUE(ax.isTrusted());
  EXPECT_FALSE(secure.isSecureInputActive());
  setMachine(false, true);
  EXPECT_FALSE(ax.isTrusted());
  EXPECT_TRUE(secure.isSecureInputActive());
  // The two isTrusted() calls above must not count as requests for access.
  EXPECT_EQ(platform::permissionRequestCount("accessibility"), 0);
  EXPECT_FALSE(ax.requestAccess());  // recorded, not granted
  EXPECT_EQ(platform::permissionRequestCount("accessibility"), 1);
  // These take their answer from the constructor: the machine is untrusted at this point, yet the
  // first one says trusted.
  EXPECT_TRUE(AlwaysTrustedPermission(true).isTrusted());
  EXPECT_FALSE(AlwaysTrustedPermission(false).isTrusted());
  EXPECT_TRUE(StubSecureInput(true).isSecureInputActive());
  EXPECT_NE(std::string(SystemAccessibilityPermission::settingsURLString).find("Privacy_Accessibility"), std::string::npos);
}

TEST_F(CGEventPosterTest, WithoutAccessibilityEventsAreDropped) {
  setMachine(false, false);
  testing::TapRecorder tap;
  CGEventPoster poster(platform::kCGEventSourceStatePrivate, platform::kCGHIDEventTap);
  poster.post(EmittedKeyEvent(Phase::down, 41, 0x1C0029));
  const auto lines = eventLines();
  ASSERT_EQ(lines.size(), 1u);
  // A dropped event is still logged, marked as not delivered.
  EXPECT_EQ(lines[0]["delivered"], false);
  // Dropped events change nothing in the session and reach no tap.
  EXPECT_EQ(platform::CGEventSourceFlagsState(platform::kCGEventSourceStateCombinedSessionState), 0u);
  // There is no arrival to wait for, so a short pause gives a stray event time to show up before
  // the tap is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(tap.now().empty());
}

}  // namespace
}  // namespace vesk
