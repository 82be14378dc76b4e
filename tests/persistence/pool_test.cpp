#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "persistence/migrations/migrations.hpp"
#include "persistence/pool.hpp"
#include "persistence/sqlite/connection.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using korvel::persistence::create_pool;
using korvel::persistence::database_path;
using korvel::persistence::DbHandles;
using korvel::persistence::JsonError;
using korvel::persistence::PersistenceError;
using korvel::persistence::PoolError;
using korvel::persistence::PoolOptions;
using korvel::persistence::PooledConnection;
using korvel::persistence::sqlite::Connection;
using korvel::persistence::sqlite::SqlError;

std::int64_t count_profiles(Connection& connection) {
  auto select = connection.prepare("SELECT count(*) FROM profile");
  EXPECT_TRUE(select);
  auto row = select->fetch_one<std::int64_t>();
  EXPECT_TRUE(row) << row.error().message();
  return row ? std::get<0>(*row) : -1;
}

DbHandles open_pool(const std::filesystem::path& folder, PoolOptions options = {}) {
  auto handles = create_pool(folder, std::move(options));
  if (!handles) {
    ADD_FAILURE() << handles.error().to_string();
    std::abort();
  }
  return std::move(*handles);
}

// A pool over a database with a table of blobs to fill the log with, the log empty.
DbHandles open_filler_pool(const std::filesystem::path& folder, PoolOptions options = {}) {
  DbHandles handles = open_pool(folder, std::move(options));
  EXPECT_TRUE(handles.writer.lock()->execute_script(
      "CREATE TABLE filler (data BLOB); PRAGMA wal_checkpoint(TRUNCATE);"));
  return handles;
}

// Commits a row of `bytes` random bytes.
korvel::domain::Result<void> insert_filler(const korvel::persistence::DbWriter& writer, int bytes) {
  return writer.write([bytes](Connection& db) -> korvel::domain::Result<void> {
    if (!db.execute_script("INSERT INTO filler VALUES (randomblob(" + std::to_string(bytes) + "))")) {
      return std::unexpected(korvel::domain::DomainError::infrastructure("the insert failed"));
    }
    return {};
  });
}

TEST(DbPool, CreatesTheFolderAndTheFileAndMigratesThroughTheWriter) {
  korvel::test::TempDir dir;
  const auto folder = dir / "roaming" / "Korvel";
  auto handles = open_pool(folder);
  EXPECT_TRUE(std::filesystem::exists(folder / "db.sqlite"));
  EXPECT_EQ(handles.pool.state().connections, 10u);
  EXPECT_EQ(handles.pool.state().idle, 9u);

  auto writer = handles.writer.lock();
  EXPECT_EQ(writer->pragma_text("journal_mode"), "wal");
  EXPECT_EQ(korvel::persistence::migrations::applied_versions(writer.connection())->size(),
            korvel::persistence::migrations::embedded_migrations().size());

  // The journal mode is recorded in the file, so a connection opened outside the pool sees it too.
  auto outside = Connection::open((folder / "db.sqlite").string());
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->pragma_text("journal_mode"), "wal");
}

TEST(DbPool, EveryConnectionCarriesTheSettingsAndTheTenthBorrowerTimesOut) {
  korvel::test::TempDir dir;
  auto handles = open_pool(dir.path(), PoolOptions{.connection_timeout = 2s});
  auto writer = handles.writer.lock();
  std::vector<PooledConnection> readers;
  for (int i = 0; i < 9; ++i) {
    auto reader = handles.pool.get();
    ASSERT_TRUE(reader) << reader.error().to_string();
    readers.push_back(std::move(*reader));
  }
  std::vector<Connection*> all{&writer.connection()};
  for (auto& reader : readers) {
    all.push_back(&reader.connection());
  }
  for (Connection* connection : all) {
    EXPECT_EQ(connection->pragma_int("foreign_keys"), 1);
    EXPECT_EQ(connection->pragma_int("busy_timeout"), 5000);
    EXPECT_EQ(connection->pragma_int("synchronous"), 1);
  }

  auto tenth = handles.pool.get(20ms);
  ASSERT_FALSE(tenth);
  EXPECT_EQ(tenth.error().kind(), PersistenceError::Kind::Pool);
  EXPECT_EQ(tenth.error().to_string(), "sqlite: timed out waiting for connection");
  EXPECT_FALSE(handles.pool.try_get());

  // A waiting borrower gets the first connection that comes back.
  auto waiting = std::async(std::launch::async, [&] { return handles.pool.get(); });
  readers.pop_back();
  auto served = waiting.get();
  EXPECT_TRUE(served) << served.error().to_string();
}

