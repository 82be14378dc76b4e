#include "server/session/connection.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "server/handlers/client.hpp"
#include "server/handlers/registration.hpp"
#include "server/session/dispatch.hpp"
#include "server/session/encoding.hpp"
#include "server/session/frame_reader.hpp"
#include "server/session/writer.hpp"
#include "support/log/limit.hpp"
#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

namespace msg = messages;
using boost::asio::awaitable;
using handlers::AuthenticatedEditor;
using handlers::AuthenticatedPlugin;

constexpr std::string_view socket_target = "server::socket";
constexpr std::string_view connection_target = "server::socket::connection";
constexpr std::string_view plugin_service_target = "application::services::plugin_service";

// What the connection task keeps for itself while the connection lasts.
struct Connection {
  ConnectionId id;
  Role role = Role::Client;
  std::shared_ptr<ConnectionSocket> socket;
  std::shared_ptr<const ServerState> state;
  OutboundSender outbound;
  CloseSender close;
};

ConnectionRegistration registration_of(const Connection& c, std::optional<std::string> editor_plugin_id) {
  return ConnectionRegistration{c.id, c.role, c.outbound, c.close, std::move(editor_plugin_id), c.socket->peer().address};
}

// Everything under the plugin's admission lock. Nothing when the connection was refused.
awaitable<std::optional<AuthenticatedPlugin>> admit_plugin(Connection& c, const PluginIdentity& identity) {
  const ServerState& state = *c.state;
  std::shared_ptr<support::async::AsyncMutex> admission = co_await state.auth->admission_lock(identity.plugin_id);
  support::async::LockGuard admitted = co_await admission->lock();
  {
    Broadcaster::WriteView view = co_await state.registry->write();
    view.register_connection(registration_of(c, std::nullopt));
  }

  // Only a newcomer whose grant still holds may take the plugin's place: a refused one must not
  // displace the plugin's valid connection.
  const bool live = co_await state.auth->plugin_grant_is_live(identity);
  if (!live) {
    (void)co_await state.registry->unregister(c.id);
    KLOG(warn, socket_target, "Plugin grant was revoked before connection admission", {{"connection_id", c.id}});
    co_await close_socket(*c.socket, CloseReason::RevokedGrant);
    co_return std::nullopt;
  }

  std::optional<ConnectionId> displaced;
  {
    Broadcaster::WriteView view = co_await state.registry->write();
    displaced = view.claim_plugin(c.id, PluginBinding{identity.plugin_id, identity.spawn_generation});
  }
  if (displaced) state.broker->drop_plugin(*displaced);
  std::optional<LivePluginConnection> before =
      co_await state.auth->attach_plugin_connection(identity.plugin_id, c.id, identity.spawn_generation);
  std::optional<ConnectionId> previous;
  if (before && before->id != c.id) {
    previous = before->id;
    state.broker->drop_plugin(*previous);
  }
  const std::optional<ConnectionId> replaced = previous ? previous : displaced;
  if (replaced) {
    (void)co_await state.registry->signal_close(*replaced, CloseSignal::SessionReplaced);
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
    Unregistered removed = co_await state.registry->unregister(c.id);
    state.broker->drop_plugin(c.id);
    (void)co_await state.auth->release_plugin_connection(identity.plugin_id, c.id, identity.spawn_generation);
    if (removed.plugin && state.variables) state.variables->clear(identity.plugin_id);
    co_await close_socket(*c.socket, CloseReason::RevokedGrant);
    co_return std::nullopt;
  }

  EncodeResult text = encode_plugin_event(msg::PluginOutboundEvent{msg::PluginOutboundEvent::Authenticated{}});
  if (!text) support::log::fatal(connection_target, "Plugin authentication event must serialize");
  (void)c.outbound.send(std::move(*text));
  co_return AuthenticatedPlugin{identity.plugin_id, c.id, identity.spawn_generation, identity.api_version,
                                identity.role, previous};
}

awaitable<std::optional<AuthenticatedEditor>> admit_editor(Connection& c, const EditorIdentity& identity) {
  const ServerState& state = *c.state;
  {
    Broadcaster::WriteView view = co_await state.registry->write();
    view.register_connection(registration_of(c, identity.plugin_id));
  }
  std::optional<EditorAttachment> attached = co_await state.auth->attach_editor_connection(identity, c.id);
  if (!attached) {
    (void)co_await state.registry->unregister(c.id);
    KLOG(warn, socket_target, "Editor grant was revoked before connection admission", {{"connection_id", c.id}});
    co_await close_socket(*c.socket, CloseReason::RevokedGrant);
    co_return std::nullopt;
  }
  if (attached->replaced) co_await state.registry->retire(*attached->replaced, CloseSignal::SessionReplaced);
  KLOG(info, socket_target, "Editor authenticated",
       {{"plugin", identity.plugin_id}, {"session_id", identity.session_id}, {"connection_id", c.id}});

  std::optional<msg::EditorPluginInfo> plugin;
  if (std::optional<std::string> version = state.plugins->plugin_version(identity.plugin_id)) {
    plugin = msg::EditorPluginInfo{std::move(*version)};
  }
  EncodeResult text = encode_editor_event(msg::EditorOutboundEvent{msg::EditorOutboundEvent::Authenticated{plugin}});
  if (!text) support::log::fatal(connection_target, "Editor authentication event must serialize");
  (void)c.outbound.send(std::move(*text));
  co_return AuthenticatedEditor{identity.plugin_id, identity.session_id, identity.token, identity.api_version,
                                attached->replaced};
}

