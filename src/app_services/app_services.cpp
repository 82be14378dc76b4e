/*
 * Wires repositories, transaction writers and ports into the one AppServices container. Inside
 * create the order follows the dependencies: history and deck writes, the client state service and
 * the port over it, the profile, client and board services, then variables, the action service,
 * and last the event and routine services that are handed the action service. Parts that must
 * agree, such as the history, the notifier and the variable mutex, are made once and passed on. A
 * wrapper, where one is given, replaces its part before anything else receives that part.
 */
#include "app_services/app_services.hpp"

#include <utility>

#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/compiler/kept_source.hpp"
#include "application/action_service/compiler/repository_source.hpp"
#include "application/action_service/run_adapters.hpp"
#include "application/client_navigation/desktop_navigator.hpp"
#include "application/client_navigation/history.hpp"
#include "platform/profile_archive_files.hpp"
#include "application/services/item_state_resolver.hpp"
#include "application/services/plugin_source_resolver.hpp"
#include "application/services/system_resolver.hpp"
#include "application/services/value_resolver.hpp"
#include "application/services/variable_resolver.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/action_tree.hpp"
#include "persistence/transactions/history.hpp"
#include "persistence/transactions/profile_import.hpp"
#include "persistence/transactions/writer_board_writes.hpp"
#include "persistence/transactions/writer_deck_writes.hpp"
#include "persistence/transactions/writer_event_writes.hpp"
#include "persistence/transactions/writer_item_writes.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "persistence/transactions/writer_plugin_settings_writes.hpp"
#include "persistence/transactions/writer_profile_client_edits.hpp"
#include "persistence/transactions/writer_routine_writes.hpp"
#include "persistence/transactions/writer_variable_writes.hpp"

namespace korvel::app_services {

namespace {

namespace app = application;
namespace as = application::action_service;
namespace svc = application::services;
namespace db = persistence;

// The repositories the compiler reads, kept alive by every source made from them. The SQLite
// repositories hold no state, so one set serves every compilation.
struct CompilerRows {
  db::SqliteTriggerRepository triggers;
  db::SqliteActionRepository actions;
  db::SqliteActionChildListRepository child_lists;
  db::SqliteItemRepository items;
  db::SqliteStateRepository states;
  db::SqliteBoardRepository boards;
  db::SqliteProfileRepository profiles;
  db::SqliteRoutineRepository routines;
  db::SqliteRoutineParamRepository routine_params;

