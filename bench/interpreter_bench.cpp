// Running a 10,000-step program without delays (next-state on one item, set-variable on a
// non-persistent variable, a condition, alternating), and the per-step cost of next-state against one
// bare SQLite write transaction that changes the same row, in the same database file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <unistd.h>

#include "application/action_service/interpreter/interpreter.hpp"
#include "persistence/sqlite/connection.hpp"
#include "persistence/sqlite/transaction.hpp"
#include "ratio.hpp"

namespace {

namespace as = korvel::application::action_service;
namespace sqlite = korvel::persistence::sqlite;
using boost::asio::awaitable;
using korvel::domain::Result;
using korvel::domain::ScalarValue;
using korvel::domain::Step;

constexpr std::size_t program_steps = 10'000;

struct Database {
  Database() : path(std::filesystem::temp_directory_path() / ("korvel-interp-bench-" + std::to_string(::getpid()))) {
    connection.emplace(*sqlite::Connection::open(path.string()));
    (void)connection->execute_script(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE item(id INTEGER PRIMARY KEY, state_id INTEGER);"
        "CREATE TABLE state(id INTEGER PRIMARY KEY, item_id INTEGER, uuid TEXT);"
        "INSERT INTO item VALUES (1, 1);"
        "INSERT INTO state VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 1, 'c');");
  }
  ~Database() {
    connection.reset();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ignored);
  }
  std::filesystem::path path;
  std::optional<sqlite::Connection> connection;
};

// The transition as the writer runs it: read the item and its states, write the chosen one, commit.
class SqliteTransitions final : public as::StateTransitions {
 public:
  explicit SqliteTransitions(sqlite::Connection& connection) : connection_(connection) {}

  Result<std::optional<korvel::domain::Item>> transition(std::int32_t item_id, const as::StateChooser& choose) override {
    auto tx = sqlite::Transaction::begin(connection_, sqlite::TransactionBehavior::immediate);
    auto find = connection_.prepare("SELECT state_id FROM item WHERE id = ?1");
    (void)find->bind_i32(1, item_id);
    auto current = find->fetch_optional<std::int32_t>();
    korvel::domain::Item item;
    item.id = item_id;
    if (*current) item.state = korvel::domain::StateSnapshot{.id = std::get<0>(**current)};
    auto list = connection_.prepare("SELECT id, uuid FROM state WHERE item_id = ?1 ORDER BY id");
    (void)list->bind_i32(1, item_id);
    std::vector<korvel::domain::State> states;
    const auto rows = list->fetch_all<std::int32_t, std::string>();
    for (const auto& [id, uuid] : *rows) {
      korvel::domain::State state;
      state.id = id;
      state.uuid = uuid;
      states.push_back(std::move(state));
    }
    const auto chosen = choose(*current ? &item : nullptr, states);
    if (!chosen) return std::optional<korvel::domain::Item>{};
    auto write = connection_.prepare("UPDATE item SET state_id = ?1 WHERE id = ?2");
    (void)write->bind_i32(1, chosen->id);
    (void)write->bind_i32(2, item_id);
    (void)write->execute();
    (void)tx->commit();
    item.state = korvel::domain::StateSnapshot::from_state(*chosen);
    return std::optional<korvel::domain::Item>(item);
  }

 private:
  sqlite::Connection& connection_;
};

class QuietBroadcaster final : public korvel::domain::EventBroadcaster {
 public:
  awaitable<Result<void>> item_state_changed(const korvel::domain::Item&) override { co_return Result<void>{}; }
  awaitable<Result<void>> item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override { co_return Result<void>{}; }
  awaitable<Result<void>> clients_changed() override { co_return Result<void>{}; }
  awaitable<Result<void>> profile_changed(std::uint32_t) override { co_return Result<void>{}; }
  awaitable<Result<void>> current_state_changed(std::string) override { co_return Result<void>{}; }
  awaitable<Result<void>> client_deleted(std::string) override { co_return Result<void>{}; }
  awaitable<Result<void>> variable_updated(const korvel::domain::Variable&) override { co_return Result<void>{}; }
  awaitable<Result<void>> variable_deleted(std::string) override { co_return Result<void>{}; }
};

