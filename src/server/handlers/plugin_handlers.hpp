#pragma once
// What a plugin or editor connection is once admitted, and the handling of the messages a plugin or
// an editor page sends on its own initiative. The receive loop reads and checks each frame, then
// hands the message here; the plugin id a handler acts on is always the sending connection's own,
// never a value taken from the message.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"
#include "server/messages/plugin_inbound.hpp"
#include "server/state/role.hpp"

namespace korvel::server::handlers {

// A plugin connection that passed its grant checks and became its plugin's live connection.
struct AuthenticatedPlugin {
  std::string plugin_id;
  state::ConnectionId connection_id;
  std::uint64_t spawn_generation = 0;
  std::uint32_t api_version = 0;
  state::Role role = state::Role::Plugin;
  // The plugin's live connection before this one, which this one retired.
  std::optional<state::ConnectionId> previous_connection;
};

// An editor page's connection, bound to its editor grant.
struct AuthenticatedEditor {
  std::string plugin_id;
  std::string session_id;
  std::string token;
  std::uint32_t api_version = 0;
  // The connection the grant was bound to before this one.
  std::optional<state::ConnectionId> previous_connection;
};

// A handler's failure: the receive loop logs its display text after "Failed to handle message: "
// and reads the next frame.
using HandlerResult = domain::Result<void>;

class PluginMessageHandlers {
 public:
  virtual ~PluginMessageHandlers() = default;

  // One event a plugin sent: sendToEditor, setPluginSettings, setVariable, emitEvent or
  // setConnections.
  virtual boost::asio::awaitable<HandlerResult> handle_plugin_event(messages::PluginInboundEvent event,
                                                                    AuthenticatedPlugin identity) = 0;
  // A "getPluginSettings" request of a plugin or of an editor page; the answer goes to the asking
  // connection only, in the envelope of the role it is registered under.
  virtual boost::asio::awaitable<HandlerResult> handle_plugin_settings_request(std::string request_id,
                                                                               std::string plugin_id,
                                                                               state::ConnectionId connection) = 0;
  // Settings sent with "setPluginSettings" by an editor page (a plugin's own arrive through
  // handle_plugin_event): stored, then pushed to the plugin.
  virtual boost::asio::awaitable<HandlerResult> store_plugin_settings(std::string plugin_id,
                                                                      messages::JsonValue payload) = 0;
};

}  // namespace korvel::server::handlers
