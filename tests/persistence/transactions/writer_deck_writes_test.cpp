#include "persistence/transactions/writer_deck_writes.hpp"
#include "persistence/transactions/writer_profile_client_edits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "persistence/pool.hpp"
#include "persistence/sqlite/connection.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using korvel::domain::DeckWrites;
using korvel::persistence::DbHandles;
using korvel::persistence::DbWriter;
using korvel::persistence::PoolOptions;
using korvel::persistence::sqlite::Connection;
using korvel::persistence::sqlite::SqlError;
using korvel::persistence::sqlite::SqlResult;
using korvel::persistence::transactions::BoardHistory;
using korvel::persistence::transactions::WriterDeckWrites;
using korvel::persistence::transactions::WriterProfileClientEdits;

class NoHistory final : public BoardHistory {
 public:
  void record(std::string_view, std::uint32_t, std::uint32_t, bool) override {}
  std::optional<std::uint32_t> pop(std::string_view) override { return std::nullopt; }
  std::optional<std::uint32_t> peek(std::string_view) const override { return std::nullopt; }
  void forget_client(std::string_view) override {}
  void forget_board(std::uint32_t) override {}
};

// Profile 1 with board 1; the writes go through a writer whose COMMIT can be refused.
class NewClients : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = korvel::persistence::create_pool(dir.path(), PoolOptions{.max_size = 3});
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles = std::make_unique<DbHandles>(std::move(*opened));
    ASSERT_TRUE(handles->writer.lock()->execute_script(
        "INSERT INTO profile (id, name) VALUES (1, 'P');"
        "INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home');"));
    auto connection = handles->pool.get();
    ASSERT_TRUE(connection);
    DbWriter writer(std::move(*connection), [this](Connection& db, std::string_view sql) {
      if (sql == refuse) return SqlResult<void>(std::unexpected(SqlError::database(1, "refused")));
      return db.execute_script(sql);
    });
    writes = std::make_unique<WriterDeckWrites>(std::move(writer), std::make_shared<NoHistory>());
  }

  // (name, profile, board) of every stored client, in id order.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> rows() {
    auto reader = handles->pool.get();
    auto all = (*reader)
                   ->prepare("SELECT name, profile_id, board_id FROM client ORDER BY id")
                   ->fetch_all<std::string, std::int64_t, std::int64_t>();
    EXPECT_TRUE(all);
    return all ? *all : decltype(rows()){};
  }

  korvel::test::TempDir dir;
  std::unique_ptr<DbHandles> handles;
  std::unique_ptr<WriterDeckWrites> writes;
  std::string refuse;
};

