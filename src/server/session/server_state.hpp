#pragma once
// The one shared state of the main server's connections: the registry, the grant store, the host
// request broker, the approval registry, the plugin side's connection port, the handlers of plugin
// and editor messages, the values plugins publish and the services behind client devices. Every
// member must be set, the connection policy of `clients` included, except its usage counters
// (without them nothing is counted). `make_server_state` checks that once, when the state is built.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/plugin_connection_events.hpp"
#include "domain/variable_store.hpp"
#include "server/handlers/client_services.hpp"
#include "server/handlers/plugin_handlers.hpp"
#include "server/session/approval.hpp"
#include "server/session/writer.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/plugin_auth.hpp"
#include "server/state/request_broker.hpp"

namespace korvel::server::session {

struct ServerState {
  // Where the connections' writer and reader tasks run.
  boost::asio::any_io_executor executor;
  std::shared_ptr<state::Broadcaster> registry;
  std::shared_ptr<state::PluginAuth> auth;
  std::shared_ptr<state::PluginRequestBroker> broker;
  std::shared_ptr<ApprovalRegistry> approvals;
  std::shared_ptr<domain::PluginConnectionEvents> plugins;
  std::shared_ptr<handlers::PluginMessageHandlers> plugin_messages;
  std::shared_ptr<domain::VariableStore> variables;
  handlers::ClientServices clients;
  // How long the end of a connection waits for its writer to finish.
  std::chrono::milliseconds writer_wait = writer_wait_limit;
};

// The shared state, built once. A missing part is a wiring fault: the process stops with a log line
// naming it ("clients.policy") rather than a connection finding the part missing, or a device on
// the network being admitted with no policy to ask.
std::shared_ptr<ServerState> make_server_state(ServerState state);

}  // namespace korvel::server::session
