/*
 * Splits, trims, lower-cases and validates UTF-8 with ICU, in two ways. Splitting and lower-casing
 * go through a UTF-16 UnicodeString and back, so ill-formed bytes come out as U+FFFD. Trimming and
 * validation walk the bytes in place, and a trimmed result is an unaltered slice of the input. ICU
 * counts in int32_t, so inputs must stay below 2 GiB.
 */
#include "platform/Text.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk::platform::text {

std::vector<std::string> graphemes(std::string_view utf8) {
  std::vector<std::string> out;
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without break data, fall back to one cluster per code point.
    for (int32_t i = 0; i < s.length();) {
      // Steps over a whole code point: U+1F310 is two UTF-16 units, so i goes from 0 to 2 and the
      // surrogate pair stays together.
      const int32_t next = s.moveIndex32(i, 1);
      std::string piece;
      s.tempSubStringBetween(i, next).toUTF8String(piece);
      out.push_back(std::move(piece));
      i = next;
    }
    return out;
  }
  it->setText(s);
  int32_t start = it->first();
  // Each pair of neighbouring boundaries encloses one cluster. Empty text yields DONE at once and
  // an empty vector.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    s.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

std::size_t graphemeCount(std::string_view utf8) { return graphemes(utf8).size(); }

namespace {

// Tab is a control character, not a space separator, so it needs its own test.
bool isBlank(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }
bool isWhitespaceOrNewline(UChar32 c) {
  if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x09) return true;
  const auto t = u_charType(c);
  return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

template <class Pred>
std::string trimWith(std::string_view utf8, Pred pred) {
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // An ill-formed sequence gives a negative c and ends the trimming there. Since begin moves
    // only after a match, it always sits on a character boundary.
    if (c < 0 || !pred(c)) break;
    begin = i;
  }
  int32_t end = n;
  // Stopping at begin makes all-blank text come out empty. Two spaces, "é" and a space are 5
  // bytes: begin is 2, end drops to 4, and the 2 bytes of "é" remain.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (c < 0 || !pred(c)) break;
    end = i;
  }
  return std::string(utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace

std::string trimBlanks(std::string_view utf8) { return trimWith(utf8, isBlank); }
std::string trimWhitespaceAndNewlines(std::string_view utf8) { return trimWith(utf8, isWhitespaceOrNewline); }

std::string toLower(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace vesk::platform::text
