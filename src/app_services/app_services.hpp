#pragma once
// The one container of the application's services, built once at start-up and then only read. It is
// the only place where services are wired to one another, to their repositories and to the outside
// world (the ports the desktop set-up chose). Building it starts nothing: no task, no timer, no
// database or file access happens until a service is first called.
//
// Every service sits behind its own first-come-first-served asynchronous mutex, held for one whole
// operation. A service locks only the services it was given, so the lock chains never form a cycle:
// the event and routine services lock the action service; the client service locks the client state
// service through its port; runs lock the variable and client services.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "application/action_service/action_service.hpp"
#include "application/action_service/run_ports.hpp"
#include "application/app_ports.hpp"
#include "application/client_navigation/navigation.hpp"
#include "application/notifier.hpp"
#include "application/services/board_service.hpp"
#include "application/services/client_service.hpp"
#include "application/services/client_state_service.hpp"
#include "application/services/event_group_service.hpp"
#include "application/services/event_service.hpp"
#include "application/services/item_service.hpp"
#include "application/services/plugin_settings_service.hpp"
#include "application/services/profile_service.hpp"
#include "application/services/queue_service.hpp"
#include "application/services/routine_service.hpp"
#include "application/services/source_options_service.hpp"
#include "application/services/transfer_service.hpp"
#include "application/services/variable_service.hpp"
#include "domain/ports/deck_writes.hpp"
#include "domain/ports/item_state_transitions.hpp"
#include "domain/ports/read_connections.hpp"
#include "persistence/pool.hpp"
#include "support/async/locked.hpp"

namespace korvel::app_services {

using support::async::Locked;

// The variable service with the mutex that guards it, and the view of both that resolvers and runs
// use (each call of that view holds the mutex for its whole length).
struct VariableHandle {
  std::shared_ptr<application::services::VariableService> service;
  std::shared_ptr<support::async::AsyncMutex> mutex;
  std::shared_ptr<application::services::VariableAccess> access;
};

// Where the services run: the runtime's executor (announcements and action runs) and the blocking
// pool (pooled reads). Each of the runtime's threads (as many as the program runs by default) gets a
// read connection of its own for the compiles of presses and events.
struct Executors {
  boost::asio::any_io_executor runtime;
  boost::asio::any_io_executor blocking;
  std::size_t runtime_threads = std::max(2u, std::thread::hardware_concurrency());
  // Every context of a runtime that runs one per thread, `runtime` among them; empty when `runtime`
  // is the whole runtime.
  std::vector<boost::asio::any_io_executor> runtime_contexts{};
};

// Wrappers of parts of the press and registration paths that no port reaches from outside: the
// reads a press's compile runs on, the item state writes of its runs, and the client and profile
// writes (a registration's insert among them). Each is applied once, as the container is built (the
// benchmarks time the stages of a press and of a registration through them); an empty one leaves
// its part as it is.
struct PathWrappers {
  std::function<std::shared_ptr<domain::ReadConnections>(std::shared_ptr<domain::ReadConnections>)> compile_reads{};
  std::function<std::shared_ptr<domain::ItemStateTransitions>(std::shared_ptr<domain::ItemStateTransitions>)>
      item_states{};
  std::function<std::shared_ptr<domain::DeckWrites>(std::shared_ptr<domain::DeckWrites>)> deck_writes{};
};

// The contexts the device server accepts its connections on and deals them over: every one but
// the first, which carries what belongs to no connection (the services' tasks, the control
// channel, the plugins' logs and runtime, the window's bridge), so that none of that work holds up
// a device that happens to share its thread, nor its accept. All of them where there is only one;
// none (the server's own executor) for a runtime of one context.
std::vector<boost::asio::any_io_executor> connection_contexts(const Executors& executors);

// The compiler's reads through the stored repositories, on the connection of the read that compiles.
application::action_service::compiler::OpenSource stored_compiler_sources();

// The profile transfer's repositories over the stored tables.
application::services::TransferRepositories stored_transfer_repositories();

struct AppServices {
  Locked<application::services::ProfileService> profile_service;
  Locked<application::services::ClientService> client_service;
  Locked<application::services::BoardService> board_service;
  Locked<application::services::ClientStateService> client_state_service;
  Locked<application::action_service::ActionService> action_service;
  Locked<application::services::EventService> event_service;
  Locked<application::services::EventGroupService> event_group_service;
  Locked<application::services::QueueService> queue_service;
  Locked<application::services::RoutineService> routine_service;
  VariableHandle variable_service;
  Locked<application::services::PluginSettingsService> plugin_settings_service;
  // Only asks the plugins and keeps nothing: shared without a lock.
  std::shared_ptr<const application::services::SourceOptionsService> source_options_service;
  std::shared_ptr<domain::VariableStore> variable_store;
  std::shared_ptr<domain::UsagePort> usage;
  // Shared with the services above; kept so the server's handlers announce as they do.
  application::Notifier notifier;
  std::shared_ptr<const application::client_navigation::NavigationContext> navigation;
  Locked<application::services::TransferService> transfer_service;
  Locked<application::services::ItemService> item_service;
  // Pooled reads for what no service asks (whether anything stored still names a file).
  std::shared_ptr<domain::ReadConnections> reads;
  // The background removal of deleted profiles' rows, which the exit stops (stop, resume).
  std::shared_ptr<application::services::ProfileRemoval> profile_removal;

  // Builds every service over the pool, the writer and the ports; cannot fail.
  static std::shared_ptr<const AppServices> create(persistence::DbPool pool, persistence::DbWriter writer,
                                                   application::AppPorts ports, Executors executors,
                                                   const PathWrappers& wrappers = {});

  // The navigator of runs started from the desktop window: it moves the client selected there (or
  // only the selection when none is selected).
  std::shared_ptr<application::action_service::Navigator> navigator() const;
};

}  // namespace korvel::app_services
