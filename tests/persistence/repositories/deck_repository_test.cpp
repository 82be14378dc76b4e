/*
 * Checks the client, board and profile repositories on a seeded deck. A board can carry a page and
 * a profile can carry a layout and a style, so many tests write one part and then read the whole
 * back to see that the other parts kept their values. The tests also fix how each call treats a
 * missing id: some return a specific domain error, some a general one, some false or an empty
 * optional, and some simply succeed.
 */
#include "persistence/repositories/deck_repository.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/repo_fixture.hpp"

namespace {

namespace domain = korvel::domain;
using domain::DomainErrorKind;

class DeckRepo : public korvel::test::RepoDb {
 protected:
  void SetUp() override {
    RepoDb::SetUp();
    // The tests count on this giving profile 1 with board 1, which has a page at position 0, and
    // board 2, which has none, plus client 1 and one item on board 1.
    seed_deck();
  }

  korvel::persistence::SqliteClientRepository clients;
  korvel::persistence::SqliteBoardRepository boards;
  korvel::persistence::SqliteProfileRepository profiles;
};

TEST_F(DeckRepo, ClientUpdateWritesOnlyTheGivenValues) {
  domain::ClientChangeSet move;
  move.board_id = 2;
  EXPECT_EQ(ok(clients.update(*db, 1, move)), (domain::Client{1, "c1", "Phone", 1, 2}));
  // A missing client has its own error carrying the id, unlike the general "Record not found" that
  // a profile rename gives.
  EXPECT_EQ(failure(clients.update(*db, 42, move)), domain::DomainError::client_not_found(42));
  EXPECT_EQ(failure(clients.update(*db, 1, {})).kind(), DomainErrorKind::Infrastructure);
  // The client is still on board 2, so the two failed calls changed nothing.
  EXPECT_EQ(ok(clients.find(*db, 1))->board_id, 2);

  domain::ClientChangeSet nowhere;
  // Board 99 does not exist. The client itself does, so this must be a general database error and
  // not client_not_found.
  nowhere.board_id = 99;
  EXPECT_EQ(failure(clients.update(*db, 1, nowhere)).kind(), DomainErrorKind::Infrastructure);
}

TEST_F(DeckRepo, ClientsAreInsertedFoundAndDeleted) {
  const auto tablet = ok(clients.insert(*db, {"c2", "Tablet", 1, 2}));
  EXPECT_EQ(ok(clients.find_by_uuid(*db, "c2")), tablet);
  EXPECT_EQ(ok(clients.find_by_uuid(*db, "none")), std::nullopt);
  EXPECT_EQ(ok(clients.list(*db)).size(), 2u);
  EXPECT_TRUE(ok(clients.delete_client(*db, tablet.id)));
  // The result says whether a row went away, so deleting the same client again gives false and not
  // an error.
  EXPECT_FALSE(ok(clients.delete_client(*db, tablet.id)));
}

TEST_F(DeckRepo, BoardInsertPinsThePageOnlyWhenAPositionIsGiven) {
  const auto unpinned = ok(boards.insert(*db, {1, "b3", "Third", "ic", true, std::nullopt}));
  EXPECT_EQ(unpinned, (domain::Board{unpinned.id, 1, "b3", "Third", "ic", true, std::nullopt}));
  const auto pinned = ok(boards.insert(*db, {1, "b4", std::nullopt, std::nullopt, false, 3}));
  // The page takes the new board's id and the position 3 passed to insert.
  EXPECT_EQ(pinned.page, (domain::Page{pinned.id, 3}));
  EXPECT_EQ(ok(boards.find(*db, pinned.id)), pinned);
  // One page is the seeded one of board 1 and the other belongs to the pinned board; the unpinned
  // board added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM page"), 2);
  EXPECT_EQ(failure(boards.insert(*db, {42, "b5", std::nullopt, std::nullopt, false, std::nullopt})).kind(),
            DomainErrorKind::Infrastructure);
}

TEST_F(DeckRepo, PagesAreWrittenApartFromTheBoard) {
  // Board 2 starts without a page. The calls create it at 1, move it to 4 and remove it, with a
  // read after each step.
  ok(boards.insert_page(*db, 2, 1));
  EXPECT_EQ(ok(boards.find(*db, 2))->page, (domain::Page{2, 1}));
  ok(boards.set_page_position(*db, 2, 4));
  EXPECT_EQ(ok(boards.find_by_uuid(*db, 1, "b2"))->page, (domain::Page{2, 4}));
  ok(boards.delete_page(*db, 2));
  EXPECT_EQ(ok(boards.find(*db, 2))->page, std::nullopt);
  // Neither fails on a board without a page.
  ok(boards.set_page_position(*db, 2, 5));
  ok(boards.delete_page(*db, 2));
  // The uuid is looked up within a profile. Board b2 exists, but not under profile 7.
  EXPECT_EQ(ok(boards.find_by_uuid(*db, 7, "b2")), std::nullopt);
}

TEST_F(DeckRepo, BoardUpdateClearsAnAbsentName) {
  // An absent name here is written as NULL, whereas an unset field in a client change set leaves
  // the column alone. The page at position 0 must survive the update.
  ok(boards.update(*db, {1, std::nullopt, true}));
  const auto board = ok(boards.find(*db, 1));
  EXPECT_EQ(board, (domain::Board{1, 1, "b1", std::nullopt, std::nullopt, true, domain::Page{1, 0}}));
  // Updating a board that does not exist succeeds and does nothing, so a caller who must know has
  // to look the board up.
  ok(boards.update(*db, {42, "x", false}));
}

TEST_F(DeckRepo, ABoardAClientIsOnCannotBeDeletedOthersTakeTheirItems) {
  // Client 1 is on this board, so the delete is refused and the board's item stays.
  EXPECT_EQ(failure(boards.delete_board(*db, 1)).kind(), DomainErrorKind::Infrastructure);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 1);
  seed("INSERT INTO item (board_id, row, col) VALUES (2, 0, 0)");
  EXPECT_TRUE(ok(boards.delete_board(*db, 2)));
  EXPECT_FALSE(ok(boards.delete_board(*db, 2)));
  // Board 2's new item went with the board, which brings the count from 2 back to 1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 1);
  EXPECT_EQ(ok(boards.list_by_profile(*db, 1)).size(), 1u);
}

