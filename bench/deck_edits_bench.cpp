// The deck editing services against the work they wrap. Saving a 15-state item (2 triggers of 5
// actions) through the item service, with its usage count and announcement, against its transaction
// run through DbWriter::write alone. Both sides run the same body through the same writer, so the
// figure is the cost of the service's wrapper only (lock, pooled read, usage, announcement), not a
// floor of the save: the floor of the save is the hand-written statements of the transactions
// benchmark. And listing 1,000 variables through the variable service (current
// values, sorted by name ignoring case) against the repository's list on a pooled connection.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>

#include "application/notifier.hpp"
#include "application/services/item_service.hpp"
#include "application/services/variable_service.hpp"
#include "deck_database.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/writer_item_writes.hpp"
#include "persistence/transactions/writer_variable_writes.hpp"
#include "ratio.hpp"
#include "support/uuid.hpp"
#include "test_support/quiet_ports.hpp"

namespace {

namespace domain = korvel::domain;
namespace persistence = korvel::persistence;
namespace tx = korvel::persistence::transactions;
namespace svc = korvel::application::services;
using korvel::bench::die;
using boost::asio::awaitable;

// Each announcement is a coroutine that succeeds at once without sending anything, so the service
// benchmarks pay for reaching the broadcaster but not for any delivery.
class QuietBroadcaster final : public domain::EventBroadcaster {
 public:
  using Done = awaitable<domain::Result<void>>;
  Done item_state_changed(const domain::Item&) override { co_return domain::Result<void>{}; }
  Done item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override { co_return domain::Result<void>{}; }
  Done clients_changed() override { co_return domain::Result<void>{}; }
  Done profile_changed(std::uint32_t) override { co_return domain::Result<void>{}; }
  Done current_state_changed(std::string) override { co_return domain::Result<void>{}; }
  Done client_deleted(std::string) override { co_return domain::Result<void>{}; }
  Done variable_updated(const domain::Variable&) override { co_return domain::Result<void>{}; }
  Done variable_deleted(std::string) override { co_return domain::Result<void>{}; }
};

// Runs one service call to its end on the benchmark's thread.
template <class T>
T run(boost::asio::io_context& context, awaitable<T> task) {
  // Stays empty until the completion handler runs, which is how a task that never completed is
  // told apart below. The handler writes to this local by reference, which holds because
  // `context.run()` returns before the function does.
  std::optional<T> result;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) die("the task threw");
    result.emplace(std::move(value));
  });
  // A context that has run out of work stays stopped, and `run()` would then return at once.
  // Without the restart, the second call on the same context would end with "the task did not
  // finish".
  context.restart();
  // Returns only when the context has no work left, so anything else queued on it during the call,
  // not just the task, is run here and counted in the timing.
  context.run();
  if (!result) die("the task did not finish");
  return std::move(*result);
}

struct Fixture {
  // The body runs after all the members below have been initialised, so it can already use the
  // writer, the repositories and the notifier. Only `item` and `variables` are still to be filled.
  Fixture() {
    domain::ItemInput first;
    first.board_id = 1;
    for (int s = 0; s < 15; ++s) first.states.push_back(korvel::bench::styled_state());
    // Two triggers of five delay actions each, ten actions in all. None of the rows has an id yet,
    // so this input describes a new item.
    for (const char* kind : {"press", "release"}) {
      domain::TriggerInput trigger;
      trigger.type = kind;
      for (int a = 0; a < 5; ++a) {
        domain::EditedAction action;
        action.uuid = korvel::support::new_uuid_v4();
        action.kind = "delay";
        action.group = "system";
        action.settings = "{\"ms\":10}";
        trigger.actions.push_back(std::move(action));
      }
      first.triggers.push_back(std::move(trigger));
    }
    // Saved through the writer directly, not through the service. The result has two layers, an
    // error or an empty value, and either one ends the run.
    auto saved = writes->set_item(first, {});
    if (!saved || !*saved) die("first save");
    // Every later save names the stored rows by id, as the editor does.
    auto stored = handles->writer.write([&](domain::DbConnection& db) { return item_repo.find_details(db, (*saved)->id); });
    if (!stored || !*stored) die("read back");
    item = first;
    item.id = (*stored)->id;
    // Ids are matched by index, so this relies on the details coming back with the states,
    // triggers and actions in the order in which they were given.
    for (std::size_t i = 0; i < item.states.size(); ++i) item.states[i].id = (*stored)->states[i].id;
    for (std::size_t t = 0; t < item.triggers.size(); ++t) {
      item.triggers[t].id = (*stored)->triggers[t].id;
      for (std::size_t a = 0; a < item.triggers[t].actions.size(); ++a)
        item.triggers[t].actions[a].id = (*stored)->triggers[t].actions[a].id;
    }

    auto variable_writes = std::make_shared<tx::WriterVariableWrites>(handles->writer, variable_rows);
    for (int v = 0; v < 1000; ++v) {
      // 7919 shares no factor with 1000, so the numbers 0 to 999 each come up exactly once, out of
      // order: `v` = 1, 2, 3 gives 919, 838, 757. The names are therefore distinct, and the
      // service's sort by name does not get rows already stored in name order.
      auto made = variable_writes->create_variable("Variable " + std::to_string((v * 7919) % 1000),
                                                   domain::VariableType::Number, false, domain::ScalarValue(1.0 * v));
      if (!made) die(made.error().to_string());
    }
    // Made last because it needs `variable_writes`, which exists only in this body; until here the
    // pointer is null.
    variables = std::make_unique<svc::VariableService>(variable_rows, reads, variable_writes, notifier);
  }