  // Passed by position, so the order here has to follow what CompilerRepositories expects, not the
  // order that reads best.
  as::compiler::CompilerRepositories refs() const {
    return {triggers, actions, child_lists, items, states, boards, profiles, routines, routine_params};
  }
};

}  // namespace

// The rows are made once for each call of this function and captured by the function it returns,
// so all sources opened through that function share them. A source gets them twice, as the
// references it reads through and as the owner that keeps those references valid, and can
// therefore outlive the function that opened it. The connection stays the caller's.
as::compiler::OpenSource stored_compiler_sources() {
  auto rows = std::make_shared<CompilerRows>();
  return [rows](domain::DbConnection& db) -> std::unique_ptr<as::compiler::CompilerSource> {
    return std::make_unique<as::compiler::RepositorySource>(rows->refs(), db, rows);
  };
}

namespace {

// Builds the lookup that action runs use for values. The registry is handed out as const, so every
// resolver has to be registered here, before the return. Variables go through VariableAccess and
// not the bare service, so that a lookup takes the variable mutex.
std::shared_ptr<const svc::ValueResolverRegistry> build_resolvers(const app::AppPorts& ports,
                                                                  std::shared_ptr<domain::ReadConnections> reads,
                                                                  std::shared_ptr<svc::VariableAccess> variables) {
  auto registry = std::make_shared<svc::ValueResolverRegistry>();
  registry->register_resolver(
      std::make_shared<svc::ItemStateResolver>(std::make_shared<db::SqliteItemRepository>(), std::move(reads)));
  registry->register_resolver(std::make_shared<svc::SystemResolver>(ports.system_query, ports.audio));
  registry->register_resolver(std::make_shared<svc::VariableResolver>(std::move(variables)));
  // Every group that is not one of ours names a plugin.
  registry->set_fallback(
      std::make_shared<svc::PluginSourceResolver>(ports.variable_store, ports.plugin_query, ports.plugin_catalog));
  return registry;
}

}  // namespace

// Filled by position: a new repository has to be put at the same place here and in
// TransferRepositories. Each call makes a fresh set.
svc::TransferRepositories stored_transfer_repositories() {
  return {std::make_shared<const db::SqliteProfileRepository>(),
          std::make_shared<const db::SqliteBoardRepository>(),
          std::make_shared<const db::SqliteItemRepository>(),
          std::make_shared<const db::SqliteStateRepository>(),
          std::make_shared<const db::SqliteTitleRepository>(),
          std::make_shared<const db::SqliteIconRepository>(),
          std::make_shared<const db::SqliteColorRepository>(),
          std::make_shared<const db::SqliteTriggerRepository>(),
          std::make_shared<const db::SqliteEventRepository>(),
          std::make_shared<const db::SqliteEventSourceRepository>(),
          std::make_shared<const db::SqliteActionRepository>(),
          std::make_shared<const db::SqliteActionListRepository>(),
          std::make_shared<const db::SqliteActionChildListRepository>(),
          std::make_shared<const db::SqliteRoutineRepository>(),
          std::make_shared<const db::SqliteVariableRepository>()};
}

// The wrappers are called during this call and not kept, so the reference may name a temporary, as
// the default argument does. The pool, the writer and the ports come by value and are copied into
// the parts that need them.
std::shared_ptr<const AppServices> AppServices::create(db::DbPool pool, db::DbWriter writer, app::AppPorts ports,
                                                       Executors executors, const PathWrappers& wrappers) {
  // The pooled reads that most services share, with the blocking executor to run on. The pool is
  // copied, not moved, because the compile reads further down need it again.
  auto reads = std::make_shared<db::PooledReadConnections>(pool, executors.blocking);
  app::Notifier notifier(ports.broadcaster, executors.runtime);

  auto clients = std::make_shared<const db::SqliteClientRepository>();
  auto profiles = std::make_shared<const db::SqliteProfileRepository>();
  auto boards = std::make_shared<const db::SqliteBoardRepository>();
  auto items = std::make_shared<const db::SqliteItemRepository>();

  // One history for the whole program: every service that moves devices sees the same one.
  auto history = std::make_shared<app::client_navigation::NavigationHistory>();
  // Held as the domain interface, not the concrete writer, so that a wrapper's result can take its
  // place.
  std::shared_ptr<domain::DeckWrites> deck_writes = std::make_shared<db::transactions::WriterDeckWrites>(
      writer, db::transactions::share_board_history(history));
  // Has to happen before navigation and the profile service receive deck_writes. Either would
  // otherwise keep the bare writer, and its writes would go past the wrapper.
  if (wrappers.deck_writes) deck_writes = wrappers.deck_writes(std::move(deck_writes));
  auto navigation = std::make_shared<const app::client_navigation::NavigationContext>(
      app::client_navigation::NavigationContext{history, deck_writes});

  // Built ahead of the profile, client and board services because they reach it through the port
  // made next. It is given repositories and none of those services, which keeps the locking
  // one-way.
  auto client_state = support::async::make_locked<svc::ClientStateService>(clients, profiles, boards, navigation,
                                                                           reads, ports.selection, notifier);
  // A caller coming through this port already holds its own service's lock and then waits for the
  // client state's. The client state service must therefore never call back into the profile,
  // client or board service, or the two would wait for each other.
  auto client_state_port = std::make_shared<svc::LockedClientState>(client_state);
  auto board_writes = std::make_shared<db::transactions::WriterBoardWrites>(
      writer, db::transactions::share_board_history(history));
  auto profile_client_edits = std::make_shared<db::transactions::WriterProfileClientEdits>(
      writer, db::transactions::share_board_history(history));
  // Given to the profile service and also kept in the container, so that stopping it from outside
  // stops the same removal that the service feeds.
  auto profile_removal = svc::ProfileRemoval::create(profile_client_edits, executors.blocking);
  auto profile_service = support::async::make_locked<svc::ProfileService>(
      profiles, reads, deck_writes, svc::ProfileSettingsEditing{board_writes, notifier},
      svc::ProfileEditing{profile_client_edits, profile_removal, client_state_port, notifier});
  auto client_service = support::async::make_locked<svc::ClientService>(
      clients, boards, items, client_state_port, reads, notifier, ports.presence, navigation, profile_client_edits);
  auto board_service = support::async::make_locked<svc::BoardService>(
      boards, items, profiles, reads, svc::BoardEditing{board_writes, client_state_port, ports.usage, notifier});

  // Services that need only the stored variable rows take this repository instead of the variable
  // service, and so do not wait for the variable mutex.
  auto variable_rows = std::make_shared<const db::SqliteVariableRepository>();
  auto item_service = support::async::make_locked<svc::ItemService>(
      items, reads, std::make_shared<db::transactions::WriterItemWrites>(writer, ports.file_store), ports.usage,
      notifier, variable_rows);

  // The mutex is kept beside the service, not wrapped up with it in a Locked, because the access
  // view needs both. That view copies the two pointers, so it is built last. Code that calls the
  // service directly has to lock this same mutex first, or it runs alongside the resolvers and
  // action runs that go through the view.
  VariableHandle variables;
  variables.service = std::make_shared<svc::VariableService>(
      variable_rows, reads, std::make_shared<db::transactions::WriterVariableWrites>(writer, variable_rows), notifier);
  variables.mutex = std::make_shared<support::async::AsyncMutex>();
  variables.access = std::make_shared<svc::VariableAccess>(variables.service, variables.mutex);

  auto declarations = std::make_shared<const as::CatalogDeclarations>(ports.plugin_catalog);
  as::RunParts parts;
  parts.states = std::make_shared<db::transactions::WriterItemStates>(writer);
  // Done before the parts are moved into the run dependencies, so that the runs write item states
  // through the wrapper.
  if (wrappers.item_states) parts.states = wrappers.item_states(std::move(parts.states));
  parts.audio = ports.audio;
  parts.hotkeys = ports.hotkeys;
  parts.resolvers = build_resolvers(ports, reads, variables.access);
  parts.plugin_actions = ports.plugin_actions;
  parts.catalog = ports.plugin_catalog;
  parts.variables = variables.access;
  // A run reaches clients through the locked client service, which in turn locks the client state.
  // This adds a link to the lock chain, so the client service must not be made to start runs and
  // wait for them.
  parts.clients = std::make_shared<svc::ClientServiceRunClients>(client_service);
  parts.notifier = std::make_shared<app::Notifier>(notifier);
  parts.usage = ports.usage;
  parts.window = ports.frontend;
  parts.names = std::make_shared<as::StoredRunNames>(reads, items, boards, variable_rows);
  auto compiler = std::make_shared<const as::compiler::ActionCompiler>(declarations);
  // Compiles get reads of their own instead of the shared pooled ones. With no contexts listed,
  // the runtime's executor stands in as a list of one; with four listed, all four are passed. The
  // thread count is passed in both cases.
  std::shared_ptr<domain::ReadConnections> compile_reads = std::make_shared<db::ThreadReadConnections>(
      pool, executors.runtime_contexts.empty() ? std::vector{executors.runtime} : executors.runtime_contexts,
      executors.blocking, executors.runtime_threads);
  if (wrappers.compile_reads) compile_reads = wrappers.compile_reads(std::move(compile_reads));
  // The parts must be complete by now, since they are moved into the run dependencies here and are
  // empty afterwards. The lambda given to keep_reads copies the writer because it is called long
  // after create has returned and its parameters are gone.
  auto action_service = support::async::make_locked<as::ActionService>(
      compiler, std::move(compile_reads),
      // The press's compile reads the same rows press after press: kept while the deck is unwritten.
      as::compiler::keep_reads(stored_compiler_sources(), [writer] { return writer.deck_writes(); }),
      as::make_run_deps(std::move(parts)), executors.runtime);

  // Shared by the event group and queue services. Each has a mutex of its own, so calls on this
  // object from the two can overlap.
  auto group_writes = std::make_shared<db::transactions::WriterEventGroupWrites>(writer);
  // Takes the locked action service and the locked client state service, both built above without
  // knowing of this one, so locking them from here cannot close a circle.
  auto event_service = support::async::make_locked<svc::EventService>(
      std::make_shared<db::transactions::WriterEventWrites>(writer), action_service, ports.usage,
      std::make_shared<const db::SqliteEventRepository>(), std::make_shared<const db::SqliteEventGroupRepository>(),
      reads, client_state, variable_rows);
  auto event_group_service = support::async::make_locked<svc::EventGroupService>(group_writes);
  auto queue_service = support::async::make_locked<svc::QueueService>(group_writes);
  auto trees = std::make_shared<const db::transactions::RepositoryActionTreeLoader>(
      std::make_shared<const db::SqliteActionRepository>(), std::make_shared<const db::SqliteActionListRepository>(),
      std::make_shared<const db::SqliteActionChildListRepository>());
  auto routine_service = support::async::make_locked<svc::RoutineService>(
      std::make_shared<db::transactions::WriterRoutineWrites>(writer),
      std::make_shared<const db::SqliteRoutineRepository>(), trees, action_service, ports.usage, variable_rows);
  auto plugin_settings = support::async::make_locked<svc::PluginSettingsService>(
      std::make_shared<const db::SqlitePluginRepository>(), reads,
      std::make_shared<db::transactions::WriterPluginSettingsWrites>(writer));

  // Gets a separate set of repositories. That costs nothing in consistency, since the SQLite
  // repositories hold no state and the rows come from the same database.
  auto transfer_service = support::async::make_locked<svc::TransferService>(
      stored_transfer_repositories(),
      reads, std::make_shared<const db::transactions::WriterTransferTransactions>(writer),
      std::make_shared<const platform::LocalProfileArchiveFiles>(), ports.usage, executors.blocking);

  // Filled by position, so the order is that of the members in AppServices, not that of
  // construction: the item service is built early yet comes near the end. A member added there
  // needs its value at the same place here. The notifier, the reads and the ports' stores are
  // copied, because other services hold them too.
  return std::make_shared<const AppServices>(AppServices{
      std::move(profile_service), std::move(client_service), std::move(board_service), std::move(client_state),
      std::move(action_service), std::move(event_service), std::move(event_group_service), std::move(queue_service),
      std::move(routine_service), std::move(variables), std::move(plugin_settings),
      std::make_shared<const svc::SourceOptionsService>(ports.plugin_options), ports.variable_store, ports.usage,
      notifier, std::move(navigation), std::move(transfer_service), std::move(item_service), reads,
      std::move(profile_removal)});
}

// Each call makes a new navigator, but all of them work on the same locked client state service.
std::shared_ptr<as::Navigator> AppServices::navigator() const {
  return std::make_shared<app::client_navigation::DesktopNavigator>(client_state_service);
}

// Leaves out the first context only when another remains: four give the last three, one gives
// itself, none gives none. Without the size test, a single context would yield an empty list,
// which tells the server to use its own executor, and an empty list would be stepped past its end.
std::vector<boost::asio::any_io_executor> connection_contexts(const Executors& executors) {
  const auto& all = executors.runtime_contexts;
  if (all.size() < 2) return all;
  return {all.begin() + 1, all.end()};
}

}  // namespace korvel::app_services
