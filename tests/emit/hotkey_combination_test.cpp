/*
 * Checks how a key combination moves between text, a key code with a modifier set, event flags and
 * JSON. Parsing takes modifiers off the front of the text and reads what is left as the key.
 * Rendering writes one canonical form, and parsing that form must give the same combination back.
 * Refusals carry the original text and a reason, which the JSON reader wraps in its own error. The
 * last test bounds both the length of the text and the time the parser may take.
 */
#include "emit/HotkeyCombination.hpp"
#include "ThreadCpuTime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "emit/KeyCodes.hpp"

namespace vesk {
namespace {

using M = HotkeyModifiers;
constexpr M kNone{};
const M kHyper = M::control | M::option | M::command;

// The rendering order is fixed at Fn, Ctrl, Opt, Shift, Cmd, however the set was built. 31 is
// 0x1F, all five bits, and 0xE0 is the three bits above them.
TEST(HotkeyModifiers, RenderingOrderAndNames) {
  EXPECT_EQ(kHyper.description(), "Ctrl+Opt+Cmd");
  EXPECT_EQ(kHyper.symbols(), "⌃⌥⌘");
  EXPECT_EQ(M(31).description(), "Fn+Ctrl+Opt+Shift+Cmd");
  EXPECT_EQ(M(31).symbols(), "🌐⌃⌥⇧⌘");
  EXPECT_EQ(kNone.description(), "");
  // Bits outside the five render as nothing.
  EXPECT_EQ(M(0xE0).description(), "");
  // Lookup by name trims blanks, ignores case and takes aliases and symbols. An empty name, or one
  // with a separator still attached, finds nothing.
  EXPECT_EQ(M::named(" ALT\t"), M::option);
  EXPECT_EQ(M::named("super"), M::command);
  EXPECT_EQ(M::named("🌐"), M::function);
  EXPECT_EQ(M::named(""), std::nullopt);
  EXPECT_EQ(M::named("cmd+"), std::nullopt);
}

struct ParseOk {
  std::string text;
  std::uint16_t key;
  M mods;
  std::string rendered;
};

TEST(HotkeySpecParsing, Successes) {
  // A separator can also be the key: in "Ctrl++" the first plus ends the modifier and the second
  // is left as key 24, rendered "=". A modifier name in last place is read as a key, so
  // "Opt+Cmd+Fn" is key 63 with two modifiers. Repeated modifiers merge, and "#10" gives a key
  // code directly.
  const std::vector<ParseOk> cases = {
      {"Ctrl+Opt+Cmd+;", 41, kHyper, "Ctrl+Opt+Cmd+;"},
      {"ctrl-alt-super-;", 41, kHyper, "Ctrl+Opt+Cmd+;"},
      {"⌃⌥⌘;", 41, kHyper, "Ctrl+Opt+Cmd+;"},
      {"Ctrl + Opt + ;", 41, M::control | M::option, "Ctrl+Opt+;"},
      {"⌘+;", 41, M::command, "Cmd+;"},
      {"Cmd+kp+", 69, M::command, "Cmd+KeypadPlus"},
      {"Opt+Cmd+Fn", 63, M::option | M::command, "Opt+Cmd+Fn"},
      {"⌘+-", 27, M::command, "Cmd+-"},
      {"+", 24, kNone, "="},
      {"#10", 10, kNone, "#10"},
      {"ctrl+opt+cmd+RETURN", 36, kHyper, "Ctrl+Opt+Cmd+Return"},
      {"Cmd+Ctrl+A", 0, M::control | M::command, "Ctrl+Cmd+A"},
      {"Ctrl+Cmd+A", 0, M::control | M::command, "Ctrl+Cmd+A"},
      {"Cmd+Cmd+A", 0, M::command, "Cmd+A"},
      {"🌐", 63, kNone, "Fn"},
      {"fn+F5", 96, M::function, "Fn+F5"},
      {"  \n Ctrl+Opt+Shift+Cmd+'\r\n", 39, kHyper | M::shift, "Ctrl+Opt+Shift+Cmd+'"},
      {"RCmd", 54, kNone, "RCmd"},
      {"Cmd+#10", 10, M::command, "Cmd+#10"},
      {"⇧⌘↩", 36, M::shift | M::command, "Shift+Cmd+Return"},
      {"control-⌥+shft+space", 49, M::control | M::option | M::shift, "Ctrl+Opt+Shift+Space"},
      {"Ctrl+-", 27, M::control, "Ctrl+-"},
      {"Ctrl++", 24, M::control, "Ctrl+="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HotkeySpec combo;
    // The assert ends the whole test at the first text that is refused, since combo would then
    // hold no parsed value to check.
    ASSERT_NO_THROW(combo = HotkeySpec::parsing(c.text));
    EXPECT_EQ(combo.keyCode, c.key);
    EXPECT_EQ(combo.modifiers, c.mods);
    EXPECT_EQ(combo.description(), c.rendered);
    EXPECT_EQ(HotkeySpec::parsing(combo.description()), combo);
  }
}

TEST(HotkeySpecParsing, Failures) {
  // Blanks alone count as empty, the wide space U+3000 included. A lone "Cmd" is tried as the key,
  // and "⌘⌥" loses its first symbol and fails on the second. 65536 is one more than a 16-bit key
  // code can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {" \t\n\u3000", "empty"},
      {"Ctrl+", "no key after the modifiers"},
      {"Ctrl+Opt+", "no key after the modifiers"},
      {"⌘-", "no key after the modifiers"},
      {"Cmd", "unknown key \"Cmd\""},
      {"⌘", "unknown key \"⌘\""},
      {"⌘⌥", "unknown key \"⌥\""},
      {"A+B", "unknown key \"A+B\""},
      {"Ctrl+\nA", "unknown key \"\nA\""},
      {"Ctrl+#65536", "unknown key \"#65536\""},
      {"+Cmd+A", "unknown key \"+Cmd+A\""},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    try {
      HotkeySpec::parsing(text);
      ADD_FAILURE() << "parsed";
    } catch (const EmitError& e) {
      EXPECT_EQ(e.kind(), EmitError::Case::invalidHotkey);
      EXPECT_EQ(e.text(), text);  // untrimmed, unchanged
      EXPECT_EQ(e.reason(), reason);
      EXPECT_EQ(e.description(), "\"" + text + "\" is not a valid hotkey: " + reason + ".");
    }
  }
}

TEST(HotkeySpecParsing, EveryModifierSetAndKeyRoundTrips) {
  // Counting from 0 to 31 visits each combination of the five modifier bits: 32 sets times 13
  // codes, 416 round trips. Codes 24 and 27 are the keys that a plus and a minus stand for, so
  // their text is the easiest to confuse with a separator.
  for (std::uint8_t raw = 0; raw < 32; ++raw) {
    for (std::uint32_t code : {0u, 10u, 24u, 27u, 41u, 42u, 54u, 57u, 63u, 69u, 126u, 500u, 65535u}) {
      const HotkeySpec combo(static_cast<std::uint16_t>(code), M(raw));
      EXPECT_EQ(HotkeySpec::parsing(combo.description()), combo) << combo.description();
    }
  }
  for (std::uint16_t code : KeyCodes::knownCodes()) {
    const HotkeySpec combo(code, M(31));
    EXPECT_EQ(HotkeySpec::parsing(combo.description()), combo) << combo.description();
  }
}

TEST(HotkeySpecParsing, InvalidUtf8IsReadAsReplacementCharacters) {
  EXPECT_THROW(HotkeySpec::parsing("Ctrl+\xff"), EmitError);
  // These are the first two of the three bytes that encode ⌃. A symbol cut short must not pass as
  // the modifier.
  EXPECT_THROW(HotkeySpec::parsing("\xe2\x8c"), EmitError);
}

TEST(HotkeySpec, TextForms) {
  // 0x0B is 1 + 2 + 8, the bits of Control, Option and Command together; the 4 left out is Shift.
  EXPECT_EQ(HotkeySpec::recommendedDefault(), HotkeySpec(41, M(0x0B)));
  EXPECT_EQ(HotkeySpec::recommendedDefault().description(), "Ctrl+Opt+Cmd+;");
  EXPECT_EQ(HotkeySpec::recommendedDefault().symbolicDescription(), "⌃⌥⌘;");
  EXPECT_EQ(HotkeySpec(36, M::command).symbolicDescription(), "⌘Return");
  EXPECT_EQ(HotkeySpec(96, M::function).description(), "Fn+F5");
  EXPECT_EQ(HotkeySpec(10, M::command).description(), "Cmd+#10");
}

struct FlagCase {
  HotkeySpec combo;
  EventFlags downWithSides, downWithout, upWithSides, upWithout;
};

TEST(HotkeySpec, EventAndReleaseFlags) {
  // In the first row 0x1C0000 is Control 0x40000, Option 0x80000 and Command 0x100000. The low
  // 0x29 is their left-hand bits 0x01, 0x20 and 0x08, and equals key code 41 by coincidence. A
  // modifier used as the key adds its flag going down and drops it going up: Cmd with left Shift
  // goes from 0x12000A to 0x100008. If the set also holds that modifier, as with key 54 and
  // Command, the flag stays.
  const std::vector<FlagCase> cases = {
      {HotkeySpec::recommendedDefault(), 0x1C0029, 0x1C0000, 0x1C0029, 0x1C0000},
      {HotkeySpec(54, kNone), 0x100010, 0x100000, 0, 0},                  // bare right Command
      {HotkeySpec(55, kNone), 0x100008, 0x100000, 0, 0},                  // bare left Command
      {HotkeySpec(54, M::command), 0x100010, 0x100000, 0x100010, 0x100000},
      {HotkeySpec(63, kNone), 0x800000, 0x800000, 0, 0},                  // bare Fn
      {HotkeySpec(62, kNone), 0x42000, 0x40000, 0, 0},                    // bare right Control
      {HotkeySpec(56, M::command), 0x12000A, 0x120000, 0x100008, 0x100000},  // Cmd + left Shift
      {HotkeySpec(57, kNone), 0, 0, 0, 0},                                // Caps Lock is an ordinary key
      {HotkeySpec(57, M::shift), 0x20002, 0x20000, 0x20002, 0x20000},
      {HotkeySpec(0, kNone), 0, 0, 0, 0},
      {HotkeySpec(39, M(0x0F)), 0x1E002B, 0x1E0000, 0x1E002B, 0x1E0000},
      {HotkeySpec(0, M::function), 0x800000, 0x800000, 0x800000, 0x800000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo.description());
    EXPECT_EQ(c.combo.eventFlags(true), c.downWithSides);
    EXPECT_EQ(c.combo.eventFlags(false), c.downWithout);
    EXPECT_EQ(c.combo.releaseFlags(true), c.upWithSides);
    EXPECT_EQ(c.combo.releaseFlags(false), c.upWithout);
  }
  EXPECT_EQ(HotkeySpec::recommendedDefault().eventFlags(true), 1835049u);
}

// A bare modifier is a modifier key with an empty set, so adding Command to key 56 ends it. Fn is
// bare without being a typing modifier, and Caps Lock, key 57, is not bare at all.
TEST(HotkeySpec, LoneModifierPredicates) {
  EXPECT_TRUE(HotkeySpec(56, kNone).isBareModifier());
  EXPECT_TRUE(HotkeySpec(56, kNone).isTypingModifier());
  EXPECT_TRUE(HotkeySpec(63, kNone).isBareModifier());
  EXPECT_FALSE(HotkeySpec(63, kNone).isTypingModifier());
  EXPECT_FALSE(HotkeySpec(0, M::shift).isBareModifier());
  EXPECT_FALSE(HotkeySpec(0, M::shift).isTypingModifier());
  EXPECT_FALSE(HotkeySpec(56, M::command).isBareModifier());
  EXPECT_FALSE(HotkeySpec(57, kNone).isBareModifier());
}

TEST(HotkeySpec, Suggestions) {
  const auto& all = SuggestedHotkeys::all();
  ASSERT_EQ(all.size(), 3u);
  // Comparing addresses shows that both calls return a reference to one shared list, not equal
  // copies.
  EXPECT_EQ(&all, &HotkeySpec::suggested());
  EXPECT_EQ(all[0].combo, HotkeySpec::recommendedDefault());
  EXPECT_EQ(all[1].title(), "Ctrl+Opt+Cmd+\\");
  EXPECT_EQ(all[2].title(), "Ctrl+Opt+Shift+Cmd+'");
  EXPECT_EQ(all[2].symbols(), "⌃⌥⇧⌘'");
  // substr() counts bytes: 14 for the combination, one for the space and three for the dash in
  // UTF-8 make 18.
  EXPECT_EQ(all[1].why.substr(0, 18), "Ctrl+Opt+Cmd+\\ \xE2\x80\x94");
  EXPECT_NE(all[1].why.find("use Cmd+\\ for split panes"), std::string::npos);
}

TEST(HotkeySpec, Json) {
  namespace json = platform::json;
  EXPECT_EQ(json::dump(HotkeySpec::recommendedDefault().toJson()), "\"Ctrl+Opt+Cmd+;\"");
  EXPECT_EQ(HotkeySpec::fromJson(json::Ordered("Ctrl+Opt+Cmd+;")), HotkeySpec::recommendedDefault());
  try {
    // The second argument says where in the document the value stood, and it comes back unchanged
    // as codingPath().
    HotkeySpec::fromJson(json::Ordered("Ctrl+"), "2.hotkey");
    ADD_FAILURE();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.codingPath(), "2.hotkey");
    EXPECT_EQ(e.description(), "not a hotkey: \"Ctrl+\" is not a valid hotkey: no key after the modifiers.");
  }
  try {
    // A number is refused for its type and not for its content, hence typeMismatch where a bad
    // string gives dataCorrupted.
    HotkeySpec::fromJson(json::Ordered(5));
    ADD_FAILURE();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// The parser's time must grow with the length of the text, not with its square; a text far
// beyond any key combination is refused with the parser's own error.
TEST(HotkeySpecParsing, LongTextsAreQuickAndOverlongOnesAreRefused) {
  const auto start = vesk::testing::threadCpuTime();
  // Near the bound, with both separators: every turn finds its modifier at the front.
  const std::string plus = repeated("Ctrl+", 200) + ";";
  // Both texts are 200 times 5 bytes plus one, 1001 in all. They must be accepted, and the
  // repeated modifier merges into one.
  const std::string minus = repeated("ctrl-", 200) + "x";
  ASSERT_LE(plus.size(), HotkeySpec::maxTextBytes);
  EXPECT_EQ(HotkeySpec::parsing(plus), HotkeySpec(41, HotkeyModifiers::control));
  EXPECT_EQ(HotkeySpec::parsing(minus), HotkeySpec(7, HotkeyModifiers::control));
  // These run to 40,001, 80,000 and 80,000 bytes. The second has no key and the third no modifier,
  // yet both are refused for their length, so that reason wins over the parser's other ones.
  for (const std::string& text : {repeated("Ctrl+", 8000) + ";", repeated("Ctrl+", 16000), std::string(80'000, 'a')}) {
    try {
      HotkeySpec::parsing(text);
      ADD_FAILURE() << "parsed a text of " << text.size() << " bytes";
    } catch (const EmitError& e) {
      EXPECT_EQ(e.kind(), EmitError::Case::invalidHotkey);
      EXPECT_EQ(e.text(), text);
      EXPECT_EQ(e.reason(), "longer than " + std::to_string(HotkeySpec::maxTextBytes) + " bytes");
    }
  }
  EXPECT_LT(vesk::testing::threadCpuTime() - start, std::chrono::seconds(2));  // 40 KB took 35 s
}

}  // namespace vesk
