/*
 * Hands a connection's frames to its task one at a time, either by reading in place or through a
 * detached task and a channel. The reading_ flag joins the two paths: while it is set, the next
 * frame comes from the channel. Failed reads are logged through a rate limit.
 */
#include "server/session/frame_reader.hpp"

#include <optional>
#include <string>
#include <utility>

#include "support/async/spawn.hpp"
#include "support/log/limit.hpp"

namespace korvel::server::session {

namespace {

// Takes the socket and the channel by value, since the detached task can outlive the wait that
// started it.
boost::asio::awaitable<void> read_one(std::shared_ptr<ConnectionSocket> socket,
                                      support::async::Channel<http::WebSocket::Frame> frames) {
  http::WebSocket::Frame frame = co_await socket->read();
  frames.send(std::move(frame));
}

}  // namespace

// The executor can still be asked of socket because executor_ is declared, and so initialised,
// before socket_ moves it away.
FrameReader::FrameReader(boost::asio::any_io_executor executor, std::shared_ptr<ConnectionSocket> socket)
    : executor_(socket->executor() ? socket->executor() : std::move(executor)), socket_(std::move(socket)) {}

boost::asio::awaitable<http::WebSocket::Frame> FrameReader::read() {
  // A read task, once started, delivers its frame through the channel; without one the channel is
  // empty, and nothing can overtake the frame read here.
  if (reading_) co_return co_await next();
  co_return co_await socket_->read();
}

boost::asio::awaitable<http::WebSocket::Frame> FrameReader::next() {
  if (!reading_) {
    support::async::spawn_detached(executor_, read_one(socket_, frames_), "connection read");
    reading_ = true;
  }
  std::optional<http::WebSocket::Frame> frame = co_await frames_.receive();
  // Reached only when the wait ends normally; a wait cancelled by an exception leaves the flag
  // set, so the next call starts no second read.
  reading_ = false;
  if (!frame) co_return http::WebSocket::Frame{http::WebSocket::FrameKind::closed, {}};
  co_return std::move(*frame);
}

void log_receive_error(const http::Peer& peer, std::string_view error) {
  KLOG_LIMITED_AS(peer.address, "WebSocket receive error", error, "server::socket",
                  "WebSocket receive error: " + std::string(error), {{"peer", peer.to_string()}});
}

}  // namespace korvel::server::session
