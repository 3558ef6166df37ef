/*
 * Converts between text and floating-point numbers through from_chars and to_chars, which ignore
 * the locale. Both formatDouble overloads share one template that rearranges the shortest
 * scientific digits, and formatFixed falls back on it.
 */
#include "platform/Numbers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::platform {

std::optional<double> parseDouble(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus itself, so without this check "+-5" would be read as -5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "1.5x" leaves ptr short of the end.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan".
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// Shortest scientific digits from to_chars, laid out as fixed notation for decimal exponents
// in [-4, 16) and as "d.ddde+XX" otherwise.
template <class F>
std::string describe(F v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto ePos = sci.find('e');
  std::string mantissa = sci.substr(0, ePos);
  const int exp = std::atoi(sci.c_str() + ePos + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  if (v == 0) return sign + "0.0";
  if (exp >= -4 && exp < 16) {
    std::string out;
    if (exp >= 0) {
      // 796.3 has digits "7963" and exponent 2, so three go before the point; 1e15 has one digit,
      // padded with fifteen zeros.
      const auto intLen = static_cast<size_t>(exp) + 1;
      std::string intPart = digits.substr(0, std::min(intLen, digits.size()));
      while (intPart.size() < intLen) intPart += '0';
      std::string frac = digits.size() > intLen ? digits.substr(intLen) : "0";
      out = intPart + "." + frac;
    } else {
      // For 0.00012, exponent -4 puts three zeros before "12".
      out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    return sign + out;
  }
  std::string m = digits.substr(0, 1);
  if (digits.size() > 1) m += "." + digits.substr(1);
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  return sign + m + ebuf;
}

}  // namespace

std::string formatDouble(double v) { return describe(v); }
// Widening to double first would print 0.1f as "0.10000000149011612".
std::string formatDouble(float v) { return describe(v); }

std::string formatFixed(double v, int decimals) {
  char buf[512];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // The only failure is a full buffer, when many decimals are requested; the result then has the
  // shortest layout.
  if (res.ec != std::errc()) return formatDouble(v);
  return std::string(buf, res.ptr);
}

}  // namespace vesk::platform
