#pragma once

#include <string>
#include <string_view>

namespace korvel::support {

// A random (version 4) uuid, lower-case and hyphenated: xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx.
std::string new_uuid_v4();

// True for exactly the lower-case hyphenated form of any uuid (36 characters, hyphens at 8, 13, 18 and 23,
// lower-case hexadecimal digits elsewhere). Used where a uuid from outside becomes part of a file name.
bool is_canonical_uuid(std::string_view text);

}  // namespace korvel::support
