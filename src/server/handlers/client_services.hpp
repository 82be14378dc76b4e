#pragma once
// What the handling of client devices reaches: the connection registry and the application services
// (each behind its own asynchronous mutex), the user's connection policy, the usage counters and the
// reads of a device's full state. Copies share every service.

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "application/action_service/action_service.hpp"
#include "application/action_service/run_ports.hpp"
#include "application/notifier.hpp"
#include "application/services/client_service.hpp"
#include "application/services/client_state_port.hpp"
#include "domain/ports/connection_policy.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/ports/usage_port.hpp"
#include "server/handlers/new_client_limit.hpp"
#include "server/handlers/new_client_queue.hpp"
#include "server/state/broadcaster.hpp"
#include "support/async/locked.hpp"

namespace korvel::server::handlers {

// The reads of a device's full state, all on one pooled connection.
struct ClientSnapshotReads {
  std::shared_ptr<domain::ReadConnections> reads;
  std::shared_ptr<const domain::ClientRepository> clients;
  std::shared_ptr<const domain::BoardRepository> boards;
  std::shared_ptr<const domain::ItemRepository> items;
  std::shared_ptr<const domain::ProfileRepository> profiles;
};

struct ClientServices {
  // Where the detached tasks (the return after a release) run.
  boost::asio::any_io_executor executor;
  std::shared_ptr<state::Broadcaster> registry;
  support::async::Locked<application::services::ClientService> clients;
  support::async::Locked<application::action_service::ActionService> actions;
  // The desktop's selection, reached under the client state service's own lock.
  std::shared_ptr<application::services::ClientStatePort> client_state;
  std::shared_ptr<const domain::ConnectionPolicySetting> policy;
  std::shared_ptr<domain::UsagePort> usage;
  application::Notifier notifier;
  ClientSnapshotReads snapshot;
  // The wait before a device is sent back after a release; the runtime's steady timer unless given.
  std::shared_ptr<application::action_service::RunTimer> timer =
      std::make_shared<application::action_service::SteadyRunTimer>();
  // How many new client records one remote address may make.
  std::shared_ptr<NewClientLimit> new_clients = std::make_shared<NewClientLimit>();
  // Where new devices queue to have their client records stored in batches.
  std::shared_ptr<NewClientQueue> new_client_queue = std::make_shared<NewClientQueue>();
  // Set while an announcement that the clients changed waits for the client service's lock.
  std::shared_ptr<std::atomic<bool>> clients_announcement_waiting = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvel::server::handlers
