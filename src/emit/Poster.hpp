#pragma once
// The seam between the emitter and the system's keyboard events: one key-down or key-up turned
// into a synthetic event and posted, and the release of asserted modifiers.
//
// One header for the seam and both sides of it, because they are read together: the event
// handed across (EmittedKeyEvent), the interface (KeyEventPosting), the poster onto the
// system's event tap (CGEventPoster) and the one that records instead, for the tests and the
// probes (RecordingPoster, with the failures it can be told to inject). Each implementation is
// a few lines over the interface, and the two must agree on what validate() refuses.
//
// Threads: a poster is called by the emitter under its post lock, so one key sequence at a
// time, from the post queue or from the main thread (a test run from the settings window).
// CGEventPoster changes nothing after it is made (set liveFlags before the first post), so it
// needs no lock of its own. RecordingPoster keeps what it was given behind its own lock, read
// from any thread; its failMode is set before posting starts. EmittedKeyEvent is a plain value.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emit/EmitError.hpp"
#include "emit/HotkeyCombination.hpp"
#include "sim/KeyboardEvents.hpp"

namespace vesk {

struct EmittedKeyEvent {
  enum class Phase { down, up };
  static std::string_view rawValue(Phase phase);
  static std::optional<Phase> phaseFromRawValue(std::string_view raw);

  Phase phase = Phase::down;
  std::uint16_t keyCode = 0;
  EventFlags flagsRaw = 0;

  EmittedKeyEvent() = default;
  EmittedKeyEvent(Phase p, std::uint16_t key, EventFlags flags) : phase(p), keyCode(key), flagsRaw(flags) {}

  EventFlags flags() const { return flagsRaw; }
  // "down key=; flags=0x1c0000".
  std::string description() const;
  bool operator==(const EmittedKeyEvent&) const = default;
};

// Failures are thrown as EmitError.
class KeyEventPosting {
 public:
  virtual ~KeyEventPosting() = default;
  // Builds the event as post would, without posting it.
  virtual void validate(const EmittedKeyEvent&) {}
  virtual void post(const EmittedKeyEvent& event) = 0;
  // Tells the system that these modifier flags are no longer held.
  virtual void releaseModifiers(EventFlags /*asserted*/) {}
};

class CGEventPoster final : public KeyEventPosting {
 public:
  // Written into the source-user-data field of every event we build, so that our own events
  // can be told apart from the user's ("VESK").
  static constexpr std::int64_t userDataTag = 0x5645534B;

  CGEventPoster(platform::CGEventSourceStateID stateID, platform::CGEventTapLocation tapLocation);

  void validate(const EmittedKeyEvent& event) override;
  void post(const EmittedKeyEvent& event) override;
  void releaseModifiers(EventFlags asserted) override;

  const platform::CGEventSourceRef& source() const { return source_; }
  platform::CGEventTapLocation tapLocation() const { return tapLocation_; }
  // Replaceable before use; by default the combined session state's flags.
  std::function<EventFlags()> liveFlags;

 private:
  platform::CGEventRef build(const EmittedKeyEvent& event) const;

  platform::CGEventSourceRef source_;
  platform::CGEventTapLocation tapLocation_;
};

// A test double that records what it is given and can inject failures.
class RecordingPoster final : public KeyEventPosting {
 public:
  struct FailMode {
    enum class Kind { none, onValidate, onPost };
    Kind kind = Kind::none;
    EmittedKeyEvent::Phase phase = EmittedKeyEvent::Phase::down;

    static FailMode none() { return {}; }
    static FailMode onValidate(EmittedKeyEvent::Phase p) { return {Kind::onValidate, p}; }
    static FailMode onPost(EmittedKeyEvent::Phase p) { return {Kind::onPost, p}; }
    bool operator==(const FailMode& o) const {
      return kind == o.kind && (kind == Kind::none || phase == o.phase);
    }
  };

  explicit RecordingPoster(FailMode mode = FailMode::none()) : failMode(mode) {}

  void validate(const EmittedKeyEvent& event) override;
  void post(const EmittedKeyEvent& event) override;
  void releaseModifiers(EventFlags asserted) override;

  std::vector<EmittedKeyEvent> events() const;
  int modifierReleases() const;
  // Empties the events; the release count stays.
  void clear();

  // Not guarded: set before posting starts.
  FailMode failMode;

 private:
  mutable std::mutex lock_;
  std::vector<EmittedKeyEvent> events_;
  int modifierReleases_ = 0;
};

}  // namespace vesk
