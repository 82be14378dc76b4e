#pragma once
// The secrets of the loopback channels: 32 random bytes per grant, carried as 64 lower-case
// hexadecimal characters. A process that cannot get secure random bytes stops rather than issue a
// guessable grant. A token is never logged (only its length) and is compared in constant
// time, so neither a log nor the time an answer takes tells anything about a valid token.

#include <array>
#include <cstdint>
#include <string_view>

namespace korvel::server::state {

inline constexpr std::size_t token_bytes = 32;
using TokenBytes = std::array<std::uint8_t, token_bytes>;

// Exact comparison whose time depends on the lengths only.
bool token_equals(std::string_view presented, std::string_view expected);

}  // namespace korvel::server::state
