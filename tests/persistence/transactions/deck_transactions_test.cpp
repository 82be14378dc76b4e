/*
 * Runs the writes on boards, pages, profiles and clients against a SQLite database and checks both
 * the returned values and the stored rows. The fixture seeds a small deck, runs one transaction
 * body at a time and unwraps its result as a success or as an expected failure. Bodies that move
 * clients stage their history changes in a StagedHistory, which reaches the FakeHistory when the
 * body has succeeded. The last test leaves the fixture and goes through the pooled writer, so that
 * staging and commit are tested together.
 */
#include "persistence/transactions/deck_transactions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "test_support/temp_dir.hpp"
#include "tx_fixture.hpp"

namespace {

using korvel::domain::DomainError;
using korvel::test::edited;
using namespace korvel::persistence;
using korvel::persistence::sqlite::Connection;
using namespace korvel::persistence::transactions;

// A history that keeps plain stacks and notes every change made to it.
class FakeHistory final : public BoardHistory {
 public:
  // A board left behind is pushed, but a move back onto the board on top pops it instead: with {1}
  // on the stack, a move from 2 to 1 empties it and a move from 2 to 3 gives {1, 2}. With clear
  // set the whole stack goes and nothing is pushed.
  void record(std::string_view uuid, std::uint32_t from, std::uint32_t to, bool clear) override {
    // Logged ahead of the early return, so a call that pushes or pops nothing still shows in
    // changes.
    changes.push_back("record " + std::string(uuid));
    auto& stack = stacks[std::string(uuid)];
    if (from == to) return;
    if (clear) {
      stack.clear();
    } else if (!stack.empty() && stack.back() == to) {
      stack.pop_back();
    } else {
      stack.push_back(from);
    }
  }
  // An empty stack gives no value, yet the call is logged and leaves an entry for the client,
  // since operator[] inserts one.
  std::optional<std::uint32_t> pop(std::string_view uuid) override {
    changes.push_back("pop " + std::string(uuid));
    auto& stack = stacks[std::string(uuid)];
    if (stack.empty()) return std::nullopt;
    auto top = stack.back();
    stack.pop_back();
    return top;
  }
  // Uses find where pop uses operator[], because a const method can't insert into the map. Reads
  // are not logged: changes holds the modifying calls alone.
  std::optional<std::uint32_t> peek(std::string_view uuid) const override {
    auto found = stacks.find(std::string(uuid));
    if (found == stacks.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
  }
  // Erases the entry itself, so stacks.contains(uuid) turns false; pop and forget_board can leave
  // an empty stack behind instead.
  void forget_client(std::string_view uuid) override {
    changes.push_back("forget " + std::string(uuid));
    stacks.erase(std::string(uuid));
  }
  // Takes the board out of all clients' stacks wherever it stands, repeats included: {3, 1, 3}
  // without board 3 becomes {1}.
  void forget_board(std::uint32_t board) override {
    changes.push_back("forget board " + std::to_string(board));
    for (auto& [uuid, stack] : stacks) std::erase(stack, board);
  }
  std::map<std::string, std::vector<std::uint32_t>> stacks;
  // One entry per modifying call, in call order, for tests that ask which calls arrived at all.
  std::vector<std::string> changes;
};

// Owns the repositories a DeckTransactions is built from, so it has to be created before that
// object.
struct DeckRepos {
  SqliteProfileRepository profiles;
  SqliteBoardRepository boards;
  SqliteClientRepository clients;
  SqliteItemRepository items;
  SqliteTriggerRepository triggers;
  SqliteEventRepository events;
};

// Calls the transaction methods directly on the fixture's connection, without the writer; staged()
// takes the writer's part where history is involved.
class DeckWrite : public korvel::test::TxDb {
 protected:
  void SetUp() override {
    TxDb::SetUp();
    // The tests count on what this leaves behind: profile 1 with board 1 as its one page and board
    // 2 off the pager, client c1 on board 1, and item 1 in cell (0, 0) of board 1.
    seed_deck();
  }
  // Runs a history-changing body as the writer would: the staged changes reach the history only
  // when the body succeeded.
  template <class F>
  auto staged(F body) {
    StagedHistory changes(history);
    // The result is handed back unchanged, so callers can wrap the call in ok or failure. If the
    // body failed, changes goes out of scope unapplied.
    auto result = body(changes);
    if (result) changes.apply();
    return result;
  }
  // A board without a page row gives -1: the inner SELECT yields NULL and coalesce replaces it.
  // Pages are numbered from 0, so -1 can't be mistaken for a position.
  std::int64_t position_of(int board) {
    return count(fmt::format("SELECT coalesce((SELECT position FROM page WHERE board_id = {}), -1)", board).c_str());
  }

