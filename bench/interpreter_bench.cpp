// Running a 10,000-step program without delays (next-state on one item, set-variable on a
// non-persistent variable, a condition, alternating) on a migrated database, through the item state
// transitions and the variable service that the program uses; and the per-step cost of next-state
// against one bare SQLite write transaction that changes the same row, in the same database file.
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "application/action_service/interpreter/interpreter.hpp"
#include "application/services/variable_service.hpp"
#include "deck_database.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/item_transactions.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "persistence/transactions/writer_variable_writes.hpp"
#include "prepared.hpp"
#include "ratio.hpp"
#include "test_support/quiet_ports.hpp"

namespace {

namespace as = korvel::application::action_service;
namespace domain = korvel::domain;
namespace persistence = korvel::persistence;
namespace services = korvel::application::services;
namespace tx = korvel::persistence::transactions;
using boost::asio::awaitable;
using domain::Result;
using domain::ScalarValue;
using domain::Step;
using persistence::sqlite::Connection;

// Not a multiple of three, so the three-step pattern of mixed_program is cut off inside its last
// round.
constexpr std::size_t program_steps = 10'000;
// Steps per iteration of the per-step pair, and write transactions per iteration of its baseline.
constexpr std::size_t steps_per_batch = 1'000;

using korvel::bench::die;

// Each event completes at once with success, so a state change or variable write that is announced
// during a run pays for the announcement itself but not for any device or socket.
class QuietBroadcaster final : public domain::EventBroadcaster {
 public:
  awaitable<Result<void>> item_state_changed(const domain::Item&) override { co_return Result<void>{}; }
  awaitable<Result<void>> item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override { co_return Result<void>{}; }
  awaitable<Result<void>> clients_changed() override { co_return Result<void>{}; }
  awaitable<Result<void>> profile_changed(std::uint32_t) override { co_return Result<void>{}; }
  awaitable<Result<void>> current_state_changed(std::string) override { co_return Result<void>{}; }
  awaitable<Result<void>> client_deleted(std::string) override { co_return Result<void>{}; }
  awaitable<Result<void>> variable_updated(const domain::Variable&) override { co_return Result<void>{}; }
  awaitable<Result<void>> variable_deleted(std::string) override { co_return Result<void>{}; }
};

// A migrated database holding one item with three states (each with title, icon and colour), a
// non-persistent number variable, and the services a run reaches them through.
struct Fixture {
  // The order matters: the item must be saved before read_documents() uses item_id, and both
  // states and variable_uuid must be set before a benchmark builds its program from them.
  Fixture() {
    save_item();

    states = std::make_shared<tx::WriterItemStates>(handles->writer);
    auto writes = std::make_shared<tx::WriterVariableWrites>(handles->writer, variable_repo);
    auto made = writes->create_variable("Counter", domain::VariableType::Number, false, ScalarValue(0.0));
    if (!made) die(made.error().to_string());
    variable_uuid = made->uuid;
    // The service reads through the pool on the one blocking thread and writes through the same
    // writer as the item states. Its notifier runs on io, the context that run_steps drives.
    auto service = std::make_shared<services::VariableService>(
        variable_repo, std::make_shared<persistence::PooledReadConnections>(handles->pool, blocking.get_executor()),
        writes, korvel::application::Notifier(broadcaster, io.get_executor()));
    variables = std::make_shared<services::VariableAccess>(service, std::make_shared<korvel::support::async::AsyncMutex>());
    // Comes last because it steps the saved item through its states with the transitions built
    // above.
    read_documents();
  }
  // Waits for the blocking thread first, so no read still running there can meet a service that is
  // being taken down.
  ~Fixture() {
    blocking.join();
    variables.reset();
    states.reset();
  }

