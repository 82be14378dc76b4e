#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "persistence/sqlite/connection.hpp"
#include "persistence/sqlite/transaction.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using korvel::persistence::sqlite::Blob;
using korvel::persistence::sqlite::Caching;
using korvel::persistence::sqlite::ColumnType;
using korvel::persistence::sqlite::Connection;
using korvel::persistence::sqlite::Savepoint;
using korvel::persistence::sqlite::SqlError;
using korvel::persistence::sqlite::Statement;
using korvel::persistence::sqlite::StepResult;
using korvel::persistence::sqlite::Transaction;

class SqliteConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open((dir / "test.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db.emplace(std::move(*opened));
  }

  // Uses the cache unless told otherwise, so repeating a text within a test normally gets the kept
  // statement back.
  Statement prepare(std::string_view sql, Caching caching = Caching::cached) {
    auto statement = db->prepare(sql, caching);
    EXPECT_TRUE(statement) << statement.error().message();
    return std::move(*statement);
  }

  void run(std::string_view script) {
    auto ran = db->execute_script(script);
    // A failed ASSERT leaves only this helper; the test that called it goes on running.
    ASSERT_TRUE(ran) << ran.error().message();
  }

  std::int64_t count(std::string_view table) {
    // A table name cannot be bound as a parameter, so it is joined into the text. The statement is
    // cached like any other and adds to cached_statement_count.
    auto rows = prepare(std::string("SELECT count(*) FROM ") + std::string(table)).fetch_one<std::int64_t>();
    EXPECT_TRUE(rows);
    // No table can have -1 rows, so a failed read cannot pass for a real count.
    return rows ? std::get<0>(*rows) : -1;
  }

  // Declared before the connection and therefore destroyed after it, so the database is closed
  // before its directory goes away.
  korvel::test::TempDir dir;
  std::optional<Connection> db;
};