TEST(DbPool, ReadersSeeTheLastCommittedStateWhileAWriteIsOpen) {
  korvel::test::TempDir dir;
  auto handles = open_pool(dir.path());
  auto reader = handles.pool.get();
  ASSERT_TRUE(reader);
  auto writer = handles.writer.lock();
  ASSERT_TRUE(writer->execute_script("BEGIN; INSERT INTO profile (name) VALUES ('p');"));
  EXPECT_EQ(count_profiles(**reader), 0);
  ASSERT_TRUE(writer->execute_script("COMMIT"));
  EXPECT_EQ(count_profiles(**reader), 1);
}

TEST(DbPool, AConnectionComesBackWithoutTheTransactionItsBorrowerLeftOpen) {
  korvel::test::TempDir dir;
  auto handles = open_pool(dir.path(), PoolOptions{.max_size = 2});
  {
    auto borrowed = handles.pool.get();
    ASSERT_TRUE(borrowed);
    ASSERT_TRUE((*borrowed)->execute_script("BEGIN; INSERT INTO profile (name) VALUES ('lost');"));
  }
  auto again = handles.pool.get();
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->in_transaction());
  EXPECT_EQ(count_profiles(**again), 0);
}

TEST(DbPool, MaintenanceReplacesConnectionsPastTheirIdleTimeOrLifetime) {
  korvel::test::TempDir dir;
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(0s);
  PoolOptions options;
  options.now = [now] { return std::chrono::steady_clock::time_point(now->load()); };
  auto handles = open_pool(dir.path(), options);
  const auto opened = handles.pool.state().opened;
  ASSERT_EQ(opened, 10u);

  auto borrowed = handles.pool.get();
  ASSERT_TRUE(borrowed);
  *now = 599s;
  handles.pool.run_maintenance();
  EXPECT_EQ(handles.pool.state().opened, opened);

  *now = 1500s;
  handles.pool.run_maintenance();
  // The eight idle readers were replaced; the borrowed one and the writer were left alone.
  EXPECT_EQ(handles.pool.state().opened, opened + 8);
  EXPECT_EQ(handles.pool.state().connections, 10u);

  *now = 1800s;
  borrowed = std::move(*handles.pool.get());  // the first one goes back at the end of its lifetime
  handles.pool.run_maintenance();
  EXPECT_EQ(handles.pool.state().opened, opened + 9);
  EXPECT_EQ(handles.pool.state().connections, 10u);
}

TEST(DbPool, AFileThatCannotBeOpenedTimesOutWithTheLastFailure) {
  korvel::test::TempDir dir;
  std::filesystem::create_directory(dir / "db.sqlite");
  korvel::support::log::ScopedCapture capture;
  auto handles = create_pool(dir.path(), PoolOptions{.connection_timeout = 200ms, .retry_interval = 20ms});
  ASSERT_FALSE(handles);
  EXPECT_EQ(handles.error().kind(), PersistenceError::Kind::Pool);
  EXPECT_EQ(handles.error().to_string(), "sqlite: timed out waiting for connection: unable to open database file");
  EXPECT_FALSE(capture.find("Opening a database connection failed", "persistence::pool").empty());
}

TEST(DbPool, AFailedMigrationIsReportedWithoutDetailAndEarlierOnesStayRecorded) {
  korvel::test::TempDir dir;
  {
    // A file whose board table already has the column the last migration adds.
    auto file = Connection::open((dir / "db.sqlite").string());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->execute_script(
        "CREATE TABLE board (id INTEGER NOT NULL PRIMARY KEY, profile_id INTEGER NOT NULL, uuid VARCHAR NOT NULL, "
        "name VARCHAR, icon VARCHAR, auto_return BOOLEAN NOT NULL DEFAULT FALSE)"));
  }
  korvel::support::log::ScopedCapture capture;
  auto handles = create_pool(dir.path());
  ASSERT_FALSE(handles);
  EXPECT_EQ(handles.error().to_string(), "failed to run migrations");
  EXPECT_EQ(handles.error().debug_string(), "Migration");
  EXPECT_FALSE(handles.error().has_source());
  EXPECT_EQ(capture.find("Migration failed").at(0).field("error"), "duplicate column name: auto_return");

  auto file = Connection::open((dir / "db.sqlite").string());
  ASSERT_TRUE(file);
  EXPECT_EQ(korvel::persistence::migrations::applied_versions(*file)->size(), 5u);
}

