#pragma once
// The modifier set of a key combination: Control, Option, Shift, Command and Fn.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct HotkeyModifierRow;

struct HotkeyModifiers {
  std::uint8_t rawValue = 0;

  constexpr HotkeyModifiers() = default;
  constexpr explicit HotkeyModifiers(std::uint8_t raw) : rawValue(raw) {}

  static const HotkeyModifiers control;
  static const HotkeyModifiers option;
  static const HotkeyModifiers shift;
  static const HotkeyModifiers command;
  static const HotkeyModifiers function;

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(HotkeyModifiers m) const { return (rawValue & m.rawValue) == m.rawValue; }
  constexpr void insert(HotkeyModifiers m) { rawValue = static_cast<std::uint8_t>(rawValue | m.rawValue); }
  constexpr void remove(HotkeyModifiers m) { rawValue = static_cast<std::uint8_t>(rawValue & ~m.rawValue); }
  constexpr HotkeyModifiers operator|(HotkeyModifiers m) const {
    return HotkeyModifiers(static_cast<std::uint8_t>(rawValue | m.rawValue));
  }
  constexpr HotkeyModifiers operator&(HotkeyModifiers m) const {
    return HotkeyModifiers(static_cast<std::uint8_t>(rawValue & m.rawValue));
  }
  constexpr bool operator==(const HotkeyModifiers&) const = default;

  using Row = HotkeyModifierRow;
  // Fn, Ctrl, Opt, Shift, Cmd: the order of every rendering and of every spelling search.
  static const std::vector<Row>& ordered();

  // Names of the contained rows joined by "+" ("Ctrl+Opt+Cmd"); "" for the empty set.
  std::string description() const;
  // Symbols of the contained rows, no separator ("⌃⌥⌘").
  std::string symbols() const;
  // The modifier spelled by `text` (trimmed of blanks, lower-cased), if any.
  static std::optional<HotkeyModifiers> named(std::string_view text);
};

struct HotkeyModifierRow {
  HotkeyModifiers flag;
  std::string name;
  std::string symbol;
  std::vector<std::string> spellings;  // lower case, searched in this order
};

inline constexpr HotkeyModifiers HotkeyModifiers::control{1};
inline constexpr HotkeyModifiers HotkeyModifiers::option{2};
inline constexpr HotkeyModifiers HotkeyModifiers::shift{4};
inline constexpr HotkeyModifiers HotkeyModifiers::command{8};
inline constexpr HotkeyModifiers HotkeyModifiers::function{16};

}  // namespace vesk

template <>
struct std::hash<vesk::HotkeyModifiers> {
  std::size_t operator()(const vesk::HotkeyModifiers& m) const noexcept { return std::hash<std::uint8_t>{}(m.rawValue); }
};
