/*
 * Runs the HTTP server on real loopback sockets and checks keep-alive, the body limit, error
 * answers, shutdown and the spreading of connections over executors. Most tests share a fixture
 * whose service echoes the method and body, and can be made to throw or to wait at a gate while
 * the test acts. The last two use a service that answers with the context it ran on, which makes
 * the choice of executor visible to a client.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "server/support/http_client.hpp"
#include "server/support/serving.hpp"
#include "support/async/notify.hpp"
#include "support/log/capture.hpp"
#include "test_support/thread_contexts.hpp"

namespace korvel::http {
namespace {

using namespace std::chrono_literals;

// Answers with what it was sent: "/slow" first waits for the test to open its gate, "/throw" fails.
class ProbeService final : public HttpService {
 public:
  boost::asio::awaitable<Reply> handle(Request& request) override {
    {
      // The lock ends with its block, before the wait at the gate: held across the suspension, it
      // would block status() for as long as the request waits.
      std::lock_guard lock(mutex);
      last_status = request.body_status;
    }
    if (request.path() == "/slow") {
      // Set before waiting, so a test that sees the flag knows its request has reached the
      // handler.
      slow_started = true;
      co_await gate.notified();
    }
    if (request.path() == "/throw") throw std::runtime_error("handler broke");
    co_return Response::text(200, request.method + " " + request.body);
  }

  BodyStatus status() {
    std::lock_guard lock(mutex);
    return last_status;
  }

  support::async::Notify gate;
  std::atomic<bool> slow_started{false};
  std::mutex mutex;
  BodyStatus last_status = BodyStatus::complete;
};

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() {
    ServeOptions options;
    // Small enough for the body test to send one byte over it (1001) and exactly as much as it
    // allows (1000).
    options.body_limit = 1000;
    options.grace = 300ms;
    serving.emplace(runtime, service, options);
  }

  // Members are destroyed in reverse order: the serving goes first, while the runtime it was
  // started on and the service it calls still exist.
  std::shared_ptr<ProbeService> service = std::make_shared<ProbeService>();
  server::testkit::Runtime runtime;
  std::optional<server::testkit::Serving> serving;
};

TEST_F(HttpServerTest, KeepsAConnectionOpenForSeveralRequests) {
  server::testkit::HttpConnection connection(serving->port());
  for (int i = 0; i < 3; ++i) {
    server::testkit::ClientRequest request;
    request.method = "POST";
    request.target = "/x";
    // A different body each round ("n0", "n1", "n2") ties every answer to its own request on the
    // shared connection.
    request.body = "n" + std::to_string(i);
    EXPECT_EQ(connection.request(request).body, "POST n" + std::to_string(i));
  }
  EXPECT_FALSE(connection.closed_by_server(100));
}

TEST_F(HttpServerTest, ABodyOverTheLimitReachesTheServiceAsTooLargeAndEndsTheConnection) {
  server::testkit::HttpConnection connection(serving->port());
  server::testkit::ClientRequest request;
  request.method = "POST";
  request.target = "/x";
  request.body = std::string(1001, 'a');
  server::testkit::ClientResponse r = connection.request(request);
  EXPECT_EQ(r.status, 200u);
  // Nothing follows "POST ", so the handler did run but was given an empty body. The 200 is the
  // service's own: the server leaves the response to an oversized body to it.
  EXPECT_EQ(r.body, "POST ");
  EXPECT_EQ(service->status(), BodyStatus::too_large);
  EXPECT_TRUE(connection.closed_by_server(1000));

  // Within the limit, and announced with Expect: 100-continue, the body is read.
  request.body = std::string(1000, 'b');
  request.headers = {{"Expect", "100-continue"}};
  // This goes by port rather than over the connection above, which the server has just closed.
  EXPECT_EQ(server::testkit::send(serving->port(), request).body, "POST " + request.body);
  EXPECT_EQ(service->status(), BodyStatus::complete);
}

TEST_F(HttpServerTest, AnswersBrokenRequestsAndFailingHandlersWithoutLosingTheServer) {
  EXPECT_EQ(server::testkit::send_raw(serving->port(), "NONSENSE\r\n\r\n").substr(0, 24), "HTTP/1.1 400 Bad Request");
  // Capturing starts after the malformed request, so the single event expected below belongs to
  // the throwing handler.
  support::log::ScopedCapture capture;
  EXPECT_EQ(server::testkit::get(serving->port(), "/throw").status, 500u);
  auto events = capture.find("Request handler failed", "server::http");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("error"), "handler broke");
  EXPECT_EQ(server::testkit::get(serving->port(), "/fine").status, 200u);
}

TEST_F(HttpServerTest, ShutdownLetsARequestInHandFinishThenClosesItsConnection) {
  // The client blocks until the gate opens, so it needs a thread of its own. The port is read
  // here, on the test's thread, before that thread starts.
  auto answer = std::async(std::launch::async, [port = serving->port()] { return server::testkit::get(port, "/slow"); });
  while (!service->slow_started) std::this_thread::sleep_for(2ms);
  // Stopping runs on another thread too, leaving this one free to open the gate that the request
  // in hand is waiting for.
  auto stopped = std::async(std::launch::async, [this] { return serving->stop(); });
  // The server tells its connections to go away right after it closes its acceptor, so once a
  // connect is refused the request in hand is known to finish under shutdown. A fixed pause
  // here let a loaded machine answer before the stop had begun.
  for (;;) {
    // Each round needs a new socket, since one that has connected cannot connect again; leaving
    // the scope closes it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::make_address("127.0.0.1"), serving->port()}, ec);
    if (ec) break;
    std::this_thread::sleep_for(2ms);
  }
  service->gate.notify_one();
  server::testkit::ClientResponse r = answer.get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "GET ");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(stopped.get(), std::nullopt);
}

// Answers with the index of the context its request was handled on, or "elsewhere".
class WhereService final : public HttpService {
 public:
  // Only a reference is kept, so the contexts must outlive the service; both tests declare them
  // first.
  explicit WhereService(test_support::ThreadContexts& contexts) : contexts_(contexts) {}
  boost::asio::awaitable<Reply> handle(Request&) override {
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
      // True only on a thread that is running this context at the moment. A request handled on the
      // server's own runtime in the next test would match none and answer "elsewhere".
      if (contexts_.context(i).get_executor().running_in_this_thread()) co_return Response::text(200, std::to_string(i));
    }
    co_return Response::text(200, "elsewhere");
  }

 private:
  test_support::ThreadContexts& contexts_;
};

TEST(HttpServerConnectionExecutors, SpreadsTheAcceptedConnectionsOverThemInTurn) {
  test_support::ThreadContexts contexts(2);
  server::testkit::Runtime runtime;
  ServeOptions options;
  options.connection_executors = contexts.executors();
  server::testkit::Serving serving(runtime, std::make_shared<WhereService>(contexts), options);
  std::vector<std::string> answered;
  // The requests go one after another, each by port alone, so the order of acceptance is fixed:
  // four connections over two executors give 0, 1, 0, 1.
  for (int i = 0; i < 4; ++i) answered.push_back(server::testkit::get(serving.port(), "/").body);
  EXPECT_EQ(answered, (std::vector<std::string>{"0", "1", "0", "1"}));
  EXPECT_EQ(serving.stop(), std::nullopt);
}

// The server's own context may be busy with other work for as long as it likes: the connections'
// contexts accept their connections themselves.
TEST(HttpServerConnectionExecutors, AcceptWhileTheServersOwnContextIsHeld) {
  test_support::ThreadContexts contexts(3);
  ServeOptions options;
  // Context 0 belongs to the server alone and is left out here, so an answer of "0" would show a
  // connection handled on the wrong one.
  options.connection_executors = {contexts.context(1).get_executor(), contexts.context(2).get_executor()};
  // Port 0 lets the system pick a free port, which is read back below.
  auto server = HttpServer::bind(contexts.context(0).get_executor(), "127.0.0.1", 0,
                                 std::make_shared<WhereService>(contexts), options);
  ASSERT_TRUE(server.has_value());
  const std::uint16_t port = server->port();
  auto [stop, stopped] = support::async::make_oneshot<std::monostate>();
  // Queued on context 0 ahead of the task that blocks it, so the server's start comes first. The
  // future later delivers what serve returned.
  auto served = boost::asio::co_spawn(contexts.context(0), server->serve(std::move(stopped)), boost::asio::use_future);

  std::promise<void> release;
  std::promise<void> holding;
  boost::asio::post(contexts.context(0), [&release, &holding] {
    holding.set_value();
    release.get_future().wait();
  });
  // Without this wait the clients could be answered before context 0 is really blocked, and the
  // test would prove nothing.
  holding.get_future().wait();
  auto answered = std::async(std::launch::async, [port] {
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i) bodies.push_back(server::testkit::get(port, "/").body);
    return bodies;
  });
  // Bounded only so that a server that cannot accept fails the test instead of hanging it.
  const bool in_time = answered.wait_for(20s) == std::future_status::ready;
  // Released before the assertion: a failed ASSERT leaves the function, and the destructor of a
  // future from std::async waits for its thread, which may need context 0 to finish.
  release.set_value();
  ASSERT_TRUE(in_time) << "no connection was accepted while the server's own context was held";
  EXPECT_EQ(answered.get(), (std::vector<std::string>{"1", "2", "1", "2"}));

  // Sent only after the release, because serve runs on context 0 and cannot react while that is
  // blocked.
  stop.send(std::monostate{});
  ASSERT_EQ(served.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(served.get(), std::nullopt);
  // Every listener is closed with the server.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket probe(io);
  boost::system::error_code refused;
  probe.connect({boost::asio::ip::make_address("127.0.0.1"), port}, refused);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace korvel::http