  DeckRepos r;
  FakeHistory history;
  // Declared after r because members are initialised in declaration order and this initialiser
  // reads r.
  DeckTransactions deck{DeckRepositories{r.profiles, r.boards, r.clients, r.items, r.triggers, r.events, actions}};
};

// The two flags after the name ask for a page and for auto-return. Unnamed boards off the pager
// are numbered "Board 1", "Board 2"; a page stays unnamed and loses auto-return even when it was
// asked for; a given name is stored with its spaces.
TEST_F(DeckWrite, CreatedBoardsFollowTheNameAndPagerRules) {
  auto plain = ok(deck.create_board_tx(*db, 1, std::nullopt, false, true));
  EXPECT_EQ(plain.name, "Board 1");
  EXPECT_TRUE(plain.auto_return);
  EXPECT_EQ(ok(deck.create_board_tx(*db, 1, std::nullopt, false, false)).name, "Board 2");
  auto pinned = ok(deck.create_board_tx(*db, 1, std::nullopt, true, true));
  EXPECT_FALSE(pinned.name);
  EXPECT_FALSE(pinned.auto_return);
  // The seeded board 1 already holds position 0, so the new page comes after it.
  EXPECT_EQ(pinned.page->position, 1);
  EXPECT_EQ(ok(deck.create_board_tx(*db, 1, std::string(" Mine "), false, false)).name, " Mine ");
}

TEST_F(DeckWrite, ATenthPageIsRefused) {
  // Eight new pages and the seeded one make nine, the limit, so the next create is refused.
  for (int i = 0; i < 8; ++i) ok(deck.create_board_tx(*db, 1, std::nullopt, true, false));
  EXPECT_EQ(failure(deck.create_board_tx(*db, 1, std::nullopt, true, false)).to_string(),
            "The pager holds up to 9 pages");
  // Pinning an existing board meets the same limit as creating a page, and the refusal leaves
  // board 2 without a page row.
  EXPECT_EQ(failure(deck.pin_board_tx(*db, 2)), DomainError::pager_full());
  EXPECT_EQ(position_of(2), -1);
}

TEST_F(DeckWrite, PinUnpinAndUpdateKeepAutoReturnOffThePager) {
  // Switched on by hand first, so the 0 read after the pin shows that pinning cleared it.
  seed("UPDATE board SET auto_return = 1 WHERE id = 2");
  EXPECT_EQ(ok(deck.pin_board_tx(*db, 2)), 1);
  EXPECT_EQ(position_of(2), 1);
  EXPECT_EQ(count("SELECT auto_return FROM board WHERE id = 2"), 0);
  // Asks for auto-return on a board that is a page by now: the call succeeds, but the flag stays
  // off.
  EXPECT_EQ(ok(deck.update_board_tx(*db, 2, std::nullopt, true)), 1);
  // Two checks in one number: 10 for the missing name plus 0 for auto-return. Had the flag been
  // stored, the sum would be 11.
  EXPECT_EQ(count("SELECT auto_return + (name IS NULL) * 10 FROM board WHERE id = 2"), 10);
  ok(deck.unpin_board_tx(*db, 2));
  // With board 2 off the pager, board 1 is the last page and can't be unpinned.
  EXPECT_EQ(failure(deck.unpin_board_tx(*db, 1)).to_string(), "A profile keeps at least one page");
  ok(deck.unpin_board_tx(*db, 2));  // not a page: nothing to do
  EXPECT_EQ(failure(deck.update_board_tx(*db, 9, std::nullopt, false)).to_string(), "Board not found: 9");
}

TEST_F(DeckWrite, MovingAPageRenumbersThePagerWithoutGaps) {
  // Together with board 1 at 0 the positions are 0, 5 and 9. The gaps show that a move renumbers
  // all pages and not just the moved one.
  seed(R"sql(
    INSERT INTO board (id, profile_id, uuid) VALUES (3, 1, 'b3'), (4, 1, 'b4');
    INSERT INTO page (board_id, position) VALUES (3, 5), (4, 9);
  )sql");
  // The order 1, 3, 4 becomes 4, 1, 3 and is stored as 0, 1, 2. The flag in the pair tells whether
  // the page moved.
  EXPECT_EQ(ok(deck.move_page_tx(*db, 4, 0)), std::pair(true, 1));
  EXPECT_EQ(std::vector({position_of(4), position_of(1), position_of(3)}), std::vector<std::int64_t>({0, 1, 2}));
  // A target past the end is cut back to the last position, here 2. The value exceeds the largest
  // signed 32-bit number, so a conversion to a 32-bit int before the comparison would make it
  // negative.
  EXPECT_EQ(ok(deck.move_page_tx(*db, 4, 4'000'000'000u)), std::pair(true, 1));
  EXPECT_EQ(position_of(4), 2);
  // Board 4 already stands at 2, so the call succeeds and reports no move.
  EXPECT_EQ(ok(deck.move_page_tx(*db, 4, 2)), std::pair(false, 1));
  EXPECT_EQ(failure(deck.move_page_tx(*db, 2, 0)).to_string(), "Board 2 is not a page");
}

TEST_F(DeckWrite, DeletingABoardMovesItsClientsAndTakesItsItemsActionTrees) {
  seed(R"sql(
    INSERT INTO board (id, profile_id, uuid) VALUES (3, 1, 'b3');
    INSERT INTO page (board_id, position) VALUES (3, 4);
    INSERT INTO action_list (id) VALUES (50);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 50, 1, 'press');
  )sql");
  // Puts an action into list 50, which belongs to the trigger on item 1. Deleting board 1 has to
  // reach it through the item and the trigger.
  ok(save_action_tree(actions, *db, {edited("act")}, 50));
  // Board 1 is on top with board 3 below it. Dropping just the deleted board would leave {3}, so
  // the contains check further down passes only if the client's whole entry is forgotten.
  history.stacks["c1"] = {3, 1};

  auto deleted = ok(staged([&](StagedHistory& h) { return deck.delete_board_tx(*db, h, 1); }));
  EXPECT_TRUE(deleted.deleted);
  EXPECT_EQ(deleted.profile_id, 1);
  // Board 3 is the one page left, so the client lands there and not on board 2, which is outside
  // the pager.
  EXPECT_EQ(deleted.relocated, (std::vector<RelocatedClient>{{"c1", 1, 3}}));
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "act")));
  EXPECT_EQ(count("SELECT count(*) FROM action_list"), 0);
  EXPECT_FALSE(history.stacks.contains("c1"));

