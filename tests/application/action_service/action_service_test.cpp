#include "application/action_service/action_service.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "application/action_service/compiler/fake_source.hpp"
#include "application/action_service/run_fakes.hpp"
#include "domain/ports/read_connections.hpp"
#include "persistence/sqlite/connection.hpp"
#include "support/async/strand.hpp"
#include "test_support/async_run.hpp"
#include "test_support/thread_contexts.hpp"

namespace korvel::application::action_service {
namespace {

using boost::asio::awaitable;
using compiler::testing::FakeSource;
using compiler::testing::StoredRows;
using test_support::run_async;
using test_support::yield_now;
using test_support::runs::RunWorld;
using Lines = std::vector<std::string>;

domain::Action system_action(std::string kind, std::optional<std::string> settings = std::nullopt) {
  domain::Action action;
  action.uuid = "u-" + kind;
  action.group = "system";
  action.kind = std::move(kind);
  action.settings = std::move(settings);
  return action;
}

awaitable<void> settle(const RunWorld& world, std::size_t count) {
  while (world.journal->all().size() < count) co_await yield_now();
}

// Runs each read at once on one private in-memory connection, or fails every read.
class InlineReads final : public domain::ReadConnections {
 public:
  awaitable<domain::Result<void>> run(std::function<domain::Result<void>(domain::DbConnection&)> work) override {
    if (failure) co_return std::unexpected(*failure);
    co_return work(db);
  }
  std::optional<domain::DomainError> failure;

 private:
  persistence::sqlite::Connection db = std::move(*persistence::sqlite::Connection::open(":memory:"));
};

awaitable<void> press_then_release(const RunWorld& world, std::shared_ptr<StoredRows> rows) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto reads = std::make_shared<InlineReads>();
  const compiler::OpenSource open = [rows](domain::DbConnection&) -> std::unique_ptr<compiler::CompilerSource> {
    return std::make_unique<FakeSource>(rows);
  };
  ActionService service(std::make_shared<compiler::ActionCompiler>(std::make_shared<test_support::FakeDeclarations>()),
                        reads, open, world.deps(executor), executor);

  const auto pressed = co_await service.trigger_item("press", 7, world.navigator);
  EXPECT_TRUE(pressed.has_value());
  co_await settle(world, 1);
  // The press's run waits in its delay; the release still runs at once.
  const auto released = co_await service.trigger_item("release", 7, world.navigator);
  EXPECT_TRUE(released.has_value());
  co_await settle(world, 2);
  EXPECT_EQ(world.journal->all(), (Lines{"wait 1000000000ns", "go_back"}));
  world.timer->gate->notify_one();
  co_await settle(world, 3);

  const auto unknown = co_await service.trigger_item("tap", 7, world.navigator);
  EXPECT_EQ(unknown.error(), domain::DomainError::invalid_item_state("unknown TriggerType: 'tap'"));
  const auto unreadable = co_await service.trigger_item("press", 99, world.navigator);
  EXPECT_FALSE(unreadable.has_value());
  const auto tested = co_await service.start_test_run(rows->lists.begin()->first, world.navigator);
  EXPECT_TRUE(tested.has_value());
  co_await settle(world, 4);

  // A read that cannot be made fails the press with the read's error, and nothing runs.
  reads->failure = domain::DomainError::infrastructure("pool exhausted");
  const auto exhausted = co_await service.trigger_item("release", 7, world.navigator);
  EXPECT_EQ(exhausted.error(), domain::DomainError::infrastructure("pool exhausted"));
}

TEST(ActionService, EveryRunIsItsOwnTaskAndAPressIsCountedBeforeCompiling) {
  RunWorld world;
  world.timer->gate = std::make_shared<support::async::Notify>();
  auto rows = std::make_shared<StoredRows>();
  const std::int32_t press_list = rows->add_list({system_action("delay", R"({"ms":1000})"), system_action("go-back")});
  const std::int32_t release_list = rows->add_list({system_action("go-back")});
  rows->items[7] = compiler::CompilerItem{7, 1};
  rows->triggers[7] = {compiler::CompilerTrigger{domain::TriggerType::Press, press_list},
                       compiler::CompilerTrigger{domain::TriggerType::Release, release_list}};
  rows->failing.insert("list_triggers 99");

  // GCC 12 inlines Asio's coroutine frame allocation (its own operator new over its recycling
  // allocator) and the std::free that frame ends in, and takes the pair for a mismatch it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
  run_async(press_then_release(world, rows));
#pragma GCC diagnostic pop

  EXPECT_EQ(world.journal->all().size(), 4U);
  std::size_t presses = 0;
  for (const auto& event : world.usage->events()) presses += event.kind == domain::UsageEventKind::Press ? 1 : 0;
  EXPECT_EQ(presses, 2U);  // the failed compile of item 99 counted too; "tap" did not
}

awaitable<void> release_and_settle(const RunWorld& world, std::shared_ptr<StoredRows> rows,
                                   boost::asio::any_io_executor stored) {
  auto reads = std::make_shared<InlineReads>();
  const compiler::OpenSource open = [rows](domain::DbConnection&) -> std::unique_ptr<compiler::CompilerSource> {
    return std::make_unique<FakeSource>(rows);
  };
  ActionService service(std::make_shared<compiler::ActionCompiler>(std::make_shared<test_support::FakeDeclarations>()),
                        reads, open, world.deps(stored), stored);
  const auto released = co_await service.trigger_item("release", 7, world.navigator);
  EXPECT_TRUE(released.has_value());
  co_await settle(world, 1);
}

// Where the runtime is one context per thread, a press's run starts on the context the press came
// in on (here under the connection's strand), not on the context the service was made with: its
// steps, its state write and its answer to the presser then stay on the presser's thread.
TEST(ActionService, APressRunsOnTheContextItCameInOn) {
  RunWorld world;
  auto rows = std::make_shared<StoredRows>();
  rows->items[7] = compiler::CompilerItem{7, 1};
  rows->triggers[7] = {compiler::CompilerTrigger{domain::TriggerType::Release, rows->add_list({system_action("go-back")})}};
  test_support::ThreadContexts contexts(2);
  auto done = boost::asio::co_spawn(support::async::new_strand(contexts.context(1).get_executor()),
                                    release_and_settle(world, rows, contexts.context(0).get_executor()),
                                    boost::asio::use_future);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  done.get();
  ASSERT_EQ(world.journal->all(), (Lines{"go_back"}));
  EXPECT_EQ(world.journal->threads_of_all().front(), contexts.thread(1));
}

}  // namespace
}  // namespace korvel::application::action_service
