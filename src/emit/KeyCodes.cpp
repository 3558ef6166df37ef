/*
 * Translates between virtual key codes and their text names, and tells which codes are modifier
 * keys. One hand-written table is the source for the name map, the spelling map and the sorted
 * code list, each built from it on first use and constant afterwards; the modifier map is a
 * separate literal that has to be kept in step with it by hand. Codes outside the table still
 * survive a round trip through text, because they are written as "#" and a number and read back
 * the same way.
 */
#include "emit/KeyCodes.hpp"

#include <algorithm>

#include "platform/Numbers.hpp"
#include "platform/Text.hpp"

namespace vesk::KeyCodes {

namespace {

// Each row holds a code, the name used when writing it out, and further spellings accepted only
// when reading. Codes must stay unique, since the name map keeps just the first row of a code.
std::vector<Row> buildTable() {
  // Codes stand for key positions, named after the US layout. Shifted characters are plain
  // aliases: "?" gives 44, the same as "/", and nothing here records that Shift would be needed.
  std::vector<Row> rows = {
      // Letters.
      {0, "A", {}}, {11, "B", {}}, {8, "C", {}}, {2, "D", {}}, {14, "E", {}}, {3, "F", {}}, {5, "G", {}},
      {4, "H", {}}, {34, "I", {}}, {38, "J", {}}, {40, "K", {}}, {37, "L", {}}, {46, "M", {}}, {45, "N", {}},
      {31, "O", {}}, {35, "P", {}}, {12, "Q", {}}, {15, "R", {}}, {1, "S", {}}, {17, "T", {}}, {32, "U", {}},
      {9, "V", {}}, {13, "W", {}}, {7, "X", {}}, {16, "Y", {}}, {6, "Z", {}},
      // Digits.
      {29, "0", {}}, {18, "1", {}}, {19, "2", {}}, {20, "3", {}}, {21, "4", {}}, {23, "5", {}}, {22, "6", {}},
      {26, "7", {}}, {28, "8", {}}, {25, "9", {}},
      // Punctuation and named keys.
      {24, "=", {"equal", "equals", "plus", "+"}},
      {27, "-", {"minus", "hyphen", "dash", "underscore", "_"}},
      {30, "]", {"rightbracket", "closebracket", "}"}},
      {33, "[", {"leftbracket", "openbracket", "{"}},
      {36, "Return", {"enter", "cr", "↩"}},
      {39, "'", {"quote", "apostrophe", "\"", "doublequote"}},
      {41, ";", {"semicolon", ":", "colon"}},
      {42, "\\", {"backslash", "|", "pipe"}},
      {43, ",", {"comma", "<", "lessthan"}},
      {44, "/", {"slash", "forwardslash", "?", "questionmark"}},
      {47, ".", {"period", "dot", ">", "greaterthan"}},
      {48, "Tab", {"⇥"}},
      {49, "Space", {"spacebar", "spc"}},
      {50, "`", {"grave", "backtick", "tilde", "~"}},
      {51, "Delete", {"backspace", "del", "⌫"}},
      {53, "Escape", {"esc", "⎋"}},
      {54, "RCmd", {"rightcmd", "rightcommand", "rcommand"}},
      {55, "LCmd", {"leftcmd", "leftcommand", "lcommand"}},
      {56, "LShift", {"leftshift", "lshft"}},
      {57, "CapsLock", {"caps", "⇪"}},
      {58, "LOpt", {"leftopt", "leftoption", "leftalt", "lalt"}},
      {59, "LCtrl", {"leftctrl", "leftcontrol", "lcontrol"}},
      {60, "RShift", {"rightshift", "rshft"}},
      {61, "ROpt", {"rightopt", "rightoption", "rightalt", "ralt"}},
      {62, "RCtrl", {"rightctrl", "rightcontrol", "rcontrol"}},
      {63, "Fn", {"function", "globe", "🌐"}},
      {64, "F17", {}},
      {65, "KeypadDecimal", {"numpaddecimal", "kp."}},
      {67, "KeypadMultiply", {"numpadmultiply", "kp*"}},
      {69, "KeypadPlus", {"numpadplus", "kp+"}},
      {71, "KeypadClear", {"numpadclear", "clear"}},
      {75, "KeypadDivide", {"numpaddivide", "kp/"}},
      {76, "KeypadEnter", {"numpadenter", "kpenter"}},
      {78, "KeypadMinus", {"numpadminus", "kp-"}},
      {79, "F18", {}},
      {80, "F19", {}},
      {81, "KeypadEquals", {"numpadequals", "kp="}},
      {82, "Keypad0", {"numpad0"}},
      {83, "Keypad1", {"numpad1"}},
      {84, "Keypad2", {"numpad2"}},
      {85, "Keypad3", {"numpad3"}},
      {86, "Keypad4", {"numpad4"}},
      {87, "Keypad5", {"numpad5"}},
      {88, "Keypad6", {"numpad6"}},
      {89, "Keypad7", {"numpad7"}},
      {90, "F20", {}},
      {91, "Keypad8", {"numpad8"}},
      {92, "Keypad9", {"numpad9"}},
      {96, "F5", {}},
      {97, "F6", {}},
      {98, "F7", {}},
      {99, "F3", {}},
      {100, "F8", {}},
      {101, "F9", {}},
      {103, "F11", {}},
      {105, "F13", {}},
      {106, "F16", {}},
      {107, "F14", {}},
      {109, "F10", {}},
      {111, "F12", {}},
      {113, "F15", {}},
      {114, "Help", {"insert"}},
      {115, "Home", {"↖"}},
      {116, "PageUp", {"pgup", "⇞"}},
      {117, "ForwardDelete", {"fwddelete", "⌦"}},
      {118, "F4", {}},
      {119, "End", {"↘"}},
      {120, "F2", {}},
      {121, "PageDown", {"pgdn", "pagedn", "⇟"}},
      {122, "F1", {}},
      {123, "Left", {"leftarrow", "←"}},
      {124, "Right", {"rightarrow", "→"}},
      {125, "Down", {"downarrow", "↓"}},
      {126, "Up", {"uparrow", "↑"}},
  };
  return rows;
}

}  // namespace

// Function-local statics give the thread-safe one-time initialisation. They are never
// destroyed: the post queue's thread reads them and may still run while the process exits.
const std::vector<Row>& table() {
  static const auto& rows = *new const std::vector<Row>(buildTable());
  return rows;
}

const std::map<std::uint16_t, ModifierRole>& modifierKeys() {
  // The second value is true for the right-hand key of a pair (54, RCmd) and false for the left
  // (55, LCmd); Fn has no pair and gets false. CapsLock (57) is in the table but not here, so it
  // counts as an ordinary key.
  static const auto& keys = *new const std::map<std::uint16_t, ModifierRole>{
      {54, {HotkeyModifiers::command, true}}, {55, {HotkeyModifiers::command, false}},
      {56, {HotkeyModifiers::shift, false}},  {58, {HotkeyModifiers::option, false}},
      {59, {HotkeyModifiers::control, false}}, {60, {HotkeyModifiers::shift, true}},
      {61, {HotkeyModifiers::option, true}},  {62, {HotkeyModifiers::control, true}},
      {63, {HotkeyModifiers::function, false}},
  };
  return keys;
}

const std::unordered_map<std::uint16_t, std::string>& nameForCode() {
  static const auto& names = *new const std::unordered_map<std::uint16_t, std::string>([] {
    std::unordered_map<std::uint16_t, std::string> m;
    for (const auto& row : table()) m.emplace(row.code, row.name);
    return m;
  }());
  return names;
}

const std::unordered_map<std::string, std::uint16_t>& codeForName() {
  static const auto& codes = *new const std::unordered_map<std::string, std::uint16_t>([] {
    std::unordered_map<std::string, std::uint16_t> m;
    for (const auto& row : table()) {
      // Keys are lower-cased here and in code(), so both sides must use the same folding. emplace
      // keeps the first entry, so a spelling repeated in a later row would be ignored without any
      // error.
      m.emplace(platform::text::toLower(row.name), row.code);
      for (const auto& alias : row.aliases) m.emplace(platform::text::toLower(alias), row.code);
    }
    return m;
  }());
  return codes;
}

std::string name(std::uint16_t code) {
  const auto& names = nameForCode();
  if (auto it = names.find(code); it != names.end()) return it->second;
  // Code 10 has no row and becomes "#10", which code() turns back into 10.
  return "#" + std::to_string(code);
}

std::optional<std::uint16_t> code(std::string_view rawName) {
  const std::string trimmed = platform::text::trimBlanks(rawName);
  // A lone blank ends here too, so the space bar has to be spelled "Space" or by an alias.
  if (trimmed.empty()) return std::nullopt;
  // A bare "#" is too short for the numeric form and goes to the name lookup, where it finds
  // nothing.
  if (trimmed.size() > 1 && trimmed.front() == '#') {
    // Parsed wider than 16 bits so that the range check comes before the narrowing: "#65536" is
    // refused instead of wrapping to 0. A number need not be in the table.
    if (auto n = platform::parseInteger<std::int64_t>(std::string_view(trimmed).substr(1)); n && *n >= 0 && *n <= 65535)
      return static_cast<std::uint16_t>(*n);
  }
  const auto& codes = codeForName();
  if (auto it = codes.find(platform::text::toLower(trimmed)); it != codes.end()) return it->second;
  return std::nullopt;
}

const std::vector<std::uint16_t>& knownCodes() {
  static const auto& codes = *new const std::vector<std::uint16_t>([] {
    std::vector<std::uint16_t> v;
    for (const auto& row : table()) v.push_back(row.code);
    // The table is grouped by kind of key and starts 0, 11, 8, so ascending order has to be made
    // here.
    std::sort(v.begin(), v.end());
    return v;
  }());
  return codes;
}

// Empty for every code that is not a modifier key, including codes the table does not know.
std::optional<ModifierRole> modifierRole(std::uint16_t code) {
  const auto& keys = modifierKeys();
  if (auto it = keys.find(code); it != keys.end()) return it->second;
  return std::nullopt;
}

bool isModifier(std::uint16_t code) { return modifierKeys().count(code) != 0; }

}  // namespace vesk::KeyCodes
