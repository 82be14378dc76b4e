/*
 * Runs the board edits of BoardService against a real database and checks four things after each:
 * the stored rows, the error text, the usage events and the announcements. Each deck starts from
 * the same seeded boards, and the tests add rows by SQL where a case needs them. The selection
 * port writes into the broadcaster's journal, so repair and announcements can be checked as one
 * ordered list. Detached announcements run only when a test calls announced(); reading the
 * broadcaster's calls directly shows just those already made.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/services/board_service.hpp"
#include "application/services/client_deck.hpp"
#include "application/services/deck_edit_fakes.hpp"
#include "persistence/transactions/writer_board_writes.hpp"
#include "support/log/capture.hpp"

namespace korvel::application::services {
namespace {

using domain::UsageEvent;
using domain::UsageEventKind;

// The deck of ClientDeck with the board edits wired to it.
struct BoardDeck : test_deck::ClientDeck {
  // Members are initialised in declaration order after the base, so this can use the base's writer
  // and history, and the service below must stay after the ports it is given.
  std::shared_ptr<persistence::transactions::WriterBoardWrites> writes =
      std::make_shared<persistence::transactions::WriterBoardWrites>(
          handles->writer, persistence::transactions::share_board_history(history));
  // Shares the broadcaster's journal, which is how "ensure_current_state()" shows up among the
  // announcements in its true place.
  std::shared_ptr<test_deck::JournalledSelection> selection_port =
      std::make_shared<test_deck::JournalledSelection>(broadcaster->journal());
  std::shared_ptr<test_deck::RecordingUsage> usage = std::make_shared<test_deck::RecordingUsage>();
  BoardService service{boards, items, profiles, reads, BoardEditing{writes, selection_port, usage, notifier()}};

  // Folds success and failure into one string, so a table can hold "ok" or the expected error text
  // in the same column.
  std::string error_of(domain::Result<void> result) { return result ? "ok" : result.error().to_string(); }

  // Board id → page position, for the profile's pages.
  std::map<std::int32_t, std::int32_t> pages(std::int32_t profile_id) {
    // Boards without a page are left out, so the size of the map is the number of pages.
    std::map<std::int32_t, std::int32_t> positions;
    for (const auto& board : listed(profile_id)) {
      if (board.page) positions[board.id] = board.page->position;
    }
    return positions;
  }

  // Reads back through the service itself. A failed read fails the test and gives an empty list,
  // so callers need no check of their own.
  std::vector<BoardDto> listed(std::int32_t profile_id) {
    auto got = pools.run(service.get_boards(static_cast<std::uint32_t>(profile_id)));
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : std::vector<BoardDto>{};
  }

  // Searches both seeded profiles; a board made under any other profile would not be found.
  BoardDto board(std::int32_t id) {
    for (const auto& profile : {1, 2}) {
      for (auto& b : listed(profile)) {
        if (b.id == id) return b;
      }
    }
    ADD_FAILURE() << "no board " << id;
    return {};
  }
};

TEST(BoardNames, APlainBoardWithoutANameCountsOnFromTheDefaultNames) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  // The next number is one above the highest found, not the first free one: 1 and 7 give 8. "+3"
  // reads as 3 and gives 4, while "-3" does not count. Other case, a double space, a trailing
  // letter or a missing number keep a name out, so numbering starts at 1.
  const std::vector<Case> cases{
      {{"Board 1", "Board 7", "Board x"}, "Board 8"},
      {{}, "Board 1"},
      {{"Board +3"}, "Board 4"},
      {{"Board -3"}, "Board 1"},
      {{"board 5", "Board  5", "Board 5x", "Board"}, "Board 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    BoardDeck deck;
    // The deck already uses board ids 1 to 5, so the added rows start clear of them.
    int next = 10;
    for (const auto& name : c.names) {
      deck.seed(("INSERT INTO board (id, profile_id, uuid, name) VALUES (" + std::to_string(next) + ", 2, 'n" +
                 std::to_string(next) + "', '" + name + "')")
                    .c_str());
      ++next;
    }
    auto made = deck.pools.run(deck.service.create_board(CreateBoardDto{2, std::nullopt, false, false}));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->name, c.expected);
    EXPECT_EQ(deck.board(made->id).name, c.expected);
  }
}

TEST(BoardNames, CreateKeepsTheNameAsSentUpdateTrimsIt) {
  BoardDeck deck;
  auto page = deck.pools.run(deck.service.create_board(CreateBoardDto{1, std::nullopt, true, true}));
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(deck.board(page->id).name, std::nullopt);  // a page gets no default name
  // Auto-return was asked for in the call above, but a page does not take it; the plain board
  // below does.
  EXPECT_FALSE(deck.board(page->id).auto_return);
  // The seeded pages hold positions 0 and 1, so the new page goes to 2.
  EXPECT_EQ(deck.board(page->id).page, (domain::Page{page->id, 2}));

  auto plain = deck.pools.run(deck.service.create_board(CreateBoardDto{1, "  Spaced\t", false, true}));
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(deck.board(plain->id).name, "  Spaced\t");
  EXPECT_TRUE(deck.board(plain->id).auto_return);

  struct Update {
    std::optional<std::string> name;
    std::optional<std::string> stored;
  };
  // The updates run in turn on one board. U+3000 is a wide space outside ASCII, so trimming must
  // know Unicode; a name that is blank after trimming is stored as none. The last row follows "X",
  // which shows that a missing name clears the stored one.
  for (const auto& u : std::vector<Update>{{"  Spaced\t", "Spaced"}, {" \u3000 ", std::nullopt}, {"X", "X"},
                                           {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.update_board(UpdateBoardDto{plain->id, u.name, true}))),
              "ok");
    EXPECT_EQ(deck.board(plain->id).name, u.stored);
  }
  // A page never keeps auto-return.
  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.update_board(UpdateBoardDto{1, "P", true}))), "ok");
  EXPECT_FALSE(deck.board(1).auto_return);

  // Only the two creates count as usage; the five updates add nothing.
  EXPECT_EQ(deck.usage->events(), (std::vector<UsageEvent>{{UsageEventKind::BoardCreated},
                                                            {UsageEventKind::BoardCreated}}));
  // Two creates, four updates of the plain board and one of the page make seven. They are here
  // without announced() being called, so they were sent before the service returned.
  EXPECT_EQ(deck.broadcaster->calls(), (std::vector<std::string>{"profile_changed(1)", "profile_changed(1)",
                                                                 "profile_changed(1)", "profile_changed(1)",
                                                                 "profile_changed(1)", "profile_changed(1)",
                                                                 "profile_changed(1)"}));
}

TEST(BoardPager, HoldsNinePagesAndAFailedCreateLeavesNoTrace) {
  BoardDeck deck;
  // Two pages are seeded, so seven more fill the pager to nine.
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(deck.pools.run(deck.service.create_board(CreateBoardDto{1, std::nullopt, true, false})));
  }
  EXPECT_EQ(deck.pages(1).size(), 9u);
  // The map is ordered by board id, so its last entry is the newest page, at position 8 when
  // counting from 0.
  EXPECT_EQ(deck.pages(1).rbegin()->second, 8);
  const auto boards_before = deck.listed(1).size();
  const auto calls_before = deck.broadcaster->calls().size();
  const auto usage_before = deck.usage->events().size();

  auto full = deck.pools.run(deck.service.create_board(CreateBoardDto{1, "Tenth", true, false}));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "The pager holds up to 9 pages");
  // Pinning an existing board meets the same limit as creating a page.
  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.pin_board(3))), "The pager holds up to 9 pages");
  EXPECT_EQ(deck.listed(1).size(), boards_before);
  EXPECT_EQ(deck.broadcaster->calls().size(), calls_before);
  EXPECT_EQ(deck.usage->events().size(), usage_before);

  // A board for a profile that does not exist is refused by the database.
  auto orphan = deck.pools.run(deck.service.create_board(CreateBoardDto{99, std::nullopt, false, false}));
  // The profile is not looked up beforehand for a friendlier answer: the error arrives with the
  // kind Infrastructure, and no usage is recorded.
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().kind(), domain::DomainErrorKind::Infrastructure);
  EXPECT_EQ(deck.usage->events().size(), usage_before);
}

TEST(BoardPager, PinAndUnpinKeepAtLeastOnePageAndNoAutoReturnOnIt) {
  BoardDeck deck;
  // Gives board 3 both a name and auto-return, to show that pinning clears the second and leaves
  // the first.
  deck.seed("UPDATE board SET auto_return = 1, name = 'Keep' WHERE id = 3");
  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.pin_board(3))), "ok");
  EXPECT_EQ(deck.pages(1), (std::map<std::int32_t, std::int32_t>{{1, 0}, {2, 1}, {3, 2}}));
  EXPECT_FALSE(deck.board(3).auto_return);
  EXPECT_EQ(deck.board(3).name, "Keep");
  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.pin_board(3))), "ok");  // already a page

  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.unpin_board(2))), "ok");
  // Unpinning leaves a gap: board 3 stays at position 2 and is not moved up to 1.
  EXPECT_EQ(deck.pages(1), (std::map<std::int32_t, std::int32_t>{{1, 0}, {3, 2}}));
  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.unpin_board(2))), "ok");  // not a page
  // Board 4 is the only page of profile 2.
  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.unpin_board(4))), "A profile keeps at least one page");
  EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.pin_board(99))), "Board not found: 99");
  // Two pins and two unpins of profile 1 give four entries, so a repeat that changes nothing is
  // announced too, while the two refused calls are not.
  EXPECT_EQ(deck.broadcaster->calls(), (std::vector<std::string>{"profile_changed(1)", "profile_changed(1)",
                                                                 "profile_changed(1)", "profile_changed(1)"}));
}

TEST(BoardPager, MovePageRenumbersThePagerOnlyWhenThePageMoves) {
  // A = 1 at 0, B = 2 at 2, C = 3 at 5.
  struct Case {
    std::int32_t board;
    std::uint32_t index;
    std::map<std::int32_t, std::int32_t> pages;
    std::string error;
    bool announced;
  };
  // The index counts places in the order, not stored positions. Moving 3 to 0 gives 3, 1, 2,
  // renumbered from 0. Index 7 lies past the end and means last. Board 2 is already second
  // although its position is 2, so moving it to index 1 keeps the gaps 0, 2, 5 and announces
  // nothing.
  const std::vector<Case> cases{
      {3, 0, {{3, 0}, {1, 1}, {2, 2}}, "ok", true},
      {1, 7, {{2, 0}, {3, 1}, {1, 2}}, "ok", true},
      {2, 1, {{1, 0}, {2, 2}, {3, 5}}, "ok", false},
      {1, 0, {{1, 0}, {2, 2}, {3, 5}}, "ok", false},
      {2, 0, {{2, 0}, {1, 1}, {3, 2}}, "ok", true},
      {5, 0, {{1, 0}, {2, 2}, {3, 5}}, "Board 5 is not a page", false},
      {99, 0, {{1, 0}, {2, 2}, {3, 5}}, "Board not found: 99", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " to " << c.index);
    BoardDeck deck;
    // Spreads the positions to 0, 2 and 5; without gaps, a renumbering that should not happen
    // would go unseen.
    deck.seed("UPDATE page SET position = 2 WHERE board_id = 2; INSERT INTO page (board_id, position) VALUES (3, 5);");
    EXPECT_EQ(deck.error_of(deck.pools.run(deck.service.move_page(c.board, c.index))), c.error);
    EXPECT_EQ(deck.pages(1), c.pages);
    EXPECT_EQ(deck.announced(),
              c.announced ? std::vector<std::string>{"profile_changed(1)"} : std::vector<std::string>{});
  }
}

TEST(BoardDeletion, MovesEachDeviceThenRepairsAndAnnouncesInOrder) {
  BoardDeck deck;
  // Puts both devices on the board about to be deleted.
  deck.seed("UPDATE client SET profile_id = 1, board_id = 2 WHERE id IN (1, 2)");
  // Gives c1 board 1 to go back to, while c2 has no history; both must still end on board 1.
  deck.history->record("c1", 1, 2, false, false);
  auto deleted = deck.pools.run(deck.service.delete_board(2));
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(deck.client_row(1), (std::pair{1, 1}));
  EXPECT_EQ(deck.client_row(2), (std::pair{1, 1}));
  EXPECT_TRUE(deck.history_of("c1").empty());
  // The desktop selection is repaired before anyone is told, then each moved device hears of its
  // new state, and the profile and client lists come last.
  EXPECT_EQ(deck.announced(),
            (std::vector<std::string>{"ensure_current_state()", "current_state_changed(c1)",
                                      "current_state_changed(c2)", "profile_changed(1)", "clients_changed()"}));
  EXPECT_EQ(deck.pages(1), (std::map<std::int32_t, std::int32_t>{{1, 0}}));
}

TEST(BoardDeletion, AMissingBoardIsNoErrorAndNoProfileChange) {
  BoardDeck deck;
  auto deleted = deck.pools.run(deck.service.delete_board(99));
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  // False tells the caller that nothing was deleted, as distinct from an error.
  EXPECT_FALSE(*deleted);
  // The repair and the client list announcement happen even so; only the device and profile
  // entries are missing.
  EXPECT_EQ(deck.announced(), (std::vector<std::string>{"ensure_current_state()", "clients_changed()"}));
}

TEST(BoardDeletion, TheOnlyPageStaysWithItsDevicesAndHistories) {
  BoardDeck deck;
  // Leaves board 5 in c2's history, so the check below can tell whether the refused delete touched
  // it.
  deck.history->record("c2", 5, 4, false, false);
  auto refused = deck.pools.run(deck.service.delete_board(4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "A profile keeps at least one page");
  EXPECT_EQ(deck.client_row(2), (std::pair{2, 4}));
  EXPECT_EQ(deck.history_of("c2"), std::vector<std::uint32_t>{5});
  // A refusal stops before the repair as well, so not even "ensure_current_state()" is in the
  // journal.
  EXPECT_TRUE(deck.announced().empty());
}

TEST(BoardDeletion, AFailedRepairAfterTheCommitIsLoggedAndTheDevicesStillLearnOfIt) {
  BoardDeck deck;
  // The deletion is already committed when this error comes, so it must not turn the result into a
  // failure.
  deck.selection_port->failure = domain::DomainError::no_fallback_board();
  support::log::ScopedCapture capture;
  auto deleted = deck.pools.run(deck.service.delete_board(1));
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(deck.client_row(1), (std::pair{1, 2}));
  // The failing repair is still journalled first, and the announcements after it are the same as
  // for a repair that worked.
  EXPECT_EQ(deck.announced(), (std::vector<std::string>{"ensure_current_state()", "current_state_changed(c1)",
                                                        "profile_changed(1)", "clients_changed()"}));
  const auto logged = capture.find("Failed to repair the desktop selection after deleting a board");
  ASSERT_EQ(logged.size(), 1u);
  // The cause is kept in a field of its own, so the message text stays fixed and can be searched
  // for.
  EXPECT_EQ(logged[0].field("error"), "No fallback board available");
}

}  // namespace
}  // namespace korvel::application::services
