/*
 * Checks reading and writing of items, from the plain row up to the full details: states, triggers
 * and events, with the action trees under them. Plain reads return only the row and its state
 * copy, load_details completes an item already read, and find_details does both at once. A
 * separate read covers all boards of a profile and must agree with the item-by-item path. The
 * remaining tests cover bad stored data, where a damaged state copy or an unknown trigger kind is
 * tolerated, while a list nested in itself or an oversized id fails the read.
 */
#include "persistence/repositories/item_repository.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/repo_fixture.hpp"
#include "support/log/capture.hpp"

namespace {

namespace domain = korvel::domain;
using domain::DomainErrorKind;
using domain::TriggerType;

// Reduces actions to their ids in order, so one comparison checks both which actions are in a tree
// level and how they are sorted.
std::vector<std::int32_t> ids(const std::vector<domain::Action>& actions) {
  std::vector<std::int32_t> out;
  for (const auto& action : actions) out.push_back(action.id);
  return out;
}

// There is no SetUp here, so each test calls seed_deck itself before adding rows that refer to its
// boards or to item 1.
class ItemRepo : public korvel::test::RepoDb {
 protected:
  korvel::persistence::SqliteItemRepository items;
  korvel::persistence::SqliteTriggerRepository triggers;
};

TEST_F(ItemRepo, MissingItemsAreAbsentOnReadAndItemNotFoundOnUpdate) {
  seed_deck();
  EXPECT_EQ(ok(items.find(*db, 42)), std::nullopt);
  EXPECT_EQ(ok(items.find_details_at(*db, 1, 5, 5)), std::nullopt);
  // Both calls have already run when the loop starts; it only checks that each result holds the
  // same error for id 42.
  for (auto result : {items.update(*db, 42, 1, 0, 1, std::nullopt), items.set_state(*db, 42, std::nullopt)}) {
    EXPECT_EQ(failure(result), domain::DomainError::item_not_found(42));
  }
}

TEST_F(ItemRepo, StoresTheStateSnapshotAndRefusesATakenCell) {
  seed_deck();
  domain::StateSnapshot snapshot;
  snapshot.id = 3;
  snapshot.title = domain::TitleState{.value = "Mute", .align = domain::TextAlign::Top};
  // The first three values are board 1, row 2 and column 3, the cell that find_at looks up below.
  const domain::Item stored = ok(items.insert(*db, {1, 2, 3, snapshot}));
  EXPECT_EQ(stored.state, snapshot);
  EXPECT_EQ(ok(items.find_at(*db, 1, 2, 3)), stored);

  // The cell is taken, so even an item without a state is refused. The count of 2 is the seeded
  // item plus the stored one, which shows that nothing was left behind.
  EXPECT_EQ(failure(items.insert(*db, {1, 2, 3, std::nullopt})).kind(), DomainErrorKind::Infrastructure);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 2);

  // The path holds quotes and a two-byte UTF-8 character, so it comes back unchanged only if the
  // stored text is escaped and decoded correctly.
  snapshot.icon = domain::IconState{.path = "p \"q\" \xc3\xa9.svg", .version = 2, .mode = domain::IconColorMode::Fill};
  const domain::Item restated = ok(items.set_state(*db, stored.id, snapshot));
  EXPECT_EQ(restated.state, snapshot);
  EXPECT_EQ(ok(items.find(*db, stored.id)), restated);

  const domain::Item cleared = ok(items.set_state(*db, stored.id, std::nullopt));
  EXPECT_EQ(cleared.state, std::nullopt);
  // An absent state is stored as NULL. The seeded item has none either, hence 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM item WHERE state IS NULL"), 2);
}

