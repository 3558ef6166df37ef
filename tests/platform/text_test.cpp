/*
 * Tests the text helpers on UTF-8 given as raw bytes: counting and splitting grapheme clusters,
 * trimming, lowercasing and validation. Most tests walk a table or a short list of inputs, with
 * empty and malformed text among them.
 */
#include "platform/Text.hpp"

#include <gtest/gtest.h>

namespace text = vesk::platform::text;

namespace {

TEST(Graphemes, ClustersCountAsOne) {
  struct Case {
    const char* utf8;
    std::size_t count;
  };
  // A hex escape takes in every hex digit that follows, so literals are split where a letter such
  // as "e" or "a" comes next.
  const Case cases[] = {
      {"\xf0\x9f\x8c\x90", 1},                               // globe emoji, outside the BMP
      {"\xe2\x8c\x98", 1},                                   // place of interest sign
      {"e\xcc\x81", 1},                                      // e + combining acute
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},               // thumbs up + skin tone
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1},               // regional indicator pair (flag)
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},  // ZWJ family
      {"\r\n", 1},
      {"", 0},
      {"abc", 3},
      {"\xe2\x8c\x98" "K", 2},
      {"e\xcc\x81" "e", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::graphemeCount(c.utf8), c.count) << c.utf8;
  }
  // Five code points in eleven bytes give four clusters, because the combining accent stays with
  // its "e".
  const auto g = text::graphemes("a\xe2\x8c\x98" "e\xcc\x81\xf0\x9f\x8c\x90");
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0], "a");
  EXPECT_EQ(g[1], "\xe2\x8c\x98");
  EXPECT_EQ(g[2], "e\xcc\x81");
  EXPECT_EQ(g[3], "\xf0\x9f\x8c\x90");
}

// Only lower bounds are checked, so how broken bytes are grouped is left open.
TEST(Graphemes, InvalidUtf8DoesNotCrash) {
  EXPECT_GE(text::graphemeCount("a\xff" "b"), 2u);
  EXPECT_GE(text::graphemeCount("\xe2\x8c"), 1u);
}

TEST(TrimBlanks, TrimsUnicodeBlanksAndTabsButNotLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Trimming stops at the first character that is no blank, and a line break is one: " \n a \n "
  // loses its outer spaces but keeps the ones next to "a".
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\ta\t", "a"},
      {"\xc2\xa0" "a" "\xc2\xa0", "a"},          // no-break space
      {"\xe3\x80\x80" "a" "\xe3\x80\x80", "a"},  // ideographic space
      {"\xe2\x80\x83" "a", "a"},                 // em space
      {"\na\n", "\na\n"},
      {" \n a \n ", "\n a \n"},
      {"\r\n", "\r\n"},
      {"   ", ""},
      {"", ""},
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},  // zero-width space is not Zs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trimBlanks(c.in), c.out) << c.in;
  }
}

TEST(TrimWhitespaceAndNewlines, TrimsBoth) {
  // The tail holds CR LF, next line (U+0085), line separator (U+2028) and ideographic space
  // (U+3000); the space inside "a b" stays.
  EXPECT_EQ(text::trimWhitespaceAndNewlines(" \n\t a b \r\n\xc2\x85\xe2\x80\xa8\xe3\x80\x80"), "a b");
  EXPECT_EQ(text::trimWhitespaceAndNewlines("\n"), "");
}

TEST(ToLower, FullUnicodeAndLocaleFree) {
  EXPECT_EQ(text::toLower("ABC def"), "abc def");
  EXPECT_EQ(text::toLower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");      // ÉTÉ
  EXPECT_EQ(text::toLower("\xce\xa3\xce\x91"), "\xcf\x83\xce\xb1");        // ΣΑ: no final sigma inside a word
  EXPECT_EQ(text::toLower("I"), "i");  // never the Turkish dotless i
  EXPECT_EQ(text::toLower("\xe2\x8c\x98K"), "\xe2\x8c\x98k");
  EXPECT_EQ(text::toLower(""), "");
}

TEST(IsValidUtf8, AcceptsAndRefuses) {
  EXPECT_TRUE(text::isValidUtf8(""));
  EXPECT_TRUE(text::isValidUtf8("\xf0\x9f\x8c\x90"));
  EXPECT_FALSE(text::isValidUtf8("\xff"));
  EXPECT_FALSE(text::isValidUtf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(text::isValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(text::isValidUtf8("\xf0\x9f\x8c"));      // cut short
  // The length is given because a plain literal would end at the NUL, which is itself valid UTF-8.
  EXPECT_TRUE(text::isValidUtf8(std::string_view("a\0b", 3)));
}

}  // namespace