TEST_F(NewClients, AClientThatCannotBeStoredFailsAloneAndTheOthersAreKeptInOrder) {
  // Profile 9 does not exist, so the second insert breaks a foreign key.
  auto stored = writes->register_clients(
      {DeckWrites::NewClientEntry{"A", 1, 1}, DeckWrites::NewClientEntry{"B", 9, 1}, DeckWrites::NewClientEntry{"C", 1, 1}});
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_TRUE(stored[0]) << stored[0].error().to_string();
  EXPECT_FALSE(stored[1]);
  ASSERT_TRUE(stored[2]) << stored[2].error().to_string();
  EXPECT_EQ(stored[0]->name, "A");
  EXPECT_EQ(stored[2]->name, "C");
  EXPECT_LT(stored[0]->id, stored[2]->id);
  EXPECT_NE(stored[0]->uuid, stored[2]->uuid);
  using Row = std::tuple<std::string, std::int64_t, std::int64_t>;
  EXPECT_EQ(rows(), (std::vector<Row>{{"A", 1, 1}, {"C", 1, 1}}));

  // The writer goes on as before: the failed client left no transaction behind.
  auto next = writes->register_client("D", 1, 1);
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(NewClients, AClientWhoseFailureEndsTheWholeTransactionFailsTheBatchAndNothingIsStoredOutsideIt) {
  // SQLite gives a whole transaction up on some failures (a full disk, an I/O error); a trigger that
  // raises ROLLBACK does the same on demand.
  ASSERT_TRUE(handles->writer.lock()->execute_script(
      "CREATE TRIGGER give_up BEFORE INSERT ON client WHEN NEW.name = 'B' BEGIN SELECT RAISE(ROLLBACK, 'given up'); END;"));
  auto stored = writes->register_clients(
      {DeckWrites::NewClientEntry{"A", 1, 1}, DeckWrites::NewClientEntry{"B", 1, 1}, DeckWrites::NewClientEntry{"C", 1, 1}});
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& client : stored) EXPECT_FALSE(client);
  // C, which came after the transaction was gone, is not stored on its own either.
  EXPECT_TRUE(rows().empty());

  auto next = writes->register_client("D", 1, 1);
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(NewClients, ARefusedCommitFailsEveryClientOfTheBatchAndStoresNone) {
  refuse = "COMMIT";
  auto stored = writes->register_clients({DeckWrites::NewClientEntry{"A", 1, 1}, DeckWrites::NewClientEntry{"B", 1, 1}});
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_FALSE(stored[0]);
  EXPECT_FALSE(stored[1]);
  EXPECT_TRUE(rows().empty());
}

// Profiles 1 and 2, profile 2 with three boards of an item each; the edits go through a writer
// whose COMMITs from the `refused_from`th on are refused, as a disk that fails (or a stop) would
// end a deletion half-way through its pieces.
class ProfileDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = korvel::persistence::create_pool(dir.path(), PoolOptions{.max_size = 3});
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles = std::make_unique<DbHandles>(std::move(*opened));
    ASSERT_TRUE(handles->writer.lock()->execute_script(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P'), (2, 'Q');
      INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (5, 2, 'b5'), (6, 2, 'b6'), (7, 2, 'b7');
      INSERT INTO page (board_id, position) VALUES (1, 0), (5, 0);
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0), (5, 5, 0, 0), (6, 6, 0, 0), (7, 7, 0, 0);
      INSERT INTO state (id, uuid, item_id) VALUES (5, 's5', 5), (6, 's6', 6), (7, 's7', 7);
    )sql"));
  }

  std::unique_ptr<WriterProfileClientEdits> edits(int refused_from = 0) {
    auto connection = handles->pool.get();
    EXPECT_TRUE(connection);
    auto commits = std::make_shared<std::atomic<int>>(0);
    DbWriter writer(std::move(*connection), [commits, refused_from](Connection& db, std::string_view sql) {
      if (sql == "COMMIT" && refused_from > 0 && ++*commits >= refused_from) {
        return SqlResult<void>(std::unexpected(SqlError::database(1, "refused")));
      }
      return db.execute_script(sql);
    });
    return std::make_unique<WriterProfileClientEdits>(std::move(writer), std::make_shared<NoHistory>());
  }

  std::int64_t count(const char* sql) {
    auto reader = handles->pool.get();
    auto row = (*reader)->prepare(sql)->fetch_one<std::int64_t>();
    return row ? std::get<0>(*row) : -1;
  }

  std::int64_t rows_of_q() {
    return count(
        "SELECT (SELECT count(*) FROM board WHERE profile_id = 2) + (SELECT count(*) FROM item WHERE id >= 5) + "
        "(SELECT count(*) FROM state) + (SELECT count(*) FROM profile WHERE id = 2)");
  }

  korvel::test::TempDir dir;
  std::unique_ptr<DbHandles> handles;
};

TEST_F(ProfileDeletion, AProfileIsDeletedWholeAndTheLastOneIsKept) {
  auto edited = edits();
  EXPECT_EQ(edited->delete_profile(2), korvel::domain::Result<bool>(true));
  EXPECT_EQ(rows_of_q(), 0);
  EXPECT_EQ(edited->delete_profile(2), korvel::domain::Result<bool>(false));
  EXPECT_EQ(edited->delete_profile(1).error().to_string(), "No fallback profile available");
  EXPECT_EQ(count("SELECT count(*) FROM profile"), 1);
}

