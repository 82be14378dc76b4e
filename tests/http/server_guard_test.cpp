// The main server's defences against peers that hold connections: request heads that never end,
// idle keep-alive connections, floods past the connection caps, and the end of a WebSocket whose
// peer drops its TCP right after its close frame.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "http/server.hpp"
#include "server/support/http_client.hpp"
#include "server/support/serving.hpp"
#include "support/log/capture.hpp"

namespace korvel::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Answers every request with 200 "ok"; "/ws" becomes a WebSocket whose first frame is reported.
class GuardService final : public HttpService {
 public:
  asio::awaitable<Reply> handle(Request& request) override {
    if (request.path() != "/ws") co_return Response::text(200, "ok");
    Upgrade upgrade;
    upgrade.session = [this](WebSocket socket) { return report_first_frame(this, std::move(socket)); };
    co_return upgrade;
  }

  static asio::awaitable<void> report_first_frame(GuardService* self, WebSocket socket) {
    WebSocket::Frame frame = co_await socket.read();
    self->first_frame.set_value(frame.kind);
  }

  std::promise<WebSocket::FrameKind> first_frame;
};

// A peer on a raw socket that the test drives byte by byte.
class BytePeer {
 public:
  explicit BytePeer(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // False once the server has closed the connection (or reset it).
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec && !closed_by_server(0);
  }
  // True when the server closed the connection within `ms` milliseconds, with nothing sent first.
  bool closed_by_server(int ms) {
    pollfd fd{socket_.native_handle(), POLLIN, 0};
    if (::poll(&fd, 1, ms) <= 0) return false;
    char byte;
    return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK) <= 0;
  }
  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

class GuardedServerTest : public ::testing::Test {
 protected:
  void start(ServeOptions options) { serving.emplace(runtime, service, options); }
  std::uint16_t port() const { return serving->port(); }

  std::shared_ptr<GuardService> service = std::make_shared<GuardService>();
  server::testkit::Runtime runtime;
  std::optional<server::testkit::Serving> serving;
};

TEST_F(GuardedServerTest, ARequestHeadThatDoesNotArriveInTimeEndsTheConnectionHoweverSlowlyItTrickles) {
  ServeOptions options;
  options.head_timeout = 300ms;
  options.idle_timeout = 5s;
  start(options);
  struct Case {
    std::string name;
    std::string sent_at_once;
    bool trickle;  // one more header byte every 20 ms
  };
  const std::vector<Case> cases = {
      {"silent", "", false},
      {"half a head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
      {"one byte at a time", "GET / HTTP/1.1\r\nX-Slow: ", true},
  };
  for (const Case& c : cases) {
    BytePeer peer(port());
    const auto started = SteadyClock::now();
    bool open = c.sent_at_once.empty() || peer.send(c.sent_at_once);
    while (open && SteadyClock::now() - started < 5s) {
      if (c.trickle) {
        open = peer.send("a") && !peer.closed_by_server(20);
      } else {
        open = !peer.closed_by_server(50);
      }
    }
    const auto took = SteadyClock::now() - started;
    EXPECT_FALSE(open) << c.name;
    EXPECT_GE(took, 250ms) << c.name;
    EXPECT_LT(took, 3s) << c.name;
  }
}

TEST_F(GuardedServerTest, AKeepAliveConnectionIsClosedOnceItHasBeenIdleForItsTime) {
  ServeOptions options;
  options.head_timeout = 200ms;  // shorter than the idle time: it does not apply between requests
  // Well above the 400 ms looked at below: a loaded machine may read an answer late, and the idle
  // time runs from the answer's write.
  options.idle_timeout = 1500ms;
  start(options);
  server::testkit::HttpConnection connection(port());
  server::testkit::ClientRequest request;
  EXPECT_EQ(connection.request(request).status, 200u);
  EXPECT_FALSE(connection.closed_by_server(400));
  EXPECT_EQ(connection.request(request).status, 200u);  // a new request starts the idle time again
  EXPECT_FALSE(connection.closed_by_server(400));
  EXPECT_TRUE(connection.closed_by_server(4000));
}

TEST_F(GuardedServerTest, AtTheCapTheOldestIdleConnectionMakesRoomAndTheOthersKeepWorking) {
  ServeOptions options;
  options.caps = ConnectionCaps{.total = 3, .per_address = 1};  // loopback peers: the total only
  start(options);
  std::vector<std::unique_ptr<server::testkit::HttpConnection>> held;
  server::testkit::ClientRequest request;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<server::testkit::HttpConnection>(port()));
    ASSERT_EQ(held.back()->request(request).status, 200u);
  }
  // All three are idle keep-alives: a new connection is served, and the oldest one is closed for it.
  server::testkit::HttpConnection next(port());
  EXPECT_EQ(next.request(request).status, 200u);
  EXPECT_TRUE(held[0]->closed_by_server(2000));
  EXPECT_EQ(held[1]->request(request).status, 200u);
  EXPECT_EQ(held[2]->request(request).status, 200u);
}

TEST_F(GuardedServerTest, APeerDroppingItsTcpRightAfterItsCloseFrameEndsTheWebSocketAsClosed) {
  start(ServeOptions{});
  BytePeer peer(port());
  ASSERT_TRUE(peer.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  asio::streambuf answer;
  asio::read_until(peer.socket(), answer, "\r\n\r\n");
  ASSERT_EQ(std::string(static_cast<const char*>(answer.data().data()), 12), "HTTP/1.1 101");
  // A masked close frame with code 1000 (mask 0: the payload goes as it is), then a reset at once.
  const std::string close_frame("\x88\x82\x00\x00\x00\x00\x03\xe8", 8);
  asio::write(peer.socket(), asio::buffer(close_frame));
  ::linger reset{1, 0};
  ::setsockopt(peer.socket().native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  peer.socket().close();
  auto first = service->first_frame.get_future();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), WebSocket::FrameKind::closed);
}

}  // namespace
}  // namespace korvel::http
