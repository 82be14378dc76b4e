#pragma once
// The handling of one text frame of an admitted connection, chosen by the connection's role.
//
//   - A client device's frame is read as a client message; one that does not read is an error (no
//     security event for devices). Input and navigation count only from a registered device, and
//     setBoardId only for the device's own client; anything else is dropped.
//   - A plugin's frame counts only while its connection is the plugin's live one (a displaced
//     connection's frames are dropped unread). One that does not read is a policy violation
//     (MALFORMED_PLUGIN_MESSAGE) and ends the connection; so does a reply to a request sent to another
//     plugin (FOREIGN_PLUGIN_REQUEST).
//   - An editor's frame counts only while its connection is filed under its plugin; one that does not
//     read is a policy violation (MALFORMED_EDITOR_MESSAGE) and ends the connection.
//   - A connection whose role and identity do not fit each other is closed without a log entry.
//
// The plugin id a plugin or editor message acts on is always the connection's own. Nothing is ever
// answered with an error message.

#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "server/handlers/plugin_handlers.hpp"
#include "server/handlers/registration.hpp"
#include "server/messages/client_outbound.hpp"
#include "server/session/server_state.hpp"
#include "server/state/role.hpp"

namespace korvel::server::session {

// Who the connection authenticated as: nothing for a client device.
using AuthenticatedIdentity = std::variant<std::monostate, handlers::AuthenticatedPlugin, handlers::AuthenticatedEditor>;

struct ConnectionContext {
  state::ConnectionId id;
  AuthenticatedIdentity identity;
  std::shared_ptr<const ServerState> state;
  // The remote address of the connection.
  std::string peer_address;
};

struct DispatchOutcome {
  // Handled or dropped: read the next frame.
  struct Continue {
    friend bool operator==(const Continue&, const Continue&) = default;
  };
  // A handler failed; the message is logged and the next frame read.
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // A new device is turned away: it is told why, then the connection is closed.
  struct Rejection {
    messages::RejectionReason reason;
    friend bool operator==(const Rejection&, const Rejection&) = default;
  };
  // The peer broke its protocol: the connection is closed with 1008.
  struct Close {
    friend bool operator==(const Close&, const Close&) = default;
  };
  // A new device must wait for the user's approval.
  struct AwaitApproval {
    handlers::PendingRegistration registration;
    friend bool operator==(const AwaitApproval&, const AwaitApproval&) = default;
  };

  std::variant<Continue, Error, Rejection, Close, AwaitApproval> value;

  friend bool operator==(const DispatchOutcome&, const DispatchOutcome&) = default;
};

boost::asio::awaitable<DispatchOutcome> dispatch_message(const ConnectionContext& context, std::string text);

}  // namespace korvel::server::session
