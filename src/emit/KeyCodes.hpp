#pragma once
// The keyboard's vocabulary: macOS virtual key codes with display names and accepted aliases,
// and which codes are modifier keys (which modifier, which side).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "emit/HotkeyModifiers.hpp"

namespace vesk::KeyCodes {

struct Row {
  std::uint16_t code;
  std::string name;
  std::vector<std::string> aliases;
};

struct ModifierRole {
  HotkeyModifiers modifier;
  bool isRight = false;
  bool operator==(const ModifierRole&) const = default;
};

// The 110 named keys.
const std::vector<Row>& table();
// The nine modifier keys (Caps Lock is not one of them).
const std::map<std::uint16_t, ModifierRole>& modifierKeys();
const std::unordered_map<std::uint16_t, std::string>& nameForCode();
// Lower-cased names and aliases to codes.
const std::unordered_map<std::string, std::uint16_t>& codeForName();

// The table name, or "#" and the decimal code for a key without one ("#10").
std::string name(std::uint16_t code);
// A name or alias (any case, blanks around it ignored), or "#" and a decimal code 0-65535.
std::optional<std::uint16_t> code(std::string_view name);
// Codes of the table in ascending order.
const std::vector<std::uint16_t>& knownCodes();
std::optional<ModifierRole> modifierRole(std::uint16_t code);
bool isModifier(std::uint16_t code);

}  // namespace vesk::KeyCodes