TEST(DbPool, FolderFailuresAreIoErrors) {
  korvel::test::TempDir dir;
  std::ofstream(dir / "plain-file") << "x";
  auto handles = create_pool(dir / "plain-file" / "data");
  ASSERT_FALSE(handles);
  EXPECT_EQ(handles.error().kind(), PersistenceError::Kind::Io);
  EXPECT_EQ(handles.error().to_string(), "io: Not a directory");
  ASSERT_NE(handles.error().io_error(), nullptr);
}

TEST(DbPool, ADataFolderThatIsNotUtf8IsRefusedBeforeAnythingOpens) {
  korvel::test::TempDir dir;
  const auto folder = dir / std::string("bad-\xff-name");
  auto handles = create_pool(folder);
  ASSERT_FALSE(handles);
  EXPECT_EQ(handles.error().kind(), PersistenceError::Kind::InvalidPath);
  EXPECT_EQ(handles.error().to_string(), "database path is not valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(folder / "db.sqlite"));
}

TEST(DbPool, DatabasePathsMustBeStrictUtf8) {
  struct Case {
    std::string folder;
    bool valid;
  };
  const Case cases[] = {
      {"/tmp/K\xc3\xb6rvel \xe2\x82\xac \xf0\x9f\x98\x80", true},  // two-, three- and four-byte forms
      {"/tmp/\xff", false},                                        // never a lead byte
      {"/tmp/\xc0\xaf", false},                                    // overlong "/"
      {"/tmp/\xe0\x80\xaf", false},                                // overlong three-byte form
      {"/tmp/\xed\xa0\x80", false},                                // surrogate U+D800
      {"/tmp/\xf4\x90\x80\x80", false},                            // above U+10FFFF
      {"/tmp/\xe2\x82", false},                                    // cut short
      {"/tmp/\xe2\x28\xa1", false},                                // bad continuation
  };
  for (const auto& c : cases) {
    auto path = database_path(c.folder);
    EXPECT_EQ(path.has_value(), c.valid) << c.folder;
    if (path) {
      EXPECT_EQ(*path, c.folder + "/db.sqlite");
    }
  }
}

TEST(PersistenceError, TextsAndDebugForms) {
  struct Case {
    PersistenceError error;
    const char* text;
    const char* debug;
    bool has_source;
  };
  const Case cases[] = {
      {PersistenceError::migration(), "failed to run migrations", "Migration", false},
      {PersistenceError::pool(PoolError("disk I/O error")), "sqlite: timed out waiting for connection: disk I/O error",
       "Pool(PoolError(\"timed out waiting for connection: disk I/O error\"))", true},
      {PersistenceError::query(SqlError::database(5, "database is locked")), "sqlite: database is locked",
       "Query(SqlError { kind: Database, code: 5, message: \"database is locked\" })", true},
      {PersistenceError::json(JsonError("expected value at line 1 column 1")),
       "json: expected value at line 1 column 1", "Json(JsonError(\"expected value at line 1 column 1\"))", true},
      {PersistenceError::io(std::make_error_code(std::errc::permission_denied)), "io: Permission denied",
       "Io(Os { code: 13, message: \"Permission denied\" })", true},
      {PersistenceError::invalid_path(), "database path is not valid UTF-8", "InvalidPath", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    EXPECT_EQ(c.error.has_source(), c.has_source) << c.text;
  }
}

TEST(DbWriter, APoisonMarkOutlivesTheGuardThatSetIt) {
  korvel::test::TempDir dir;
  auto handles = open_pool(dir.path());
  auto copy = handles.writer;
  {
    auto guard = handles.writer.lock();
    EXPECT_FALSE(guard.poisoned());
    guard.mark_poisoned();
  }
  EXPECT_TRUE(copy.lock().poisoned());
}

TEST(DbWriter, TheLogIsCheckpointedByAJobWhereItIsSentNotInTheCommitThatPassesItsBound) {
  korvel::test::TempDir dir;
  auto handles = open_filler_pool(dir.path());
  const std::filesystem::path database = dir / "db.sqlite";
  const auto before = std::filesystem::file_size(database);
  boost::asio::io_context checkpoints;
  handles.writer.checkpoint_on(checkpoints.get_executor(), handles.pool, 8);
  for (int i = 0; i < 20; ++i) {
    auto written = insert_filler(handles.writer, 8000);
    ASSERT_TRUE(written) << written.error().to_string();
  }
  // The log is past its bound many times over, and the commits wrote none of it back.
  EXPECT_EQ(std::filesystem::file_size(database), before);
  // One job, however many commits passed the bound while it waited.
  EXPECT_EQ(checkpoints.run(), 1u);
  EXPECT_GT(std::filesystem::file_size(database), before + 20 * 8000);

  // Once it has run, the next commit past the bound asks again.
  checkpoints.restart();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_filler(handles.writer, 8000));
  EXPECT_EQ(checkpoints.run(), 1u);
}

TEST(DbWriter, ALogThatCannotStartOverIsCheckpointedOnceItGrewByTheBoundNotAfterEveryCommit) {
  korvel::test::TempDir dir;
  auto handles = open_filler_pool(dir.path());
  // A reader in the middle of a read holds its snapshot: no checkpoint writes back what came after
  // it, so the log cannot start over and grows with every commit, as it does under writes that come
  // faster than a checkpoint ends.
  auto reader = handles.pool.open_outside();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->execute_script("BEGIN; SELECT count(*) FROM filler;"));
  constexpr int bound = 8;
  boost::asio::io_context checkpoints;
  handles.writer.checkpoint_on(checkpoints.get_executor(), handles.pool, bound);
  // The log never starts over, so its file's length counts the pages it holds.
  const std::filesystem::path log = dir / "db.sqlite-wal";
  const auto pages = [&] {
    return std::filesystem::exists(log) ? (std::filesystem::file_size(log) - 32) / (4096 + 24) : 0;
  };
  std::vector<std::uintmax_t> asked_at;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(insert_filler(handles.writer, 100));
    // Every job asked for runs before the next commit.
    for (std::size_t ran = checkpoints.poll(); ran > 0; --ran) asked_at.push_back(pages());
    checkpoints.restart();
  }
  ASSERT_GE(pages(), 60u);
  // Checkpointed as it grows, once a bound's worth of pages later each time.
  ASSERT_GE(asked_at.size(), 2u);
  EXPECT_GE(asked_at.front(), static_cast<std::uintmax_t>(bound));
  for (std::size_t k = 1; k < asked_at.size(); ++k) {
    EXPECT_GE(asked_at[k], asked_at[k - 1] + bound) << "checkpoint " << k;
  }
  EXPECT_TRUE(reader->execute_script("COMMIT;"));
}

TEST(DbWriter, ACheckpointThatFoundNoFreeConnectionIsAskedForAgainByTheNextCommit) {
  korvel::test::TempDir dir;
  // The writer and one connection to read or checkpoint on.
  auto handles = open_filler_pool(dir.path(), PoolOptions{.max_size = 2});
  const std::filesystem::path database = dir / "db.sqlite";
  const auto before = std::filesystem::file_size(database);
  boost::asio::io_context checkpoints;
  handles.writer.checkpoint_on(checkpoints.get_executor(), handles.pool, 8);
  {
    auto borrowed = handles.pool.get();
    ASSERT_TRUE(borrowed);
    // Past the bound once, by a few pages.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_filler(handles.writer, 8000));
    // The job runs while the only connection is out: nothing is written back.
    EXPECT_EQ(checkpoints.run(), 1u);
    EXPECT_EQ(std::filesystem::file_size(database), before);
  }
  checkpoints.restart();
  // One commit of a page more, and the checkpoint is asked for again.
  ASSERT_TRUE(insert_filler(handles.writer, 100));
  EXPECT_EQ(checkpoints.run(), 1u);
  EXPECT_GT(std::filesystem::file_size(database), before + 3 * 8000);
}

}  // namespace