TEST_F(SqliteConnection, BoundValuesComeBackWithTheirStorageClass) {
  // The columns have no declared type, so SQLite applies no conversion on insert and typeof
  // reports the class that was bound.
  run("CREATE TABLE t (a, b, c, d, e, f, g, h, i, j)");
  const std::string hostile = "x'); DROP TABLE t; --";
  // The explicit length keeps the zero byte and the b after it; built from the literal alone, the
  // string would end at "a".
  const std::string with_nul("a\0b", 3);
  const Blob bytes{0x00, 0x01, 0xff};
  auto insert = prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // 5'000'000'000 needs more than 32 bits. The empty Blob has to arrive as a blob of length zero,
  // although SQLite itself binds NULL when given a null data pointer.
  auto bound = insert.bind_all(std::nullopt, std::int32_t{-5}, std::int64_t{5'000'000'000}, 1.5, hostile,
                               with_nul, bytes, Blob{}, true, std::optional<std::int32_t>{});
  ASSERT_TRUE(bound) << bound.error().message();
  ASSERT_TRUE(insert.execute());

  // The storage classes are checked before the values, because reading converts between classes
  // and could hide a value stored as the wrong one.
  auto select = prepare(
      "SELECT typeof(a), typeof(b), typeof(c), typeof(d), typeof(e), typeof(f), typeof(g), typeof(h), typeof(i), "
      "typeof(j) FROM t");
  auto types = select.fetch_one<std::string, std::string, std::string, std::string, std::string, std::string,
                                std::string, std::string, std::string, std::string>();
  ASSERT_TRUE(types);
  EXPECT_EQ(*types, std::make_tuple("null", "integer", "integer", "real", "text", "text", "blob", "blob", "integer",
                                    "null"));

  auto values = prepare("SELECT a, b, c, d, e, f, g, h, i, j FROM t")
                    .fetch_one<std::optional<std::int32_t>, std::int32_t, std::int64_t, double, std::string,
                               std::string, Blob, Blob, bool, std::optional<std::string>>();
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(*values, std::make_tuple(std::nullopt, -5, std::int64_t{5'000'000'000}, 1.5, hostile, with_nul, bytes,
                                     Blob{}, true, std::nullopt));
  // The table is still there with its one row, so the bound text was stored as data and not run as
  // SQL.
  EXPECT_EQ(count("t"), 1);
}

TEST_F(SqliteConnection, ColumnsThatDoNotFitTheReaderAreDecodeErrors) {
  struct Case {
    const char* sql;
    int reader;  // 0: i32, 1: i64, 2: text, 3: bool, 4: double
    const char* message;
  };
  // 2147483648 and -2147483649 lie just outside the 32-bit range on either side. The quoted number
  // is converted to an integer first and then fails the same range check.
  const Case cases[] = {
      {"SELECT NULL AS v", 0, "column 0 (v) holds NULL, expected a 32-bit integer"},
      {"SELECT 2147483648 AS v", 0, "column 0 (v) holds 2147483648, outside the 32-bit integer range"},
      {"SELECT -2147483649 AS v", 0, "column 0 (v) holds -2147483649, outside the 32-bit integer range"},
      {"SELECT '2147483648' AS v", 0, "column 0 (v) holds 2147483648, outside the 32-bit integer range"},
      {"SELECT NULL AS v", 1, "column 0 (v) holds NULL, expected an integer"},
      {"SELECT NULL AS v", 2, "column 0 (v) holds NULL, expected text"},
      {"SELECT NULL AS v", 3, "column 0 (v) holds NULL, expected a boolean"},
      {"SELECT NULL AS v", 4, "column 0 (v) holds NULL, expected a number"},
  };
  for (const auto& c : cases) {
    auto statement = prepare(c.sql);
    ASSERT_EQ(statement.step(), StepResult::row);
    // Only a starting value, since the variable needs one; whichever branch runs replaces it.
    SqlError error = SqlError::not_found();
    switch (c.reader) {
      case 0:
        error = statement.column_i32(0).error();
        break;
      case 1:
        error = statement.column_i64(0).error();
        break;
      case 2:
        error = statement.column_text(0).error();
        break;
      case 3:
        error = statement.column_bool(0).error();
        break;
      default:
        error = statement.column_double(0).error();
        break;
    }
    EXPECT_EQ(error.kind(), SqlError::Kind::decode) << c.sql;
    EXPECT_EQ(error.message(), c.message) << c.sql;
  }

  auto statement = prepare("SELECT 1 AS v");
  ASSERT_EQ(statement.step(), StepResult::row);
  // Columns count from 0, so index 1 is already past the end of a row with one column.
  EXPECT_EQ(statement.column_i32(1).error().message(), "column 1 does not exist (the row has 1 columns)");
  // Asking for an optional leaves a present value as it is, and only NULL would become empty.
  EXPECT_EQ(statement.column<std::optional<std::int32_t>>(0).value(), std::optional<std::int32_t>(1));
}

TEST_F(SqliteConnection, ValuesOfAnotherStorageClassAreConvertedAsSqliteConvertsThem) {
  auto statement =
      prepare("SELECT '12' AS a, 1.9 AS b, 'x' AS c, 7 AS d, 1.5 AS e, x'4142' AS f, 'one' AS g, 4294967296 AS h");
  ASSERT_EQ(statement.step(), StepResult::row);
  EXPECT_EQ(statement.column_i64(0).value(), 12);
  // Converting 1.9 to an integer drops the fraction and does not round.
  EXPECT_EQ(statement.column_i32(1).value(), 1);
  // Text that does not start with a number counts as 0, and so as false when read as a boolean
  // below.
  EXPECT_EQ(statement.column_i32(2).value(), 0);
  EXPECT_EQ(statement.column_bool(2).value(), false);
  EXPECT_EQ(statement.column_text(3).value(), "7");
  EXPECT_EQ(statement.column_text(4).value(), "1.5");
  EXPECT_EQ(statement.column_text(5).value(), "AB");
  EXPECT_EQ(statement.column_double(6).value(), 0.0);
  // An integer read as a blob gives the bytes of its text form, here the single character '7'.
  EXPECT_EQ(statement.column_blob(3).value(), (Blob{'7'}));
  // The low 32 bits of 4294967296 are all zero, so a boolean read through a 32-bit integer would
  // wrongly give false.
  EXPECT_EQ(statement.column_bool(7).value(), true);
}

TEST_F(SqliteConnection, ErrorsCarryTheSqliteCodeAndMessage) {
  run("CREATE TABLE t (name TEXT UNIQUE)");
  auto insert = prepare("INSERT INTO t (name) VALUES (?)");
  ASSERT_TRUE(insert.bind_all("a"));
  ASSERT_TRUE(insert.execute());
  // A reset keeps the bindings, so the second run inserts "a" again and breaks the unique
  // constraint.
  insert.reset();
  auto failed = insert.execute();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SqlError::Kind::database);
  EXPECT_EQ(failed.error().code(), SQLITE_CONSTRAINT_UNIQUE);
  // The primary code is the low byte of the extended one: 2067 is 8 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT.
  EXPECT_EQ(failed.error().primary_code(), SQLITE_CONSTRAINT);
  EXPECT_EQ(failed.error().message(), "UNIQUE constraint failed: t.name");
  EXPECT_EQ(failed.error().debug_string(),
            "SqlError { kind: Database, code: 2067, message: \"UNIQUE constraint failed: t.name\" }");

  auto syntax = db->prepare("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().code(), SQLITE_ERROR);
  EXPECT_EQ(syntax.error().message(), "near \"SELEC\": syntax error");

  auto range = prepare("SELECT ?");
  // Parameters count from 1, unlike columns, and this text has just one.
  EXPECT_EQ(range.bind_i32(2, 1).error().code(), SQLITE_RANGE);

  // No row is an error for fetch_one, but one of its own kind that callers can tell from a
  // database failure.
  auto none = prepare("SELECT 1 WHERE 0").fetch_one<std::int32_t>();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is_not_found());
  EXPECT_EQ(none.error().message(), "Record not found");
}

TEST_F(SqliteConnection, CachedStatementsComeBackResetWithoutTheirBindings) {
  run("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  constexpr std::string_view sql = "SELECT v, ? FROM t ORDER BY v";
  sqlite3_stmt* first_handle = nullptr;
  {
    auto first = prepare(sql);
    first_handle = first.handle();
    ASSERT_TRUE(first.bind_all(std::int32_t{42}));
    ASSERT_EQ(first.step(), StepResult::row);
    ASSERT_EQ(first.step(), StepResult::row);
    // Dropped in the middle of its rows.
  }
  auto again = prepare(sql);
  // The same handle shows that the statement came from the cache and was not prepared again.
  EXPECT_EQ(again.handle(), first_handle);
  auto rows = again.fetch_all<std::int32_t, std::optional<std::int32_t>>();
  ASSERT_TRUE(rows);
  // Three rows mean that reading started over, although the first use stopped at the second row.
  ASSERT_EQ(rows->size(), 3u);
  // Without clearing, the 42 bound by the first user would show up here in place of NULL.
  EXPECT_EQ((*rows)[0], std::make_tuple(1, std::nullopt));
  // Only the SELECT is counted; the statements of the script above are not kept.
  EXPECT_EQ(db->cached_statement_count(), 1u);
}

TEST_F(SqliteConnection, TheSameTextCanRunNestedAndUncachedTextIsNotKept) {
  run("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);");
  constexpr std::string_view sql = "SELECT v FROM t WHERE v >= ? ORDER BY v";
  auto outer = prepare(sql);
  ASSERT_TRUE(outer.bind_all(std::int32_t{1}));
  ASSERT_EQ(outer.step(), StepResult::row);
  {
    auto inner = prepare(sql);
    // The outer statement is still on a row. Sharing its handle would move that position and
    // overwrite its binding, so a second statement is prepared.
    EXPECT_NE(inner.handle(), outer.handle());
    ASSERT_TRUE(inner.bind_all(std::int32_t{2}));
    auto rows = inner.fetch_all<std::int32_t>();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
  }
  // The outer statement kept its place.
  ASSERT_EQ(outer.step(), StepResult::row);
  EXPECT_EQ(outer.column_i32(0), 2);

  // Taken as a baseline, because the nested use above has already put statements into the cache.
  const auto cached = db->cached_statement_count();
  for (int i = 0; i < 3; ++i) {
    auto varying = prepare("SELECT " + std::to_string(i), Caching::uncached);
    EXPECT_FALSE(varying.is_cached());
  }
  EXPECT_EQ(db->cached_statement_count(), cached);
}

TEST_F(SqliteConnection, FixedTextsAreFoundByTheirSlotAndNeverMistakenForAnother) {
  using korvel::persistence::sqlite::fixed_statement_slot;
  const std::size_t slot = fixed_statement_slot();
  const std::size_t other = fixed_statement_slot();
  EXPECT_NE(slot, 0u);
  EXPECT_NE(slot, other);
  // Each returned statement is a temporary that ends with the full expression, so it is back in
  // the cache before the next line asks for it.
  auto fixed = [&](std::size_t at, std::string_view sql) {
    auto statement = db->prepare_fixed(at, sql);
    EXPECT_TRUE(statement) << statement.error().message();
    return std::move(*statement);
  };
  // Takes the statement by value, so it is handed back as soon as its result has been read.
  auto value = [](Statement statement) {
    EXPECT_EQ(statement.step(), StepResult::row);
    return statement.column_i32(0);
  };
  sqlite3_stmt* first_handle = fixed(slot, "SELECT 1").handle();
  EXPECT_EQ(fixed(slot, "SELECT 1").handle(), first_handle);
  // The same text by way of the plain cache, or of another slot, is the same kept statement.
  EXPECT_EQ(prepare("SELECT 1").handle(), first_handle);
  // The second slot has not been used yet, but it finds the kept statement by its text, so no
  // second copy is prepared.
  EXPECT_EQ(fixed(other, "SELECT 1").handle(), first_handle);
  EXPECT_EQ(db->cached_statement_count(), 1u);
  // A slot given another text runs that text.
  EXPECT_EQ(value(fixed(slot, "SELECT 2")), 2);
  EXPECT_EQ(value(fixed(other, "SELECT 1")), 1);
  EXPECT_EQ(value(fixed(slot, "SELECT 1")), 1);
  // Two different texts have been prepared, so two statements are kept, however often the slots
  // changed hands.
  EXPECT_EQ(db->cached_statement_count(), 2u);
  auto failed = db->prepare_fixed(slot, "SELEC 1");
  EXPECT_FALSE(failed);
  // The failed attempt on this slot must not stop it from finding its earlier text again.
  EXPECT_EQ(value(fixed(slot, "SELECT 1")), 1);

  db->close();
  EXPECT_FALSE(db->prepare_fixed(slot, "SELECT 1"));
}

TEST_F(SqliteConnection, RecentTextsAreReusedAndEvictedLeastRecentlyUsedFirst) {
  using korvel::persistence::sqlite::recent_statement_capacity;
  auto text = [](std::size_t i) { return "SELECT " + std::to_string(i); };
  sqlite3_stmt* first_handle = prepare(text(0), Caching::recent).handle();
  // Starts at 1 because text 0 is already kept, so the loop fills the cache exactly to its
  // capacity.
  for (std::size_t i = 1; i < recent_statement_capacity; ++i) {
    EXPECT_TRUE(prepare(text(i), Caching::recent).is_cached());
  }
  EXPECT_EQ(db->recent_statement_count(), recent_statement_capacity);
  // Recent statements are counted apart from the cached ones, which have no part in this eviction.
  EXPECT_EQ(db->cached_statement_count(), 0u);

  // Using text 0 again takes its kept statement and makes text 1 the least recently used.
  EXPECT_EQ(prepare(text(0), Caching::recent).handle(), first_handle);
  // One text more than fits. Text 1 has to go, because text 0 was used on the line before and so
  // survives the next check.
  prepare(text(recent_statement_capacity), Caching::recent);
  EXPECT_EQ(db->recent_statement_count(), recent_statement_capacity);
  EXPECT_EQ(prepare(text(0), Caching::recent).handle(), first_handle);

  // Statements still in use are never evicted; the cache shrinks back once they return.
  {
    std::vector<Statement> held;
    // The bound is inclusive, so one statement more than the capacity is held at the same time.
    for (std::size_t i = 0; i <= recent_statement_capacity; ++i) {
      held.push_back(prepare(text(100 + i), Caching::recent));
      ASSERT_EQ(held.back().step(), StepResult::row);
    }
    EXPECT_EQ(db->recent_statement_count(), recent_statement_capacity + 1);
    for (Statement& statement : held) {
      // "SELECT " is seven characters long, so the rest of the text is the number the row must
      // still hold: "SELECT 100" has to read 100.
      EXPECT_EQ(statement.column_i32(0), std::stoi(std::string(statement.sql().substr(7))));
    }
  }
  EXPECT_EQ(db->recent_statement_count(), recent_statement_capacity);
}

TEST_F(SqliteConnection, AStatementMayOutliveItsConnection) {
  auto statement = prepare("SELECT 1");
  // Closes the connection while the statement still holds a handle from it; the statement is
  // destroyed only when the test ends.
  db->close();
  EXPECT_FALSE(db->is_open());
  // Using a closed connection is reported as misuse by the wrapper, not as a database error.
  EXPECT_EQ(db->prepare("SELECT 1").error().kind(), SqlError::Kind::misuse);
  // Destroying the statement now must neither touch the freed cache nor leak the handle.
}

TEST_F(SqliteConnection, ScriptsStopAtTheFirstFailingStatement) {
  auto ran = db->execute_script(
      "CREATE TABLE a (x); INSERT INTO a VALUES (1);\n-- a comment\nINSERT INTO missing VALUES (2); "
      "INSERT INTO a VALUES (3);");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "no such table: missing");
  // One row means that the insert before the failure stays, since a script is not undone as a
  // whole, and that the one after it never ran.
  EXPECT_EQ(count("a"), 1);
  // A script without any statement must succeed, not fail for lack of something to run.
  run("  -- only a comment\n");
}

TEST_F(SqliteConnection, TransactionsAndSavepointsUndoWhatTheyCover) {
  run("CREATE TABLE t (v INTEGER)");
  {
    auto transaction = Transaction::begin(*db);
    ASSERT_TRUE(transaction);
    run("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(db->in_transaction());
    // Dropped without commit.
  }
  EXPECT_FALSE(db->in_transaction());
  // The insert succeeded inside the transaction, so the empty table shows that dropping the object
  // rolled it back.
  EXPECT_EQ(count("t"), 0);

  auto transaction = Transaction::begin(*db);
  ASSERT_TRUE(transaction);
  run("INSERT INTO t VALUES (1)");
  {
    auto savepoint = Savepoint::begin(*db);
    ASSERT_TRUE(savepoint);
    run("INSERT INTO t VALUES (2)");
    // Undoes the 2 only. The outer transaction stays open and keeps the 1.
    ASSERT_TRUE(savepoint->rollback());
  }
  {
    auto savepoint = Savepoint::begin(*db);
    ASSERT_TRUE(savepoint);
    run("INSERT INTO t VALUES (3)");
    // Releasing hands the 3 over to the outer transaction, so it becomes permanent only with the
    // commit below.
    ASSERT_TRUE(savepoint->release());
  }
  ASSERT_TRUE(transaction->commit());
  EXPECT_FALSE(transaction->is_open());
  auto rows = prepare("SELECT v FROM t ORDER BY v").fetch_all<std::int32_t>();
  ASSERT_TRUE(rows);
  // 1 and 3 are left: the first was written outside the savepoints, the second was released, and
  // the 2 was rolled back.
  EXPECT_EQ(*rows, (std::vector<std::tuple<std::int32_t>>{{1}, {3}}));
}

TEST_F(SqliteConnection, PragmaHelpersReadValuesAndRefuseOtherText) {
  ASSERT_TRUE(db->set_busy_timeout(std::chrono::milliseconds(1234)));
  // Reads the timeout back from SQLite itself, which shows that the setter reached the connection.
  EXPECT_EQ(db->pragma_int("busy_timeout"), 1234);
  // "delete" is SQLite's default journal mode for a database file, so opening a connection leaves
  // the mode alone.
  EXPECT_EQ(db->pragma_text("journal_mode"), "delete");
  auto refused = db->pragma_int("foreign_keys; DROP TABLE x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SqlError::Kind::misuse);
}

}  // namespace