  // Board 2 still exists, but it is no page, so board 3 counts as the last one and the deletion is
  // refused.
  EXPECT_EQ(failure(staged([&](StagedHistory& h) { return deck.delete_board_tx(*db, h, 3); })).to_string(),
            "A profile keeps at least one page");
}

// A trigger row of a kind no trigger reads as is still the item's: its action list goes with the board
// or profile.
TEST_F(DeckWrite, DeletingABoardOrProfileTakesTheListsOfTriggersOfUnknownKind) {
  // 'Press' differs from the known 'press' in case alone. Lists 60 and 70 sit under different
  // profiles, so the effects of the two deletions can be told apart.
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (2, 'Q');
    INSERT INTO board (id, profile_id, uuid) VALUES (7, 2, 'b7');
    INSERT INTO page (board_id, position) VALUES (7, 0);
    INSERT INTO item (id, board_id, row, col) VALUES (5, 2, 0, 0), (6, 7, 0, 0);
    INSERT INTO action_list (id) VALUES (60), (70);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (8, 60, 5, 'tap'), (9, 70, 6, 'Press');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES
      (60, 'a60', 60, 'delay', 'system', 0), (70, 'a70', 70, 'delay', 'system', 0);
  )sql");
  // Board 2 is not a page, so the rule about the last page doesn't stand in the way.
  ok(staged([&](StagedHistory& h) { return deck.delete_board_tx(*db, h, 2); }));
  EXPECT_EQ(count("SELECT count(*) FROM action_list WHERE id = 60"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM action WHERE id = 60"), 0);
  // List 70 hangs on profile 2's board and must outlast the deletion of board 2.
  EXPECT_EQ(count("SELECT count(*) FROM action_list WHERE id = 70"), 1);
  ok(staged([&](StagedHistory& h) { return deck.delete_profile_tx(*db, h, 2); }));
  EXPECT_EQ(count("SELECT count(*) FROM action_list"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM action"), 0);
}

// A profile goes a few items at a time once its deletion has begun, each piece a transaction of its own:
// from the first piece on no read finds it, and a stop between pieces (here: nothing runs the rest)
// leaves nothing of it to be seen; the pieces that come later, or the next start's, remove the
// rest, and the other profile keeps everything.
TEST_F(DeckWrite, ADeletedProfileGoesInPiecesAndIsGoneForEveryReadFromTheFirst) {
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (2, 'Q');
    INSERT INTO layout (profile_id, rows, cols) VALUES (2, 3, 5);
    INSERT INTO board (id, profile_id, uuid) VALUES (5, 2, 'b5'), (6, 2, 'b6'), (7, 2, 'b7');
    INSERT INTO page (board_id, position) VALUES (5, 0);
    INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (2, 'c2', 'Tablet', 2, 6);
    INSERT INTO item (id, board_id, row, col) VALUES (5, 5, 0, 0), (6, 6, 0, 0), (7, 7, 0, 0);
    INSERT INTO state (id, uuid, item_id) VALUES (5, 's5', 5), (6, 's6', 6), (7, 's7', 7);
    INSERT INTO action_list (id) VALUES (50), (60), (70);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (5, 50, 5, 'press'), (6, 60, 6, 'press'), (7, 70, 7, 'press');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES
      (50, 'a50', 50, 'delay', 'system', 0), (60, 'a60', 60, 'delay', 'system', 0), (70, 'a70', 70, 'delay', 'system', 0);
  )sql");
  // Counts what belongs to profile 2: three each of boards, items, states, triggers, actions and
  // action lists, plus the layout and the profile row, so 3 * 6 + 2 = 20. Actions and lists need
  // no filter because the seeded deck has none.
  const auto rows_of_q = [&] {
    return count(R"sql(SELECT (SELECT count(*) FROM board WHERE profile_id = 2)
                            + (SELECT count(*) FROM item WHERE id >= 5) + (SELECT count(*) FROM state WHERE id >= 5)
                            + (SELECT count(*) FROM trigger WHERE id >= 5) + (SELECT count(*) FROM action)
                            + (SELECT count(*) FROM action_list) + (SELECT count(*) FROM layout WHERE profile_id = 2)
                            + (SELECT count(*) FROM profile WHERE id = 2))sql");
  };
  // Tells whether profile 2 is in the id list and whether a lookup by id finds it. The size check
  // ties the two list reads together: a profile hidden from one must be hidden from the other.
  const auto visible = [&] {
    const auto ids = ok(r.profiles.list_ids(*db));
    const auto listed = ok(r.profiles.list_with_settings(*db));
    const bool found = ok(r.profiles.find_with_settings(*db, 2)).has_value();
    EXPECT_EQ(ids.size(), listed.size());
    return std::pair{std::find(ids.begin(), ids.end(), 2) != ids.end(), found};
  };
  EXPECT_EQ(rows_of_q(), 20);

  EXPECT_TRUE(ok(staged([&](StagedHistory& h) { return deck.begin_profile_deletion_tx(*db, h, 2); })));
  EXPECT_EQ(visible(), std::pair(false, false));
  // Reads as profile 1, board 1; before the call the same query would give 26.
  EXPECT_EQ(count("SELECT profile_id * 10 + board_id FROM client WHERE id = 2"), 11) << "moved to the other profile";
  // Ordinary reads no longer show the profile, so this list is how the unfinished deletion can
  // still be found and continued.
  EXPECT_EQ(ok(r.profiles.list_deleting(*db)), std::vector<std::int32_t>{2});
  // Begun once: a second delete of it finds no profile to delete.
  EXPECT_FALSE(ok(staged([&](StagedHistory& h) { return deck.begin_profile_deletion_tx(*db, h, 2); })));

  // Steps of one item and a piece that is over after its first step: an item with its state,
  // trigger and action tree a piece, each board with the next piece once it is empty, the profile
  // with the last board.
  std::vector<std::int64_t> left;
  for (bool gone = false; !gone;) {
    // Turns true with the piece that removes the profile row itself, which ends the loop.
    gone = ok(staged([&](StagedHistory& h) { return deck.delete_profile_piece_tx(*db, h, 2, 1, [] { return true; }); }));
    left.push_back(rows_of_q());
    EXPECT_EQ(visible(), std::pair(false, false));
    // Four pieces are expected. The limit makes a deletion that doesn't report its end fail here
    // instead of looping on.
    ASSERT_LE(left.size(), 4u);
  }
  // The first piece takes an item, its state, trigger, action and list: 20 - 5 = 15. The next two
  // also take the board emptied before, six rows each, which gives 9 and 3. The last takes the
  // third board, the layout and the profile.
  EXPECT_EQ(left, (std::vector<std::int64_t>{15, 9, 3, 0}));
  EXPECT_TRUE(ok(r.profiles.list_deleting(*db)).empty());
  // Two boards in profile 1 and one item in the whole table: 2 * 10 + 1.
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM board WHERE profile_id = 1) * 10 + (SELECT count(*) FROM item)"), 21);
}

TEST_F(DeckWrite, ProfilesAreBornWithTheirDefaultsAndDeletionMovesTheirClients) {
  const auto id = ok(deck.create_profile_tx(*db, "P"));
  // Three rows and five columns, packed as 3 * 10 + 5.
  EXPECT_EQ(count(fmt::format("SELECT rows * 10 + cols FROM layout WHERE profile_id = {}", id).c_str()), 35);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM style WHERE profile_id = {} AND item_border = 1 AND spacing = 0 "
                              "AND item_border_radius = 0 AND item_border_color = 'rgba(0,0,0,1)' "
                              "AND background_color IS NULL",
                              id)
                      .c_str()),
            1);
  // The first board has to be a page: clients moved here from a deleted profile need one to land
  // on.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM board b JOIN page p ON p.board_id = b.id WHERE b.profile_id = {} "
                              "AND p.position = 0 AND b.name IS NULL AND b.auto_return = 0",
                              id)
                      .c_str()),
            1);

  EXPECT_TRUE(ok(staged([&](StagedHistory& h) { return deck.delete_profile_tx(*db, h, 1); })));
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM client WHERE profile_id = {}", id).c_str()), 1);
  // Profile 1 is gone, so the new profile is the last one and its client would have nowhere to go.
  EXPECT_EQ(failure(staged([&](StagedHistory& h) { return deck.delete_profile_tx(*db, h, id); })).to_string(),
            "No fallback profile available");

  EXPECT_EQ(failure(deck.set_layout_tx(*db, korvel::domain::Layout{99, 1, std::nullopt})).to_string(),
            "Profile not found: 99");
  // Unlike the layout write above, renaming a missing profile passes on the general record error.
  EXPECT_EQ(failure(deck.update_profile_tx(*db, 99, "X")).to_string(), "Infrastructure error: Record not found");
}

