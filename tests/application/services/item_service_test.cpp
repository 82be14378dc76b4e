/*
 * Checks what saving, copying, swapping and deleting a deck item leaves behind, by running the
 * item service against an SQL database and then looking at the rows read back, the usage events
 * and the announcements. ItemDeck wires the service to a journal for announcements, a usage
 * recorder and a file store that works out names without copying files, and supplies the helpers
 * that build a full item and read a cell. Each test, and each row of a table test, makes its own
 * ItemDeck, so rows and recorded calls do not carry over between cases.
 */
#include "application/services/item_service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/services/client_deck.hpp"
#include "application/services/deck_edit_fakes.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/transactions/writer_item_writes.hpp"
#include "support/uuid.hpp"

namespace korvel::application::services {
namespace {

using domain::EditedAction;
using domain::ItemInput;
using domain::UsageEvent;
using domain::UsageEventKind;

// Writes each item announcement with its cell and state, so that a sequence reads plainly.
class CellJournal final : public domain::EventBroadcaster {
 public:
  using Done = boost::asio::awaitable<domain::Result<void>>;
  // Writes state(board, row, col, state id), with none when the item has no state or the state has
  // no id. As a coroutine its body runs when it is awaited, so an announcement that is created but
  // not awaited leaves no entry.
  Done item_state_changed(const domain::Item& item) override {
    add(fmt::format("state({}, {}, {}, {})", item.board_id, item.row, item.col,
                    item.state && item.state->id ? std::to_string(*item.state->id) : "none"));
    co_return domain::Result<void>{};
  }
  Done item_deleted(std::uint32_t board, std::uint32_t row, std::uint32_t col) override {
    // Row and column arrive unsigned. The casts turn 4294967295 back into -1, so that a negative
    // cell reads in the journal as it was given.
    add(fmt::format("deleted({}, {}, {})", board, static_cast<std::int32_t>(row), static_cast<std::int32_t>(col)));
    co_return domain::Result<void>{};
  }
  Done clients_changed() override { co_return domain::Result<void>{}; }
  Done profile_changed(std::uint32_t) override { co_return domain::Result<void>{}; }
  Done current_state_changed(std::string) override { co_return domain::Result<void>{}; }
  Done client_deleted(std::string) override { co_return domain::Result<void>{}; }
  Done variable_updated(const domain::Variable&) override { co_return domain::Result<void>{}; }
  Done variable_deleted(std::string) override { co_return domain::Result<void>{}; }

  // Returns a copy taken under the lock, because announcements run on an executor and may add
  // entries while a test is comparing.
  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Takes only references into the files folder, as the program's store does, and names the copy
// after the state.
class FolderReferences final : public domain::FileStore {
 public:
  // Turns a reference into the name the copy would have, without touching the disk: with the name
  // u1, /files/off.png becomes /files/u1.png and /files/off becomes /files/u1. An empty string
  // means the reference was not taken, as for a path outside /files/, a nested path such as
  // /files/a/b.png, /files/.. or a bare /files/.
  domain::Result<std::string> import_icon(std::string_view reference, std::string_view name) override {
    constexpr std::string_view prefix = "/files/";
    if (!reference.starts_with(prefix)) return std::string();
    const std::string_view file = reference.substr(prefix.size());
    if (file.empty() || file.find('/') != std::string_view::npos || file == "..") return std::string();
    const auto dot = file.rfind('.');
    return fmt::format("/files/{}{}", name, dot == std::string_view::npos ? "" : file.substr(dot));
  }
  domain::Result<std::string> import_file(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure("not here"));
  }
  domain::Result<std::string> import_named_file(std::string_view path, const CopyProgress&) override {
    return import_file(path);
  }
};

// Each call makes a new uuid, also for a kind that was built before, so two full items share none.
// children maps a list name such as then to the actions in it.
EditedAction action(std::string kind, std::map<std::string, std::vector<EditedAction>> children = {}) {
  return EditedAction{std::nullopt, support::new_uuid_v4(), std::move(kind), "system", "{\"k\":1}", true,
                      std::move(children)};
}

domain::StateInput state(std::string name, std::string icon_path = "", std::int32_t version = 0) {
  domain::StateInput input;
  input.uuid = support::new_uuid_v4();
  input.name = std::move(name);
  input.title = domain::TitleState{name + " title", std::nullopt, std::nullopt, std::nullopt, 12};
  if (!icon_path.empty()) input.icon = domain::IconState{std::nullopt, icon_path, version, {}, {}, {}};
  input.color = domain::ColorState{"#123456"};
  return input;
}

// The item service on top of a database. The base class is built before these members, and service
// comes last because its initializer copies cells and usage. Tests read those two afterwards to
// see what the service reported.
struct ItemDeck : test_deck::ClientDeck {
  std::shared_ptr<CellJournal> cells = std::make_shared<CellJournal>();
  std::shared_ptr<test_deck::RecordingUsage> usage = std::make_shared<test_deck::RecordingUsage>();
  ItemService service{items, reads,
                      std::make_shared<persistence::transactions::WriterItemWrites>(
                          handles->writer, std::make_shared<FolderReferences>()),
                      usage, Notifier(cells, announcements.get_executor()),
                      std::make_shared<persistence::SqliteVariableRepository>()};