// The update is not read back; it must still return the item as a read gives it, state included.
TEST_F(ItemRepo, AnUpdateReturnsTheItemAsARead) {
  seed_deck();
  domain::StateSnapshot snapshot;
  snapshot.id = 3;
  snapshot.uuid = "u";
  // Quotes, a line break and a control character all need escaping in the stored document, and the
  // read must give them back exactly.
  snapshot.title = domain::TitleState{.value = "say \"hi\"\n\x01", .align = domain::TextAlign::Bottom};
  snapshot.icon = domain::IconState{.id = 7, .path = "a.svg", .version = 2, .mode = domain::IconColorMode::Stroke};
  const domain::Item moved = ok(items.update(*db, 1, 1, 4, 5, snapshot));
  EXPECT_EQ(moved, (domain::Item{.id = 1, .board_id = 1, .row = 4, .col = 5, .state = snapshot}));
  // This read is what ties the returned item to the stored row: if the two ever drift apart, it
  // fails here.
  EXPECT_EQ(ok(items.find(*db, 1)), moved);
  // A text the document reader refuses makes the stored copy read as empty; so does the update's answer.
  snapshot.uuid = "\xff";
  // The byte 0xff never occurs in valid UTF-8. The update still succeeds, but it must answer with
  // the empty snapshot that the next read gives, not with the snapshot passed in.
  EXPECT_EQ(ok(items.update(*db, 1, 1, 4, 5, snapshot)).state, domain::StateSnapshot{});
  EXPECT_EQ(ok(items.find(*db, 1))->state, domain::StateSnapshot{});
}

TEST_F(ItemRepo, ADamagedStateCopyReadsAsAnEmptySnapshot) {
  seed_deck();
  seed("UPDATE item SET state = '{not json' WHERE id = 1");
  // The result is a snapshot with nothing in it, which differs from the std::nullopt of an item
  // whose state is NULL. The read itself does not fail.
  EXPECT_EQ(ok(items.find(*db, 1))->state, domain::StateSnapshot{});
}

TEST_F(ItemRepo, DetailsAssembleStatesTriggersEventsAndNestedTrees) {
  seed_deck();
  // Trigger 1 runs list 1, which holds actions 2 and 1. Action 2 has list 2 as 'then' and list 3
  // as 'else', and action 4 in list 3 has list 4 as 'then'. That gives a tree three levels deep.
  // The event uses list 5 on its own.
  seed(R"sql(
    INSERT INTO state (id, uuid, item_id, title) VALUES (2, 's2', 1, 'Off'), (1, 's1', 1, 'On');
    INSERT INTO color (state_id, color) VALUES (1, '#f00');
    INSERT INTO action_list (id) VALUES (1), (2), (3), (4), (5);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 1, 1, 'press');
    INSERT INTO event (id, action_list_id, item_id, name) VALUES (1, 5, 1, 'E');
    INSERT INTO event_source (id, event_id, "group", type) VALUES (1, 1, 'p', 'tick');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES
      (1, 'a1', 1, 'delay', 'system', 2), (2, 'a2', 1, 'if-else', 'system', 1),
      (3, 'a3', 2, 'delay', 'system', 0), (4, 'a4', 3, 'if-else', 'system', 0),
      (5, 'a5', 4, 'delay', 'system', 0), (6, 'a6', 5, 'delay', 'system', 0);
    INSERT INTO action_child_list (action_id, action_list_id, role) VALUES
      (2, 2, 'then'), (2, 3, 'else'), (4, 4, 'then');
  )sql");
  const auto item = ok(items.find_details(*db, 1));
  ASSERT_TRUE(item);
  ASSERT_EQ(item->states.size(), 2u);
  // State 2 was inserted first, yet state 1 comes first in the result.
  EXPECT_EQ(item->states[0].id, 1);
  EXPECT_EQ(item->states[0].color, domain::ColorState{"#f00"});
  // The name is read from the state's title column.
  EXPECT_EQ(item->states[1].name, "Off");

  ASSERT_EQ(item->triggers.size(), 1u);
  const auto& tree = item->triggers[0].actions;
  EXPECT_EQ(item->triggers[0].kind, TriggerType::Press);
  // Action 2 has position 1 and action 1 has position 2, so position wins over id.
  ASSERT_EQ(ids(tree), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(ids(tree[0].children.at("then")), (std::vector<std::int32_t>{3}));
  const auto& otherwise = tree[0].children.at("else");
  ASSERT_EQ(ids(otherwise), (std::vector<std::int32_t>{4}));
  // Reaching action 5 takes two nested steps, action 2's 'else' and then action 4's 'then', so
  // loading a single level of children would not be enough.
  EXPECT_EQ(ids(otherwise[0].children.at("then")), (std::vector<std::int32_t>{5}));

  ASSERT_EQ(item->events.size(), 1u);
  EXPECT_EQ(ids(item->events[0].actions), (std::vector<std::int32_t>{6}));
  ASSERT_EQ(item->events[0].sources.size(), 1u);
  EXPECT_EQ(item->events[0].sources[0].type, "tick");

  // The plain reads leave the assembled parts empty; adding the details to a listed item gives the
  // same item as reading it whole.
  const auto plain = ok(items.find(*db, 1));
  EXPECT_TRUE(plain->states.empty() && plain->triggers.empty() && plain->events.empty());
  auto listed = ok(items.list_by_board(*db, 1));
  ASSERT_FALSE(listed.empty());
  ASSERT_EQ(listed[0].id, 1);
  // The listed item is moved in and comes back completed, so listed[0] must not be used
  // afterwards.
  EXPECT_EQ(ok(items.load_details(*db, std::move(listed[0]))), *item);
}

