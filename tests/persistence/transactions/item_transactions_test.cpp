/*
 * Tests how items are saved, copied, swapped and deleted, and how an item steps through its
 * states. A save takes the whole edited item: its states, triggers and events replace the stored
 * ones, matched by id or, for triggers, by kind. Saves run inside a transaction that is committed
 * on success, so a refused save must leave the rows of all items alone. Icons go through a fake
 * file store that notes the names it was asked for, and the random state choice is made
 * predictable by next_pick.
 */
#include "persistence/transactions/item_transactions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/sqlite/transaction.hpp"
#include "support/uuid.hpp"
#include "tx_fixture.hpp"

namespace {

using korvel::domain::DomainError;
using korvel::domain::Result;
using korvel::test::edited;
using namespace korvel::persistence;
using namespace korvel::persistence::transactions;

// Touches no disk: it answers with made-up paths and notes the requested icon names for the tests.
class FakeFiles final : public korvel::domain::FileStore {
 public:
  // The name is noted before the reference is looked at, so failed imports are listed as well.
  // "/pics/a.png" imported under the name u1 gives "files/" + u1 + ".png"; an empty reference
  // gives an empty path, and "unreadable" gives an error.
  Result<std::string> import_icon(std::string_view reference, std::string_view name) override {
    imported.emplace_back(name);
    if (reference == "unreadable") {
      return std::unexpected(DomainError::infrastructure(std::string("file not found: unreadable")));
    }
    return reference.empty() ? std::string() : "files/" + std::string(name) + ".png";
  }
  Result<std::string> import_file(std::string_view) override { return std::string(); }
  Result<std::string> import_named_file(std::string_view, const CopyProgress&) override { return std::string(); }
  std::vector<std::string> imported;
};

// Lower-case hyphenated uuids, the form a save demands before it uses a state's uuid as an icon's
// file name.
const std::string u1 = "11111111-1111-4111-8111-111111111111";
const std::string u2 = "22222222-2222-4222-8222-222222222222";
const std::string u3 = "33333333-3333-4333-8333-333333333333";

// Without an id the state is a new one; with an id it names a stored state of the item being
// saved.
StateInput state(std::string uuid, std::optional<std::int32_t> id = {}) {
  StateInput input;
  input.id = id;
  input.uuid = std::move(uuid);
  return input;
}

class ItemWrite : public korvel::test::TxDb {
 protected:
  void SetUp() override {
    TxDb::SetUp();
    seed_deck();
  }

  // Runs a body in a transaction that is kept only when the body succeeded.
  template <class T>
  Result<T> in_tx(Result<T> (ItemTransactions::*body)(korvel::domain::DbConnection&, ItemInput) const, ItemInput in) {
    auto tx = sqlite::Transaction::begin(*db);
    auto result = (items.*body)(*db, std::move(in));
    if (result) {
      EXPECT_TRUE(tx->commit());
    }
    return result;
  }
  Result<std::optional<korvel::domain::Item>> save(ItemInput in) {
    return in_tx(&ItemTransactions::save_item, std::move(in));
  }

  // An item without an id for a cell of board 1; tests that change the seeded item set id to 1
  // themselves.
  ItemInput at(std::int32_t row, std::int32_t col) {
    ItemInput in;
    in.board_id = 1;
    in.row = row;
    in.col = col;
    return in;
  }