  // One item with two states, the first with an icon, two triggers, and an event with a source. It
  // holds four actions: a with b nested under then, c, and d. The row counts and usage lists in
  // the tests rely on that number.
  ItemInput full_item(std::int32_t row, std::int32_t col) {
    ItemInput item;
    item.board_id = 1;
    item.row = row;
    item.col = col;
    item.states = {state("Off", "/files/off.png", 4), state("On")};
    item.triggers = {domain::TriggerInput{std::nullopt, "press", {action("a", {{"then", {action("b")}}})}},
                     domain::TriggerInput{std::nullopt, "release", {action("c")}}};
    item.events = {domain::ItemEventInput{std::nullopt,
                                          "Lit",
                                          "{\"x\":2}",
                                          {domain::EventSourceInput{std::nullopt, "g", "t", "{}"}},
                                          {action("d")}}};
    return item;
  }

  // An empty cell and a failed read both come back as an empty optional, but a failed read also
  // fails the test. The board is fixed at 1.
  std::optional<domain::Item> at(std::int32_t row, std::int32_t col) {
    auto got = pools.run(service.get_item_by_position(1, row, col));
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : std::nullopt;
  }

  std::string error_of(domain::Result<void> result) { return result ? "ok" : result.error().to_string(); }

  // Returns -1 when there is no connection or the statement cannot be prepared, which no count(*)
  // can equal. The explicit returns are needed because EXPECT carries on after a failure, and
  // ASSERT cannot be used in a function that returns a value.
  std::int64_t count(const std::string& sql) {
    auto db = handles->pool.get();
    EXPECT_TRUE(db);
    if (!db) return -1;
    auto statement = db->connection().prepare(sql, persistence::sqlite::Caching::uncached);
    EXPECT_TRUE(statement);
    if (!statement) return -1;
    EXPECT_TRUE(statement->step());
    return statement->column_i64(0).value_or(-1);
  }
};

TEST(ItemSave, ANewItemCountsItsNewPartsInOrderAndAnnouncesItsState) {
  ItemDeck deck;
  ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.set_item(deck.full_item(0, 1)))), "ok");
  // The item comes first, then the trigger actions depth first, a before its child b, then the
  // event, its action and last its source, although the input lists the source before the action.
  // Subjects join two fields with a dot: g and t give g.t.
  EXPECT_EQ(deck.usage->events(), (std::vector<UsageEvent>{{UsageEventKind::ItemCreated},
                                                            {UsageEventKind::ActionAdded, "system.a"},
                                                            {UsageEventKind::ActionAdded, "system.b"},
                                                            {UsageEventKind::ActionAdded, "system.c"},
                                                            {UsageEventKind::EventCreated},
                                                            {UsageEventKind::ActionAdded, "system.d"},
                                                            {UsageEventKind::EventSourceAdded, "g.t"}}));
  const auto saved = deck.at(0, 1);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->states.size(), 2u);
  EXPECT_EQ(deck.cells->calls(), std::vector<std::string>{fmt::format("state(1, 0, 1, {})", saved->states[0].id)});
  ASSERT_TRUE(saved->states[0].icon);
  // The reference /files/off.png was renamed after the state's uuid with its extension kept, and
  // the version went from 4 to 5.
  EXPECT_EQ(saved->states[0].icon->path, "/files/" + saved->states[0].uuid + ".png");
  EXPECT_EQ(saved->states[0].icon->version, 5);

  // Saved back unchanged: nothing new is counted, and each icon is one version higher.
  ItemInput again;
  // The id makes this a save over the existing item. The states keep their ids and uuids, and
  // triggers and events are left out, so the input holds no action, event or source that could be
  // counted.
  again.id = saved->id;
  again.board_id = 1;
  again.row = 0;
  again.col = 1;
  for (const auto& s : saved->states) {
    again.states.push_back(domain::StateInput{s.id, s.uuid, s.name, s.title, s.icon, s.color});
  }
  ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.set_item(again))), "ok");
  EXPECT_EQ(deck.usage->events().size(), 7u);
  EXPECT_EQ(deck.at(0, 1)->states[0].icon->version, 6);
}

