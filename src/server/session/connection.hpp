#pragma once
// The connection task: owns one admitted WebSocket connection, whatever its role, from the hand-over
// by its socket task until nothing of it is left.
//
// Admission gives the connection its id and its two channels and enters it into the registry. A
// plugin connection is admitted under its plugin's admission lock: its grant is checked once more,
// and only then does it become the plugin's connection, retiring an older one (close 4001); the
// plugin side is told it connected and the plugin receives "authenticated". An editor connection's
// grant is checked and bound to it, an older connection of the same editor session is retired, and
// the editor receives "authenticated" with its plugin's version. A connection whose grant is gone is
// refused with close 4004 and leaves nothing behind.
//
// Then the writer task starts and the frames are read and dispatched one at a time. A client device
// that must be approved waits here for the user's answer while its socket is watched.
//
// The end undoes what the connection left behind: it leaves the registry (learning its client,
// held items and plugin binding even when the clean-up of dead connections removed it first), the
// requests waiting on it are dropped, the desktop hears that the clients changed, every item still
// held is released (lowest id first), a plugin's connected state and published values go, an
// editor's grant binding is given up. A close the dispatch asked for reaches the peer after the
// frames already queued (1008); the wait for the writer is bounded.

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
