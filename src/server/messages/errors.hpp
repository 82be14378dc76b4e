#pragma once
// What reading or writing a WebSocket message can fail with.

#include <cstddef>
#include <string>

#include "support/json/value.hpp"

namespace korvel::server::messages {

// A frame that could not be read: one message text and, for faults met while the frame's text and its
// envelope tag are scanned, the place in the text. to_string() is the text a log shows:
// "missing field `type` at line 1 column 12", "unknown field `extra`, expected `event`".
using ReadError = support::json::ParseError;

// The JSON writer could not write a message: a carried value holds a number that JSON has no text for.
struct WriteError {
  std::string message;

  const std::string& to_string() const { return message; }
  friend bool operator==(const WriteError&, const WriteError&) = default;
};

// The longest frame text the readers take, in bytes; a longer one is refused unread.
inline constexpr std::size_t max_frame_bytes = std::size_t{16} * 1024 * 1024;

}  // namespace korvel::server::messages
