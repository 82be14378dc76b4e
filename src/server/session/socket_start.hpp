#pragma once
// What runs on a WebSocket once its upgrade has completed, up to the hand-over to the connection
// task. A plugin or editor grant may have been revoked between the upgrade's check and now, so the
// token is checked once more; a socket whose grant is gone is closed with RevokedGrant (4004). A
// refused upgrade gets exactly one close frame, its reason's, and nothing else.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "server/session/connection_socket.hpp"
#include "server/state/close_reason.hpp"
#include "server/state/plugin_auth.hpp"

namespace korvel::server::session {

// Who a connection is, as the upgrade established it: a client device carries nothing yet (it
// identifies itself later), a plugin its plugin identity, an editor its editor identity. A
// connection never carries two.
using ConnectionIdentity = std::variant<std::monostate, state::PluginIdentity, state::EditorIdentity>;

state::Role role_of(const ConnectionIdentity& identity);

// The connection task: runs one admitted connection from its admission to its clean-up and
// returns when the connection is over.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  virtual boost::asio::awaitable<void> admit_connection(std::shared_ptr<ConnectionSocket> socket,
                                                        ConnectionIdentity identity) = 0;
};

// What the upgrade handlers and the socket tasks share.
struct SessionServices {
  std::shared_ptr<state::PluginAuth> auth;
  // Told of refused plugin connections that can be tied to a grant; none is told when unset.
  std::shared_ptr<state::PluginConnectionFailures> failures;
  std::shared_ptr<ConnectionHandler> connections;
};

boost::asio::awaitable<void> serve_client_socket(std::shared_ptr<ConnectionSocket> socket, SessionServices services);
boost::asio::awaitable<void> serve_plugin_socket(std::shared_ptr<ConnectionSocket> socket, SessionServices services,
                                                 std::string token, std::uint32_t api_version);
boost::asio::awaitable<void> serve_editor_socket(std::shared_ptr<ConnectionSocket> socket, SessionServices services,
                                                 std::string token, std::uint32_t api_version);
boost::asio::awaitable<void> reject_socket(std::shared_ptr<ConnectionSocket> socket, state::CloseReason reason);

}  // namespace korvel::server::session
