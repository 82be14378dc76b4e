#pragma once
// Why the server closes a WebSocket. Peers tell the reasons apart only by the close frame's code and
// text, so both are fixed: the text is the reason's name.
//
//   SessionReplaced      4001  a newer connection of the same plugin or editor session took over
//   AuthenticationFailed 4002  an upgrade without usable credentials, or with rejected ones
//   VersionMismatch      4003  an upgrade asking for an API version that is not spoken here
//   RevokedGrant         4004  the grant behind the connection was revoked
//   PolicyViolation      1008  the peer broke its protocol (sent after the frames already queued)

#include <cstdint>
#include <string_view>

namespace korvel::server::state {

enum class CloseReason : std::uint8_t {
  SessionReplaced,
  AuthenticationFailed,
  VersionMismatch,
  RevokedGrant,
  PolicyViolation,
};

std::uint16_t close_code(CloseReason reason);
// "SessionReplaced", "AuthenticationFailed", ...
std::string_view close_text(CloseReason reason);

// What another task sends an admitted connection's writer to make it close. The two upgrade
// refusals never travel this way: they happen before a connection exists.
enum class CloseSignal : std::uint8_t {
  SessionReplaced = 0,
  PolicyViolation = 1,
  RevokedGrant = 2,
};

CloseReason close_reason(CloseSignal signal);

}  // namespace korvel::server::state