TEST(ItemSave, AFailedSaveCountsAndAnnouncesNothing) {
  struct Case {
    std::string label;
    std::function<void(ItemInput&)> change;
    std::string error;
  };
  // An empty error text means that the Infrastructure kind is checked and not the wording. In the
  // third case the second trigger, release, is renamed to press and so clashes with the first.
  const std::vector<Case> cases{
      {"trigger type in another case", [](ItemInput& i) { i.triggers[0].type = "Press"; },
       "Invalid item state: unknown TriggerType: 'Press'"},
      {"a board that does not exist", [](ItemInput& i) { i.board_id = 99; }, ""},
      {"two triggers of one type", [](ItemInput& i) { i.triggers[1].type = "press"; }, ""},
      {"an item id that names no item", [](ItemInput& i) { i.id = 77; }, "Item not found: 77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ItemDeck deck;
    // The item also writes a value its variable cannot hold: the save's own refusal comes first.
    deck.seed("INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('v-muted', 'Muted', 'boolean', 1, "
              "'false')");
    auto item = deck.full_item(2, 2);
    // On its own this action would be refused with "Invalid variable value", as the next test
    // shows. The errors expected here are others, so the checks behind them must come before the
    // variable check.
    item.triggers[0].actions.push_back(EditedAction{std::nullopt, support::new_uuid_v4(), "set-variable", "system",
                                                    R"({"variableUuid":"v-muted","value":"false"})", true, {}});
    c.change(item);
    auto saved = deck.pools.run(deck.service.set_item(item));
    ASSERT_FALSE(saved);
    if (c.error.empty()) {
      EXPECT_EQ(saved.error().kind(), domain::DomainErrorKind::Infrastructure) << saved.error().to_string();
    } else {
      EXPECT_EQ(saved.error().to_string(), c.error);
    }
    EXPECT_TRUE(deck.usage->events().empty());
    EXPECT_TRUE(deck.cells->calls().empty());
    // No item row and no action row may remain, so a save that fails part of the way through must
    // undo what it wrote.
    EXPECT_EQ(deck.count("SELECT count(*) FROM item"), 0);
    EXPECT_EQ(deck.count("SELECT count(*) FROM action"), 0);
  }
}

TEST(ItemSave, ASetVariableValueTheVariableCannotHoldRefusesTheWholeSave) {
  const auto set_variable = [](std::string settings) {
    return EditedAction{std::nullopt, support::new_uuid_v4(), "set-variable", "system", std::move(settings), true, {}};
  };
  struct Case {
    std::string label;
    std::string settings;
    // Where the action goes: a trigger's list, or a child list of an if-else in the item's event.
    bool nested_in_event = false;
    // The refusal's text; empty when the item saves.
    std::string refusal;
  };
  // A fixed value is refused when its JSON type differs from the variable's type, whether written
  // bare or wrapped with a type and a value. The string "false" is therefore refused for a boolean
  // although it reads like one. A source, an unknown variable and settings without a variable's
  // uuid give nothing to compare at save time and are saved.
  const std::vector<Case> cases{
      {"text typed for a yes/no variable", R"({"variableUuid":"v-muted","value":"false"})", false,
       R"(Invalid variable value: the variable "Muted" takes a boolean value, not the string value "false")"},
      {"a typed text operand, nested in an event's if-else", R"({"uuid":"v-muted","value":{"type":"string","value":"no"}})",
       true, R"(Invalid variable value: the variable "Muted" takes a boolean value, not the string value "no")"},
      {"a number for a text variable", R"({"variableUuid":"v-title","value":3})", false,
       R"(Invalid variable value: the variable "Title" takes a string value, not the number value 3)"},
      {"a boolean for a number variable", R"({"variableUuid":"v-count","value":{"type":"bool","value":true}})", false,
       R"(Invalid variable value: the variable "Count" takes a number value, not the boolean value true)"},
      {"a boolean for a yes/no variable", R"({"variableUuid":"v-muted","value":false})", false, ""},
      {"digits as text for a text variable", R"({"variableUuid":"v-title","value":"3"})", false, ""},
      {"a number operand for a number variable", R"({"variableUuid":"v-count","value":{"type":"number","value":2}})",
       true, ""},
      {"a source, fitted when it runs",
       R"({"variableUuid":"v-count","value":{"type":"source","value":{"group":"variables","key":"v-title"}}})", false,
       ""},
      {"a variable that does not exist (yet)", R"({"variableUuid":"v-gone","value":"x"})", false, ""},
      {"settings that do not read", R"({"value":"x"})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ItemDeck deck;
    deck.seed(R"sql(INSERT INTO variable (uuid, name, type, persistent, value) VALUES
      ('v-muted', 'Muted', 'boolean', 1, 'false'), ('v-title', 'Title', 'string', 0, '""'),
      ('v-count', 'Count', 'number', 1, '0.0');)sql");
    auto item = deck.full_item(1, 1);
    if (c.nested_in_event) {
      // Placed in the then list of an if-else inside an event, the value is found only if the
      // check walks both events and child lists.
      item.events[0].actions.push_back(action("if-else", {{"then", {set_variable(c.settings)}}}));
    } else {
      item.triggers[1].actions.push_back(set_variable(c.settings));
    }
    const std::string saved = deck.error_of(deck.pools.run(deck.service.set_item(item)));
    if (c.refusal.empty()) {
      EXPECT_EQ(saved, "ok");
      continue;
    }
    EXPECT_EQ(saved, c.refusal);
    EXPECT_EQ(deck.count("SELECT count(*) FROM item"), 0);
    EXPECT_TRUE(deck.usage->events().empty());
  }
}

TEST(ItemSave, AnItemWithoutStatesIsSavedSilently) {
  ItemDeck deck;
  ItemInput item;
  item.board_id = 1;
  ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.set_item(item))), "ok");
  // With no state there is none to announce, while the creation is still counted.
  EXPECT_TRUE(deck.cells->calls().empty());
  EXPECT_EQ(deck.usage->events(), std::vector<UsageEvent>{{UsageEventKind::ItemCreated}});
  ASSERT_TRUE(deck.at(0, 0));
  EXPECT_FALSE(deck.at(0, 0)->state);
}

