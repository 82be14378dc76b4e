#pragma once
// Questions the program puts to a plugin process: a host request goes out on the plugin's
// connection with a fresh request id, and the caller waits, up to a deadline, for the reply with
// that id. The broker keeps the table of requests waiting for a reply; an entry exists before its
// request is queued (so no reply can come first) and is gone when its request ends, however it
// ends. Every failure ends a request with nothing, and nothing is logged here: not connected, not
// sent, no reply in time, the plugin's connection ended while waiting.
//
// Lock order: the registry's read lock, then the table's mutex, which is held for single map
// operations only and never across a wait.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/messages/plugin_inbound.hpp"
#include "server/messages/plugin_outbound.hpp"
#include "server/state/broadcaster.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::server::state {

struct PendingPluginRequest {
  std::string plugin_id;
  ConnectionId connection_id;  // the plugin's connection when the request was sent
  std::uint64_t spawn_generation = 0;
  support::async::OneShotSender<messages::JsonValue> reply;
  messages::HostRequestKind expected;
};

// What became of a plugin's response frame.
enum class ReplyRouting : std::uint8_t {
  not_bound,        // the replying connection is not its plugin's registered connection: dropped
  unknown_request,  // no such request waits (never sent, answered or timed out): dropped
  foreign_plugin,   // the request went to another plugin: a policy violation, end the connection
  mismatch,         // another connection, generation or reply kind: dropped, the request waits on
  delivered,
};

class PluginRequestBroker {
 public:
  explicit PluginRequestBroker(std::shared_ptr<Broadcaster> registry);

  // Sends the request to the plugin's registered connection and waits for the reply's value, at
  // most `deadline` from the moment it was queued.
  boost::asio::awaitable<std::optional<messages::JsonValue>> request(std::string plugin_id,
                                                                     messages::HostRequest host_request,
                                                                     std::chrono::milliseconds deadline,
                                                                     messages::HostRequestKind expected);

  // An entry already under the id is replaced, which ends its request with nothing.
  void insert(std::string request_id, PendingPluginRequest pending);
  void remove(std::string_view request_id);
  // Ends every request waiting on this connection at once, with nothing: the connection ended, or a
  // newer connection of its plugin replaced it.
  void drop_plugin(const ConnectionId& connection_id);
  // The plugin's registered connection, to name it in a log.
  std::optional<ConnectionId> find_plugin(const std::string& plugin_id);

  // Hands a plugin's response frame, read on `replying`, to the request waiting for it, when the
  // request went to this very connection and expects a reply of this kind.
  ReplyRouting deliver_reply(const ConnectionId& replying, const std::string& request_id,
                             messages::PluginInboundResponse response);

  std::size_t pending_count() const;

 private:
  // Delivery under the registry's read lock, which the caller holds.
  ReplyRouting deliver_locked(const PluginBinding& binding, const ConnectionId& replying, const std::string& request_id,
                              messages::PluginInboundResponse response);

  std::shared_ptr<Broadcaster> registry_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, PendingPluginRequest> pending_;
};

}  // namespace korvel::server::state
