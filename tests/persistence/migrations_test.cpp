/*
 * Checks the database migrations against real SQLite files: which versions run and in what order,
 * the schema they leave, what happens to rows already present, and how a failing migration ends.
 * Every fixture test starts with an empty database in its own temporary folder. Some apply the
 * whole set, others stop after the first few migrations, insert rows as an older file would hold
 * them and then apply the rest. Results are read back through SQL and SQLite's own schema tables.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "persistence/migrations/migrations.hpp"
#include "persistence/pool.hpp"
#include "persistence/sqlite/connection.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace migrations = korvel::persistence::migrations;
using korvel::persistence::customize_connection;
using korvel::persistence::sqlite::Connection;
using korvel::persistence::sqlite::SqlError;

// The order matters: tests below take the tail of this list from index 4 or 6 as the versions
// still to be applied. A new migration has to be added at the end, and the table and index lists
// below updated if it changes them.
const std::vector<std::string> all_versions = {
    "202601021522210000", "202607220000", "202609200000", "202609200100", "202610040000", "202610040200",
    "202612250000", "202612250100",
};

class Migrations : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with no connection. Foreign key
  // enforcement is a per-connection setting in SQLite, and the tests on refused rows and cascading
  // deletes depend on it being on.
  void SetUp() override {
    auto opened = Connection::open((dir / "db.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db.emplace(std::move(*opened));
    ASSERT_TRUE(customize_connection(*db));
  }

  // Several statements may be passed at once. ASSERT leaves only this helper, so after a failed
  // script the test itself goes on; the script is printed to show which one it was.
  void run(std::string_view script) {
    auto ran = db->execute_script(script);
    ASSERT_TRUE(ran) << ran.error().message() << "\n" << script;
  }

  // Lists the schema objects of one type, such as table or index, by name. Names starting with
  // sqlite_ are left out because SQLite creates those itself, for example sqlite_sequence for
  // AUTOINCREMENT and the automatic indexes behind UNIQUE.
  std::vector<std::string> names(std::string_view type) {
    auto select = db->prepare(
        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(select);
    EXPECT_TRUE(select->bind_all(type));
    auto rows = select->fetch_all<std::string>();
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    for (auto& [name] : *rows) {
      out.push_back(name);
    }
    return out;
  }

  // The template arguments give the column types, so their number and order must follow the SELECT
  // list. A failed fetch is reported and gives an empty list.
  template <class... Ts>
  std::vector<std::tuple<Ts...>> rows(std::string_view sql) {
    auto select = db->prepare(sql, korvel::persistence::sqlite::Caching::uncached);
    EXPECT_TRUE(select) << select.error().message();
    auto all = select->template fetch_all<Ts...>();
    EXPECT_TRUE(all) << all.error().message();
    return all ? *all : std::vector<std::tuple<Ts...>>{};
  }

  // The name is quoted because tables such as trigger share theirs with SQL keywords. A count
  // without grouping gives exactly one row, so the first one can be taken directly.
  std::int64_t count(std::string_view table) {
    return std::get<0>(rows<std::int64_t>(std::string("SELECT count(*) FROM \"") + std::string(table) + "\"")[0]);
  }

  void migrate() {
    auto applied = migrations::apply_pending_migrations(*db);
    ASSERT_TRUE(applied) << applied.error().message();
  }

  // Declared before the connection so that it is destroyed after it: the database is closed before
  // the folder object goes.
  korvel::test::TempDir dir;
  std::optional<Connection> db;
};

// The sort is by text, not by number. The first version has 18 digits and the others 12, so as a
// number it would come last, but as text 202601 sorts before 202607.
TEST_F(Migrations, VersionsAreTheNamePrefixWithoutHyphensAndSortInOrder) {
  std::vector<std::string> versions;
  for (const auto& migration : migrations::embedded_migrations()) {
    versions.push_back(migrations::migration_version(migration.name));
    EXPECT_TRUE(migration.run_in_transaction);
  }
  EXPECT_EQ(versions, all_versions);
  EXPECT_TRUE(std::is_sorted(versions.begin(), versions.end()));
  // The date gives 8 digits, the time 6 and the last group 4, which makes 202601021522210000, the
  // first entry of all_versions.
  EXPECT_EQ(migrations::migration_version("2026-01-02-152221-0000_init").size(), 18u);
}

// The first run reports every version it applied and logs one line for each. The second run has to
// find them all recorded and return an empty list, which is what every later start of the program
// relies on.
TEST_F(Migrations, AnEmptyFileGetsTheWholeSchemaOnceAndASecondStartAppliesNothing) {
  korvel::support::log::ScopedCapture capture;
  auto applied = migrations::apply_pending_migrations(*db);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, all_versions);
  EXPECT_EQ(capture.find("Migration applied").size(), all_versions.size());

  // Comparing the complete list also catches a table that should not be there. The bookkeeping
  // table comes first because an underscore sorts before lower-case letters.
  EXPECT_EQ(names("table"),
            (std::vector<std::string>{"__korvel_schema_migrations", "action", "action_child_list", "action_list",
                                      "board", "client", "color", "event", "event_group", "event_source", "icon",
                                      "item", "layout", "page", "plugin", "profile", "profile_deletion", "queue", "routine",
                                      "routine_param", "state", "style", "title", "trigger", "variable"}));
  EXPECT_EQ(names("index"),
            (std::vector<std::string>{"action_child_list_index_action_id", "action_child_list_index_action_list_id",
                                      "action_index_action_list_id", "board_index_profile_id", "client_index_board_id",
                                      "client_index_profile_id", "event_index_action_list_id",
                                      "event_index_event_group_id", "event_index_item_id", "event_index_queue_id",
                                      "event_source_index_event_id", "event_source_index_group_type",
                                      "icon_index_state_id_position", "item_index_board_id_row_col",
                                      "routine_index_action_list_id", "routine_param_index_routine_id_key",
                                      "state_index_item_id", "trigger_index_action_list_id",
                                      "trigger_index_item_id_type", "variable_index_name_nocase"}));
  // The cid is the column's position, so this reads the last column of board. SQLite appends
  // columns added by ALTER TABLE at the end.
  EXPECT_EQ(rows<std::string>("SELECT name FROM pragma_table_info('board') ORDER BY cid").back(),
            std::make_tuple(std::string("auto_return")));

  auto again = migrations::apply_pending_migrations(*db);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(migrations::applied_versions(*db), all_versions);
  // The number of rows with a time equals the number of versions, so the second run added no
  // duplicates.
  EXPECT_EQ(rows<std::int64_t>("SELECT count(*) FROM __korvel_schema_migrations WHERE applied_at IS NOT NULL"),
            (std::vector<std::tuple<std::int64_t>>{{static_cast<std::int64_t>(all_versions.size())}}));
}

// Profile 1 has boards 9 and 4 and no page, so its board with the lower id, 4, gets a page at
// position 0. Profile 2 already has a page on board 6, which stays at position 3, and board 5 gets
// none. Profile 3 has no boards and so gains nothing.
TEST_F(Migrations, OlderFilesGetAPageForEveryProfileThatHasBoardsButNoPage) {
  const auto all = migrations::embedded_migrations();
  ASSERT_TRUE(migrations::apply_pending_migrations(*db, all.first(4)));
  run(R"(
    INSERT INTO profile (id, name) VALUES (1, 'one'), (2, 'two'), (3, 'no boards');
    INSERT INTO board (id, profile_id, uuid) VALUES (9, 1, 'b9'), (4, 1, 'b4'), (5, 2, 'b5'), (6, 2, 'b6');
    INSERT INTO page (board_id, position) VALUES (6, 3);
  )");
  auto applied = migrations::apply_pending_migrations(*db);
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, (std::vector<std::string>{all_versions.begin() + 4, all_versions.end()}));
  EXPECT_EQ((rows<std::int32_t, std::int32_t>("SELECT board_id, position FROM page ORDER BY board_id")),
            (std::vector<std::tuple<std::int32_t, std::int32_t>>{{4, 0}, {6, 3}}));
  // The boards were inserted without a value for auto_return. DISTINCT leaves a single false, so
  // all four of them read the same.
  EXPECT_EQ(rows<bool>("SELECT DISTINCT auto_return FROM board"), (std::vector<std::tuple<bool>>{{false}}));
}

// Starts from the first six migrations with one row at each level from profile to state. The
// closing query lists foreign key columns that are neither the first column of an index nor the
// table's only INTEGER primary key, which SQLite finds by rowid without an index. It has to return
// no rows.
TEST_F(Migrations, AFileOfTheSixEarlierMigrationsGainsTheChildKeyIndexesAndKeepsEverythingElse) {
  const auto all = migrations::embedded_migrations();
  ASSERT_TRUE(migrations::apply_pending_migrations(*db, all.first(6)));
  run(R"(
    INSERT INTO profile (id, name) VALUES (1, 'p');
    INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b');
    INSERT INTO page (board_id, position) VALUES (1, 0);
    INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
    INSERT INTO state (id, uuid, item_id) VALUES (1, 's', 1);
  )");
  // Automatic indexes have no SQL text in sqlite_master, so the filter leaves them out.
  const auto schema = [&] {
    return rows<std::string, std::string>("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
  };
  const auto before = schema();
  auto applied = migrations::apply_pending_migrations(*db);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, (std::vector<std::string>{all_versions.begin() + 6, all_versions.end()}));
  auto after = schema();
  // Removes only entries that are new and are either an index or profile_deletion. A table whose
  // definition changed is a new name and SQL pair starting with CREATE TABLE, so it stays in the
  // list and fails the comparison, as does an old entry that has gone missing.
  std::erase_if(after, [&](const auto& entry) {
    return std::find(before.begin(), before.end(), entry) == before.end() &&
           (std::get<1>(entry).starts_with("CREATE INDEX") || std::get<0>(entry) == "profile_deletion");
  });
  EXPECT_EQ(after, before);
  EXPECT_EQ(count("state"), 1);
  // Every child column of a foreign key now leads an index, so no delete of a parent reads a whole
  // child table to find the rows that refer to it.
  EXPECT_EQ((rows<std::string, std::string>(R"(
    SELECT m.name, f."from" FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS f
    WHERE m.type = 'table' AND NOT EXISTS (
      SELECT 1 FROM pragma_index_list(m.name) AS l, pragma_index_info(l.name) AS i
      WHERE i.seqno = 0 AND i.name = f."from")
    AND NOT EXISTS (
      SELECT 1 FROM pragma_table_info(m.name) AS c
      WHERE c.name = f."from" AND c.pk = 1 AND upper(c.type) = 'INTEGER'
        AND (SELECT count(*) FROM pragma_table_info(m.name) WHERE pk > 0) = 1)
    ORDER BY 1, 2)")),
            (std::vector<std::tuple<std::string, std::string>>{}));
}

// The script first inserts valid rows, then each case breaks a single rule against them. The
// second trigger, for example, uses action list 2, so that only the item and type clash with the
// existing one.
TEST_F(Migrations, TheSchemaRefusesRowsThatBreakItsRules) {
  migrate();
  run(R"(
    INSERT INTO profile (id, name) VALUES (1, 'p');
    INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b');
    INSERT INTO action_list (id) VALUES (1), (2);
    INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
    INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 1, 'press');
    INSERT INTO queue (name) VALUES ('Main');
    INSERT INTO event (id, action_list_id, queue_id) VALUES (1, 2, 1);
    INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('v1', 'Count', 'number', TRUE, '0');
    INSERT INTO client (uuid, name, profile_id, board_id) VALUES ('c', 'phone', 1, 1);
  )");
  struct Case {
    const char* what;
    const char* sql;
    // The extended SQLite result code, which tells a unique, check or foreign key failure apart
    // where the primary code would be SQLITE_CONSTRAINT for all of them.
    int code;
  };
  const Case cases[] = {
      {"queue name differing in ASCII case", "INSERT INTO queue (name) VALUES ('MAIN')", SQLITE_CONSTRAINT_UNIQUE},
      {"variable name differing in ASCII case",
       "INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('v2', 'COUNT', 'string', 0, '')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"variable of an unknown type",
       "INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('v3', 'x', 'date', 0, '')",
       SQLITE_CONSTRAINT_CHECK},
      {"event bound to an item and naming a queue",
       "INSERT INTO event (action_list_id, item_id, queue_id) VALUES (2, 1, 1)", SQLITE_CONSTRAINT_CHECK},
      {"second trigger of one type", "INSERT INTO trigger (action_list_id, item_id, type) VALUES (2, 1, 'press')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"second item on one cell", "INSERT INTO item (board_id, row, col) VALUES (1, 0, 0)", SQLITE_CONSTRAINT_UNIQUE},
      {"board of a missing profile", "INSERT INTO board (profile_id, uuid) VALUES (99, 'x')",
       SQLITE_CONSTRAINT_FOREIGNKEY},
      // SQLite reports a RESTRICT action through its trigger code, with the foreign key message.
      {"deleting a queue an event names", "DELETE FROM queue WHERE id = 1", SQLITE_CONSTRAINT_TRIGGER},
      {"deleting a profile a client shows", "DELETE FROM profile WHERE id = 1", SQLITE_CONSTRAINT_FOREIGNKEY},
  };
  for (const auto& c : cases) {
    auto ran = db->execute_script(c.sql);
    // Fatal, because a statement that went through would change the rows the later cases depend
    // on.
    ASSERT_FALSE(ran) << c.what;
    EXPECT_EQ(ran.error().code(), c.code) << c.what << ": " << ran.error().message();
  }
  // The refused inserts and the refused delete left the one original row in each table.
  EXPECT_EQ(count("queue"), 1);
  EXPECT_EQ(count("variable"), 1);
}

// Item 1 owns a state with its title, icons and color, a trigger, and event 1 with its source.
// Event 2 belongs only to the group, so it shows what has to survive when the item is deleted.
TEST_F(Migrations, DeletesCascadeFromParentToChildOnly) {
  migrate();
  run(R"(
    INSERT INTO profile (id, name) VALUES (1, 'p');
    INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b');
    INSERT INTO action_list (id) VALUES (1), (2), (3);
    INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
    INSERT INTO state (id, uuid, item_id) VALUES (1, 's', 1);
    INSERT INTO title (state_id, title) VALUES (1, 't');
    INSERT INTO icon (state_id, position, path, version) VALUES (1, 0, 'a.svg', 1), (1, 1, 'b.svg', 1);
    INSERT INTO color (state_id, color) VALUES (1, '#fff');
    INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 1, 'press');
    INSERT INTO event_group (id, name) VALUES (1, 'g');
    INSERT INTO event (id, action_list_id, item_id) VALUES (1, 2, 1);
    INSERT INTO event (id, action_list_id, event_group_id) VALUES (2, 3, 1);
    INSERT INTO event_source (event_id, "group", type) VALUES (1, 'plugin', 'tick'), (2, 'plugin', 'tock');
  )");
  // Deleting a group clears the reference in its event and keeps the event itself.
  run("DELETE FROM event_group WHERE id = 1");
  EXPECT_EQ(rows<std::optional<std::int32_t>>("SELECT event_group_id FROM event WHERE id = 2"),
            (std::vector<std::tuple<std::optional<std::int32_t>>>{{std::nullopt}}));

  run("DELETE FROM item WHERE id = 1");
  // Title, icon and color refer to the state and not to the item, so their empty tables show that
  // the delete carries on through a second level.
  for (const char* table : {"state", "title", "icon", "color", "trigger"}) {
    EXPECT_EQ(count(table), 0) << table;
  }
  // Event 2 and its source remain. All three action lists remain too, since triggers and events
  // refer to them and a cascade does not climb from child to parent.
  EXPECT_EQ(count("event"), 1);
  EXPECT_EQ(count("event_source"), 1);
  EXPECT_EQ(count("action_list"), 3);
}

// Ids 1 and 2 go to a and b, and b is deleted. A plain INTEGER PRIMARY KEY would hand out the
// highest remaining id plus one, 2 again; AUTOINCREMENT remembers the highest id ever used and
// gives c the id 3.
TEST_F(Migrations, AutoincrementIdsAreNeverReused) {
  migrate();
  run("INSERT INTO queue (name) VALUES ('a'), ('b'); DELETE FROM queue WHERE name = 'b';"
      "INSERT INTO queue (name) VALUES ('c');");
  EXPECT_EQ((rows<std::int32_t, std::string>("SELECT id, name FROM queue ORDER BY id")),
            (std::vector<std::tuple<std::int32_t, std::string>>{{1, "a"}, {3, "c"}}));
}

// The second migration creates its table before the insert fails, so there is something to roll
// back. The first migration was finished earlier and keeps both its table and its record, and the
// third is not tried.
TEST_F(Migrations, AFailingMigrationLeavesNoTraceAndStopsTheRun) {
  const migrations::Migration set[] = {
      {"2030-01-01-0000_first", "CREATE TABLE first (x);", "", true},
      {"2030-01-02-0000_broken", "CREATE TABLE second (x); INSERT INTO nowhere VALUES (1);", "", true},
      {"2030-01-03-0000_third", "CREATE TABLE third (x);", "", true},
  };
  korvel::support::log::ScopedCapture capture;
  auto applied = migrations::apply_pending_migrations(*db, set);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "no such table: nowhere");
  // The table named second is missing although its CREATE statement had succeeded, which shows the
  // rollback. The missing third shows that the run stopped.
  EXPECT_EQ(names("table"), (std::vector<std::string>{"__korvel_schema_migrations", "first"}));
  EXPECT_EQ(migrations::applied_versions(*db), (std::vector<std::string>{"203001010000"}));
  auto failed = capture.find("Migration failed", "persistence::migrations");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("migration"), "2030-01-02-0000_broken");
  // An open transaction left behind would make the next BEGIN on this connection fail.
  EXPECT_FALSE(db->in_transaction());
}

}  // namespace