  // Saves the item through the ordinary item transaction, so its rows have the shape that the
  // state transitions expect. The local repositories serve this one write only; item_repo and
  // state_repo are members.
  void save_item() {
    tx::ItemInput item;
    item.board_id = 1;
    for (int s = 0; s < 3; ++s) item.states.push_back(korvel::bench::styled_state());
    persistence::SqliteTriggerRepository triggers;
    persistence::SqliteEventRepository events;
    persistence::SqliteEventSourceRepository sources;
    persistence::SqliteActionRepository actions;
    persistence::SqliteActionListRepository lists;
    persistence::SqliteActionChildListRepository children;
    persistence::SqliteTitleRepository titles;
    persistence::SqliteIconRepository icons;
    persistence::SqliteColorRepository colors;
    korvel::bench::NoFiles files;
    const tx::ItemTransactions items{
        tx::ItemRepositories{*item_repo, *state_repo, triggers, events, sources, {actions, lists, children}, titles,
                             icons, colors},
        files};
    auto saved = handles->writer.write([&](Connection& db) { return items.save_item(db, item); });
    // The write's own outcome and the value inside it can each be missing, and both are checked
    // before the id is read through them.
    if (!saved || !*saved) die("item save");
    item_id = (*saved)->id;
  }

  // The item's state column as each of its states makes it, for the hand-written baseline.
  void read_documents() {
    // The writer's guard is a temporary that ends with this statement. It has to be gone before
    // the loop, where set_state_blocking works on the same writer.
    auto listed = state_repo->list_by_item(handles->writer.lock().connection(), item_id);
    if (!listed || listed->size() != 3) die("states");
    for (const auto& state : *listed) {
      if (!states->set_state_blocking(item_id, state.id)) die("set state");
      // Taken after the transition and released at the end of the pass, so the next pass's
      // transition finds the writer free.
      auto guard = handles->writer.lock();
      auto read = guard->prepare("SELECT state FROM item WHERE id = ?1");
      if (!read || !read->bind_i32(1, item_id)) die("read state");
      auto row = read->fetch_optional<std::string>();
      // The row comes as a result around an optional around a one-column tuple, which is why two
      // checks precede the double dereference.
      if (!row || !*row) die("state column");
      documents.push_back(std::get<0>(**row));
    }
  }

  // Members are destroyed in reverse order, so the database declared first outlives the contexts,
  // repositories and services below it. The handles reference points into it and must follow it.
  korvel::bench::DeckDatabase database{"interpreter"};
  std::unique_ptr<persistence::DbHandles>& handles = database.handles;
  boost::asio::io_context io;
  boost::asio::thread_pool blocking{1};
  std::shared_ptr<persistence::SqliteItemRepository> item_repo = std::make_shared<persistence::SqliteItemRepository>();
  std::shared_ptr<persistence::SqliteStateRepository> state_repo =
      std::make_shared<persistence::SqliteStateRepository>();
  std::shared_ptr<persistence::SqliteVariableRepository> variable_repo =
      std::make_shared<persistence::SqliteVariableRepository>();
  std::shared_ptr<QuietBroadcaster> broadcaster = std::make_shared<QuietBroadcaster>();
  std::shared_ptr<tx::WriterItemStates> states;
  std::shared_ptr<services::VariableAccess> variables;
  std::int32_t item_id = 0;
  std::string variable_uuid;
  std::vector<std::string> documents;
};

// Built on first use and then shared by all three benchmarks, so the item and the variable keep
// whatever state the previous benchmark left them in.
Fixture& fixture() {
  static Fixture f;
  return f;
}

std::vector<Step> mixed_program(const std::string& variable_uuid) {
  using domain::Condition;
  // Compares the run value "n" with 1. run_steps stores 2 under that name, so 2 > 1 holds on each
  // pass; both branches are empty, which leaves only the evaluation of the condition to be paid
  // for.
  const Condition holds{Condition::Predicate{
      domain::SourceRef{"params", "n", domain::JsonValue::object(), domain::SourceKind::Run, {}},
      domain::ComparisonOp::Gt, {1.0}}};
  std::vector<Step> steps;
  for (std::size_t i = 0; steps.size() < program_steps; ++i) {
    steps.emplace_back(Step::AdvanceState{});
    // The values rise by one from 0, so no two successive writes within a run store the same
    // number.
    steps.emplace_back(Step::SetVariable{variable_uuid, {ScalarValue(static_cast<double>(i))}});
    steps.emplace_back(Step::IfElse{holds, {}, {}});
  }
  // Only ever shortens: 3,333 rounds give 9,999 steps, one more round gives 10,002, and the last
  // two are dropped. That leaves 3,334 next-state steps, 3,333 variable writes and 3,333
  // conditions.
  steps.resize(program_steps, Step::AdvanceState{});
  return steps;
}

// The coroutine owns its share of deps but only refers to steps and store, so both must live until
// it ends. run_steps ensures this by running io dry before an iteration is over.
awaitable<void> run_program(std::shared_ptr<const as::interpreter::RunDeps> deps, std::int32_t item_id,
                            const std::vector<Step>& steps, domain::RunStore& store) {
  const as::interpreter::RunContext context{item_id, std::move(deps), nullptr, &store};
  co_await as::interpreter::Interpreter::run_steps(context, steps);
}

void run_steps(benchmark::State& state, const std::vector<Step>& steps) {
  auto& f = fixture();
  auto deps = std::make_shared<as::interpreter::RunDeps>();
  deps->states = f.states;
  deps->variables = f.variables;
  deps->resolvers = std::make_shared<services::ValueResolverRegistry>();
  deps->notifier = std::make_shared<korvel::application::Notifier>(f.broadcaster, f.io.get_executor());
  deps->usage = std::make_shared<korvel::test_support::NoUsage>();
  domain::RunStore store;
  store.set("params", "", "n", ScalarValue(2.0));
  for (auto _ : state) {
    boost::asio::co_spawn(f.io, run_program(deps, f.item_id, steps, store), boost::asio::detached);
    // A context whose run() has returned for lack of work stays stopped; without the restart, each
    // later iteration would return at once and execute no step.
    f.io.restart();
    // Returns when nothing is left on io, so whatever the notifier posts there during the program
    // is part of the measured time too.
    f.io.run();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps.size()));
}

