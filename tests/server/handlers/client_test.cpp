// The handling of a registered device's input and navigation, over the real client service.

#include "server/handlers/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "server/handlers/registration.hpp"
#include "server/session/live_deck.hpp"
#include "support/log/capture.hpp"

namespace korvel::server::handlers {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using session::testing::LiveDeck;
using Row = std::optional<std::pair<std::int32_t, std::int32_t>>;

TEST(DescribeDevice, KnownTypesAreKeptOthersAreOtherAndTextsAreTrimmedAndCut) {
  using Info = messages::ClientDeviceInfo;
  const std::string forty(40, 'x');
  struct Case {
    std::optional<Info> device;
    DeviceDescription expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"unknown", std::nullopt, std::nullopt}},
      {Info{}, {"other", std::nullopt, std::nullopt}},
      {Info{" \tTABLET\u3000", " iOS 17 ", "Safari"}, {"tablet", "iOS 17", "Safari"}},
      {Info{"phone", "\u00a0 ", ""}, {"other", std::nullopt, std::nullopt}},
      {Info{"SmartTV", forty, "\u00e9" + forty}, {"smarttv", std::string(32, 'x'), "\u00e9" + std::string(31, 'x')}},
      {Info{"x r", std::nullopt, std::nullopt}, {"other", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_device(c.device), c.expected);
  }
}

// The navigator is taken by value so that the coroutine's frame shares ownership of it for as long
// as the call is suspended.
boost::asio::awaitable<domain::Result<void>> open_board(std::shared_ptr<ClientNavigator> navigator, std::int32_t board) {
  co_return co_await navigator->open_board(board);
}

boost::asio::awaitable<domain::Result<void>> go_back(std::shared_ptr<ClientNavigator> navigator) {
  co_return co_await navigator->go_back();
}

TEST(ClientNavigator, NavigatesTheClientItStandsForAndNothingWithoutOne) {
  LiveDeck deck;
  const auto& clients = deck.state->clients.clients;
  auto& rt = *deck.runtime;

  EXPECT_TRUE(rt.run(open_board(ClientNavigator::for_client("known-uuid", clients), 2)));
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 2));
  // Polled instead of read once, so the test does not rely on the announcement being in the
  // journal by the time run returns.
  EXPECT_TRUE(LiveDeck::eventually([&] { return !deck.journal->starting("current_state_changed known-uuid").empty(); }));
  // This is a new navigator, as the one that opened board 2 was a temporary. Going back still
  // finds board 1, so the way back cannot be kept in the navigator itself.
  EXPECT_TRUE(rt.run(go_back(ClientNavigator::for_client("known-uuid", clients))));
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 1));

  // No client, or a connection without one: success, and nobody moves.
  deck.journal->clear();
  // The journal was emptied just above because the earlier moves wrote to it; the final IsEmpty
  // check must cover these two calls only.
  EXPECT_TRUE(rt.run(open_board(ClientNavigator::none(clients), 2)));
  EXPECT_TRUE(rt.run(open_board(
      ClientNavigator::for_connection(state::ConnectionId::generate(), deck.state->registry, clients), 2)));
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 1));
  EXPECT_THAT(deck.journal->all(), IsEmpty());

  // The client service's failure comes back as an Infrastructure error with its text.
  deck.seed("DROP TABLE client;");
  // With its table gone the service cannot succeed. The prefix expected below appears twice
  // because the service's error text, prefix included, becomes the message of a second
  // Infrastructure error.
  domain::Result<void> failed = rt.run(open_board(ClientNavigator::for_client("known-uuid", clients), 2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), domain::DomainErrorKind::Infrastructure);
  EXPECT_TRUE(failed.error().to_string().starts_with("Infrastructure error: Infrastructure error: ")) << failed.error().to_string();
}

// One release of an item and what must follow. The item need not lie on the board the device
// shows: item 20 released while board 4 is open must not move the device.
struct ReturnCase {
  const char* name;
  std::int32_t start_board;  // opened before the release, from board 1
  std::int32_t item;
  std::optional<std::int32_t> moved_to;  // the device goes there during the wait
  bool waits;
  Row row;  // where the device ends
};

