/*
 * Checks the client service against a seeded deck: finding a client, moving it, registering one,
 * planning an automatic return and taking navigation from runs. A test calls the service, then
 * compares the client's row, the stored selection and the announcements, which are three separate
 * effects of one move. The deck takes the service's lock while it is built, so tests call through
 * that guard. The run cases release it first, because their adapter has to take the lock itself.
 */
#include "application/services/client_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/services/client_deck.hpp"
#include "application/services/client_state_service.hpp"
#include "support/async/locked.hpp"
#include "support/uuid.hpp"

namespace korvel::application::services {
namespace {

using client_navigation::ClientRef;
using client_navigation::Navigation;
using domain::DomainError;
using domain::Selection;
using Calls = std::vector<std::string>;

using test_deck::none;

// Reports an empty set of connected devices, so nothing expected below rests on a device being
// online.
class NoDevices final : public domain::ClientPresence {
 public:
  boost::asio::awaitable<std::set<std::string>> connected_clients() override { co_return std::set<std::string>{}; }
};

// A client state port whose repair fails, and that counts how often it was asked.
class FailingRepair final : public ClientStatePort {
 public:
  using Done = boost::asio::awaitable<domain::Result<void>>;
  // Every port method answers this one error, so a call that reaches the port cannot pass for a
  // success.
  explicit FailingRepair(DomainError error) : error_(std::move(error)) {}
  Done restore_selection() override { co_return std::unexpected(error_); }
  Done set_current_client_id(std::optional<std::uint32_t>) override { co_return std::unexpected(error_); }
  Done set_current_profile_id(std::uint32_t) override { co_return std::unexpected(error_); }
  Done set_current_board_id(std::uint32_t, bool) override { co_return std::unexpected(error_); }
  Done go_back() override { co_return std::unexpected(error_); }
  Done ensure_current_state() override {
    ++repairs;
    co_return std::unexpected(error_);
  }
  boost::asio::awaitable<domain::Result<ClientState>> get_client_state() override { co_return std::unexpected(error_); }

  // Raised inside the coroutine body, so a repair counts only once it is awaited. Tests read it
  // after the run has finished.
  int repairs = 0;

 private:
  DomainError error_;
};

// The deck with the client service over the real client state service (or the given port). The
// test holds the client service's lock through `held` unless it lets it go.
struct ClientsDeck : test_deck::ClientDeck {
  // A null port selects the real state service over the deck's own repositories and selection. A
  // given port replaces it, which lets a test make the repair fail while the database stays real.
  // The lock was created one initializer earlier and nobody else knows it, so dereferencing the
  // result of try_lock holds here.
  explicit ClientsDeck(std::shared_ptr<ClientStatePort> port = nullptr)
      : client_state(port ? std::move(port)
                          : std::make_shared<LockedClientState>(support::async::make_locked<ClientStateService>(
                                clients, profiles, boards, navigation, reads, selection, notifier()))),
        service(support::async::make_locked<ClientService>(clients, boards, items, client_state, reads, notifier(),
                                                           std::make_shared<NoDevices>(), navigation)),
        held(*service.try_lock()) {}

  // For navigations expected to succeed, including those that move nobody. A test that expects an
  // error has to run the coroutine itself and inspect the result.
  void navigate(ClientRef client, Navigation navigation, bool announce) {
    auto done = pools.run(held->navigate(std::move(client), navigation, announce));
    EXPECT_TRUE(done) << done.error().to_string();
  }

