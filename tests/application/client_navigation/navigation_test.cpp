/*
 * Runs moves and relocations against a deck of clients in a database and checks that the client
 * rows, the returned outcomes and the shared history agree. The go helper makes one move, and
 * relocate opens a write transaction of its own. The expected values build on the starting deck:
 * c1 (id 1) on board 1 of profile 1, c2 (id 2) on board 4 of profile 2.
 */
#include "application/client_navigation/navigation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/services/client_deck.hpp"

namespace korvel::application::client_navigation {
namespace {

using domain::DomainError;
using Boards = std::vector<std::uint32_t>;

class NavigationTest : public ::testing::Test, public test_deck::ClientDeck {
 protected:
  // Gives nullopt both for a move that yields no outcome and for an error, but an error also fails
  // the test here, so a caller that expects nullopt cannot mistake one for the other.
  std::optional<NavigationOutcome> go(ClientRef client, Navigation navigation) {
    auto moved = navigate_client(*navigation_context(), std::move(client), navigation);
    EXPECT_TRUE(moved) << moved.error().to_string();
    return moved ? *moved : std::nullopt;
  }
  // The parameter of go hides the fixture member of the same name, so go reaches the context
  // through this method.
  const NavigationContext* navigation_context() const { return navigation.get(); }
  // A relocation on its own in a write transaction, as a deletion would run it before deleting.
  domain::Result<std::vector<NavigationOutcome>> relocate(RelocationScope scope) {
    return handles->writer.write([&](domain::DbConnection& db) { return relocate_clients(*navigation, db, scope); });
  }
};

// The navigation bodies are tested on their own; here the moves meet the one history that the
// services share, and a page chosen in the desktop window starts it afresh.
TEST_F(NavigationTest, MovesKeepTheSharedHistoryInStep) {
  EXPECT_EQ(go(ClientRef::Uuid{"c1"}, Navigation::OpenBoard{3}), (NavigationOutcome{"c1", 1, 3}));
  EXPECT_EQ(go(ClientRef::Id{1}, Navigation::SelectBoard{2}), (NavigationOutcome{"c1", 1, 2}));
  EXPECT_EQ(history_of("c1"), Boards{});
  EXPECT_EQ(go(ClientRef::Id{1}, Navigation::OpenBoard{3}), (NavigationOutcome{"c1", 1, 3}));
  // No outcome means no move: the history stays [2], and the GoBack below lands on 2.
  EXPECT_EQ(go(ClientRef::Id{1}, Navigation::SelectBoard{4}), std::nullopt);
  EXPECT_EQ(history_of("c1"), Boards{2});
  EXPECT_EQ(go(ClientRef::Id{1}, Navigation::GoBack{}), (NavigationOutcome{"c1", 1, 2}));
  // Board 5 takes the client into profile 2, and its history entry is dropped, not just emptied.
  EXPECT_EQ(go(ClientRef::Id{1}, Navigation::OpenBoard{5}), (NavigationOutcome{"c1", 2, 5}));
  EXPECT_EQ(history->boards_of("c1"), std::nullopt);
  EXPECT_EQ(go(ClientRef::Id{7}, Navigation::GoBack{}), std::nullopt);
}

TEST_F(NavigationTest, DeletingABoardForgetsItEverywhereAndMovesItsClients) {
  ASSERT_TRUE(go(ClientRef::Uuid{"c2"}, Navigation::OpenBoard{5}));  // history [4]
  ASSERT_TRUE(go(ClientRef::Uuid{"c1"}, Navigation::OpenBoard{3}));  // history [1]

  // No client stands on board 4, so the outcome list is empty without being an error, yet 4 still
  // leaves the history of c2.
  auto nobody = relocate(RelocationScope::board(4));
  ASSERT_TRUE(nobody) << nobody.error().to_string();
  EXPECT_TRUE(nobody->empty());
  EXPECT_EQ(history_of("c2"), Boards{});

  // c1 stands on board 3 and falls back to board 1. Unlike c2 above, it loses its history entry
  // altogether.
  auto moved = relocate(RelocationScope::board(3));
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(*moved, (std::vector<NavigationOutcome>{{"c1", 1, 1}}));
  EXPECT_EQ(history->boards_of("c1"), std::nullopt);
  EXPECT_EQ(client_row(1), std::pair(1, 1));
}

TEST_F(NavigationTest, DeletingAProfileMovesItsClientsInIdOrder) {
  // c3 joins c2 in profile 2, so the result has two entries whose order can be checked.
  seed("INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (3, 'c3', 'Watch', 2, 5);");
  auto moved = relocate(RelocationScope::profile(2));
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(*moved, (std::vector<NavigationOutcome>{{"c2", 1, 1}, {"c3", 1, 1}}));
}

// The moves are the caller's: when the deletion that relocated fails, its rollback takes them back.
TEST_F(NavigationTest, ARelocationIsPartOfTheCallersTransaction) {
  const DomainError later = DomainError::infrastructure("the deletion failed");
  std::optional<std::vector<NavigationOutcome>> inside;
  auto failed = handles->writer.write([&](domain::DbConnection& db) -> domain::Result<void> {
    auto moved = relocate_clients(*navigation, db, RelocationScope::profile(2));
    if (!moved) return std::unexpected(moved.error());
    // Copied out because the error returned next is what write hands back, and the outcomes would
    // be lost with the lambda.
    inside = *moved;
    return std::unexpected(later);
  });
  EXPECT_EQ(failed, std::unexpected(later));
  EXPECT_EQ(inside, (std::vector<NavigationOutcome>{{"c2", 1, 1}}));
  EXPECT_EQ(client_row(2), std::pair(2, 4));

  // The same relocation finds c2 still in profile 2, and returning success this time commits the
  // move.
  auto committed = handles->writer.write([&](domain::DbConnection& db) -> domain::Result<void> {
    auto moved = relocate_clients(*navigation, db, RelocationScope::profile(2));
    if (!moved) return std::unexpected(moved.error());
    return {};
  });
  ASSERT_TRUE(committed) << committed.error().to_string();
  EXPECT_EQ(client_row(2), std::pair(1, 1));
}

// A failed relocation is rolled back whole: no client moves and no history changes.
TEST_F(NavigationTest, ARelocationWithNowhereToGoMovesNobody) {
  seed("INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (3, 'c3', 'Watch', 2, 4);");
  ASSERT_TRUE(go(ClientRef::Uuid{"c3"}, Navigation::OpenBoard{5}));
  // Opening 4 from 5 counts as going back and empties the history, so the third move is needed to
  // put 4 into it again.
  ASSERT_TRUE(go(ClientRef::Uuid{"c3"}, Navigation::OpenBoard{4}));
  ASSERT_TRUE(go(ClientRef::Uuid{"c3"}, Navigation::OpenBoard{5}));  // c3 history [4], c2 none
  // Written straight to the table, past the history, so that c3 stands on board 4 while its list
  // still holds 4. Had the failed relocation forgotten the board, that list would be empty.
  seed("UPDATE client SET board_id = 4 WHERE id = 3;");

  auto failed = relocate(RelocationScope::board(4));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), DomainError::no_fallback_board());
  EXPECT_EQ(client_row(2), std::pair(2, 4));
  EXPECT_EQ(history_of("c3"), Boards{4});

  // With profile 1 gone, the clients of profile 2 have no other profile to land in, which gives a
  // different error from the one for boards.
  seed("DELETE FROM client WHERE profile_id = 1; DELETE FROM profile WHERE id = 1;");
  auto alone = relocate(RelocationScope::profile(2));
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().to_string(), "No fallback profile available");
}

}  // namespace
}  // namespace korvel::application::client_navigation