  SqliteItemRepository item_repo;
  SqliteStateRepository state_repo;
  SqliteTriggerRepository trigger_repo;
  SqliteEventRepository event_repo;
  SqliteEventSourceRepository source_repo;
  SqliteTitleRepository title_repo;
  SqliteIconRepository icon_repo;
  SqliteColorRepository color_repo;
  FakeFiles files;
  // Index into the candidates for a random step. The callback in steps reads it at call time, so a
  // test can change it between steps; it must stay below the number of candidates.
  std::size_t next_pick = 0;
  ItemTransactions items{ItemRepositories{item_repo, state_repo, trigger_repo, event_repo, source_repo, actions,
                                          title_repo, icon_repo, color_repo},
                         files};
  // Ignores the count it is given and captures this, so it follows the current value of next_pick.
  ItemStateSteps steps{[this](std::size_t) { return next_pick; }};
};

TEST_F(ItemWrite, ANewItemIsStoredWithItsStatesTriggersAndEvents) {
  auto in = at(1, 2);
  auto with_icon = state(u1);
  with_icon.icon = korvel::domain::IconState{std::nullopt, "/pics/a.png", 4, std::nullopt, std::nullopt, std::nullopt};
  in.states = {with_icon, state(u2)};
  in.triggers = {TriggerInput{std::nullopt, "press", {edited("act-1"), edited("act-2")}}};
  in.events = {ItemEventInput{
      std::nullopt, "On", std::nullopt, {EventSourceInput{std::nullopt, "g", "t", "{}"}}, {edited("ev-act")}}};

  auto dto = ok(save(in));
  ASSERT_TRUE(dto);
  EXPECT_EQ(dto->row, 1);
  EXPECT_EQ(dto->state->uuid, u1);
  // The stored path comes from the state's uuid, not from the name of the picked file.
  EXPECT_EQ(dto->state->icon->path, "files/" + u1 + ".png");
  // The icon came in with version 4; importing a file raised it by one.
  EXPECT_EQ(dto->state->icon->version, 5);
  // The second state has no icon, so nothing was imported for it.
  EXPECT_EQ(files.imported, (std::vector<std::string>{u1}));
  EXPECT_EQ(count("SELECT count(*) FROM icon"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM trigger t JOIN action a ON a.action_list_id = t.action_list_id"), 2);
  // The event row is found through its source, and an item's event has no queue.
  EXPECT_EQ(count("SELECT count(*) FROM event_source s JOIN event e ON e.id = s.event_id WHERE e.queue_id IS NULL"), 1);
}

// What a state has is stored and read back; what the editor leaves out is no row, and reads back
// as none, also when a stored state had it before.
TEST_F(ItemWrite, AStateHasTheTitleIconAndColourItIsGivenAndNoOthers) {
  using korvel::domain::ColorState;
  using korvel::domain::IconState;
  using korvel::domain::TitleState;
  struct Case {
    const char* what;
    std::optional<TitleState> title;
    std::optional<IconState> icon;
    std::optional<ColorState> color;
  };
  const IconState icon{std::nullopt, "/pics/a.png", 0, "#fff", std::nullopt, std::nullopt};
  // The cases run in this order on one stored state, so each starts from what the one before left:
  // "nothing" after "everything" shows removal, "an icon only" shows adding again. TitleState{} is
  // a title with no field set and does get a row, unlike nullopt.
  const std::vector<Case> cases = {
      {"everything", TitleState{"On", std::nullopt, std::nullopt, std::nullopt, 12}, icon, ColorState{"#123"}},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"an unset title and colour", TitleState{}, std::nullopt, ColorState{}},
      {"an icon only", std::nullopt, icon, std::nullopt},
      {"nothing again", std::nullopt, std::nullopt, std::nullopt},
  };
  std::optional<std::int32_t> item_id;
  std::optional<std::int32_t> id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = at(2, 2);
    // Empty in the first round, which creates the item; later rounds save the same item and state
    // by their ids.
    in.id = item_id;
    auto s = state(u1, id);
    s.title = c.title;
    s.icon = c.icon;
    s.color = c.color;
    in.states = {s};
    auto saved = ok(save(in));
    ASSERT_TRUE(saved && saved->state);
    item_id = saved->id;
    id = saved->state->id;
    const auto stored = ok(state_repo.find_in_item(*db, saved->id, *id));
    ASSERT_TRUE(stored);
    // Checks what the save returned and what a fresh read of the state gives, so the two can't
    // drift apart.
    for (const auto& snapshot : {*saved->state, korvel::domain::StateSnapshot::from_state(*stored)}) {
      EXPECT_EQ(snapshot.title, c.title);
      EXPECT_EQ(snapshot.icon.has_value(), c.icon.has_value());
      if (c.icon) {
        EXPECT_EQ(snapshot.icon->path, "files/" + u1 + ".png");
        EXPECT_EQ(snapshot.icon->color, "#fff");
      }
      EXPECT_EQ(snapshot.color, c.color);
    }
    // Counted over the whole table, so a row left behind by an earlier case would show.
    EXPECT_EQ(count("SELECT count(*) FROM title"), c.title ? 1 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM icon"), c.icon ? 1 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM color"), c.color ? 1 : 0);
  }
}

