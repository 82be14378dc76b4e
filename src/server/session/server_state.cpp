/*
 * Checks that the listed parts of a server state are present before the state is shared, so a
 * missing one stops the process at start-up of the state rather than at its first use.
 */
#include "server/session/server_state.hpp"

#include <string_view>
#include <utility>

#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

// Works for any part that can be tested as a bool. fatal does not return, so only the first
// missing part is logged.
template <class Part>
void require(const Part& part, std::string_view name) {
  if (!part) support::log::fatal("server::socket", "Server state part missing", {{"part", name}});
}

}  // namespace

std::shared_ptr<ServerState> make_server_state(ServerState state) {
  require(state.executor, "executor");
  require(state.registry, "registry");
  require(state.auth, "auth");
  require(state.broker, "broker");
  require(state.approvals, "approvals");
  require(state.plugins, "plugins");
  require(state.plugin_messages, "plugin_messages");
  require(state.variables, "variables");
  // Refers into state, so it must not be used once the return statement has moved state away.
  const handlers::ClientServices& clients = state.clients;
  require(clients.executor, "clients.executor");
  require(clients.registry, "clients.registry");
  require(clients.client_state, "clients.client_state");
  require(clients.policy, "clients.policy");
  require(clients.timer, "clients.timer");
  require(clients.snapshot.reads, "clients.snapshot.reads");
  require(clients.snapshot.clients, "clients.snapshot.clients");
  require(clients.snapshot.boards, "clients.snapshot.boards");
  require(clients.snapshot.items, "clients.snapshot.items");
  require(clients.snapshot.profiles, "clients.snapshot.profiles");
  return std::make_shared<ServerState>(std::move(state));
}

}  // namespace korvel::server::session
