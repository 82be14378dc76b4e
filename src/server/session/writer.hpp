#pragma once
// The writer task of an admitted connection: the only task that writes to its socket. Each pass it
// takes a close signal before any queued text:
//
//   - SessionReplaced, RevokedGrant: the close frame goes out at once, overtaking queued texts; stop.
//   - PolicyViolation: remembered; texts keep flowing, and once both channels have ended (every
//     sender gone, everything sent) the close frame 1008 follows them. Two behave like one.
//   - a text: one text frame; a failed send stops the writer silently.
//   - both channels ended without a pending close: stop, no close frame.
//   - halted: stop at once, no close frame.
//
// When it stops, the outbox closes, so later sends find the connection dead. A send that overflows
// the queue closes the transport at once (see outbound.hpp).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <variant>

#include "server/session/connection_socket.hpp"
#include "server/state/outbound.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::server::session {

// How long a connection's end waits for its writer before it closes the transport itself: a peer
// that stopped reading must not keep the end of its connection waiting.
inline constexpr std::chrono::milliseconds writer_wait_limit{5000};

boost::asio::awaitable<void> run_connection_writer(std::shared_ptr<ConnectionSocket> socket, state::ConnectionOutbox outbox);

class ConnectionWriter {
 public:
  // Starts run_connection_writer as a task of its own on `executor`.
  static std::shared_ptr<ConnectionWriter> start(const boost::asio::any_io_executor& executor,
                                                 std::shared_ptr<ConnectionSocket> socket, state::ConnectionOutbox outbox);

  // Waits until the writer has stopped (for the deferred close: once every sender has let go and
  // the queued texts and the close frame are out). When it has not stopped within `limit`, the
  // transport is closed, which makes a pending send fail; the answer then is false.
  boost::asio::awaitable<bool> finish(std::chrono::milliseconds limit = writer_wait_limit);

  // Stops the writer at once, without a close frame (the peer has gone), and waits as finish does.
  boost::asio::awaitable<bool> stop(std::chrono::milliseconds limit = writer_wait_limit);

  ConnectionWriter(std::shared_ptr<ConnectionSocket> socket, std::function<void()> halt,
                   support::async::OneShotReceiver<std::monostate> done)
      : socket_(std::move(socket)), halt_(std::move(halt)), done_(std::move(done)) {}

 private:
  std::shared_ptr<ConnectionSocket> socket_;
  std::function<void()> halt_;
  support::async::OneShotReceiver<std::monostate> done_;
};

}  // namespace korvel::server::session