TEST_F(ItemWrite, TheCurrentStateStaysWhenItSurvivesElseTheFirstBecomesCurrent) {
  auto in = at(0, 0);
  in.id = 1;
  in.states = {state(u1), state(u2)};
  auto first = ok(save(in));
  const auto s1 = *first->state->id;
  // Relies on the two states being inserted in list order with consecutive ids.
  const auto s2 = s1 + 1;
  // The lambda works on a copy, so in keeps its states without ids until they are set below.
  ASSERT_TRUE(ok(in_tx(&ItemTransactions::set_item_tx, [&] {
    auto again = in;
    again.states = {state(u1, s1), state(u2, s2)};
    return again;
  }())));
  ASSERT_TRUE(ok(steps.set_state_tx(*db, 1, s2)));

  // The second state is current and still present, so it stays current although the first is
  // listed ahead of it.
  in.states = {state(u1, s1), state(u2, s2)};
  EXPECT_EQ(ok(save(in))->state->id, s2);
  // The current state is gone from the list, so the first one listed takes over, a new state here,
  // even though the older u1 survives.
  in.states = {state(u3), state(u1, s1)};
  EXPECT_EQ(ok(save(in))->state->uuid, u3);
  // With no states left the save succeeds but returns no item; the row remains with a NULL state.
  in.states = {};
  EXPECT_FALSE(ok(save(in)));
  EXPECT_EQ(count("SELECT count(*) FROM item WHERE id = 1 AND state IS NULL"), 1);
}

// One refused save: a label for the trace, the input, and the exact error text expected.
struct Refusal {
  const char* what;
  ItemInput input;
  std::string text;
};

TEST_F(ItemWrite, RefusedSavesLeaveEveryItemAsItWas) {
  // Item 2 with a state, a trigger and an event that item 1's save names.
  auto other = at(3, 3);
  other.states = {state(u3)};
  other.triggers = {TriggerInput{std::nullopt, "press", {edited("other-act")}}};
  other.events = {ItemEventInput{std::nullopt, "Other", std::nullopt, {}, {}}};
  ok(save(other));
  // These lookups need no WHERE because item 2's save left exactly one row in each of the tables.
  const auto other_state = std::int32_t(count("SELECT id FROM state"));
  const auto other_trigger = std::int32_t(count("SELECT id FROM trigger"));
  const auto other_event = std::int32_t(count("SELECT id FROM event"));

  auto base = at(0, 0);
  base.id = 1;
  std::vector<Refusal> cases;
  auto c = base;
  // Kinds are matched by exact case, so "Press" is refused rather than read as "press".
  c.triggers = {TriggerInput{std::nullopt, "Press", {}}};
  cases.push_back({"kind case", c, "Invalid item state: unknown TriggerType: 'Press'"});
  c = base;
  c.states = {state(u1, other_state)};
  cases.push_back({"foreign state", c, fmt::format("State not found: {}", other_state)});
  c = base;
  // A trigger of item 2. The save must neither change its kind nor move it to item 1.
  c.triggers = {TriggerInput{other_trigger, "hold", {}}};
  cases.push_back({"foreign trigger", c, "Infrastructure error: Record not found"});
  c = base;
  c.events = {ItemEventInput{other_event, "Stolen", std::nullopt, {}, {}}};
  cases.push_back({"foreign event", c, fmt::format("Event not found: {}", other_event)});
  c = base;
  c.id = 99;
  cases.push_back({"missing item", c, "Item not found: 99"});
  c = base;
  // With an icon set, the uuid would become part of a file name, so a value with path separators
  // has to be refused.
  c.states = {state("../../etc/passwd")};
  c.states[0].icon = korvel::domain::IconState{std::nullopt, "/pics/a.png", 0, std::nullopt, std::nullopt, std::nullopt};
  cases.push_back({"uuid as file name", c,
                   "Invalid item state: state uuid is not a lower-case hyphenated uuid: '../../etc/passwd'"});
  c = base;
  c.states = {state(u1)};
  // The file store itself fails here, which shows that its error passes through unchanged.
  c.states[0].icon = korvel::domain::IconState{std::nullopt, "unreadable", 0, std::nullopt, std::nullopt, std::nullopt};
  cases.push_back({"import fails", c, "Infrastructure error: file not found: unreadable"});

  for (auto& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    // Cleared for each case, so the check on imported names covers this save alone.
    files.imported.clear();
    EXPECT_EQ(failure(save(refusal.input)).to_string(), refusal.text);
    // Item 2 must still own its state, its trigger with the old kind and its event with the old
    // name; a partly applied save of item 1 would show here.
    EXPECT_EQ(count("SELECT count(*) FROM state WHERE item_id = 2"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM trigger WHERE item_id = 2 AND type = 'press'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM event WHERE item_id = 2 AND name = 'Other'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM item WHERE id = 1 AND row = 0"), 1);
    // Holds for all cases: no name with a path separator may reach the file store, even when the
    // save is refused afterwards.
    EXPECT_TRUE(std::none_of(files.imported.begin(), files.imported.end(),
                             [](const std::string& name) { return name.find('/') != std::string::npos; }));
  }
}

TEST_F(ItemWrite, ATriggerOfAStoredKindReusesItsRowAndDroppedOwnersTakeTheirActions) {
  auto in = at(0, 0);
  in.id = 1;
  in.triggers = {TriggerInput{std::nullopt, "press", {edited("p")}}, TriggerInput{std::nullopt, "hold", {edited("h")}}};
  in.events = {ItemEventInput{std::nullopt, "E", std::nullopt, {}, {edited("e")}}};
  ok(save(in));
  const auto press = count("SELECT id FROM trigger WHERE type = 'press'");

  // The trigger carries no id but has a stored kind, so the press row is reused with new actions.
  // The hold trigger and the event are left out and go, and their actions with them.
  in.triggers = {TriggerInput{std::nullopt, "press", {edited("p2")}}};
  in.events = {};
  ok(save(in));
  EXPECT_EQ(count("SELECT id FROM trigger"), press);
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "h")));
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "e")));
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "p")));
  // The one list left is that of the press trigger.
  EXPECT_EQ(count("SELECT count(*) FROM action_list"), 1);
}

