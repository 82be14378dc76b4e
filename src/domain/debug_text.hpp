#pragma once
// The debug text form shared by the domain's values: variant names, then positional payloads in
// parentheses and named fields in braces, with texts quoted and escaped.

#include <string>
#include <string_view>

namespace korvel::domain {

// `text` between double quotes, with the quotation mark and the backslash escaped, tab, line feed,
// carriage return and NUL written as \t, \n, \r, \0, and every other control character (U+0001 to
// U+001F, U+007F to U+009F) as \u{hex}. Other characters stand unchanged.
std::string debug_quoted(std::string_view text);

}  // namespace korvel::domain
