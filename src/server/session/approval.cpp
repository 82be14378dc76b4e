/*
 * Pairs each approval request with a one-shot channel: the registry's map keeps the sending end
 * under the request id, and the PendingApproval given to the caller keeps the receiving end.
 * Answering and withdrawing both go through take(), which removes the entry, so one request is
 * never settled twice. await_approval_or_close() races the receiver against the socket's next
 * frame. The mutex guards the map and the order counter, while the notifier call and the sending
 * of an answer happen outside it.
 */
#include "server/session/approval.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/async/group.hpp"
#include "support/async/timeout.hpp"
#include "support/uuid.hpp"

namespace korvel::server::session {

namespace {

// The group runs tasks without a result, so the frame goes into the caller's slot, which stays
// empty when the wait is cancelled before a frame came.
boost::asio::awaitable<void> take_frame(FrameReader& frames, std::optional<http::WebSocket::Frame>& out) {
  out.emplace(co_await frames.next());
}

// The value can be dropped here because decision() has already stored it in the request, where
// answered() finds it.
boost::asio::awaitable<void> take_answer(PendingApproval& pending) { (void)co_await pending.decision(); }

// A frame in hand: Text, Closed, or nothing for a frame to skip.
std::optional<ApprovalWaitOutcome> outcome_of(http::WebSocket::Frame frame, const http::Peer& peer) {
  using Kind = http::WebSocket::FrameKind;
  switch (frame.kind) {
    case Kind::text:
      return ApprovalWaitOutcome{ApprovalWaitOutcome::Kind::Text, ApprovalDecision::Denied, std::move(frame.data)};
    case Kind::binary:
      return std::nullopt;
    // Logged, then reported like an orderly close. The default outcome also carries Denied, so an
    // ended socket cannot read as an approval.
    case Kind::failed:
      log_receive_error(peer, frame.data);
      return ApprovalWaitOutcome{};
    case Kind::closed:
      return ApprovalWaitOutcome{};
  }
  return ApprovalWaitOutcome{};
}

}  // namespace

// A moved-from request has an empty registry handle, so only the object that took it over
// withdraws. After an answer the id is already gone from the map and the call does nothing; the
// weak handle lets a request outlive its registry.
PendingApproval::~PendingApproval() {
  if (auto registry = registry_.lock()) registry->withdraw(request_id_);
}

// The channel yields one answer, so the first result is stored and later calls return it without
// waiting. An empty receive is stored as Denied.
boost::asio::awaitable<ApprovalDecision> PendingApproval::decision() {
  if (!decided_) {
    std::optional<ApprovalDecision> answer = co_await answer_.receive();
    decided_ = answer.value_or(ApprovalDecision::Denied);
  }
  co_return *decided_;
}

std::shared_ptr<ApprovalRegistry> ApprovalRegistry::create(std::shared_ptr<ConnectionRequestNotifier> notifier) {
  return std::make_shared<ApprovalRegistry>(Made{}, std::move(notifier));
}

PendingApproval ApprovalRegistry::request_approval(std::string name, std::string address, std::string client_uuid) {
  std::string request_id = support::new_uuid_v4();
  auto [sender, receiver] = support::async::make_oneshot<ApprovalDecision>();
  {
    // The strings are copied into the entry, not moved, because notify() still needs them after
    // the lock is let go.
    std::lock_guard lock(mutex_);
    // A repeated id would drop the older sender, whose request then reads Denied.
    pending_.insert_or_assign(request_id, Entry{std::move(sender), name, address, client_uuid, next_order_++});
  }
  // Built before the notifier is called: should that throw, the destructor takes the entry out
  // again.
  PendingApproval pending(weak_from_this(), request_id, std::move(receiver));
  // Called without the lock, so a notifier that answers from within this call can enter respond()
  // without a deadlock.
  if (notifier_) notifier_->notify(request_id, name, address, client_uuid);
  return pending;
}

std::optional<support::async::OneShotSender<ApprovalDecision>> ApprovalRegistry::take(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return std::nullopt;
  std::optional<support::async::OneShotSender<ApprovalDecision>> sender(std::move(it->second.sender));
  pending_.erase(it);
  return sender;
}

void ApprovalRegistry::respond(std::string_view request_id, ApprovalDecision decision) {
  if (std::optional<support::async::OneShotSender<ApprovalDecision>> sender = take(std::string(request_id))) {
    (void)sender->send(decision);
  }
}

std::size_t ApprovalRegistry::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::vector<ApprovalRegistry::Waiting> ApprovalRegistry::waiting() const {
  // The map has no order of its own, so each row is copied with its counter value and sorted once
  // the lock is let go: orders 7, 2, 5 come out as 2, 5, 7.
  std::vector<std::pair<std::uint64_t, Waiting>> listed;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : pending_) listed.emplace_back(entry.order, Waiting{id, entry.name, entry.address, entry.client_uuid});
  }
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Waiting> out;
  out.reserve(listed.size());
  for (auto& [order, waiting] : listed) out.push_back(std::move(waiting));
  return out;
}

// The sender is dropped here, once the lock is let go.
void ApprovalRegistry::withdraw(const std::string& request_id) { (void)take(request_id); }

boost::asio::awaitable<ApprovalWaitOutcome> await_approval_or_close(FrameReader& frames, PendingApproval& pending) {
  for (;;) {
    // Finds an answer taken in the previous round as well as one left from an earlier call, when a
    // frame arrived beside it.
    if (pending.answered()) {
      co_return ApprovalWaitOutcome{ApprovalWaitOutcome::Kind::Decided, *pending.answered(), {}};
    }
    std::optional<http::WebSocket::Frame> frame;
    // Whichever ends first cancels the other; a frame or an answer that was taken all the same is
    // kept: the frame is acted on now, the answer stays with the request for the next call.
    std::vector<boost::asio::awaitable<void>> tasks;
    tasks.push_back(take_frame(frames, frame));
    tasks.push_back(take_answer(pending));
    const support::async::GroupOutcome outcome =
        co_await support::async::run_group(std::move(tasks), support::async::GroupEnd::first);
    // The losing task may end with a cancellation, which is expected. Any other exception goes to
    // the caller, even when a frame was taken too.
    for (const std::exception_ptr& failure : outcome.failures) {
      if (failure && !support::async::is_cancellation(failure)) std::rethrow_exception(failure);
    }
    if (frame) {
      // A binary frame gives no outcome and starts another round. So does a round that brought
      // only the answer, which the check at the top then returns.
      std::optional<ApprovalWaitOutcome> seen = outcome_of(std::move(*frame), frames.peer());
      if (seen) co_return std::move(*seen);
    }
  }
}

}  // namespace korvel::server::session
