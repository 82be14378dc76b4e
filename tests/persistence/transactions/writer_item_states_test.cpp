/*
 * Runs the steps that set, advance or randomly pick an item's current state, and checks both the
 * returned item and the stored `state` column. The fixture's helpers use the same writer as the
 * steps and release its lock when they return, before the next step runs. One table starts single
 * steps from ordinary and broken rows; another changes the database between repeated advances.
 */
#include "persistence/transactions/writer_item_states.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "persistence/pool.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace domain = korvel::domain;
using korvel::persistence::DbHandles;
using korvel::persistence::transactions::WriterItemStates;

// A migrated database with item 1 at (2, 3) of board 1, and the state steps on its writer. The
// random step takes the last candidate.
class ItemStateWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = korvel::persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles = std::make_unique<DbHandles>(std::move(*opened));
    // Row 2 and column 3 differ from each other and from the ids, so mixed-up fields in a returned
    // item show. Item 2 is there to own a state that item 1 must not take.
    exec(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home');
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 2, 3), (2, 1, 0, 0);
    )sql");
    // The function gets the number of candidates and returns an index, so the draw is the same on
    // every run. It needs at least one candidate: for 0 the unsigned subtraction would wrap to a
    // huge index.
    steps = std::make_unique<WriterItemStates>(handles->writer, [](std::size_t count) { return count - 1; });
  }

  // A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
  void exec(const std::string& sql) {
    auto done = handles->writer.lock()->execute_script(sql);
    ASSERT_TRUE(done) << done.error().message();
  }

  // The item's state column as stored; none also when there is no such item.
  std::optional<std::string> column(std::int32_t item_id) {
    auto guard = handles->writer.lock();
    auto read = guard->prepare("SELECT state FROM item WHERE id = ?1");
    EXPECT_TRUE(read && read->bind_i32(1, item_id));
    auto row = read->fetch_optional<std::optional<std::string>>();
    EXPECT_TRUE(row);
    // Two optionals are nested here: the outer one is empty when no row matched, the inner one
    // when the column is NULL. Both come out as nullopt.
    return row && *row ? std::get<0>(**row) : std::nullopt;
  }

  // Puts back the text that `column` read, so that the next step starts from the same row. If the
  // item does not exist, the UPDATE matches no row and still succeeds.
  void restore(std::int32_t item_id, const std::optional<std::string>& state) {
    auto guard = handles->writer.lock();
    auto write = guard->prepare("UPDATE item SET state = ?1 WHERE id = ?2");
    ASSERT_TRUE(write && write->bind_all(state, item_id));
    ASSERT_TRUE(write->execute());
  }

  // The id in the stored state, -1 for none.
  int stored_id(std::int32_t item_id) {
    auto guard = handles->writer.lock();
    // json_extract gives NULL for a NULL column as well as for a missing or null id, so these
    // cases all end as -1.
    auto read = guard->prepare("SELECT json_extract(state, '$.id') FROM item WHERE id = ?1");
    EXPECT_TRUE(read && read->bind_i32(1, item_id));
    auto row = read->fetch_one<std::optional<std::int32_t>>();
    return row ? std::get<0>(*row).value_or(-1) : -1;
  }

  // The id of the state a step made current, -1 when it changed nothing.
  static int made(const domain::Result<std::optional<domain::Item>>& result) {
    EXPECT_TRUE(result) << result.error().to_string();
    if (!result || !*result) return -1;
    // -2 stands for an item that came back without a current state or without its id; it is kept
    // apart from -1 so that it cannot pass for "changed nothing".
    return (*result)->state && (*result)->state->id ? *(*result)->state->id : -2;
  }

  // Members are destroyed in reverse order, so the directory outlives the handles and the steps
  // that work on the database in it.
  korvel::test::TempDir dir;
  std::unique_ptr<DbHandles> handles;
  std::unique_ptr<WriterItemStates> steps;
};

// One starting point for item 1, with the outcome of an advance and of a random step, both taken
// from that same start.
struct TransitionCase {
  const char* name;
  std::vector<std::int32_t> states;     // of item 1
  std::optional<std::int32_t> current;  // none: no stored state; else made current, then changed below
  const char* then;                     // SQL run after the current state was set
  int next;                             // -1: no change
  int random;                           // with the last candidate drawn
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TransitionCase& c, std::ostream* out) { *out << c.name; }