TEST_F(ItemRepo, DetailsOfAnActionListNestedInsideItselfFail) {
  seed_deck();
  // The lists form a loop: list 1 holds action 1, whose child is list 2, which holds action 2,
  // whose child is list 1 again. Following the links without a check would never end.
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 1, 1, 'press');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES
      (1, 'a1', 1, 'if-else', 'system', 0), (2, 'a2', 2, 'if-else', 'system', 0);
    INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (1, 2, 'then'), (2, 1, 'then');
  )sql");
  const auto error = failure(items.find_details(*db, 1));
  // The message names the list at which the loop closes, here the trigger's own list 1.
  EXPECT_EQ(error.to_string(), "Infrastructure error: action list 1 is nested inside itself");
}

TEST_F(ItemRepo, TriggersOfUnknownKindAreSkippedWithAWarning) {
  seed_deck();
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 1, 1, 'tap'), (2, 2, 1, 'release');
  )sql");
  // The capture has to exist before the reads, or their warnings would be missed.
  korvel::support::log::ScopedCapture capture;
  const auto listed = ok(triggers.list_by_item(*db, 1));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].kind, TriggerType::Release);
  // The trigger on list 1 is the one of kind 'tap', so looking it up gives nothing and not an
  // error.
  EXPECT_EQ(ok(triggers.find_by_action_list(*db, 1)), std::nullopt);
  EXPECT_EQ(ok(items.find_details(*db, 1))->triggers.size(), 1u);

  const auto warnings = capture.find("Skipping a trigger of unknown kind");
  // Three reads met the bad trigger: list_by_item, find_by_action_list and find_details. Each one
  // warns once.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].level, korvel::support::log::Level::warn);
}

TEST_F(ItemRepo, TriggerWritesAndDeletes) {
  seed_deck();
  seed("INSERT INTO action_list (id) VALUES (1), (2), (3)");
  const auto press = ok(triggers.insert(*db, 1, 1, TriggerType::Press));
  EXPECT_EQ(press, (domain::Trigger{press.id, 1, 1, TriggerType::Press, {}}));
  // One trigger of a kind per item.
  EXPECT_EQ(failure(triggers.insert(*db, 1, 2, TriggerType::Press)).kind(), DomainErrorKind::Infrastructure);
  // Changes the trigger in place, so the item has no press trigger after this.
  EXPECT_EQ(ok(triggers.set_type(*db, press.id, TriggerType::Hold)).kind, TriggerType::Hold);
  EXPECT_EQ(failure(triggers.set_type(*db, 42, TriggerType::Hold)).to_string(),
            "Infrastructure error: Record not found");

  ok(triggers.insert(*db, 1, 3, TriggerType::Release));
  EXPECT_EQ(ok(triggers.delete_many(*db, {})), 0u);
  // This is the trigger that now has kind Hold. Once it is gone, the release trigger is the one
  // delete_by_item counts, and a second call finds none.
  const std::vector<std::int32_t> first{press.id};
  EXPECT_EQ(ok(triggers.delete_many(*db, first)), 1u);
  EXPECT_EQ(ok(triggers.delete_by_item(*db, 1)), 1u);
  EXPECT_EQ(ok(triggers.delete_by_item(*db, 1)), 0u);
}

