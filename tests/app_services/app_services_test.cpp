// The service container wired over a real migrated database: nothing starts when it is built, a
// press runs through the real compiler and state steps, one variable store and one navigation
// history are shared by every service that reaches them.
#include "app_services/app_services.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "application/action_service/run_fakes.hpp"
#include "application/fakes/blocking_runtime.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace runs = korvel::test_support::runs;
using boost::asio::awaitable;
using korvel::app_services::AppServices;
using korvel::domain::Result;

// Holds the selection in memory behind a mutex, since services may reach it from pool threads.
// save has no co_await while it holds the lock, so the lock is never kept across a suspension.
class MemorySelection final : public korvel::domain::SelectionPort {
 public:
  korvel::domain::Selection load() override {
    std::lock_guard lock(mutex);
    return selection;
  }
  boost::asio::awaitable<Result<void>> save(korvel::domain::Selection next) override {
    std::lock_guard lock(mutex);
    selection = next;
    co_return Result<void>{};
  }
  std::mutex mutex;
  korvel::domain::Selection selection;
};

// Gives an empty set, so even the seeded client "c1" does not count as connected.
class NobodyConnected final : public korvel::domain::ClientPresence {
 public:
  awaitable<std::set<std::string>> connected_clients() override { co_return std::set<std::string>{}; }
};

// Answers with a successful false rather than an error, so a caller sees a process that is not
// running, not a failed query.
class NoProcesses final : public korvel::domain::SystemQuery {
 public:
  awaitable<Result<bool>> is_running(std::string) override { co_return false; }
};

// Has no value for any query, so a value that a resolver does return in these tests must have come
// from somewhere else.
class SilentPlugins final : public korvel::domain::PluginQueryPort {
 public:
  awaitable<std::optional<korvel::domain::JsonValue>> resolve_query_source(std::string, std::string,
                                                                           std::optional<std::uint32_t>,
                                                                           korvel::domain::JsonValue) override {
    co_return std::nullopt;
  }
};

class Container : public ::testing::Test {
 protected:
  // Opens the database here and not in the constructor, so that a derived fixture's constructor
  // can still change pool_options first. A fatal assertion in SetUp makes GoogleTest skip the test
  // body, so the tests can use handles without checking it.
  void SetUp() override {
    auto opened = korvel::persistence::create_pool(dir.path(), pool_options);
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    // Item 1 sits on board 1 with states 1 and 2, and its press trigger leads to list 10, whose
    // one action is next-state. Board 2 is there to be navigated to. The writer's lock is a
    // temporary that ends with this statement, so it is free again for the writes that follow.
    auto seeded = handles->writer.lock()->execute_script(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'Main');
      INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (2, 1, 'b2');
      INSERT INTO page (board_id, position) VALUES (1, 0);
      INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'Phone', 1, 1);
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
      INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1);
      INSERT INTO action_list (id) VALUES (10);
      INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 10, 1, 'press');
      INSERT INTO action (id, uuid, action_list_id, type, "group", position)
        VALUES (1, 'a1', 10, 'next-state', 'system', 0);
    )sql");
    ASSERT_TRUE(seeded) << seeded.error().message();
    // Puts item 1 in state 1, the starting point for the expected lines: the first next-state
    // leads to state 2 and the next one back to state 1.
    ASSERT_TRUE(korvel::persistence::transactions::WriterItemStates(handles->writer).set_state_blocking(1, 1));

    catalog = std::make_shared<korvel::test_support::FakePluginCatalog>(std::vector<korvel::domain::CatalogPlugin>{
        {.name = "mixer", .sources = {{.key = "volume", .standalone = true, .query = false}}}});
    ports.selection = selection;
    ports.broadcaster = world.broadcaster;
    ports.presence = std::make_shared<NobodyConnected>();
    ports.audio = world.audio;
    ports.system_query = std::make_shared<NoProcesses>();
    ports.plugin_query = std::make_shared<SilentPlugins>();
    ports.plugin_actions = world.plugins;
    ports.plugin_catalog = catalog;
    // The test keeps its own pointer to the store through ports, and so can compare it with the
    // one the services hold.
    ports.variable_store = std::make_shared<korvel::domain::VariableStore>();
    ports.hotkeys = std::make_shared<korvel::application::services::HotkeyService>(world.keyboard);
    ports.usage = world.usage;
  }

  // The runtime executor is each test's choice, while blocking work goes to the fixture's own pool
  // in every case.
  std::shared_ptr<const AppServices> build(boost::asio::any_io_executor runtime) {
    return AppServices::create(handles->pool, handles->writer, ports, {runtime, pools.blocking_executor()});
  }

  // Members are destroyed in reverse order, so the database handles below are gone before the
  // directory that holds their files.
  korvel::test::TempDir dir;
  korvel::persistence::PoolOptions pool_options;
  std::optional<korvel::persistence::DbHandles> handles;
  korvel::test_support::BlockingRuntime pools;
  runs::RunWorld world;
  std::shared_ptr<MemorySelection> selection = std::make_shared<MemorySelection>();
  std::shared_ptr<korvel::test_support::FakePluginCatalog> catalog;
  korvel::application::AppPorts ports;
};

