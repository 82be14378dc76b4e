/*
 * Checks the client state service, which keeps the stored selection of client, profile and board
 * in step with the selected client's row and its history. A test puts a selection, calls the port
 * and compares what was stored, where the client ended up and what was announced. Moves are
 * committed to the database before the selection is saved, so the failure tests look at both sides
 * separately. Putting a selection does not count as a save, which is why a count of zero shows
 * that the service wrote nothing.
 */
#include "application/services/client_state_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "application/client_navigation/desktop_navigator.hpp"
#include "application/services/client_deck.hpp"
#include "support/async/locked.hpp"

namespace korvel::application::services {
namespace {

using domain::DomainError;
using domain::Selection;
using Calls = std::vector<std::string>;

using test_deck::none;

// Reports a failure without ending the test, so the comparisons after it still run and show the
// state that was reached. The error is read only when the check fails, as a successful result has
// none.
void expect_ok(const domain::Result<void>& result) { EXPECT_TRUE(result) << result.error().to_string(); }

// The deck with the service behind its lock and the port over it.
struct StateDeck : test_deck::ClientDeck {
  // Built from the base deck's members, which exist by then. The port below wraps this handle and
  // therefore has to stay declared after it.
  support::async::Locked<ClientStateService> service = support::async::make_locked<ClientStateService>(
      clients, profiles, boards, navigation, reads, selection, notifier());
  LockedClientState port{service};
};

class ClientStateServiceTest : public ::testing::Test, public StateDeck {};

// A stored selection before and after restoring, with the number of saves that should take.
struct RestoreCase {
  const char* name;
  const char* extra_sql;
  Selection stored;
  Selection expected;
  int saves;
};

// The client's row wins over what was stored: client 1 stands on (1, 1), so {1, 2, 4} becomes {1,
// 1, 1}. Client 7 does not exist, so client 2 is taken with its own place, giving {2, 2, 4}. With
// no clients a stale client id clears all three fields, while a selection that names no client
// keeps its profile and board and is not saved.
TEST(ClientStateCases, RestoringTheSelectionRereadsOrReplacesTheClient) {
  const std::vector<RestoreCase> cases{
      {"the selected client shows another board now", "", {1, 2, 4}, {1, 1, 1}, 1},
      {"a deleted client gives way to the newest", "", {7, 1, 2}, {2, 2, 4}, 1},
      {"nobody selected, the newest is taken", "", {none, 1, 2}, {2, 2, 4}, 1},
      {"no client left clears everything", "DELETE FROM client;", {7, 1, 2}, {none, none, none}, 1},
      {"nobody selected and nobody there: untouched", "DELETE FROM client;", {none, 1, 2}, {none, 1, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateDeck deck;
    deck.seed(c.extra_sql);
    deck.selection->put(c.stored);
    expect_ok(deck.pools.run(deck.port.restore_selection()));
    EXPECT_EQ(deck.selection->load(), c.expected);
    EXPECT_EQ(deck.selection->saves(), c.saves);
  }
}

// Like the restore cases, but the result must also be a usable profile and board, or else an
// error.
struct EnsureCase {
  const char* name;
  const char* extra_sql;
  Selection stored;
  Selection expected;
  std::optional<std::string> error;
};

// Deleting the clients leaves the stored profile and board as the only input. In {none, 1, 4}
// board 4 is not of profile 1, so the profile stays and its first page, board 1, is taken. A
// missing profile 9 falls back to profile 1. For {7, 1, 2} the vanished client clears the
// selection first, so the result is {none, 1, 1} although board 2 was valid.
TEST(ClientStateCases, EnsuringTheStateRepairsAnInvalidProfileOrBoard) {
  const std::vector<EnsureCase> cases{
      {"a valid selection stays", "DELETE FROM client;", {none, 2, 5}, {none, 2, 5}, none},
      {"a board of another profile", "DELETE FROM client;", {none, 1, 4}, {none, 1, 1}, none},
      {"a missing profile", "DELETE FROM client;", {none, 9, 1}, {none, 1, 1}, none},
      {"no profile or board at all", "DELETE FROM client;", {none, none, none}, {none, 1, 1}, none},
      {"no clients: the cleared selection is filled", "DELETE FROM client;", {7, 1, 2}, {none, 1, 1}, none},
      {"a client keeps its own valid place", "", {1, 1, 1}, {1, 1, 1}, none},
      {"no profile to fall back on",
       "DELETE FROM client; DELETE FROM profile;",
       {none, 1, 2},
       {none, 1, 2},
       "No fallback profile available"},
      {"the first profile has no page",
       "DELETE FROM client; DELETE FROM page WHERE board_id IN (1, 2);",
       {none, 9, 9},
       {none, 9, 9},
       "No fallback board available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateDeck deck;
    deck.seed(c.extra_sql);
    deck.selection->put(c.stored);
    auto ensured = deck.pools.run(deck.port.ensure_current_state());
    if (c.error) {
      ASSERT_FALSE(ensured);
      EXPECT_EQ(ensured.error().to_string(), *c.error);
    } else {
      expect_ok(ensured);
    }
    // Checked after failures too: the error cases expect exactly what was stored, so a failed
    // repair must not leave a half-changed selection.
    EXPECT_EQ(deck.selection->load(), c.expected);
  }
}

// One board change, seen from the selection, from client 1's row and from the announcements.
struct BoardCase {
  const char* name;
  std::optional<std::uint32_t> client;
  std::uint32_t board;
  // True for a choice made in the desktop window, false for a board opened the way a run does it.
  // The two differ only when the board belongs to another profile.
  bool select_board;
  Selection expected;
  std::pair<std::int32_t, std::int32_t> client_row;
  Calls calls;
};

// Opened as by a run, board 4 takes client 1 along to (2, 4) and the selection becomes {1, 2, 4}.
// Chosen in the window, only the selected board changes, to {1, 1, 4}; the client stays and its
// state is not announced. Without a client the profile is taken from the board, and for the
// unknown board 99 the old profile stays beside the stored 99.
TEST(ClientStateCases, SettingTheBoardMovesTheSelectedClientAndAnnounces) {
  const std::vector<BoardCase> cases{
      {"a board of the client's profile",
       1,
       2,
       false,
       {1, 1, 2},
       {1, 2},
       {"current_state_changed(c1)", "clients_changed()"}},
      {"chosen in the desktop window, same profile",
       1,
       3,
       true,
       {1, 1, 3},
       {1, 3},
       {"current_state_changed(c1)", "clients_changed()"}},
      {"opened by a run in another profile",
       1,
       4,
       false,
       {1, 2, 4},
       {2, 4},
       {"current_state_changed(c1)", "clients_changed()"}},
      {"chosen in the desktop window in another profile", 1, 4, true, {1, 1, 4}, {1, 1}, {"clients_changed()"}},
      {"no client, a board of another profile", none, 4, true, {none, 2, 4}, {1, 1}, {"clients_changed()"}},
      {"no client, a board that does not exist", none, 99, false, {none, 1, 99}, {1, 1}, {"clients_changed()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateDeck deck;
    deck.selection->put({c.client, 1, 1});
    expect_ok(deck.pools.run(deck.port.set_current_board_id(c.board, c.select_board)));
    EXPECT_EQ(deck.selection->load(), c.expected);
    EXPECT_EQ(deck.client_row(1), c.client_row);
    // Here the client's own state is announced before the client list, the reverse of the order in
    // the client service.
    EXPECT_EQ(deck.announced(), c.calls);
  }
}

TEST_F(ClientStateServiceTest, ChoosingAPageInTheDesktopWindowStartsTheHistoryAfresh) {
  selection->put({1, 1, 1});
  expect_ok(pools.run(port.set_current_board_id(3, false)));
  // Leaving board 1 put it on the history, as the place to return to.
  EXPECT_EQ(history_of("c1"), std::vector<std::uint32_t>{1});
  // Board 2 is a page and the flag marks a choice in the window; together they empty the history
  // instead of adding board 3 to it.
  expect_ok(pools.run(port.set_current_board_id(2, true)));
  EXPECT_TRUE(history_of("c1").empty());
}

// One profile change, with client 1's row as the check on who moved.
struct ProfileCase {
  const char* name;
  std::optional<std::uint32_t> client;
  std::uint32_t profile;
  Selection expected;
  std::pair<std::int32_t, std::int32_t> client_row;
  Calls calls;
};

// Profile 2 starts on board 4, so client 1 goes to (2, 4). Profile 9 has no page to start on: the
// selection takes the profile, keeps board 3, and the client stays put unannounced. A switch
// announces the client's state but not the client list, unlike a board change.
TEST(ClientStateCases, SettingTheProfileStartsOnItsFirstPage) {
  const std::vector<ProfileCase> cases{
      {"the selected client switches", 1, 2, {1, 2, 4}, {2, 4}, {"current_state_changed(c1)"}},
      {"no client selected", none, 2, {none, 2, 4}, {1, 1}, {}},
      {"a profile without pages moves nobody", 1, 9, {1, 9, 3}, {1, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateDeck deck;
    // Board 3 is no first page, so a result that still shows it proves that the board was kept and
    // not looked up.
    deck.selection->put({c.client, 1, 3});
    expect_ok(deck.pools.run(deck.port.set_current_profile_id(c.profile)));
    EXPECT_EQ(deck.selection->load(), c.expected);
    EXPECT_EQ(deck.client_row(1), c.client_row);
    EXPECT_EQ(deck.announced(), c.calls);
  }
}

TEST_F(ClientStateServiceTest, GoingBackReturnsToThePreviousBoardAndReportsIt) {
  selection->put({1, 1, 1});
  expect_ok(pools.run(port.set_current_board_id(3, false)));
  auto state = pools.run(port.get_client_state());
  ASSERT_TRUE(state) << state.error().to_string();
  // The last field is the board that going back would lead to, here board 1 from the history.
  EXPECT_EQ(*state, (ClientState{1, 1, 3, 1}));
  announced();

  expect_ok(pools.run(port.go_back()));
  EXPECT_EQ(selection->load(), (Selection{1, 1, 1}));
  EXPECT_EQ(client_row(1), std::pair(1, 1));
  // The journal is cumulative: the first pair comes from opening board 3, the second from going
  // back.
  EXPECT_EQ(announced(), (Calls{"current_state_changed(c1)", "clients_changed()", "current_state_changed(c1)",
                                "clients_changed()"}));
  state = pools.run(port.get_client_state());
  ASSERT_TRUE(state);
  // The return used up the single history entry, so nothing is left to go back to.
  EXPECT_EQ(state->back_board_id, none);
}

TEST_F(ClientStateServiceTest, GoingBackWithoutAClientOrWithNowhereToGoChangesNothing) {
  // The first profile still has its pages at this point, so the missing client is the only reason
  // for nothing to happen.
  selection->put({none, 1, 3});
  expect_ok(pools.run(port.go_back()));
  // Client 1 shows a profile without pages: going back has no target.
  seed("DELETE FROM page WHERE board_id IN (1, 2);");
  selection->put({1, 1, 3});
  expect_ok(pools.run(port.go_back()));
  // Covers both attempts, since neither put is counted.
  EXPECT_EQ(selection->saves(), 0);
  EXPECT_TRUE(announced().empty());
}

// Reading the state repairs nothing. A missing profile or board is an error, but a client that
// does not exist is reported as stored, merely without a board to go back to.
TEST_F(ClientStateServiceTest, TheClientStateNeedsAProfileAndABoard) {
  selection->put({1, none, 1});
  auto missing = pools.run(port.get_client_state());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Current state unavailable: profile or board not set");

  selection->put({7, 1, 2});  // client 7 does not exist
  auto state = pools.run(port.get_client_state());
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_EQ(*state, (ClientState{7, 1, 2, none}));
}

// Clearing the client also clears profile and board. Choosing client 2 takes both from its row,
// (2, 4). No client moves in either case, so nothing is announced.
TEST_F(ClientStateServiceTest, SettingNoClientClearsTheSelection) {
  selection->put({1, 1, 1});
  expect_ok(pools.run(port.set_current_client_id(none)));
  EXPECT_EQ(selection->load(), (Selection{none, none, none}));
  expect_ok(pools.run(port.set_current_client_id(2)));
  EXPECT_EQ(selection->load(), (Selection{2, 2, 4}));
  EXPECT_TRUE(announced().empty());
}

// A committed move reaches the devices even when the selection cannot be saved afterwards; the
// stored selection keeps its old value and the failure is reported.
TEST_F(ClientStateServiceTest, ACommittedMoveIsAnnouncedWhenTheSaveFails) {
  const DomainError refused = DomainError::infrastructure("store is read-only");
  selection->put({1, 1, 1});
  // From here on the service's saves are refused. Putting a selection directly still works, which
  // the last step relies on.
  selection->fail_with(refused);

  auto opened = pools.run(port.set_current_board_id(2, false));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), refused);
  EXPECT_EQ(client_row(1), std::pair(1, 2));
  EXPECT_EQ(selection->load(), (Selection{1, 1, 1}));
  EXPECT_EQ(announced(), (Calls{"current_state_changed(c1)", "clients_changed()"}));

  // The stored selection still says board 1 while the row is on board 2; the switch goes ahead
  // from there and commits before its own save fails.
  auto switched = pools.run(port.set_current_profile_id(2));
  ASSERT_FALSE(switched);
  EXPECT_EQ(client_row(1), std::pair(2, 4));
  auto back = pools.run(port.go_back());
  ASSERT_FALSE(back);
  EXPECT_EQ(client_row(1), std::pair(2, 4));  // the history was cleared by the switch: its first page
  // Two entries from opening the board, one from the switch and two from going back, which is
  // announced even though it lands on the board the client was already on.
  EXPECT_EQ(announced(), (Calls{"current_state_changed(c1)", "clients_changed()", "current_state_changed(c1)",
                                "current_state_changed(c1)", "clients_changed()"}));

  // Without a client nothing was committed, so nothing is announced.
  selection->put({none, 1, 1});
  EXPECT_FALSE(pools.run(port.set_current_board_id(2, false)));
  EXPECT_EQ(announced().size(), 5u);
}

// Failing navigation writes: the operation ends at once, nothing is saved or announced.
class RefusingWrites final : public domain::DeckWrites {
 public:
  // The same error answers every write, so a test can tell that it came through unchanged.
  explicit RefusingWrites(DomainError error) : error_(std::move(error)) {}
  domain::Result<std::optional<domain::NavigationOutcome>> navigate_client(domain::ClientRef,
                                                                           domain::Navigation) override {
    return std::unexpected(error_);
  }
  domain::Result<std::vector<domain::NavigationOutcome>> relocate_clients(domain::DbConnection&,
                                                                          domain::RelocationScope) override {
    return std::unexpected(error_);
  }
  domain::Result<domain::Client> register_client(std::string, std::uint32_t, std::uint32_t) override {
    return std::unexpected(error_);
  }
  domain::Result<std::int32_t> create_profile(std::string) override { return std::unexpected(error_); }

 private:
  DomainError error_;
};

TEST_F(ClientStateServiceTest, AFailedNavigationEndsTheOperationUnsavedAndUnannounced) {
  const DomainError broken = DomainError::infrastructure("writer lock poisoned: gone");
  // Only the writes are replaced; the history is still the deck's own.
  auto failing = std::make_shared<client_navigation::NavigationContext>(
      client_navigation::NavigationContext{history, std::make_shared<RefusingWrites>(broken)});
  // A second service with a lock of its own, but over the same selection and notifier, so the save
  // count and the journal below cover its actions as well.
  LockedClientState failing_port(support::async::make_locked<ClientStateService>(clients, profiles, boards, failing,
                                                                                 reads, selection, notifier()));
  selection->put({1, 1, 1});
  // Compares the whole result with the error: the failure must reach the caller as it is, not
  // wrapped or replaced.
  EXPECT_EQ(pools.run(failing_port.set_current_board_id(2, false)), std::unexpected(broken));
  EXPECT_EQ(pools.run(failing_port.set_current_profile_id(2)), std::unexpected(broken));
  EXPECT_EQ(pools.run(failing_port.go_back()), std::unexpected(broken));
  EXPECT_EQ(selection->saves(), 0);
  EXPECT_TRUE(announced().empty());
}

// The desktop navigator acts on the selected client as a run does (a board of another profile is
// opened there) and waits for the service's lock like every other caller.
TEST_F(ClientStateServiceTest, TheDesktopNavigatorOpensBoardsUnderTheServiceLock) {
  selection->put({1, 1, 1});
  auto navigator = std::make_shared<client_navigation::DesktopNavigator>(service);
  auto held = service.try_lock();
  ASSERT_TRUE(held);
  // Starts on the runtime's threads, so it can run into the lock while this thread is holding it.
  auto opening = boost::asio::co_spawn(pools.runtime, navigator->open_board(4), boost::asio::use_future);
  // The operation cannot finish while the lock is held, so a slow machine does not make this check
  // fail. The unchanged row below shows that nothing was written ahead of the lock.
  EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(client_row(1), std::pair(1, 1));
  held->unlock();
  // The long limit matters only when the test fails. Fetching the result of an unfinished
  // operation would block, so the test ends here if it is not ready.
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(opening.get());
  EXPECT_EQ(client_row(1), std::pair(2, 4));

  // Switching to profile 1 starts on board 1, opening board 3 puts that on the history, and going
  // back returns to it, which gives {1, 1, 1}.
  expect_ok(pools.run(navigator->switch_profile(1)));
  expect_ok(pools.run(navigator->open_board(3)));
  expect_ok(pools.run(navigator->go_back()));
  EXPECT_EQ(selection->load(), (Selection{1, 1, 1}));
}

}  // namespace
}  // namespace korvel::application::services
