// read_with hands the pool a job that owns what it reads with: a waiting frame destroyed while the
// read is still out leaves the job nothing freed to touch. A runtime thread's own connection reads
// inline, with every pooled connection out; other threads read through the pool.
#include "domain/ports/read_connections.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/sqlite/connection.hpp"
#include "support/async/notify.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/thread_contexts.hpp"

namespace korvel::domain {
namespace {

using boost::asio::awaitable;

// Keeps the job it was handed and waits, as a read still running on the pool would.
class HeldReads final : public ReadConnections {
 public:
  awaitable<Result<void>> run(std::function<Result<void>(DbConnection&)> work) override {
    held = std::move(work);
    co_await never.notified();
    co_return Result<void>{};
  }

  std::function<Result<void>(DbConnection&)> held;
  support::async::Notify never;
};

awaitable<void> read_count(ReadConnections& reads, std::shared_ptr<int> count) {
  auto work = [count](DbConnection&) -> Result<int> { return ++*count; };
  [[maybe_unused]] auto read = co_await read_with<int>(reads, std::move(work));
  ADD_FAILURE() << "the read never ends";
}

TEST(ReadWith, AJobOutlivingItsWaitingFrameOwnsItsWorkAndItsResult) {
  HeldReads reads;
  auto count = std::make_shared<int>(0);
  {
    boost::asio::io_context runtime;
    boost::asio::co_spawn(runtime, read_count(reads, count), boost::asio::detached);
    runtime.poll();
    ASSERT_TRUE(reads.held);
  }
  // The runtime went away with the waiting frame; the job still holds the work.
  ASSERT_EQ(count.use_count(), 2);
  auto db = persistence::sqlite::Connection::open(":memory:");
  ASSERT_TRUE(db);
  EXPECT_TRUE(reads.held(*db));
  EXPECT_EQ(*count, 1);
  reads.held = nullptr;
  EXPECT_EQ(count.use_count(), 1);
}

// The thread the read ran on, and what it read.
struct ReadThere {
  std::thread::id thread;
  std::int64_t profiles = -1;
};

awaitable<Result<ReadThere>> read_where(std::shared_ptr<ReadConnections> reads) {
  auto work = [](DbConnection& db) -> Result<ReadThere> {
    auto select = db.prepare("SELECT count(*) FROM profile");
    if (!select) return std::unexpected(DomainError::infrastructure(select.error().message()));
    auto row = select->fetch_one<std::int64_t>();
    if (!row) return std::unexpected(DomainError::infrastructure(row.error().message()));
    return ReadThere{std::this_thread::get_id(), std::get<0>(*row)};
  };
  co_return co_await read_with<ReadThere>(*reads, std::move(work));
}

std::thread::id thread_of(boost::asio::thread_pool& pool) {
  return boost::asio::post(pool, boost::asio::use_future([] { return std::this_thread::get_id(); })).get();
}

class ThreadReads : public ::testing::Test {
 protected:
  ThreadReads() {
    auto opened = persistence::create_pool(dir.path(), persistence::PoolOptions{.max_size = 3});
    if (!opened) throw std::runtime_error(opened.error().to_string());
    handles.emplace(std::move(*opened));
  }

  // Reads once from the runtime while every pooled connection is out for the first `held_for`.
  Result<ReadThere> read_with_pool_held(std::shared_ptr<ReadConnections> reads, boost::asio::any_io_executor from,
                                        std::chrono::milliseconds held_for) {
    std::vector<persistence::PooledConnection> held;
    while (auto reader = handles->pool.try_get()) held.push_back(std::move(*reader));
    auto reading = boost::asio::co_spawn(from, read_where(std::move(reads)), boost::asio::use_future);
    const bool early = reading.wait_for(held_for) == std::future_status::ready;
    held.clear();
    Result<ReadThere> read = reading.get();
    if (read && !early) read->profiles = -2;  // it had to wait for a pooled connection
    return read;
  }

  test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  boost::asio::thread_pool runtime{1};
  boost::asio::thread_pool blocking{1};
};

TEST_F(ThreadReads, ARuntimeThreadReadsInlineOnItsOwnConnectionWithThePoolExhausted) {
  auto reads = std::make_shared<persistence::ThreadReadConnections>(handles->pool, runtime.get_executor(),
                                                                    blocking.get_executor(), 1);
  // The connection opens on the one blocking thread: once a later job has run there, it is open.
  (void)thread_of(blocking);
  EXPECT_EQ(reads->opened(), 1u);
  for (int round = 0; round < 2; ++round) {
    auto read = read_with_pool_held(reads, runtime.get_executor(), std::chrono::seconds(10));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->thread, thread_of(runtime));
    EXPECT_EQ(read->profiles, 0) << "read inline, while the pool was exhausted";
  }
  EXPECT_EQ(handles->pool.state().connections, 3u) << "the thread's connection is not the pool's";
  runtime.join();
  blocking.join();
}

TEST_F(ThreadReads, ThreadsWithoutAConnectionOfTheirOwnReadThroughThePool) {
  struct Case {
    const char* name;
    std::size_t connections;
    bool from_runtime;
  };
  boost::asio::io_context elsewhere;
  auto work = boost::asio::make_work_guard(elsewhere);
  std::thread other([&] { elsewhere.run(); });
  for (const Case& c : {Case{"no connection opened", 0, true}, Case{"not a runtime thread", 1, false}}) {
    auto reads = std::make_shared<persistence::ThreadReadConnections>(handles->pool, runtime.get_executor(),
                                                                      blocking.get_executor(), c.connections);
    const boost::asio::any_io_executor from =
        c.from_runtime ? boost::asio::any_io_executor(runtime.get_executor()) : elsewhere.get_executor();
    auto read = read_with_pool_held(reads, from, std::chrono::milliseconds(200));
    ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
    EXPECT_EQ(read->thread, thread_of(blocking)) << c.name;
    EXPECT_EQ(read->profiles, -2) << c.name << ": read while the pool was exhausted";
  }
  work.reset();
  other.join();
  runtime.join();
  blocking.join();
}

TEST_F(ThreadReads, AThreadOfEachContextOfARuntimeRunOnePerThreadReadsInline) {
  test_support::ThreadContexts contexts(2);
  const std::vector<boost::asio::any_io_executor> executors = contexts.executors();
  auto reads = std::make_shared<persistence::ThreadReadConnections>(handles->pool, executors, blocking.get_executor(), 2);
  (void)thread_of(blocking);
  EXPECT_EQ(reads->opened(), 2u);
  for (std::size_t i = 0; i < executors.size(); ++i) {
    auto read = read_with_pool_held(reads, executors[i], std::chrono::seconds(10));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->thread, contexts.thread(i));
    EXPECT_EQ(read->profiles, 0) << "read inline, while the pool was exhausted";
  }
  runtime.join();
  blocking.join();
}

}  // namespace
}  // namespace korvel::domain
