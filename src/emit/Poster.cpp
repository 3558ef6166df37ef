/*
 * Turns key phases into text and back, and carries out the posting of key events in two ways. The
 * system poster builds a tagged event, sets its flags and hands it to the event tap; validation
 * takes the same building path and stops before the tap. The recording poster appends events to a
 * list under a lock, or throws where its fail mode says so.
 */
#include "emit/Poster.hpp"

#include <cstdio>

#include "emit/KeyCodes.hpp"

namespace vesk {

namespace cg = platform;

std::string_view EmittedKeyEvent::rawValue(Phase phase) { return phase == Phase::down ? "down" : "up"; }

std::optional<EmittedKeyEvent::Phase> EmittedKeyEvent::phaseFromRawValue(std::string_view raw) {
  if (raw == "down") return Phase::down;
  if (raw == "up") return Phase::up;
  return std::nullopt;
}

std::string EmittedKeyEvent::description() const {
  // Sixteen hex digits and the terminator are the longest a 64-bit value needs, so 24 bytes cannot
  // truncate.
  char hex[24];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(flagsRaw));
  return std::string(rawValue(phase)) + " key=" + KeyCodes::name(keyCode) + " flags=0x" + hex;
}

// ---- CGEventPoster ----

CGEventPoster::CGEventPoster(cg::CGEventSourceStateID stateID, cg::CGEventTapLocation tapLocation)
    : liveFlags([] { return cg::CGEventSourceFlagsState(cg::kCGEventSourceStateCombinedSessionState); }),
      source_(cg::CGEventSourceCreate(stateID)),
      tapLocation_(tapLocation) {}

cg::CGEventRef CGEventPoster::build(const EmittedKeyEvent& event) const {
  auto e = cg::CGEventCreateKeyboardEvent(source_.get(), event.keyCode, event.phase == EmittedKeyEvent::Phase::down);
  if (!e) throw EmitError::eventCreationFailed(event.keyCode);
  EventFlags flags = event.flagsRaw;
  if (KeyCodes::isModifier(event.keyCode)) {
    // A modifier key goes out as a flags change. It keeps what the caller asked for and every
    // other modifier held right now, but not its own bits unless they were asked for.
    cg::CGEventSetType(*e, cg::CGEventType::flagsChanged);
    // With live flags 0x120000 and own bits 0x100000, a key-up asking for 0 goes out as 0x20000:
    // the other modifier stays held, this one reads as released.
    const EventFlags own = HotkeySpec(event.keyCode, HotkeyModifiers()).eventFlags(true);
    flags = event.flagsRaw | (liveFlags() & ~own);
  }
  cg::CGEventSetFlags(*e, flags);
  cg::CGEventSetIntegerValueField(*e, cg::kCGEventSourceUserData, userDataTag);
  return e;
}

void CGEventPoster::validate(const EmittedKeyEvent& event) { (void)build(event); }

void CGEventPoster::post(const EmittedKeyEvent& event) {
  auto e = build(event);
  cg::CGEventPost(tapLocation_, *e);
}

// Live flags are read at the call, so modifiers outside the asserted set stay down. A bit in the
// set is cleared even if the user is holding that key.
void CGEventPoster::releaseModifiers(EventFlags asserted) {
  auto e = cg::CGEventCreateKeyboardEvent(source_.get(), 0, false);
  if (!e) throw EmitError::eventCreationFailed(0);
  cg::CGEventSetType(*e, cg::CGEventType::flagsChanged);
  cg::CGEventSetFlags(*e, liveFlags() & ~asserted);
  cg::CGEventSetIntegerValueField(*e, cg::kCGEventSourceUserData, userDataTag);
  cg::CGEventPost(tapLocation_, *e);
}

// ---- RecordingPoster ----

void RecordingPoster::validate(const EmittedKeyEvent& event) {
  if (failMode.kind == FailMode::Kind::onValidate && failMode.phase == event.phase)
    throw EmitError::eventCreationFailed(event.keyCode);
}

void RecordingPoster::post(const EmittedKeyEvent& event) {
  // Throws before recording, so a failed event never shows up in events().
  if (failMode.kind == FailMode::Kind::onPost && failMode.phase == event.phase)
    throw EmitError::postFailed("injected failure on " + std::string(EmittedKeyEvent::rawValue(event.phase)));
  std::lock_guard<std::mutex> g(lock_);
  events_.push_back(event);
}

void RecordingPoster::releaseModifiers(EventFlags) {
  std::lock_guard<std::mutex> g(lock_);
  ++modifierReleases_;
}

// Returns a copy made under the lock, which the caller can walk while posting goes on.
std::vector<EmittedKeyEvent> RecordingPoster::events() const {
  std::lock_guard<std::mutex> g(lock_);
  return events_;
}

int RecordingPoster::modifierReleases() const {
  std::lock_guard<std::mutex> g(lock_);
  return modifierReleases_;
}

void RecordingPoster::clear() {
  std::lock_guard<std::mutex> g(lock_);
  events_.clear();
}

}  // namespace vesk
