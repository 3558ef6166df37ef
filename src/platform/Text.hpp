#pragma once
// Unicode text helpers over ICU. Strings are UTF-8 throughout.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::text {

// Extended grapheme clusters: "🌐", "⌘" and "e" + combining acute are one each.
std::vector<std::string> graphemes(std::string_view utf8);
std::size_t graphemeCount(std::string_view utf8);

// Trims blanks at both ends: general category Zs and tab; line breaks stay.
std::string trimBlanks(std::string_view utf8);
// Trims blanks and line breaks (category Z, U+000A-U+000D, U+0085).
std::string trimWhitespaceAndNewlines(std::string_view utf8);

// Full Unicode lower-casing, independent of the process locale.
std::string toLower(std::string_view utf8);

bool isValidUtf8(std::string_view bytes);

}  // namespace vesk::platform::text
