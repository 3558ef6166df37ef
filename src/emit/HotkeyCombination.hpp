#pragma once
// A key combination: one virtual key code plus modifiers, with its text forms, its parser and
// the CoreGraphics event flags its key-down and key-up carry.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emit/EmitError.hpp"
#include "emit/HotkeyModifiers.hpp"
#include "platform/Json.hpp"

namespace vesk {

// CoreGraphics event flags (raw bits).
using EventFlags = std::uint64_t;

struct SuggestedHotkeys;

struct HotkeySpec {
  std::uint16_t keyCode = 0;
  HotkeyModifiers modifiers;

  constexpr HotkeySpec() = default;
  constexpr HotkeySpec(std::uint16_t key, HotkeyModifiers mods) : keyCode(key), modifiers(mods) {}

  bool operator==(const HotkeySpec&) const = default;

  // "Ctrl+Opt+Cmd+;", "RCmd", "Cmd+#10".
  std::string description() const;
  // "⌃⌥⌘;" — for display only, not meant to be parsed back.
  std::string symbolicDescription() const;

  // No key combination comes near this length; a longer text is refused unread.
  static constexpr std::size_t maxTextBytes = 1024;

  // Parses typed or stored text. Throws EmitError::invalidHotkey carrying the input as given.
  static HotkeySpec parsing(std::string_view text);

  // The flags the key-down carries.
  EventFlags eventFlags(bool includeDeviceSide) const;
  // The flags the key-up carries, which are also the modifiers released afterwards.
  EventFlags releaseFlags(bool includeDeviceSide) const;

  bool isBareModifier() const;
  // A lone Shift, Control, Option or Command key (not Fn).
  bool isTypingModifier() const;

  struct IndependentBit {
    HotkeyModifiers modifier;
    EventFlags mask;
  };
  struct SideBits {
    HotkeyModifiers mod;
    EventFlags left;
    EventFlags right;
  };
  // Constant tables: the post queue reads them while the process may be exiting.
  static std::span<const IndependentBit> deviceIndependentBits();
  static std::span<const SideBits> deviceSideBits();

  static HotkeySpec recommendedDefault();
  static const std::vector<SuggestedHotkeys>& suggested();

  // Stored as one JSON string, the text form.
  platform::json::Ordered toJson() const;
  // Throws DecodingError: a non-string is a type mismatch, a string that does not parse is
  // data corrupted with "not a hotkey: " and the parse error.
  static HotkeySpec fromJson(const platform::json::Ordered& value, const std::string& codingPath = "");
};

struct SuggestedHotkeys {
  HotkeySpec combo;
  std::string why;

  std::string title() const { return combo.description(); }
  std::string symbols() const { return combo.symbolicDescription(); }

  static const std::vector<SuggestedHotkeys>& all();
};

// A failed read of stored JSON, in the terms of a keyed decoder.
class DecodingError : public std::exception {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };
  DecodingError(Kind kind, std::string codingPath, std::string description)
      : kind_(kind), codingPath_(std::move(codingPath)), description_(std::move(description)) {}
  Kind kind() const noexcept { return kind_; }
  // Keys from the root joined by "." ("2.hotkey"); "" for the root value.
  const std::string& codingPath() const noexcept { return codingPath_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::string codingPath_;
  std::string description_;
};

}  // namespace vesk

template <>
struct std::hash<vesk::HotkeySpec> {
  std::size_t operator()(const vesk::HotkeySpec& s) const noexcept {
    return (static_cast<std::size_t>(s.keyCode) << 8) ^ s.modifiers.rawValue;
  }
};