// The deletion's first piece is stored, the next refused: the profile is gone for the user from then
// on (the delete is answered as done) and its rows wait for the next start, which removes them.
TEST_F(ProfileDeletion, ADeletionInterruptedAfterItsFirstPieceIsEndedByTheNextStart) {
  {
    auto interrupted = edits(/*refused_from=*/2);
    EXPECT_EQ(interrupted->delete_profile(2), korvel::domain::Result<bool>(true));
  }
  EXPECT_EQ(rows_of_q(), 10);
  EXPECT_EQ(count("SELECT count(*) FROM profile_deletion"), 1);
  auto next_start = edits();
  // Gone for every read meanwhile: it is no fallback, so profile 1 is the last one.
  EXPECT_EQ(next_start->delete_profile(1).error().to_string(), "No fallback profile available");
  EXPECT_TRUE(next_start->finish_begun_deletions({}));
  EXPECT_EQ(rows_of_q(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM profile_deletion"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM item"), 1);
}

// A removal that is told to stop before its next piece leaves the deletion begun, its rows as they
// are and the profile gone for every read; a later call (the next start) removes them.
TEST_F(ProfileDeletion, AStoppedRemovalLeavesTheRestBegunForTheNextStart) {
  auto edited = edits();
  EXPECT_EQ(edited->begin_profile_deletion(2), korvel::domain::Result<bool>(true));
  std::stop_source stopping;
  stopping.request_stop();
  EXPECT_TRUE(edited->finish_begun_deletions(stopping.get_token()));
  EXPECT_EQ(rows_of_q(), 10);
  EXPECT_EQ(count("SELECT count(*) FROM profile_deletion"), 1);
  EXPECT_EQ(edited->delete_profile(1).error().to_string(), "No fallback profile available");
  EXPECT_TRUE(edits()->finish_begun_deletions({}));
  EXPECT_EQ(rows_of_q(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM profile_deletion"), 0);
}

// A writer that begins to wait for the lock while a piece of a deletion runs gets it as soon as
// that piece has committed: the piece ends after its step (its items), and the deleting thread,
// which would otherwise take the lock straight back, lets the waiting writer in first.
TEST_F(ProfileDeletion, AWriterWaitingForTheLockGetsInBetweenTwoPiecesOfADeletion) {
  // Ten items on each of profile 2's three boards.
  ASSERT_TRUE(handles->writer.lock()->execute_script(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9)
    INSERT INTO item (board_id, row, col) SELECT b.id, 1, n.i FROM n, (SELECT id FROM board WHERE profile_id = 2) AS b;
  )sql"));
  const char* items_of_q = "SELECT count(*) FROM item WHERE board_id IN (5, 6, 7)";
  ASSERT_EQ(count(items_of_q), 30);

  struct Shared {
    std::optional<DbWriter> writer;
    std::thread waiter;
    std::atomic<bool> waiting{false};
    std::atomic<std::int64_t> seen{-1};
    int begins = 0;
  };
  auto shared = std::make_shared<Shared>();
  auto connection = handles->pool.get();
  ASSERT_TRUE(connection);
  DbWriter writer(std::move(*connection), [shared, items_of_q](Connection& db, std::string_view sql) {
    // The second BEGIN is the first piece's, after the one that marked the profile: a writer starts
    // waiting for the lock that this thread holds, and the piece runs once it waits.
    if (sql == "BEGIN" && ++shared->begins == 2) {
      shared->waiter = std::thread([shared, items_of_q] {
        shared->waiting = true;
        auto guard = shared->writer->lock();
        auto row = guard->prepare(items_of_q)->fetch_one<std::int64_t>();
        shared->seen = row ? std::get<0>(*row) : -2;
      });
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!shared->writer->writers_waiting() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
    }
    return db.execute_script(sql);
  });
  shared->writer = writer;
  WriterProfileClientEdits edits(std::move(writer), std::make_shared<NoHistory>());

  EXPECT_EQ(edits.delete_profile(2), korvel::domain::Result<bool>(true));
  ASSERT_TRUE(shared->waiter.joinable());
  shared->waiter.join();
  // The first piece took one step of eight items of the first board, no more, and the waiting writer
  // came in before the second.
  EXPECT_EQ(shared->seen.load(), 22);
  EXPECT_EQ(count(items_of_q), 0);
  EXPECT_EQ(rows_of_q(), 0);
  // The writer's statement hook holds `shared`, which holds the writer: let go of one for both to go.
  shared->writer.reset();
}

}  // namespace
