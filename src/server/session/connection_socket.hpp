#pragma once
// An upgraded WebSocket as the session code uses it. The server's WebSocket handle is one
// implementation; tests drive the session code through fakes of this interface.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "http/websocket.hpp"
#include "server/state/close_reason.hpp"

namespace korvel::server::session {

class ConnectionSocket {
 public:
  virtual ~ConnectionSocket() = default;

  // The next text or binary message, or the end (closed) or a receive error (failed).
  virtual boost::asio::awaitable<http::WebSocket::Frame> read() = 0;
  // One text frame; false when it could not be sent.
  virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
  // One close frame with this code and text; failures are swallowed, the transport is closed after.
  virtual boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
  // Closes the transport at once, without a close frame.
  virtual void abort() = 0;
  virtual const http::Peer& peer() const = 0;
  // Where the socket does its I/O, when a task that uses the socket does best to run there too;
  // empty when it does not matter.
  virtual boost::asio::any_io_executor executor() const { return {}; }
};

std::shared_ptr<ConnectionSocket> adopt_websocket(http::WebSocket socket);

// One close frame with the reason's code and text; a failure to send it is ignored.
boost::asio::awaitable<void> close_socket(ConnectionSocket& socket, state::CloseReason reason);

}  // namespace korvel::server::session
