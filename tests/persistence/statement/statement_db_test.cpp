/*
 * Runs the statement builders against a migrated database and checks the rows, row counts and
 * errors that come back. Tests seed rows with raw SQL, get an `st::Sql` from a builder such as
 * `st::board::list_by_profile`, and hand it to a runner (`fetch_all`, `fetch_one`,
 * `fetch_optional`, `execute`, `insert_row`), where the format type decides how a row is decoded.
 * The fixture's helpers wrap the runners for reads that should succeed, while tests of failures
 * call the runners directly to inspect the error. The last test compares the column lists in
 * `st::tables::all` with the live schema, because rows are decoded by column position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/statement/catalogue/action.hpp"
#include "persistence/statement/catalogue/action_child_list.hpp"
#include "persistence/statement/catalogue/action_list.hpp"
#include "persistence/statement/catalogue/board.hpp"
#include "persistence/statement/catalogue/client.hpp"
#include "persistence/statement/catalogue/color.hpp"
#include "persistence/statement/catalogue/event.hpp"
#include "persistence/statement/catalogue/event_group.hpp"
#include "persistence/statement/catalogue/icon.hpp"
#include "persistence/statement/catalogue/item.hpp"
#include "persistence/statement/catalogue/plugin.hpp"
#include "persistence/statement/catalogue/profile.hpp"
#include "persistence/statement/catalogue/queue.hpp"
#include "persistence/statement/catalogue/routine.hpp"
#include "persistence/statement/catalogue/state.hpp"
#include "persistence/statement/catalogue/style.hpp"
#include "persistence/statement/catalogue/title.hpp"
#include "persistence/statement/catalogue/trigger.hpp"
#include "persistence/statement/db_fixture.hpp"
#include "persistence/statement/rows.hpp"
#include "persistence/statement/run.hpp"
#include "persistence/statement/tables.hpp"

namespace {

namespace st = korvel::persistence::statement;
namespace domain = korvel::domain;
using korvel::domain::DomainErrorKind;
using st::RowFormat;

// The helpers note a failed statement with a non-fatal EXPECT and then return an empty value, so
// the test body carries on. A test that indexes into a result therefore has to ASSERT its size
// first.
class Statements : public korvel::test::MigratedDb {
 protected:
  // A profile 1 with boards 1 (page 0) and 2 (no page, no name), a client on board 1, items at 1/0/0.
  void seed_deck() {
    // Parents come before the rows that refer to them: the profile, then its boards, then the
    // page, client and item. Board 2 also leaves out `auto_return`, which the board test expects
    // to read back as false.
    seed(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name, icon, auto_return) VALUES (1, 1, 'b1', 'Home', 'i', 1);
      INSERT INTO board (id, profile_id, uuid) VALUES (2, 1, 'b2');
      INSERT INTO page (board_id, position) VALUES (1, 0);
      INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'Phone', 1, 1);
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
    )sql");
  }

  // An error gives an empty vector, so an expectation of "no rows" is still backed by the failure
  // recorded here. The streamed `error()` is evaluated only when the expectation fails, so it is
  // not called on a successful result.
  template <class Format>
  std::vector<typename Format::record> all(const st::Sql& sql) {
    auto rows = st::fetch_all<Format>(*db, sql);
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows ? std::move(*rows) : std::vector<typename Format::record>{};
  }

  // On failure the caller gets a value-initialised record, and its own comparisons may then add
  // further failures after the first.
  template <class Format>
  typename Format::record one(const st::Sql& sql) {
    auto row = st::fetch_one<Format>(*db, sql);
    EXPECT_TRUE(row) << row.error().to_string();
    return row ? std::move(*row) : typename Format::record{};
  }

  // A plain query of the test's own.
  static st::Sql query(const char* text) {
    return st::Sql{.text = text, .params = {}, .caching = korvel::persistence::sqlite::Caching::uncached};
  }

  // Runs a write that returns no rows, then reads the row it left with `read`.
  template <class Format>
  typename Format::record after(const st::Sql& write, const char* read) {
    // The write is checked but does not stop the read, so after a failed write the comparison runs
    // against whatever row was there before.
    auto written = st::execute(*db, write);
    EXPECT_TRUE(written) << written.error().to_string();
    return one<Format>(query(read));
  }

  // Keeps the order of the records, which is what lets the ordering test compare plain lists of
  // names.
  template <class T>
  std::vector<std::string> names(const std::vector<T>& records) {
    std::vector<std::string> out;
    for (const T& record : records) {
      out.push_back(record.name);
    }
    return out;
  }
};

TEST_F(Statements, BoardJoinReadsAbsentPageAndNullableColumns) {
  seed_deck();
  auto boards = all<st::BoardJoin>(st::board::list_by_profile(1));
  // `all` returns an empty vector on error, so without this stop the two index expressions below
  // would read out of range.
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0], (domain::Board{1, 1, "b1", "Home", "i", true, domain::Page{1, 0}}));
  EXPECT_EQ(boards[1], (domain::Board{2, 1, "b2", std::nullopt, std::nullopt, false, std::nullopt}));

  // Two results are nested here: the outer one says whether the query ran, the inner one whether
  // it found a row. Both must hold before the board can be read.
  auto found = st::fetch_optional<st::BoardJoin>(*db, st::board::find_by_uuid(1, "b2"));
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->id, 2);
  // The uuid 'b2' belongs to profile 1. Asked for under profile 2 the query still succeeds but
  // finds nothing, so the lookup is bound to the profile as well as the uuid.
  auto elsewhere = st::fetch_optional<st::BoardJoin>(*db, st::board::find_by_uuid(2, "b2"));
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(*elsewhere);
}

TEST_F(Statements, StateJoinGivesOneRowPerIconAndAbsentParts) {
  seed_deck();
  seed(R"sql(
    INSERT INTO state (id, uuid, item_id, title) VALUES (1, 's1', 1, 'On'), (2, 's2', 1, NULL);
    INSERT INTO title (state_id) VALUES (1);
    INSERT INTO icon (id, state_id, position, path, version, mode) VALUES (7, 1, 0, 'a.svg', 1, 'fill');
    INSERT INTO icon (id, state_id, position, path, version) VALUES (8, 1, 1, 'b.svg', 2);
    INSERT INTO color (state_id, color) VALUES (1, '#fff');
  )sql");
  // State 1 has two icons and so yields two rows, which repeat its state, title and color. State 2
  // has no parts and still yields one, giving 2 + 1 = 3. Code that folds these rows must not count
  // a state once per row.
  auto rows = all<RowFormat<st::StateJoinRow>>(st::state::list_by_item(1));
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].state, (st::StateRow{1, "s1", 1, "On"}));
    // A title row whose columns but the key are all NULL is present, with every field empty.
    EXPECT_EQ(rows[i].title, (st::TitleRow{1, {}, {}, {}, {}, {}}));
    ASSERT_TRUE(rows[i].icon);
    EXPECT_EQ(rows[i].color, (st::ColorRow{1, "#fff"}));
  }
  EXPECT_EQ(rows[2], (st::StateJoinRow{st::StateRow{2, "s2", 1, std::nullopt}, {}, {}, {}}));
}

TEST_F(Statements, ProfileJoinWithoutLayoutOrStyle) {
  // The layout insert names no columns, so its values follow the table's declared order: profile
  // 2, then 3, then NULL. Profile 1 gets neither part and profile 2 only a layout, which shows
  // that each part is found present or absent on its own.
  seed("INSERT INTO profile (id, name) VALUES (1, 'A'), (2, 'B'); INSERT INTO layout VALUES (2, 3, NULL);");
  auto profiles = all<st::ProfileJoin>(st::profile::list_with_settings());
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_FALSE(profiles[0].layout);
  EXPECT_FALSE(profiles[0].style);
  EXPECT_EQ(profiles[1].layout, (domain::Layout{2, 3, std::nullopt}));
  EXPECT_FALSE(profiles[1].style);
}

TEST_F(Statements, ColumnReadsFailInsteadOfWrappingOrInventing) {
  seed_deck();
  // A value too wide for 32 bits is refused, not cut to its low half.
  seed("UPDATE item SET row = 2147483648 WHERE id = 1");
  // 2147483648 is one more than the largest 32-bit integer, 2147483647. SQLite stores integers of
  // up to 64 bits, so the update goes through and it is the read that fails, taking the whole
  // fetch with it.
  auto items = st::fetch_all<RowFormat<st::ItemRow>>(*db, st::item::list_by_board(1));
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().kind(), DomainErrorKind::Infrastructure);
  EXPECT_NE(items.error().to_string().find("Error deserializing field 'row': column 2 (row) holds 2147483648, "
                                           "outside the 32-bit integer range"),
            std::string::npos)
      << items.error().to_string();

  // The plain readers of a row that is too short or holds NULL where a value is required.
  auto statement = db->prepare("SELECT NULL, 'q'");
  // `read` decodes the row the statement currently stands on, so the statement has to be stepped
  // by hand first. Here the NULL falls on the queue's id.
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->step());
  EXPECT_EQ(RowFormat<domain::Queue>::read(*statement, 0).error().message(), "Unexpected null for non-null column");
  auto short_row = db->prepare("SELECT 1");
  ASSERT_TRUE(short_row);
  // This row has one column where a queue needs two: the id reads as 1 and the name lies past the
  // end.
  ASSERT_TRUE(short_row->step());
  EXPECT_EQ(RowFormat<domain::Queue>::read(*short_row, 0).error().message(), "Unexpected end of row");
  // A missing column is not an absent part: it fails the row.
  EXPECT_FALSE(st::read_optional<domain::Page>(*short_row, 0));
  // The row that failed as a queue is accepted here as an absent page. NULL in the leading column
  // marks the part as absent, even though 'q' follows it. The state join shows the other side: a
  // title with its key set counts as present when all its other columns are NULL.
  auto absent = st::read_optional<domain::Page>(*statement, 0);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(Statements, BooleansReadNonZeroAsTrue) {
  // 2^32 has a zero low half and is still true; text converts as SQLite converts it to a number.
  seed("INSERT INTO event_group (id, name, enabled) VALUES (1, 'a', 2), (2, 'b', 0), (3, 'c', 4294967296), "
       "(4, 'd', 'x'), (5, 'e', '3 apples'), (6, 'f', 0.5)");
  // The groups come back by name, and 'a' to 'f' match the order of the seed, so index i lines up
  // with `expected`.
  auto groups = all<RowFormat<domain::EventGroup>>(st::event_group::list());
  ASSERT_EQ(groups.size(), 6u);
  // Stored values in order: 2, 0, 4294967296, 'x' (number 0), '3 apples' (its leading 3) and 0.5.
  // The last reads as false although it is not zero, because converting it to an integer cuts it
  // to 0.
  const std::vector<bool> expected{true, false, true, false, true, false};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].enabled, expected[i]) << groups[i].name;
  }
}

TEST_F(Statements, AValueOfAnotherStorageClassIsConvertedNotRefused) {
  seed_deck();
  // SQLite column types are affinities here, not checks: text that is no number stays text in a
  // numeric column, and 2.9 stays a real. The blob x'4142' holds the bytes of "AB".
  seed(R"sql(
    UPDATE board SET auto_return = 'x', name = x'4142' WHERE id = 1;
    UPDATE item SET col = 'x', row = 2.9 WHERE id = 1;
  )sql");
  auto boards = all<st::BoardJoin>(st::board::list_by_profile(1));
  ASSERT_EQ(boards.size(), 2u);
  // The text 'x' converts to the number 0, and so to false.
  EXPECT_FALSE(boards[0].auto_return);
  EXPECT_EQ(boards[0].name, "AB");
  auto items = all<RowFormat<st::ItemRow>>(st::item::list_by_board(1));
  ASSERT_EQ(items.size(), 1u);
  // The real 2.9 loses its fraction and is not rounded up to 3, while 'x' in `col` becomes 0.
  // Neither fails the row, unlike an integer outside the 32-bit range.
  EXPECT_EQ(items[0].row, 2);
  EXPECT_EQ(items[0].col, 0);

  // Numbers read as text take SQLite's text of them.
  auto statement = db->prepare("SELECT 7, 'q'");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->step());
  auto queue = RowFormat<domain::Queue>::read(*statement, 0);
  ASSERT_TRUE(queue) << queue.error().message();
  EXPECT_EQ(queue->id, 7);
  // Column 0 was just read as the integer id 7; asking for the same column as a string gives its
  // decimal text.
  auto as_text = st::read_column<std::string>(*statement, 0);
  ASSERT_TRUE(as_text);
  EXPECT_EQ(*as_text, "7");
}

TEST_F(Statements, OrderingsFollowEachColumnsCollation) {
  // In each table the names go in in an order other than the expected one, so rows returned merely
  // as inserted would fail.
  seed(R"sql(
    INSERT INTO event_group (name) VALUES ('beta'), ('Alpha'), ('alpha');
    INSERT INTO queue (name) VALUES ('b'), ('A');
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO routine (uuid, action_list_id, name) VALUES ('r1', 1, 'b'), ('r2', 2, 'C');
  )sql");
  EXPECT_EQ(names(all<RowFormat<domain::EventGroup>>(st::event_group::list())),
            (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ(names(all<RowFormat<domain::Queue>>(st::queue::list())), (std::vector<std::string>{"A", "b"}));
  // 'C' comes before 'b' because routine names compare by byte, where capitals sort ahead of small
  // letters. A comparison that ignores case would put 'b' first.
  EXPECT_EQ(names(all<RowFormat<domain::Routine>>(st::routine::list())), (std::vector<std::string>{"C", "b"}));
}

TEST_F(Statements, ActionsOfSeveralListsInterleaveByPosition) {
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES
      ('a', 1, 't', 'g', 1), ('b', 1, 't', 'g', 0), ('c', 2, 't', 'g', 2), ('d', 2, 't', 'g', 0),
      ('e', 2, 't', 'g', 1);
  )sql");
  // List 1 is named twice, yet its actions must come back once each: five rows, not seven.
  const std::vector<std::int32_t> lists{1, 2, 1};
  auto actions = all<RowFormat<domain::Action>>(st::action::list_by_lists(lists));
  std::vector<std::int32_t> positions;
  for (const auto& action : actions) {
    positions.push_back(action.position);
  }
  // List 1 holds positions 0 and 1, list 2 holds 0, 1 and 2. The sort runs across lists, so a
  // caller that wants each list's actions has to group the rows by list; within a group they are
  // already in order.
  EXPECT_EQ(positions, (std::vector<std::int32_t>{0, 0, 1, 1, 2}));
  // No lists at all is valid input: the statement still runs and finds nothing.
  EXPECT_TRUE(all<RowFormat<domain::Action>>(st::action::list_by_lists({})).empty());
}

TEST_F(Statements, CountByQueueCountsOnlyGlobalEvents) {
  seed_deck();
  seed(R"sql(
    INSERT INTO queue (id, name) VALUES (1, 'q'), (2, 'unused');
    INSERT INTO action_list (id) VALUES (1), (2), (3), (4), (5);
    INSERT INTO event (action_list_id, queue_id) VALUES (1, 1), (2, 1), (3, 1), (4, NULL);
    INSERT INTO event (action_list_id, item_id) VALUES (5, 1);
  )sql");
  // The events of lists 1 to 3 name queue 1, hence {1, 3}. The event without a queue and the one
  // bound to an item are left out. Queue 2 has no row rather than a zero, so a queue missing from
  // the result means a count of none.
  EXPECT_EQ(all<RowFormat<st::QueueCountRow>>(st::event::count_by_queue()), (std::vector<st::QueueCountRow>{{1, 3}}));
}

TEST_F(Statements, UpsertsOverwriteWithExactlyTheGivenValues) {
  seed_deck();
  seed("INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1)");

  const char* color_row = "SELECT * FROM color WHERE state_id = 1";
  // The first upsert inserts the row. The second finds it and writes NULL over '#000', so an empty
  // color clears the column and does not mean "leave as is".
  EXPECT_EQ(after<RowFormat<st::ColorRow>>(st::color::upsert(1, std::string("#000")), color_row),
            (st::ColorRow{1, "#000"}));
  EXPECT_EQ(after<RowFormat<st::ColorRow>>(st::color::upsert(1, std::nullopt), color_row),
            (st::ColorRow{1, std::nullopt}));

  // The icon's id read after the upsert is that of the row it left.
  auto upserted_icon = [&](const domain::IconState& icon) {
    const st::Sql upsert = st::icon::upsert(1, icon);
    EXPECT_TRUE(st::execute(*db, upsert));
    const auto id = one<RowFormat<st::IdRow>>(st::icon::find_id(1)).id;
    const auto row = one<RowFormat<st::IconRow>>(query("SELECT * FROM icon WHERE state_id = 1"));
    EXPECT_EQ(row.id, id);
    return row;
  };
  domain::IconState first{.path = "a.svg", .version = 1, .color = "red", .mode = domain::IconColorMode::Fill};
  // The database assigns the icon's id, so the expected rows below borrow it from the stored one.
  const auto stored = upserted_icon(first);
  EXPECT_EQ(stored, (st::IconRow{stored.id, 1, 0, "a.svg", 1, "red", std::nullopt, "fill"}));
  domain::IconState second{.path = "b.svg", .version = 2};
  // `second` carries no id but lands on the same row, since `stored.id` is expected again. The
  // color and mode it leaves out become NULL instead of keeping "red" and "fill".
  EXPECT_EQ(upserted_icon(second),
            (st::IconRow{stored.id, 1, 0, "b.svg", 2, std::nullopt, std::nullopt, std::nullopt}));

  // The item write sends the icon back with the id it was read with.
  domain::IconState known{.id = stored.id, .path = "c.svg", .version = 3};
  // The helper writes on each call, so these two lines also show that repeating an upsert leaves
  // the id alone.
  EXPECT_EQ(upserted_icon(known).path, "c.svg");
  EXPECT_EQ(upserted_icon(known).id, stored.id);

  domain::TitleState title{.value = "Hi", .align = domain::TextAlign::Bottom, .size = 12};
  const char* title_row = "SELECT * FROM title WHERE state_id = 1";
  EXPECT_EQ(after<RowFormat<st::TitleRow>>(st::title::upsert(1, title), title_row),
            (st::TitleRow{1, std::nullopt, "Hi", "bottom", std::nullopt, 12}));
  // An empty title clears each column but the key and leaves the row in place, which the state
  // join then reads as a present title with nothing set.
  EXPECT_EQ(after<RowFormat<st::TitleRow>>(st::title::upsert(1, {}), title_row), (st::TitleRow{1, {}, {}, {}, {}, {}}));

  // The two style writes set different fields, and the row ends with all three: spacing 4, border
  // 2 and background '#111'. Plugin settings behave the other way, as their second write clears
  // the first.
  ASSERT_TRUE(st::execute(*db, st::style::upsert({.profile_id = 1, .spacing = 4, .background_color = "#111"})));
  ASSERT_TRUE(st::execute(*db, st::style::upsert({.profile_id = 1, .item_border = 2})));
  ASSERT_TRUE(st::execute(*db, st::plugin::upsert("p", std::string("{}"))));
  ASSERT_TRUE(st::execute(*db, st::plugin::upsert("p", std::nullopt)));
  const auto profile = one<st::ProfileJoin>(st::profile::find_with_settings(1));
  // The style keeps what a later upsert leaves out.
  EXPECT_EQ(profile.style,
            (domain::Style{.profile_id = 1, .spacing = 4, .item_border = 2, .background_color = "#111"}));
  // One row with id 1 is left, so the second upsert updated the plugin and did not add another.
  EXPECT_EQ(all<RowFormat<domain::PluginSettings>>(st::plugin::list()),
            (std::vector<domain::PluginSettings>{{1, "p", std::nullopt}}));
}

TEST_F(Statements, UpdatesAndTheirMissingRows) {
  seed_deck();
  korvel::domain::ClientChangeSet board_only;
  board_only.board_id = 2;
  // `client::update` yields a result rather than a plain statement, because a change set with
  // nothing in it cannot be built. Fields left unset are not written: the name stays 'Phone' while
  // the board goes from 1 to 2.
  EXPECT_EQ(one<RowFormat<domain::Client>>(*st::client::update(1, board_only)),
            (domain::Client{1, "c1", "Phone", 1, 2}));

  // The client update's own failures: no such client, and nothing to write.
  auto no_client = st::built(st::client::update(42, board_only));
  // Building does not look at the database, so an update of a client that does not exist builds
  // well and fails only when run. `fetch_one_or` then reports the caller's error in place of the
  // general "Record not found" seen with the queue below.
  ASSERT_TRUE(no_client);
  auto missing_client =
      st::fetch_one_or<RowFormat<domain::Client>>(*db, *no_client, domain::DomainError::client_not_found(42));
  ASSERT_FALSE(missing_client);
  EXPECT_EQ(missing_client.error().to_string(), "Client not found: 42");
  auto nothing = st::built(st::client::update(1, domain::ClientChangeSet::name_only(std::nullopt)));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().to_string(),
            "Infrastructure error: There are no changes to save. This query cannot be built");

  auto missing = st::fetch_one<RowFormat<domain::Queue>>(*db, st::queue::rename(99, "x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Infrastructure error: Record not found");

  // Updates without RETURNING on a missing row change nothing and report nothing.
  EXPECT_EQ(st::execute(*db, st::board::set_page_position(99, 1)), 0u);

  seed(
      "INSERT INTO action_list (id) VALUES (1); INSERT INTO action (id, uuid, action_list_id, type, \"group\", "
      "position, settings) VALUES (1, 'a', 1, 't', 'g', 0, '{}')");
  // `settings` has two levels of optional. Left unset, as here, the column is not touched and '{}'
  // survives.
  korvel::domain::ActionChangeSet keep;
  keep.position = 3;
  EXPECT_EQ(one<RowFormat<domain::Action>>(*st::action::update(1, keep)).settings, "{}");
  korvel::domain::ActionChangeSet clear;
  // The outer optional is set and the inner one is empty, which writes NULL. The position stays 3
  // because this change set does not mention it.
  clear.settings = std::optional<std::string>();
  const auto cleared = one<RowFormat<domain::Action>>(*st::action::update(1, clear));
  EXPECT_EQ(cleared.settings, std::nullopt);
  EXPECT_EQ(cleared.position, 3);
}

TEST_F(Statements, DeletesCountTheirOwnRowsAndRespectForeignKeys) {
  seed_deck();
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO action (id, uuid, action_list_id, type, "group", position) VALUES (1, 'a', 1, 't', 'g', 0);
    INSERT INTO action_child_list (action_id, action_list_id, role) VALUES (1, 2, 'then');
  )sql");
  // Action 1 does have a 'then' link, but an empty set of roles matches nothing and must not be
  // taken as "all roles".
  EXPECT_EQ(st::execute(*db, st::action_child_list::delete_roles(1, std::vector<std::string>{})), 0u);
  // Naming list 2 twice deletes it once. The child link that goes along with it is not counted
  // either, so the result is 1.
  EXPECT_EQ(st::execute(*db, st::action_list::delete_many(std::vector<std::int32_t>{2, 2})), 1u);
  EXPECT_TRUE(all<RowFormat<domain::ActionChildList>>(st::action_child_list::list_by_actions(std::vector{1})).empty());

  // A board that a client shows cannot go; nothing of it goes.
  auto refused = st::execute(*db, st::board::delete_board(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DomainErrorKind::Infrastructure);
  // The page is still there, so the refused delete left no partial effect on the rows that hang
  // off the board.
  EXPECT_EQ(all<st::BoardJoin>(st::board::find(1)).at(0).page, (domain::Page{1, 0}));
  // The second identical delete finds no item and reports 0 rows, not an error. Callers who need
  // to know whether the item existed must look at the count.
  EXPECT_EQ(st::execute(*db, st::item::delete_at(1, 0, 0)), 1u);
  EXPECT_EQ(st::execute(*db, st::item::delete_at(1, 0, 0)), 0u);
}

TEST_F(Statements, InsertsReturnTheStoredRow) {
  seed_deck();
  // One statement value can be run more than once: each run adds a list with an id of its own.
  const st::Sql list_insert = st::action_list::insert();
  const auto list = st::insert_row(*db, list_insert);
  const auto again = st::insert_row(*db, list_insert);
  ASSERT_TRUE(list && again);
  EXPECT_NE(*list, *again);

  const st::Sql action_insert = st::action::insert(
      {.uuid = "u", .action_list_id = *list, .kind = "delay", .group = "system", .enabled = false});
  const auto action_id = st::insert_row(*db, action_insert);
  ASSERT_TRUE(action_id);
  const auto action = one<RowFormat<domain::Action>>(st::action::find_by_uuid("u"));
  // `insert_row` gives the new row's id, checked here against the row found by uuid.
  EXPECT_EQ(action.id, *action_id);
  EXPECT_EQ(action.settings, std::nullopt);
  EXPECT_FALSE(action.enabled);

  // The inserted board is read as a bare row without a page part, unlike the join used for lists.
  // The page refers to the board by id and so has to come second.
  const auto board = one<RowFormat<domain::Board>>(st::board::insert({.profile_id = 1, .uuid = "b3"}));
  EXPECT_EQ(one<RowFormat<domain::Page>>(st::board::insert_page(board.id, 1, true)), (domain::Page{board.id, 1}));

  const st::Sql first_trigger = st::trigger::insert(1, *list, domain::TriggerType::Press);
  ASSERT_TRUE(st::insert_row(*db, first_trigger));
  EXPECT_EQ(one<RowFormat<st::TriggerRow>>(st::trigger::find_by_action_list(*list)).type, "press");
  // One trigger of a kind per item.
  const st::Sql second_trigger = st::trigger::insert(1, *again, domain::TriggerType::Press);
  // The second trigger uses another action list, so only the pairing of item 1 with "press"
  // repeats, and that alone is refused.
  auto second = st::insert_row(*db, second_trigger);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), DomainErrorKind::Infrastructure);

  // An item-bound event may not name a queue.
  seed("INSERT INTO queue (id, name) VALUES (1, 'q')");
  // Queue 1 and item 1 both exist, so neither id is dangling; it is naming the two together that
  // fails.
  auto both = st::fetch_one<RowFormat<domain::Event>>(
      *db, st::event::insert({.action_list_id = *list, .item_id = 1, .queue_id = 1, .name = "e"}));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind(), DomainErrorKind::Infrastructure);
}

// IN-list texts are kept only among the bounded recent statements, literal orderings not at all.
TEST_F(Statements, OnlyInvariantTextsAreCachedForGood) {
  // The checks below compare against these starting counts, since the connection may already hold
  // statements.
  const auto before = db->cached_statement_count();
  const auto recent_before = db->recent_statement_count();
  // The same text run twice adds a single entry to the permanent cache.
  ASSERT_TRUE(st::fetch_all<RowFormat<domain::Queue>>(*db, st::queue::list()));
  ASSERT_TRUE(st::fetch_all<RowFormat<domain::Queue>>(*db, st::queue::list()));
  EXPECT_EQ(db->cached_statement_count(), before + 1);
  // These deletes bind different ids but the same number of them, so they share one text and add
  // one recent entry between them.
  ASSERT_TRUE(st::execute(*db, st::state::delete_many(std::vector<std::int32_t>{1, 2})));
  ASSERT_TRUE(st::execute(*db, st::state::delete_many(std::vector<std::int32_t>{3, 4})));
  ASSERT_TRUE(st::fetch_all<RowFormat<domain::EventGroup>>(*db, st::event_group::list()));
  EXPECT_EQ(db->cached_statement_count(), before + 1);
  // The event group list ran as well and moved neither count.
  EXPECT_EQ(db->recent_statement_count(), recent_before + 1);
}

}  // namespace

namespace {

class Schema : public korvel::test::MigratedDb {};

// The column lists drive every select list, RETURNING list and row reader; they must match the
// migrated schema's declaration order exactly.
TEST_F(Schema, ColumnListsMatchTheMigratedTables) {
  // A failed ASSERT ends the whole test, leaving later tables unchecked, while a mismatch in the
  // final EXPECT lets the loop go on. The trace puts the table's name into either message.
  for (const st::Table* table : st::tables::all) {
    SCOPED_TRACE(std::string(table->name));
    auto info = db->prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->bind(1, table->name));
    auto rows = info->fetch_all<std::string>();
    ASSERT_TRUE(rows);
    std::vector<std::string> declared;
    for (auto& [name] : *rows) {
      declared.push_back(name);
    }
    EXPECT_EQ(declared, std::vector<std::string>(table->columns.begin(), table->columns.end()));
  }
}

}  // namespace
