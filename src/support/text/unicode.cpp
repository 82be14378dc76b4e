/*
 * Applies Unicode rules to UTF-8 through ICU, whose macros step an index over one sequence and
 * give a negative value for an ill-formed one. Forward trimming, counting and the control check
 * share a decoder that turns that value into U+FFFD. Validation and repair use the macro directly,
 * since they must tell an ill-formed sequence from a U+FFFD that is really in the text.
 */
#include "support/text/unicode.hpp"

#include <algorithm>

#include "support/text/ascii.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace korvel::support::text {

namespace {

// Decodes the code point at `i` (advancing it); ill-formed input gives U+FFFD.
char32_t next(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  auto length = static_cast<int32_t>(text.size());
  auto pos = static_cast<int32_t>(i);
  // Reads a byte before it looks at `length`, so callers must pass an `i` below the text's size.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

}  // namespace

std::string to_lower(std::string_view text) {
  // Text of ASCII letters alone lower-cases letter by letter under every Unicode rule.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return to_lower_ascii(text);
  }
  auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t i = begin;
    char32_t c = next(text, i);
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  std::size_t end = text.size();
  // Text of white space alone has already brought `begin` to the end, so this loop is skipped and
  // the result is empty.
  while (end > begin) {
    // Step back to the start of the last code point.
    auto pos = static_cast<int32_t>(end);
    UChar32 c = 0;
    // `begin` is the lower bound, so the step back cannot enter what the first loop removed. `end`
    // moves only once the code point proves to be white space.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(begin), pos, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = static_cast<std::size_t>(pos);
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    next(text, i);
    ++count;
  }
  return count;
}

bool contains_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (is_control(next(text, i))) return true;
  }
  return false;
}

bool is_valid_utf8(std::string_view text) {
  auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      // Copies the bytes from `start` to the advanced `i`, so well-formed sequences pass through
      // unchanged.
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

}  // namespace korvel::support::text