  // Has to stay the first member. The ones below are built from its writer and pool, and since
  // members are destroyed in reverse order, its folder is removed only after they are gone.
  korvel::bench::DeckDatabase database{"deck-edits"};
  // A shorthand for the database's own pointer; it owns nothing.
  std::unique_ptr<persistence::DbHandles>& handles = database.handles;
  boost::asio::io_context context;
  // A single thread, apart from the benchmark's own, whose executor is given to the pooled reads.
  boost::asio::thread_pool blocking{1};
  // Shares the context that `run` drives, so whatever the notifier queues there is carried out
  // inside a service call's `run`.
  korvel::application::Notifier notifier{std::make_shared<QuietBroadcaster>(), context.get_executor()};
  std::shared_ptr<domain::ReadConnections> reads =
      std::make_shared<persistence::PooledReadConnections>(handles->pool, blocking.get_executor());
  // Built on the same `DbWriter` that the direct benchmark calls, so both sides of the save
  // comparison go through one writer.
  std::shared_ptr<tx::WriterItemWrites> writes =
      std::make_shared<tx::WriterItemWrites>(handles->writer, std::make_shared<korvel::bench::NoFiles>());
  std::shared_ptr<const persistence::SqliteItemRepository> items =
      std::make_shared<persistence::SqliteItemRepository>();
  persistence::SqliteItemRepository item_repo;
  svc::ItemService service{items, reads, writes, std::make_shared<korvel::test_support::NoUsage>(), notifier,
                           std::make_shared<persistence::SqliteVariableRepository>()};
  // The input for both save benchmarks, with its ids filled in by the constructor. Both sides
  // therefore save the same content to the same rows.
  domain::ItemInput item;

  // The same transaction body the writer runs for the service.
  persistence::SqliteStateRepository state_repo;
  persistence::SqliteTriggerRepository trigger_repo;
  persistence::SqliteEventRepository event_repo;
  persistence::SqliteEventSourceRepository source_repo;
  persistence::SqliteActionRepository action_repo;
  persistence::SqliteActionListRepository list_repo;
  persistence::SqliteActionChildListRepository child_repo;
  persistence::SqliteTitleRepository titles;
  persistence::SqliteIconRepository icons;
  persistence::SqliteColorRepository colors;
  korvel::bench::NoFiles files;
  // Declared after the repositories and `files`, because its initialiser names them and members
  // are initialised in declaration order.
  tx::ItemTransactions transactions{tx::ItemRepositories{item_repo,
                                                         state_repo,
                                                         trigger_repo,
                                                         event_repo,
                                                         source_repo,
                                                         {action_repo, list_repo, child_repo},
                                                         titles,
                                                         icons,
                                                         colors},
                                    files};

  std::shared_ptr<const persistence::SqliteVariableRepository> variable_rows =
      std::make_shared<persistence::SqliteVariableRepository>();
  std::unique_ptr<svc::VariableService> variables;
};

Fixture& fixture() {
  // Built once, on the first call and outside any timed loop. The four benchmarks share it, so
  // changing the stored item or the number of variables affects more than one figure.
  static Fixture f;
  return f;
}

void BM_SetItemThroughService(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // The time includes starting the coroutine and restarting the context, which the direct
    // benchmark below does not have; this too is part of the wrapper's cost.
    auto saved = run(f.context, f.service.set_item(f.item));
    if (!saved) die(saved.error().to_string());
  }
}

void BM_SetItemSameTxThroughWriter(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Runs on the calling thread with no coroutine. The check after it stops the run on an error,
    // so a save that failed early cannot pass for a fast one.
    auto saved = f.handles->writer.write([&](domain::DbConnection& db) { return f.transactions.set_item_tx(db, f.item); });
    if (!saved) die(saved.error().to_string());
  }
}

void BM_GetVariablesThroughService(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto listed = run(f.context, f.variables->get_variables());
    // The count has to match the constructor's loop. It makes sure that both listing benchmarks
    // handled the full set of variables.
    if (!listed || listed->size() != 1000) die("variables");
    benchmark::DoNotOptimize(listed);
  }
}

void BM_ListVariablesFromRepository(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // The connection is taken inside the loop, so the cost of getting it from the pool counts on
    // this side as well.
    auto db = f.handles->pool.get();
    if (!db) die("pool");
    auto listed = f.variable_rows->list(db->connection());
    if (!listed || listed->size() != 1000) die("variables");
    benchmark::DoNotOptimize(listed);
  }
}

BENCHMARK(BM_SetItemThroughService)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetItemSameTxThroughWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetVariablesThroughService)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListVariablesFromRepository)->Unit(benchmark::kMicrosecond);

// With no target, the ratio is told but not judged, and the same holds for the variables below.
// The names have to match the functions registered above.
KORVEL_BENCH_RATIO("set item: the item service's wrapper over its own transaction", "BM_SetItemThroughService",
                   "BM_SetItemSameTxThroughWriter", korvel::bench::no_target());
KORVEL_BENCH_RATIO("get variables through the service", "BM_GetVariablesThroughService",
                   "BM_ListVariablesFromRepository", korvel::bench::no_target());

}  // namespace

// Each benchmark is repeated five times by default, which shows how far the figures vary between
// runs.
KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=5");