  // These three members depend on their order. The service is built from the state port, and the
  // guard is taken from the service. Destruction runs backwards, so the guard lets go before the
  // service handle is dropped.
  std::shared_ptr<ClientStatePort> client_state;
  support::async::Locked<ClientService> service;
  support::async::Locked<ClientService>::Guard held;
};

// Each TEST_F gets a new deck with the lock already held. The table tests build one deck per case
// instead, so that no case sees the rows or announcements of the one before.
class ClientServiceTest : public ::testing::Test, public ClientsDeck {};

TEST_F(ClientServiceTest, ClientsAreFoundByUuid) {
  auto found = pools.run(held->get_client("c2"));
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, (domain::Client{2, "c2", "Tablet", 2, 4}));
  // An unknown uuid is a successful lookup with an empty optional, not an error. The assertion
  // checks the result and the comparison after it checks the content.
  auto missing = pools.run(held->get_client("nobody"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, none);
}

// One navigation of client 1, which starts on profile 1, board 1.
struct NavigateCase {
  const char* name;
  std::optional<std::string> uuid;  // else client 1 by id
  Navigation navigation;
  bool announce;
  // Expected profile and board, in that order, after the navigation.
  std::pair<std::int32_t, std::int32_t> client_row;
  Calls calls;
};

// Opening board 4 takes client 1 from (1, 1) to (2, 4), because that board belongs to profile 2
// and the client's profile follows. Selecting the same board leaves the client where it is.
// Switching to profile 2 also ends on board 4, the page a profile starts on. Unknown clients and
// profiles without pages count as success without a move.
TEST(ClientServiceCases, NavigationMovesAnnouncesAndRepairsTheSelection) {
  const std::vector<NavigateCase> cases{
      {"a run opens a board by uuid",
       "c1",
       Navigation::OpenBoard{4},
       true,
       {2, 4},
       {"clients_changed()", "current_state_changed(c1)"}},
      {"without announcing the client's state",
       std::nullopt,
       Navigation::OpenBoard{2},
       false,
       {1, 2},
       {"clients_changed()"}},
      {"switching profile",
       "c1",
       Navigation::SwitchProfile{2},
       true,
       {2, 4},
       {"clients_changed()", "current_state_changed(c1)"}},
      {"a board of another profile chosen as in the desktop window",
       "c1",
       Navigation::SelectBoard{4},
       true,
       {1, 1},
       {}},
      {"an unknown uuid", "nobody", Navigation::OpenBoard{2}, true, {1, 1}, {}},
      {"a profile without pages", "c1", Navigation::SwitchProfile{9}, true, {1, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientsDeck deck;
    deck.selection->put({1, 1, 1});
    ClientRef client = c.uuid ? ClientRef(ClientRef::Uuid{*c.uuid}) : ClientRef(ClientRef::Id{1});
    deck.navigate(std::move(client), c.navigation, c.announce);
    EXPECT_EQ(deck.client_row(1), c.client_row);
    // The journal is compared as a sequence: the client service reports the changed client list
    // first and the client's own state second.
    EXPECT_EQ(deck.announced(), c.calls);
    // The selection follows the selected client only when it moved.
    EXPECT_EQ(deck.selection->load(), (Selection{1, static_cast<std::uint32_t>(c.client_row.first),
                                                 static_cast<std::uint32_t>(c.client_row.second)}));
  }
}

// Needs a client with neither a history nor a first page to fall back on; otherwise going back
// would find a target.
TEST_F(ClientServiceTest, GoingBackWithNowhereToGoMovesAndAnnouncesNothing) {
  // Profile 3 gets a board but no page row, and client 3 is inserted directly on it, so no
  // navigation has left a history entry.
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (3, 'Bare');
    INSERT INTO board (id, profile_id, uuid) VALUES (6, 3, 'b6');
    INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (3, 'c3', 'Watch', 3, 6);
  )sql");
  navigate(ClientRef::Uuid{"c3"}, Navigation::GoBack{}, true);
  EXPECT_EQ(client_row(3), std::pair(3, 6));
  EXPECT_TRUE(announced().empty());
  EXPECT_EQ(selection->saves(), 0);
}

// The move is committed before the selection is repaired, so it is announced also when the repair
// fails; the repair's failure is what the caller learns.
TEST(ClientServiceRepair, ACommittedMoveIsAnnouncedWhenTheRepairFails) {
  const DomainError failure = DomainError::no_fallback_profile();
  auto repair = std::make_shared<FailingRepair>(failure);
  // The port under test is swapped in here; rows and announcements still come from the real deck.
  ClientsDeck deck(repair);
  auto moved = deck.pools.run(deck.held->navigate(ClientRef::Uuid{"c1"}, Navigation::OpenBoard{2}, true));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), failure);
  EXPECT_EQ(repair->repairs, 1);
  // The row keeps the new board: a failed repair does not roll the move back.
  EXPECT_EQ(deck.client_row(1), std::pair(1, 2));
  EXPECT_EQ(deck.announced(), (Calls{"clients_changed()", "current_state_changed(c1)"}));