// Only a missing profile reads as "Profile not found"; any other failure of the write stays what it is.
TEST_F(DeckWrite, LayoutAndStyleWritesPassOtherFailuresOnUnchanged) {
  korvel::domain::Style style;
  style.profile_id = 99;
  EXPECT_EQ(failure(deck.set_style_tx(*db, style)).to_string(), "Profile not found: 99");
  // The profile exists from here on but the tables don't, so the writes fail for a reason other
  // than a missing profile.
  seed("DROP TABLE layout; DROP TABLE style;");
  style.profile_id = 1;
  EXPECT_EQ(failure(deck.set_layout_tx(*db, korvel::domain::Layout{1, 2, 2})).to_string(),
            "Infrastructure error: no such table: layout");
  EXPECT_EQ(failure(deck.set_style_tx(*db, style)).to_string(), "Infrastructure error: no such table: style");
}

TEST_F(DeckWrite, NavigationMovesTheClientAndKeepsItsHistory) {
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (2, 'Other');
    INSERT INTO board (id, profile_id, uuid) VALUES (5, 2, 'b5');
    INSERT INTO page (board_id, position) VALUES (5, 0);
  )sql");
  // Names the client by uuid unless a call passes an id, as the first GoBack does with
  // {std::nullopt, 1}. Since ok unwraps the result first, an empty outcome means that nothing was
  // moved, not that the call failed.
  auto nav = [&](ClientNavigation n, ClientRef who = {std::string("c1"), 0}) {
    return ok(staged([&](StagedHistory& h) { return deck.navigate_tx(*db, h, who, n); }));
  };
  EXPECT_EQ(nav({NavigationKind::OpenBoard, 2}), (NavigationOutcome{"c1", 1, 2}));
  // Opening board 2 pushed board 1, the board left behind; the GoBack that follows uses it up.
  EXPECT_EQ(history.stacks["c1"], std::vector<std::uint32_t>{1});
  EXPECT_EQ(nav({NavigationKind::GoBack, 0}, {std::nullopt, 1}), (NavigationOutcome{"c1", 1, 1}));
  EXPECT_TRUE(history.stacks["c1"].empty());
  EXPECT_EQ(nav({NavigationKind::GoBack, 0}), (NavigationOutcome{"c1", 1, 1}));  // empty: the first page
  // Board 5 is in profile 2 and the client in profile 1; this kind of navigation doesn't cross
  // profiles, while the plain OpenBoard further down does.
  EXPECT_FALSE(nav({NavigationKind::OpenBoardInProfile, 5}));
  EXPECT_FALSE(nav({NavigationKind::SwitchProfile, 77}));
  EXPECT_FALSE(nav({NavigationKind::OpenBoard, 2}, {std::string("nobody"), 0}));
  // The client follows the board into its profile, so both its profile and its board change.
  EXPECT_EQ(nav({NavigationKind::OpenBoard, 5}), (NavigationOutcome{"c1", 2, 5}));
  // Names a profile and no board, so the client lands on that profile's first page, board 1.
  EXPECT_EQ(nav({NavigationKind::SwitchProfile, 1}), (NavigationOutcome{"c1", 1, 1}));
  EXPECT_EQ(count("SELECT profile_id * 10 + board_id FROM client WHERE id = 1"), 11);
}