TEST_F(Container, BuildingStartsNothing) {
  boost::asio::io_context runtime;
  auto services = build(runtime.get_executor());
  ASSERT_TRUE(services);
  // Nothing else runs this context, so work posted during the build would still be waiting; poll
  // runs what is ready and returns how many handlers that was.
  EXPECT_EQ(runtime.poll(), 0u);  // no task, timer or announcement was queued
  EXPECT_TRUE(world.journal->all().empty());
}

// Takes the services by value because the coroutine starts only when it is awaited or spawned, and
// its frame must keep them alive until then. The service lock is held until trigger_item has
// answered.
awaitable<Result<void>> press(std::shared_ptr<const AppServices> services) {
  auto action_service = co_await services->action_service.lock();
  co_return co_await action_service->trigger_item("press", 1, services->navigator());
}

TEST_F(Container, APressRunsTheStoredListThroughTheRealStateSteps) {
  auto services = build(pools.runtime.get_executor());
  auto pressed = pools.run(press(services));
  // Success here says only that the press was accepted; its effect shows up later in the journal.
  ASSERT_TRUE(pressed) << pressed.error().to_string();

  // The run and its announcement are tasks of their own; wait for the announcement (a bounded
  // wait for another thread, not a timing assumption).
  for (int i = 0; i < 2000 && world.journal->all().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world.journal->all(), std::vector<std::string>{"item 1 state 2"});
  // Reads the item back from the database, so the new state is shown to be stored and not just
  // announced.
  auto item = korvel::persistence::SqliteItemRepository().find(handles->writer.lock().connection(), 1);
  // The outer check is for a failed read and the inner one for a missing item; both, and the state
  // check after them, must pass before the id is read.
  ASSERT_TRUE(item && *item);
  ASSERT_TRUE((*item)->state);
  EXPECT_EQ((*item)->state->id, 2);
}

