/*
 * Takes a plugin's connection into service and out again, both under the admission lock of its
 * plugin id. Admission goes from registry entry to grant check, then to the claim in the registry
 * and the auth service, then to plugin_connected, and queues the authenticated event last. A
 * failure on the way takes the connection out again and closes the socket. Release cleans up only
 * if the auth service still had this connection as the live one.
 */
#include "server/session/plugin_connection.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "server/state/encoding.hpp"
#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

namespace msg = messages;
using boost::asio::awaitable;
using handlers::AuthenticatedPlugin;

constexpr std::string_view plugin_service_target = "application::services::plugin_service";

}  // namespace

awaitable<std::optional<AuthenticatedPlugin>> admit_plugin(Connection& c, const state::PluginIdentity& identity) {
  const ServerState& state = *c.state;
  std::shared_ptr<support::async::AsyncMutex> admission = co_await state.auth->admission_lock(identity.plugin_id);
  support::async::LockGuard admitted = co_await admission->lock();
  {
    state::Broadcaster::WriteView view = state.registry->write();
    // Entered without a plugin id; claim_plugin makes the binding once the grant has been checked.
    view.register_connection(registration_of(c, std::nullopt));
  }

  // Only a newcomer whose grant still holds may take the plugin's place: a refused one must not
  // displace the plugin's valid connection.
  const bool live = co_await state.auth->plugin_grant_is_live(identity);
  if (!live) {
    (void)state.registry->unregister(c.id);
    KLOG(warn, socket_target, "Plugin grant was revoked before connection admission", {{"connection_id", c.id}});
    co_await close_socket(*c.socket, state::CloseReason::RevokedGrant);
    co_return std::nullopt;
  }

  std::optional<state::ConnectionId> displaced;
  {
    state::Broadcaster::WriteView view = state.registry->write();
    displaced = view.claim_plugin(c.id, state::PluginBinding{identity.plugin_id, identity.spawn_generation});
  }
  if (displaced) state.broker->drop_plugin(*displaced);
  std::optional<state::LivePluginConnection> before =
      co_await state.auth->attach_plugin_connection(identity.plugin_id, c.id, identity.spawn_generation);
  std::optional<state::ConnectionId> previous;
  // The registry and the auth service each report an older connection. The auth service's answer
  // counts only if it names a connection other than this one.
  if (before && before->id != c.id) {
    previous = before->id;
    state.broker->drop_plugin(*previous);
  }
  // With displaced 7 and previous empty, 7 is told to close; if both are set, previous is taken.
  // Either way a single close signal goes out.
  const std::optional<state::ConnectionId> replaced = previous ? previous : displaced;
  if (replaced) {
    (void)state.registry->signal_close(*replaced, state::CloseSignal::SessionReplaced);
    KLOG(info, socket_target, "Plugin Connection replaced",
         {{"plugin", identity.plugin_id}, {"connection_id", c.id}, {"replaced_connection_id", *replaced}});
  }
  KLOG(info, socket_target, "Plugin authenticated", {{"plugin", identity.plugin_id}, {"connection_id", c.id}});

  domain::Result<void> connected = co_await state.plugins->plugin_connected(identity.plugin_id, identity.spawn_generation);
  if (!connected) {
    KLOG(warn, plugin_service_target, "Authenticated Plugin connection did not match a live process",
         {{"plugin", identity.plugin_id},
          {"spawn_generation", identity.spawn_generation},
          {"error", connected.error().to_string()}});
    // The registry, the broker and the auth service each give up this connection before the socket
    // is closed, in the reverse of no particular dependency shown by their results except removed,
    // which decides about the values below.
    state::Unregistered removed = state.registry->unregister(c.id);
    state.broker->drop_plugin(c.id);
    (void)co_await state.auth->release_plugin_connection(identity.plugin_id, c.id, identity.spawn_generation);
    // Values are cleared only if the removed entry still carried a plugin.
    if (removed.plugin && state.variables) state.variables->clear(identity.plugin_id);
    co_await close_socket(*c.socket, state::CloseReason::RevokedGrant);
    co_return std::nullopt;
  }

  state::EncodeResult text = state::encode_plugin_event(msg::PluginOutboundEvent{msg::PluginOutboundEvent::Authenticated{}});
  if (!text) support::log::fatal(connection_target, "Plugin authentication event must serialize");
  (void)c.outbound.send(std::move(*text));
  co_return AuthenticatedPlugin{identity.plugin_id, c.id, identity.spawn_generation, identity.api_version,
                                identity.role, previous};
}

awaitable<void> release_plugin(const Connection& c, const state::PluginBinding& binding) {
  const ServerState& state = *c.state;
  // A newcomer of the same plugin waits for this lock, so its admission cannot run until the old
  // values are gone; otherwise the clear at the end could wipe values the newcomer had just
  // published.
  std::shared_ptr<support::async::AsyncMutex> admission = co_await state.auth->admission_lock(binding.plugin_id);
  support::async::LockGuard held = co_await admission->lock();
  const bool was_live = co_await state.auth->release_plugin_connection(binding.plugin_id, c.id, binding.spawn_generation);
  // The binding was no longer this connection's, so the connected state and the values are left
  // alone.
  if (!was_live) co_return;
  domain::Result<void> disconnected =
      co_await state.plugins->plugin_disconnected(binding.plugin_id, binding.spawn_generation);
  // A mismatch is only logged; the values are cleared all the same.
  if (!disconnected) {
    KLOG(warn, plugin_service_target, "Plugin connection cleanup did not match a live process",
         {{"plugin", binding.plugin_id},
          {"spawn_generation", binding.spawn_generation},
          {"error", disconnected.error().to_string()}});
  }
  if (state.variables) state.variables->clear(binding.plugin_id);
}

}  // namespace korvel::server::session
