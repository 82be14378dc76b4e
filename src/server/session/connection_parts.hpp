#pragma once
// What the connection task (connection.cpp) and its role parts (client_connection,
// plugin_connection, editor_connection) share: the connection as the task keeps it, how its frame
// loop ended, its entry in the registry, and the log targets of its lines. Only those files
// include it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/session/connection_socket.hpp"
#include "server/session/server_state.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/outbound.hpp"
#include "server/state/role.hpp"

namespace korvel::server::session {

inline constexpr std::string_view socket_target = "server::socket";
inline constexpr std::string_view connection_target = "server::socket::connection";

// What the connection task keeps for itself while the connection lasts.
struct Connection {
  state::ConnectionId id;
  state::Role role = state::Role::Client;
  std::shared_ptr<ConnectionSocket> socket;
  std::shared_ptr<const ServerState> state;
  state::OutboundSender outbound;
  state::CloseSender close;
};

// How the frame loop ended.
enum class Ending : std::uint8_t {
  peer_gone,        // close frame, end of stream or receive error: no close frame from here
  close_requested,  // the dispatch or the approval asked for it: 1008 after the queued frames
};

inline state::ConnectionRegistration registration_of(const Connection& c, std::optional<std::string> editor_plugin_id) {
  return state::ConnectionRegistration{c.id, c.role, c.outbound, c.close, std::move(editor_plugin_id), c.socket->peer().address};
}

}  // namespace korvel::server::session
