#pragma once
// Reads a connection's frames one at a time on behalf of its connection task. A socket takes only one
// read at a time and a read cannot be abandoned halfway without spoiling the stream, so each read runs
// in a small task of its own and hands its frame over through a channel: a wait for the next frame
// may then be given up (while the device waits for the user's approval, say) and the frame that
// arrives later is kept for the next wait, never lost and never read twice.

#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/websocket.hpp"
#include "server/session/connection_socket.hpp"
#include "support/async/channel.hpp"

namespace korvel::server::session {

class FrameReader {
 public:
  // The read tasks run on the socket's executor when it names one (see ConnectionSocket::executor):
  // each read is then done in place there, every step of it on the connection's strand. Otherwise
  // they run on `executor`.
  FrameReader(boost::asio::any_io_executor executor, std::shared_ptr<ConnectionSocket> socket);

  // The next frame: text, binary, closed or failed. Starts a read unless one is under way already.
  // Cancelling the wait leaves that read under way; its frame goes to the next call.
  boost::asio::awaitable<http::WebSocket::Frame> next();
  // The same for a wait that is never given up: unless a read is under way already, the caller
  // reads the frame itself, which spares the hand-over from a task of its own.
  boost::asio::awaitable<http::WebSocket::Frame> read();

  const http::Peer& peer() const { return socket_->peer(); }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<ConnectionSocket> socket_;
  support::async::Channel<http::WebSocket::Frame> frames_;
  bool reading_ = false;
};

// Logs a failed read (the frame's data is the error). A peer may end connection after connection
// with a broken frame, so the line is written at most once a window per peer address, whatever the
// error's text.
void log_receive_error(const http::Peer& peer, std::string_view error);

}  // namespace korvel::server::session
