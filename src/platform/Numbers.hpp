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

// Shortest text that reads back as the same double, in the style of a Swift description:
// "1.0", "796.3", "21.874999999999996", "1e-05", "1e+16", "nan", "inf", "-inf".
std::string formatDouble(double v);
std::string formatDouble(float v);

// Fixed number of decimals, "C" locale ("%.Nf"), e.g. formatFixed(0.0125, 3) == "0.013".
std::string formatFixed(double v, int decimals);

}  // namespace vesk::platform
