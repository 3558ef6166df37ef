#pragma once
// Small value records that travel between the accelerometer source, the detector, the engine,
// the recorders and the action runner. Times are signed nanoseconds on the monotonic clock,
// counted from an epoch chosen by the owner of the stream; accelerations and strengths are g.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.hpp"
#include "platform/MachTime.hpp"

namespace vesk {

struct AccelSample {
  std::int64_t tNs;
  std::int64_t arrivalNs;
  float x;
  float y;
  float z;

  // Size of one record in a recording's "accel.bin".
  static constexpr int byteWidth = 28;

  bool operator==(const AccelSample&) const = default;
};

enum class InputEventKind : std::uint8_t {
  keyDown,
  keyUp,
  flagsChanged,
  mouseDown,
  mouseUp,
  mouseMoved,
  scroll,
  trackpadTouch,
};

inline constexpr std::array<InputEventKind, 8> allInputEventKinds = {
    InputEventKind::keyDown,   InputEventKind::keyUp,      InputEventKind::flagsChanged,
    InputEventKind::mouseDown, InputEventKind::mouseUp,    InputEventKind::mouseMoved,
    InputEventKind::scroll,    InputEventKind::trackpadTouch,
};

// The raw value is also the encoded form in every keyed format (JSON, event files).
constexpr std::string_view rawValue(InputEventKind kind) noexcept {
  switch (kind) {
    case InputEventKind::keyDown: return "key_down";
    case InputEventKind::keyUp: return "key_up";
    case InputEventKind::flagsChanged: return "flags_changed";
    case InputEventKind::mouseDown: return "mouse_down";
    case InputEventKind::mouseUp: return "mouse_up";
    case InputEventKind::mouseMoved: return "mouse_moved";
    case InputEventKind::scroll: return "scroll";
    case InputEventKind::trackpadTouch: return "trackpad_touch";
  }
  return "";
}

// Exact, case-sensitive match of a raw value; no value for any other text.
constexpr std::optional<InputEventKind> inputEventKindFromRawValue(std::string_view text) noexcept {
  for (InputEventKind kind : allInputEventKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

// Pointer travel and scrolling do not shake the case the way presses do, so they leave the
// typing gate closed.
constexpr bool gatesDetection(InputEventKind kind) noexcept {
  return kind != InputEventKind::mouseMoved && kind != InputEventKind::scroll;
}

// JSON form: the raw value string; a text that names no case is a data error.
template <platform::json::JsonType J>
void to_json(J& j, InputEventKind kind) {
  j = std::string(rawValue(kind));
}
template <platform::json::JsonType J>
void from_json(const J& j, InputEventKind& kind) {
  const auto text = platform::json::as<std::string>(j, "input event kind");
  const auto parsed = inputEventKindFromRawValue(text);
  if (!parsed) throw platform::json::ReadError("input event kind: unknown value \"" + text + "\"");
  kind = *parsed;
}

struct InputEvent {
  std::int64_t tNs;
  InputEventKind kind;
  std::int32_t code;  // key code, button number, or -1

  bool operator==(const InputEvent&) const = default;
};

struct OnsetEvent {
  std::int64_t tNs;
  double strength;
  bool suppressedByGate;

  bool operator==(const OnsetEvent&) const = default;
};

struct Trigger {
  std::int64_t tNs;
  std::vector<std::int64_t> tapOnsets;  // oldest first
  double score;                          // strength of the weakest tap

  std::size_t tapCount() const noexcept { return tapOnsets.size(); }

  bool operator==(const Trigger&) const = default;
};

// The machine's monotonic clock in nanoseconds.
namespace MachClock {

// Converts with an explicit timebase: the product wraps in unsigned 64-bit arithmetic and the
// quotient truncates, as the platform's own conversion does. A zero denominator is treated as 1.
constexpr std::int64_t toNanos(std::uint64_t ticks, platform::Timebase timebase) noexcept {
  const std::uint64_t denom = timebase.denom == 0 ? 1u : timebase.denom;
  return static_cast<std::int64_t>((ticks * timebase.numer) / denom);
}

// Converts with the process-wide timebase, read from the platform once.
std::int64_t toNanos(std::uint64_t ticks) noexcept;

// The clock behind every epoch and every live time in the system.
std::int64_t nowNanos() noexcept;

}  // namespace MachClock

}  // namespace vesk
