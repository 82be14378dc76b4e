/*
 * Three stateless lookups: a writer's CloseSignal maps to a CloseReason, which in turn gives the
 * close frame's code and text.
 */
#include "server/state/close_reason.hpp"

namespace korvel::server::state {

std::uint16_t close_code(CloseReason reason) {
  switch (reason) {
    case CloseReason::SessionReplaced:
      return 4001;
    case CloseReason::AuthenticationFailed:
      return 4002;
    case CloseReason::VersionMismatch:
      return 4003;
    case CloseReason::RevokedGrant:
      return 4004;
    case CloseReason::PolicyViolation:
      return 1008;
  }
  // Reached only by a value outside the enumerators, such as a cast integer; close_text falls back
  // to PolicyViolation too, so code and text still agree.
  return 1008;
}

std::string_view close_text(CloseReason reason) {
  switch (reason) {
    case CloseReason::SessionReplaced:
      return "SessionReplaced";
    case CloseReason::AuthenticationFailed:
      return "AuthenticationFailed";
    case CloseReason::VersionMismatch:
      return "VersionMismatch";
    case CloseReason::RevokedGrant:
      return "RevokedGrant";
    case CloseReason::PolicyViolation:
      return "PolicyViolation";
  }
  return "PolicyViolation";
}

// Maps by name because the enums number differently: PolicyViolation is 1 as a signal, but 1 as a
// reason is AuthenticationFailed.
CloseReason close_reason(CloseSignal signal) {
  switch (signal) {
    case CloseSignal::SessionReplaced:
      return CloseReason::SessionReplaced;
    case CloseSignal::PolicyViolation:
      return CloseReason::PolicyViolation;
    case CloseSignal::RevokedGrant:
      return CloseReason::RevokedGrant;
  }
  return CloseReason::PolicyViolation;
}

}  // namespace korvel::server::state
