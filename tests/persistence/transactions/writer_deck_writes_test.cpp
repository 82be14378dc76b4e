#include "persistence/transactions/writer_deck_writes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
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

}  // namespace
