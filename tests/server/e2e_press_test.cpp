// From a device's press to every device's new item state, end to end: the real HTTP server with the
// main router and its WebSocket upgrades, the connection task, and the program's services on a
// migrated database in a temp folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/session/live_deck.hpp"
#include "server/support/http_client.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server {
namespace {

using session::testing::LiveDeck;

nlohmann::json next_event(testkit::WsClient& device) {
  std::optional<std::string> text = device.read_text();
  if (!text) return nlohmann::json();
  return nlohmann::json::parse(*text).at("event");
}

TEST(EndToEnd, APressOnOneDeviceChangesTheItemAndEveryRegisteredDeviceReceivesItsNewState) {
  LiveDeck deck;
  test::TempDir folders;
  const std::unique_ptr<testkit::Serving> serving = deck.serve(folders.path());

  testkit::WsClient phone(serving->port(), "/ws/client");
  phone.send_text(session::testing::register_frame("Phone", std::nullopt, R"({"type":"mobile"})"));
  const nlohmann::json phone_state = next_event(phone);
  ASSERT_EQ(phone_state.value("event", ""), "clientState");
  const std::string uuid = phone_state.at("payload").at("clientUuid");
  EXPECT_EQ(deck.client_row(uuid), std::pair(1, 1));

  testkit::WsClient tablet(serving->port(), "/ws/client");
  tablet.send_text(session::testing::register_frame("Tablet", "known-uuid"));
  ASSERT_EQ(next_event(tablet).value("event", ""), "clientState");

  phone.send_text(session::testing::press_frame(10));
  const std::string expected =
      R"({"event":"itemsState","payload":[{"boardId":1,"col":0,"id":10,"row":0,"state":{"color":null,"icon":null,)"
      R"("id":101,"title":{"align":null,"color":null,"font":null,"size":null,"value":"On"}}}]})";
  EXPECT_EQ(next_event(phone).dump(), expected);
  EXPECT_EQ(next_event(tablet).dump(), expected);
  EXPECT_EQ(deck.stored_state(10), 101);
}

}  // namespace
}  // namespace korvel::server