// Admission by role; nothing when the connection was refused (and has been closed).
awaitable<std::optional<AuthenticatedIdentity>> admit(Connection& c, const ConnectionIdentity& identity) {
  if (const auto* plugin = std::get_if<PluginIdentity>(&identity)) {
    std::optional<AuthenticatedPlugin> admitted = co_await admit_plugin(c, *plugin);
    if (!admitted) co_return std::nullopt;
    co_return AuthenticatedIdentity(std::move(*admitted));
  }
  if (const auto* editor = std::get_if<EditorIdentity>(&identity)) {
    std::optional<AuthenticatedEditor> admitted = co_await admit_editor(c, *editor);
    if (!admitted) co_return std::nullopt;
    co_return AuthenticatedIdentity(std::move(*admitted));
  }
  {
    Broadcaster::WriteView view = co_await c.state->registry->write();
    view.register_connection(registration_of(c, std::nullopt));
  }
  co_return AuthenticatedIdentity();
}

// How the frame loop ended.
enum class Ending : std::uint8_t {
  peer_gone,        // close frame, end of stream or receive error: no close frame from here
  close_requested,  // the dispatch or the approval asked for it: 1008 after the queued frames
};

// A new device waits for the user's answer; frames it sends meanwhile are discarded. Nothing when
// the frame loop goes on.
awaitable<std::optional<Ending>> await_approval(Connection& c, FrameReader& frames,
                                                handlers::PendingRegistration registration) {
  const ServerState& state = *c.state;
  send_client_event(c.outbound, msg::ClientOutboundEvent{msg::ClientOutboundEvent::ConnectionPending{}});
  PendingApproval pending =
      state.approvals->request_approval(registration.name, c.socket->peer().address, registration.client_uuid);
  for (;;) {
    ApprovalWaitOutcome outcome = co_await await_approval_or_close(frames, pending);
    switch (outcome.kind) {
      case ApprovalWaitOutcome::Kind::Text:
        continue;
      case ApprovalWaitOutcome::Kind::Closed:
        co_return Ending::peer_gone;
      case ApprovalWaitOutcome::Kind::Decided:
        break;
    }
    if (outcome.decision == ApprovalDecision::Denied) {
      send_client_event(c.outbound, msg::ClientOutboundEvent{
                                        msg::ClientOutboundEvent::ConnectionRejected{msg::RejectionReason::denied}});
      co_return Ending::close_requested;
    }
    domain::Result<void> registered = co_await handlers::handle_client_register(state.clients, std::move(registration));
    if (!registered) {
      KLOG(error, connection_target, "Failed to finalize registration: " + registered.error().to_string());
    }
    co_return std::nullopt;
  }
}

awaitable<Ending> run_frame_loop(Connection& c, const ConnectionContext& context, FrameReader& frames) {
  for (;;) {
    http::WebSocket::Frame frame = co_await frames.read();
    switch (frame.kind) {
      case http::WebSocket::FrameKind::binary:
        continue;
      case http::WebSocket::FrameKind::closed:
        co_return Ending::peer_gone;
      case http::WebSocket::FrameKind::failed:
        log_receive_error(c.socket->peer(), frame.data);
        co_return Ending::peer_gone;
      case http::WebSocket::FrameKind::text:
        break;
    }
    DispatchOutcome outcome = co_await dispatch_message(context, std::move(frame.data));
    if (auto* error = std::get_if<DispatchOutcome::Error>(&outcome.value)) {
      // A device can send unreadable frames as fast as it likes, each with an error text of its
      // making: one line a window per peer address.
      const http::Peer& peer = c.socket->peer();
      KLOG_LIMITED_AS(peer.address, "Failed to handle message", error, connection_target,
                      "Failed to handle message: " + error->message, {{"peer", peer.to_string()}});
    } else if (auto* rejection = std::get_if<DispatchOutcome::Rejection>(&outcome.value)) {
      send_client_event(c.outbound,
                        msg::ClientOutboundEvent{msg::ClientOutboundEvent::ConnectionRejected{rejection->reason}});
      co_return Ending::close_requested;
    } else if (std::holds_alternative<DispatchOutcome::Close>(outcome.value)) {
      co_return Ending::close_requested;
    } else if (auto* waiting = std::get_if<DispatchOutcome::AwaitApproval>(&outcome.value)) {
      std::optional<Ending> ended = co_await await_approval(c, frames, std::move(waiting->registration));
      if (ended) co_return *ended;
    }
  }
}