TEST_F(ItemWrite, ATriggerNamedByIdTakesItsNewKindWithItsActions) {
  auto in = at(0, 0);
  in.id = 1;
  in.triggers = {TriggerInput{std::nullopt, "press", {edited("p")}}};
  ok(save(in));
  const auto trigger = std::int32_t(count("SELECT id FROM trigger"));
  const auto p = ok(action_repo.find_by_uuid(*db, "p"))->id;

  // The first round saves the kind it already has, the second changes it. Both must keep the
  // trigger's row and the action's id.
  for (const char* kind : {"press", "hold"}) {
    SCOPED_TRACE(kind);
    in.triggers = {TriggerInput{trigger, kind, {edited("p", p)}}};
    ok(save(in));
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM trigger t JOIN action a ON a.action_list_id = t.action_list_id "
                                "WHERE t.id = {} AND t.type = '{}' AND a.id = {}",
                                trigger, kind, p)
                        .c_str()),
              1);
    // Naming the trigger by id must not add a second row for the new kind.
    EXPECT_EQ(count("SELECT count(*) FROM trigger"), 1);
  }
}

// The item row is written once, at the end of the save: its cell and its current state together.
TEST_F(ItemWrite, ASaveMovesTheItemWithItsCurrentState) {
  auto in = at(0, 0);
  in.id = 1;
  in.states = {state(u1)};
  const auto s1 = *ok(save(in))->state->id;
  in.row = 2;
  in.col = 3;
  in.states = {state(u1, s1)};
  auto dto = ok(save(in));
  ASSERT_TRUE(dto);
  EXPECT_EQ((std::pair{dto->row, dto->col}), (std::pair{2, 3}));
  // The current state is stored as JSON in the item row, so its id has to be read out of the
  // column.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM item WHERE id = 1 AND row = 2 AND col = 3 AND "
                              "json_extract(state, '$.id') = {}",
                              s1)
                      .c_str()),
            1);
  // What the save reports is the item as a read of it gives it.
  EXPECT_EQ(*dto, *ok(item_repo.find(*db, 1)));
}