// The press's compile keeps its reads between presses; the state writes of the presses leave them
// kept, and any other write (here a second action in the pressed list) makes the next press read
// and run the list as it is stored now.
TEST_F(Container, APressAfterAnEditOfItsListRunsTheEditedList) {
  auto services = build(pools.runtime.get_executor());
  // Waits up to about 10 seconds (2000 rounds of 5 ms) for at least count lines, then returns the
  // whole journal either way. A missing announcement therefore fails the comparison instead of
  // hanging the test.
  const auto announced = [&](std::size_t count) {
    for (int i = 0; i < 2000 && world.journal->all().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return world.journal->all();
  };
  ASSERT_TRUE(pools.run(press(services)));
  ASSERT_EQ(announced(1).size(), 1u);
  // The second press finds the item in state 2 and moves it on to state 1, so the item is back
  // where it began before the list is edited.
  ASSERT_TRUE(pools.run(press(services)));
  ASSERT_EQ(announced(2), (std::vector<std::string>{"item 1 state 2", "item 1 state 1"}));

  // Goes through the writer handle that the services were built with. The callback has to return a
  // domain Result, so a database error is rewrapped as a DomainError.
  auto added = handles->writer.write([](korvel::domain::DbConnection& db) -> Result<void> {
    auto done = db.execute_script(R"sql(INSERT INTO action (id, uuid, action_list_id, type, "group", position)
                                        VALUES (2, 'a2', 10, 'next-state', 'system', 1))sql");
    if (!done) return std::unexpected(korvel::domain::DomainError::infrastructure(done.error().message()));
    return {};
  });
  ASSERT_TRUE(added) << added.error().to_string();
  ASSERT_TRUE(pools.run(press(services)));
  // The edited list holds two next-state actions, so the third press goes from state 1 to 2 and
  // back to 1, adding two lines to the earlier two. A press that ran the old list would add only
  // one, and the wait for four would run out.
  EXPECT_EQ(announced(4),
            (std::vector<std::string>{"item 1 state 2", "item 1 state 1", "item 1 state 2", "item 1 state 1"}));
}

using HeldReaders = std::vector<korvel::persistence::PooledConnection>;

// Gives the readers back after letting the press go ahead well into its compile; a press waiting for
// a reader on the runtime's one thread would keep this from ever getting there in time.
awaitable<void> give_back(std::shared_ptr<HeldReaders> held) {
  // Each yield gives other tasks on the same thread a turn, so the press can get as far as needing
  // a reader before the readers come back.
  for (int i = 0; i < 100; ++i) co_await korvel::test_support::yield_now();
  held->clear();
}

awaitable<Result<void>> press_while_readers_held(std::shared_ptr<const AppServices> services,
                                                 std::shared_ptr<HeldReaders> held) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // Runs on the press's own executor, and so competes with it for the one thread. Nobody awaits
  // it, which is why it takes over ownership of the held readers.
  boost::asio::co_spawn(executor, give_back(std::move(held)), boost::asio::detached);
  co_return co_await press(std::move(services));
}

