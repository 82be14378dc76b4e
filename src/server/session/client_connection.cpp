/*
 * Does the device's share of the connection task at three points: entry into the registry, the
 * wait for the user's approval, and the release of what was held. await_approval() suspends the
 * frame loop and returns an ending only when that loop must stop. release_client() works from the
 * record that unregistering returned, so it has to run after the connection has left the registry.
 */
#include "server/session/client_connection.hpp"

#include <cstdint>
#include <utility>

#include "server/handlers/client.hpp"
#include "server/session/approval.hpp"
#include "server/state/encoding.hpp"
#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

namespace msg = messages;
using boost::asio::awaitable;

}  // namespace

void admit_client(Connection& c) {
  // Made before the lock is taken: copying the senders and the address needs no lock.
  state::ConnectionRegistration registration = registration_of(c, std::nullopt);
  state::Broadcaster::WriteView view = c.state->registry->write();
  view.register_connection(std::move(registration));
}

awaitable<std::optional<Ending>> await_approval(Connection& c, FrameReader& frames,
                                                handlers::PendingRegistration registration) {
  const ServerState& state = *c.state;
  // Queued before the request is filed, so that it precedes a rejection however fast the answer
  // comes.
  state::send_client_event(c.outbound, msg::ClientOutboundEvent{msg::ClientOutboundEvent::ConnectionPending{}});
  // Leaving this function by whatever path destroys `pending` and so withdraws the request.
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
      state::send_client_event(c.outbound, msg::ClientOutboundEvent{
                                        msg::ClientOutboundEvent::ConnectionRejected{msg::RejectionReason::denied}});
      // The rejection is only queued so far. This ending lets the writer finish the queue, where
      // peer_gone would stop it.
      co_return Ending::close_requested;
    }
    domain::Result<void> registered = co_await handlers::handle_client_register(state.clients, std::move(registration));
    // A failure leaves the connection open; while no client is bound to it, dispatch_client() acts
    // only on another register message.
    if (!registered) {
      KLOG(error, connection_target, "Failed to finalize registration: " + registered.error().to_string());
    }
    co_return std::nullopt;
  }
}

awaitable<void> release_client(const Connection& c, const state::Unregistered& removed) {
  const ServerState& state = *c.state;
  if (removed.client_uuid) co_await handlers::announce_clients_changed(state.clients);
  for (std::uint32_t item : removed.held_presses) {
    // Ids up to 2147483647 pass unchanged; a larger one wraps to a negative number, 4294967295 to
    // -1.
    const auto item_id = static_cast<std::int32_t>(item);
    domain::Result<void> released =
        co_await handlers::handle_client_event(state.clients, removed.client_uuid, c.id, item_id);
    // The loop goes on after a failure, so one bad item does not keep the others held.
    if (!released) {
      KLOG(warn, "server::handlers::client", "Releasing an Abandoned Press failed: " + released.error().to_string(),
           {{"item_id", item_id}});
    }
  }
}

}  // namespace korvel::server::session
