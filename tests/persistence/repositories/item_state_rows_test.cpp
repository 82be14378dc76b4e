/*
 * Tests the small queries that read a state snapshot, the next state and an item's cell, and the
 * write that replaces an item's state column. The fixture seeds a deck and a second item; each
 * test adds rows with raw SQL, calls a query on the same connection and unwraps the result with ok
 * or failure. Raw SQL lets the rows hold values of odd types or out of range. Where a full
 * repository reads the same row, its answer serves as the reference, so the two ways of reading
 * cannot drift apart.
 */
#include "persistence/repositories/item_state_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/repo_fixture.hpp"
#include "persistence/repositories/state_repository.hpp"

namespace {

namespace domain = korvel::domain;
using korvel::persistence::find_item_cell;
using korvel::persistence::find_next_state_snapshot;
using korvel::persistence::find_state_snapshot;
using korvel::persistence::ItemCell;
using korvel::persistence::write_item_state;

class ItemStateRows : public korvel::test::RepoDb {
 protected:
  void SetUp() override {
    // The base has to prepare the database before anything is seeded, and seed_deck has to precede
    // item 2, which refers to board 1.
    RepoDb::SetUp();
    seed_deck();
    // Id, board, row and column are 2, 1, 3 and 4, all different, so two swapped columns would
    // show up in a compared ItemCell.
    seed("INSERT INTO item (id, board_id, row, col) VALUES (2, 1, 3, 4)");
  }