// Steps per second of the whole program.
void BM_MixedProgram(benchmark::State& state) {
  // Static because the benchmark library calls this function several times while it settles the
  // iteration count and for each repetition; the program is built only once.
  static const std::vector<Step> steps = mixed_program(fixture().variable_uuid);
  run_steps(state, steps);
}
BENCHMARK(BM_MixedProgram)->Unit(benchmark::kMillisecond);

// Next-state steps of one run, a batch per iteration.
void BM_NextStateSteps(benchmark::State& state) {
  static const std::vector<Step> steps(steps_per_batch, Step::AdvanceState{});
  run_steps(state, steps);
}
BENCHMARK(BM_NextStateSteps)->Unit(benchmark::kMillisecond);

// As many bare write transactions, each writing the item's next state document into its row:
// BEGIN, one UPDATE, COMMIT, prepared once on the raw SQLite API.
void BM_BareWriteTransactions(benchmark::State& state) {
  auto& f = fixture();
  // Held for the whole benchmark, since the statements below work directly on this connection's
  // handle. They are declared after the guard and so are finalized before it is released.
  auto guard = f.handles->writer.lock();
  sqlite3* db = guard.connection().handle();
  korvel::bench::Prepared begin(db, "BEGIN");
  korvel::bench::Prepared update(db, "UPDATE item SET state = ?1 WHERE id = ?2");
  korvel::bench::Prepared commit(db, "COMMIT");
  // Walks the documents in the order 0, 1, 2, 0, so the row moves through the item's states as it
  // does under next-state.
  std::size_t next = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < steps_per_batch; ++i) {
      if (sqlite3_step(begin.start()) != SQLITE_DONE) die("BEGIN");
      const std::string& document = f.documents[next];
      next = (next + 1) % f.documents.size();
      sqlite3_stmt* s = update.start();
      // SQLITE_STATIC makes SQLite use the text in place without copying it. That holds here
      // because documents is not changed after the fixture is built.
      sqlite3_bind_text(s, 1, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
      sqlite3_bind_int(s, 2, f.item_id);
      if (sqlite3_step(s) != SQLITE_DONE) die("UPDATE");
      // Committing inside the inner loop makes each update a transaction of its own; one commit
      // per batch would spread its cost over 1,000 updates.
      if (sqlite3_step(commit.start()) != SQLITE_DONE) die("COMMIT");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps_per_batch));
}
BENCHMARK(BM_BareWriteTransactions)->Unit(benchmark::kMillisecond);

}  // namespace

// One iteration is 1,000 steps on one side and 1,000 transactions on the other, so the ratio of
// iteration times is also the ratio per step.
KORVEL_BENCH_RATIO("next-state step against a bare write transaction", "BM_NextStateSteps",
                   "BM_BareWriteTransactions", korvel::bench::at_most(1.5));
KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=9", "--benchmark_min_time=0.2");