awaitable<void> release_abandoned_presses(const ServerState& state, const Connection& c, const Unregistered& removed) {
  for (std::uint32_t item : removed.held_presses) {
    const auto item_id = static_cast<std::int32_t>(item);
    domain::Result<void> released =
        co_await handlers::handle_client_event(state.clients, removed.client_uuid, c.id, item_id);
    if (!released) {
      KLOG(warn, "server::handlers::client", "Releasing an Abandoned Press failed: " + released.error().to_string(),
           {{"item_id", item_id}});
    }
  }
}

awaitable<void> release_plugin(const ServerState& state, const Connection& c, const PluginBinding& binding) {
  std::shared_ptr<support::async::AsyncMutex> admission = co_await state.auth->admission_lock(binding.plugin_id);
  support::async::LockGuard held = co_await admission->lock();
  const bool was_live = co_await state.auth->release_plugin_connection(binding.plugin_id, c.id, binding.spawn_generation);
  if (!was_live) co_return;
  domain::Result<void> disconnected =
      co_await state.plugins->plugin_disconnected(binding.plugin_id, binding.spawn_generation);
  if (!disconnected) {
    KLOG(warn, plugin_service_target, "Plugin connection cleanup did not match a live process",
         {{"plugin", binding.plugin_id},
          {"spawn_generation", binding.spawn_generation},
          {"error", disconnected.error().to_string()}});
  }
  if (state.variables) state.variables->clear(binding.plugin_id);
}

awaitable<void> end_connection(Connection& c, const AuthenticatedIdentity& identity, Ending ending,
                               std::shared_ptr<ConnectionWriter> writer) {
  const ServerState& state = *c.state;
  Unregistered removed = co_await state.registry->unregister(c.id);
  state.broker->drop_plugin(c.id);
  if (removed.client_uuid) co_await handlers::announce_clients_changed(state.clients);
  co_await release_abandoned_presses(state, c, removed);
  if (removed.plugin) co_await release_plugin(state, c, *removed.plugin);
  if (const auto* editor = std::get_if<AuthenticatedEditor>(&identity)) {
    const EditorIdentity grant{editor->plugin_id, editor->session_id, editor->token, editor->api_version};
    (void)co_await state.auth->release_editor_connection(grant, c.id);
  }

  if (ending == Ending::close_requested) {
    (void)c.close.send(CloseSignal::PolicyViolation);
    c.close.reset();
    c.outbound.reset();
    (void)co_await writer->finish(state.writer_wait);
  } else {
    c.close.reset();
    c.outbound.reset();
    (void)co_await writer->stop(state.writer_wait);
  }
  // A read may still be under way (the device was turned away while waiting): end it.
  c.socket->abort();
  KLOG(info, socket_target, fmt::format("{} disconnected: {}", role_name(c.role), c.id.to_string()));
}

}  // namespace

awaitable<void> ConnectionTasks::admit_connection(std::shared_ptr<ConnectionSocket> socket,
                                                  ConnectionIdentity identity) {
  const ConnectionId id = ConnectionId::generate();
  const Role role = role_of(identity);
  ConnectionChannels channels = make_connection_channels(
      id, role == Role::Client ? client_outbound_limits : OutboundLimits{}, socket->peer());
  Connection c{id, role, std::move(socket), state_, std::move(channels.outbound),
               std::move(channels.close)};

  std::optional<AuthenticatedIdentity> admitted = co_await admit(c, identity);
  if (!admitted) co_return;

  KLOG(info, socket_target, fmt::format("{} connected: {}", role_name(c.role), c.id.to_string()));
  // The writer runs where the socket does its I/O, so each of its frames is written in place.
  boost::asio::any_io_executor writer_executor = c.socket->executor();
  if (!writer_executor) writer_executor = state_->executor;
  std::shared_ptr<ConnectionWriter> writer =
      ConnectionWriter::start(writer_executor, c.socket, std::move(channels.outbox));
  ConnectionContext context{c.id, std::move(*admitted), state_, c.socket->peer().address};
  FrameReader frames(state_->executor, c.socket);
  const Ending ending = co_await run_frame_loop(c, context, frames);
  co_await end_connection(c, context.identity, ending, std::move(writer));
}

}  // namespace korvel::server::session