boost::asio::awaitable<domain::Result<void>> release(ClientServices services, state::ConnectionId connection,
                                                     std::int32_t item) {
  co_return co_await handle_client_event(services, std::string("known-uuid"), connection, item);
}

// The release returns before the device is sent back; the rest runs detached and stops at the
// deck's timer, which the test holds shut. That gives a fixed point, after the wait has begun and
// before it ends, at which the device can be moved.
TEST(AutoReturn, ADeviceStillShowingAnAutoReturnBoardThatIsNoPageIsSentBackAfterTheWait) {
  const std::vector<ReturnCase> cases = {
      {"an auto-return board", 2, 20, std::nullopt, true, std::pair(1, 1)},
      {"the device moved on during the wait", 2, 20, 4, true, std::pair(1, 4)},
      {"an auto-return board that is a page", 4, 30, std::nullopt, false, std::pair(1, 4)},
      {"a board without auto-return", 1, 10, std::nullopt, false, std::pair(1, 1)},
      {"the device shows another board", 4, 20, std::nullopt, false, std::pair(1, 4)},
  };
  for (const ReturnCase& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDeck deck;
    // Gives board 4 an item to release, for the case where the auto-return board is itself a page.
    deck.seed("INSERT INTO item (id, board_id, row, col) VALUES (30, 4, 0, 0);");
    auto& rt = *deck.runtime;
    const auto& clients = deck.state->clients.clients;
    auto navigator = ClientNavigator::for_client("known-uuid", clients);
    ASSERT_TRUE(rt.run(open_board(navigator, c.start_board)));

    support::log::ScopedCapture capture;
    ASSERT_TRUE(rt.run(release(deck.state->clients, state::ConnectionId::generate(), c.item)));
    if (c.waits) {
      // The wait must have been journalled before the device is moved. Moved earlier, the device
      // could already be off the board at the first check, and the check after the wait would go
      // untested.
      ASSERT_TRUE(LiveDeck::eventually([&] { return !deck.journal->starting("wait 300ms").empty(); }));
      if (c.moved_to) {
        ASSERT_TRUE(rt.run(open_board(navigator, *c.moved_to)));
      }
      deck.timer->open();
      ASSERT_TRUE(LiveDeck::eventually([&] { return deck.client_row("known-uuid") == c.row; }));
    } else {
      // The check found nothing to do; give the detached task time to prove it.
      deck.timer->open();
      // Here the poll is expected to run out, so each case without a wait costs the full 100 ms.
      EXPECT_FALSE(LiveDeck::eventually([&] { return !deck.journal->starting("wait").empty(); },
                                        std::chrono::milliseconds(100)));
    }
    EXPECT_EQ(deck.client_row("known-uuid"), c.row);
    // The detached task has no caller to hand an error to, so the log is where a failure would
    // show.
    EXPECT_FALSE(capture.contains("Auto-return failed: "));
  }
}

boost::asio::awaitable<domain::Result<std::optional<messages::ClientStatePayload>>> state_of(
    const ClientServices& services, std::int32_t client_id) {
  co_return co_await read_client_state(services.snapshot, client_id);
}

TEST(ReadClientState, CarriesTheProfilesStoredStyleAndFailsForAClientThatIsGone) {
  LiveDeck deck;
  // Client 2 uses profile 2, so the style read below has to come from that profile and not from
  // the one "known-uuid" uses.
  deck.seed("INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (2, 'far', 'Far', 2, 3);");
  auto read = deck.runtime->run(state_of(deck.state->clients, 2));
  // Two layers are checked before the double dereference: the Result may hold an error, and the
  // optional inside it may be empty. The reference taken next points into `read`, which must stay
  // alive.
  ASSERT_TRUE(read && *read);
  const messages::ClientStatePayload& state = **read;
  EXPECT_EQ(state.style, (messages::GetStyleDto{2, 4, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, "#123"}));
  EXPECT_EQ(state.layout, (messages::GetLayoutDto{}));
  ASSERT_EQ(state.boards.size(), 1u);
  EXPECT_EQ(state.boards[0].page, (messages::PagePayload{3, 0}));

  auto gone = deck.runtime->run(state_of(deck.state->clients, 9));
  // A client id without a row is an error, not a success holding an empty optional.
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "Client not found: 9");
}

}  // namespace
}  // namespace korvel::server::handlers
