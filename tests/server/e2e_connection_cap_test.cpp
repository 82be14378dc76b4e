// The main server's connection cap with real loopback sockets: idle connections that fill it make
// room for a device, which gets in, registers and reads its state as if they were not there.

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/limits.hpp"
#include "server/session/live_deck.hpp"
#include "server/support/http_client.hpp"
#include "test_support/slowdown.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using session::testing::LiveDeck;

constexpr std::size_t idle_connections = 2000;

// Enough descriptors for the idle peers and the server's side of them.
bool enough_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = 2 * idle_connections + http::max_open_connections + 256;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Waits until `wanted` of the sockets have been closed by the server, or `limit` has passed.
void evicted_by_server(const std::vector<std::unique_ptr<tcp::socket>>& sockets, std::size_t wanted,
                       std::chrono::steady_clock::duration limit) {
  std::vector<pollfd> waits;
  waits.reserve(sockets.size());
  for (const auto& socket : sockets) waits.push_back(pollfd{socket->native_handle(), POLLIN | POLLRDHUP, 0});
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::poll(waits.data(), waits.size(), 0) < 0) return;
    const auto closed = static_cast<std::size_t>(
        std::count_if(waits.begin(), waits.end(), [](const pollfd& wait) { return wait.revents != 0; }));
    if (closed >= wanted || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ConnectionCap, TwoThousandIdleLoopbackConnectionsDoNotKeepADeviceFromRegistering) {
  if (!enough_descriptors()) GTEST_SKIP() << "the process may not open enough descriptors";
  LiveDeck deck;
  test::TempDir folders;
  http::ServeOptions options;
  options.head_timeout = http::request_head_timeout;
  options.idle_timeout = http::keep_alive_idle_timeout;
  options.caps = http::ConnectionCaps{};
  const std::unique_ptr<testkit::Serving> serving = deck.serve(folders.path(), nullptr, options);

  // Connected and silent: each holds a place with its head unfinished.
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  idle.reserve(idle_connections);
  for (std::size_t i = 0; i < idle_connections; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(io));
    idle.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), serving->port()));
  }

  // The server takes the idle ones in first, closing the oldest each time past the cap; the device's
  // time counts once it has (or once it is clear that it will not), so that the bound below is about
  // the device's own way in rather than how fast an instrumented build accepts 2,000 sockets.
  evicted_by_server(idle, idle_connections - http::max_open_connections, test::slowed(std::chrono::seconds(10)));

  const auto start = std::chrono::steady_clock::now();
  testkit::WsClient device(serving->port(), "/ws/client");
  device.send_text(session::testing::register_frame("Phone"));
  const std::optional<std::string> text = device.read_text();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(text) << "the device was closed";
  EXPECT_EQ(nlohmann::json::parse(*text).at("event").value("event", ""), "clientState");
  // Without room made, the device would wait for idle heads to time out (10 s, however slow the build).
  EXPECT_LT(took, test::slowed(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace korvel::server