TEST(ItemCopy, GivesFreshIdsAndUuidsAndEnabledUngroupedEvents) {
  ItemDeck deck;
  ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.set_item(deck.full_item(0, 0)))), "ok");
  // The target cell is filled beforehand, so the copy has to replace an item rather than land in
  // an empty cell.
  ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.set_item(deck.full_item(3, 3)))), "ok");
  deck.seed(
      "INSERT INTO event_group (id, name) VALUES (1, 'G');"
      "UPDATE event SET event_group_id = 1, enabled = 0;");
  // Read after the update, so the source's event is in a group and disabled. The copy must come
  // out enabled and without a group, which shows that these two fields are not carried over.
  const auto source = *deck.at(0, 0);
  const auto usage_before = deck.usage->events().size();

  ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.copy_item(source.id, 3, 3))), "ok");
  const auto copy = deck.at(3, 3);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->id, source.id);
  ASSERT_EQ(copy->states.size(), source.states.size());
  for (std::size_t i = 0; i < copy->states.size(); ++i) {
    EXPECT_NE(copy->states[i].id, source.states[i].id);
    EXPECT_NE(copy->states[i].uuid, source.states[i].uuid);
    EXPECT_EQ(copy->states[i].name, source.states[i].name);
    EXPECT_EQ(copy->states[i].title, source.states[i].title);
    EXPECT_EQ(copy->states[i].color, source.states[i].color);
  }
  // The copy's icon follows the new state's uuid instead of pointing at the source's file.
  EXPECT_EQ(copy->states[0].icon->path, "/files/" + copy->states[0].uuid + ".png");
  ASSERT_EQ(copy->triggers.size(), 2u);
  const auto& copied = copy->triggers[0].actions.at(0);
  const auto& original = source.triggers[0].actions.at(0);
  EXPECT_NE(copied.uuid, original.uuid);
  EXPECT_EQ(copied.kind, original.kind);
  EXPECT_EQ(copied.settings, original.settings);
  EXPECT_EQ(copied.children.at("then").at(0).kind, "b");
  ASSERT_EQ(copy->events.size(), 1u);
  EXPECT_TRUE(copy->events[0].enabled);
  EXPECT_EQ(copy->events[0].event_group_id, std::nullopt);
  EXPECT_EQ(copy->events[0].settings, "{\"x\":2}");
  ASSERT_EQ(copy->events[0].sources.size(), 1u);
  EXPECT_EQ(copy->events[0].sources[0].group, "g");
  // The replaced item took its actions with it: two items' worth remain.
  EXPECT_EQ(deck.count("SELECT count(*) FROM action"), 8);
  EXPECT_EQ(deck.cells->calls().back(), fmt::format("state(1, 3, 3, {})", copy->states[0].id));
  EXPECT_EQ(deck.usage->events().size(), usage_before);

  const auto calls_before = deck.cells->calls().size();
  auto missing = deck.pools.run(deck.service.copy_item(777, 5, 5));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Item not found: 777");
  EXPECT_FALSE(deck.at(5, 5));
  EXPECT_EQ(deck.cells->calls().size(), calls_before);
}

