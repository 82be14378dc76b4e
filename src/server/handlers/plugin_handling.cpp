/*
 * Sorts each message from a plugin by its kind and passes it to the part that keeps or relays it:
 * the variable store, the event service, the settings service, the connections port or the
 * plugin's editor pages. Variables and events are first looked up in the plugin catalog, and a
 * connection list must parse. The event and settings services sit behind asynchronous locks that
 * are taken per message, while everything sent out goes through the registry. Settings take the
 * same path whether a plugin or an editor page stores them: written first, then sent to the
 * plugin.
 */
#include "server/handlers/plugin_handling.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "server/messages/lists.hpp"
#include "server/messages/plugin_outbound.hpp"
#include "server/security.hpp"
#include "server/state/encoding.hpp"
#include "support/json/nlohmann.hpp"

namespace korvel::server::handlers {

namespace msg = messages;
using boost::asio::awaitable;

PluginHandling::PluginHandling(std::shared_ptr<state::Broadcaster> registry,
                               std::shared_ptr<const domain::PluginCatalog> catalog,
                               std::shared_ptr<domain::VariableStore> variables,
                               support::async::Locked<application::services::EventService> events,
                               support::async::Locked<application::services::PluginSettingsService> settings,
                               std::shared_ptr<domain::PluginConnectionsPort> connections)
    : registry_(std::move(registry)),
      catalog_(std::move(catalog)),
      variables_(std::move(variables)),
      events_(std::move(events)),
      settings_(std::move(settings)),
      connections_(std::move(connections)) {}

// Takes the event and identity by value, so this coroutine's frame owns them; the helpers may
// borrow the identity by reference because each is awaited, or runs to its end, before this frame
// goes. A message dropped for breaking the manifest still counts as success here, so only the
// helpers that return a result can make it fail.
awaitable<HandlerResult> PluginHandling::handle_plugin_event(msg::PluginInboundEvent event,
                                                             AuthenticatedPlugin identity) {
  if (auto* relay = std::get_if<msg::PluginInboundEvent::SendToEditor>(&event.value)) {
    co_await send_to_editor(identity.plugin_id, std::move(relay->payload));
    co_return HandlerResult{};
  }
  if (auto* settings = std::get_if<msg::PluginInboundEvent::SetPluginSettings>(&event.value)) {
    co_return co_await store_plugin_settings(identity.plugin_id, std::move(settings->payload));
  }
  if (auto* variable = std::get_if<msg::PluginInboundEvent::SetVariable>(&event.value)) {
    set_variable(identity, std::move(variable->key), std::move(variable->payload));
    co_return HandlerResult{};
  }
  if (auto* emitted = std::get_if<msg::PluginInboundEvent::EmitEvent>(&event.value)) {
    co_return co_await emit_event(identity, std::move(emitted->type), std::move(emitted->payload));
  }
  // The last kind is taken without a test: a kind added to the variant without a branch above
  // would make std::get throw std::bad_variant_access here.
  set_connections(identity, std::get<msg::PluginInboundEvent::SetConnections>(event.value).connections);
  co_return HandlerResult{};
}

awaitable<void> PluginHandling::send_to_editor(const std::string& plugin_id, msg::JsonValue payload) {
  msg::EditorOutboundEvent event{msg::EditorOutboundEvent::SendToEditor{std::move(payload)}};
  std::optional<std::string> text = state::encode_outbound(state::encode_editor_event(std::move(event)), "editor");
  // A message that could not be encoded ends here, and the caller still reports success.
  if (!text) co_return;
  registry_->send_to_editors(plugin_id, std::move(*text));
}

void PluginHandling::set_variable(const AuthenticatedPlugin& identity, std::string key, msg::JsonValue payload) {
  if (!catalog_->has_push_source(identity.plugin_id, key)) {
    security::log_contract_violation(identity.plugin_id, identity.role, identity.connection_id, "setVariable",
                                     "UNDECLARED_VARIABLE_SOURCE");
    return;
  }
  variables_->set(identity.plugin_id, key, support::json::to_nlohmann(payload));
}

awaitable<HandlerResult> PluginHandling::emit_event(const AuthenticatedPlugin& identity, std::string type,
                                                    msg::JsonValue payload) {
  if (!catalog_->has_event(identity.plugin_id, type)) {
    security::log_contract_violation(identity.plugin_id, identity.role, identity.connection_id, "emitEvent",
                                     "UNDECLARED_EVENT_SOURCE");
    co_return HandlerResult{};
  }
  // Converted before the lock is requested, so that other events do not wait for it.
  domain::JsonValue fired = support::json::to_nlohmann(payload);
  // Held until this coroutine ends, across the wait for the firing below, so events fire one at a
  // time.
  auto events = co_await events_.lock();
  domain::Result<void> done = co_await events->fire_plugin_event(identity.plugin_id, std::move(type), std::move(fired));
  if (!done) co_return done;
  co_return HandlerResult{};
}

void PluginHandling::set_connections(const AuthenticatedPlugin& identity, const msg::JsonValue& connections) {
  // All or nothing: without a readable snapshot the port is not called, so this message changes
  // nothing there.
  std::optional<msg::ConnectionSnapshot> snapshot = msg::parse_connection_snapshot(connections);
  if (!snapshot) {
    security::log_contract_violation(identity.plugin_id, identity.role, identity.connection_id, "setConnections",
                                     "INVALID_CONNECTIONS_SNAPSHOT");
    return;
  }
  (void)connections_->set(identity.plugin_id, std::move(*snapshot));
}

awaitable<HandlerResult> PluginHandling::store_plugin_settings(std::string plugin_id, msg::JsonValue payload) {
  {
    auto settings = co_await settings_.lock();
    // The payload is not moved here because the echo below still needs it. A failed store returns
    // before the echo, so the plugin is not sent settings that were not stored.
    if (domain::Result<void> stored = settings->set_settings(plugin_id, payload); !stored) {
      co_return stored;
    }
  }
  msg::PluginOutboundEvent echo{msg::PluginOutboundEvent::SetPluginSettings{std::move(payload)}};
  registry_->send_to_plugin(std::move(plugin_id), std::move(echo));
  co_return HandlerResult{};
}

awaitable<HandlerResult> PluginHandling::handle_plugin_settings_request(std::string request_id, std::string plugin_id,
                                                                        state::ConnectionId connection) {
  // Filled inside the block below so that the settings lock is released before the answer is
  // encoded and sent.
  std::optional<domain::Result<msg::JsonValue>> stored;
  {
    auto settings = co_await settings_.lock();
    stored.emplace(co_await settings->get_settings(std::move(plugin_id)));
  }
  // The outer optional is always filled by now; the test is on the result within it.
  if (!*stored) co_return std::unexpected(std::move(stored->error()));
  std::optional<state::Role> role;
  {
    // The view lasts only for this lookup and is gone before the registry is used again to send.
    state::Broadcaster::ReadView view = registry_->read();
    role = view.role(connection);
  }
  // A connection the registry no longer lists gets the client envelope; it receives nothing anyway.
  state::EncodeResult text =
      state::encode_settings_response(role.value_or(state::Role::Client), std::move(**stored), std::move(request_id));
  if (!text) co_return std::unexpected(domain::DomainError::infrastructure(text.error().to_string()));
  registry_->send_to_connection(std::move(connection), std::move(*text));
  co_return HandlerResult{};
}

}  // namespace korvel::server::handlers
