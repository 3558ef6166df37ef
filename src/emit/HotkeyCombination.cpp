/*
 * Converts key combinations between written text, a modifier set with a key code, and the flag
 * bits of key events. Parsing cuts the text into grapheme clusters, takes modifiers off the front
 * one by one and looks up what is left as the key; description() writes the form that toJson
 * stores and fromJson parses again. eventFlags and releaseFlags turn the same value into masks
 * through two constant tables. The modifier table is shared by reading and writing, so a change to
 * it affects both directions.
 */
#include "emit/HotkeyCombination.hpp"

#include <array>

#include "emit/KeyCodes.hpp"
#include "platform/Text.hpp"

namespace vesk {

namespace text = platform::text;

// ---- HotkeyModifiers ----

// Tables of this file are never destroyed: the post queue's thread reads them (a combination's
// description in its statistics) and may still run while the process exits.
const std::vector<HotkeyModifiers::Row>& HotkeyModifiers::ordered() {
  // Row order is the order in which description() and symbols() print, whatever order the
  // modifiers were typed in. Spellings must be lower case, since they are compared with
  // lower-cased input.
  static const auto& rows = *new const std::vector<Row>{
      {function, "Fn", "🌐", {"fn", "function", "🌐"}},
      {control, "Ctrl", "⌃", {"ctrl", "control", "ctl", "⌃"}},
      {option, "Opt", "⌥", {"opt", "option", "alt", "⌥"}},
      {shift, "Shift", "⇧", {"shift", "shft", "⇧"}},
      {command, "Cmd", "⌘", {"cmd", "command", "meta", "super", "win", "⌘"}},
  };
  return rows;
}

std::string HotkeyModifiers::description() const {
  std::string out;
  for (const auto& row : ordered()) {
    if (!contains(row.flag)) continue;
    // The separator goes in front of every name but the first, so an empty set gives an empty
    // string, which HotkeySpec::description() tests for.
    if (!out.empty()) out += "+";
    out += row.name;
  }
  return out;
}

std::string HotkeyModifiers::symbols() const {
  std::string out;
  for (const auto& row : ordered())
    if (contains(row.flag)) out += row.symbol;
  return out;
}

namespace {

// `word` is already trimmed and lower-cased.
std::optional<HotkeyModifiers> spelled(const std::string& word) {
  if (word.empty()) return std::nullopt;
  for (const auto& row : HotkeyModifiers::ordered())
    for (const auto& s : row.spellings)
      if (s == word) return row.flag;
  return std::nullopt;
}

}  // namespace

std::optional<HotkeyModifiers> HotkeyModifiers::named(std::string_view t) {
  // Brings the text into the form spelled() expects, so " CTRL " is found as "ctrl".
  return spelled(text::toLower(text::trimBlanks(t)));
}

// ---- HotkeySpec ----

std::string HotkeySpec::description() const {
  const std::string mods = modifiers.description();
  const std::string key = KeyCodes::name(keyCode);
  // Without modifiers the key name stands alone, with no leading "+".
  return mods.empty() ? key : mods + "+" + key;
}

std::string HotkeySpec::symbolicDescription() const { return modifiers.symbols() + KeyCodes::name(keyCode); }

namespace {

// Text is kept as valid UTF-8 so that grapheme boundaries map back onto its bytes.
std::string validUtf8(std::string_view raw) {
  if (text::isValidUtf8(raw)) return std::string(raw);
  std::string out;
  for (const auto& c : text::graphemes(raw)) out += c;
  return out;
}

// The text split into grapheme clusters once, read from the front. For each cluster it knows
// where the next "+" and the next "-" are, so no turn of the parser looks at more of the text
// than it takes away.
class Clusters {
 public:
  // Fills both tables from the back, each entry taking its own index or the answer of its right
  // neighbour. The extra entry at n holds n, meaning none, so next() may be asked at the very end.
  // For "a+b" nextPlus_ becomes 1, 1, 3, 3.
  explicit Clusters(std::string_view text) : clusters_(text::graphemes(text)) {
    const std::size_t n = clusters_.size();
    nextPlus_.assign(n + 1, n);
    nextMinus_.assign(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
      nextPlus_[i] = clusters_[i] == "+" ? i : nextPlus_[i + 1];
      nextMinus_[i] = clusters_[i] == "-" ? i : nextMinus_[i + 1];
    }
  }

