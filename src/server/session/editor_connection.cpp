/*
 * Admits an editor page's connection and later gives up what the admission bound. Admission files
 * the connection in the registry, ties the grant to its id, retires the connection it replaced and
 * queues the authenticated event; if the tie fails, the filing is undone and the socket closed.
 * The release rebuilds the grant identity from the AuthenticatedEditor that admission returned.
 */
#include "server/session/editor_connection.hpp"

#include <string>
#include <utility>

#include "server/state/encoding.hpp"
#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

namespace msg = messages;
using boost::asio::awaitable;
using handlers::AuthenticatedEditor;

}  // namespace

awaitable<std::optional<AuthenticatedEditor>> admit_editor(Connection& c, const state::EditorIdentity& identity) {
  const ServerState& state = *c.state;
  {
    state::Broadcaster::WriteView view = state.registry->write();
    // Filed before the grant is tied to this id, so a later newcomer that gets the id back as
    // replaced asks to retire a connection that had been filed. The inner scope drops the view
    // before the first co_await.
    view.register_connection(registration_of(c, identity.plugin_id));
  }
  std::optional<state::EditorAttachment> attached = co_await state.auth->attach_editor_connection(identity, c.id);
  if (!attached) {
    (void)state.registry->unregister(c.id);
    KLOG(warn, socket_target, "Editor grant was revoked before connection admission", {{"connection_id", c.id}});
    co_await close_socket(*c.socket, state::CloseReason::RevokedGrant);
    co_return std::nullopt;
  }
  if (attached->replaced) state.registry->retire(*attached->replaced, state::CloseSignal::SessionReplaced);
  KLOG(info, socket_target, "Editor authenticated",
       {{"plugin", identity.plugin_id}, {"session_id", identity.session_id}, {"connection_id", c.id}});

  std::optional<msg::EditorPluginInfo> plugin;
  // An unknown version leaves plugin empty, and the event is still sent.
  if (std::optional<std::string> version = state.plugins->plugin_version(identity.plugin_id)) {
    plugin = msg::EditorPluginInfo{std::move(*version)};
  }
  state::EncodeResult text = state::encode_editor_event(msg::EditorOutboundEvent{msg::EditorOutboundEvent::Authenticated{plugin}});
  if (!text) support::log::fatal(connection_target, "Editor authentication event must serialize");
  (void)c.outbound.send(std::move(*text));
  co_return AuthenticatedEditor{identity.plugin_id, identity.session_id, identity.token, identity.api_version,
                                attached->replaced};
}

awaitable<void> release_editor(const Connection& c, const AuthenticatedEditor& editor) {
  const state::EditorIdentity grant{editor.plugin_id, editor.session_id, editor.token, editor.api_version};
  (void)co_await c.state->auth->release_editor_connection(grant, c.id);
}

}  // namespace korvel::server::session
