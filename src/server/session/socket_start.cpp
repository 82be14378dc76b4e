/*
 * Takes a freshly upgraded WebSocket either to the connection handler or to a close frame. A
 * client goes straight on with an empty identity, while plugin and editor sockets first trade
 * their token for an identity, and only a successful trade reaches admit_connection. The
 * coroutines take socket, services and token by value, so a caller's locals may end while one is
 * suspended.
 */
#include "server/session/socket_start.hpp"

#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {
constexpr std::string_view socket_start_log = "server::http";
}  // namespace

// The empty alternative falls through to Client, so an alternative added to the variant would also
// count as a client until it gets a test here.
state::Role role_of(const ConnectionIdentity& identity) {
  if (std::holds_alternative<state::PluginIdentity>(identity)) return state::Role::Plugin;
  if (std::holds_alternative<state::EditorIdentity>(identity)) return state::Role::Editor;
  return state::Role::Client;
}

boost::asio::awaitable<void> serve_client_socket(std::shared_ptr<ConnectionSocket> socket, SessionServices services) {
  ConnectionIdentity none;
  co_await services.connections->admit_connection(std::move(socket), std::move(none));
}

boost::asio::awaitable<void> serve_plugin_socket(std::shared_ptr<ConnectionSocket> socket, SessionServices services,
                                                 std::string token, std::uint32_t api_version) {
  KLOG(info, socket_start_log, "Plugin WS upgrade completed");
  std::optional<state::PluginIdentity> identity = co_await services.auth->validate_plugin(std::move(token), api_version);
  // An empty answer ends the socket here: the connection handler is not told of it, so nothing has
  // been registered that would need undoing.
  if (!identity) {
    KLOG(warn, socket_start_log, "Plugin grant was revoked before the WebSocket became active");
    co_await close_socket(*socket, state::CloseReason::RevokedGrant);
    co_return;
  }
  ConnectionIdentity admitted{std::move(*identity)};
  co_await services.connections->admit_connection(std::move(socket), std::move(admitted));
}

boost::asio::awaitable<void> serve_editor_socket(std::shared_ptr<ConnectionSocket> socket, SessionServices services,
                                                 std::string token, std::uint32_t api_version) {
  std::optional<state::EditorIdentity> identity = co_await services.auth->validate_editor(std::move(token), api_version);
  if (!identity) {
    co_await close_socket(*socket, state::CloseReason::RevokedGrant);
    co_return;
  }
  // The filled alternative decides the role: role_of answers Editor for this value.
  ConnectionIdentity admitted{std::move(*identity)};
  co_await services.connections->admit_connection(std::move(socket), std::move(admitted));
}

boost::asio::awaitable<void> reject_socket(std::shared_ptr<ConnectionSocket> socket, state::CloseReason reason) {
  co_await close_socket(*socket, reason);
}

}  // namespace korvel::server::session
