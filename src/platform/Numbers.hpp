#pragma once
// Locale-proof number parsing and formatting. Qt sets the process locale, so nothing here
// may go through the C library's locale-dependent functions.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vesk::platform {

// The whole text as an integer of type T, or no value (empty text, trailing bytes, a sign
// the type cannot hold, out of range). A leading "+" is accepted.
template <class T>
  requires std::is_integral_v<T>
std::optional<T> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text as a double in the "C" locale (decimal point "."), or no value.
// A leading "+" is accepted; "nan" and "inf" are refused.
std::optional<double> parseDouble(std::string_view text);

// The shortest text that reads back as the same number (parseDouble for a double; for a float,
// the same float once read and rounded to float).
// - Digits: the fewest significant decimal digits that read back exactly; where several such
//   strings would, the one nearest the number's exact binary value. Nothing else is rounded.
// - Layout by the decimal exponent E of the first significant digit (value = d.ddd x 10^E):
//   for -4 <= E < 16 plain decimals, always with a point and at least one digit after it
//   ("1.0", "796.3", "0.0001", "21.874999999999996", "1000000000000000.0"); otherwise one
//   digit, the rest after a point only when there are more ("1e-05", "1.5e+16"), then "e", the
//   exponent's sign and at least two digits of it ("e-05", "e+16", "e+308").
// - A minus sign for negatives and for negative zero ("-0.0"); "0.0" for zero; "nan", "inf",
//   "-inf" for the values that are not finite.
std::string formatDouble(double v);
std::string formatDouble(float v);

// Exactly `decimals` digits after the point (none, and no point, for 0), the number's exact
// binary value rounded to nearest, ties to even, and a point for the separator whatever the
// locale: formatFixed(0.0125, 3) == "0.013", because 0.0125 is stored a little above itself.
std::string formatFixed(double v, int decimals);

}  // namespace vesk::platform
