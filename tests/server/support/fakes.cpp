#include "server/support/fakes.hpp"

namespace korvel::server::testkit {

namespace {

boost::asio::awaitable<void> echo(FakeUpgradeHandler* handler, http::WebSocket socket) {
  handler->sessions_started++;
  for (;;) {
    http::WebSocket::Frame frame = co_await socket.read();
    if (frame.kind == http::WebSocket::FrameKind::text) {
      if (frame.data == "bye") {
        co_await socket.close(1000, "bye");
        break;
      }
      if (!co_await socket.send_text(frame.data)) break;
    } else if (frame.kind != http::WebSocket::FrameKind::binary) {
      break;
    }
  }
  handler->sessions_ended++;
}

}  // namespace

boost::asio::awaitable<http::Reply> FakeUpgradeHandler::admit(http::Request request) {
  {
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }
  admitted++;
  if (refusal) co_return *refusal;
  http::Upgrade upgrade;
  upgrade.subprotocol = subprotocol;
  upgrade.session = [this](http::WebSocket socket) { return echo(this, std::move(socket)); };
  co_return upgrade;
}

}  // namespace korvel::server::testkit