class Transitions : public ItemStateWrites, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(Transitions, AdvanceAndRandomWriteTheChosenStateOrLeaveTheRowAlone) {
  const auto& c = GetParam();
  std::string states;
  for (const auto id : c.states) {
    states += "INSERT INTO state (id, uuid, item_id) VALUES (" + std::to_string(id) + ", 's" + std::to_string(id) +
              "', 1);";
  }
  exec(states);
  if (c.current) {
    // The current state may be one of the listed ones, which OR IGNORE leaves as it is, or an
    // extra one. In "current deleted" this adds state 9 beside 1 and 2, makes it current, and
    // `then` deletes it, leaving the item with an id that no state has.
    exec("INSERT OR IGNORE INTO state (id, uuid, item_id) VALUES (" + std::to_string(*c.current) + ", 'c', 1)");
    ASSERT_EQ(made(steps->set_state_blocking(1, *c.current)), *c.current);
  }
  exec(c.then);
  // Read after `then`, because some cases change or delete the row there.
  const auto before = column(1);

  // Member pointers let both steps go through the same checks; the row is restored after each, so
  // the random step does not start from the advance's result.
  for (const auto& [step, expected] : {std::pair{&WriterItemStates::advance_state_blocking, c.next},
                                       std::pair{&WriterItemStates::random_state_blocking, c.random}}) {
    const auto result = ((*steps).*step)(1);
    EXPECT_EQ(made(result), expected);
    if (expected == -1) {
      // The whole text is compared, so a rewrite that kept the id but changed other parts would
      // show too.
      EXPECT_EQ(column(1), before);
    } else {
      EXPECT_EQ(stored_id(1), expected);
      EXPECT_EQ(std::tuple((*result)->id, (*result)->board_id, (*result)->row, (*result)->col), std::tuple(1, 1, 2, 3));
      EXPECT_EQ((*result)->state->uuid, fmt::format("s{}", expected));
    }
    restore(1, before);
  }
}

// An advance goes to the next id and wraps: 3 of {1, 2, 3} gives 1. A random step leaves out the
// current state: from 3 the candidates are 1 and 2, and the last is 2. A single state therefore
// advances to itself but has no random candidate. Once the current state is deleted, an advance
// has no place to go on from, while a random step can still draw from 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Transitions,
    ::testing::Values(TransitionCase{"last wraps to first", {1, 2, 3}, 3, "", 1, 2},
                      TransitionCase{"middle", {1, 2, 3}, 1, "", 2, 3},
                      TransitionCase{"single state rewrites itself", {4}, 4, "", 4, -1},
                      TransitionCase{"two states switch", {1, 2}, 1, "", 2, 2},
                      TransitionCase{"current deleted", {1, 2}, 9, "DELETE FROM state WHERE id = 9", -1, 2},
                      TransitionCase{"no stored state", {1, 2}, std::nullopt, "", -1, -1},
                      TransitionCase{"stored state without id", {1, 2}, 1,
                                     "UPDATE item SET state = json_set(state, '$.id', NULL)", -1, -1},
                      TransitionCase{"no states left", {}, 1, "DELETE FROM state", -1, -1},
                      TransitionCase{"no item", {1, 2}, 1, "DELETE FROM item WHERE id = 1", -1, -1}));

TEST_F(ItemStateWrites, SetStateTakesOnlyTheItemsOwnStateWithItsDisplayParts) {
  // State 2 alone has a title, an icon and a color, so the parts expected below can come from no
  // other state.
  exec(R"sql(
    INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1), (5, 's5', 2);
    INSERT INTO title (state_id, title, align, size) VALUES (2, 'Live', 'top', 18);
    INSERT INTO icon (id, state_id, position, path, version, mode) VALUES (6, 2, 0, 'on.svg', 3, 'fill');
    INSERT INTO color (state_id, color) VALUES (2, '#ff0000');
  )sql");
  const auto set = steps->set_state_blocking(1, 2);
  ASSERT_EQ(made(set), 2);
  const domain::StateSnapshot expected{
      .id = 2,
      .uuid = "s2",
      .title = domain::TitleState{.value = "Live", .align = domain::TextAlign::Top, .size = 18},
      .icon = domain::IconState{.id = 6, .path = "on.svg", .version = 3, .mode = domain::IconColorMode::Fill},
      .color = domain::ColorState{"#ff0000"}};
  EXPECT_EQ((*set)->state, expected);
  EXPECT_EQ(made(steps->set_state_blocking(1, 2)), 2);  // the current state is written again

  const auto kept = column(1);
  // In turn: a state of item 2, a state that does not exist, and an item that does not exist.
  for (const auto& [item, state] : std::vector<std::pair<int, int>>{{1, 5}, {1, 99}, {7, 1}}) {
    EXPECT_EQ(made(steps->set_state_blocking(item, state)), -1) << item << " " << state;
  }
  EXPECT_EQ(column(1), kept);
  // The refused state 5 belongs to item 2, which must not have been given it either.
  EXPECT_EQ(column(2), std::nullopt);
}