TEST_F(ItemRepo, DeletingAnItemTakesItsStatesTriggersAndEventsButNotTheirLists) {
  seed_deck();
  seed(R"sql(
    INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1);
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 1, 'press');
    INSERT INTO event (action_list_id, item_id) VALUES (2, 1);
  )sql");
  // Cell 4, 4 of board 1 is empty, so there is nothing to delete and the answer is false. The
  // seeded item is at 0, 0.
  EXPECT_FALSE(ok(items.delete_at(*db, 1, 4, 4)));
  EXPECT_TRUE(ok(items.delete_at(*db, 1, 0, 0)));
  // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
  EXPECT_EQ(
      count("SELECT (SELECT COUNT(*) FROM state) + (SELECT COUNT(*) FROM trigger) + (SELECT COUNT(*) FROM event)"), 0);
  // Both lists stay, although the trigger and the event that used them are gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_list"), 2);
}

// The whole-profile read must give what reading each listed board's items one by one gives, on rows
// whose ids run against the cell order, the board order and the item order, with another profile's
// rows mixed in.
TEST_F(ItemRepo, TheProfileReadEqualsTheBoardByBoardRead) {
  seed_deck();
  // Board 3 with item 8 belongs to profile 2, and event 2 has no item. Neither may show up in the
  // read of profile 1, nor may the rows hanging from them.
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (2, 'Other');
    INSERT INTO board (id, profile_id, uuid, name) VALUES (3, 2, 'b3', 'Elsewhere');
    INSERT INTO item (id, board_id, row, col) VALUES (9, 1, 0, 1), (5, 1, 1, 0), (7, 2, 0, 0), (3, 2, 0, 2),
      (8, 3, 0, 0);
    INSERT INTO state (id, uuid, item_id, title) VALUES (6, 's6', 9, 'B'), (2, 's2', 9, 'A'), (4, 's4', 3, NULL),
      (5, 's5', 8, 'other');
    INSERT INTO title (state_id, title, size) VALUES (6, 'T', 12);
    INSERT INTO icon (id, state_id, position, path, version) VALUES (1, 2, 0, '/files/a.png', 1);
    INSERT INTO color (state_id, color) VALUES (4, '#0f0');
    INSERT INTO action_list (id) VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (4, 1, 9, 'release'), (2, 2, 9, 'press'),
      (3, 3, 7, 'press'), (1, 9, 8, 'press');
    INSERT INTO event (id, action_list_id, item_id, name) VALUES (3, 4, 9, 'late'), (1, 5, 3, 'early'),
      (2, 8, NULL, 'unbound');
    INSERT INTO event_source (id, event_id, "group", type) VALUES (2, 3, 'p', 'b'), (1, 3, 'p', 'a'),
      (3, 1, 'q', 'c'), (4, 2, 'p', 'x');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES
      (1, 'a1', 2, 'delay', 'system', 1), (2, 'a2', 2, 'if-else', 'system', 0),
      (3, 'a3', 6, 'delay', 'system', 0), (4, 'a4', 7, 'if-else', 'system', 0),
      (5, 'a5', 1, 'delay', 'system', 0), (6, 'a6', 4, 'delay', 'system', 0),
      (7, 'a7', 3, 'delay', 'system', 0), (8, 'a8', 9, 'delay', 'system', 0),
      (9, 'a9', 8, 'delay', 'system', 0), (10, 'a10', 10, 'delay', 'system', 0);
    INSERT INTO action_child_list (action_id, action_list_id, role) VALUES
      (2, 7, 'else'), (2, 6, 'then'), (4, 10, 'then');
  )sql");
  std::vector<domain::Item> expected;
  // Builds the reference the slow way, board 1 before board 2, completing each item on its own.
  for (std::int32_t board : {1, 2}) {
    for (domain::Item& item : ok(items.list_by_board(*db, board))) {
      expected.push_back(ok(items.load_details(*db, std::move(item))));
    }
  }
  const auto read = ok(items.list_details_by_profile(*db, 1));
  // Compares whole items, so order, states, triggers, events and nested actions all have to agree.
  EXPECT_EQ(read, expected);
  // The fixture does reach what it means to: cells against ids, nested trees, sources in id order.
  std::vector<std::int32_t> item_ids;
  for (const auto& item : read) item_ids.push_back(item.id);
  // Board 1 gives item 1 at 0, 0, item 9 at 0, 1 and item 5 at 1, 0. Board 2 follows with item 7
  // at 0, 0 and item 3 at 0, 2. Sorting by item id would give 1, 3, 5, 7, 9 instead.
  EXPECT_EQ(item_ids, (std::vector<std::int32_t>{1, 9, 5, 7, 3}));
  ASSERT_EQ(read[1].triggers.size(), 2u);
  // Item 9 has triggers 4 and 2, and trigger 2 comes first. It runs list 2, where action 2 has
  // position 0 and action 1 has position 1.
  EXPECT_EQ(ids(read[1].triggers[0].actions), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(ids(read[1].triggers[0].actions[0].children.at("then")), (std::vector<std::int32_t>{3}));
  // The path is action 2's 'else', list 7, with action 4 in it, and then that action's 'then',
  // list 10, which holds action 10.
  EXPECT_EQ(ids(read[1].triggers[0].actions[0].children.at("else")[0].children.at("then")),
            (std::vector<std::int32_t>{10}));
  ASSERT_EQ(read[1].events.size(), 1u);
  EXPECT_EQ(read[1].events[0].sources.size(), 2u);
  // Source 1 has type 'a' and was inserted after source 2 with type 'b'.
  EXPECT_EQ(read[1].events[0].sources[0].type, "a");
  // A profile that does not exist gives an empty result and not an error.
  EXPECT_TRUE(ok(items.list_details_by_profile(*db, 42)).empty());
}

