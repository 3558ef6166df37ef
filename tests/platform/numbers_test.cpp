/*
 * Checks conversion between numbers and text in both directions. Parsing accepts a text only as a
 * whole and only if the value fits, and otherwise gives nullopt. Formatting either picks the
 * shortest digits that read back as the same value or writes a fixed number of decimals, and
 * neither direction may follow the process locale.
 */
#include "platform/Numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>

using vesk::platform::formatDouble;
using vesk::platform::formatFixed;
using vesk::platform::parseDouble;
using vesk::platform::parseInteger;

namespace {

TEST(ParseInteger, WholeTextOnly) {
  EXPECT_EQ(parseInteger<int>("42"), 42);
  EXPECT_EQ(parseInteger<int>("+42"), 42);
  EXPECT_EQ(parseInteger<int>("-42"), -42);
  EXPECT_EQ(parseInteger<int>("0"), 0);
  // One sign at most, and no spaces, fraction, exponent or prefix; the last entry is a digit
  // outside ASCII.
  for (const char* bad : {"", "+", "-", "++1", "+-1", "-+1", " 1", "1 ", "1x", "1.0", "1e3", "0x10", "١"}) {
    EXPECT_EQ(parseInteger<int>(bad), std::nullopt) << bad;
  }
}

TEST(ParseInteger, RangeAndSign) {
  EXPECT_EQ(parseInteger<std::int8_t>("127"), 127);
  EXPECT_EQ(parseInteger<std::int8_t>("128"), std::nullopt);
  EXPECT_EQ(parseInteger<std::int8_t>("-128"), -128);
  // A negative text is refused for an unsigned type instead of wrapping to a large value.
  EXPECT_EQ(parseInteger<unsigned>("-1"), std::nullopt);
  EXPECT_EQ(parseInteger<unsigned>("+7"), 7u);
  EXPECT_EQ(parseInteger<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // One past the maximum is refused, neither wrapped nor clamped.
  EXPECT_EQ(parseInteger<std::int64_t>("9223372036854775808"), std::nullopt);
}

TEST(ParseDouble, WholeTextOnlyAndFinite) {
  EXPECT_EQ(parseDouble("0.5"), 0.5);
  EXPECT_EQ(parseDouble("+0.5"), 0.5);
  EXPECT_EQ(parseDouble("-2"), -2.0);
  EXPECT_EQ(parseDouble("1e3"), 1000.0);
  EXPECT_EQ(parseDouble(".5"), 0.5);
  // The spelled-out non-finite values are refused, and so is 1e999, which is too large for a
  // double.
  for (const char* bad : {"", "+", "-", "+-1", "1,5", " 1", "1 ", "1.5x", "nan", "inf", "-inf", "infinity", "1e999",
                          "0x1p3", "1.2.3"}) {
    EXPECT_EQ(parseDouble(bad), std::nullopt) << bad;
  }
}

TEST(ParseDouble, IgnoresTheProcessLocale) {
  // A comma-decimal locale must not change what "0.5" means, when one is installed.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because later setlocale calls may overwrite the returned string.
  const std::string saved = old != nullptr ? old : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no comma-decimal locale installed (scripts/install-deps.sh generates de_DE.UTF-8)";
  EXPECT_EQ(parseDouble("0.5"), 0.5);
  EXPECT_EQ(parseDouble("0,5"), std::nullopt);
  EXPECT_EQ(formatDouble(0.5), "0.5");
  EXPECT_EQ(formatFixed(0.5, 2), "0.50");
  // The locale belongs to the whole process, so later tests would inherit it.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(FormatDouble, SwiftDescriptionStyle) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep a ".0". Exponents begin at 1e16 and below 0.0001, with at least two digits,
  // and negative zero keeps its sign.
  const Case cases[] = {
      {1.0, "1.0"},           {796.3, "796.3"},     {21.874999999999996, "21.874999999999996"},
      {1e-05, "1e-05"},       {0.0001, "0.0001"},   {1e16, "1e+16"},
      {0.1, "0.1"},           {-2.5, "-2.5"},       {0.0, "0.0"},
      {-0.0, "-0.0"},         {100.0, "100.0"},     {123456.789, "123456.789"},
      {1.5e-7, "1.5e-07"},    {2.5e20, "2.5e+20"},  {1e100, "1e+100"},
      {5e-324, "5e-324"},     {1234567890123456.0, "1234567890123456.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
  }
  EXPECT_EQ(formatDouble(std::nan("")), "nan");
  EXPECT_EQ(formatDouble(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(formatDouble(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FormatDouble, RoundTripsEveryValue) {
  // Includes a sum that needs 17 digits (0.30000000000000004), the largest finite double and the
  // smallest normal one.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 796.3 * 3, 1e-300, 1.7976931348623157e308, 2.2250738585072014e-308, 12345.678e-9}) {
    const auto text = formatDouble(v);
    const auto back = parseDouble(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, v) << text;
  }
}

TEST(FormatDouble, FloatsUseTheirOwnShortestDigits) {
  // Widened to double first, 0.1f would print as 0.10000000149011612.
  EXPECT_EQ(formatDouble(0.1f), "0.1");
  EXPECT_EQ(formatDouble(796.3f), "796.3");
  EXPECT_EQ(formatDouble(1.0f), "1.0");
  EXPECT_EQ(formatDouble(1e-05f), "1e-05");
}

TEST(FormatFixed, RoundsInTheCLocale) {
  EXPECT_EQ(formatFixed(0.0125, 3), "0.013");  // 0.0125 is slightly above in binary
  EXPECT_EQ(formatFixed(2.0, 0), "2");
  // 1.25 is exact in binary, so this is a true tie and goes to the even digit.
  EXPECT_EQ(formatFixed(-1.25, 1), "-1.2");
  EXPECT_EQ(formatFixed(796.3, 2), "796.30");
  // Too large for a 64-bit integer, yet written out in full without an exponent.
  EXPECT_EQ(formatFixed(1e20, 1), "100000000000000000000.0");
}

}  // namespace