// Repeated advances skip their reads while nothing changed since the last one; any change in between,
// made through the writer or by another connection, must be seen by the next advance.
struct ChangeBetweenCase {
  const char* name;
  bool elsewhere;    // run on a connection of its own rather than on the writer's
  const char* then;  // run once the advances went round the item's states
  int next;          // the state the next advance makes current
  const char* uuid;  // and its uuid
};

void PrintTo(const ChangeBetweenCase& c, std::ostream* out) { *out << c.name; }

class ChangesBetweenAdvances : public ItemStateWrites, public ::testing::WithParamInterface<ChangeBetweenCase> {};

TEST_P(ChangesBetweenAdvances, TheNextAdvanceSeesThem) {
  const auto& c = GetParam();
  exec(R"sql(
    INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1), (3, 's3', 1);
    INSERT INTO title (state_id, title) VALUES (2, 'two');
  )sql");
  ASSERT_EQ(made(steps->set_state_blocking(1, 1)), 1);
  // Two full rounds end on state 1 again, so without a change the next advance makes state 2
  // current.
  for (const int expected : {2, 3, 1, 2, 3, 1}) {
    ASSERT_EQ(made(steps->advance_state_blocking(1)), expected);
    ASSERT_EQ(stored_id(1), expected);
  }
  if (c.elsewhere) {
    // `exec` would run on the writer's own connection; this change has to reach the same database
    // file from a second one.
    auto path = korvel::persistence::database_path(dir.path());
    ASSERT_TRUE(path);
    auto other = korvel::persistence::sqlite::Connection::open(*path);
    ASSERT_TRUE(other);
    auto done = other->execute_script(c.then);
    ASSERT_TRUE(done) << done.error().message();
  } else {
    exec(c.then);
  }
  const auto result = steps->advance_state_blocking(1);
  ASSERT_EQ(made(result), c.next);
  EXPECT_EQ((*result)->state->uuid, c.uuid);
  EXPECT_EQ(stored_id(1), c.next);
  EXPECT_EQ(std::tuple((*result)->id, (*result)->board_id, (*result)->row, (*result)->col), std::tuple(1, 1, 2, 3));
  // And the one after goes on from there.
  EXPECT_EQ(made(steps->advance_state_blocking(1)), c.next == 2 ? 3 : 1);
}

// Each change touches what the next advance from state 1 depends on. With state 2 deleted, it goes
// to 3 and the one after wraps to 1. With the stored id moved to 2, it goes to 3 as well. The
// rolled-back deletion must leave no trace: state 2 is still next.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangesBetweenAdvances,
    ::testing::Values(
        ChangeBetweenCase{"nothing", false, "", 2, "s2"},
        ChangeBetweenCase{"state deleted", false, "DELETE FROM state WHERE id = 2", 3, "s3"},
        ChangeBetweenCase{"state deleted elsewhere", true, "DELETE FROM state WHERE id = 2", 3, "s3"},
        ChangeBetweenCase{"state renamed", false, "UPDATE state SET uuid = 'new' WHERE id = 2", 2, "new"},
        ChangeBetweenCase{"state renamed elsewhere", true, "UPDATE state SET uuid = 'new' WHERE id = 2", 2, "new"},
        ChangeBetweenCase{"current state moved elsewhere", true,
                          "UPDATE item SET state = json_set(state, '$.id', 2) WHERE id = 1", 3, "s3"},
        ChangeBetweenCase{"a change rolled back", false,
                          "BEGIN; DELETE FROM state WHERE id = 2; ROLLBACK;", 2, "s2"}));

TEST_F(ItemStateWrites, AnAdvanceAfterOtherStepsGoesOnFromWhereTheyLeftTheItem) {
  exec("INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1), (3, 's3', 1)");
  ASSERT_EQ(made(steps->set_state_blocking(1, 1)), 1);
  for (const int expected : {2, 3, 1}) ASSERT_EQ(made(steps->advance_state_blocking(1)), expected);
  // The last advance left state 1. One that went on from its own result would give 2 here; going
  // on from the set state gives 3.
  ASSERT_EQ(made(steps->set_state_blocking(1, 2)), 2);
  EXPECT_EQ(made(steps->advance_state_blocking(1)), 3);
  ASSERT_EQ(made(steps->random_state_blocking(1)), 2);  // the last candidate of 1 and 2
  EXPECT_EQ(made(steps->advance_state_blocking(1)), 3);
}

}  // namespace
