#pragma once
// The Beast side of WebSocket: included only by the connection code that accepts sockets.

#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/tracker.hpp"
#include "http/websocket.hpp"
#include "support/async/mutex.hpp"
#include "support/async/notify.hpp"

namespace korvel::http {

// The connection code's completion token: an operation hands back its error code with its result
// rather than throwing it.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  Impl(Stream stream, Peer peer, std::string subprotocol)
      : ws(std::move(stream)), peer(std::move(peer)), subprotocol(std::move(subprotocol)) {
    // Runs on the strand, inside a read; the Impl is never moved, so `this` stays valid.
    ws.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
      if (kind == boost::beast::websocket::frame_type::close) peer_sent_close = true;
    });
  }

  // Puts the connection on the server's list: the shutdown sends it a close 1001 "going away",
  // then closes the transport once the grace period is over.
  void track(ConnectionTracker& tracker);
  // Closes the transport at once (on the connection's strand).
  void force();

  Stream ws;
  Peer peer;
  std::string subprotocol;
  support::async::AsyncMutex write_mutex;
  bool close_started = false;  // touched on the strand only
  // A read is under way (on the strand only). While it lasts the stream may write frames of its own
  // (the answer to a ping or to the peer's close), so nothing may write past it on the transport.
  bool reading = false;
  support::async::Notify read_ended;
  bool peer_sent_close = false;  // the peer's close frame arrived (strand only)
  ConnectionTracker::Token token;
};

}  // namespace korvel::http
