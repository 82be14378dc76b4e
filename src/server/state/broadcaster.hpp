#pragma once
// The registry of the program's live WebSocket connections, and the sender through which
// everything outside a connection's own task reaches a peer. One reader-writer lock guards all its
// tables: lookups and sends read, registration and removal write. Every hold is a few map updates
// or queue pushes and never spans a wait, so the lock is a plain one, taken without suspending and
// tried again briefly before a taker sleeps (support::take_spinning): a burst of devices takes it
// several times each, and an asynchronous lock parked and woke a task through the runtime's queue
// for every hold it found taken, which under a burst cost milliseconds a hold. Writers are woken
// once the lock is let go (HeldWakes), so no hold waits on a wake-up.
// Sends never fail towards the caller and never wait for a peer: a peer that is not connected gets
// nothing, a text is encoded before any queue sees it, and a connection whose queue turns out closed
// is handed to a clean-up task that removes it (the "Spawning cleanup for N disconnected clients"
// task).
//
// Tables: connection id → its two senders; connection id → role; plugin id → the plugin's
// registered connection and connection id → (plugin id, spawn generation); plugin id → its editor
// connections and connection id → the plugin an editor is filed under; client uuid → connection
// id and back; connection id → the item ids its device holds pressed; connection id → its remote address. A peer counts as connected only while
// its connection also has senders.
//
// Removal comes two ways. A connection's own task removes it at its end with unregister(), which
// hands back what the connection was bound to, so the task can undo it. Anyone else (the clean-up
// of dead connections, the retirement of a replaced editor, a revoked editor grant) evicts it: the
// connection vanishes from every table at once, and what it was bound to is kept aside until its
// own task's unregister() collects it. So the end of a connection always learns its client uuid,
// held presses and plugin binding, whoever removed it first.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "server/messages/client_outbound.hpp"
#include "server/messages/plugin_outbound.hpp"
#include "server/state/close_reason.hpp"
#include "server/state/outbound.hpp"
#include "server/state/role.hpp"

namespace korvel::server::state {

// Which plugin grant a plugin connection authenticated with.
struct PluginBinding {
  std::string plugin_id;
  std::uint64_t spawn_generation = 0;

  friend bool operator==(const PluginBinding&, const PluginBinding&) = default;
};

struct ConnectionRegistration {
  ConnectionId id;
  Role role = Role::Client;
  OutboundSender outbound;
  CloseSender close;
  // For an editor connection: the plugin it is filed under.
  std::optional<std::string> editor_plugin_id;
  // The remote address the connection comes from ("192.168.1.20").
  std::string peer_address{};
};

// What a removed connection was bound to.
struct Unregistered {
  std::optional<std::string> client_uuid;
  std::vector<std::uint32_t> held_presses;  // ascending
  // Only when the connection was still its plugin's registered connection.
  std::optional<PluginBinding> plugin;

  friend bool operator==(const Unregistered&, const Unregistered&) = default;
};

struct ClientConnection {
  ConnectionId id;
  OutboundSender outbound;
};

struct PluginConnection {
  ConnectionId id;
  std::uint64_t spawn_generation = 0;
  OutboundSender outbound;
};

class Broadcaster : public std::enable_shared_from_this<Broadcaster> {
  struct Tables;

 public:
  // Clean-up tasks run on `executor`.
  static std::shared_ptr<Broadcaster> create(boost::asio::any_io_executor executor);

  // The registry under its read lock, held while the view lives. Answers copy senders out, so the
  // caller may let go of the view before it queues. A view is a plain lock: never keep one across a
  // co_await, nor while taking another lock.
  class ReadView {
   public:
    std::optional<ClientConnection> client(const std::string& client_uuid) const;
    // The plugin's registered connection, its spawn generation and its sender; nothing unless all
    // three are there.
    std::optional<PluginConnection> plugin(const std::string& plugin_id) const;
    // The uuid of the client bound to this connection.
    std::optional<std::string> client_of(const ConnectionId& id) const;
    // The uuids bound to connections: the devices that are connected.
    std::set<std::string> client_uuids() const;
    // The same devices, each with the remote address of its connection.
    std::map<std::string, std::string> client_addresses() const;
    std::optional<Role> role(const ConnectionId& id) const;
    // The connection's plugin binding, only while it is still its plugin's registered connection.
    std::optional<PluginBinding> plugin_binding(const ConnectionId& id) const;
    // The plugin an editor connection is filed under.
    std::optional<std::string> editor_binding(const ConnectionId& id) const;
    bool is_registered(const ConnectionId& id) const;
    // The registered connection's queue of outbound frames.
    std::optional<OutboundSender> outbound_of(const ConnectionId& id) const;
    // Sends the close signal when the connection is registered and its writer still listens.
    bool signal_close(const ConnectionId& id, CloseSignal signal) const;

