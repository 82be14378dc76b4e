#pragma once
// The handling of what plugins and their editor pages send on their own initiative: values a plugin
// publishes, events it emits, its outside-connection list, its settings, messages for its editor
// pages, and the settings an editor page reads and stores.
//
// Everything a plugin publishes is bounded by its manifest: a variable must be a declared pushed
// source, an emitted event a declared event, a connection list a readable snapshot. A message that
// breaks this is logged as a contract violation and dropped; the plugin is never answered with an
// error and its connection stays open. Relays to a peer that is not connected are dropped silently.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "application/services/event_service.hpp"
#include "application/services/plugin_settings_service.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_connections_port.hpp"
#include "domain/variable_store.hpp"
#include "server/handlers/plugin_handlers.hpp"
#include "server/state/broadcaster.hpp"
#include "support/async/locked.hpp"

namespace korvel::server::handlers {

class PluginHandling final : public PluginMessageHandlers {
 public:
  PluginHandling(std::shared_ptr<state::Broadcaster> registry, std::shared_ptr<const domain::PluginCatalog> catalog,
                 std::shared_ptr<domain::VariableStore> variables,
                 support::async::Locked<application::services::EventService> events,
                 support::async::Locked<application::services::PluginSettingsService> settings,
                 std::shared_ptr<domain::PluginConnectionsPort> connections);

  // Fails only when stored settings cannot be written or the subscribed events cannot be read.
  boost::asio::awaitable<HandlerResult> handle_plugin_event(messages::PluginInboundEvent event,
                                                            AuthenticatedPlugin identity) override;
  // Fails, answering nothing, when the settings cannot be read or the answer cannot be written.
  boost::asio::awaitable<HandlerResult> handle_plugin_settings_request(std::string request_id, std::string plugin_id,
                                                                       state::ConnectionId connection) override;
  // A plugin that stores its own settings receives them back like a change made in its editor.
  boost::asio::awaitable<HandlerResult> store_plugin_settings(std::string plugin_id,
                                                              messages::JsonValue payload) override;

 private:
  boost::asio::awaitable<void> send_to_editor(const std::string& plugin_id, messages::JsonValue payload);
  void set_variable(const AuthenticatedPlugin& identity, std::string key, messages::JsonValue payload);
  boost::asio::awaitable<HandlerResult> emit_event(const AuthenticatedPlugin& identity, std::string type,
                                                   messages::JsonValue payload);
  void set_connections(const AuthenticatedPlugin& identity, const messages::JsonValue& connections);

  std::shared_ptr<state::Broadcaster> registry_;
  std::shared_ptr<const domain::PluginCatalog> catalog_;
  std::shared_ptr<domain::VariableStore> variables_;
  support::async::Locked<application::services::EventService> events_;
  support::async::Locked<application::services::PluginSettingsService> settings_;
  std::shared_ptr<domain::PluginConnectionsPort> connections_;
};

}  // namespace korvel::server::handlers
