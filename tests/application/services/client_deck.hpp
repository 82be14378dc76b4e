#pragma once
// A migrated database holding a small deck, the real navigation transactions over one navigation
// history, an in-memory selection store and a recording broadcaster whose detached announcements run
// only when the test asks for them (`announced`), so that their order is exact.
//
// The deck: profile 1 "Main" with boards 1 (page 0), 2 (page 1) and 3 (no page); profile 2 "Other"
// with boards 4 (page 0) and 5 (no page). Client 1 "c1" shows (1, 1), client 2 "c2" shows (2, 4).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "application/client_navigation/navigation.hpp"
#include "application/fakes/blocking_runtime.hpp"
#include "application/fakes/recording_broadcaster.hpp"
#include "application/notifier.hpp"
#include "domain/ports/selection_port.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/transactions/history.hpp"
#include "persistence/transactions/writer_deck_writes.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::application::test_deck {

// A selection, profile or board left unset.
inline constexpr std::nullopt_t none = std::nullopt;

// The settings store's "selection" entry, in memory; counts the saves and can refuse them.
class MemorySelection final : public domain::SelectionPort {
 public:
  domain::Selection load() override {
    const std::lock_guard lock(mutex_);
    return stored_;
  }
  boost::asio::awaitable<domain::Result<void>> save(domain::Selection selection) override {
    const std::lock_guard lock(mutex_);
    ++saves_;
    if (failure_) co_return std::unexpected(*failure_);
    stored_ = selection;
    co_return domain::Result<void>{};
  }

  void put(domain::Selection selection) {
    const std::lock_guard lock(mutex_);
    stored_ = selection;
  }
  void fail_with(domain::DomainError error) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  int saves() const {
    const std::lock_guard lock(mutex_);
    return saves_;
  }

 private:
  mutable std::mutex mutex_;
  domain::Selection stored_;
  int saves_ = 0;
  std::optional<domain::DomainError> failure_;
};

inline constexpr const char* deck_sql = R"sql(
  INSERT INTO profile (id, name) VALUES (1, 'Main'), (2, 'Other');
  INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (2, 1, 'b2'), (3, 1, 'b3'), (4, 2, 'b4'), (5, 2, 'b5');
  INSERT INTO page (board_id, position) VALUES (1, 0), (2, 1), (4, 0);
  INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'Phone', 1, 1), (2, 'c2', 'Tablet', 2, 4);
)sql";

// A fresh world per instance, so that each case of a table starts from the same deck.
class ClientDeck {
 public:
  ClientDeck() {
    auto opened = persistence::create_pool(dir.path(), persistence::PoolOptions{.max_size = 3});
    if (!opened) throw std::runtime_error("cannot open the database: " + opened.error().to_string());
    handles.emplace(std::move(*opened));
    reads = std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor());
    navigation = std::make_shared<client_navigation::NavigationContext>(client_navigation::NavigationContext{
        history, std::make_shared<persistence::transactions::WriterDeckWrites>(
                     handles->writer, persistence::transactions::share_board_history(history))});
    seed(deck_sql);
  }

  void seed(const char* sql) {
    auto done = handles->writer.lock()->execute_script(sql);
    if (!done) throw std::runtime_error(std::string("cannot seed: ") + sql);
  }

  Notifier notifier() { return Notifier(broadcaster, announcements.get_executor()); }

  // Runs the detached announcements sent so far and gives every call the broadcaster has seen.
  std::vector<std::string> announced() {
    announcements.restart();
    announcements.run();
    return broadcaster->calls();
  }

  // Where the client's row says it is: (profile id, board id); none when there is no such client.
  std::optional<std::pair<std::int32_t, std::int32_t>> client_row(std::int32_t id) {
    auto db = handles->pool.get();
    EXPECT_TRUE(db);
    if (!db) return std::nullopt;
    auto client = clients->find(db->connection(), id);
    EXPECT_TRUE(client) << client.error().to_string();
    if (!client || !*client) return std::nullopt;
    return std::pair((*client)->profile_id, (*client)->board_id);
  }

  std::vector<std::uint32_t> history_of(const std::string& uuid) {
    return history->boards_of(uuid).value_or(std::vector<std::uint32_t>{});
  }

  test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  test_support::BlockingRuntime pools;
  boost::asio::io_context announcements;
  std::shared_ptr<test_support::RecordingBroadcaster> broadcaster =
      std::make_shared<test_support::RecordingBroadcaster>();
  std::shared_ptr<domain::ReadConnections> reads;
  std::shared_ptr<client_navigation::NavigationHistory> history =
      std::make_shared<client_navigation::NavigationHistory>();
  std::shared_ptr<client_navigation::NavigationContext> navigation;
  std::shared_ptr<MemorySelection> selection = std::make_shared<MemorySelection>();
  std::shared_ptr<const persistence::SqliteClientRepository> clients =
      std::make_shared<persistence::SqliteClientRepository>();
  std::shared_ptr<const persistence::SqliteProfileRepository> profiles =
      std::make_shared<persistence::SqliteProfileRepository>();
  std::shared_ptr<const persistence::SqliteBoardRepository> boards =
      std::make_shared<persistence::SqliteBoardRepository>();
  std::shared_ptr<const persistence::SqliteItemRepository> items =
      std::make_shared<persistence::SqliteItemRepository>();
};

}  // namespace korvel::application::test_deck
