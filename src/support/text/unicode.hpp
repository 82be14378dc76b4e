#pragma once
// Unicode text rules shared by the names users type: lower-casing for case-insensitive uniqueness, trimming,
// counting characters and spotting control characters. All functions take and give UTF-8; ill-formed
// sequences count as one U+FFFD each.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::support::text {

// Full Unicode lower-case mapping, context-sensitive where Unicode says so (a final capital sigma becomes
// U+03C2), independent of any locale.
std::string to_lower(std::string_view text);

// The text without the characters of the Unicode White_Space property at either end.
std::string_view trim(std::string_view text);

// The number of Unicode scalar values (code points) in the text.
std::size_t char_count(std::string_view text);

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool contains_control(std::string_view text);

// True when the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence (each maximal ill-formed subpart) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace korvel::support::text