// A non-persistent variable: only the in-memory value changes.
class MemoryVariables final : public as::RunVariables {
 public:
  awaitable<Result<void>> set_value(std::string, ScalarValue value) override {
    value_ = std::move(value);
    co_return Result<void>{};
  }
  awaitable<Result<void>> set_value_with(std::string, as::VariableDecision decide) override {
    if (auto decided = decide(value_)) value_ = std::move(*decided);
    co_return Result<void>{};
  }

 private:
  std::optional<ScalarValue> value_{ScalarValue(0.0)};
};

class NoUsage final : public korvel::domain::UsagePort {
 public:
  void record(korvel::domain::UsageEvent) override {}
};

std::vector<Step> mixed_program() {
  using korvel::domain::Condition;
  const Condition holds{Condition::Predicate{
      korvel::domain::SourceRef{"params", "n", korvel::domain::JsonValue::object(), korvel::domain::SourceKind::Run, {}},
      korvel::domain::ComparisonOp::Gt, {1.0}}};
  std::vector<Step> steps;
  for (std::size_t i = 0; steps.size() < program_steps; ++i) {
    steps.emplace_back(Step::AdvanceState{});
    steps.emplace_back(Step::SetVariable{"v", {ScalarValue(static_cast<double>(i))}});
    steps.emplace_back(Step::IfElse{holds, {}, {}});
  }
  steps.resize(program_steps, Step::AdvanceState{});
  return steps;
}

awaitable<void> run_program(std::shared_ptr<const as::interpreter::RunDeps> deps, const std::vector<Step>& steps,
                            korvel::domain::RunStore& store) {
  const as::interpreter::RunContext context{1, std::move(deps), nullptr, &store};
  co_await as::interpreter::Interpreter::run_steps(context, steps);
}

void run_steps(benchmark::State& state, const std::vector<Step>& steps) {
  Database db;
  boost::asio::io_context io;
  auto deps = std::make_shared<as::interpreter::RunDeps>();
  deps->states = std::make_shared<SqliteTransitions>(*db.connection);
  deps->variables = std::make_shared<MemoryVariables>();
  deps->notifier = std::make_shared<korvel::application::Notifier>(std::make_shared<QuietBroadcaster>(), io.get_executor());
  deps->usage = std::make_shared<NoUsage>();
  korvel::domain::RunStore store;
  store.set("params", "", "n", ScalarValue(2.0));
  for (auto _ : state) {
    boost::asio::co_spawn(io, run_program(deps, steps, store), boost::asio::detached);
    io.restart();
    io.run();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps.size()));
}

void BM_MixedProgram(benchmark::State& state) {
  static const std::vector<Step> steps = mixed_program();
  run_steps(state, steps);
}
BENCHMARK(BM_MixedProgram)->Unit(benchmark::kMillisecond);

// Per step: one next-state step of a run.
void BM_NextStateStep(benchmark::State& state) {
  static const std::vector<Step> steps(1, Step::AdvanceState{});
  run_steps(state, steps);
}
BENCHMARK(BM_NextStateStep);

// One bare write transaction changing the same row.
void BM_BareWriteTransaction(benchmark::State& state) {
  Database db;
  std::int32_t next = 1;
  for (auto _ : state) {
    auto tx = sqlite::Transaction::begin(*db.connection, sqlite::TransactionBehavior::immediate);
    auto write = db.connection->prepare("UPDATE item SET state_id = ?1 WHERE id = 1");
    (void)write->bind_i32(1, next = next % 3 + 1);
    (void)write->execute();
    (void)tx->commit();
  }
}
BENCHMARK(BM_BareWriteTransaction);

}  // namespace

KORVEL_BENCH_RATIO("next-state step against a bare write transaction", "BM_NextStateStep", "BM_BareWriteTransaction");
KORVEL_BENCH_MAIN();
