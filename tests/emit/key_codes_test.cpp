/*
 * Checks the key table itself, then the mapping from code to name, from text to code, and from
 * code to modifier role. A code without a row is named # plus its decimal number, and the lookup
 * reads that form back, so the round trip can cover all 65536 values. Text that names no key gives
 * nullopt.
 */
#include "emit/KeyCodes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/Text.hpp"

namespace vesk {
namespace {

TEST(KeyCodes, TableShape) {
  EXPECT_EQ(KeyCodes::table().size(), 110u);
  EXPECT_EQ(KeyCodes::knownCodes().size(), 110u);
  EXPECT_TRUE(std::is_sorted(KeyCodes::knownCodes().begin(), KeyCodes::knownCodes().end()));
  // Every code once, every lower-cased name or alias once across the whole table.
  std::set<std::uint16_t> codes;
  std::set<std::string> names;
  // Counts the names and aliases as listed, so two that are equal once lower-cased leave the set
  // smaller than this sum.
  std::size_t spellings = 0;
  for (const auto& row : KeyCodes::table()) {
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    names.insert(platform::text::toLower(row.name));
    for (const auto& a : row.aliases) names.insert(platform::text::toLower(a));
    spellings += 1 + row.aliases.size();
  }
  EXPECT_EQ(names.size(), spellings);
  EXPECT_EQ(KeyCodes::codeForName().size(), spellings);
  // Codes 0 to 126 are 127 values; without these 17 gaps 110 remain, the table's size, so there
  // can be no other gap.
  for (std::uint16_t missing : {10, 52, 66, 68, 70, 72, 73, 74, 77, 93, 94, 95, 102, 104, 108, 110, 112})
    EXPECT_EQ(codes.count(missing), 0u) << missing;
  EXPECT_EQ(*codes.rbegin(), 126);
}

TEST(KeyCodes, Names) {
  EXPECT_EQ(KeyCodes::name(41), ";");
  EXPECT_EQ(KeyCodes::name(42), "\\");
  EXPECT_EQ(KeyCodes::name(50), "`");
  EXPECT_EQ(KeyCodes::name(10), "#10");
  EXPECT_EQ(KeyCodes::name(65535), "#65535");
  EXPECT_EQ(KeyCodes::name(0), "A");
}

TEST(KeyCodes, CodeForName) {
  // Blanks around a name are trimmed, a no-break space included, but a newline is not. After # a
  // sign and leading zeros are accepted, up to 65535.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"return", 36}, {"RETURN", 36}, {" \tenter\u00a0 ", 36}, {"cr", 36}, {"↩", 36},
      {"+", 24}, {"|", 42}, {"\"", 39}, {"globe", 63}, {"🌐", 63}, {"insert", 114}, {"clear", 71},
      {"#10", 10}, {"#0", 0}, {"#+7", 7}, {"#-0", 0}, {"#0041", 41}, {"#65535", 65535},
      {"#65536", std::nullopt}, {"#-1", std::nullopt}, {"#x", std::nullopt}, {"#", std::nullopt},
      {"# 5", std::nullopt}, {"#5 x", std::nullopt}, {"", std::nullopt}, {" \t\u2003", std::nullopt},
      {"\nA", std::nullopt}, {"⌘", std::nullopt}, {"kp+", 69}, {"Fn", 63},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(KeyCodes::code(text), expected) << text;
}

TEST(KeyCodes, EveryCodeRoundTripsThroughItsName) {
  // The counter is wider than a code because a 16-bit one would wrap from 65535 to 0 and never end
  // the loop.
  for (std::uint32_t c = 0; c <= 65535; ++c) {
    const auto code = static_cast<std::uint16_t>(c);
    ASSERT_EQ(KeyCodes::code(KeyCodes::name(code)), code) << c << " " << KeyCodes::name(code);
  }
}

TEST(KeyCodes, ModifierKeys) {
  EXPECT_EQ(KeyCodes::modifierKeys().size(), 9u);
  EXPECT_FALSE(KeyCodes::isModifier(57));
  EXPECT_TRUE(KeyCodes::isModifier(54));
  EXPECT_EQ(KeyCodes::modifierRole(54), (KeyCodes::ModifierRole{HotkeyModifiers::command, true}));
  EXPECT_EQ(KeyCodes::modifierRole(63), (KeyCodes::ModifierRole{HotkeyModifiers::function, false}));
  EXPECT_EQ(KeyCodes::modifierRole(60), (KeyCodes::ModifierRole{HotkeyModifiers::shift, true}));
  EXPECT_FALSE(KeyCodes::modifierRole(0).has_value());
}

}  // namespace
}  // namespace vesk