   protected:
    // Holds nothing itself: the write view's lock.
    explicit ReadView(std::shared_ptr<Broadcaster> owner) : owner_(std::move(owner)) {}
    ReadView(std::shared_ptr<Broadcaster> owner, std::shared_lock<std::shared_mutex> shared)
        : owner_(std::move(owner)), shared_(std::move(shared)) {}
    const Tables& tables() const;
    std::shared_ptr<Broadcaster> owner_;

   private:
    friend class Broadcaster;
    std::shared_lock<std::shared_mutex> shared_;
  };

  // The registry under its write lock.
  class WriteView : public ReadView {
   public:
    // Enters a connection into the senders and role tables; an editor is also filed under its
    // plugin. A plugin connection becomes its plugin's connection only through claim_plugin.
    void register_connection(ConnectionRegistration registration);
    // Makes a registered connection its plugin's registered connection with this binding. Call it
    // only once the connection's grant has been checked, so that a refused newcomer never displaces
    // the plugin's live connection. Answers the connection it displaced (whose binding goes).
    std::optional<ConnectionId> claim_plugin(const ConnectionId& id, PluginBinding binding);
    // The connection's own end: removes it from every table and answers what it was bound to, or
    // what an earlier eviction kept aside for it.
    Unregistered unregister(const ConnectionId& id);
    // Removal by anyone but the connection's own task; see the header comment.
    void evict(const ConnectionId& id);
    // Binds a client uuid to a registered connection (replacing the uuid's earlier connection and
    // the connection's earlier uuid). False, and nothing bound, for a connection that is gone.
    bool bind_client(const std::string& client_uuid, const ConnectionId& id);
    // Records a pressed item of a registered connection; false when the connection is gone.
    bool press(const ConnectionId& id, std::uint32_t item_id);
    // Forgets a pressed item (an emptied set goes) and answers the client bound to the connection.
    std::optional<std::string> release_press(const ConnectionId& id, std::uint32_t item_id);

   private:
    friend class Broadcaster;
    WriteView(std::shared_ptr<Broadcaster> owner, std::unique_lock<std::shared_mutex> unique)
        : ReadView(std::move(owner)), unique_(std::move(unique)) {}
    Tables& tables();
    std::unique_lock<std::shared_mutex> unique_;
  };

  ReadView read();
  WriteView write();

  // To the device bound to this uuid; nothing when none is connected.
  void send_to_client(const std::string& client_uuid, messages::ClientOutboundEvent event);
  // To every connected device; the event is encoded once.
  void broadcast_to_clients(messages::ClientOutboundEvent event);
  // To the plugin's registered connection. A closed queue starts no clean-up: a plugin connection
  // whose writer is gone is ending and removes itself.
  void send_to_plugin(const std::string& plugin_id, messages::PluginOutboundEvent event);
  // A finished text to one connection.
  void send_to_connection(const ConnectionId& id, std::string text);
  // A finished text to every editor connection of the plugin.
  void send_to_editors(const std::string& plugin_id, const std::string& text);

  // Each takes the lock for one operation.
  Unregistered unregister(const ConnectionId& id);
  void evict(const ConnectionId& id);
  bool signal_close(const ConnectionId& id, CloseSignal signal);
  // Closes a connection on someone else's behalf: sends it the close signal and evicts it, in one
  // hold of the write lock (a replaced editor connection, a revoked editor grant).
  void retire(const ConnectionId& id, CloseSignal signal);
  std::set<std::string> client_uuids();
  std::map<std::string, std::string> client_addresses();

  // Starts the removal of dead connections and returns at once; an empty list does nothing.
  void spawn_cleanup(std::vector<ConnectionId> dead);

  explicit Broadcaster(boost::asio::any_io_executor executor);
  ~Broadcaster();

 private:
  static boost::asio::awaitable<void> remove_stale(std::shared_ptr<Broadcaster> self, std::vector<ConnectionId> ids);

  boost::asio::any_io_executor executor_;
  std::shared_mutex mutex_;
  std::unique_ptr<Tables> tables_;
};

}  // namespace korvel::server::state
