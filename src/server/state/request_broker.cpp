/*
 * Sends a request to a plugin's connection and suspends the caller until a reply or the deadline.
 * The request method files an entry under a fresh id, holding the sending half of a one-shot
 * channel; deliver_reply finds that entry, checks it against the replying connection and sends the
 * value through. The entries are shared under mutex_, and where a registry view is also held, the
 * view is taken first.
 */
#include "server/state/request_broker.hpp"

#include "support/async/timeout.hpp"
#include "support/uuid.hpp"

namespace korvel::server::state {

namespace msg = messages;

namespace {

// Removes the request's entry when the request ends, also when its caller goes away mid-wait.
class PendingGuard {
 public:
  PendingGuard(PluginRequestBroker& broker, std::string request_id)
      : broker_(broker), request_id_(std::move(request_id)) {}
  PendingGuard(const PendingGuard&) = delete;
  PendingGuard& operator=(const PendingGuard&) = delete;
  // After a delivered reply the entry is already gone and this does nothing; it matters for
  // timeouts and abandoned waits.
  ~PendingGuard() { broker_.remove(request_id_); }

 private:
  PluginRequestBroker& broker_;
  std::string request_id_;
};

// A deadline past the end of the clock waits without limit.
bool deadline_fits(std::chrono::milliseconds deadline) {
  // Compares with the time left on the clock, since adding a huge deadline to now could overflow.
  const auto now = std::chrono::steady_clock::now();
  return deadline <
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
}

}  // namespace

PluginRequestBroker::PluginRequestBroker(std::shared_ptr<Broadcaster> registry) : registry_(std::move(registry)) {}

boost::asio::awaitable<std::optional<msg::JsonValue>> PluginRequestBroker::request(std::string plugin_id,
                                                                                   msg::HostRequest host_request,
                                                                                   std::chrono::milliseconds deadline,
                                                                                   msg::HostRequestKind expected) {
  std::string request_id = support::new_uuid_v4();
  // Serialising comes first, so a failure leaves no entry behind.
  std::expected<std::string, msg::WriteError> text =
      msg::PluginOutboundMessage{msg::PluginOutboundMessage::Request{request_id, std::move(host_request)}}.to_json();
  if (!text) co_return std::nullopt;

  auto [reply_tx, reply_rx] = support::async::make_oneshot<msg::JsonValue>();
  std::optional<OutboundSender> outbound;
  {
    Broadcaster::ReadView view = registry_->read();
    std::optional<PluginConnection> found = view.plugin(plugin_id);
    if (!found) co_return std::nullopt;
    outbound = std::move(found->outbound);
    // Filed before the send, since a quick reply would otherwise be answered with unknown_request.
    // The view ends with this block, before the coroutine suspends.
    insert(request_id, PendingPluginRequest{std::move(plugin_id), std::move(found->id), found->spawn_generation,
                                            std::move(reply_tx), expected});
  }
  if (outbound->send(std::move(*text)) != Enqueue::queued) {
    // The guard does not exist yet, so the entry is removed by hand.
    remove(request_id);
    co_return std::nullopt;
  }
  PendingGuard guard(*this, request_id);
  std::optional<msg::JsonValue> reply;
  if (deadline_fits(deadline)) {
    // The outer optional is empty on a timeout, the inner one is what the receiver gave; empty at
    // either level reaches the caller as nullopt.
    std::optional<std::optional<msg::JsonValue>> in_time =
        co_await support::async::with_timeout(reply_rx.receive(), deadline);
    if (in_time) reply = std::move(*in_time);
  } else {
    reply = co_await reply_rx.receive();
  }
  co_return reply;
}

void PluginRequestBroker::insert(std::string request_id, PendingPluginRequest pending) {
  // Declared before the lock, so a displaced entry is destroyed after mutex_ is released.
  std::optional<PendingPluginRequest> replaced;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = pending_.try_emplace(std::move(request_id), std::move(pending));
  if (!inserted) {
    replaced.emplace(std::move(it->second));
    // try_emplace does not move from its arguments when the key exists, so pending is still whole
    // here.
    it->second = std::move(pending);
  }
}

void PluginRequestBroker::remove(std::string_view request_id) {
  std::lock_guard lock(mutex_);
  if (auto it = pending_.find(std::string(request_id)); it != pending_.end()) pending_.erase(it);
}

void PluginRequestBroker::drop_plugin(const ConnectionId& connection_id) {
  std::lock_guard lock(mutex_);
  // Matches the connection, not the plugin, so requests sent over a newer connection of the same
  // plugin stay.
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.connection_id == connection_id; });
}

std::optional<ConnectionId> PluginRequestBroker::find_plugin(const std::string& plugin_id) {
  std::optional<PluginConnection> found = registry_->read().plugin(plugin_id);
  if (!found) return std::nullopt;
  return found->id;
}

ReplyRouting PluginRequestBroker::deliver_reply(const ConnectionId& replying, const std::string& request_id,
                                                msg::PluginInboundResponse response) {
  Broadcaster::ReadView view = registry_->read();
  std::optional<PluginBinding> binding = view.plugin_binding(replying);
  if (!binding) return ReplyRouting::not_bound;
  return deliver_locked(*binding, replying, request_id, std::move(response));
}

// The caller holds the registry view; mutex_ is taken here. A refusal leaves the entry in place,
// so a wrong reply does not use up the request and the right one can still arrive.
ReplyRouting PluginRequestBroker::deliver_locked(const PluginBinding& binding, const ConnectionId& replying,
                                                 const std::string& request_id, msg::PluginInboundResponse response) {
  std::optional<PendingPluginRequest> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return ReplyRouting::unknown_request;
    const PendingPluginRequest& pending = it->second;
    if (pending.plugin_id != binding.plugin_id) return ReplyRouting::foreign_plugin;
    if (pending.connection_id != replying || pending.spawn_generation != binding.spawn_generation ||
        pending.expected != response.kind) {
      return ReplyRouting::mismatch;
    }
    // Taken out under the lock, so a second reply with this id gets unknown_request; the send
    // happens after the lock is released.
    taken.emplace(std::move(it->second));
    pending_.erase(it);
  }
  // A requester that has gone away is ignored.
  (void)taken->reply.send(std::move(response.value));
  return ReplyRouting::delivered;
}

std::size_t PluginRequestBroker::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace korvel::server::state