  std::size_t size() const { return clusters_.size(); }
  const std::string& operator[](std::size_t i) const { return clusters_[i]; }
  // The first "+" (or "-") cluster at or after `from`; size() when there is none. A "+"
  // carrying a combining mark is a different character and does not separate.
  std::size_t next(std::string_view sep, std::size_t from) const {
    // Every separator other than "+" is answered from the "-" table, so callers must pass one of
    // these two.
    return sep == "+" ? nextPlus_[from] : nextMinus_[from];
  }
  std::string join(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += clusters_[i];
    return out;
  }
  bool blank(std::size_t i) const { return text::trimBlanks(clusters_[i]).empty(); }

 private:
  std::vector<std::string> clusters_;
  std::vector<std::size_t> nextPlus_;
  std::vector<std::size_t> nextMinus_;
};

}  // namespace

// Limits the size in bytes before any splitting is done. Then each turn of the loop takes one
// modifier off the front, and the loop ends when none is recognised or fewer than two clusters
// remain. "Ctrl+Opt+Cmd+;" moves at from 0 to 5, 9 and 13, leaving ";" as the key.
HotkeySpec HotkeySpec::parsing(std::string_view rawInput) {
  if (rawInput.size() > maxTextBytes)
    throw EmitError::invalidHotkey(std::string(rawInput), "longer than " + std::to_string(maxTextBytes) + " bytes");
  const std::string input = validUtf8(rawInput);
  const std::string trimmed = text::trimWhitespaceAndNewlines(input);
  if (trimmed.empty()) throw EmitError::invalidHotkey(input, "empty");

  const Clusters clusters(trimmed);
  std::size_t at = 0;  // the first cluster not yet taken
  HotkeyModifiers mods;
  for (;;) {
    while (at < clusters.size() && clusters.blank(at)) ++at;
    // A single remaining character is always the key, even a modifier symbol.
    if (clusters.size() - at < 2) break;

    // A modifier written as one symbol needs no separator, so "⌃⌥⌘;" is read cluster by cluster.
    if (auto m = HotkeyModifiers::named(clusters[at])) {
      mods.insert(*m);
      ++at;
      // At least two clusters were left before the step above, so this index is still in range. A
      // separator after the symbol is optional and is skipped.
      if (clusters[at] == "+" || clusters[at] == "-") ++at;
      continue;
    }

    bool matched = false;
    // "+" is tried first, then "-", which allows mixed text. In "Ctrl-Opt+K" the part before "+"
    // is "ctrl-opt", which is no modifier, but the part before "-" is "ctrl".
    for (std::string_view sep : {std::string_view("+"), std::string_view("-")}) {
      const std::size_t found = clusters.next(sep, at);
      // No separator ahead, or one right at the front with no word before it, cannot end a
      // modifier.
      if (found == clusters.size() || found == at) continue;
      const std::string word = text::toLower(text::trimBlanks(clusters.join(at, found)));
      if (word.empty()) continue;
      if (auto m = spelled(word)) {
        mods.insert(*m);
        // Steps over the one separator only, so in "Cmd++" the second "+" is left as the key.
        at = found + 1;
        matched = true;
        break;
      }
    }
    if (!matched) break;
  }

  const std::string keyText = text::trimBlanks(clusters.join(at, clusters.size()));
  // Reached by text such as "Cmd+", where the separator was the last cluster.
  if (keyText.empty()) throw EmitError::invalidHotkey(input, "no key after the modifiers");
  const auto code = KeyCodes::code(keyText);
  if (!code) throw EmitError::invalidHotkey(input, "unknown key \"" + keyText + "\"");
  return HotkeySpec(*code, mods);
}

namespace {

// Each mask is a single bit, so releaseFlags can clear one modifier without touching the others.
constexpr HotkeySpec::IndependentBit independentBits[] = {
    {HotkeyModifiers::control, 0x40000},  {HotkeyModifiers::option, 0x80000},
    {HotkeyModifiers::shift, 0x20000},    {HotkeyModifiers::command, 0x100000},
    {HotkeyModifiers::function, 0x800000},
};

// There is no row for function, so it never gets a side bit.
constexpr HotkeySpec::SideBits sideBits[] = {
    {HotkeyModifiers::control, 0x1, 0x2000},
    {HotkeyModifiers::shift, 0x2, 0x4},
    {HotkeyModifiers::command, 0x8, 0x10},
    {HotkeyModifiers::option, 0x20, 0x40},
};

}  // namespace

std::span<const HotkeySpec::IndependentBit> HotkeySpec::deviceIndependentBits() { return independentBits; }

std::span<const HotkeySpec::SideBits> HotkeySpec::deviceSideBits() { return sideBits; }

// A key that is itself a modifier counts as held along with the listed ones. Its own side decides
// its side bit; every other modifier is given the left one. For Ctrl+Opt+Cmd with an ordinary key
// and no side bits the result is 0x1C0000.
EventFlags HotkeySpec::eventFlags(bool includeDeviceSide) const {
  const auto role = KeyCodes::modifierRole(keyCode);
  HotkeyModifiers effective = modifiers;
  if (role) effective.insert(role->modifier);
  EventFlags flags = 0;
  for (const auto& row : deviceIndependentBits())
    if (effective.contains(row.modifier)) flags |= row.mask;
  if (includeDeviceSide) {
    for (const auto& row : deviceSideBits()) {
      if (!effective.contains(row.mod)) continue;
      flags |= (role && role->modifier == row.mod && role->isRight) ? row.right : row.left;
    }
  }
  return flags;
}

EventFlags HotkeySpec::releaseFlags(bool includeDeviceSide) const {
  EventFlags flags = eventFlags(includeDeviceSide);
  const auto role = KeyCodes::modifierRole(keyCode);
  // An ordinary key leaves the flags as they were, and so does a modifier key whose modifier is
  // also listed, since that one is still held.
  if (!role || modifiers.contains(role->modifier)) return flags;
  // The key's own bits went up with the key itself; only the listed modifiers stay asserted.
  for (const auto& row : deviceIndependentBits())
    if (row.modifier == role->modifier) flags &= ~row.mask;
  // Clears the same side that eventFlags set for this key. When side bits were not requested the
  // bit is already zero and nothing changes.
  for (const auto& row : deviceSideBits())
    if (row.mod == role->modifier) flags &= ~(role->isRight ? row.right : row.left);
  return flags;
}

bool HotkeySpec::isBareModifier() const { return modifiers.isEmpty() && KeyCodes::isModifier(keyCode); }

bool HotkeySpec::isTypingModifier() const {
  if (!isBareModifier()) return false;
  const auto role = KeyCodes::modifierRole(keyCode);
  // Function is the one modifier left out; a bare Fn key gives false.
  return role && role->modifier != HotkeyModifiers::function;
}

HotkeySpec HotkeySpec::recommendedDefault() {
  // The same combination as the first entry of SuggestedHotkeys::all(); the two are written out
  // separately, so change them together.
  return HotkeySpec(41, HotkeyModifiers::control | HotkeyModifiers::option | HotkeyModifiers::command);
}

const std::vector<SuggestedHotkeys>& HotkeySpec::suggested() { return SuggestedHotkeys::all(); }

const std::vector<SuggestedHotkeys>& SuggestedHotkeys::all() {
  using M = HotkeyModifiers;
  // Each text opens with the written form of the combination beside it, so the two must be edited
  // together.
  static const auto& list = *new const std::vector<SuggestedHotkeys>{
      {HotkeySpec(41, M::control | M::option | M::command),
       "Ctrl+Opt+Cmd+; — macOS ships no system shortcut on the semicolon key, and no stock app binds it with "
       "three modifiers. Semicolon sits on every Mac keyboard, so the user can also press it while recording "
       "it as the shortcut of the receiving app. Reachable one-handed on the right side. Verified received by "
       "a Carbon hot key listener."},
      {HotkeySpec(42, M::control | M::option | M::command),
       "Ctrl+Opt+Cmd+\\ — backslash has no macOS system binding. A few editors use Cmd+\\ for split panes, but "
       "none of them add Ctrl and Opt on top. Take this one if a text expander already owns the semicolon "
       "combination. Verified received by a Carbon hot key listener."},
      {HotkeySpec(39, M::control | M::option | M::shift | M::command),
       "Ctrl+Opt+Shift+Cmd+' — all four modifiers, the so-called hyper key. macOS reserves nothing on "
       "four-modifier chords and apps almost never bind them, so collision risk is the lowest of the three. "
       "Two catches: it is awkward to press by hand while recording it in the receiving app, and users of "
       "key-remapping tools who already remap Caps Lock to hyper may collide. Verified received by a Carbon "
       "hot key listener."},
  };
  return list;
}

platform::json::Ordered HotkeySpec::toJson() const { return platform::json::Ordered(description()); }

// Accepts whatever parsing() accepts, symbols and alternative spellings included, not just the
// form toJson writes. A parse failure is rethrown as a DecodingError that keeps the coding path
// and the description but not the recovery suggestion.
HotkeySpec HotkeySpec::fromJson(const platform::json::Ordered& value, const std::string& codingPath) {
  if (!value.is_string())
    throw DecodingError(DecodingError::Kind::typeMismatch, codingPath,
                        std::string("Expected to decode String but found ") + value.type_name() + " instead.");
  try {
    return parsing(value.get_ref<const std::string&>());
  } catch (const EmitError& e) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, codingPath, "not a hotkey: " + e.description());
  }
}

}  // namespace vesk