  korvel::persistence::SqliteItemRepository items;
  korvel::persistence::SqliteStateRepository states;
};

// The steps read less than the repositories do, and must read it the same way.
TEST_F(ItemStateRows, TheSnapshotIsTheOneTheStateRepositoryReads) {
  // State 1 has no part rows, state 2 has all of them, and state 3 has an unknown alignment and an
  // unknown icon mode. State 4 has two icons, with position 0 inserted last, and a color row
  // holding NULL. State 5 belongs to item 1.
  seed(R"sql(
    INSERT INTO state (id, uuid, item_id, title) VALUES
      (1, 's1', 2, 'bare'), (2, 's2', 2, NULL), (3, 's3', 2, NULL), (4, 's4', 2, NULL), (5, 's5', 1, NULL);
    INSERT INTO title (state_id, font, title, align, color, size) VALUES
      (2, 'Mono', 'Mute', 'bottom', '#fff', 18), (3, NULL, NULL, 'sideways', NULL, NULL);
    INSERT INTO icon (id, state_id, position, path, version, color, scale, mode) VALUES
      (7, 2, 0, 'a.svg', 3, '#000', 80, 'stroke'), (8, 3, 0, 'b.svg', 1, NULL, NULL, 'glow'),
      (9, 4, 1, 'c.svg', 2, NULL, NULL, 'fill'), (10, 4, 0, 'd.svg', 5, NULL, NULL, NULL);
    INSERT INTO color (state_id, color) VALUES (2, '#102030'), (4, NULL);
  )sql");
  for (const int state_id : {1, 2, 3, 4}) {
    SCOPED_TRACE(state_id);
    const auto stored = ok(states.find_in_item(*db, 2, state_id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(ok(find_state_snapshot(*db, 2, state_id)), domain::StateSnapshot::from_state(*stored));
  }
  // The loop above would still pass if both readers made the same mistake, so the fullest state is
  // also compared with values written out by hand.
  EXPECT_EQ(ok(find_state_snapshot(*db, 2, 2)),
            (domain::StateSnapshot{
                .id = 2,
                .uuid = "s2",
                .title = domain::TitleState{.value = "Mute", .align = domain::TextAlign::Bottom, .font = "Mono",
                                            .color = "#fff", .size = 18},
                .icon = domain::IconState{.id = 7, .path = "a.svg", .version = 3, .color = "#000", .scale = 80,
                                          .mode = domain::IconColorMode::Stroke},
                .color = domain::ColorState{"#102030"}}));
  // Another item's state, and no state.
  EXPECT_EQ(ok(find_state_snapshot(*db, 2, 5)), std::nullopt);
  EXPECT_EQ(ok(find_state_snapshot(*db, 2, 99)), std::nullopt);
}

TEST_F(ItemStateRows, OnlyAnIntegerBeyond32BitsFailsTheReadAndItNamesItsColumn) {
  seed(R"sql(
    INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 2), (2, 's2', 2);
    INSERT INTO title (state_id, title, size) VALUES (1, 'T', 12);
    INSERT INTO icon (id, state_id, position, path, version) VALUES (7, 1, 0, 'a.svg', 3);
    INSERT INTO color (state_id, color) VALUES (1, '#fff');
  )sql");
  // 4294967296 is 2 to the power of 32, so cutting it down to 32 bits would quietly give version
  // 0. The savepoint lets the test put version 3 back afterwards.
  seed("SAVEPOINT damage; UPDATE icon SET version = 4294967296");
  // Item 2 has states 1 and 2, so the state after 2 wraps round to 1. Both reads therefore reach
  // the damaged icon.
  for (const auto& read : {find_state_snapshot(*db, 2, 1), find_next_state_snapshot(*db, 2, 2)}) {
    const auto error = failure(read);
    EXPECT_EQ(error.kind(), domain::DomainErrorKind::Infrastructure);
    EXPECT_NE(error.to_string().find("'version'"), std::string::npos) << error.to_string();
  }
  // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE closes it.
  seed("ROLLBACK TO damage; RELEASE damage");

  // Any other storage class reads as SQLite converts it: texts in number columns, numbers and
  // blobs in text columns.
  seed(R"sql(
    UPDATE title SET size = '14', title = 5, font = x'41';
    UPDATE icon SET path = x'422e737667', scale = 'big';
    UPDATE state SET uuid = x'7331' WHERE id = 1;
    UPDATE color SET color = 255;
  )sql");
  const auto read = ok(find_state_snapshot(*db, 2, 1));
  // The checks below dereference all three parts, so the test has to stop here if one is absent.
  ASSERT_TRUE(read && read->title && read->icon && read->color);
  EXPECT_EQ(read->uuid, "s1");
  EXPECT_EQ(read->title->size, 14);
  EXPECT_EQ(read->title->value, "5");
  EXPECT_EQ(read->title->font, "A");
  // The blob 422e737667 holds the bytes of "B.svg", just as 7331 above holds "s1" and 41 holds
  // "A".
  EXPECT_EQ(read->icon->path, "B.svg");
  // 'big' does not start with a number, and SQLite converts such text to 0 instead of failing.
  EXPECT_EQ(read->icon->scale, 0);
  EXPECT_EQ(read->color->value, "255");
}

TEST_F(ItemStateRows, TheNextStateIsTheItemsOwnAfterTheCurrentOneAndTheFirstAfterTheLast) {
  // Item 2's states interleave with item 1's.
  seed(R"sql(
    INSERT INTO state (id, uuid, item_id) VALUES (3, 's3', 2), (4, 's4', 1), (6, 's6', 2), (8, 's8', 1), (9, 's9', 2);
    INSERT INTO title (state_id, title) VALUES (6, 'Six');
  )sql");
  // Item 2 owns states 3, 6 and 9, and item 1 owns 4 and 8. After 6 the answer for item 2 is 9,
  // passing over 8, and after 9 it is 3 again. A current state the item does not own gives
  // nothing, not the nearest higher id.
  const struct {
    std::int32_t item;
    std::int32_t current;
    std::optional<std::int32_t> next;
  } cases[] = {
      {2, 3, 6}, {2, 6, 9}, {2, 9, 3}, {1, 4, 8}, {1, 8, 4},
      {2, 4, std::nullopt},  // another item's state
      {2, 5, std::nullopt},  // no such state
      {7, 3, std::nullopt},  // no such item
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << " after " << c.current);
    const auto next = ok(find_next_state_snapshot(*db, c.item, c.current));
    ASSERT_EQ(next.has_value(), c.next.has_value());
    if (next) {
      // Comparing with the plain snapshot read covers the parts too, such as the title 'Six' on
      // state 6.
      EXPECT_EQ(*next, ok(find_state_snapshot(*db, c.item, *c.next)));
    }
  }
  seed("DELETE FROM state WHERE id <> 9");
  EXPECT_EQ(ok(find_next_state_snapshot(*db, 2, 9))->id, 9);  // a single state follows itself
}

TEST_F(ItemStateRows, TheCellCarriesTheIdTheDecodedDocumentHolds) {
  // The id counts only if the whole document decodes: the object with id 6 but no uuid gives no
  // id, while the array form with the same 6 does.
  const struct {
    const char* column;  // SQL
    std::optional<std::int32_t> id;
  } cases[] = {
      {"NULL", std::nullopt},
      {R"('{"id":6,"uuid":"s","title":null,"icon":null,"color":null}')", 6},
      {R"('{"id":null,"uuid":"s","title":null,"icon":null,"color":null}')", std::nullopt},
      {R"('[6,"s",null,null,null]')", 6},
      {R"('{"id":6,"icon":{"path":"p"}}')", std::nullopt},
      {"'not json'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // The column value is an SQL expression with its own quotes, so it is joined into the text;
    // that way one table can hold both NULL and string literals.
    seed(std::string("UPDATE item SET state = ") + c.column + " WHERE id = 2");
    const auto item = ok(items.find(*db, 2));
    ASSERT_TRUE(item);
    EXPECT_EQ(ok(find_item_cell(*db, 2)), (ItemCell{2, 1, 3, 4, c.id}));
    // An item without a state and a state without an id both count as no id, which matches the
    // cell's single optional field.
    EXPECT_EQ(c.id, item->state ? item->state->id : std::nullopt);
  }
  EXPECT_EQ(ok(find_item_cell(*db, 99)), std::nullopt);
}

TEST_F(ItemStateRows, AnUnreadableItemRowFailsAsTheRepositoryFails) {
  // The statements run in turn on the same row. The second sets row back to 3, so col, one below
  // the 32-bit minimum, is then the only value out of range.
  for (const char* damage : {"UPDATE item SET state = NULL, row = 4294967296 WHERE id = 2",
                             "UPDATE item SET row = 3, col = -2147483649 WHERE id = 2"}) {
    SCOPED_TRACE(damage);
    seed(damage);
    // The errors themselves are compared, not just their kinds, so both readers must report the
    // damage alike.
    EXPECT_EQ(failure(find_item_cell(*db, 2)), failure(items.find(*db, 2)));
  }
  // A blob where the state belongs is read as its bytes, which name no state id: no failure.
  seed("UPDATE item SET col = 4, state = x'00ff' WHERE id = 2");
  EXPECT_EQ(ok(find_item_cell(*db, 2))->state_id, std::nullopt);
  EXPECT_TRUE(ok(items.find(*db, 2)));
}

TEST_F(ItemStateRows, TheWriteTouchesOnlyTheStateColumnOfAnExistingItem) {
  ok(write_item_state(*db, 2, std::string(R"({"id":1})")));
  // The condition repeats row and col, so a count of 1 shows that the write left them alone.
  EXPECT_EQ(count(R"(SELECT count(*) FROM item WHERE id = 2 AND state = '{"id":1}' AND row = 3 AND col = 4)"), 1);
  ok(write_item_state(*db, 2, std::nullopt));
  // Two rows match because item 1 was seeded without a state.
  EXPECT_EQ(count("SELECT count(*) FROM item WHERE state IS NULL"), 2);
  // An update that matches no row is reported as a missing item instead of passing silently.
  EXPECT_EQ(failure(write_item_state(*db, 99, std::nullopt)), domain::DomainError::item_not_found(99));
}

}  // namespace
