#pragma once
// The connection task: owns one admitted WebSocket connection, whatever its role, from the hand-over
// by its socket task until nothing of it is left.
//
// Admission gives the connection its id and its two channels, enters it into the registry and does
// what its role asks: nothing more for a client device (client_connection.hpp), a second check of
// its grant under the plugin's admission lock for a plugin (plugin_connection.hpp), the binding of
// its grant for an editor page (editor_connection.hpp). A refused connection is closed and leaves
// nothing behind.
//
// Then the writer task starts and the frames are read and dispatched one at a time; a client device
// that must be approved waits for the user's answer in between.
//
// The end undoes what the connection left behind: it leaves the registry (learning its client,
// held items and plugin binding even when the clean-up of dead connections removed it first), the
// requests waiting on it are dropped, and each role's part undoes its own: the desktop hears that
// the clients changed and a device's held items are released, a plugin's connected state and
// published values go, an editor's grant binding is given up. A close the dispatch asked for
// reaches the peer after the frames already queued (1008); the wait for the writer is bounded.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "server/session/connection_socket.hpp"
#include "server/session/server_state.hpp"
#include "server/session/socket_start.hpp"

namespace korvel::server::session {

class ConnectionTasks final : public ConnectionHandler {
 public:
  explicit ConnectionTasks(std::shared_ptr<const ServerState> state) : state_(std::move(state)) {}

  boost::asio::awaitable<void> admit_connection(std::shared_ptr<ConnectionSocket> socket,
                                                ConnectionIdentity identity) override;

 private:
  std::shared_ptr<const ServerState> state_;
};

}  // namespace korvel::server::session
