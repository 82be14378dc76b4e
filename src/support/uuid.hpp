#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvel::support {

// A random (version 4) uuid, lower-case and hyphenated: xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx.
std::string new_uuid_v4();

// True for exactly the lower-case hyphenated form of any uuid (36 characters, hyphens at 8, 13, 18 and 23,
// lower-case hexadecimal digits elsewhere). Used where a uuid from outside becomes part of a file name.
bool is_canonical_uuid(std::string_view text);


// A UUID in any of its four written forms (32 hex digits; 8-4-4-4-12 with hyphens; that form in
// braces; that form after "urn:uuid:"), digits in either case, as the lower-case hyphenated text.
// The error says what is wrong with the text.
std::expected<std::string, std::string> parse_uuid(std::string_view text);

}  // namespace korvel::support