TEST_F(DeckRepo, LayoutAndStyleUpsertsWriteTheGivenValuesAndKeepTheAbsentOnes) {
  // The leading 0 is the profile id inside the layout. It is ignored: the row is stored under the
  // argument 1, as the read below shows.
  ok(profiles.upsert_layout(*db, 1, {0, 3, 5}));
  // The first value changes from 3 to 4, while the absent second one keeps its 5.
  ok(profiles.upsert_layout(*db, 1, {0, 4, std::nullopt}));
  domain::Style style;
  style.spacing = 2;
  style.background_color = "#000";
  ok(profiles.upsert_style(*db, 1, style));
  // Sets only item_border, so spacing 2 and the colour must remain from the first upsert.
  ok(profiles.upsert_style(*db, 1, domain::Style{.item_border = 1}));

  const auto found = ok(profiles.find_with_settings(*db, 1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->layout, (domain::Layout{1, 4, 5}));
  EXPECT_EQ(found->style,
            (domain::Style{.profile_id = 1, .spacing = 2, .item_border = 1, .background_color = "#000"}));
  // The second upsert changed the existing row and did not add another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM style"), 1);

  // Renaming reads back the profile row alone.
  EXPECT_EQ(ok(profiles.rename(*db, 1, "Q")), (domain::Profile{1, "Q", std::nullopt, std::nullopt}));
  EXPECT_EQ(failure(profiles.rename(*db, 42, "x")).to_string(), "Infrastructure error: Record not found");
}

TEST_F(DeckRepo, OnlyAMissingProfileIsProfileNotFound) {
  EXPECT_EQ(ok(profiles.find_with_settings(*db, 42)), std::nullopt);
  EXPECT_EQ(failure(profiles.upsert_layout(*db, 42, {})), domain::DomainError::profile_not_found(42));
  EXPECT_EQ(failure(profiles.upsert_style(*db, 42, {})), domain::DomainError::profile_not_found(42));

  // A broken database is not a missing profile.
  seed("DROP TABLE style; DROP TABLE layout;");
  // Profile 1 still exists, so failures from here on come from the dropped tables and must not be
  // reported as profile_not_found.
  const auto listed = failure(profiles.list_with_settings(*db));
  EXPECT_EQ(listed.kind(), DomainErrorKind::Infrastructure);
  EXPECT_EQ(failure(profiles.find_with_settings(*db, 1)).kind(), DomainErrorKind::Infrastructure);
  EXPECT_EQ(failure(profiles.upsert_layout(*db, 1, {})).kind(), DomainErrorKind::Infrastructure);
  EXPECT_EQ(failure(profiles.upsert_style(*db, 1, {})).kind(), DomainErrorKind::Infrastructure);
}

TEST_F(DeckRepo, ProfilesAreInsertedWithoutSettingsAndDeletedWithTheirBoards) {
  const auto fresh = ok(profiles.insert(*db, "New"));
  EXPECT_EQ(ok(profiles.find_with_settings(*db, fresh.id)), (domain::Profile{fresh.id, "New", {}, {}}));
  ok(profiles.upsert_layout(*db, fresh.id, {0, 2, 2}));
  // The literal 2 relies on fresh getting the id after the seeded profile 1; the board count below
  // relies on it too.
  seed("INSERT INTO board (profile_id, uuid) VALUES (2, 'bx')");
  EXPECT_EQ(ok(profiles.list_ids(*db)).size(), 2u);
  EXPECT_EQ(ok(profiles.list_with_settings(*db)).size(), 2u);

  // Deleting the profile also removes its board and its layout, which the two counts below
  // confirm.
  EXPECT_TRUE(ok(profiles.delete_profile(*db, fresh.id)));
  EXPECT_FALSE(ok(profiles.delete_profile(*db, fresh.id)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM board WHERE profile_id = 2"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM layout"), 0);
  // Profile 1 still has a client on it.
  EXPECT_EQ(failure(profiles.delete_profile(*db, 1)).kind(), DomainErrorKind::Infrastructure);
}

}  // namespace
