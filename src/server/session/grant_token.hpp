#pragma once
// The secrets of the loopback channels: 32 random bytes per grant, carried as 64 lower-case
// hexadecimal characters. A token is never logged (only its length) and is compared in constant
// time, so neither a log nor the time an answer takes tells anything about a valid token.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvel::server::session {

inline constexpr std::size_t token_bytes = 32;
using TokenBytes = std::array<std::uint8_t, token_bytes>;

// From the operating system's cryptographically secure generator; a process that cannot get
// random bytes stops rather than issue a guessable grant.
TokenBytes random_token_bytes();

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Exact comparison whose time depends on the lengths only.
bool token_equals(std::string_view presented, std::string_view expected);

}  // namespace korvel::server::session