  // A navigation that moves nothing does not ask for a repair.
  EXPECT_TRUE(deck.pools.run(deck.held->navigate(ClientRef::Uuid{"nobody"}, Navigation::GoBack{}, true)));
  EXPECT_EQ(repair->repairs, 1);
}

// Name, profile and board do not identify a client. Two identical registrations give two rows with
// different uuids, so a device that registers again becomes a further client.
TEST_F(ClientServiceTest, RegistrationAlwaysCreatesANewClient) {
  auto first = held->register_client("Phone", 1, 2);
  auto second = held->register_client("Phone", 1, 2);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->uuid, second->uuid);
  EXPECT_TRUE(support::is_canonical_uuid(first->uuid)) << first->uuid;
  EXPECT_EQ(first->name, "Phone");
  EXPECT_EQ(client_row(first->id), std::pair(1, 2));
  EXPECT_EQ(client_row(second->id), std::pair(1, 2));

  // Profile 9 does not exist. The refusal arrives as an infrastructure error, so callers cannot
  // tell it by kind from other storage failures.
  auto dangling = held->register_client("Ghost", 9, 2);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind(), domain::DomainErrorKind::Infrastructure);
}

// Asks what should happen after an item was used on a device; an empty plan means the device stays
// where it is.
struct AutoReturnCase {
  const char* name;
  std::string client;
  std::uint32_t item;
  std::optional<AutoReturnPlan> plan;
};

// Item 10 lies on board 3, where c1 stands, so c1 gets a plan naming board 3. The same item asked
// for c2 gives none, because c2 is on another board. Item 11 lies on board 2, and being a page
// outweighs its flag. Unknown devices and items give an empty plan rather than an error.
TEST_F(ClientServiceTest, AutoReturnIsPlannedOnlyForADeviceStillOnAnAutoReturnBoardOffThePager) {
  // Board 3 returns automatically and is no page; board 2 is a page with the flag set anyway.
  seed(R"sql(
    UPDATE board SET auto_return = 1 WHERE id IN (2, 3);
    INSERT INTO item (id, board_id, row, col) VALUES (10, 3, 0, 0), (11, 2, 0, 0), (12, 5, 0, 0);
    UPDATE client SET board_id = 3 WHERE id = 1;
    INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (3, 'c3', 'Watch', 1, 2);
  )sql");
  const std::vector<AutoReturnCase> cases{
      {"the device is on the board", "c1", 10, AutoReturnPlan{3, std::chrono::milliseconds(300)}},
      {"a page never returns", "c3", 11, none},
      {"a board without the flag", "c2", 12, none},
      {"the device moved on", "c2", 10, none},
      {"an unknown device", "nobody", 10, none},
      {"an unknown item", "c1", 99, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = pools.run(held->plan_auto_return(c.client, c.item));
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_EQ(*plan, c.plan);
  }
  // Planning only answers a question: after all the cases c1 is still on board 3.
  auto board = pools.run(held->current_board_of("c1"));
  ASSERT_TRUE(board);
  EXPECT_EQ(*board, 3u);
}

struct RunCase {
  const char* name;
  action_service::NavigationKind kind;
  // A board or a profile, depending on the kind. Going back has no target of its own and passes 0.
  std::int32_t id;
  std::pair<std::int32_t, std::int32_t> client_row;
};

// Runs reach the client service under its lock; a board opened "in profile" is one of the client's own.
TEST(ClientServiceRuns, RunNavigationKindsMapOntoTheClientMoves) {
  using Kind = action_service::NavigationKind;
  // Board 4 is reached by a plain open but refused in profile, since client 1 is in profile 1.
  // Board 3 belongs to profile 1 and is accepted.
  const std::vector<RunCase> cases{
      {"open a board of another profile", Kind::OpenBoard, 4, {2, 4}},
      {"open in profile refuses another profile", Kind::OpenBoardInProfile, 4, {1, 1}},
      {"open in profile within it", Kind::OpenBoardInProfile, 3, {1, 3}},
      {"switch profile", Kind::SwitchProfile, 2, {2, 4}},
      {"go back to the first page", Kind::GoBack, 0, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientsDeck deck;
    // The run adapter waits for this lock, so with the guard still held the run below could not
    // finish.
    deck.held.unlock();
    // Moves the client off its first page by SQL, which leaves no history. Without this the
    // expected (1, 1) would hold even if going back did nothing.
    if (c.kind == Kind::GoBack) deck.seed("UPDATE client SET board_id = 3 WHERE id = 1;");
    ClientServiceRunClients runs(deck.service);
    auto done = deck.pools.run(runs.navigate("c1", c.kind, c.id, false));
    // A refused move is still a successful call; only the unchanged row shows the refusal.
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(deck.client_row(1), c.client_row);
  }
}

}  // namespace
}  // namespace korvel::application::services
