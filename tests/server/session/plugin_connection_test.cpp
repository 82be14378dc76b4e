// Plugin processes on their connection tasks: the grant checks at admission, the retirement of an
// older connection, and what the end of a connection undoes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/session/live_deck.hpp"
#include "support/log/capture.hpp"

namespace korvel::server::session {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeSocket;
using testing::LiveDeck;
using testing::authenticated;
using testing::shapes;
using Lines = std::vector<std::string>;

// Runs plugin connections over a LiveDeck and checks each outcome in up to three records: what the
// FakeSocket was sent, the lines in the deck's journal, and the captured log. The stored value
// "volume" of "clock" is a marker that shows whether the end of a connection cleared the plugin's
// values. Connection tasks run beside the test body, so a test polls for a condition or waits for
// a task's future before it asserts. This limit bounds the waits on futures, so a task that never
// ends fails the assertion.
constexpr auto in_time = std::chrono::seconds(5);

// Sets the value straight in the store, not through a plugin frame, so it adds no journal line to
// the ones the tests count.
void publish(LiveDeck& deck) { deck.state->variables->set("clock", "volume", domain::JsonValue(3)); }
bool published(LiveDeck& deck) { return deck.state->variables->get("clock", "volume").has_value(); }

// The connection id in a "<Role> connected: <id>" line, in connection order.
Lines connected_ids(const support::log::ScopedCapture& capture) {
  Lines out;
  for (const auto& event : capture.events()) {
    const auto at = event.message.find(" connected: ");
    // The leading space keeps "disconnected: " from matching, and 12 is the length of " connected:
    // ". In "Plugin connected: 7" the match is at 6, so the id starts at 18.
    if (at != std::string::npos) out.push_back(event.message.substr(at + 12));
  }
  return out;
}

TEST(PluginConnection, AReconnectRetiresTheOlderConnectionWhoseEndThenLeavesThePluginAlone) {
  LiveDeck deck;
  support::log::ScopedCapture capture;
  const state::PluginIdentity identity = deck.plugin_identity();
  auto first = std::make_shared<FakeSocket>();
  auto first_task = deck.connect(first, identity);
  // The first connection must be admitted before the second starts; this fixes which is older and
  // makes ids[0] the first one's.
  ASSERT_TRUE(LiveDeck::eventually([&] { return authenticated(*first); }));
  publish(deck);

  auto second = std::make_shared<FakeSocket>();
  auto second_task = deck.connect(second, identity);
  ASSERT_TRUE(LiveDeck::eventually([&] { return authenticated(*second); }));
  // Once the task has ended its cleanup is over, so a missing "disconnected" line below means it
  // was skipped, not merely late.
  ASSERT_EQ(first_task.wait_for(in_time), std::future_status::ready);
  EXPECT_THAT(shapes(*first), ElementsAre("authenticated", "close:4001 SessionReplaced", "abort"));

  const Lines ids = connected_ids(capture);
  ASSERT_EQ(ids.size(), 2u);
  const auto replaced = capture.find("Plugin Connection replaced", "server::socket");
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].field("connection_id"), ids[1]);
  EXPECT_EQ(replaced[0].field("replaced_connection_id"), ids[0]);
  // The older connection's end was no longer the plugin's: no disconnection, values kept.
  const std::string generation = std::to_string(identity.spawn_generation);
  // Both connections share one identity and so one generation; the generation alone could not tell
  // the older from the newer.
  EXPECT_THAT(deck.journal->all(), ElementsAre("connected clock " + generation, "connected clock " + generation));
  EXPECT_TRUE(published(deck));

  // The newer connection's frames are still its plugin's.
  second->push_frame(R"({"type":"event","event":{"event":"setVariable","key":"k","payload":1}})");
  // The third line is the event, after the two "connected" lines.
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.journal->all().size() == 3; }));
  EXPECT_EQ(deck.journal->all().back(), "event clock " + ids[1]);

  second->end_reading();
  ASSERT_EQ(second_task.wait_for(in_time), std::future_status::ready);
  EXPECT_EQ(deck.journal->all().back(), "disconnected clock " + generation);
  EXPECT_FALSE(published(deck));
}

TEST(PluginConnection, ANewcomerWithARevokedGrantIsRefusedAndLeavesTheLiveConnectionInPlace) {
  LiveDeck deck;
  support::log::ScopedCapture capture;
  const state::PluginIdentity stale = deck.plugin_identity();
  const state::PluginIdentity current = deck.plugin_identity();  // a respawn: the earlier grant is gone
  auto live = std::make_shared<FakeSocket>();
  auto live_task = deck.connect(live, current);
  ASSERT_TRUE(LiveDeck::eventually([&] { return authenticated(*live); }));

  auto late = std::make_shared<FakeSocket>();
  auto late_task = deck.connect(late, stale);
  ASSERT_EQ(late_task.wait_for(in_time), std::future_status::ready);
  EXPECT_THAT(shapes(*late), ElementsAre("close:4004 RevokedGrant"));
  EXPECT_EQ(capture.find("Plugin grant was revoked before connection admission", "server::socket").size(), 1u);
  EXPECT_EQ(connected_ids(capture).size(), 1u);

  // The live connection was neither closed nor displaced.
  live->push_frame(R"({"type":"request","requestId":"r-9","event":{"event":"getPluginSettings"}})");
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.journal->starting("settings request").size() == 1; }));
  EXPECT_THAT(shapes(*live), ElementsAre("authenticated"));
  EXPECT_THAT(deck.journal->starting("disconnected"), IsEmpty());
  live->end_reading();
  ASSERT_EQ(live_task.wait_for(in_time), std::future_status::ready);
}

TEST(PluginConnection, APluginWhoseProcessTheRuntimeDoesNotKnowIsRefusedAndItsValuesCleared) {
  LiveDeck deck;
  support::log::ScopedCapture capture;
  // Set before any connection exists, so only the refused admission can account for its removal.
  publish(deck);
  // The grant itself is valid here; the refusal comes from the plugin events, and the socket still
  // gets the same close code as for a revoked grant.
  deck.plugin_events->refuse = true;
  const state::PluginIdentity identity = deck.plugin_identity();
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket, identity);
  ASSERT_EQ(task.wait_for(in_time), std::future_status::ready);
  EXPECT_THAT(shapes(*socket), ElementsAre("close:4004 RevokedGrant"));
  const auto warned = capture.find("Authenticated Plugin connection did not match a live process",
                                   "application::services::plugin_service");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("spawn_generation"), std::to_string(identity.spawn_generation));
  EXPECT_EQ(warned[0].field("error"), "Infrastructure error: no live process");
  EXPECT_FALSE(published(deck));
  // No connection may stay registered for the plugin after a refusal at this late step.
  EXPECT_EQ(deck.runtime->run(deck.state->auth->live_plugin_connection("clock")), std::nullopt);
}

TEST(PluginConnection, AProtocolBreachClosesWith1008AfterWhatWasQueued) {
  LiveDeck deck;
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket, deck.plugin_identity());
  // Pushed without waiting for admission, so "authenticated" may still be queued when the breach
  // is found; it must be written before the close.
  socket->push_frame("not json");
  ASSERT_EQ(task.wait_for(in_time), std::future_status::ready);
  EXPECT_THAT(shapes(*socket), ElementsAre("authenticated", "close:1008 PolicyViolation", "abort"));
  // This connection had been admitted, so its end is announced once, even though a breach caused
  // it.
  EXPECT_EQ(deck.journal->starting("disconnected").size(), 1u);
}

}  // namespace
}  // namespace korvel::server::session
