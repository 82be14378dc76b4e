/*
 * Checks how DbWriter wraps a body in BEGIN, COMMIT and ROLLBACK, and what the caller and the
 * database are left with when a step fails. A body that succeeds is committed; one that returns an
 * error or throws is rolled back. Some tests use the pool's own writer, others a second one whose
 * control statements pass through a callback that records them and can refuse one. Results are
 * checked through a pooled reader, through the writer's lock or by comparing dumps. The last tests
 * cover waiting writers and the write counter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domain/domain_error.hpp"
#include "persistence/errors.hpp"
#include "persistence/pool.hpp"
#include "persistence/sqlite/connection.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using korvel::domain::DomainError;
using korvel::domain::Result;
using korvel::persistence::DbHandles;
using korvel::persistence::DbWriter;
using korvel::persistence::PoolOptions;
using korvel::persistence::sqlite::Connection;
using korvel::persistence::sqlite::SqlError;
using korvel::persistence::sqlite::SqlResult;

// Turns an SQL error into the domain error that a write body has to return, so a body can hand
// this result straight back.
Result<void> exec(Connection& db, std::string_view sql) {
  if (auto ran = db.execute_script(sql); !ran) {
    return std::unexpected(korvel::persistence::infrastructure_error(ran.error()));
  }
  return {};
}

// Every row of every table, as text: two equal dumps mean an unchanged database.
std::string dump(Connection& db) {
  auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  auto names = tables->fetch_all<std::string>();
  std::string out;
  // SQL cannot bind a table name as a parameter, so it is spliced in as a quoted identifier.
  for (const auto& [name] : *names) {
    auto rows = db.prepare("SELECT * FROM \"" + name + "\"", korvel::persistence::sqlite::Caching::uncached);
    out += name + ":";
    while (*rows->step() == korvel::persistence::sqlite::StepResult::row) {
      // Every column ends in a bar and every row in a semicolon: a row holding 7 and NULL reads
      // "7|NULL|;".
      for (int c = 0; c < rows->column_count(); ++c) {
        out += (rows->is_null(c) ? std::string("NULL") : rows->column_text(c).value_or("?")) + "|";
      }
      out += ";";
    }
    out += "\n";
  }
  return out;
}

// A migrated database and, beside the pool's writer, a second writer whose control statements can be
// made to fail.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    PoolOptions options;
    // The injected writer takes a pooled connection and keeps it for the whole test, while
    // profiles() needs another one to read with.
    options.max_size = 3;
    auto opened = korvel::persistence::create_pool(dir.path(), options);
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles = std::make_unique<DbHandles>(std::move(*opened));
    auto connection = handles->pool.get();
    ASSERT_TRUE(connection);
    // Each control statement is logged before it is tried, so a refused one appears in the log
    // too. A refusal returns without running the SQL, which leaves the transaction state as it
    // was: after a refused COMMIT the transaction is still open. Statements run by a body go
    // straight to the connection and are not logged.
    injected = std::make_unique<DbWriter>(std::move(*connection), [this](Connection& db, std::string_view sql) {
      control_log.emplace_back(sql);
      if (sql == fail_on) {
        return SqlResult<void>(std::unexpected(SqlError::database(1, std::string(sql) + " refused")));
      }
      return db.execute_script(sql);
    });
  }

  // Reads on a connection of its own, so rows of a transaction that is still open are not counted.
  std::int64_t profiles() {
    auto reader = handles->pool.get();
    auto row = (*reader)->prepare("SELECT count(*) FROM profile")->fetch_one<std::int64_t>();
    return std::get<0>(*row);
  }

  korvel::test::TempDir dir;
  std::unique_ptr<DbHandles> handles;
  // Declared after handles so that it is destroyed first, before the pool its connection came
  // from.
  std::unique_ptr<DbWriter> injected;
  std::string fail_on;
  std::vector<std::string> control_log;
};

TEST_F(Runner, CommitsTheBodyAndReturnsItsValue) {
  auto id = handles->writer.write([](Connection& db) -> Result<int> {
    if (auto inserted = exec(db, "INSERT INTO profile (id, name) VALUES (7, 'P')"); !inserted) {
      return std::unexpected(inserted.error());
    }
    return 7;
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 7);
  EXPECT_EQ(profiles(), 1);
}

TEST_F(Runner, AFailingBodyLeavesTheDatabaseAsItWasAndItsErrorReachesTheCaller) {
  // Gives the failing body a row to update and a parent for its board. The guard is a temporary
  // that is released at the end of the statement, so write() can take the lock afterwards.
  ASSERT_TRUE(exec(handles->writer.lock().connection(), "INSERT INTO profile (id, name) VALUES (1, 'Keep')"));
  const std::string before = dump(handles->writer.lock().connection());

  auto result = handles->writer.write([](Connection& db) -> Result<void> {
    // The script succeeds with two inserts and an update before the body returns its error, so an
    // equal dump means all three changes were undone.
    if (auto changed = exec(db,
                            "INSERT INTO profile (name) VALUES ('New');"
                            "UPDATE profile SET name = 'Changed' WHERE id = 1;"
                            "INSERT INTO board (profile_id, uuid, name) VALUES (1, 'b', 'B');");
        !changed) {
      return changed;
    }
    return std::unexpected(DomainError::board_not_found(42));
  });

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DomainError::board_not_found(42));
  EXPECT_EQ(result.error().to_string(), "Board not found: 42");
  EXPECT_EQ(dump(handles->writer.lock().connection()), before);
  EXPECT_FALSE(handles->writer.lock()->in_transaction());
}

TEST_F(Runner, AFailedCommitIsRolledBackAndTheNextWriteRuns) {
  // A deferred foreign key is checked only at COMMIT, which then fails and keeps the transaction open.
  auto result = handles->writer.write([](Connection& db) -> Result<void> {
    return exec(db,
                "PRAGMA defer_foreign_keys = ON;"
                "INSERT INTO board (profile_id, uuid, name) VALUES (999, 'orphan', 'B');");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Infrastructure error: FOREIGN KEY constraint failed");
  EXPECT_FALSE(handles->writer.lock()->in_transaction());

  auto next =
      handles->writer.write([](Connection& db) { return exec(db, "INSERT INTO profile (name) VALUES ('After')"); });
  EXPECT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(profiles(), 1);
  EXPECT_FALSE(handles->writer.broken());
}

TEST_F(Runner, ABeginThatFailsDoesNotRunTheBody) {
  fail_on = "BEGIN";
  bool ran = false;
  auto result = injected->write([&](Connection&) -> Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Infrastructure error: BEGIN refused");
  EXPECT_FALSE(ran);
  // No ROLLBACK follows, because no transaction was started. The writer stays usable, as the next
  // write shows once BEGIN is allowed again.
  EXPECT_EQ(control_log, std::vector<std::string>{"BEGIN"});

  fail_on.clear();
  EXPECT_TRUE(injected->write([](Connection&) -> Result<void> { return {}; }));
}

TEST_F(Runner, AFailedRollbackBreaksTheRunnerForGood) {
  korvel::support::log::ScopedCapture log;
  fail_on = "ROLLBACK";
  // The body's error leads to a ROLLBACK that is refused, so the transaction stays open on this
  // connection. A further write would start inside those leftovers, which is why the writer has to
  // turn it away.
  auto result = injected->write([](Connection& db) -> Result<void> {
    if (auto inserted = exec(db, "INSERT INTO profile (name) VALUES ('Lost')"); !inserted) {
      return inserted;
    }
    return std::unexpected(DomainError::last_page());
  });
  ASSERT_FALSE(result);
  // The body's own failure is not what happened last: the rollback's error is reported.
  EXPECT_EQ(result.error().to_string(), "Infrastructure error: ROLLBACK refused");
  EXPECT_TRUE(injected->broken());
  EXPECT_TRUE(log.sink().contains("Rolling back a write transaction failed; refusing further writes"));

  // Control statements would work again from here, but the broken state remains. The cleared log
  // stays empty, so not even BEGIN is tried.
  fail_on.clear();
  control_log.clear();
  bool ran = false;
  auto later = injected->write([&](Connection&) -> Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().to_string(), "Infrastructure error: The transaction manager is broken");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(control_log.empty());
}

TEST_F(Runner, ACommitThatFailsWithTheTransactionOpenIsRolledBack) {
  // The COMMIT never reaches SQLite here, so the writer must end the open transaction itself. The
  // rollback succeeds, which is why the commit's error is reported and the writer is not marked
  // broken.
  fail_on = "COMMIT";
  auto result = injected->write([](Connection& db) { return exec(db, "INSERT INTO profile (name) VALUES ('X')"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Infrastructure error: COMMIT refused");
  EXPECT_EQ(control_log, (std::vector<std::string>{"BEGIN", "COMMIT", "ROLLBACK"}));
  EXPECT_FALSE(injected->broken());
  EXPECT_EQ(profiles(), 0);
}

TEST_F(Runner, ABodyThatThrowsIsRolledBackAndPoisonsTheLock) {
  EXPECT_THROW((void)handles->writer.write([](Connection& db) -> Result<void> {
    (void)exec(db, "INSERT INTO profile (name) VALUES ('Half')");
    throw std::runtime_error("fault");
  }),
               std::runtime_error);
  // After the exception lock() still gives access to the connection, whereas write() refuses with
  // the poisoned-lock error.
  EXPECT_FALSE(handles->writer.lock()->in_transaction());
  EXPECT_EQ(profiles(), 0);

  // The body owns the only strong reference. Once watched has expired, the refused body has been
  // destroyed and the writer has kept no copy of it.
  auto inputs = std::make_shared<int>(1);
  std::weak_ptr<int> watched = inputs;
  bool ran = false;
  auto later = handles->writer.write([&ran, inputs = std::move(inputs)](Connection&) -> Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().to_string(),
            "Infrastructure error: writer lock poisoned: poisoned lock: another task failed inside");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watched.expired());
}

// A second write started while one runs waits for it, and sees its committed rows.
TEST_F(Runner, WritesRunOneAfterTheOther) {
  // The first promise signals that the first write is inside its body with its row inserted; the
  // second holds it there until the other write has been launched.
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> first_done{false};
  auto first = std::async(std::launch::async, [&] {
    return handles->writer.write([&](Connection& db) -> Result<void> {
      if (auto inserted = exec(db, "INSERT INTO profile (name) VALUES ('First')"); !inserted) return inserted;
      entered.set_value();
      release.get_future().wait();
      first_done = true;
      return {};
    });
  });
  // Without this wait the second task could reach the writer first and would count no rows.
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    return handles->writer.write([&](Connection& db) -> Result<std::int64_t> {
      // The flag is set just before the first body returns, so two overlapping bodies would be
      // caught here.
      EXPECT_TRUE(first_done);
      auto row = db.prepare("SELECT count(*) FROM profile")->fetch_one<std::int64_t>();
      return std::get<0>(*row);
    });
  });
  release.set_value();
  ASSERT_TRUE(first.get());
  auto seen = second.get();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, 1);
}

// The deck's write count moves with every hold of the writer that may have changed rows, whatever
// came of it, and stands still only over writes of items' current states.
TEST_F(Runner, EveryWriteButAnItemStateWriteMovesTheDeckWriteCount) {
  DbWriter& writer = handles->writer;
  const auto insert = [](Connection& db) { return exec(db, "INSERT INTO profile (name) VALUES ('P')"); };
  const auto refuse = [](Connection&) -> Result<void> { return std::unexpected(DomainError::infrastructure("no")); };
  struct Case {
    const char* what;
    // An ASSERT macro returns from the function it stands in, which must return void. In these
    // lambdas a failure ends only that case's run, and the loop goes on.
    std::function<void()> run;
    std::uint64_t moves;
  };
  const Case cases[] = {
      {"a committed write", [&] { ASSERT_TRUE(writer.write(insert)); }, 1},
      {"a rolled-back write", [&] { ASSERT_FALSE(writer.write(refuse)); }, 1},
      {"a hold of the lock", [&] { ASSERT_TRUE(writer.lock()->execute_script("DELETE FROM profile")); }, 1},
      {"an item state write", [&] { ASSERT_TRUE(writer.write_item_states(insert, [] {})); }, 0},
      {"a refused item state write", [&] { ASSERT_FALSE(writer.write_item_states(refuse, [] {})); }, 0},
  };
  for (const Case& c : cases) {
    // Each case is measured as a difference, so writes made by earlier cases do not matter. A
    // refused write still moves the counter by 1, although it changes no row.
    const std::uint64_t before = writer.deck_writes();
    c.run();
    EXPECT_EQ(writer.deck_writes() - before, c.moves) << c.what;
  }
}

}  // namespace