TEST_F(DeckWrite, ClientUpdatesRenameOnlyAndDeletesReportTheUuid) {
  EXPECT_EQ(ok(deck.update_client_tx(*db, 1, std::string("Tablet"))).name, "Tablet");
  // A missing name is not taken as "leave it as it is": with no column to set, the update fails.
  EXPECT_EQ(failure(deck.update_client_tx(*db, 1, std::nullopt)).to_string(),
            "Infrastructure error: There are no changes to save. This query cannot be built");
  EXPECT_EQ(failure(deck.update_client_tx(*db, 9, std::string("X"))).to_string(), "Client not found: 9");
  auto deleted = ok(deck.delete_client_tx(*db, 1));
  EXPECT_TRUE(deleted.deleted);
  EXPECT_EQ(deleted.uuid, "c1");
  // Deleting a client that is already gone succeeds but has no uuid to report.
  EXPECT_FALSE(ok(deck.delete_client_tx(*db, 1)).uuid);
}

// Through the real writer: a relocation that fails after staging its history changes leaves the
// history untouched, and one that commits applies them.
TEST(StagedHistoryThroughTheWriter, OnlyACommittedTransactionChangesTheHistory) {
  korvel::test::TempDir dir;
  auto handles = create_pool(dir.path(), PoolOptions{.max_size = 2});
  ASSERT_TRUE(handles);
  // Neither board is a page, so the client on board 1 has nowhere to go: the relocation fails after
  // it has staged its history changes.
  ASSERT_TRUE(handles->writer.lock()->execute_script(R"sql(
    INSERT INTO profile (id, name) VALUES (1, 'P');
    INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (2, 1, 'b2');
    INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'Phone', 1, 1);
  )sql"));
  DeckRepos r;
  SqliteActionRepository a;
  SqliteActionListRepository l;
  SqliteActionChildListRepository c;
  DeckTransactions deck{DeckRepositories{r.profiles, r.boards, r.clients, r.items, r.triggers, r.events, {a, l, c}}};
  FakeHistory history;
  history.stacks["c1"] = {2, 1};

  // Board 1 is no page, so the rule about the last page doesn't end the deletion early, and it
  // gets as far as relocating the client.
  auto failed = write_with_history(handles->writer, history,
                                   [&](Connection& db, StagedHistory& h) { return deck.delete_board_tx(db, h, 1); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), DomainError::no_fallback_board());
  // FakeHistory logs even calls that leave the stacks alone, so an empty log shows that not one
  // staged change was applied.
  EXPECT_TRUE(history.changes.empty());
  EXPECT_EQ(history.stacks["c1"], (std::vector<std::uint32_t>{2, 1}));

  auto moved = write_with_history(handles->writer, history, [&](Connection& db, StagedHistory& h) {
    return deck.navigate_tx(db, h, {std::string("c1"), 0}, {NavigationKind::OpenBoard, 2});
  });
  ASSERT_TRUE(moved);
  // Exactly one entry: nothing staged by the failed deletion has leaked into this transaction.
  EXPECT_EQ(history.changes, std::vector<std::string>{"record c1"});
}

}  // namespace