// Dragging an action from one trigger to another, or out of a trigger that goes, keeps the action.
TEST_F(ItemWrite, ActionsMovedBetweenTheItemsTriggersAndEventsSurvive) {
  auto in = at(0, 0);
  in.id = 1;
  in.triggers = {TriggerInput{std::nullopt, "press", {edited("p")}}, TriggerInput{std::nullopt, "hold", {edited("h")}}};
  ok(save(in));
  const auto p = ok(action_repo.find_by_uuid(*db, "p"))->id;
  const auto h = ok(action_repo.find_by_uuid(*db, "h"))->id;

  // Action p leaves press, which stays without actions, for a new release trigger. Action h leaves
  // hold, which is dropped, for a new event. If the save deleted a dropped trigger's actions
  // before placing the moved ones, h would be lost.
  in.triggers = {TriggerInput{std::nullopt, "press", {}}, TriggerInput{std::nullopt, "release", {edited("p", p)}}};
  in.events = {ItemEventInput{std::nullopt, "E", std::nullopt, {}, {edited("h", h)}}};
  ok(save(in));
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM action a JOIN trigger t ON t.action_list_id = a.action_list_id "
                              "WHERE a.id = {} AND t.type = 'release'",
                              p)
                      .c_str()),
            1);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM action a JOIN event e ON e.action_list_id = a.action_list_id "
                              "WHERE a.id = {}",
                              h)
                      .c_str()),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM trigger WHERE type = 'hold'"), 0);
}

TEST_F(ItemWrite, DeletingAnItemTakesItsActionTreesAndAnEmptyCellIsNoError) {
  auto in = at(0, 0);
  in.id = 1;
  auto branch = edited("if", {}, "if-else");
  branch.children["then"] = {edited("nested")};
  in.triggers = {TriggerInput{std::nullopt, "press", {branch}}};
  ok(save(in));
  EXPECT_TRUE(ok(items.delete_item_by_position_tx(*db, 1, 0, 0)));
  EXPECT_FALSE(ok(action_repo.find_by_uuid(*db, "nested")));
  EXPECT_EQ(count("SELECT count(*) FROM action_list"), 0);
  // The cell is empty by now: the call succeeds and reports that nothing was deleted.
  EXPECT_FALSE(ok(items.delete_item_by_position_tx(*db, 1, 0, 0)));
}

