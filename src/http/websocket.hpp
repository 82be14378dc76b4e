#pragma once
// An accepted WebSocket connection, as the session code sees it. A WebSocket is a handle: copies
// share the one connection, which stays open while a handle or the server's own bookkeeping holds
// it. Every operation may be called from any thread or executor; the connection runs its I/O on its
// own strand. At most one read() may be outstanding; sends are written one at a time, in the order
// they were started; a close may be sent while a read or a send is still pending.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace korvel::http {

// The longest message (and so the longest frame) a WebSocket takes from its peer; a longer one ends
// the connection with close 1009. Each upgrade names its limit: client devices on the network get the
// small one, the loopback channels of plugin processes and editor pages the large one.
inline constexpr std::size_t client_message_limit = std::size_t{1} * 1024 * 1024;
inline constexpr std::size_t loopback_message_limit = std::size_t{16} * 1024 * 1024;

class WebSocket {
 public:
  enum class FrameKind : std::uint8_t {
    text,
    binary,
    closed,  // the peer sent a close frame, the stream ended, or the connection was closed here
    failed,  // a receive error; data holds its description
  };
  struct Frame {
    FrameKind kind = FrameKind::closed;
    std::string data;
  };

  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // The next data message; pings and pongs are handled underneath and never show here.
  boost::asio::awaitable<Frame> read() const;
  // One text frame; false when the connection is closing or the write failed.
  boost::asio::awaitable<bool> send_text(std::string text) const;
  // Sends one close frame with `code` and `reason` (at most 123 bytes are kept) and closes the
  // transport; the peer's answering close is not awaited. Only the first close of a connection does
  // anything; later ones return at once.
  boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) const;
  // Closes the transport at once, without a close frame: a pending read ends as closed, a pending
  // send fails. For a peer that has stopped reading, whom a close frame would never reach.
  void abort() const;

  const Peer& peer() const;
  // The connection's strand. A task that runs on it has its operations done in place instead of
  // handed over to the strand.
  boost::asio::any_io_executor executor() const;
  // The subprotocol named in the upgrade answer, empty when none.
  const std::string& subprotocol() const;
  // Caps what the system holds for this socket on its way to the peer. Call it before the first
  // operation, while nothing else uses the socket.
  void limit_send_buffer(std::size_t bytes) const;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::http
