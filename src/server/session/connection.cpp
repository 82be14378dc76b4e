/*
 * Runs one WebSocket connection from admission to clean-up in a single coroutine.
 * admit_connection() makes the id and channels, has the role's part admit the socket, starts the
 * writer and then loops over the frames, handing each text to dispatch_message(). Events for the
 * peer go into the outbound queue, which the writer empties, so the frame loop itself does not
 * write to the socket. The Ending that the loop returns decides whether end_connection() lets the
 * writer finish with a close frame or stops it.
 */
#include "server/session/connection.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "server/session/client_connection.hpp"
#include "server/session/connection_parts.hpp"
#include "server/session/dispatch.hpp"
#include "server/session/editor_connection.hpp"
#include "server/session/frame_reader.hpp"
#include "server/session/plugin_connection.hpp"
#include "server/session/writer.hpp"
#include "server/state/encoding.hpp"
#include "support/log/limit.hpp"
#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

namespace msg = messages;
using boost::asio::awaitable;
using handlers::AuthenticatedEditor;
using handlers::AuthenticatedPlugin;

// Admission by role; nothing when the connection was refused (and has been closed).
awaitable<std::optional<AuthenticatedIdentity>> admit(Connection& c, const ConnectionIdentity& identity) {
  if (const auto* plugin = std::get_if<state::PluginIdentity>(&identity)) {
    std::optional<AuthenticatedPlugin> admitted = co_await admit_plugin(c, *plugin);
    if (!admitted) co_return std::nullopt;
    co_return AuthenticatedIdentity(std::move(*admitted));
  }
  if (const auto* editor = std::get_if<state::EditorIdentity>(&identity)) {
    std::optional<AuthenticatedEditor> admitted = co_await admit_editor(c, *editor);
    if (!admitted) co_return std::nullopt;
    co_return AuthenticatedIdentity(std::move(*admitted));
  }
  // Whatever is neither plugin nor editor is taken for a device. This step has no refusal, so an
  // identity comes back.
  admit_client(c);
  co_return AuthenticatedIdentity();
}

// A frame is dispatched to its end before the next is read, so a connection's messages are handled
// in the order they arrived. A message that fails is logged and the loop goes on; it returns when
// the socket ends, on a rejection, on a requested close, or when the approval wait reports an
// ending.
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
      state::send_client_event(c.outbound,
                        msg::ClientOutboundEvent{msg::ClientOutboundEvent::ConnectionRejected{rejection->reason}});
      co_return Ending::close_requested;
    } else if (std::holds_alternative<DispatchOutcome::Close>(outcome.value)) {
      co_return Ending::close_requested;
    } else if (auto* waiting = std::get_if<DispatchOutcome::AwaitApproval>(&outcome.value)) {
      // The wait reads from the same reader while this loop stands still, so each frame has one
      // taker. No ending means the user approved, even if the registration then failed.
      std::optional<Ending> ended = co_await await_approval(c, frames, std::move(waiting->registration));
      if (ended) co_return *ended;
    }
  }
}

awaitable<void> end_connection(Connection& c, const AuthenticatedIdentity& identity, Ending ending,
                               std::shared_ptr<ConnectionWriter> writer) {
  const ServerState& state = *c.state;
  // Comes first because the release steps below work from the record it returns.
  state::Unregistered removed = state.registry->unregister(c.id);
  state.broker->drop_plugin(c.id);
  co_await release_client(c, removed);
  // The plugin part goes by what the registry had bound, the editor part by the identity the task
  // has kept since admission.
  if (removed.plugin) co_await release_plugin(c, *removed.plugin);
  if (const auto* editor = std::get_if<AuthenticatedEditor>(&identity)) co_await release_editor(c, *editor);

  if (ending == Ending::close_requested) {
    (void)c.close.send(state::CloseSignal::PolicyViolation);
    // The close signal must be sent before its sender is dropped. Both senders go before the wait,
    // since keeping them would hold the channels open from this side while the writer is to run to
    // its end.
    c.close.reset();
    c.outbound.reset();
    (void)co_await writer->finish(state.writer_wait);
  } else {
    // No close signal on this path: the peer is gone, so the writer is stopped instead of being
    // left to empty the queue.
    c.close.reset();
    c.outbound.reset();
    (void)co_await writer->stop(state.writer_wait);
  }
  // A read may still be under way (the device was turned away while waiting): end it.
  c.socket->abort();
  KLOG(info, socket_target, fmt::format("{} disconnected: {}", state::role_name(c.role), c.id.to_string()));
}

}  // namespace

awaitable<void> ConnectionTasks::admit_connection(std::shared_ptr<ConnectionSocket> socket,
                                                  ConnectionIdentity identity) {
  const state::ConnectionId id = state::ConnectionId::generate();
  const state::Role role = role_of(identity);
  // Devices get the client limits, plugins and editors the default ones. The sending ends move
  // into `c` below, while the outbox stays here for the writer; what is queued during admission
  // waits in it until the writer starts.
  state::ConnectionChannels channels = state::make_connection_channels(
      id, role == state::Role::Client ? state::client_outbound_limits : state::OutboundLimits{}, socket->peer());
  Connection c{id, role, std::move(socket), state_, std::move(channels.outbound),
               std::move(channels.close)};

  std::optional<AuthenticatedIdentity> admitted = co_await admit(c, identity);
  // No writer has been started yet, so a refused connection must not go through end_connection().
  if (!admitted) co_return;

  KLOG(info, socket_target, fmt::format("{} connected: {}", state::role_name(c.role), c.id.to_string()));
  // The writer runs where the socket does its I/O, so each of its frames is written in place.
  boost::asio::any_io_executor writer_executor = c.socket->executor();
  // An empty executor means the socket has no preference, so the writer falls back to the server's
  // own.
  if (!writer_executor) writer_executor = state_->executor;
  std::shared_ptr<ConnectionWriter> writer =
      ConnectionWriter::start(writer_executor, c.socket, std::move(channels.outbox));
  // The identity moves into the context, so the clean-up must read it from there and no longer
  // from `admitted`.
  ConnectionContext context{c.id, std::move(*admitted), state_, c.socket->peer().address};
  FrameReader frames(state_->executor, c.socket);
  const Ending ending = co_await run_frame_loop(c, context, frames);
  // `c` and `context` are locals of this coroutine, so the references handed on stay valid because
  // the clean-up is awaited here and not spawned.
  co_await end_connection(c, context.identity, ending, std::move(writer));
}

}  // namespace korvel::server::session
