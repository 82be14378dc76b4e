// read_with hands the pool a job that owns what it reads with: a waiting frame destroyed while the
// read is still out leaves the job nothing freed to touch.
#include "domain/ports/read_connections.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "persistence/sqlite/connection.hpp"
#include "support/async/notify.hpp"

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

}  // namespace
}  // namespace korvel::domain