class ContainerWithFewReaders : public Container {
 protected:
  // A press that waited for a reader on the runtime thread would fail within this, not hang.
  ContainerWithFewReaders() { pool_options.connection_timeout = std::chrono::milliseconds(2'000); }
};

TEST_F(ContainerWithFewReaders, APressWaitingForAReaderLeavesTheRuntimeFree) {
  // One runtime thread: the readers go back only if the press leaves that thread while it waits.
  boost::asio::thread_pool runtime(1);
  // Only the runtime is the local one-thread pool; blocking work still has the fixture's threads
  // to go to. Declared after the pool, the services are also destroyed before it.
  auto services = build(runtime.get_executor());
  auto held = std::make_shared<HeldReaders>();
  while (auto reader = handles->pool.try_get()) held->push_back(std::move(*reader));
  // If no reader had been taken, the press would never have to wait and the test would prove
  // nothing.
  ASSERT_FALSE(held->empty());

  auto pressing = boost::asio::co_spawn(runtime, press_while_readers_held(services, held), boost::asio::use_future);
  // Drops the test's own share, leaving the readers to the spawned coroutines.
  held.reset();
  // The 20 seconds are well above the 2-second connection timeout, so a press that could not get a
  // reader comes back as an error that the check on its result reports.
  ASSERT_EQ(pressing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Result<void> pressed = pressing.get();
  EXPECT_TRUE(pressed) << pressed.error().to_string();
  for (int i = 0; i < 2000 && world.journal->all().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world.journal->all(), std::vector<std::string>{"item 1 state 2"});
  // The blocking pool is joined first, while the runtime can still take the results its work hands
  // back; the runtime is joined after that.
  pools.blocking.join();
  runtime.join();
}

awaitable<std::optional<korvel::domain::ScalarValue>> resolve_plugin_source(std::shared_ptr<const AppServices> services) {
  auto action_service = co_await services->action_service.lock();
  auto resolver = action_service->deps()->resolvers->get("mixer");
  // The lock is needed only to look up the resolver; releasing it here keeps the service free
  // while the value is being resolved.
  action_service.unlock();
  const korvel::domain::SourceRef source{"mixer", "volume", {}};
  auto value = co_await resolver->resolve(std::nullopt, source);
  co_return value;
}

TEST_F(Container, PluginGroupsAreAnsweredFromTheOneVariableStore) {
  auto services = build(pools.runtime.get_executor());
  // Compares pointers, so an equal copy of the store would not pass.
  EXPECT_EQ(services->variable_store, ports.variable_store);
  services->variable_store->set("mixer", "volume", korvel::domain::JsonValue(42));
  auto value = pools.run(resolve_plugin_source(services));
  ASSERT_TRUE(value);
  // The value is stored as the integer 42 and comes back as the floating-point scalar 42.0. The
  // plugin query port answers nothing, so it cannot be the source of this value.
  EXPECT_EQ(*value, korvel::domain::ScalarValue(42.0));
}

awaitable<Result<korvel::application::services::ClientState>> open_then_read(
    std::shared_ptr<const AppServices> services) {
  {
    auto clients = co_await services->client_service.lock();
    // Named first: GCC 12 destroys temporaries built inside a co_await expression twice.
    korvel::domain::ClientRef client(korvel::domain::ClientRef::Uuid{"c1"});
    korvel::domain::Navigation open(korvel::domain::Navigation::OpenBoard{2});
    // The inner block ends after this step, which releases the client service before the client
    // state service is locked.
    auto moved = co_await clients->navigate(std::move(client), std::move(open), false);
    if (!moved) co_return std::unexpected(moved.error());
  }
  auto client_state = co_await services->client_state_service.lock();
  co_return co_await client_state->get_client_state();
}

TEST_F(Container, TheClientAndClientStateServicesShareOneHistory) {
  // Set before the services are built, so they cannot see the default selection first.
  selection->selection = {1, 1, 1};
  auto services = build(pools.runtime.get_executor());
  auto state = pools.run(open_then_read(services));
  ASSERT_TRUE(state) << state.error().to_string();
  // The move from board 1 to board 2 was made through the client service, yet the client state
  // service reports board 1 as the way back. With separate histories it would know of no earlier
  // board.
  EXPECT_EQ(state->back_board_id, std::optional<std::uint32_t>(1));
}

}  // namespace

namespace {

// The device server's connections never share the first context, which carries what belongs to no
// connection, unless it is the only one.
TEST(ConnectionContexts, AreEveryRuntimeContextButTheFirstUnlessItIsTheOnlyOne) {
  // These contexts are never run; they serve only to give three executors that compare as
  // different.
  boost::asio::io_context first;
  boost::asio::io_context second;
  boost::asio::io_context third;
  const boost::asio::any_io_executor a = first.get_executor();
  const boost::asio::any_io_executor b = second.get_executor();
  const boost::asio::any_io_executor c = third.get_executor();
  struct Case {
    const char* name;
    std::vector<boost::asio::any_io_executor> contexts;
    std::vector<boost::asio::any_io_executor> dealt;
  };
  for (const Case& each : {Case{"one shared context", {}, {}}, Case{"one context", {a}, {a}},
                           Case{"three contexts", {a, b, c}, {b, c}}}) {
    SCOPED_TRACE(each.name);
    // The runtime executor is a in each case, yet with no runtime contexts the expected list is
    // empty and not {a}. With {a, b, c} the first is left out and {b, c} remains; a lone {a} is
    // kept.
    korvel::app_services::Executors executors{.runtime = a, .blocking = a, .runtime_contexts = each.contexts};
    EXPECT_EQ(korvel::app_services::connection_contexts(executors), each.dealt);
  }
}

}  // namespace