// A profile with more action lists than one statement binds is read in slices, none lost or doubled.
TEST_F(ItemRepo, TheProfileReadTakesMoreListsThanOneStatementBinds) {
  seed_deck();
  // Makes 5000 lists, each with its own item, trigger and action. Item ids are one above the list
  // ids because the deck already uses item 1. Row and column come from integer division and
  // remainder, so cells never repeat: list 250 gets item 251 at row 2, column 50.
  seed(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
    INSERT INTO action_list (id) SELECT i FROM n;
    INSERT INTO item (id, board_id, row, col) SELECT id + 1, 2, id / 100, id % 100 FROM action_list;
    INSERT INTO trigger (action_list_id, item_id, type) SELECT id, id + 1, 'press' FROM action_list;
    INSERT INTO action (id, uuid, action_list_id, type, "group", position)
      SELECT id, 'a' || id, id, 'delay', 'system', 0 FROM action_list;
  )sql");
  const auto read = ok(items.list_details_by_profile(*db, 1));
  // The 5000 new items plus the one seeded on board 1.
  ASSERT_EQ(read.size(), 5001u);
  std::size_t checked = 0;
  for (const auto& item : read) {
    // Skips the seeded item on board 1, which has no trigger and does not follow the numbering.
    if (item.board_id != 2) continue;
    ASSERT_EQ(item.triggers.size(), 1u) << item.id;
    // Item 251 must carry action 250 and nothing else. An action that landed under the wrong list,
    // or came back twice, would show here, and the item id in the message tells where.
    ASSERT_EQ(ids(item.triggers[0].actions), (std::vector<std::int32_t>{item.id - 1})) << item.id;
    ++checked;
  }
  // Guards the loop itself: if the items were on another board, it would skip them all and still
  // pass.
  EXPECT_EQ(checked, 5000u);
}

TEST_F(ItemRepo, AnIdBeyondThirtyTwoBitsFailsTheReadInsteadOfWrapping) {
  seed_deck();
  // The id is 2 to the power of 32, plus 1. Cut to 32 bits it would become 1, the id of the seeded
  // item on the same board.
  seed("INSERT INTO item (id, board_id, row, col) VALUES (4294967297, 1, 0, 1)");
  // The whole listing fails, even though item 1 on this board is readable.
  EXPECT_EQ(failure(items.list_by_board(*db, 1)).kind(), DomainErrorKind::Infrastructure);
  // Board 2 does not hold the oversized row, so its listing still succeeds.
  EXPECT_TRUE(ok(items.list_by_board(*db, 2)).empty());
}

}  // namespace