TEST(ItemSwap, AnnouncesTheSecondCellFirst) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::int32_t, std::int32_t>> occupied;
    domain::Cell first;
    domain::Cell second;
    std::vector<std::string> announced;  // "%" stands for the id of the state of the item in that cell
  };
  // In the expected texts A stands for the state id of the item that was in the first cell before
  // the swap and B for the one in the second. A cell that ends up with an item is announced as a
  // state, one that ends up empty as deleted. In the last case an item sits at -1, -1, and the
  // swap must work all the same.
  const std::vector<Case> cases{
      {"both occupied", {{0, 0}, {1, 1}}, {0, 0}, {1, 1}, {"state(1, 1, 1, A)", "state(1, 0, 0, B)"}},
      {"only the first", {{0, 0}}, {0, 0}, {2, 2}, {"state(1, 2, 2, A)", "deleted(1, 0, 0)"}},
      {"only the second", {{2, 2}}, {0, 0}, {2, 2}, {"deleted(1, 2, 2)", "state(1, 0, 0, B)"}},
      {"neither", {}, {0, 0}, {2, 2}, {"deleted(1, 2, 2)", "deleted(1, 0, 0)"}},
      {"the same cell", {{0, 0}}, {0, 0}, {0, 0}, {"state(1, 0, 0, A)", "state(1, 0, 0, A)"}},
      {"the parking cell is taken", {{0, 0}, {1, 1}, {-1, -1}}, {0, 0}, {1, 1},
       {"state(1, 1, 1, A)", "state(1, 0, 0, B)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ItemDeck deck;
    for (const auto& [row, col] : c.occupied) {
      ItemInput item;
      item.board_id = 1;
      item.row = row;
      item.col = col;
      item.states = {state(fmt::format("{}:{}", row, col))};
      ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.set_item(item))), "ok");
    }
    const auto a = deck.at(c.first.row, c.first.col);
    const auto b = deck.at(c.second.row, c.second.col);
    // Setting up the cells announces as well; those entries are cut off below so that just the
    // swap's own remain.
    const auto before = deck.cells->calls().size();
    ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.swap_items(1, c.first, c.second))), "ok");
    auto calls = deck.cells->calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected;
    for (auto text : c.announced) {
      // With a state id of 7, state(1, 1, 1, A) becomes state(1, 1, 1, 7). A letter is left alone
      // when its cell was empty, so an absent item is not read.
      if (auto at = text.find('A'); at != std::string::npos && a) text.replace(at, 1, std::to_string(a->states[0].id));
      if (auto at = text.find('B'); at != std::string::npos && b) text.replace(at, 1, std::to_string(b->states[0].id));
      expected.push_back(text);
    }
    EXPECT_EQ(calls, expected);
    // The items keep their ids and trade places. The condition on the rows leaves out the case
    // where both cells are the same.
    if (a && b && c.first.row != c.second.row) {
      EXPECT_EQ(deck.at(c.second.row, c.second.col)->id, a->id);
      EXPECT_EQ(deck.at(c.first.row, c.first.col)->id, b->id);
    }
  }
}

TEST(ItemDelete, EmptiesTheCellAndAnnouncesOnlyARealDeletion) {
  ItemDeck deck;
  ASSERT_EQ(deck.error_of(deck.pools.run(deck.service.set_item(deck.full_item(1, 2)))), "ok");
  const auto before = deck.cells->calls().size();
  auto empty = deck.pools.run(deck.service.delete_item_by_position(1, 4, 4));
  // Deleting from an empty cell is a success with the value false, so a caller must look at both
  // the result and the value in it.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  EXPECT_EQ(deck.cells->calls().size(), before);

  auto deleted = deck.pools.run(deck.service.delete_item_by_position(1, 1, 2));
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(deck.cells->calls().back(), "deleted(1, 1, 2)");
  EXPECT_FALSE(deck.at(1, 2));
  // The item's four actions go with it, the nested b included, though the call names just the
  // cell.
  EXPECT_EQ(deck.count("SELECT count(*) FROM action"), 0);
}

}  // namespace
}  // namespace korvel::application::services