// A save leaves a trigger row of unknown kind alone; deleting the item takes its action list too.
TEST_F(ItemWrite, DeletingAnItemTakesTheListsOfTriggersOfUnknownKind) {
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (60);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (8, 60, 1, 'tap');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES (60, 'a60', 60, 'delay', 'system', 0);
  )sql");
  auto in = at(0, 0);
  in.id = 1;
  in.triggers = {TriggerInput{std::nullopt, "press", {edited("pressed")}}};
  ok(save(in));
  // The saved item didn't mention this trigger, yet its row is kept, unlike a trigger of a known
  // kind that is left out.
  EXPECT_EQ(count("SELECT count(*) FROM trigger WHERE id = 8"), 1);
  EXPECT_TRUE(ok(items.delete_item_by_position_tx(*db, 1, 0, 0)));
  EXPECT_EQ(count("SELECT count(*) FROM action_list"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM action"), 0);
}

TEST_F(ItemWrite, CopyingOntoAnOccupiedCellReplacesTheOccupant) {
  // Gives the occupant a state of its own, whose removal shows that the old item was replaced and
  // not merged.
  seed("INSERT INTO state (id, uuid, item_id) VALUES (5, 'old', 1)");
  auto copy = at(0, 0);
  copy.states = {state(u1)};
  auto dto = ok(in_tx(&ItemTransactions::copy_item_tx, copy));
  ASSERT_TRUE(dto);
  EXPECT_EQ(dto->state->uuid, u1);
  EXPECT_EQ(count("SELECT count(*) FROM item WHERE board_id = 1 AND row = 0 AND col = 0"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM state WHERE uuid = 'old'"), 0);
}

TEST_F(ItemWrite, SwappingMovesWhatTheCellsHold) {
  seed("INSERT INTO item (id, board_id, row, col, state) VALUES (2, 1, 1, 1, NULL)");
  // The results go by the cell an item came from: first is the item that was in (0, 0), already
  // with its new position.
  auto both = ok(items.swap_items_tx(*db, 1, {0, 0}, {1, 1}));
  EXPECT_EQ(both.first->id, 1);
  EXPECT_EQ(both.first->row, 1);
  EXPECT_EQ(both.second->id, 2);
  EXPECT_EQ(both.second->row, 0);

  // Item 2 now sits in (0, 0) and the target is empty, so it simply moves there and there is no
  // second item.
  auto one = ok(items.swap_items_tx(*db, 1, {0, 0}, {2, 2}));
  EXPECT_FALSE(one.second);
  EXPECT_EQ(one.first->id, 2);
  // Swapping a cell with itself must leave the item where it is.
  auto self = ok(items.swap_items_tx(*db, 1, {2, 2}, {2, 2}));
  EXPECT_EQ(self.first->row, 2);
  auto none = ok(items.swap_items_tx(*db, 1, {5, 5}, {6, 6}));
  EXPECT_FALSE(none.first);
  EXPECT_FALSE(none.second);
}

TEST_F(ItemWrite, SwappingParksInAFreeCellOffTheGrid) {
  // Items 3 and 4 already occupy (-1, -1) and (-1, -2), so the swap has to find another cell off
  // the grid to hold one item for the moment.
  seed(R"sql(
    INSERT INTO item (id, board_id, row, col, state) VALUES (2, 1, 1, 1, NULL);
    INSERT INTO item (id, board_id, row, col, state) VALUES (3, 1, -1, -1, NULL);
    INSERT INTO item (id, board_id, row, col, state) VALUES (4, 1, -1, -2, NULL);
  )sql");
  auto both = ok(items.swap_items_tx(*db, 1, {0, 0}, {1, 1}));
  ASSERT_TRUE(both.first && both.second);
  EXPECT_EQ(both.first->id, 1);
  EXPECT_EQ(both.second->id, 2);
  EXPECT_EQ(count("SELECT count(*) FROM item WHERE id = 2 AND row = 0 AND col = 0"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM item WHERE id = 3 AND row = -1 AND col = -1"), 1);
  // No item may be left in the next free parking cell once the swap is done.
  EXPECT_EQ(count("SELECT count(*) FROM item WHERE row = -1 AND col = -3"), 0);
}

TEST_F(ItemWrite, StateStepsFollowAscendingIdsAndNeverPickTheCurrentAtRandom) {
  seed(R"sql(
    INSERT INTO item (id, board_id, row, col) VALUES (2, 1, 4, 4);
    INSERT INTO state (id, uuid, item_id) VALUES (4, 's4', 1), (7, 's7', 1), (9, 's9', 1), (20, 's20', 2);
  )sql");
  // Item 1 has states but none is current yet, so there is no place to step from.
  EXPECT_FALSE(ok(steps.advance_state_tx(*db, 1)));  // no snapshot yet
  EXPECT_EQ(ok(steps.set_state_tx(*db, 1, 9))->state->id, 9);
  // State 9 has the highest id, so the next step wraps round to 4, and then goes on to 7.
  EXPECT_EQ(ok(steps.advance_state_tx(*db, 1))->state->id, 4);
  EXPECT_EQ(ok(steps.advance_state_tx(*db, 1))->state->id, 7);
  // State 20 belongs to item 2, so item 1 can't take it; a missing item also gives no result
  // rather than an error.
  EXPECT_FALSE(ok(steps.set_state_tx(*db, 1, 20)));
  EXPECT_FALSE(ok(steps.set_state_tx(*db, 99, 4)));

  next_pick = 0;
  EXPECT_EQ(ok(steps.random_state_tx(*db, 1))->state->id, 4);  // candidates 4, 9 once 7 is current
  // State 4 is current now, which leaves 7 and 9 as candidates; index 1 picks 9.
  next_pick = 1;
  EXPECT_EQ(ok(steps.random_state_tx(*db, 1))->state->id, 9);

  ASSERT_TRUE(ok(steps.set_state_tx(*db, 2, 20)));
  // An item with a single state advances onto that same state, but a random step finds no
  // candidate once the current one is excluded.
  EXPECT_EQ(ok(steps.advance_state_tx(*db, 2))->state->id, 20);
  EXPECT_FALSE(ok(steps.random_state_tx(*db, 2)));
  // Makes the current state point at a row that no longer exists. The step then gives no result
  // instead of picking some other state.
  seed("DELETE FROM state WHERE id = 7; UPDATE item SET state = json_set(state, '$.id', 7) WHERE id = 1");
  EXPECT_FALSE(ok(steps.advance_state_tx(*db, 1)));
}

}  // namespace
