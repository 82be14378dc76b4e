/*
 * Runs the item state resolver and the pooled read connections against a database created in a
 * temporary directory. The fixture stores three items that differ in how much state they carry,
 * and the tests ask for values by item id and key. One test swaps the pool for a fake that counts
 * its calls and fails, to show when a read is attempted and what becomes of its error. Another
 * uses the pool directly to check its threading and its handling of exceptions. Coroutines are
 * driven to completion by pools.run, so the assertions see finished results.
 */
#include "application/services/item_state_resolver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "application/fakes/blocking_runtime.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::application::services {
namespace {

using domain::ScalarValue;

// Reads that must not happen, or that fail as the blocking work itself would.
class FailingReads final : public domain::ReadConnections {
 public:
  // The work passed in is dropped without being called, so no repository code runs here. The call
  // is counted before the error is returned, which lets a test tell "never tried" from "tried and
  // failed".
  boost::asio::awaitable<domain::Result<void>> run(
      std::function<domain::Result<void>(domain::DbConnection&)>) override {
    ++calls;
    co_return std::unexpected(domain::DomainError::infrastructure(std::string("sqlite: timed out")));
  }
  std::atomic<int> calls{0};
};

class ItemSource : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    // Held until SetUp returns, because the inserts below go through this connection; it is
    // released before a test body starts reading.
    auto writer = handles->writer.lock();
    domain::StateSnapshot snapshot{.uuid = "s-on", .title = domain::TitleState{.value = "Mute"}};
    ASSERT_TRUE(writer->execute_script(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home');
    )sql"));
    // The test relies on these rows getting ids 1, 2 and 3 in this order: a full state, no state,
    // and a state with neither uuid nor title.
    ASSERT_TRUE(items->insert(writer.connection(), {1, 0, 0, snapshot}));
    ASSERT_TRUE(items->insert(writer.connection(), {1, 0, 1, std::nullopt}));
    ASSERT_TRUE(items->insert(writer.connection(), {1, 0, 2, domain::StateSnapshot{.id = 4}}));
  }

  test::TempDir dir;
  // Empty until SetUp has opened the database. Members are destroyed in reverse order, so the
  // handles go before the directory they were opened in.
  std::optional<persistence::DbHandles> handles;
  test_support::BlockingRuntime pools;
  std::shared_ptr<persistence::SqliteItemRepository> items = std::make_shared<persistence::SqliteItemRepository>();
};

TEST_F(ItemSource, ReadsTheCurrentStateOfTheRunsItem) {
  ItemStateResolver resolver(
      items, std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor()));
  struct Case {
    std::optional<std::uint32_t> item;
    const char* key;
    std::optional<ScalarValue> expected;
  };
  // The last id fits an unsigned 32-bit value but is above 2,147,483,647, the signed limit; it
  // must come back absent like the unknown id 99.
  const std::vector<Case> cases{
      {1, "state", ScalarValue("s-on")},
      {1, "title", ScalarValue("Mute")},
      {1, "icon", std::nullopt},
      {2, "state", std::nullopt},       // no current state
      {3, "state", std::nullopt},       // a state without uuid
      {3, "title", std::nullopt},       // nor title
      {99, "state", std::nullopt},      // no such item
      {4'000'000'000u, "state", std::nullopt},
  };
  for (const auto& c : cases) {
    domain::SourceRef source{.group = "item", .key = c.key};
    EXPECT_EQ(pools.run(resolver.resolve(c.item, source)), c.expected) << c.item.value_or(0) << " " << c.key;
  }
}

TEST_F(ItemSource, WithoutAnItemOrWhenTheReadFailsItIsAbsentAndSilent) {
  auto reads = std::make_shared<FailingReads>();
  ItemStateResolver resolver(items, reads);
  support::log::ScopedCapture logs;
  const domain::SourceRef source{.group = "item", .key = "state"};
  EXPECT_EQ(pools.run(resolver.resolve(std::nullopt, source)), std::nullopt);
  // Still zero: a missing item is answered before the connections are asked. The next call, with
  // item 1, raises the same counter to one.
  EXPECT_EQ(reads->calls, 0);
  EXPECT_EQ(pools.run(resolver.resolve(1, source)), std::nullopt);
  EXPECT_EQ(reads->calls, 1);
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(ItemSource, PooledReadsRunOffTheCallersThreadAndTurnThrowsIntoErrors) {
  persistence::PooledReadConnections reads(handles->pool, pools.blocking_executor());
  // The thread on which the runtime resumes coroutines, taken from inside one, since that is where
  // a caller of reads.run would be.
  const auto caller =
      pools.run([]() -> boost::asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  std::thread::id worker;
  auto ran = pools.run(reads.run([&worker](domain::DbConnection&) -> domain::Result<void> {
    worker = std::this_thread::get_id();
    return {};
  }));
  EXPECT_TRUE(ran);
  EXPECT_NE(worker, caller);
  EXPECT_NE(worker, std::this_thread::get_id());

  auto failed = pools.run(reads.run([](domain::DbConnection&) -> domain::Result<void> {
    throw std::runtime_error("disk on fire");
  }));
  // Must stop the test here, as calling error() on a result that holds a value is undefined.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Infrastructure error: disk on fire");
}

}  // namespace
}  // namespace korvel::application::services
