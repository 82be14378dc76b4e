// A device that stops reading, on a real socket with small buffers, while another device keeps
// pressing: the program's real HTTP server, connection tasks and services over a migrated database.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include "server/session/live_deck.hpp"
#include "server/support/http_client.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using session::testing::LiveDeck;

// A device whose receive buffer is a few kilobytes: once registered it never reads again, so what
// the server sends it piles up on the server's side.
class StalledDevice {
 public:
  explicit StalledDevice(std::uint16_t port) {
    tcp::socket& socket = ws_.next_layer();
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws/client");
    ws_.text(true);
    ws_.write(asio::buffer(session::testing::register_frame("Stalled")));
    beast::flat_buffer buffer;
    ws_.read(buffer);
    const nlohmann::json state = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    uuid = state.at("event").at("payload").at("clientUuid");
  }

  std::string uuid;

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_{io_};
};

TEST(EndToEnd, ADeviceThatStopsReadingIsDroppedWithinABoardsWorthWhileTheOthersKeepBeingAnswered) {
  support::log::ScopedCapture capture;
  LiveDeck deck;
  test::TempDir folders;
  const std::unique_ptr<testkit::Serving> serving = deck.serve(folders.path());

  StalledDevice stalled(serving->port());
  testkit::WsClient phone(serving->port(), "/ws/client");
  phone.send_text(session::testing::register_frame("Phone", "known-uuid"));
  ASSERT_TRUE(phone.read_text().has_value());  // its clientState

  // Each press is answered to the phone before the next goes out; the stalled device's share of the
  // pushes waits on the server until its bound is passed. Well before the old bound of 4,096 queued
  // texts, the stalled device must be gone.
  constexpr int most_presses = 2000;
  int presses = 0;
  bool dropped = false;
  while (presses < most_presses && !dropped) {
    phone.send_text(session::testing::press_frame(10));
    ++presses;
    std::optional<std::string> answer = phone.read_text();
    ASSERT_TRUE(answer.has_value()) << "press " << presses << " was not answered";
    ASSERT_NE(answer->find("itemsState"), std::string::npos) << *answer;
    dropped = capture.contains("Outbound queue full, dropping the connection");
  }
  EXPECT_TRUE(dropped) << "still connected after " << presses << " presses";
  EXPECT_GE(presses, 200) << "dropped before its bound";
  // The warning names the socket's peer, whose address its rate limit is kept by.
  auto warnings = capture.find("Outbound queue full, dropping the connection", "server::session::broadcaster");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field("peer").value_or("").starts_with("127.0.0.1:")) << *warnings[0].field("peer");

  EXPECT_TRUE(LiveDeck::eventually([&] {
    const std::set<std::string> connected = deck.state->registry->client_uuids();
    return !connected.contains(stalled.uuid) && connected.contains("known-uuid");
  }));
  // The phone carries on after the drop.
  phone.send_text(session::testing::press_frame(10));
  std::optional<std::string> after = phone.read_text();
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->find("itemsState"), std::string::npos);
}

}  // namespace
}  // namespace korvel::server
