/*
 * Puts the server's WebSocket handle behind the ConnectionSocket interface, passing each call
 * straight on, and turns a close reason into the code and text of a close frame.
 */
#include "server/session/connection_socket.hpp"

namespace korvel::server::session {

namespace {

class WebSocketConnection final : public ConnectionSocket {
 public:
  explicit WebSocketConnection(http::WebSocket socket) : socket_(std::move(socket)) {}

  // Hands back the inner awaitable without awaiting it, which saves a coroutine frame; the wrapper
  // has to stay alive until that awaitable is done.
  boost::asio::awaitable<http::WebSocket::Frame> read() override { return socket_.read(); }
  boost::asio::awaitable<bool> send_text(std::string text) override { return socket_.send_text(std::move(text)); }
  boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
    return socket_.close(code, std::move(reason));
  }
  void abort() override { socket_.abort(); }
  const http::Peer& peer() const override { return socket_.peer(); }
  boost::asio::any_io_executor executor() const override { return socket_.executor(); }

 private:
  http::WebSocket socket_;
};

}  // namespace

std::shared_ptr<ConnectionSocket> adopt_websocket(http::WebSocket socket) {
  return std::make_shared<WebSocketConnection>(std::move(socket));
}

// Holds the socket by reference across the wait, so the caller must keep it alive until this
// completes.
boost::asio::awaitable<void> close_socket(ConnectionSocket& socket, state::CloseReason reason) {
  co_await socket.close(state::close_code(reason), std::string(state::close_text(reason)));
}

}  // namespace korvel::server::session
