#pragma once
// ASCII-only case rules for protocol tokens, header names, file extensions and process names: only
// A-Z and a-z are folded, every other byte (UTF-8 included) compares as itself, whatever the locale.

#include <string>
#include <string_view>

namespace korvel::support::text {

// Equal when the texts differ at most in the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b) noexcept;

// The text with A-Z lower-cased and every other byte kept.
std::string to_lower_ascii(std::string_view text);

}  // namespace korvel::support::text
